/*
 * Tests event objects: how waits consume or keep the signal, how names find an object, and which
 * error each failing call leaves. Most tests poll with a zero timeout, which reads the state
 * without blocking; where a wait consumes the signal, a second one shows it gone. The threaded
 * tests join their threads before the final check. Failures are checked in pairs, the return value
 * first and GetLastError right after, before another call can replace the code.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_handle.h"
#include "windows.h"

namespace {

TEST(Events, ManualResetStaysSignalledUntilReset)
{
    Handle e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(e.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(Events, AutoResetIsConsumedByOneWait)
{
    // Created signalled, so the first wait succeeds without a SetEvent and takes the signal with
    // it.
    Handle e = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(e.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(Events, SetEventWakesAWaitingThread)
{
    Handle e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<DWORD> result{0xdead};
    std::thread waiter([&] { result = WaitForSingleObject(e, 30000); });
    // This may run before the waiter has begun to wait. An auto-reset event keeps its signal until
    // a wait takes it, so either order passes.
    ASSERT_TRUE(SetEvent(e));
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

// PulseEvent releases the threads already waiting (all of them for a manual-reset event,
// one for an auto-reset event) and leaves the event reset.
class PulseEventTest : public testing::TestWithParam<bool> {};

// The semaphore counts the threads that are waiting, the pulse is sent once all are, and released
// counts those it woke. The rest are then let go so that every thread can be joined.
TEST_P(PulseEventTest, ReleasesCurrentWaitersAndResets)
{
    const bool manual = GetParam();
    constexpr int kWaiters = 3;
    Handle e = CreateEventA(nullptr, manual, FALSE, nullptr);
    Handle waiting = CreateSemaphoreA(nullptr, 0, 1000, nullptr);
    std::atomic<bool> ending{false};
    std::atomic<int> released{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&] {
            // Counts this thread in and starts its wait in one step, so once the count
            // shows every thread, every thread is queued on the event.
            DWORD r = SignalObjectAndWait(waiting, e, 30000, FALSE);
            // Threads woken by the cleanup below also get WAIT_OBJECT_0; the flag keeps them out
            // of the count.
            if (r == WAIT_OBJECT_0 && !ending)
                ++released;
            ++finished;
        });
    for (;;) {
        LONG count = 0;
        // The previous count is the number of threads that have arrived. With all three in, it
        // reads 3, the release makes it 4, and the wait brings it back to 3.
        ASSERT_TRUE(ReleaseSemaphore(waiting, 1, &count)); // reads the count...
        ASSERT_EQ(WaitForSingleObject(waiting, 0), WAIT_OBJECT_0); // ...and puts it back
        if (count == kWaiters)
            break;
        std::this_thread::yield();
    }
    // A pulse reaches only threads already waiting, so sending it before all three are queued
    // would make the expected number unreliable.
    ASSERT_TRUE(PulseEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    const int expected = manual ? kWaiters : 1;
    // Woken threads add to the count some time after PulseEvent returns, so poll for it, with a
    // limit so that a missing wakeup fails the check instead of hanging.
    for (int spins = 0; released.load() < expected && spins < 30000; ++spins)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Room for a wrongly released extra waiter to show up before the rest are let go.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Must be set before the first SetEvent, or a thread released by the cleanup could be counted
    // as released by the pulse.
    ending = true;
    while (finished.load() < kWaiters) {
        // For an auto-reset event one set releases one thread, and sets made while it is still
        // signalled merge into one, so repeat until all have finished.
        SetEvent(e);
        std::this_thread::yield();
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(released.load(), expected);
}

INSTANTIATE_TEST_SUITE_P(ManualAndAuto, PulseEventTest, testing::Bool());

TEST(Events, CreatingAnExistingNameOpensIt)
{
    Handle a = CreateEventA(nullptr, TRUE, FALSE, "kz-events-same");
    ASSERT_NE(a.h, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    Handle b = CreateEventA(nullptr, FALSE, TRUE, "kz-events-same"); // parameters of an existing event are ignored
    ASSERT_NE(b.h, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_NE(a.h, b.h);
    // The second call asked for a signalled auto-reset event; the timeout shows that its initial
    // state was not applied.
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(a));
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0); // still manual-reset
}

TEST(Events, NamespacePrefixesNameTheSameObject)
{
    Handle e = CreateEventA(nullptr, TRUE, FALSE, "kz-prefixed");
    ASSERT_NE(e.h, nullptr);
    for (const char* name : {"Global\\kz-prefixed", "Local\\kz-prefixed", "\\BaseNamedObjects\\kz-prefixed",
                             "\\BaseNamedObjects\\Global\\kz-prefixed", "kz-prefixed"}) {
        SCOPED_TRACE(name);
        Handle o = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
        ASSERT_NE(o.h, nullptr);
        // Signalling through the opened handle and seeing it on the first one proves that both are
        // the same object. The reset below keeps one name's signal from passing the check for the
        // next.
        ASSERT_TRUE(SetEvent(o));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
        ASSERT_TRUE(ResetEvent(e));
    }
    Handle wide = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\kz-prefixed");
    EXPECT_NE(wide.h, nullptr);
}

TEST(Events, NamesAreCaseSensitive)
{
    Handle e = CreateEventW(nullptr, TRUE, FALSE, u"Kz-Case");
    ASSERT_NE(e.h, nullptr);
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "kz-case"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    Handle same = OpenEventA(SYNCHRONIZE, FALSE, "Kz-Case");
    EXPECT_NE(same.h, nullptr);
}

TEST(Events, NameErrors)
{
    struct Case {
        const char* name;
        DWORD error;
    };
    // Three different failures: a valid name that nobody created, a backslash after something that
    // is not a known prefix, and a prefix with no name behind it.
    for (const Case& c : {Case{"kz-missing-event", ERROR_FILE_NOT_FOUND}, Case{"a\\b", ERROR_PATH_NOT_FOUND},
                          Case{"Global\\", ERROR_INVALID_NAME}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    std::string tooLong(600, 'x');
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, tooLong.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST(Events, ANameHeldByAnotherKindFails)
{
    // This handle keeps the name in use by a mutex throughout, so creating or opening it as
    // another kind must fail rather than make a second object.
    Handle m = CreateMutexA(nullptr, FALSE, "kz-kind-clash");
    ASSERT_NE(m.h, nullptr);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "kz-kind-clash"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "kz-kind-clash"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "kz-kind-clash"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Events, TheNameGoesWithTheLastHandle)
{
    // A raw handle, because closing it is the step under test.
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "kz-last-handle");
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(CloseHandle(e));
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "kz-last-handle"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Events, OperationsNeedTheirAccessRight)
{
    Handle e = CreateEventA(nullptr, TRUE, FALSE, "kz-access");
    Handle syncOnly = OpenEventA(SYNCHRONIZE, FALSE, "kz-access");
    ASSERT_NE(syncOnly.h, nullptr);
    // The right belongs to the handle, not the event: this one may wait but not set, and the next
    // one may set but not wait.
    EXPECT_FALSE(SetEvent(syncOnly));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    Handle modifyOnly = OpenEventA(EVENT_MODIFY_STATE, FALSE, "kz-access");
    EXPECT_TRUE(SetEvent(modifyOnly));
    EXPECT_EQ(WaitForSingleObject(modifyOnly, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    Handle generic = OpenEventA(GENERIC_ALL, FALSE, "kz-access");
    EXPECT_TRUE(ResetEvent(generic));
}

TEST(Events, BadHandlesFail)
{
    Handle e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Handle m = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(closed);
    // Null, two made-up values, a closed handle, and two valid handles of the wrong kind, a mutex
    // and the current process. No handle is created after the close, so the closed value is not in
    // use again.
    for (HANDLE h : {static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(uintptr_t{0x12345}),
                     reinterpret_cast<HANDLE>(uintptr_t{1} << 40), closed, m.h, GetCurrentProcess()}) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
        EXPECT_FALSE(SetEvent(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

} // namespace
