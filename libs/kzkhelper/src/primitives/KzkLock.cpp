// The lock object of its three kinds.
#include "KzkLock.h"

// Puts an interrupt spin lock, a spin lock and a mutex behind one Acquire and Release pair, chosen
// by the kind given here. An unknown kind locks nothing and reports success. The processor mask
// decides whether queued spin locks may be used: mask 1 gives 1 & 0 = 0, a single processor, while
// mask 3 gives 3 & 2 = 2, more than one.
CKzkLock::CKzkLock(ULONG kind, PKINTERRUPT interrupt)
    : m_kind(kind), m_multiprocessor(0), m_spinLock(0), m_mutex(), m_savedIrql(PASSIVE_LEVEL), m_interrupt(interrupt)
{
    ULONG processors = static_cast<ULONG>(KeQueryActiveProcessors() & 0xFFFFFFFFu);
    m_multiprocessor = (processors & (processors - 1)) != 0 ? 1 : 0;
    if (kind == keKzkLockSpin)
        KeInitializeSpinLock(&m_spinLock);
    else if (kind == keKzkLockMutex)
        KeInitializeMutex(&m_mutex, 0);
}

bool CKzkLock::Acquire(PKLOCK_QUEUE_HANDLE handle)
{
    switch (m_kind) {
    case keKzkLockInterrupt:
        if (m_interrupt == nullptr)
            return false;
        m_savedIrql = KeAcquireInterruptSpinLock(m_interrupt);
        return true;
    case keKzkLockSpin:
        // Release makes the same choice again, so it must be given the same handle, or null if
        // Acquire had null.
        if (m_multiprocessor && handle != nullptr) {
            KeAcquireInStackQueuedSpinLock(&m_spinLock, handle);
        } else {
            KIRQL old;
            KeAcquireSpinLock(&m_spinLock, &old);
            // Stored only once the lock is held, so a waiting thread cannot overwrite the holder's
            // saved IRQL.
            m_savedIrql = old;
        }
        return true;
    case keKzkLockMutex:
        return KeWaitForSingleObject(&m_mutex, Executive, KernelMode, FALSE, nullptr) == STATUS_SUCCESS;
    default:
        return true;
    }
}

bool CKzkLock::Release(PKLOCK_QUEUE_HANDLE handle)
{
    switch (m_kind) {
    case keKzkLockInterrupt:
        if (m_interrupt == nullptr)
            return false;
        KeReleaseInterruptSpinLock(m_interrupt, m_savedIrql);
        return true;
    case keKzkLockSpin:
        if (m_multiprocessor && handle != nullptr)
            KeReleaseInStackQueuedSpinLock(handle);
        else
            KeReleaseSpinLock(&m_spinLock, m_savedIrql);
        return true;
    case keKzkLockMutex:
        // KeReleaseMutex returns the previous state, so after two nested acquires the first
        // release gives false and the last gives true.
        return KeReleaseMutex(&m_mutex, FALSE) == 0;
    default:
        return true;
    }
}

bool CKzkLock::IsOwnedByCurrentThread()
{
    // A free mutex reads 1; 0 or less means it is held.
    return m_kind == keKzkLockMutex && KeReadStateMutex(&m_mutex) <= 0 && m_mutex.OwnerThread == KeGetCurrentThread();
}
