// The threads of a shared thread pool, owned and found by their CPU index.
#pragma once

#include <vector>

#include <KzSync.h>

#include "threadpool/KzqSharedThread.h"

class CKzqSharedThreadManager
{
public:
    CKzqSharedThreadManager() = default;
    // Flushes.
    ~CKzqSharedThreadManager();
    CKzqSharedThreadManager(const CKzqSharedThreadManager&) = delete;
    CKzqSharedThreadManager& operator=(const CKzqSharedThreadManager&) = delete;

    // Takes the thread over: KZ_E_FAIL for null, KZ_E_ALREADY_ATTACHED when its CPU index
    // is present (the caller keeps it then).
    HRESULT AttachSharedThread(CKzqSharedThread* thread);
    // KZ_E_NOT_FOUND when no thread has the CPU index.
    HRESULT GetSharedThread(ULONG cpuIndex, CKzqSharedThread** thread);
    ULONG GetCount();
    // Destroys every thread, in the order they were attached.
    void Flush();

private:
    CKzCriticalSection m_oLock;
    std::vector<CKzqSharedThread*> m_apThreads;
};
