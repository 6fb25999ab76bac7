// Test main of every test program. Each test process gets a private object namespace
// (inherited by the processes it starts), and the build's test registry unless the
// environment names another.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (!std::getenv("KZ_OBJECT_NAMESPACE")) {
        std::string name = "kztest-" + std::to_string(getpid());
        setenv("KZ_OBJECT_NAMESPACE", name.c_str(), 1);
    }
    if (!std::getenv("KZ_REGISTRY"))
        setenv("KZ_REGISTRY", KZ_TEST_REGISTRY, 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
