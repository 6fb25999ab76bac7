/*
 * Checks what the wait functions report and what they consume, using events, semaphores, mutexes
 * and threads as the waited objects. Waits with a timeout of 0 serve as probes: they show the
 * state of an object at that moment without blocking the test. A successful probe can itself take
 * a semaphore unit, a mutex or an auto-reset event, so the order of the waits inside a test is
 * part of what it checks. The last tests turn to bad arguments, thread and process handles, and
 * the combined signal and wait.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "test_handle.h"
#include "windows.h"

namespace {

TEST(Waits, AnyReturnsTheLowestSignalledIndex)
{
    Handle a = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Handle b = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    Handle c = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE all[3] = {a, b, c};
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
    // Manual-reset events stay signalled after a wait, so b and c are still set here. Setting a as
    // well moves the answer from index 1 to index 0.
    ASSERT_TRUE(SetEvent(a));
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0);
}

TEST(Waits, AnyConsumesOnlyTheObjectItReturns)
{
    Handle s1 = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    Handle s2 = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    HANDLE both[2] = {s1, s2};
    // Each semaphore holds one unit. The first wait takes the unit of s1 and must leave s2 alone,
    // so the second returns index 1 and the third finds both empty.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Waits, AllTakesEverythingOrNothing)
{
    Handle m = CreateMutexA(nullptr, FALSE, nullptr);
    Handle s = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    Handle e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE objects[3] = {m, s, e};
    // The mutex is free and the semaphore has a unit, but the event is unset, so the wait for all
    // cannot complete.
    EXPECT_EQ(WaitForMultipleObjects(3, objects, TRUE, 0), WAIT_TIMEOUT);
    // Nothing was taken by the failed attempt: another thread can have both.
    std::thread([&] {
        // This has to run on another thread: a mutex can be taken again by its owner, so the test
        // thread would not notice if the failed wait had kept it.
        HANDLE two[2] = {m, s};
        EXPECT_EQ(WaitForMultipleObjects(2, two, TRUE, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_TRUE(ReleaseSemaphore(s, 1, nullptr));
    }).join();
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForMultipleObjects(3, objects, TRUE, 0), WAIT_OBJECT_0);
    // The wait for all used up the only semaphore unit and reset the auto-reset event, so both
    // probes time out.
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST(Waits, AllCompletesWhenTheLastObjectArrives)
{
    Handle m = CreateMutexA(nullptr, FALSE, nullptr);
    Handle s = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    // Ending without ReleaseMutex is the point here: the next wait still gets the mutex, but is
    // told that its former owner died.
    std::thread owner([&] { ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); });
    owner.join(); // the mutex is abandoned by then
    HANDLE both[2] = {m, s};
    DWORD result = 0;
    std::thread waiter([&] {
        result = WaitForMultipleObjects(2, both, TRUE, 30000);
        // Only the owning thread can release a mutex, so the release belongs in the waiter and not
        // after the join.
        ReleaseMutex(m);
    });
    ASSERT_TRUE(ReleaseSemaphore(s, 1, nullptr));
    waiter.join();
    // The abandoned mutex changes the result of the whole wait, although the semaphore was
    // acquired normally.
    EXPECT_EQ(result, WAIT_ABANDONED_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
}

TEST(Waits, TimeOutsExpire)
{
    Handle e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (DWORD ms : {0u, 1u, 30u}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitForSingleObject(e, ms), WAIT_TIMEOUT);
        // Only a lower bound is checked, because a busy machine may wake the thread late.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms));
    }
    HANDLE two[2] = {e, e};
    EXPECT_EQ(WaitForMultipleObjects(2, two, FALSE, 5), WAIT_TIMEOUT);
}

TEST(Waits, SixtyFourObjects)
{
    std::vector<HANDLE> events;
    for (int i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i)
        events.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    SetEvent(events[63]);
    EXPECT_EQ(WaitForMultipleObjects(64, events.data(), FALSE, 0), WAIT_OBJECT_0 + 63);
    // One event of 64 is set, which is enough for a wait for any but not for all.
    EXPECT_EQ(WaitForMultipleObjects(64, events.data(), TRUE, 0), WAIT_TIMEOUT);
    for (HANDLE e : events)
        SetEvent(e);
    EXPECT_EQ(WaitForMultipleObjects(64, events.data(), TRUE, 0), WAIT_OBJECT_0);
    for (HANDLE e : events)
        CloseHandle(e);
}

TEST(Waits, BadInputFails)
{
    Handle e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    Handle mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    // Keeps the value of a handle that is already closed. No object is created between the close
    // and the loop, so the value is not handed out again before it is tried.
    HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    struct Case {
        const char* what;
        HANDLE handle;
        DWORD error;
    };
    for (const Case& c : {Case{"null", nullptr, ERROR_INVALID_HANDLE},
                          Case{"garbage", reinterpret_cast<HANDLE>(uintptr_t{0x7777}), ERROR_INVALID_HANDLE},
                          Case{"misaligned", reinterpret_cast<HANDLE>(uintptr_t{6}), ERROR_INVALID_HANDLE},
                          Case{"closed", closed, ERROR_INVALID_HANDLE},
                          Case{"not waitable", mapping.h, ERROR_INVALID_HANDLE}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WaitForSingleObject(c.handle, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
        // The event e is signalled and comes first, so a wait that stopped at its first hit would
        // return index 0 instead of failing.
        HANDLE mixed[2] = {e, c.handle}; // one bad handle fails the whole wait
        EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e.h);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForMultipleObjects(0, many.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The same object twice in a wait for all, even through two handles.
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    HANDLE twice[2] = {e, copy};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The same pair is accepted in a wait for any, and e is signalled, so index 0 comes back.
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
    CloseHandle(copy);
}

TEST(Waits, ThreadHandlesAreSignalledWhenTheThreadEnds)
{
    HANDLE thread = nullptr;
    Handle go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread t([&] {
        // GetCurrentThread gives a pseudo-handle that means whichever thread uses it, so it must
        // be duplicated into a real handle before another thread can wait on it.
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS));
        WaitForSingleObject(go, 30000);
    });
    while (!__atomic_load_n(&thread, __ATOMIC_ACQUIRE))
        std::this_thread::yield();
    Handle h(thread);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(go));
    EXPECT_EQ(WaitForSingleObject(h, 30000), WAIT_OBJECT_0);
    t.join();
}

TEST(Waits, OwnProcessIsNotSignalled)
{
    EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), WAIT_TIMEOUT);
}

TEST(Waits, SignalObjectAndWait)
{
    Handle a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    Handle b = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD result = 0;
    std::thread partner([&] {
        result = WaitForSingleObject(a, 30000);
        SetEvent(b);
    });
    // Setting a wakes the partner, whose SetEvent on b then ends this wait. Both events reset
    // themselves, so b is unset again afterwards.
    EXPECT_EQ(SignalObjectAndWait(a, b, 30000, FALSE), WAIT_OBJECT_0);
    partner.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    Handle m = CreateMutexA(nullptr, FALSE, nullptr);
    // This thread does not own m, so the signal step fails and the call reports WAIT_FAILED; had
    // it gone on to wait on the unset b, the result would be WAIT_TIMEOUT.
    EXPECT_EQ(SignalObjectAndWait(m, b, 0, FALSE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

} // namespace
