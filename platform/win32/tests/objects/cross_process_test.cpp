// Named objects shared between this process and the helper program it starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "child_launcher.h"
#include "test_handle.h"
#include "windows.h"

namespace {

// The mapping segments of this process's namespace present in /dev/shm.
int MappingSegments()
{
    std::string prefix = std::string("kzobj-") + std::getenv("KZ_OBJECT_NAMESPACE") + "@";
    int count = 0;
    if (DIR* dir = opendir("/dev/shm")) {
        while (dirent* e = readdir(dir))
            count += std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0;
        closedir(dir);
    }
    return count;
}

TEST(CrossProcess, AChildWaitsForAnEventWeSet)
{
    Handle go = CreateEventA(nullptr, TRUE, FALSE, "xp-go");
    Child child("wait-event Global\\xp-go");
    ASSERT_TRUE(child.started());
    EXPECT_EQ(WaitForSingleObject(child.process(), 100), WAIT_TIMEOUT); // still waiting
    ASSERT_TRUE(SetEvent(go));
    EXPECT_EQ(child.ExitCode(), 0u);
}

TEST(CrossProcess, WeWaitForAnEventAChildSets)
{
    Handle ready = CreateEventA(nullptr, FALSE, FALSE, "xp-ready");
    Child child("set-event xp-ready");
    ASSERT_TRUE(child.started());
    EXPECT_EQ(WaitForSingleObject(ready, kChildWait), WAIT_OBJECT_0);
    EXPECT_EQ(child.ExitCode(), 0u);
}

TEST(CrossProcess, WaitAllTakesAMutexAndASemaphoreAtomically)
{
    Handle mutex = CreateMutexA(nullptr, TRUE, "xp-all-mutex");
    Handle semaphore = CreateSemaphoreA(nullptr, 1, 1, "xp-all-semaphore");
    Handle waiting = CreateEventA(nullptr, FALSE, FALSE, "xp-all-waiting");
    Child child("wait-all xp-all-mutex xp-all-semaphore xp-all-waiting");
    ASSERT_TRUE(child.started());
    ASSERT_EQ(WaitForSingleObject(waiting, kChildWait), WAIT_OBJECT_0);
    // While we own the mutex the child's wait must leave the semaphore alone (a full
    // semaphore refuses one more release). Give its wait time to misbehave.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    ASSERT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(child.ExitCode(), 0u);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous)); // the child took it
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); // released, not abandoned
    ReleaseMutex(mutex);
}

// A process that dies holding a named mutex, however it dies, abandons it: the next
// waiter gets WAIT_ABANDONED and the ownership.
class AbandonedMutex : public testing::TestWithParam<const char*> {};

TEST_P(AbandonedMutex, TheNextWaiterSeesItAbandoned)
{
    const std::string end = GetParam();
    Handle mutex = CreateMutexA(nullptr, FALSE, "xp-abandon");
    Handle ready = CreateEventA(nullptr, FALSE, FALSE, "xp-abandon-ready");
    Child child("hold-mutex xp-abandon xp-abandon-ready " + end);
    ASSERT_TRUE(child.started());
    ASSERT_EQ(WaitForSingleObject(ready, kChildWait), WAIT_OBJECT_0);
    std::thread killer;
    if (end == "kill")
        killer = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let the wait below start first
            TerminateProcess(child.process(), 5);
        });
    EXPECT_EQ(WaitForSingleObject(mutex, kChildWait), WAIT_ABANDONED);
    if (killer.joinable())
        killer.join();
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
}

INSTANTIATE_TEST_SUITE_P(Ends, AbandonedMutex, testing::Values("kill", "raise", "return"));

// A mapping written by a child is read here, and disappears once its last handle is
// closed, also when the child holding it was killed.
class SharedMapping : public testing::TestWithParam<const char*> {};

TEST_P(SharedMapping, ReadAcrossProcessesAndGoneWithTheLastHandle)
{
    const std::string end = GetParam();
    Handle ready = CreateEventA(nullptr, FALSE, FALSE, "xp-map-ready");
    Handle done = CreateEventA(nullptr, TRUE, FALSE, "xp-map-done");
    Child child("write-mapping xp-map hello-from-child xp-map-ready " + end + " xp-map-done");
    ASSERT_TRUE(child.started());
    ASSERT_EQ(WaitForSingleObject(ready, kChildWait), WAIT_OBJECT_0);
    {
        Handle mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, "xp-map");
        ASSERT_NE(mapping.h, nullptr);
        auto* text = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "hello-from-child");
        EXPECT_TRUE(UnmapViewOfFile(text));
    }
    EXPECT_EQ(MappingSegments(), 1);
    if (end == "kill") {
        ASSERT_TRUE(TerminateProcess(child.process(), 9));
    } else {
        ASSERT_TRUE(SetEvent(done));
    }
    EXPECT_EQ(WaitForSingleObject(child.process(), kChildWait), WAIT_OBJECT_0);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "xp-map"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(MappingSegments(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, SharedMapping, testing::Values("kill", "close"));

TEST(CrossProcess, HandlesOfAKilledProcessAreReclaimed)
{
    Handle ready = CreateEventA(nullptr, FALSE, FALSE, "xp-owned-ready");
    Child child("create-event-hang xp-owned xp-owned-ready");
    ASSERT_TRUE(child.started());
    ASSERT_EQ(WaitForSingleObject(ready, kChildWait), WAIT_OBJECT_0);
    {
        Handle opened = OpenEventA(SYNCHRONIZE, FALSE, "xp-owned");
        EXPECT_NE(opened.h, nullptr);
    }
    ASSERT_TRUE(TerminateProcess(child.process(), 1));
    ASSERT_EQ(WaitForSingleObject(child.process(), kChildWait), WAIT_OBJECT_0);
    Handle fresh = CreateEventA(nullptr, TRUE, FALSE, "xp-owned");
    ASSERT_NE(fresh.h, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)); // a new event, not the dead one's
}

TEST(CrossProcess, AProcessHandleIsWaitableFromAnotherProcess)
{
    Child target("hang");
    ASSERT_TRUE(target.started());
    Handle ready = CreateEventA(nullptr, FALSE, FALSE, "xp-watch-ready");
    Child watcher("wait-process " + std::to_string(target.pid()) + " xp-watch-ready");
    ASSERT_TRUE(watcher.started());
    ASSERT_EQ(WaitForSingleObject(ready, kChildWait), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(watcher.process(), 100), WAIT_TIMEOUT);
    kill(static_cast<pid_t>(target.pid()), SIGKILL); // nobody signals: the watcher must notice
    EXPECT_EQ(watcher.ExitCode(), 0u);
}

TEST(CrossProcess, AProcessThatDiesHoldingTheDispatcherLockLeavesAWorkingNamespace)
{
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "xp-lock");
    Child child("die-in-lock xp-lock");
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.ExitCode(), static_cast<DWORD>(128 + SIGKILL));
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    // The counts were recounted from the handles: the last handle still ends the object.
    ASSERT_TRUE(CloseHandle(e));
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "xp-lock"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(CrossProcess, DuplicateHandleIntoAnotherProcess)
{
    Handle mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "xp-dup-map");
    auto* value = static_cast<volatile uint64_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(value, nullptr);
    Handle ready = CreateEventA(nullptr, FALSE, FALSE, "xp-dup-ready");
    Handle go = CreateEventA(nullptr, TRUE, FALSE, "xp-dup-go");
    Handle target = CreateEventA(nullptr, TRUE, FALSE, nullptr); // unnamed: reachable only through the copy
    Child child("dup-target xp-dup-map xp-dup-ready xp-dup-go");
    ASSERT_TRUE(child.started());
    ASSERT_EQ(WaitForSingleObject(ready, kChildWait), WAIT_OBJECT_0);
    HANDLE inChild = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), target, child.process(), &inChild, 0, FALSE, DUPLICATE_SAME_ACCESS));
    *value = reinterpret_cast<uintptr_t>(inChild);
    ASSERT_TRUE(SetEvent(go));
    EXPECT_EQ(WaitForSingleObject(target, kChildWait), WAIT_OBJECT_0);
    EXPECT_EQ(child.ExitCode(), 0u);
    UnmapViewOfFile(const_cast<uint64_t*>(value));
}

TEST(CrossProcess, AForkedChildIsAProcessOfItsOwn)
{
    Handle e = CreateEventA(nullptr, TRUE, FALSE, "xp-fork");
    pid_t pid = fork();
    if (pid == 0) {
        // The parent's handles mean nothing here; the name does.
        int code = SetEvent(e) ? 1 : (GetLastError() == ERROR_INVALID_HANDLE ? 0 : 2);
        HANDLE mine = OpenEventA(EVENT_MODIFY_STATE, FALSE, "xp-fork");
        if (!mine || !SetEvent(mine))
            code = 3;
        _exit(code);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitForSingleObject(e, kChildWait), WAIT_OBJECT_0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CrossProcess, PrivateNamespacesDoNotSeeEachOther)
{
    Handle e = CreateEventA(nullptr, TRUE, FALSE, "xp-private");
    Child same("open-event xp-private");
    EXPECT_EQ(same.ExitCode(), 0u);

    std::string other = "KZ_OBJECT_NAMESPACE=kztest-other-" + std::to_string(getpid());
    std::string block = other + '\0' + "PATH=/usr/bin:/bin" + '\0' + '\0';
    Child elsewhere("open-event xp-private", block.data());
    EXPECT_EQ(elsewhere.ExitCode(), 3u);
}

TEST(CrossProcess, DeadTestNamespacesArePruned)
{
    std::string name = "kztest-prune-" + std::to_string(getpid());
    std::string block = "KZ_OBJECT_NAMESPACE=" + name + '\0' + '\0';
    {
        // Its answer (no such name) shows that it attached the namespace, leaving it
        // behind when it ended (unless a test attaching in parallel pruned it already).
        Child user("open-event nothing", block.data());
        EXPECT_EQ(user.ExitCode(), 3u);
    }
    struct stat st {};
    std::string path = "/dev/shm/kzobj-" + name;
    Child next("open-event nothing"); // attaching prunes namespaces nobody uses
    EXPECT_EQ(next.ExitCode(), 3u);
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

} // namespace
