// DPCs and timers: queue order, the level DPCs run at, stepped firing of timers and the
// threaded DPC thread.
#include <string>
#include <vector>

#include "stepped_clock.h"

namespace {

using DpcTest = SteppedClockTest;

// Checks deferred calls and the timers that queue them. Most tests use the stepped clock, where
// time moves only through KzWdmClockAdvance and queued DPCs wait for KzWdmRunPendingDpcs, so
// firing and running can be checked apart. Record appends a letter to a shared Trace, which makes
// the run order readable as a string. The last test uses the threaded clock instead, where a DPC
// signals an event the test waits for. DPCs, timers and their contexts are locals, so they must be
// finished with before a test returns.
struct Trace {
    std::string order;
    KIRQL irql = PASSIVE_LEVEL;
    PVOID argument1 = nullptr;
};

// Its context is a pair of the shared trace and this DPC's letter, so one routine serves several
// DPCs.
void Record(PKDPC, PVOID context, PVOID argument1, PVOID)
{
    auto* entry = static_cast<std::pair<Trace*, char>*>(context);
    entry->first->order += entry->second;
    entry->first->irql = KeGetCurrentIrql();
    entry->first->argument1 = argument1;
}

TEST_F(DpcTest, QueuedDpcsRunInOrderAtDispatchLevelWithHighImportanceFirst)
{
    Trace trace;
    std::pair<Trace*, char> a{&trace, 'a'}, b{&trace, 'b'}, c{&trace, 'c'};
    KDPC dpcA, dpcB, dpcC;
    KeInitializeDpc(&dpcA, Record, &a);
    KeInitializeDpc(&dpcB, Record, &b);
    KeInitializeDpc(&dpcC, Record, &c);
    // High importance puts the DPC at the head of the queue when it is inserted, so it has to be
    // set before the insertion. a and b go to the tail and c in front of them: "cab".
    KeSetImportanceDpc(&dpcC, HighImportance);
    EXPECT_TRUE(KeInsertQueueDpc(&dpcA, nullptr, nullptr));
    EXPECT_TRUE(KeInsertQueueDpc(&dpcB, nullptr, nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&dpcB, nullptr, nullptr)) << "queued once only";
    EXPECT_TRUE(KeInsertQueueDpc(&dpcC, nullptr, nullptr));
    EXPECT_EQ(KzWdmPendingDpcCount(), 3u);
    EXPECT_TRUE(trace.order.empty()) << "a stepped kernel runs DPCs only when asked";
    EXPECT_EQ(KzWdmRunPendingDpcs(), 3u);
    EXPECT_EQ(trace.order, "cab");
    EXPECT_EQ(trace.irql, DISPATCH_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(DpcTest, RemovedDpcDoesNotRun)
{
    Trace trace;
    std::pair<Trace*, char> a{&trace, 'a'};
    KDPC dpc;
    KeInitializeDpc(&dpc, Record, &a);
    // The result tells whether the DPC was in the queue: false before it is inserted, true
    // afterwards.
    EXPECT_FALSE(KeRemoveQueueDpc(&dpc));
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    EXPECT_TRUE(KeRemoveQueueDpc(&dpc));
    EXPECT_EQ(KzWdmRunPendingDpcs(), 0u);
    EXPECT_TRUE(trace.order.empty());
}

TEST_F(DpcTest, TimerFiresWhenTheClockPassesItsDueTimeAndQueuesItsDpc)
{
    Trace trace;
    std::pair<Trace*, char> t{&trace, 't'};
    KDPC dpc;
    KeInitializeDpc(&dpc, Record, &t);
    KTIMER timer;
    KeInitializeTimer(&timer);
    EXPECT_FALSE(KeSetTimer(&timer, Relative(1000), &dpc));
    // One unit short of the due time; neither the timer nor its DPC may show anything yet.
    KzWdmClockAdvance(999);
    EXPECT_FALSE(KeReadStateTimer(&timer));
    EXPECT_EQ(KzWdmPendingDpcCount(), 0u);
    KzWdmClockAdvance(1);
    EXPECT_TRUE(KeReadStateTimer(&timer));
    // The advance only queued the DPC; it runs here.
    EXPECT_EQ(KzWdmRunPendingDpcs(), 1u);
    EXPECT_EQ(trace.order, "t");
    EXPECT_NE(trace.argument1, nullptr) << "the DPC receives the expiry time";
    EXPECT_FALSE(KeCancelTimer(&timer)) << "a fired one-shot timer is no longer set";
}

TEST_F(DpcTest, TimersFireInDueOrderAndPeriodicOnesAgain)
{
    KTIMER early, late, periodic;
    KeInitializeTimerEx(&early, NotificationTimer);
    KeInitializeTimerEx(&late, NotificationTimer);
    KeInitializeTimerEx(&periodic, SynchronizationTimer);
    KeSetTimer(&late, Relative(3000), nullptr);
    KeSetTimer(&early, Relative(1000), nullptr);
    // The due time is in 100 ns units but the period in milliseconds: first after 10000 units,
    // then again every 1 ms, which is another 10000.
    KeSetTimerEx(&periodic, Relative(10000), 1, nullptr);
    KzWdmClockAdvance(2000);
    EXPECT_TRUE(KeReadStateTimer(&early));
    EXPECT_FALSE(KeReadStateTimer(&late));
    // The clock now stands at 2000 + 8000 = 10000 units from the start, past the 3000 of late and
    // exactly at the first expiry of periodic.
    KzWdmClockAdvance(8000);
    EXPECT_TRUE(KeReadStateTimer(&late));
    // This wait has no time-out and would block if the timer had not fired; it also takes the
    // signal, as the next check shows.
    EXPECT_EQ(KeWaitForSingleObject(&periodic, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_FALSE(KeReadStateTimer(&periodic)) << "a synchronization timer resets when a wait takes it";
    KzWdmClockAdvance(10000);
    EXPECT_TRUE(KeReadStateTimer(&periodic)) << "fired again one period later";
    // Unlike a one-shot timer, a periodic one is still set after firing, so cancelling reports
    // true.
    EXPECT_TRUE(KeCancelTimer(&periodic));
}

TEST_F(DpcTest, ResettingATimerReportsItWasSet)
{
    KTIMER timer;
    KeInitializeTimer(&timer);
    EXPECT_FALSE(KeSetTimer(&timer, Relative(1000), nullptr));
    EXPECT_TRUE(KeSetTimer(&timer, Relative(5000), nullptr));
    KzWdmClockAdvance(1000);
    EXPECT_FALSE(KeReadStateTimer(&timer)) << "the second due time replaced the first";
    EXPECT_TRUE(KeCancelTimer(&timer));
    // Passes the replaced due time of 5000 as well, to show that a cancelled timer stays silent.
    KzWdmClockAdvance(10000);
    EXPECT_FALSE(KeReadStateTimer(&timer));
}

// Stores the level before setting the event, because the waiting test reads it as soon as it
// wakes.
void SignalFromDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* events = static_cast<std::pair<KEVENT*, KIRQL*>*>(context);
    *events->second = KeGetCurrentIrql();
    KeSetEvent(events->first, 0, FALSE);
}

TEST(ThreadedDpcTest, DpcThreadRunsQueuedDpcsAtDispatchLevel)
{
    // Nothing here advances the clock, so under a stepped one the wait below would not end.
    ASSERT_EQ(KzWdmClockGetMode(), KzWdmClockThreaded);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    KIRQL level = PASSIVE_LEVEL;
    std::pair<KEVENT*, KIRQL*> context{&done, &level};
    KDPC dpc;
    KeInitializeDpc(&dpc, SignalFromDpc, &context);
    KTIMER timer;
    KeInitializeTimer(&timer);
    // The two halves form the 64-bit value -10000: low part -10000, high part -1 for the sign.
    // That is 1 ms from now.
    KeSetTimer(&timer, LARGE_INTEGER{{static_cast<DWORD>(-10000), -1}}, &dpc);
    EXPECT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(level, DISPATCH_LEVEL);
    // The event is set inside the DPC, which may still be returning when the wait ends; the flush
    // lets it finish before the locals go away.
    KeFlushQueuedDpcs();
}

} // namespace
