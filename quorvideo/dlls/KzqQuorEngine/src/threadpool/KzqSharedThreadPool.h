// A shared thread pool of the engine: count + 1 workers with CPU indexes 0 .. count, where
// count is the engine's processing-thread count (the processor topology's logical
// processor count, at most 16, for an engine that does not report one) and index 0 serves
// RunMainThread. The component manager keeps one pool per requested priority.
#pragma once

#include <vector>

#include <IKzQuorEngine.h>
#include <IKzSharedThreadPool.h>
#include <KzUnknown.h>

#include "threadpool/KzCpuTopology.h"
#include "threadpool/KzqSharedThreadManager.h"

// The processor masks of the pool's threads for `count` threads over the mask. In
// one-processor mode (hyper-threading reported, unless state 1 with fewer logical
// processors than cores times logical processors per core) each thread takes the next set
// bit of the low 32 bits of the mask, in turn and wrapping; otherwise each thread gets the
// whole mask. A mask without a bit set in one-processor mode gives every thread the whole
// (empty) mask, which the thread then keeps unbound.
std::vector<DWORD> KzqSharedThreadAffinities(const CKzCpuTopology& topology, ULONG count, DWORD mask);
bool KzqIsOneProcessorMode(const CKzCpuTopology& topology);

class CKzqSharedThreadPool : public CKzLightUnknown, public IKzSharedThreadPool
{
public:
    // Detects the processor topology and starts the threads; *result is the first
    // failure (the threads made so far stay with the pool and go with it).
    CKzqSharedThreadPool(IKzQuorEngine* engine, ULONG priority, HRESULT* result);
    // The same over a topology given by the caller.
    CKzqSharedThreadPool(IKzQuorEngine* engine, ULONG priority, const CKzCpuTopology& topology, HRESULT* result);
    CKzqSharedThreadPool(const CKzqSharedThreadPool&) = delete;
    CKzqSharedThreadPool& operator=(const CKzqSharedThreadPool&) = delete;

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP RunThread(ULONG threadIndex, IKzThreadable* threadable, void* context, HANDLE* doneEvent,
                           HRESULT* result) override;
    STDMETHODIMP RunMainThread(IKzThreadable* threadable, void* context, HANDLE* doneEvent, HRESULT* result) override;
    STDMETHODIMP_(ULONG) GetPriority() override { return m_ulPriority; }

    // The threads the pool holds, and one of them by CPU index (null when absent).
    ULONG GetThreadCount() { return m_oManager.GetCount(); }
    CKzqSharedThread* GetThread(ULONG cpuIndex);

protected:
    ~CKzqSharedThreadPool() override = default;

private:
    HRESULT Construct();

    CKzqSharedThreadManager m_oManager;
    CKzCpuTopology m_oTopology;
    IKzQuorEngine* m_pEngine;
    ULONG m_ulPriority;
};
