// Timers. Set timers sit in one list of the kernel by their due interrupt time. The
// stepped clock fires them as a test advances it; with the threaded clock the timer
// thread sleeps until the earliest is due.
#include <thread>

#include "ke/irql.h"
#include "ke/kernel.h"

namespace kzwdm {
namespace {

// The Inserted flag makes this harmless on a timer that is not set, so KeSetTimerEx and
// KeCancelTimer call it without asking.
void Unlink(PKTIMER timer)
{
    if (timer->Header.Inserted) {
        RemoveEntryList(&timer->TimerListEntry);
        timer->Header.Inserted = FALSE;
    }
}

// Appends without sorting, which is why the searches below walk the whole list. The timer must not
// be linked already.
void Link(Kernel& k, PKTIMER timer)
{
    InsertTailList(&k.timers, &timer->TimerListEntry);
    timer->Header.Inserted = TRUE;
}

void TimerThread()
{
    Kernel& k = TheKernel();
    std::unique_lock<std::mutex> guard(k.lock);
    for (;;) {
        // While the clock is stepped this thread fires nothing. Each wake returns to the top, so a
        // change of mode is noticed there.
        if (k.mode.load() == KzWdmClockStepped) {
            k.changed.wait(guard);
            continue;
        }
        const LONGLONG now = NowLocked(k);
        // kNoDeadline is -1 and would pass the comparison with now, so it is ruled out first.
        if (EarliestTimerLocked(k) != kNoDeadline && EarliestTimerLocked(k) <= now) {
            FireDueTimersLocked(k, now);
            k.changed.notify_all();
        }
        // Read again because firing may have removed timers or linked periodic ones anew. The wait
        // gives up the lock, and a KeSetTimerEx broadcast ends it early, so a newly set earlier
        // timer is not slept past.
        const LONGLONG due = EarliestTimerLocked(k);
        if (due == kNoDeadline)
            k.changed.wait(guard);
        else
            k.changed.wait_until(guard, HostTimeOf(k, due));
    }
}

} // namespace

LONGLONG EarliestTimerLocked(Kernel& k)
{
    LONGLONG earliest = kNoDeadline;
    for (PLIST_ENTRY entry = k.timers.Flink; entry != &k.timers; entry = entry->Flink) {
        const auto due = static_cast<LONGLONG>(CONTAINING_RECORD(entry, KTIMER, TimerListEntry)->DueTime.QuadPart);
        if (earliest == kNoDeadline || due < earliest)
            earliest = due;
    }
    return earliest;
}

void FireDueTimersLocked(Kernel& k, LONGLONG now)
{
    for (;;) {
        PKTIMER first = nullptr;
        for (PLIST_ENTRY entry = k.timers.Flink; entry != &k.timers; entry = entry->Flink) {
            PKTIMER timer = CONTAINING_RECORD(entry, KTIMER, TimerListEntry);
            // Takes the earliest due timer, and on a tie the one nearer the head of the list. The
            // search restarts after each firing, because a periodic timer linked again may itself
            // be due.
            if (static_cast<LONGLONG>(timer->DueTime.QuadPart) <= now &&
                (!first || timer->DueTime.QuadPart < first->DueTime.QuadPart))
                first = timer;
        }
        if (!first)
            return;
        Unlink(first);
        first->Header.SignalState = 1;
        const LONGLONG due = static_cast<LONGLONG>(first->DueTime.QuadPart);
        if (first->Period > 0) {
            // Period is in milliseconds, 10000 units of 100 ns each. Counting from the old due
            // time avoids drift and catches up after a delay: due at 100000 with period 5 and now
            // at 210000, it fires for 100000, 150000 and 200000, and stays set for 250000.
            first->DueTime.QuadPart = static_cast<ULONGLONG>(due + static_cast<LONGLONG>(first->Period) * 10000);
            Link(k, first);
        }
        if (first->Dpc) {
            LARGE_INTEGER systemTime;
            // The DPC is given the system time at which the timer was due, not when it fired,
            // split into low and high halves. The cast through ULONG keeps the high half from
            // being sign-extended.
            systemTime.QuadPart = k.bootSystemTime + due;
            KeInsertQueueDpc(first->Dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(systemTime.u.LowPart)),
                             reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(static_cast<ULONG>(systemTime.u.HighPart))));
        }
    }
}

void StartTimerThreadLocked(Kernel& k)
{
    if (k.timerThreadStarted)
        return;
    // Set under the lock, so two callers cannot both start a thread. The new thread then blocks on
    // that lock until the caller lets go.
    k.timerThreadStarted = true;
    std::thread(TimerThread).detach();
}

} // namespace kzwdm

void NTAPI KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type)
{
    *timer = KTIMER{};
    timer->Header.Type = type == SynchronizationTimer ? TimerSynchronizationObject : TimerNotificationObject;
    timer->Header.Size = sizeof(KTIMER) / sizeof(LONG);
    InitializeListHead(&timer->Header.WaitListHead);
    InitializeListHead(&timer->TimerListEntry);
}

void NTAPI KeInitializeTimer(PKTIMER timer) { KeInitializeTimerEx(timer, NotificationTimer); }

BOOLEAN NTAPI KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc)
{
    kzwdm::RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetTimer", "called");
    if (period < 0)
        KzWdmRuleViolation("KeSetTimerEx", "negative period", KMODE_EXCEPTION_NOT_HANDLED);
    auto& k = kzwdm::TheKernel();
    BOOLEAN wasSet;
    {
        std::lock_guard<std::mutex> guard(k.lock);
        // Read before Unlink clears the flag, as it is the return value.
        wasSet = timer->Header.Inserted;
        kzwdm::Unlink(timer);
        const LONGLONG now = kzwdm::NowLocked(k);
        LONGLONG due = kzwdm::DeadlineOf(k, &dueTime);
        // A due time already past counts as now: with now at 1000, 400 becomes 1000. A periodic
        // timer therefore starts from now and does not fire for periods before it was set.
        if (due < now)
            due = now;
        // Setting a timer clears the signal of an earlier firing. This must come before the firing
        // below, which may signal it at once.
        timer->Header.SignalState = 0;
        timer->DueTime.QuadPart = static_cast<ULONGLONG>(due);
        timer->Period = period;
        timer->Dpc = dpc;
        kzwdm::Link(k, timer);
        // A timer already due fires here under either clock mode, without waiting for the timer
        // thread.
        if (due <= now)
            kzwdm::FireDueTimersLocked(k, now);
        kzwdm::StartTimerThreadLocked(k);
    }
    // Wakes waiters on a timer that fired at once, and the timer thread, which must work out its
    // sleep again.
    k.changed.notify_all();
    return wasSet;
}

BOOLEAN NTAPI KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) { return KeSetTimerEx(timer, dueTime, 0, dpc); }

BOOLEAN NTAPI KeCancelTimer(PKTIMER timer)
{
    kzwdm::RequireIrqlAtMost(DISPATCH_LEVEL, "KeCancelTimer", "called");
    auto& k = kzwdm::TheKernel();
    std::lock_guard<std::mutex> guard(k.lock);
    const BOOLEAN wasSet = timer->Header.Inserted;
    // Only takes the timer off the list: an earlier signal stays, and a DPC already queued is not
    // withdrawn. No broadcast is needed, since a timer thread that wakes at the old time finds
    // this timer gone and sleeps again.
    kzwdm::Unlink(timer);
    return wasSet;
}

BOOLEAN NTAPI KeReadStateTimer(PKTIMER timer)
{
    auto& k = kzwdm::TheKernel();
    std::lock_guard<std::mutex> guard(k.lock);
    return timer->Header.SignalState > 0;
}
