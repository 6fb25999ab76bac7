// DPCs: one queue for the machine. With the threaded clock the DPC thread runs them as
// they arrive; with the stepped clock they wait until a test runs them. Either way a DPC
// runs at DISPATCH_LEVEL and must return at that level.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "ke/irql.h"
#include "ke/kernel.h"
#include "kzwdm/hardware.h"

namespace {

// KeInsertQueueDpc links a DPC into the list, and RunOne takes it off and calls its routine,
// either on the DPC thread or inside KzWdmRunPendingDpcs. A non-null DpcData marks a DPC as
// queued; it changes together with the list and the queued count under the queue lock. Routines
// run without that lock, so they can queue further DPCs. Changes of clock mode arrive through
// NotifyDpcModeChanged, which wakes the thread to look at the mode again.
struct DpcQueue {
    std::mutex lock;
    std::condition_variable changed;
    LIST_ENTRY list;
    ULONG queued = 0;
    // A counter, not a flag: the DPC thread and a caller of KzWdmRunPendingDpcs can be inside
    // routines at the same time.
    ULONG running = 0;
    bool threadStarted = false;
};

DpcQueue& Queue()
{
    // Never freed, because the detached DPC thread goes on using it until the process ends.
    static DpcQueue* queue = [] {
        auto* q = new DpcQueue;
        InitializeListHead(&q->list);
        return q;
    }();
    return *queue;
}

bool Threaded() { return kzwdm::TheKernel().mode.load() == KzWdmClockThreaded; }

// Takes the first queued DPC and runs it; false when none is queued. Called at
// DISPATCH_LEVEL.
bool RunOne(DpcQueue& q)
{
    PKDEFERRED_ROUTINE routine;
    PKDPC dpc;
    PVOID context, argument1, argument2;
    {
        std::lock_guard<std::mutex> guard(q.lock);
        if (IsListEmpty(&q.list))
            return false;
        dpc = CONTAINING_RECORD(RemoveHeadList(&q.list), KDPC, DpcListEntry);
        --q.queued;
        // Marked as not queued before the routine runs, so the routine can queue the same DPC
        // again. What the call needs is copied out under the lock, since a new insert would
        // overwrite the arguments.
        dpc->DpcData = nullptr;
        routine = dpc->DeferredRoutine;
        context = dpc->DeferredContext;
        argument1 = dpc->SystemArgument1;
        argument2 = dpc->SystemArgument2;
        // Raised in the same locked section as the removal, so KeFlushQueuedDpcs cannot see an
        // empty list and nothing running while this DPC is about to start.
        ++q.running;
    }
    routine(dpc, context, argument1, argument2);
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
        char rule[100];
        std::snprintf(rule, sizeof rule, "DPC routine returned at IRQL %u instead of DISPATCH_LEVEL",
                      KeGetCurrentIrql());
        KzWdmRuleViolation("KeInsertQueueDpc", rule, IRQL_UNEXPECTED_VALUE, KeGetCurrentIrql());
    }
    {
        std::lock_guard<std::mutex> guard(q.lock);
        --q.running;
    }
    q.changed.notify_all();
    return true;
}

void DpcThread()
{
    DpcQueue& q = Queue();
    kzwdm::SetCurrentIrql(DISPATCH_LEVEL);
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(q.lock);
            q.changed.wait(guard, [&] { return Threaded() && !IsListEmpty(&q.list); });
        }
        // The mode is tested before each DPC, so after a switch to the stepped clock the rest stay
        // queued. The lock is released above because RunOne takes it itself.
        while (Threaded() && RunOne(q)) {
        }
    }
}

void StartThreadLocked(DpcQueue& q)
{
    if (q.threadStarted)
        return;
    q.threadStarted = true;
    std::thread(DpcThread).detach();
}

// Overwrites the whole record, links included, so it must not be used on a DPC that is still
// queued.
void Initialize(PRKDPC dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext)
{
    *dpc = KDPC{};
    dpc->Type = 19;
    dpc->Importance = MediumImportance;
    dpc->DeferredRoutine = deferredRoutine;
    dpc->DeferredContext = deferredContext;
}

} // namespace

namespace kzwdm {

void NotifyDpcModeChanged()
{
    DpcQueue& q = Queue();
    {
        // The mode is changed without this lock. Taking it before the notify means the DPC thread
        // cannot test the old mode and then fall asleep past the wake-up.
        std::lock_guard<std::mutex> guard(q.lock);
        if (Threaded() && q.queued > 0)
            StartThreadLocked(q);
    }
    q.changed.notify_all();
}

} // namespace kzwdm

void NTAPI KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext)
{
    Initialize(dpc, deferredRoutine, deferredContext);
}

// Threaded DPCs run at DISPATCH_LEVEL too: the emulation has no separate thread level.
void NTAPI KeInitializeThreadedDpc(PRKDPC dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext)
{
    Initialize(dpc, deferredRoutine, deferredContext);
}

BOOLEAN NTAPI KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2)
{
    DpcQueue& q = Queue();
    {
        std::lock_guard<std::mutex> guard(q.lock);
        // Already queued: the call fails and the arguments of the first insert stay in force.
        if (dpc->DpcData)
            return FALSE;
        dpc->SystemArgument1 = systemArgument1;
        dpc->SystemArgument2 = systemArgument2;
        dpc->DpcData = &q;
        // With A and B waiting, a high-importance H gives the order H, A, B. Two high ones run in
        // reverse order of arrival.
        if (dpc->Importance == HighImportance)
            InsertHeadList(&q.list, &dpc->DpcListEntry);
        else
            InsertTailList(&q.list, &dpc->DpcListEntry);
        ++q.queued;
        if (Threaded())
            StartThreadLocked(q);
    }
    q.changed.notify_all();
    return TRUE;
}

// Removes only a DPC that has not started. For one whose routine is running it returns FALSE and
// does not wait.
BOOLEAN NTAPI KeRemoveQueueDpc(PRKDPC dpc)
{
    DpcQueue& q = Queue();
    std::lock_guard<std::mutex> guard(q.lock);
    if (!dpc->DpcData)
        return FALSE;
    RemoveEntryList(&dpc->DpcListEntry);
    dpc->DpcData = nullptr;
    --q.queued;
    return TRUE;
}

// Importance is read only on insert, so a DPC already queued keeps its place.
void NTAPI KeSetImportanceDpc(PRKDPC dpc, KDPC_IMPORTANCE importance) { dpc->Importance = importance; }

void NTAPI KeSetTargetProcessorDpc(PRKDPC dpc, CCHAR number) { dpc->Number = static_cast<USHORT>(number); }

void NTAPI KeFlushQueuedDpcs()
{
    // A DPC routine must not flush: it counts as running and would wait for itself.
    kzwdm::RequireIrqlAtMost(PASSIVE_LEVEL, "KeFlushQueuedDpcs", "called");
    if (!Threaded()) {
        KzWdmRunPendingDpcs();
        return;
    }
    DpcQueue& q = Queue();
    std::unique_lock<std::mutex> guard(q.lock);
    // If the clock turns stepped during the wait, only the routines already running are waited
    // for, as the DPC thread takes no more from the list.
    q.changed.wait(guard, [&] { return (IsListEmpty(&q.list) || !Threaded()) && q.running == 0; });
}

// Goes on until the list is empty, so DPCs queued by the routines run and are counted too. One
// that always queues itself again would keep it from returning.
ULONG KzWdmRunPendingDpcs()
{
    kzwdm::RequireIrqlAtMost(DISPATCH_LEVEL, "KzWdmRunPendingDpcs", "called");
    DpcQueue& q = Queue();
    const KIRQL old = KfRaiseIrql(DISPATCH_LEVEL);
    ULONG count = 0;
    // Interrupts come first, before each DPC, as a device's interrupt preempts DPCs.
    for (;;) {
        KzWdmRunPendingInterrupts();
        if (!RunOne(q))
            break;
        ++count;
    }
    KeLowerIrql(old);
    return count;
}

ULONG KzWdmPendingDpcCount()
{
    DpcQueue& q = Queue();
    std::lock_guard<std::mutex> guard(q.lock);
    // Excludes DPCs whose routines are running, since they left the count when they were taken off
    // the list.
    return q.queued;
}
