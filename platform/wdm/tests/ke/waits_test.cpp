// Dispatcher objects and their waits against the stepped clock.
#include <atomic>
#include <thread>

#include "kzwdm/ex.h"
#include "stepped_clock.h"

namespace {

using WaitTest = SteppedClockTest;

// Checks events, mutexes, semaphores and delays, mostly on the stepped clock. WaitFor passes a raw
// time-out in 100 ns units: zero polls, a negative value is relative and a positive one is an
// absolute system time. Tests that must really block start a second thread, use
// KzWdmWaitForWaiters to let it reach its wait, and only then signal or advance the clock; without
// that order the time could pass before the wait begins. The final tests use the threaded clock
// and its switch to stepped mode and back.
NTSTATUS WaitFor(PVOID object, LONGLONG timeout)
{
    LARGE_INTEGER t;
    t.QuadPart = timeout;
    return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &t);
}

TEST_F(WaitTest, SynchronizationEventSatisfiesOneWaitAndResets)
{
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, TRUE);
    EXPECT_EQ(WaitFor(&event, 0), STATUS_SUCCESS);
    // The successful wait above reset the event by itself, so the next poll finds nothing.
    EXPECT_EQ(KeReadStateEvent(&event), 0);
    EXPECT_EQ(WaitFor(&event, 0), STATUS_TIMEOUT);
}

TEST_F(WaitTest, NotificationEventStaysSignalledUntilCleared)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // The result is the state before the call: 0 the first time and 1 the second, when the event
    // was already set.
    EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 0);
    EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 1);
    EXPECT_EQ(WaitFor(&event, 0), STATUS_SUCCESS);
    EXPECT_EQ(WaitFor(&event, 0), STATUS_SUCCESS);
    KeClearEvent(&event);
    EXPECT_EQ(WaitFor(&event, 0), STATUS_TIMEOUT);
}

TEST_F(WaitTest, NotificationEventReleasesEveryWaiterSynchronizationOnlyOne)
{
    for (EVENT_TYPE type : {NotificationEvent, SynchronizationEvent}) {
        KEVENT event;
        KeInitializeEvent(&event, type, FALSE);
        std::atomic<int> released{0};
        // Adds 1 when the wait was satisfied and 0 when it timed out, so the sum counts the
        // released threads.
        std::thread a([&] { released += WaitFor(&event, -10000) == STATUS_SUCCESS; });
        std::thread b([&] { released += WaitFor(&event, -10000) == STATUS_SUCCESS; });
        // Both threads must be waiting before the event is set; a late one would find a
        // notification event still signalled and prove nothing about releasing waiters.
        KzWdmWaitForWaiters(2);
        KeSetEvent(&event, 0, FALSE);
        // The one a synchronization event leaves waiting times out once the clock passes.
        while (released.load() == 0)
            std::this_thread::yield();
        KzWdmClockAdvance(10000);
        a.join();
        b.join();
        EXPECT_EQ(released.load(), type == NotificationEvent ? 2 : 1) << type;
    }
}

TEST_F(WaitTest, RelativeTimeOutEndsExactlyWhenTheClockReachesIt)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // STATUS_PENDING is a value the wait does not return here, so it means that the waiter has not
    // finished.
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    const ULONGLONG start = KzWdmClockNow();
    std::thread waiter([&] { result = WaitFor(&event, -5000); });
    KzWdmWaitForWaiters(1);
    KzWdmClockAdvance(4999);
    // One unit before the end the thread must still be counted as a waiter; the last unit then
    // releases it.
    KzWdmWaitForWaiters(1);
    EXPECT_EQ(result.load(), STATUS_PENDING);
    KzWdmClockAdvance(1);
    waiter.join();
    EXPECT_EQ(result.load(), STATUS_TIMEOUT);
    EXPECT_EQ(KzWdmClockNow() - start, 5000u);
}

TEST_F(WaitTest, AbsoluteTimeOutIsASystemTime)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    // A positive time-out is a point in system time. now was read from the stepped clock, which
    // stands still, so the wait ends exactly 20000 units on.
    std::thread waiter([&] { result = WaitFor(&event, now.QuadPart + 20000); });
    KzWdmWaitForWaiters(1);
    KzWdmClockAdvance(19999);
    KzWdmWaitForWaiters(1);
    EXPECT_EQ(result.load(), STATUS_PENDING);
    KzWdmClockAdvance(1);
    waiter.join();
    EXPECT_EQ(result.load(), STATUS_TIMEOUT);
    // A time already past polls.
    EXPECT_EQ(WaitFor(&event, now.QuadPart), STATUS_TIMEOUT);
}

TEST_F(WaitTest, MutexIsRecursiveForItsOwnerAndFreedByTheLastRelease)
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    ASSERT_EQ(WaitFor(&mutex, 0), STATUS_SUCCESS);
    ASSERT_EQ(WaitFor(&mutex, 0), STATUS_SUCCESS);
    // The state is 1 when free and drops by one for each acquisition: 0 after the first, -1 after
    // the second.
    EXPECT_EQ(KeReadStateMutex(&mutex), -1);
    std::atomic<NTSTATUS> other{STATUS_PENDING};
    // Polls from another thread, because the owner would simply acquire the mutex once more.
    std::thread([&] { other = WaitFor(&mutex, 0); }).join();
    EXPECT_EQ(other.load(), STATUS_TIMEOUT);
    // Returns the state before the release: -1, then 0. Only the second call frees the mutex.
    EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), -1);
    EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), 0);
    // The thread that takes the mutex must also release it, so both calls are made inside the new
    // thread.
    std::thread([&] {
        other = WaitFor(&mutex, 0);
        KeReleaseMutex(&mutex, FALSE);
    }).join();
    EXPECT_EQ(other.load(), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
}

TEST_F(WaitTest, SemaphoreCountsAcquisitions)
{
    KSEMAPHORE semaphore;
    KeInitializeSemaphore(&semaphore, 0, 2);
    EXPECT_EQ(WaitFor(&semaphore, 0), STATUS_TIMEOUT);
    // Adds two units up to the limit of 2 and returns the earlier count of 0; two waits then
    // succeed and a third finds none.
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 2, FALSE), 0);
    EXPECT_EQ(WaitFor(&semaphore, 0), STATUS_SUCCESS);
    EXPECT_EQ(WaitFor(&semaphore, 0), STATUS_SUCCESS);
    EXPECT_EQ(WaitFor(&semaphore, 0), STATUS_TIMEOUT);
}

TEST_F(WaitTest, WaitAnyGivesTheLowestSignalledIndexWaitAllTakesAllOrNone)
{
    KEVENT first, second;
    KeInitializeEvent(&first, SynchronizationEvent, FALSE);
    KeInitializeEvent(&second, SynchronizationEvent, TRUE);
    PVOID objects[] = {&first, &second};
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &poll, nullptr),
              STATUS_TIMEOUT);
    EXPECT_EQ(KeReadStateEvent(&second), 1) << "a wait for all that fails takes nothing";
    // Only the second event is signalled, so its index 1 is returned and the wait resets it.
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &poll, nullptr),
              STATUS_WAIT_1);
    KeSetEvent(&first, 0, FALSE);
    KeSetEvent(&second, 0, FALSE);
    // With both signalled the lower index wins and only first is reset; second stays set for the
    // wait on all below.
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &poll, nullptr),
              STATUS_WAIT_0);
    // Signals first again, so that both events are ready together and one wait takes both.
    KeSetEvent(&first, 0, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &poll, nullptr),
              STATUS_WAIT_0);
    EXPECT_EQ(KeReadStateEvent(&first) + KeReadStateEvent(&second), 0);
}

TEST_F(WaitTest, DelayWaitsForTheClock)
{
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        LARGE_INTEGER interval = Relative(50000);
        EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &interval), STATUS_SUCCESS);
        done = true;
    });
    KzWdmWaitForWaiters(1);
    // One unit short of the delay, so the sleeper must still be waiting.
    KzWdmClockAdvance(49999);
    KzWdmWaitForWaiters(1);
    EXPECT_FALSE(done.load());
    KzWdmClockAdvance(1);
    sleeper.join();
    EXPECT_TRUE(done.load());
}

TEST_F(WaitTest, StallAdvancesTheSteppedClock)
{
    const ULONGLONG before = KzWdmClockNow();
    LARGE_INTEGER frequency;
    const LONGLONG counter = KeQueryPerformanceCounter(&frequency).QuadPart;
    // 25 microseconds are 250 units of 100 ns. The performance counter runs at 10,000,000 ticks a
    // second, the same unit, so it moves by 250 too.
    KeStallExecutionProcessor(25);
    EXPECT_EQ(KzWdmClockNow() - before, 250u);
    EXPECT_EQ(frequency.QuadPart, 10000000);
    EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart - counter, 250);
}

TEST(ThreadedClockTest, TimeOutsRunInRealTime)
{
    ASSERT_EQ(KzWdmClockGetMode(), KzWdmClockThreaded);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    const ULONGLONG before = KeQueryInterruptTime();
    // 20000 units are 2 ms of real time; only a lower bound is checked, since a thread may wake
    // later than asked.
    EXPECT_EQ(WaitFor(&event, -20000), STATUS_TIMEOUT);
    EXPECT_GE(KeQueryInterruptTime() - before, 20000u);
}

TEST(ThreadedClockTest, ModeSwitchesKeepTheReading)
{
    const ULONGLONG before = KzWdmClockNow();
    KzWdmClockSetMode(KzWdmClockStepped);
    const ULONGLONG stepped = KzWdmClockNow();
    EXPECT_GE(stepped, before);
    KzWdmClockAdvance(1000);
    // Goes back to the threaded mode that other tests assert; this plain test has no fixture to
    // restore it. The reading must keep the 1000 units added while stepped.
    KzWdmClockSetMode(KzWdmClockThreaded);
    EXPECT_GE(KzWdmClockNow(), stepped + 1000);
}

} // namespace
