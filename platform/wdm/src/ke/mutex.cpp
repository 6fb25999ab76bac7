// Kernel mutexes (owned by a thread, recursive) and semaphores.
#include <cstdio>

#include "ke/dispatcher.h"
#include "ke/irql.h"
#include "ke/kernel.h"

void NTAPI KeInitializeMutex(PRKMUTEX mutex, ULONG)
{
    mutex->Header = DISPATCHER_HEADER{};
    mutex->Header.Type = MutantObject;
    mutex->Header.Size = sizeof(KMUTEX) / sizeof(LONG);
    // The state counts down from 1: 1 is free, 0 is held once and -1 is held twice. KeReleaseMutex
    // counts back up by the same scale.
    mutex->Header.SignalState = 1;
    InitializeListHead(&mutex->Header.WaitListHead);
    InitializeListHead(&mutex->MutantListEntry);
    mutex->OwnerThread = nullptr;
    mutex->Abandoned = FALSE;
    mutex->ApcDisable = 1;
}

LONG NTAPI KeReleaseMutex(PRKMUTEX mutex, BOOLEAN)
{
    kzwdm::RequireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseMutex", "called");
    PKTHREAD self = KeGetCurrentThread();
    auto& k = kzwdm::TheKernel();
    LONG previous;
    {
        std::lock_guard<std::mutex> guard(k.lock);
        // A state above 0 means nobody holds the mutex. The owner is compared under the lock
        // because another thread's release may be clearing it.
        if (mutex->Header.SignalState > 0 || mutex->OwnerThread != self)
            KzWdmRuleViolation("KeReleaseMutex", "releasing a mutex the thread does not own", THREAD_NOT_MUTEX_OWNER,
                               reinterpret_cast<ULONG_PTR>(mutex), reinterpret_cast<ULONG_PTR>(mutex->OwnerThread));
        // The old value is returned. A mutex held twice goes from -1 to 0, returns -1 and keeps
        // its owner; the next release goes from 0 to 1, returns 0 and clears the owner.
        previous = mutex->Header.SignalState++;
        if (mutex->Header.SignalState == 1)
            mutex->OwnerThread = nullptr;
    }
    // Only the release that frees the mutex can help a waiter, so inner releases wake nobody. The
    // broadcast comes after the guard's scope, so woken threads do not run straight into a lock
    // still held here.
    if (previous == 0)
        k.changed.notify_all();
    return previous;
}

LONG NTAPI KeReadStateMutex(PRKMUTEX mutex)
{
    auto& k = kzwdm::TheKernel();
    std::lock_guard<std::mutex> guard(k.lock);
    return mutex->Header.SignalState;
}

void NTAPI KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit)
{
    semaphore->Header = DISPATCHER_HEADER{};
    semaphore->Header.Type = SemaphoreObject;
    semaphore->Header.Size = sizeof(KSEMAPHORE) / sizeof(LONG);
    semaphore->Header.SignalState = count;
    InitializeListHead(&semaphore->Header.WaitListHead);
    semaphore->Limit = limit;
}

LONG NTAPI KeReleaseSemaphore(PRKSEMAPHORE semaphore, KPRIORITY, LONG adjustment, BOOLEAN)
{
    kzwdm::RequireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseSemaphore", "called");
    auto& k = kzwdm::TheKernel();
    LONG previous;
    {
        std::lock_guard<std::mutex> guard(k.lock);
        previous = semaphore->Header.SignalState;
        // The limit is tested by subtraction because previous + adjustment could overflow. With a
        // limit of 10 and a count of 8, an adjustment of 2 passes (8 > 8 is false) and 3 is
        // refused (8 > 7). Testing for adjustment <= 0 first keeps a negative value out of the
        // subtraction.
        if (adjustment <= 0 || previous > semaphore->Limit - adjustment)
            KzWdmRuleViolation("KeReleaseSemaphore", "release past the semaphore's limit (STATUS_SEMAPHORE_LIMIT_EXCEEDED)",
                               KMODE_EXCEPTION_NOT_HANDLED, static_cast<ULONG>(STATUS_SEMAPHORE_LIMIT_EXCEEDED));
        semaphore->Header.SignalState = previous + adjustment;
    }
    // A release may satisfy several waiters, and the condition is shared with waits on other
    // objects, so waking a single thread could pick the wrong one.
    k.changed.notify_all();
    return previous;
}

LONG NTAPI KeReadStateSemaphore(PRKSEMAPHORE semaphore)
{
    auto& k = kzwdm::TheKernel();
    std::lock_guard<std::mutex> guard(k.lock);
    return semaphore->Header.SignalState;
}
