/*
 * Starts a set of worker threads at construction and then passes each run to one of them.
 * Construct takes the thread count and processor mask from the engine or the topology, derives an
 * affinity per thread and attaches each started worker to the manager. The run methods find a
 * worker by index, signal it and return its Done event for the caller to wait on. The construction
 * result has to be checked, since a failed pool may hold only some of its threads.
 */
#include "threadpool/KzqSharedThreadPool.h"

#include <new>

#include <KzResultCodes.h>
#include <KzSmartPtr.h>

#include "threadpool/KzqSharedThreadLog.h"

bool KzqIsOneProcessorMode(const CKzCpuTopology& topology)
{
    const ULONG state = topology.GetHyperThreadingState();
    if (state == 0)
        return false;
    // In state 1, 4 logical processors against a product of 8 give false and 8 against 8 give
    // true. Other nonzero states give true whatever the counts.
    return !(state == 1 && topology.GetLogicalProcessorCount() < topology.GetCoresTimesLogicalPerCore());
}

std::vector<DWORD> KzqSharedThreadAffinities(const CKzCpuTopology& topology, ULONG count, DWORD mask)
{
    std::vector<DWORD> affinities(count, mask);
    // An empty mask has to leave here, because the search for a set bit below would never end on
    // it.
    if (!KzqIsOneProcessorMode(topology) || mask == 0)
        return affinities;
    ULONG bit = 0;
    for (DWORD& affinity : affinities) {
        // The position moves past each bit used and wraps from 31 to 0, so mask 0x5 over four
        // threads gives 0x1, 0x4, 0x1, 0x4.
        while ((mask & (1u << bit)) == 0)
            bit = (bit + 1) % 32;
        affinity = 1u << bit;
        bit = (bit + 1) % 32;
    }
    return affinities;
}

CKzqSharedThreadPool::CKzqSharedThreadPool(IKzQuorEngine* engine, ULONG priority, HRESULT* result)
    : CKzLightUnknown(u"SharedThreadPool", nullptr), m_pEngine(engine), m_ulPriority(priority)
{
    const HRESULT hr = Construct();
    if (result)
        *result = hr;
}

CKzqSharedThreadPool::CKzqSharedThreadPool(IKzQuorEngine* engine, ULONG priority, const CKzCpuTopology& topology,
                                           HRESULT* result)
    : CKzLightUnknown(u"SharedThreadPool", nullptr), m_oTopology(topology), m_pEngine(engine), m_ulPriority(priority)
{
    const HRESULT hr = Construct();
    if (result)
        *result = hr;
}

HRESULT CKzqSharedThreadPool::Construct()
{
    // The pointer is stored without AddRef and passed on to the workers, so the engine must
    // outlive the pool.
    if (m_pEngine == nullptr)
        return KZ_E_INVALID_PARAMETER;
    KZQ_SHARED_THREAD_LOG("CKzqSharedThreadPool::CKzqSharedThreadPool",
                          "CKzqSharedThread::CKzqSharedThread -> ThreadPoolPriority = %d\n",
                          static_cast<int>(m_ulPriority));
    ULONG count = m_oTopology.GetLogicalProcessorCount();
    ULONG mask = 0xFFFFFFFF;
    // The engine's own processing threads and processors, when it reports them.
    TKzSmartPtr<IKzQuorEnginePrivate> engine;
    // The private interface is optional: if the query or the call fails, the topology's count and
    // the full mask stay in force. Locals receive the values, so a failed call cannot alter just
    // one of them.
    if (SUCCEEDED(m_pEngine->QueryInterface(IID_IKzQuorEnginePrivate, reinterpret_cast<void**>(&engine))) && engine) {
        ULONG engineCount = 0;
        ULONG engineMask = 0;
        if (SUCCEEDED(engine->GetProcessingThreads(&engineCount, &engineMask))) {
            count = engineCount;
            mask = engineMask;
        }
    }
    // Index 0 is the main share's thread, 1 .. count the slices'.
    count += 1;
    KZQ_SHARED_THREAD_LOG("CKzqSharedThreadPool::CKzqSharedThreadPool",
                          "CKzqSharedThread::CKzqSharedThread -> Number of threads to create = %d\n",
                          static_cast<int>(count));
    std::vector<DWORD> affinities;
    try {
        // In one-processor mode, an engine reporting 4 threads and mask 0xF gets five workers with
        // masks 0x1, 0x2, 0x4, 0x8 and 0x1, so indexes 0 and 4 share a processor.
        affinities = KzqSharedThreadAffinities(m_oTopology, count, mask);
    } catch (const std::bad_alloc&) {
        return KZ_E_OUT_OF_MEMORY;
    }
    for (ULONG index = 0; index < count; ++index) {
        HRESULT hr = S_OK;
        CKzqSharedThread* thread = new (std::nothrow) CKzqSharedThread(m_pEngine, m_ulPriority, index, affinities[index], &hr);
        if (thread == nullptr || FAILED(hr)) {
            KZQ_SHARED_THREAD_LOG("CKzqSharedThreadPool::CKzqSharedThreadPool",
                                  "CKzqSharedThreadPool::CKzqSharedThreadPool -> Error in creating the shared thread");
            // The pointer may be null here, which delete accepts.
            delete thread;
            return thread == nullptr ? KZ_E_OUT_OF_MEMORY : hr;
        }
        hr = m_oManager.AttachSharedThread(thread);
        if (FAILED(hr)) {
            KZQ_SHARED_THREAD_LOG("CKzqSharedThreadPool::CKzqSharedThreadPool",
                                  "CKzqSharedThreadPool::CKzqSharedThreadPool -> Error in attaching the shared thread "
                                  "to the shared thread manager");
            // The manager does not own a thread it refused, so it is deleted here; those attached
            // earlier go with the manager.
            delete thread;
            return hr;
        }
    }
    return S_OK;
}

STDMETHODIMP CKzqSharedThreadPool::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzSharedThreadPool))
        return KzGetInterface(static_cast<IKzSharedThreadPool*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

CKzqSharedThread* CKzqSharedThreadPool::GetThread(ULONG cpuIndex)
{
    CKzqSharedThread* thread = nullptr;
    return SUCCEEDED(m_oManager.GetSharedThread(cpuIndex, &thread)) ? thread : nullptr;
}

STDMETHODIMP CKzqSharedThreadPool::RunThread(ULONG threadIndex, IKzThreadable* threadable, void* context,
                                             HANDLE* doneEvent, HRESULT* result)
{
    // Checked before anything is signalled, as a run started without a place for its Done event
    // would leave the caller nothing to wait on.
    if (doneEvent == nullptr)
        return KZ_E_INVALID_PARAMETER;
    CKzqSharedThread* thread = nullptr;
    // Index 0 is accepted too and reaches the worker that also serves RunMainThread.
    HRESULT hr = m_oManager.GetSharedThread(threadIndex, &thread);
    if (SUCCEEDED(hr))
        hr = thread->RunThread(threadable, context, result);
    // Written on success only. The handle is the worker's own event, not a duplicate, so the
    // caller must not close it.
    if (SUCCEEDED(hr))
        *doneEvent = thread->GetDoneEvent();
    return hr;
}

STDMETHODIMP CKzqSharedThreadPool::RunMainThread(IKzThreadable* threadable, void* context, HANDLE* doneEvent,
                                                 HRESULT* result)
{
    if (doneEvent == nullptr)
        return KZ_E_INVALID_PARAMETER;
    CKzqSharedThread* thread = nullptr;
    // Worker 0 has one run lock for both kinds of run, so a main run waits for an earlier
    // RunThread on index 0.
    HRESULT hr = m_oManager.GetSharedThread(0, &thread);
    if (SUCCEEDED(hr))
        hr = thread->RunMainThread(threadable, context, result);
    if (SUCCEEDED(hr))
        *doneEvent = thread->GetDoneEvent();
    return hr;
}
