/*
 * Keeps a list of worker threads, owned from a successful attach until Flush deletes them, and
 * finds them by CPU index with a linear search. Attaching, looking up, counting and flushing take
 * the same lock. A looked-up pointer stays the list's property, so a caller must not delete it or
 * use it after a Flush.
 */
#include "threadpool/KzqSharedThreadManager.h"

#include <new>

#include <KzResultCodes.h>

#include "threadpool/KzqSharedThreadLog.h"

CKzqSharedThreadManager::~CKzqSharedThreadManager()
{
    Flush();
}

HRESULT CKzqSharedThreadManager::AttachSharedThread(CKzqSharedThread* thread)
{
    if (thread == nullptr) {
        KZQ_SHARED_THREAD_LOG("CKzqSharedThreadManager::AttachSharedThread",
                              "CKzqSharedThreadManager::AttachSharedThread -> Error shared thread object is null");
        return KZ_E_FAIL;
    }
    CKzAutoLock lock(&m_oLock);
    // The CPU index is the lookup key: a second thread with the same index would never be found
    // behind the first.
    for (CKzqSharedThread* present : m_apThreads)
        if (present->GetCpuIndex() == thread->GetCpuIndex()) {
            KZQ_SHARED_THREAD_LOG("CKzqSharedThreadManager::AttachSharedThread",
                                  "CKzqSharedThreadManager::AttachSharedThread -> Thread cpu index ( %d ) already attach\n",
                                  static_cast<int>(thread->GetCpuIndex()));
            return KZ_E_ALREADY_ATTACHED;
        }
    try {
        // A push_back that throws leaves the list unchanged, so the caller still owns the thread.
        m_apThreads.push_back(thread);
    } catch (const std::bad_alloc&) {
        return KZ_E_OUT_OF_MEMORY;
    }
    return S_OK;
}

HRESULT CKzqSharedThreadManager::GetSharedThread(ULONG cpuIndex, CKzqSharedThread** thread)
{
    if (thread == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *thread = nullptr;
    CKzAutoLock lock(&m_oLock);
    for (CKzqSharedThread* present : m_apThreads)
        if (present->GetCpuIndex() == cpuIndex) {
            *thread = present;
            return S_OK;
        }
    KZQ_SHARED_THREAD_LOG("CKzqSharedThreadManager::GetSharedThread",
                          "CKzqSharedThreadManager::GetSharedThread -> Thread cpu index ( %d ) not found\n",
                          static_cast<int>(cpuIndex));
    return KZ_E_NOT_FOUND;
}

ULONG CKzqSharedThreadManager::GetCount()
{
    CKzAutoLock lock(&m_oLock);
    return static_cast<ULONG>(m_apThreads.size());
}

void CKzqSharedThreadManager::Flush()
{
    CKzAutoLock lock(&m_oLock);
    // Deleting a worker waits for its run in progress, so the lock can be held for as long as
    // those runs last.
    for (CKzqSharedThread* thread : m_apThreads)
        delete thread;
    m_apThreads.clear();
}
