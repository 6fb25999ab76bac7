/*
 * Makes up to four buffer engines through a class factory during construction and keeps one
 * reference on each until destruction. Construction is all or nothing: after a failure the array
 * is empty and GetSyncBufferEngine refuses every index. A caller of that method gets a reference
 * of its own and has to release it.
 */
#include "worksurfaces/KzqSyncBufferEngineCreator.h"

#include <KzResultCodes.h>
#include <objbase.h>

HRESULT CKzqSyncBufferEngineCreator::CreateInprocFactory(REFCLSID classId, REFIID iid, void** factory)
{
    // COM must already be initialised on the calling thread, or this call fails.
    return ::CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, iid, factory);
}

CKzqSyncBufferEngineCreator::CKzqSyncBufferEngineCreator(IKzQuorEngine* engine,
                                                         const SKzThreadPriorityList& priorities, HRESULT* result,
                                                         const FactoryCreator& create)
    : m_apEngines{}, m_ulCount(0)
{
    HRESULT hr = S_OK;
    // An empty list may have a null pointer. The factory is still created for it, so a factory
    // failure is reported even when no engine is wanted.
    if (priorities.ulCount != 0 && priorities.pulPriorities == nullptr)
        hr = KZ_E_INVALID_PARAMETER;
    IKzcSyncBufferEngineFactory* factory = nullptr;
    if (SUCCEEDED(hr)) {
        hr = create(CLSID_KzcSyncBufferEngineFactory, IID_IKzcSyncBufferEngineFactory,
                    reinterpret_cast<void**>(&factory));
        if (SUCCEEDED(hr) && factory == nullptr)
            hr = KZ_E_FAIL;
    }
    // A list of 6 priorities is cut to its first 4 without an error.
    const ULONG wanted = priorities.ulCount < kMaximumEngines ? priorities.ulCount : kMaximumEngines;
    for (ULONG i = 0; SUCCEEDED(hr) && i < wanted; ++i) {
        IKzSyncBufferEngine* made = nullptr;
        hr = factory->CreateSyncBufferEngine(engine, priorities.pulPriorities[i], &made);
        if (SUCCEEDED(hr) && made == nullptr)
            hr = KZ_E_FAIL;
        // The count grows only with a stored engine, so ReleaseEngines meets no empty slot below
        // it.
        if (SUCCEEDED(hr))
            m_apEngines[m_ulCount++] = made;
        else if (made)
            made->Release();
    }
    if (FAILED(hr))
        ReleaseEngines();
    if (factory)
        factory->Release();
    if (result)
        *result = hr;
}

CKzqSyncBufferEngineCreator::~CKzqSyncBufferEngineCreator()
{
    ReleaseEngines();
}

void CKzqSyncBufferEngineCreator::ReleaseEngines()
{
    for (ULONG i = 0; i < m_ulCount; ++i) {
        m_apEngines[i]->Release();
        m_apEngines[i] = nullptr;
    }
    m_ulCount = 0;
}

HRESULT CKzqSyncBufferEngineCreator::GetSyncBufferEngine(IKzSyncBufferEngine** syncEngine, ULONG index) const
{
    if (syncEngine == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *syncEngine = nullptr;
    if (index >= m_ulCount || m_apEngines[index] == nullptr)
        return KZ_E_INVALID_PARAMETER;
    m_apEngines[index]->AddRef();
    *syncEngine = m_apEngines[index];
    return S_OK;
}
