/*
 * Serves COM class objects from the table g_KzFactoryTemplates. KzGetClassObject finds the entry
 * for a class id and wraps it in a new factory; that factory's CreateInstance later calls the
 * entry's pfnCreate. The factory keeps a pointer to the entry, so the table must outlive it. The
 * server lock count is separate from the factories' own reference counts and is shared by all of
 * them.
 */
#include "KzClassFactory.h"

#include <new>

namespace {
volatile LONG s_lServerLocks = 0;
}

// Starts with no reference, so the creator must call AddRef before handing the pointer out.
CKzClassFactory::CKzClassFactory(const SKzFactoryTemplate* factoryTemplate)
    : CKzBaseObject(u"Class Factory", true)
    , m_pTemplate(factoryTemplate)
    , m_cRef(0)
{
}

STDMETHODIMP CKzClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CKzClassFactory::AddRef()
{
    return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CKzClassFactory::Release()
{
    if (--m_cRef == 0) {
        delete this;
        // The member is gone after the delete, so zero is returned as a literal.
        return 0;
    }
    return static_cast<ULONG>(m_cRef);
}

STDMETHODIMP CKzClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    // An aggregating outer object may ask for the inner object's IUnknown only.
    if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown))
        return E_NOINTERFACE;

    HRESULT hr = S_OK;
    // hr starts as S_OK, so a null object without a failure code is reported as E_OUTOFMEMORY.
    INonDelegatingUnknown* object = m_pTemplate->pfnCreate(outer, &hr);
    if (object == nullptr)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete object;
        return hr;
    }

    // The object is born with no reference: take one around the query, so that a failed
    // query destroys it and a successful one leaves exactly the caller's reference.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CKzClassFactory::LockServer(BOOL lock)
{
    if (lock)
        InterlockedIncrement(&s_lServerLocks);
    else
        InterlockedDecrement(&s_lServerLocks);
    return S_OK;
}

LONG KzGetServerLockCount()
{
    // Exchanging 0 for 0 leaves the count as it is and reads it atomically.
    return InterlockedCompareExchange(&s_lServerLocks, 0, 0);
}

HRESULT KzGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
        return E_NOINTERFACE;
    if (ppv == nullptr)
        return E_POINTER;

    for (INT i = 0; i < g_cKzFactoryTemplates; ++i) {
        const SKzFactoryTemplate* entry = &g_KzFactoryTemplates[i];
        // An entry without a class id is passed over, never dereferenced.
        if (entry->pClsid == nullptr || !IsEqualCLSID(*entry->pClsid, rclsid))
            continue;
        CKzClassFactory* factory = new (std::nothrow) CKzClassFactory(entry);
        *ppv = static_cast<IClassFactory*>(factory);
        if (factory == nullptr)
            return E_OUTOFMEMORY;
        factory->AddRef();
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}
