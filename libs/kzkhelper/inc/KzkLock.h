// The framework's lock object (interrupt spin lock, spin lock or recursive kernel mutex)
// and its scope guard.
#pragma once

#include <wdm.h>

#include "KzkPool.h"

enum EKzkLockKind : ULONG {
    keKzkLockNone = 0,
    keKzkLockInterrupt = 1,
    keKzkLockSpin = 2,
    keKzkLockMutex = 3,
};

class CKzkLock : public CKzkPoolObject {
public:
    // Kind 1 takes the connected interrupt that guards the service routine; it can also
    // be given later with SetInterrupt once the interrupt is connected.
    explicit CKzkLock(ULONG kind, PKINTERRUPT interrupt = nullptr);
    ~CKzkLock() override = default;
    CKzkLock(const CKzkLock&) = delete;
    CKzkLock& operator=(const CKzkLock&) = delete;

    // Every acquirer passes its own handle (kind 2 keeps its state there on
    // multiprocessor machines). Kind 1 without an interrupt returns false.
    virtual bool Acquire(PKLOCK_QUEUE_HANDLE handle);
    virtual bool Release(PKLOCK_QUEUE_HANDLE handle);

    void SetInterrupt(PKINTERRUPT interrupt) { m_interrupt = interrupt; }
    // Kind 3: whether the calling thread holds the mutex.
    bool IsOwnedByCurrentThread();
    ULONG Kind() const { return m_kind; }

private:
    ULONG m_kind;
    UCHAR m_multiprocessor;
    KSPIN_LOCK m_spinLock;
    KMUTEX m_mutex;
    KIRQL m_savedIrql;
    PKINTERRUPT m_interrupt;
};

class CKzkLockGuard {
public:
    explicit CKzkLockGuard(CKzkLock& lock) : m_lock(lock) { m_lock.Acquire(&m_handle); }
    ~CKzkLockGuard() { m_lock.Release(&m_handle); }
    CKzkLockGuard(const CKzkLockGuard&) = delete;
    CKzkLockGuard& operator=(const CKzkLockGuard&) = delete;

private:
    CKzkLock& m_lock;
    KLOCK_QUEUE_HANDLE m_handle;
};
