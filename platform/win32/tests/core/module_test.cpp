/*
 * Exercises the module calls of kzwin/module.h with small test modules that write their life
 * events to a log file. The fixture puts the log's path into the environment before a module is
 * loaded, and Events() reads it back, so tests can compare the order of construction, attach,
 * detach and destruction. Other tests cover handles, file names, symbol lookup and error codes,
 * and the last one runs a separate host process to observe exit. The last error is set to 0 before
 * many calls so that the code read afterwards belongs to that call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gnu/libc-version.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kzwin/error.h"
#include "kzwin/module.h"
#include "kzwin/strings.h"
#include "kzwin/time.h"

extern char** environ;

namespace {

// With a null second argument realpath allocates the result, hence the free. If the path cannot be
// resolved it is returned unchanged, and freeing null does nothing.
std::string RealPath(const char* path)
{
    char* full = realpath(path, nullptr);
    std::string result = full ? full : path;
    std::free(full);
    return result;
}

// Works on its own copy, so callers can pass a path constant and get the Windows spelling of it.
std::string WithBackslashes(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// A failed lookup stays null through the cast, so callers can check the result. T may be a
// function pointer or a data pointer.
template <typename T>
T Proc(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(GetProcAddress(module, name));
}

// Brings a known function to the type GetProcAddress returns, so the two addresses can be
// compared.
FARPROC AsFarProc(const char* (*f)()) { return reinterpret_cast<FARPROC>(f); }

// Each test gets its own event log, named to the test modules through the environment.
class ModuleTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep parallel runs and different tests apart; the unlink drops
        // a leftover file, whose lines would otherwise count as events.
        m_log = testing::TempDir() + "kzwin_module_" + std::to_string(getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        unlink(m_log.c_str());
        setenv("KZ_TEST_MODULE_LOG", m_log.c_str(), 1);
    }

    void TearDown() override
    {
        unsetenv("KZ_TEST_MODULE_LOG");
        unlink(m_log.c_str());
    }

    // Opens the file anew for each call, so the result is a snapshot of that moment. A log that
    // was never created gives an empty list.
    std::vector<std::string> Events() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Builds a line as a test module is expected to log it. Without an instance the null pointer
    // is printed, which glibc shows as "(nil)", so Event("construct") is "construct (nil)".
    static std::string Event(const char* what, const void* instance = nullptr)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%s %p", what, instance);
        return text;
    }

    std::string m_log;
};

TEST_F(ModuleTest, AttachFollowsStaticInitialisationAndDetachPrecedesTeardown)
{
    const HMODULE h = LoadLibraryA(KZ_TEST_MODULE_OK);
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_EQ(Events(), (std::vector<std::string>{Event("construct"), Event("attach", h)}));

    // The handle is the module's load address, the same the module finds for itself.
    auto self = Proc<HMODULE (*)()>(h, "KzTestModuleSelf");
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self(), h);
    // An address inside the module, here one of its functions, leads back to the same handle.
    EXPECT_EQ(KzModuleFromAddress(reinterpret_cast<const void*>(self)), h);

    ASSERT_TRUE(FreeLibrary(h));
    EXPECT_EQ(Events(), (std::vector<std::string>{Event("construct"), Event("attach", h), Event("detach", h),
                                                  Event("destruct")}));
}

TEST_F(ModuleTest, LoadsAreCountedAndTheLastFreeUnloads)
{
    const HMODULE first = LoadLibraryA(KZ_TEST_MODULE_OK);
    ASSERT_NE(first, nullptr);
    // The backslash spelling must resolve to the module already loaded, which raises its count to
    // two without a second attach.
    const HMODULE second = LoadLibraryA(WithBackslashes(KZ_TEST_MODULE_OK).c_str());
    EXPECT_EQ(second, first);
    EXPECT_EQ(Events().size(), 2u) << "the second load only counts";

    // Brings the count down to one, so the module stays mapped and its functions can still be
    // called.
    ASSERT_TRUE(FreeLibrary(first));
    EXPECT_EQ(Events().size(), 2u) << "still referenced";
    auto answer = Proc<int (*)()>(first, "KzTestModuleAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);

    ASSERT_TRUE(FreeLibrary(first));
    EXPECT_EQ(Events().back(), Event("destruct"));
    EXPECT_EQ(GetModuleHandleA(KZ_TEST_MODULE_OK), nullptr);
    SetLastError(0);
    // The handle is now just a stale number; it must be rejected, not followed.
    EXPECT_FALSE(FreeLibrary(first)) << "already unloaded";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ModuleTest, EntryPointRefusingTheAttachFailsTheLoad)
{
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(KZ_TEST_MODULE_REFUSES), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    const auto events = Events();
    // An assertion, because the lines below index the list.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], Event("construct"));
    // The load returned no handle, so the logged address is unknown here and only the start of the
    // line is compared; rfind with position 0 is a starts-with test.
    EXPECT_EQ(events[1].rfind("attach ", 0), 0u);
    EXPECT_EQ(events[2].rfind("detach ", 0), 0u) << "detached again, as Windows does";
    EXPECT_EQ(events[3], Event("destruct"));
    EXPECT_EQ(GetModuleHandleA(KZ_TEST_MODULE_REFUSES), nullptr);
}

TEST_F(ModuleTest, ModuleWithoutEntryPointLoads)
{
    const HMODULE h = LoadLibraryA(KZ_TEST_MODULE_NOENTRY);
    ASSERT_NE(h, nullptr);
    // Confirms that the module really exports no entry point, so the load below it succeeded
    // without one. The log accordingly shows neither attach nor detach.
    EXPECT_EQ(Proc<void*>(h, KZ_MODULE_ENTRY_SYMBOL), nullptr);
    ASSERT_TRUE(FreeLibrary(h));
    EXPECT_EQ(Events(), (std::vector<std::string>{Event("construct"), Event("destruct")}));
}

TEST_F(ModuleTest, GetProcAddressFindsOnlyTheModulesOwnExports)
{
    const HMODULE h = LoadLibraryA(KZ_TEST_MODULE_OK);
    ASSERT_NE(h, nullptr);
    auto answer = Proc<int (*)()>(h, "KzTestModuleAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    auto data = Proc<int*>(h, "KzTestModuleData");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(*data, 7);

    // KzModuleFromAddress does exist in this process, since these tests call it, but it is not an
    // export of this module. A lookup that also searched other loaded libraries would find it.
    for (const char* missing : {"KzTestModuleMissing", "KzTestModuleHidden", "KzModuleFromAddress"}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(h, missing), nullptr) << missing;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << missing;
    }
    SetLastError(0);
    // Windows passes an ordinal as a small integer in the name pointer. It must be refused without
    // being read as a string, since address 1 is not readable.
    EXPECT_EQ(GetProcAddress(h, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(1))), nullptr) << "ordinal";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(h, nullptr), nullptr);
    ASSERT_TRUE(FreeLibrary(h));

    // A library the dynamic linker loaded at start-up (the C library) has a handle too.
    const HMODULE libc = KzModuleFromAddress(reinterpret_cast<const void*>(&gnu_get_libc_version));
    ASSERT_NE(libc, nullptr);
    EXPECT_EQ(GetProcAddress(libc, "gnu_get_libc_version"), AsFarProc(&gnu_get_libc_version));
}

TEST_F(ModuleTest, FileNamesAreFullPathsWithWindowsTruncation)
{
    const HMODULE h = LoadLibraryA(KZ_TEST_MODULE_OK);
    ASSERT_NE(h, nullptr);
    const std::string full = RealPath(KZ_TEST_MODULE_OK);
    // The length leaves out the terminator, so an exact fit needs len + 1.
    const DWORD len = static_cast<DWORD>(full.size());

    std::vector<char> a(full.size() + 8, '#');
    EXPECT_EQ(GetModuleFileNameA(h, a.data(), static_cast<DWORD>(a.size())), len);
    EXPECT_EQ(std::string(a.data()), full);
    EXPECT_EQ(GetModuleFileNameA(h, a.data(), len + 1), len) << "exact fit";

    SetLastError(0);
    // A size of 5 leaves room for four characters and the terminator. On truncation the return
    // value is the size passed in, not the length written.
    EXPECT_EQ(GetModuleFileNameA(h, a.data(), 5), 5u);
    EXPECT_EQ(std::string(a.data()), full.substr(0, 4)) << "a terminated prefix";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    SetLastError(0);
    // A buffer one too small returns len, exactly as the successful call above does; only the last
    // error tells the two apart.
    EXPECT_EQ(GetModuleFileNameA(h, a.data(), len), len);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << "no room for the terminator";
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(h, a.data(), 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    std::vector<WCHAR> w(full.size() + 8);
    // Sizes and results are in UTF-16 units here, which match the byte count in len only while the
    // path is plain ASCII.
    EXPECT_EQ(GetModuleFileNameW(h, w.data(), static_cast<DWORD>(w.size())), len);
    EXPECT_EQ(KzUtf16ToUtf8(w.data()), full);
    EXPECT_EQ(GetModuleFileNameW(h, w.data(), 3), 3u);
    EXPECT_EQ(KzUtf16ToUtf8(w.data()), full.substr(0, 2));

    char program[4096];
    const DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    ASSERT_GT(n, 0u);
    // The kernel's link to the running executable gives a path obtained independently of the
    // loader.
    EXPECT_EQ(std::string(program, n), RealPath("/proc/self/exe"));
    ASSERT_TRUE(FreeLibrary(h));

    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(h, a.data(), static_cast<DWORD>(a.size())), 0u) << "unloaded";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// Exists for its address alone, which lies in the main program and so identifies that program's
// handle.
int MainProgramMarker() { return 0; }

// Looking up a handle takes no reference: after several lookups a single FreeLibrary still unloads
// the module, so the final lookup finds nothing.
TEST_F(ModuleTest, ModuleHandlesByPathFileNameOrNone)
{
    const HMODULE h = LoadLibraryA(KZ_TEST_MODULE_OK);
    ASSERT_NE(h, nullptr);
    const std::string path = KZ_TEST_MODULE_OK;
    EXPECT_EQ(GetModuleHandleA(path.c_str()), h);
    EXPECT_EQ(GetModuleHandleA(WithBackslashes(path).c_str()), h);
    EXPECT_EQ(GetModuleHandleA(path.substr(path.rfind('/') + 1).c_str()), h) << "by file name";
    EXPECT_EQ(GetModuleHandleW(KzUtf8ToUtf16(path).c_str()), h);
    EXPECT_EQ(Events().size(), 2u) << "no reference taken";

    EXPECT_EQ(GetModuleHandleA(nullptr), KzModuleFromAddress(reinterpret_cast<const void*>(&MainProgramMarker)));
    EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleA(nullptr));
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleA("kzwin-no-such-module.so"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    ASSERT_TRUE(FreeLibrary(h));
    EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr);
}

TEST_F(ModuleTest, WidePathsLoad)
{
    const HMODULE h = LoadLibraryW(KzUtf8ToUtf16(WithBackslashes(KZ_TEST_MODULE_OK)).c_str());
    ASSERT_NE(h, nullptr);
    // The module is already loaded, so this returns the same handle and adds a second reference,
    // which is why two frees follow.
    EXPECT_EQ(LoadLibraryExW(KzUtf8ToUtf16(KZ_TEST_MODULE_OK).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), h);
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_TRUE(FreeLibrary(h));
}

struct BadPath {
    const char* name;
    std::string path;
    DWORD error;
};

TEST_F(ModuleTest, PathsThatDoNotLoadFailWithTheirReason)
{
    const std::string dir = testing::TempDir() + "kzwin_module_files_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    // Creates a file and returns its path, so table rows can call it in place; the directory must
    // exist by then. The temporary stream closes at the end of its statement, so the bytes are
    // written before the path is used.
    auto write = [&](const char* name, const std::string& bytes) {
        const std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    };
    // In the 32-bit row the literal is split after \x7f because E is a hex digit and would
    // otherwise be read as part of the escape. The explicit length of 7 and the 57 added zeros
    // make a 64-byte file.
    const BadPath cases[] = {
        {"missing file", dir + "/missing.so", ERROR_MOD_NOT_FOUND},
        {"missing bare name", "kzwin-no-such-module.so", ERROR_MOD_NOT_FOUND},
        {"directory", dir, ERROR_MOD_NOT_FOUND},
        {"text file", write("text.so", "not a module\n"), ERROR_BAD_EXE_FORMAT},
        {"empty file", write("empty.so", ""), ERROR_BAD_EXE_FORMAT},
        {"32-bit object", write("elf32.so", std::string("\x7f" "ELF\x01\x01\x01", 7) + std::string(57, '\0')),
         ERROR_BAD_EXE_FORMAT},
        {"program", KZ_TEST_MODULE_HOST, ERROR_BAD_EXE_FORMAT},
        {"empty path", "", ERROR_INVALID_PARAMETER},
    };
    for (const BadPath& c : cases) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(c.path.c_str()), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    // The path is valid, so the flag alone causes the failure.
    EXPECT_EQ(LoadLibraryExA(KZ_TEST_MODULE_OK, nullptr, 0x2), nullptr) << "unsupported flag";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // None of the failed loads ran module code, not even the one that named a good module.
    EXPECT_TRUE(Events().empty());

    // The files go first because rmdir removes only an empty directory.
    for (const char* f : {"text.so", "empty.so", "elf32.so"})
        unlink((dir + "/" + f).c_str());
    rmdir(dir.c_str());
}

TEST_F(ModuleTest, BadHandlesFailWithoutBeingTouched)
{
    const HMODULE h = LoadLibraryA(KZ_TEST_MODULE_OK);
    ASSERT_NE(h, nullptr);
    // Three kinds of wrong handle: a small number, an address 16 bytes into a loaded module, and a
    // page-aligned address at the very top of the address space. Reading through the first or last
    // would crash, so handles have to be checked against the known modules first.
    const HMODULE bad[] = {reinterpret_cast<HMODULE>(0x1234), reinterpret_cast<HMODULE>(reinterpret_cast<char*>(h) + 16),
                           reinterpret_cast<HMODULE>(~static_cast<uintptr_t>(0) & ~static_cast<uintptr_t>(0xFFF))};
    for (HMODULE b : bad) {
        SetLastError(0);
        EXPECT_FALSE(FreeLibrary(b));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(b, "KzTestModuleAnswer"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        char name[64];
        SetLastError(0);
        // For the same bad handle this call reports ERROR_MOD_NOT_FOUND, while FreeLibrary and
        // GetProcAddress report ERROR_INVALID_HANDLE.
        EXPECT_EQ(GetModuleFileNameA(b, name, sizeof name), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        EXPECT_FALSE(DisableThreadLibraryCalls(b));
    }
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(DisableThreadLibraryCalls(h));

    // The main program and start-up libraries are pinned: freeing them changes nothing.
    const HMODULE libc = KzModuleFromAddress(reinterpret_cast<const void*>(&gnu_get_libc_version));
    EXPECT_TRUE(FreeLibrary(GetModuleHandleA(nullptr)));
    EXPECT_TRUE(FreeLibrary(libc));
    EXPECT_EQ(GetProcAddress(libc, "gnu_get_libc_version"), AsFarProc(&gnu_get_libc_version));

    ASSERT_TRUE(FreeLibrary(h));
    // One construct, attach, detach and destruct: the rejected calls had no effect on the real
    // module.
    EXPECT_EQ(Events().size(), 4u);
}

TEST_F(ModuleTest, ConcurrentLoadsAttachAndDetachInTurn)
{
    // Threads only count their failures here; the check itself is made on the main thread after
    // the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Each pass takes and drops one reference, so the count can reach zero and rise again
            // many times while other threads are loading.
            for (int i = 0; i < 60; ++i) {
                const HMODULE h = LoadLibraryA(KZ_TEST_MODULE_OK);
                auto answer = h ? Proc<int (*)()>(h, "KzTestModuleAnswer") : nullptr;
                if (!answer || answer() != 42 || !FreeLibrary(h))
                    ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Loads and frees were balanced, so nothing may be left loaded.
    EXPECT_EQ(GetModuleHandleA(KZ_TEST_MODULE_OK), nullptr);

    // Each life of the module is whole: construct, attach, detach, destruct.
    const auto events = Events();
    ASSERT_FALSE(events.empty());
    // How many lives there are depends on scheduling, anywhere from 1 to 480 for 8 threads with 60
    // passes, so only the grouping by four is fixed.
    ASSERT_EQ(events.size() % 4, 0u);
    for (size_t i = 0; i < events.size(); i += 4) {
        EXPECT_EQ(events[i], Event("construct")) << i;
        EXPECT_EQ(events[i + 1].rfind("attach ", 0), 0u) << i;
        EXPECT_EQ(events[i + 2].rfind("detach ", 0), 0u) << i;
        EXPECT_EQ(events[i + 3], Event("destruct")) << i;
    }
}

TEST_F(ModuleTest, ModuleLoadedAtExitIsDetachedBeforeItsTeardown)
{
    const char* argv[] = {KZ_TEST_MODULE_HOST, KZ_TEST_MODULE_OK, nullptr};
    pid_t pid = 0;
    // Passing environ hands the child the log path that SetUp stored. posix_spawn returns 0 on
    // success and an error number otherwise.
    ASSERT_EQ(posix_spawn(&pid, KZ_TEST_MODULE_HOST, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    pid_t r = 0;
    const ULONGLONG deadline = GetTickCount64() + 120000;
    while ((r = waitpid(pid, &status, WNOHANG)) == 0 && GetTickCount64() < deadline)
        Sleep(5);
    if (r == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the host did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    // The host returns 0 only if its load succeeded, which makes the event list below meaningful.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto events = Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], Event("construct"));
    EXPECT_EQ(events[1].rfind("attach ", 0), 0u);
    // A detach at process exit is logged under its own name, unlike the "detach" that follows
    // FreeLibrary.
    EXPECT_EQ(events[2].rfind("exit-detach ", 0), 0u);
    EXPECT_EQ(events[3], Event("destruct"));
}

} // namespace
