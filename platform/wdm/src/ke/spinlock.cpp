// Spin locks: a word that holds 0 when free and the holder's identity when taken, so
// taking a lock twice on one thread or releasing another's is caught. The in-stack
// queued form keeps its state in the caller's handle; the interrupt lock raises to the
// interrupt's synchronize level.
#include <sched.h>

#include "ke/irql.h"
#include "kzwdm/ke.h"
#include "core/tls.h"

namespace {

// Only the address is used. It differs between live threads and is not null, so it cannot be
// mistaken for the 0 of a free lock.
thread_local char t_identity KZ_WDM_TLS;

ULONG_PTR Self() { return reinterpret_cast<ULONG_PTR>(&t_identity); }

void Take(PKSPIN_LOCK lock, const char* routine)
{
    const ULONG_PTR self = Self();
    // Without this test a second acquire on the same thread would spin forever. A relaxed load is
    // enough, because only this thread stores its own identity in the word.
    if (__atomic_load_n(lock, __ATOMIC_RELAXED) == self)
        KzWdmRuleViolation(routine, "acquiring a spin lock the thread holds already", SPIN_LOCK_ALREADY_OWNED,
                           reinterpret_cast<ULONG_PTR>(lock));
    for (unsigned spins = 0;; ++spins) {
        // Set again on each pass, because a failed exchange writes the value it found into
        // expected. Left alone, the next pass would compare against the holder's identity and
        // could take a lock that is still held.
        ULONG_PTR expected = 0;
        // Acquire order pairs with the release store in Give, so the new holder sees what the last
        // one wrote under the lock.
        if (__atomic_compare_exchange_n(lock, &expected, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return;
        // The holder is an ordinary host thread that may have lost its processor, so passes 1024,
        // 2048 and so on give up the time slice instead of only pausing.
        if (spins % 1024 == 1023)
            sched_yield();
        else
            YieldProcessor();
    }
}

void Give(PKSPIN_LOCK lock, const char* routine)
{
    if (__atomic_load_n(lock, __ATOMIC_RELAXED) != Self())
        KzWdmRuleViolation(routine, "releasing a spin lock the thread does not hold", SPIN_LOCK_NOT_OWNED,
                           reinterpret_cast<ULONG_PTR>(lock));
    // A plain store is enough, since other threads exchange the word only when it is 0. Release
    // order makes the holder's writes visible before the lock looks free.
    __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}

void RequireAtLeastDispatch(const char* routine)
{
    if (KeGetCurrentIrql() < DISPATCH_LEVEL)
        KzWdmRuleViolation(routine, "called below DISPATCH_LEVEL", IRQL_NOT_GREATER_OR_EQUAL, KeGetCurrentIrql());
}

} // namespace

void NTAPI KeInitializeSpinLock(PKSPIN_LOCK spinLock) { *spinLock = 0; }

KIRQL NTAPI KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK spinLock)
{
    // KfRaiseIrql would also reject a higher level, but under the name KeRaiseIrql; this check
    // names the lock routine.
    kzwdm::RequireIrqlAtMost(DISPATCH_LEVEL, "KeAcquireSpinLock", "called");
    const KIRQL old = KfRaiseIrql(DISPATCH_LEVEL);
    Take(spinLock, "KeAcquireSpinLock");
    return old;
}

void NTAPI KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql)
{
    // The reverse of the acquire: lowering first would leave the lock held below DISPATCH_LEVEL
    // for a moment.
    Give(spinLock, "KeReleaseSpinLock");
    KeLowerIrql(newIrql);
}

void NTAPI KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock)
{
    RequireAtLeastDispatch("KeAcquireSpinLockAtDpcLevel");
    Take(spinLock, "KeAcquireSpinLockAtDpcLevel");
}

void NTAPI KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock) { Give(spinLock, "KeReleaseSpinLockFromDpcLevel"); }

// Makes one attempt and does not spin. A thread that already holds the lock gets FALSE here, where
// Take reports a violation.
BOOLEAN NTAPI KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock)
{
    RequireAtLeastDispatch("KeTryToAcquireSpinLockAtDpcLevel");
    ULONG_PTR expected = 0;
    return __atomic_compare_exchange_n(spinLock, &expected, Self(), false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

// Only a snapshot: another thread may take the lock before the caller acts on the answer.
BOOLEAN NTAPI KeTestSpinLock(PKSPIN_LOCK spinLock) { return __atomic_load_n(spinLock, __ATOMIC_RELAXED) == 0; }

void NTAPI KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK spinLock, PKLOCK_QUEUE_HANDLE lockHandle)
{
    kzwdm::RequireIrqlAtMost(DISPATCH_LEVEL, "KeAcquireInStackQueuedSpinLock", "called");
    // No queue is built: waiters compete for the lock word as with the plain form, so they are not
    // served in order of arrival.
    lockHandle->LockQueue.Next = nullptr;
    lockHandle->LockQueue.Lock = spinLock;
    // The old level travels in the handle, so the release needs nothing else. The same handle must
    // stay alive and unchanged until then.
    lockHandle->OldIrql = KfRaiseIrql(DISPATCH_LEVEL);
    Take(spinLock, "KeAcquireInStackQueuedSpinLock");
}

void NTAPI KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE lockHandle)
{
    Give(lockHandle->LockQueue.Lock, "KeReleaseInStackQueuedSpinLock");
    KeLowerIrql(lockHandle->OldIrql);
}

void NTAPI KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK spinLock, PKLOCK_QUEUE_HANDLE lockHandle)
{
    RequireAtLeastDispatch("KeAcquireInStackQueuedSpinLockAtDpcLevel");
    lockHandle->LockQueue.Next = nullptr;
    lockHandle->LockQueue.Lock = spinLock;
    lockHandle->OldIrql = KeGetCurrentIrql();
    Take(spinLock, "KeAcquireInStackQueuedSpinLockAtDpcLevel");
}

// Does not touch the level: the thread stays where it was when it took the lock.
void NTAPI KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE lockHandle)
{
    Give(lockHandle->LockQueue.Lock, "KeReleaseInStackQueuedSpinLockFromDpcLevel");
}

// ---- Interrupt objects ----------------------------------------------------------------

void KzWdmInitializeInterrupt(PKINTERRUPT interrupt, PKSERVICE_ROUTINE serviceRoutine, PVOID serviceContext,
                              PKSPIN_LOCK spinLock, ULONG vector, KIRQL irql, KIRQL synchronizeIrql)
{
    *interrupt = KINTERRUPT{};
    // Without a caller's lock, ActualLock points into the object itself, so an initialized
    // interrupt must not be copied or moved. Interrupts given the same lock exclude one another.
    interrupt->ActualLock = spinLock ? spinLock : &interrupt->SpinLock;
    interrupt->Irql = irql;
    // The synchronize level is kept from falling below the interrupt's own: irql 5 with
    // synchronizeIrql 3 gives 5, while 7 stays 7.
    interrupt->SynchronizeIrql = synchronizeIrql < irql ? irql : synchronizeIrql;
    interrupt->Vector = vector;
    interrupt->ServiceRoutine = serviceRoutine;
    interrupt->ServiceContext = serviceContext;
}

KIRQL NTAPI KeAcquireInterruptSpinLock(PKINTERRUPT interrupt)
{
    kzwdm::RequireIrqlAtMost(interrupt->SynchronizeIrql, "KeAcquireInterruptSpinLock", "called");
    const KIRQL old = KfRaiseIrql(interrupt->SynchronizeIrql);
    Take(interrupt->ActualLock, "KeAcquireInterruptSpinLock");
    return old;
}

void NTAPI KeReleaseInterruptSpinLock(PKINTERRUPT interrupt, KIRQL oldIrql)
{
    Give(interrupt->ActualLock, "KeReleaseInterruptSpinLock");
    KeLowerIrql(oldIrql);
}

// The routine runs at the synchronize level with the interrupt's lock held. It must not acquire
// that lock again, directly or through this function, or Take reports a violation.
BOOLEAN NTAPI KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE synchronizeRoutine,
                                     PVOID synchronizeContext)
{
    const KIRQL old = KeAcquireInterruptSpinLock(interrupt);
    const BOOLEAN result = synchronizeRoutine(synchronizeContext);
    KeReleaseInterruptSpinLock(interrupt, old);
    return result;
}
