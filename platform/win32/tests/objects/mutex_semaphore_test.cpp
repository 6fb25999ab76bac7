/*
 * Checks mutexes and semaphores within one process, with threads as the competing parties. A mutex
 * belongs to a thread and may be taken again by its owner, so WaitFromOtherThread is used to see
 * whether it is really free. Semaphores have no owner and are tested from a single thread by
 * following their count. Most waits use a timeout of 0 and so report the state at that moment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_handle.h"
#include "windows.h"

namespace {

// Waits on a new thread and returns that thread's result. The join comes before the read, so the
// result is complete.
DWORD WaitFromOtherThread(HANDLE h, DWORD ms)
{
    DWORD result = 0;
    std::thread t([&] {
        result = WaitForSingleObject(h, ms);
        // An abandoned wait grants ownership too. Without the release the thread would end as
        // owner, and the next waiter would get WAIT_ABANDONED.
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)
            ReleaseMutex(h);
    });
    t.join();
    return result;
}

TEST(Mutexes, OwnershipIsRecursive)
{
    // Created owned, which counts as one. The two waits make it three and the first two releases
    // bring it back to one, so another thread still times out.
    Handle m = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_NE(m.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitFromOtherThread(m, 0), WAIT_TIMEOUT); // one ownership left
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitFromOtherThread(m, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

TEST(Mutexes, OnlyTheOwnerReleases)
{
    Handle m = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    BOOL released = TRUE;
    DWORD error = 0;
    std::thread([&] {
        released = ReleaseMutex(m);
        // The last error is kept per thread, so it has to be read here and not after the join.
        error = GetLastError();
    }).join();
    EXPECT_FALSE(released);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST(Mutexes, InitialOwnershipOnlyForTheCreator)
{
    Handle a = CreateMutexA(nullptr, TRUE, "kz-mutex-initial");
    ASSERT_NE(a.h, nullptr);
    HANDLE opened = nullptr;
    DWORD error = 0;
    std::thread([&] {
        // Asks for initial ownership of a mutex that already exists. The request has no effect, so
        // this thread ends without owning anything.
        opened = CreateMutexA(nullptr, TRUE, "kz-mutex-initial");
        error = GetLastError();
    }).join();
    Handle b(opened);
    ASSERT_NE(b.h, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitFromOtherThread(b, 0), WAIT_TIMEOUT); // still ours, not the other thread's
    EXPECT_TRUE(ReleaseMutex(a));
}

TEST(Mutexes, AThreadThatEndsOwningOneAbandonsIt)
{
    Handle m = CreateMutexA(nullptr, FALSE, nullptr);
    // The thread ends while it owns the mutex, which is what abandons it.
    std::thread([&] { ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_ABANDONED);
    // The waiter owns it now, and the abandonment is reported once.
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST(Mutexes, AWaiterGetsItWhenReleased)
{
    Handle m = CreateMutexA(nullptr, TRUE, nullptr);
    std::atomic<DWORD> result{0xdead};
    std::atomic<bool> releasedByWaiter{false};
    std::thread waiter([&] {
        result = WaitForSingleObject(m, 30000);
        releasedByWaiter = ReleaseMutex(m) != FALSE;
    });
    // Gives the waiter time to block first. The expected results also hold if it starts late and
    // finds the mutex already free.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(ReleaseMutex(m));
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    EXPECT_TRUE(releasedByWaiter.load());
}

TEST(Semaphores, CountDownToZeroAndTheMaximumIsEnforced)
{
    // Starts at 2 of at most 3. Two waits bring it to 0, the third times out, and releasing 3
    // fills it, so one more would exceed the maximum.
    Handle s = CreateSemaphoreA(nullptr, 2, 3, nullptr);
    ASSERT_NE(s.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 3, &previous));
    EXPECT_EQ(previous, 0);
    previous = -1;
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    // A failed release leaves the output variable as it was.
    EXPECT_EQ(previous, -1);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0); // the failed release changed nothing
    EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
    // The count was 3, the wait above took one, so the release finds 2.
    EXPECT_EQ(previous, 2);
}

TEST(Semaphores, BadParameters)
{
    struct Case {
        LONG initial, maximum;
    };
    // Each pair breaks a rule: the maximum must be above 0 and the initial count must lie between
    // 0 and the maximum.
    for (Case c : {Case{0, 0}, Case{-1, 1}, Case{2, 1}, Case{0, -5}}) {
        SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum);
        EXPECT_EQ(CreateSemaphoreA(nullptr, c.initial, c.maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    Handle s = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    for (LONG count : {0, -1}) {
        EXPECT_FALSE(ReleaseSemaphore(s, count, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(Semaphores, NamedOpensShareTheCount)
{
    // Created with the Local prefix through the wide call and opened without it through the narrow
    // one; both must reach the same object.
    Handle a = CreateSemaphoreW(nullptr, 1, 1, u"Local\\kz-semaphore");
    Handle b = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "kz-semaphore");
    ASSERT_NE(b.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseSemaphore(a, 1, nullptr));
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
}

} // namespace
