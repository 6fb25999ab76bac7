// Test main of every test program. Each test process gets a private object namespace
// (inherited by the processes it starts), and the build's test registry unless the
// environment names another.
//
// The namespace must hold from the very start: libraries create named objects while they
// load, before main runs. So a program started without one sets it and starts itself
// again; only then does anything touch the object namespace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    bool restart = false;
    if (!std::getenv("KZ_OBJECT_NAMESPACE")) {
        std::string name = "kztest-" + std::to_string(getpid());
        setenv("KZ_OBJECT_NAMESPACE", name.c_str(), 1);
        restart = true;
    }
    if (!std::getenv("KZ_REGISTRY")) {
        setenv("KZ_REGISTRY", KZ_TEST_REGISTRY, 1);
        restart = true;
    }
    if (restart) {
        execv("/proc/self/exe", argv);
        std::perror("kz_test_main: cannot restart with the test environment");
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
