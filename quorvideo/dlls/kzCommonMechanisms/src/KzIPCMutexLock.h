// The lock of the named mutexes that every process of a channel shares (the channel
// mutex and the acknowledgement pool's mutex). A mutex left behind by a process that
// ended while holding it is taken as acquired: the state it guards is either local to
// each process or checked by its readers before use, and refusing would lock every
// other process out of the channel for good.
#pragma once

#include "KzSync.h"

class CKzIPCMutexLock
{
public:
    // Waits for the mutex without time-out.
    explicit CKzIPCMutexLock(CKzMutex* mutex);
    // Gives the mutex back, dropping any failure.
    ~CKzIPCMutexLock();
    CKzIPCMutexLock(const CKzIPCMutexLock&) = delete;
    CKzIPCMutexLock& operator=(const CKzIPCMutexLock&) = delete;

    // Waits for the mutex without time-out; an abandoned mutex counts as acquired. Throws
    // CKzMutexException for a null mutex or a failed wait.
    static void Acquire(CKzMutex* mutex);

private:
    CKzMutex* m_pMutex;
};
