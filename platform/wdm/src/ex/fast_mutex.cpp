// Fast mutexes: not recursive, held at APC_LEVEL. The count is 1 when free; waiters
// sleep on the mutex's synchronization event.
#include "ke/irql.h"
#include "kzwdm/ex.h"

namespace {

// Each thread that wants the mutex lowers Count by one, and the one that brings it from 1 to 0
// gets it without waiting. If A holds it (0), B lowers it to -1 and sleeps; when A calls Give,
// Count rises to 0, the event is set, and B wakes as the owner with Count still at 0.
void Take(PFAST_MUTEX fastMutex, const char* routine)
{
    PKTHREAD self = KeGetCurrentThread();
    if (fastMutex->Owner == self)
        KzWdmRuleViolation(routine, "acquiring a fast mutex the thread holds already (they are not recursive)",
                           KMODE_EXCEPTION_NOT_HANDLED, reinterpret_cast<ULONG_PTR>(fastMutex));
    if (InterlockedDecrement(&fastMutex->Count) != 0) {
        InterlockedIncrement(reinterpret_cast<LONG*>(&fastMutex->Contention));
        KeWaitForSingleObject(&fastMutex->Event, WrExecutive, KernelMode, FALSE, nullptr);
    }
    fastMutex->Owner = self;
}

void Give(PFAST_MUTEX fastMutex, const char* routine)
{
    if (fastMutex->Owner != KeGetCurrentThread())
        KzWdmRuleViolation(routine, "releasing a fast mutex the thread does not hold", THREAD_NOT_MUTEX_OWNER,
                           reinterpret_cast<ULONG_PTR>(fastMutex));
    // Owner is cleared before Count rises, because from then on another thread can take the mutex
    // and store itself there.
    fastMutex->Owner = nullptr;
    if (InterlockedIncrement(&fastMutex->Count) <= 0)
        KeSetEvent(&fastMutex->Event, 0, FALSE);
}

} // namespace

void NTAPI ExInitializeFastMutex(PFAST_MUTEX fastMutex)
{
    fastMutex->Count = 1;
    fastMutex->Owner = nullptr;
    fastMutex->Contention = 0;
    fastMutex->OldIrql = PASSIVE_LEVEL;
    KeInitializeEvent(&fastMutex->Event, SynchronizationEvent, FALSE);
}

void NTAPI ExAcquireFastMutex(PFAST_MUTEX fastMutex)
{
    kzwdm::RequireIrqlAtMost(APC_LEVEL, "ExAcquireFastMutex", "called");
    const KIRQL old = KfRaiseIrql(APC_LEVEL);
    Take(fastMutex, "ExAcquireFastMutex");
    // OldIrql belongs to the holder, so it is stored after Take; an earlier write would destroy
    // the level the current holder has yet to restore.
    fastMutex->OldIrql = old;
}

void NTAPI ExReleaseFastMutex(PFAST_MUTEX fastMutex)
{
    // Read while the mutex is still held, since the next holder overwrites the field.
    const KIRQL old = static_cast<KIRQL>(fastMutex->OldIrql);
    Give(fastMutex, "ExReleaseFastMutex");
    KeLowerIrql(old);
}

BOOLEAN NTAPI ExTryToAcquireFastMutex(PFAST_MUTEX fastMutex)
{
    kzwdm::RequireIrqlAtMost(APC_LEVEL, "ExTryToAcquireFastMutex", "called");
    const KIRQL old = KfRaiseIrql(APC_LEVEL);
    // Swaps 1 for 0 or leaves Count alone, so a failed try never counts as a waiter. A thread that
    // holds the mutex already gets FALSE here, not a rule violation.
    if (InterlockedCompareExchange(&fastMutex->Count, 0, 1) != 1) {
        KeLowerIrql(old);
        return FALSE;
    }
    fastMutex->Owner = KeGetCurrentThread();
    fastMutex->OldIrql = old;
    return TRUE;
}

void NTAPI ExAcquireFastMutexUnsafe(PFAST_MUTEX fastMutex)
{
    kzwdm::RequireIrqlAtMost(APC_LEVEL, "ExAcquireFastMutexUnsafe", "called");
    Take(fastMutex, "ExAcquireFastMutexUnsafe");
}

void NTAPI ExReleaseFastMutexUnsafe(PFAST_MUTEX fastMutex) { Give(fastMutex, "ExReleaseFastMutexUnsafe"); }
