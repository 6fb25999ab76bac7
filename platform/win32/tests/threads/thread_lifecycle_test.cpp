// Thread creation, exit codes, waitable handles, suspension, stacks, ids and OpenThread.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <pthread.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

#include <windows.h>

#include "thread_test_support.h"

namespace {

using kzwin_test::Eventually;
using kzwin_test::Gate;
using kzwin_test::kLongWaitMs;
using kzwin_test::OsThreadState;
using kzwin_test::TestThread;

// SuspendThread and ResumeThread return this value on failure. Some tests also use it as the start
// value of a result that a thread has yet to store.
constexpr DWORD kFailed = static_cast<DWORD>(-1);

TEST(ThreadLifecycle, HandleIsSignalledWhenTheRoutineReturns)
{
    Gate started;
    TestThread thread([&](Gate& release) {
        started.Open();
        release.Wait();
        return DWORD{42};
    });
    ASSERT_NE(thread.handle(), nullptr);
    ASSERT_TRUE(started.WaitFor(kLongWaitMs));

    // The gate still holds the routine, so the thread cannot end between these two checks.
    EXPECT_EQ(thread.ExitCode(), static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(thread.handle(), 0), WAIT_TIMEOUT);

    thread.Release();
    ASSERT_TRUE(thread.Join());
    EXPECT_EQ(thread.ExitCode(), 42u);
    EXPECT_EQ(WaitForSingleObject(thread.handle(), 0), WAIT_OBJECT_0) << "stays signalled";
}

// How a thread is started and how it ends.
struct ExitCase {
    const char* name;
    bool runtimeStart; // _beginthreadex instead of CreateThread
    bool explicitExit; // ExitThread / _endthreadex instead of returning
    DWORD code;
};

// Two of the codes have their top bit set, so a path that narrowed the code or treated it as
// signed could not pass unnoticed.
const ExitCase kExitCases[] = {
    {"create_return_zero", false, false, 0},
    {"create_return_value", false, false, 7},
    {"create_exit_thread", false, true, 0xC0000005u},
    {"runtime_return", true, false, 0xFFFFFFFEu},
    {"runtime_endthreadex", true, true, 1234},
};

// Makes GoogleTest print the case name in failure messages and not the bytes of the struct.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

// The parameter handed to the new thread. It lives on the stack of the test, so the test has to
// wait for the thread before it returns.
struct ExitJob {
    const ExitCase* exitCase;
};

// Ends the calling thread from inside a nested call, with the exit function that matches the way
// the thread was started. _endthreadex does not return, so ExitThread is reached only by threads
// from CreateThread.
void EndNow(const ExitCase& c)
{
    if (c.runtimeStart)
        _endthreadex(c.code);
    ExitThread(c.code);
}

DWORD WINAPI Win32Routine(LPVOID parameter)
{
    const ExitCase& c = *static_cast<ExitJob*>(parameter)->exitCase;
    if (c.explicitExit)
        EndNow(c);
    return c.code;
}

// Does the same as Win32Routine, but with the signature that _beginthreadex requires.
unsigned __stdcall RuntimeRoutine(void* parameter)
{
    const ExitCase& c = *static_cast<ExitJob*>(parameter)->exitCase;
    if (c.explicitExit)
        EndNow(c);
    return c.code;
}

class ThreadExitCode : public testing::TestWithParam<ExitCase> {};

TEST_P(ThreadExitCode, IsKeptForTheHandle)
{
    const ExitCase& c = GetParam();
    ExitJob job{&c};
    HANDLE handle = nullptr;
    DWORD id = 0;
    if (c.runtimeStart) {
        unsigned runtimeId = 0;
        // _beginthreadex returns its handle as an integer and 0 on failure. After the cast a
        // failure is a null handle, so one check below serves both ways of starting.
        handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RuntimeRoutine, &job, 0, &runtimeId));
        id = runtimeId;
    } else {
        handle = CreateThread(nullptr, 0, Win32Routine, &job, 0, &id);
    }
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(id, 0u);
    // The exit code is final only once the handle is signalled; asked earlier, the call could
    // still report STILL_ACTIVE.
    ASSERT_EQ(WaitForSingleObject(handle, kLongWaitMs), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(handle, &code));
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(CloseHandle(handle));
}

INSTANTIATE_TEST_SUITE_P(Ends, ThreadExitCode, testing::ValuesIn(kExitCases),
                         [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST(ThreadLifecycle, ExitThreadUnwindsTheStack)
{
    // Records that its destructor ran. The flag it points to is declared outside the thread, so it
    // can still be read after the thread's stack is gone.
    struct Marker {
        std::atomic<bool>* destroyed;
        ~Marker() { destroyed->store(true); }
    };
    std::atomic<bool> destroyed{false};
    // The return type is written out because the body has no return statement and would otherwise
    // be deduced as void.
    TestThread thread([&](Gate&) -> DWORD {
        Marker marker{&destroyed};
        ExitThread(5);
    });
    ASSERT_TRUE(thread.Join());
    EXPECT_EQ(thread.ExitCode(), 5u);
    EXPECT_TRUE(destroyed.load()) << "destructors of the exiting frames ran";
}

TEST(ThreadLifecycle, StartWithoutRoutineFails)
{
    // The Win32 call reports its failure through the last error and the runtime call through
    // errno. Each is cleared first, so a value left by an earlier call cannot pass the check.
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    errno = 0;
    EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(errno, EINVAL);
}

TEST(ThreadSuspension, CreatedSuspendedThreadRunsWhenItsCountReachesZero)
{
    std::atomic<bool> ran{false};
    TestThread thread(
        [&](Gate&) {
            ran.store(true);
            return DWORD{3};
        },
        CREATE_SUSPENDED);
    ASSERT_NE(thread.handle(), nullptr);
    EXPECT_NE(thread.id(), 0u) << "the suspended thread exists and has its id";
    EXPECT_EQ(thread.ExitCode(), static_cast<DWORD>(STILL_ACTIVE));

    // Both calls return the count from before the change. The count starts at 1, SuspendThread
    // returns 1 and makes it 2, and ResumeThread returns 2 and makes it 1, which still holds the
    // thread.
    EXPECT_EQ(SuspendThread(thread.handle()), 1u) << "created with a count of 1";
    EXPECT_EQ(ResumeThread(thread.handle()), 2u);
    EXPECT_EQ(WaitForSingleObject(thread.handle(), 200), WAIT_TIMEOUT);
    EXPECT_FALSE(ran.load()) << "a count of 1 still holds the routine back";

    // This call takes the count from 1 to 0, and only now may the routine start.
    EXPECT_EQ(ResumeThread(thread.handle()), 1u);
    ASSERT_TRUE(thread.Join());
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(thread.ExitCode(), 3u);
}

TEST(ThreadSuspension, ResumingARunningThreadReportsZero)
{
    Gate started;
    TestThread thread([&](Gate& release) {
        started.Open();
        release.Wait();
        return DWORD{0};
    });
    ASSERT_TRUE(started.WaitFor(kLongWaitMs));
    // The return value is the previous count, which is 0 for a running thread. The second call
    // would return something else if the first had moved the count.
    EXPECT_EQ(ResumeThread(thread.handle()), 0u);
    EXPECT_EQ(ResumeThread(thread.handle()), 0u) << "the count does not go below 0";
}

TEST(ThreadSuspension, CountStopsAtTheMaximum)
{
    TestThread thread([](Gate&) { return DWORD{0}; }, CREATE_SUSPENDED);
    // The thread is created with a count of 1, so the first call returns 1. MAXIMUM_SUSPEND_COUNT
    // is 127, so 126 calls bring the count to that limit and the next one must fail.
    for (DWORD expected = 1; expected < MAXIMUM_SUSPEND_COUNT; ++expected)
        ASSERT_EQ(SuspendThread(thread.handle()), expected);
    SetLastError(0);
    EXPECT_EQ(SuspendThread(thread.handle()), kFailed);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SIGNAL_REFCOUNT_EXCEEDED));
    // Counts back down from the maximum to 0. The first value also proves that the refused call
    // did not raise the count, and the thread can be joined only after the last step.
    for (DWORD expected = MAXIMUM_SUSPEND_COUNT; expected > 0; --expected)
        ASSERT_EQ(ResumeThread(thread.handle()), expected);
    EXPECT_TRUE(thread.Join());
}

TEST(ThreadSuspension, RunningThreadIsParkedUntilResumed)
{
    std::atomic<uint64_t> progress{0};
    std::atomic<bool> stop{false};
    // The loop makes no blocking call, so when the thread is later seen asleep, the suspension is
    // the cause.
    TestThread thread([&](Gate&) {
        while (!stop.load(std::memory_order_relaxed))
            progress.fetch_add(1, std::memory_order_relaxed);
        return DWORD{9};
    });
    // Makes sure the thread is really counting before it is suspended; otherwise a counter that
    // stands still would prove nothing.
    ASSERT_TRUE(Eventually([&] { return progress.load() > 1000; }));

    EXPECT_EQ(SuspendThread(thread.handle()), 0u);
    EXPECT_EQ(SuspendThread(thread.handle()), 1u) << "suspensions nest";
    // Parked: the spinning thread sleeps in the kernel.
    ASSERT_TRUE(Eventually([&] { return OsThreadState(thread.id()) == 'S'; }));
    // Read only after the thread was seen asleep, because an earlier reading could still be
    // followed by a few more increments.
    const uint64_t parkedAt = progress.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(progress.load(), parkedAt);
    EXPECT_EQ(thread.ExitCode(), static_cast<DWORD>(STILL_ACTIVE));

    // The count goes from 2 to 1, so the counter must not move yet.
    EXPECT_EQ(ResumeThread(thread.handle()), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(progress.load(), parkedAt) << "still suspended once";

    EXPECT_EQ(ResumeThread(thread.handle()), 1u);
    EXPECT_TRUE(Eventually([&] { return progress.load() > parkedAt; }));
    stop.store(true);
    ASSERT_TRUE(thread.Join());
    EXPECT_EQ(thread.ExitCode(), 9u);
}

// The common library's COM thread suspends its new thread while it waits for its run event,
// then sets the event: the thread must not run on until it is resumed.
TEST(ThreadSuspension, ThreadParkedInAWaitStaysParkedWhenTheWaitIsSatisfied)
{
    HANDLE run = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(run, nullptr);
    // Holds a value other than WAIT_OBJECT_0 until the wait returns inside the thread, which lets
    // the test see whether the thread has run on.
    std::atomic<DWORD> waitResult{kFailed};
    TestThread thread([&](Gate&) {
        waitResult.store(WaitForSingleObject(run, INFINITE));
        return DWORD{0};
    });
    // The suspension is meant to hit the thread inside its wait, and its routine blocks nowhere
    // else, so the test first looks for it asleep.
    ASSERT_TRUE(Eventually([&] { return OsThreadState(thread.id()) == 'S'; }));

    ASSERT_EQ(SuspendThread(thread.handle()), 0u);
    ASSERT_TRUE(SetEvent(run));
    // The event is set by now, so a thread that was not held back would return and signal its
    // handle within this time.
    EXPECT_EQ(WaitForSingleObject(thread.handle(), 200), WAIT_TIMEOUT);
    EXPECT_EQ(waitResult.load(), kFailed) << "the wait has not returned to the parked thread";

    // Resuming lets the satisfied wait deliver its result, so the event set during the suspension
    // is not lost.
    EXPECT_EQ(ResumeThread(thread.handle()), 1u);
    ASSERT_TRUE(thread.Join());
    EXPECT_EQ(waitResult.load(), WAIT_OBJECT_0);
    CloseHandle(run);
}

// A thread suspended while it works inside the object namespace must not stop the other
// threads' calls into it: the park waits until the thread leaves the dispatcher lock.
TEST(ThreadSuspension, ParkNeverHoldsTheObjectNamespace)
{
    // This event is never set, so each poll of it times out at once and the thread goes straight
    // on to the next.
    HANDLE poll = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(poll, nullptr);
    ASSERT_NE(other, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> polls{0};
    TestThread thread([&](Gate&) {
        while (!stop.load()) {
            WaitForSingleObject(poll, 0); // almost all its time under the dispatcher lock
            polls.fetch_add(1);
        }
        return DWORD{0};
    });
    ASSERT_TRUE(Eventually([&] { return polls.load() > 100; }));

    // A suspension lands at an arbitrary point of the polling loop. Many rounds make it likely
    // that some of them catch the thread inside the dispatcher lock.
    for (int round = 0; round < 1000; ++round) {
        ASSERT_EQ(SuspendThread(thread.handle()), 0u);
        // SetEvent runs on its own thread so that the test can notice a block through the timeout
        // instead of hanging with it.
        auto setter = std::async(std::launch::async, [&] { return SetEvent(other); });
        if (setter.wait_for(std::chrono::milliseconds(kLongWaitMs)) != std::future_status::ready) {
            // Nothing can resume the thread without the lock it holds: report and stop.
            ADD_FAILURE() << "round " << round << ": SetEvent blocked by the suspended thread";
            // The future of std::async waits for its task when destroyed, so leaving the test
            // normally would hang here. _Exit runs no destructors and need not flush stdio, hence
            // the explicit flush.
            std::fflush(stdout);
            std::_Exit(1);
        }
        EXPECT_TRUE(setter.get());
        // A previous count of 1 confirms that the suspension of this round was the only one, so
        // the next round starts from 0 again.
        ASSERT_EQ(ResumeThread(thread.handle()), 1u);
    }
    stop.store(true);
    ASSERT_TRUE(thread.Join());
    CloseHandle(poll);
    CloseHandle(other);
}

TEST(ThreadSuspension, ThreadCanSuspendItself)
{
    std::atomic<DWORD> previous{kFailed};
    std::atomic<bool> resumed{false};
    TestThread thread([&](Gate&) {
        // The call returns only after another thread has resumed this one, and then gives the
        // count from before, which is 0. If the test's ResumeThread comes too early it returns 0
        // and changes nothing, so the test can repeat it until it returns 1.
        previous.store(SuspendThread(GetCurrentThread()));
        resumed.store(true);
        return DWORD{0};
    });
    // Resume once the thread has counted its own suspension.
    ASSERT_TRUE(Eventually([&] { return ResumeThread(thread.handle()) == 1u; }));
    ASSERT_TRUE(thread.Join());
    EXPECT_EQ(previous.load(), 0u);
    EXPECT_TRUE(resumed.load());
}

TEST(ThreadSuspension, EndedThreadCannotBeSuspended)
{
    TestThread thread([](Gate&) { return DWORD{0}; });
    ASSERT_TRUE(thread.Join());
    SetLastError(0);
    // The two calls differ for an ended thread: suspending is refused with an error, while
    // resuming succeeds and reports a count of 0.
    EXPECT_EQ(SuspendThread(thread.handle()), kFailed);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ResumeThread(thread.handle()), 0u);
}

// The stack a thread gets for a requested size.
struct StackCase {
    const char* name;
    // Size in bytes passed to CreateThread; the flags decide whether it is a reservation or only a
    // commit size.
    SIZE_T requested;
    DWORD flags;
    // Lower limit in bytes for the size measured inside the thread.
    size_t atLeast;
    bool defaultOrMore; // without the reservation flag: never below the default stack
};

// A request of 1 byte must give at least 64 KiB. With 4096-byte pages, 3 MiB + 1 is 3145729 bytes
// and rounds up to 3149824. Without the reservation flag, 64 KiB is only a commit size and must
// not shrink the stack below the default.
const StackCase kStackCases[] = {
    {"tiny_reservation_gets_the_minimum", 1, STACK_SIZE_PARAM_IS_A_RESERVATION, 64 * 1024, false},
    {"reservation_is_rounded_to_pages", 3 * 1024 * 1024 + 1, STACK_SIZE_PARAM_IS_A_RESERVATION,
     3 * 1024 * 1024 + 1, false},
    {"commit_size_keeps_the_default", 64 * 1024, 0, 64 * 1024, true},
};

void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }

// Freshly initialised attributes carry the size that the C library gives a thread when no size is
// set, so the expected default is read from the system and not fixed in the test.
size_t DefaultStackBytes()
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    size_t bytes = 0;
    pthread_attr_getstacksize(&attr, &bytes);
    pthread_attr_destroy(&attr);
    return bytes;
}

class ThreadStack : public testing::TestWithParam<StackCase> {};

TEST_P(ThreadStack, HonoursTheRequest)
{
    const StackCase& c = GetParam();
    // Stays 0 if the thread cannot read its attributes, and the lower limit then fails the test.
    std::atomic<size_t> bytes{0};
    TestThread thread(
        [&](Gate&) {
            pthread_attr_t attr;
            // Reads the attributes of the running thread, so the test sees the stack it really got
            // and not the size that was asked for. The filled attributes own memory and must be
            // destroyed.
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                size_t size = 0;
                pthread_attr_getstacksize(&attr, &size);
                bytes.store(size);
                pthread_attr_destroy(&attr);
            }
            return DWORD{0};
        },
        c.flags, c.requested);
    ASSERT_NE(thread.handle(), nullptr);
    ASSERT_TRUE(thread.Join());
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    EXPECT_GE(bytes.load(), c.atLeast);
    EXPECT_EQ(bytes.load() % page, 0u);
    if (c.defaultOrMore) {
        EXPECT_GE(bytes.load(), DefaultStackBytes());
    }
    // No upper bound: the C library may hand out a larger cached stack of an ended thread.
}

INSTANTIATE_TEST_SUITE_P(Sizes, ThreadStack, testing::ValuesIn(kStackCases),
                         [](const testing::TestParamInfo<StackCase>& info) { return std::string(info.param.name); });

TEST(ThreadIds, AreTheLinuxIdsAndUniqueAcrossThreads)
{
    constexpr int kThreads = 8;
    // Holds the id that the thread layer reports next to the one the kernel gives for the same
    // thread.
    struct Seen {
        std::atomic<DWORD> own{0};
        std::atomic<DWORD> kernel{0};
    };
    Seen seen[kThreads];
    std::atomic<int> reported{0};
    std::vector<std::unique_ptr<TestThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop variable moves on while the thread
        // starts; the arrays and the counter are shared by reference.
        threads.push_back(std::make_unique<TestThread>([&, i](Gate& release) {
            seen[i].own.store(GetCurrentThreadId());
            seen[i].kernel.store(static_cast<DWORD>(gettid()));
            // Counted after both ids are stored, so once the count reaches 8 the test can read
            // every entry.
            reported.fetch_add(1);
            release.Wait(); // all alive at once, so ids cannot be reused among them
            return DWORD{0};
        }));
    }
    ASSERT_TRUE(Eventually([&] { return reported.load() == kThreads; }));

    // Starts with the id of the test thread, so 9 distinct entries for 8 threads prove that no id
    // is shared with it either.
    std::set<DWORD> ids{GetCurrentThreadId()};
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[i].own.load(), seen[i].kernel.load());
        EXPECT_EQ(threads[i]->id(), seen[i].own.load()) << "CreateThread reports the thread's own id";
        EXPECT_EQ(GetThreadId(threads[i]->handle()), seen[i].own.load());
        ids.insert(seen[i].own.load());
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads + 1));
    EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(gettid()));
    EXPECT_EQ(GetThreadId(GetCurrentThread()), GetCurrentThreadId());
}

TEST(OpenThreadById, GivesAnotherHandleToTheSameThread)
{
    Gate started;
    TestThread thread([&](Gate& release) {
        started.Open();
        release.Wait();
        return DWORD{77};
    });
    ASSERT_TRUE(started.WaitFor(kLongWaitMs));

    HANDLE opened = OpenThread(THREAD_ALL_ACCESS, FALSE, thread.id());
    ASSERT_NE(opened, nullptr);
    // The two handle values differ, and the checks that follow show that both lead to the same
    // thread.
    EXPECT_NE(opened, thread.handle());
    EXPECT_EQ(GetThreadId(opened), thread.id());
    ASSERT_TRUE(SetThreadPriority(opened, THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(GetThreadPriority(thread.handle()), THREAD_PRIORITY_BELOW_NORMAL) << "one record per thread";

    thread.Release();
    // Waits on the opened handle and not the original one, so the end of the thread and its exit
    // code must reach both.
    ASSERT_EQ(WaitForSingleObject(opened, kLongWaitMs), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(opened, &code));
    EXPECT_EQ(code, 77u);
    EXPECT_TRUE(CloseHandle(opened));
}

TEST(OpenThreadById, UnknownIdFails)
{
    // Neither value can be a thread here: Linux gives no thread the id 0, and the other lies above
    // the range it assigns.
    for (DWORD id : {DWORD{0}, DWORD{0x7FFFFFF0}}) {
        SetLastError(0);
        EXPECT_EQ(OpenThread(THREAD_ALL_ACCESS, FALSE, id), nullptr) << id;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << id;
    }
}

TEST(OpenThreadById, ThreadNotCreatedHereOpensItselfAndIsSignalledAtItsEnd)
{
    HANDLE opened = nullptr;
    DWORD id = 0;
    std::thread other([&] {
        // Plain variables are enough for the id and the handle, because the test reads them only
        // after the join.
        id = GetCurrentThreadId();
        // The thread was started by std::thread and not CreateThread, so nothing in the test has
        // announced it to the thread layer before this call.
        opened = OpenThread(SYNCHRONIZE, FALSE, id);
        if (opened) {
            EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_TIMEOUT) << "running";
        }
    });
    other.join();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(GetThreadId(opened), id);
    EXPECT_EQ(WaitForSingleObject(opened, kLongWaitMs), WAIT_OBJECT_0);
    // Starts at STILL_ACTIVE, so the 0 checked below must have been written by the call. A
    // std::thread routine returns no exit code, and 0 is what is reported for it.
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeThread(opened, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(CloseHandle(opened));

    HANDLE self = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
    ASSERT_NE(self, nullptr) << "the main thread opens itself too";
    EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(self));
}

// A thread that never used the thread layer, reached through the real handle it made to
// itself: its record is made on its behalf, and the thread takes it over later.
TEST(ThreadsNotCreatedHere, AreReachableThroughAHandleToThemselves)
{
    std::atomic<HANDLE> handle{nullptr};
    std::atomic<DWORD> id{0};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> progress{0};
    std::atomic<int> ownLevel{THREAD_PRIORITY_ERROR_RETURN};
    // A failed ASSERT leaves the test early, and destroying a std::thread that is still joinable
    // ends the process. The destructor therefore stops the loop and joins on every way out.
    struct Joiner {
        std::atomic<bool>& stop;
        std::thread thread;
        ~Joiner()
        {
            stop.store(true);
            thread.join();
        }
    } other{stop, std::thread([&] {
                HANDLE self = nullptr;
                if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS)) {
                    // The id is stored before the handle. The test waits for the handle, so the id
                    // is valid as soon as the handle is seen. It comes from gettid, so the thread
                    // does not ask the thread layer for it.
                    id.store(static_cast<DWORD>(gettid()));
                    handle.store(self);
                }
                while (!stop.load(std::memory_order_relaxed))
                    progress.fetch_add(1, std::memory_order_relaxed);
                // The thread's own first query of its level, made only after the loop ends. By
                // then the test has set a level from outside, and this call must find it.
                ownLevel.store(GetThreadPriority(GetCurrentThread()));
            })};
    ASSERT_TRUE(Eventually([&] { return handle.load() != nullptr; }));
    const HANDLE h = handle.load();

    ASSERT_TRUE(SetThreadPriority(h, THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_LOWEST);
    // The name has 14 characters and fits the Linux limit of 15 bytes, so the kernel's copy is
    // expected uncut.
    ASSERT_EQ(SetThreadDescription(h, u"made on behalf"), S_OK);
    EXPECT_EQ(kzwin_test::OsThreadName(id.load()), "made on behalf");

    EXPECT_EQ(SuspendThread(h), 0u);
    ASSERT_TRUE(Eventually([&] { return OsThreadState(id.load()) == 'S'; }));
    const uint64_t parkedAt = progress.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(progress.load(), parkedAt);
    // The thread must be running again before stop is set, because a parked thread would never see
    // the flag and could not be joined.
    EXPECT_EQ(ResumeThread(h), 1u);
    EXPECT_TRUE(Eventually([&] { return progress.load() > parkedAt; }));

    stop.store(true);
    // The start value doubles as a mark for not yet stored, so the test can wait for the level
    // before Joiner joins the thread.
    ASSERT_TRUE(Eventually([&] { return ownLevel.load() != THREAD_PRIORITY_ERROR_RETURN; }));
    EXPECT_EQ(ownLevel.load(), THREAD_PRIORITY_LOWEST) << "the thread sees the record made for it";
    EXPECT_TRUE(CloseHandle(h));
}

TEST(ThreadHandles, PseudoHandleMeansTheCallingThread)
{
    // The pseudo-handle is the fixed value -2 and names whichever thread passes it. The caller is
    // running by definition, so its exit code reads STILL_ACTIVE.
    EXPECT_EQ(GetCurrentThread(), reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
}

// Handles that are not thread handles: every thread function fails cleanly on them.
class BadThreadHandle : public testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        // A valid handle of the wrong kind, for the case where the lookup succeeds but the object
        // is not a thread.
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(event_, nullptr);
    }
    void TearDown() override { CloseHandle(event_); }

    // Turns the test parameter into a handle. INVALID_HANDLE_VALUE is -1, the same value as the
    // pseudo-handle of the current process, so that case is a process and not a thread.
    HANDLE Handle() const
    {
        switch (GetParam()) {
        case 0: return nullptr;
        case 1: return INVALID_HANDLE_VALUE;
        case 2: return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x5A5A5A50));
        default: return event_;
        }
    }

    HANDLE event_ = nullptr;
};

TEST_P(BadThreadHandle, FailsWithInvalidHandle)
{
    const HANDLE h = Handle();
    const DWORD invalid = ERROR_INVALID_HANDLE;
    DWORD code = 0;

    // The last error is cleared before each call that reports through it, so the code left by the
    // previous call cannot satisfy the next check.
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThread(h, &code));
    EXPECT_EQ(GetLastError(), invalid);
    SetLastError(0);
    EXPECT_EQ(SuspendThread(h), kFailed);
    EXPECT_EQ(GetLastError(), invalid);
    SetLastError(0);
    EXPECT_EQ(ResumeThread(h), kFailed);
    EXPECT_EQ(GetLastError(), invalid);
    SetLastError(0);
    EXPECT_EQ(GetThreadId(h), 0u);
    EXPECT_EQ(GetLastError(), invalid);
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(h, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetLastError(), invalid);
    SetLastError(0);
    // Failure looks different from function to function: here it is THREAD_PRIORITY_ERROR_RETURN,
    // because 0 is the valid level THREAD_PRIORITY_NORMAL.
    EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_ERROR_RETURN);
    EXPECT_EQ(GetLastError(), invalid);
    SetLastError(0);
    EXPECT_EQ(SetThreadAffinityMask(h, 1), 0u);
    EXPECT_EQ(GetLastError(), invalid);
    // The description functions return an HRESULT, so the error is checked in the return value and
    // not in the last error.
    EXPECT_EQ(SetThreadDescription(h, u"name"), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    PWSTR description = nullptr;
    EXPECT_EQ(GetThreadDescription(h, &description), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    // A failed query must leave the pointer null, so there is nothing for the caller to free.
    EXPECT_EQ(description, nullptr);
}

// Uses the parameter as an index, so the names must stay in the order of the cases in Handle(),
// and a further parameter needs a further name.
std::string BadHandleName(const testing::TestParamInfo<int>& info)
{
    static const char* const kNames[] = {"null", "process_pseudo_handle", "garbage", "event"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadThreadHandle, testing::Values(0, 1, 2, 3), BadHandleName);

TEST(ThreadHandles, NullOutputsAreRejected)
{
    // The handle is valid in all three calls, so the missing pointer is the only reason to fail.
    // The first reports it through the last error, the other two through their HRESULT.
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThread(GetCurrentThread(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetThreadDescription(GetCurrentThread(), nullptr), E_INVALIDARG);
    EXPECT_EQ(SetThreadDescription(GetCurrentThread(), nullptr), E_INVALIDARG);
}

} // namespace
