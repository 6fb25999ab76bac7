// The lock of the channels' shared named mutexes.
#include "KzIPCMutexLock.h"

CKzIPCMutexLock::CKzIPCMutexLock(CKzMutex* mutex) : m_pMutex(mutex)
{
    Acquire(m_pMutex);
}

CKzIPCMutexLock::~CKzIPCMutexLock()
{
    try {
        m_pMutex->Release();
    } catch (const CKzBaseException&) {
    }
}

void CKzIPCMutexLock::Acquire(CKzMutex* mutex)
{
    if (!mutex || !mutex->GetHandle())
        throw CKzMutexException("CKzIPCMutexLock::Acquire -> invalid mutex");
    // The raw wait: the handle object's Wait gives an abandoned mutex back and throws.
    const DWORD result = WaitForSingleObject(mutex->GetHandle(), INFINITE);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)
        return;
    throw CKzMutexException("CKzIPCMutexLock::Acquire -> error occurred in WaitForSingleObject");
}
