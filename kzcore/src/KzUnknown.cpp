#include "KzUnknown.h"

namespace {
// The non-delegating methods, shared by the two sibling bases.

HRESULT QueryUnknown(INonDelegatingUnknown* self, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown))
        return KzGetInterface(self, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The value is read after the increment and may include other threads' changes; it is
// informational and never 0.
ULONG AddRefCount(volatile LONG* count)
{
    InterlockedIncrement(count);
    const ULONG value = static_cast<ULONG>(*count);
    return value < 2 ? 1 : value;
}

ULONG ReleaseCount(INonDelegatingUnknown* self, volatile LONG* count)
{
    const LONG n = InterlockedDecrement(count);
    if (n == 0) {
        // Back to 1 while the object destroys itself, so that an AddRef and Release pair
        // made by a destructor cannot start a second destruction.
        InterlockedIncrement(count);
        delete self;
        return 0;
    }
    const ULONG value = static_cast<ULONG>(n);
    return value < 2 ? 1 : value;
}
} // namespace

CKzLightUnknown::CKzLightUnknown(const WCHAR* objectName, IUnknown* outer)
    : CKzBaseObject(objectName, true)
    , m_pOwner(outer != nullptr ? outer : KzAsUnknown(this))
    , m_cRef(1)
{
}

CKzLightUnknown::CKzLightUnknown(const WCHAR* objectName, IUnknown* outer, HRESULT* result)
    : CKzLightUnknown(objectName, outer)
{
    if (result != nullptr)
        *result = S_OK;
}

STDMETHODIMP CKzLightUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    return QueryUnknown(this, riid, ppv);
}

STDMETHODIMP_(ULONG) CKzLightUnknown::NonDelegatingAddRef()
{
    return AddRefCount(&m_cRef);
}

STDMETHODIMP_(ULONG) CKzLightUnknown::NonDelegatingRelease()
{
    return ReleaseCount(this, &m_cRef);
}

CKzUnknown::CKzUnknown(const WCHAR* objectName, IUnknown* outer)
    : CKzBaseObject(objectName, true)
    , m_pOwner(outer != nullptr ? outer : KzAsUnknown(this))
    , m_cRef(0)
{
}

CKzUnknown::CKzUnknown(const WCHAR* objectName, IUnknown* outer, HRESULT* result)
    : CKzUnknown(objectName, outer)
{
    if (result != nullptr)
        *result = S_OK;
}

STDMETHODIMP CKzUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    return QueryUnknown(this, riid, ppv);
}

STDMETHODIMP_(ULONG) CKzUnknown::NonDelegatingAddRef()
{
    return AddRefCount(&m_cRef);
}

STDMETHODIMP_(ULONG) CKzUnknown::NonDelegatingRelease()
{
    return ReleaseCount(this, &m_cRef);
}

HRESULT KzGetInterface(IUnknown* unknown, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = unknown;
    unknown->AddRef();
    return S_OK;
}

HRESULT KzGetInterface(INonDelegatingUnknown* unknown, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = unknown;
    unknown->NonDelegatingAddRef();
    return S_OK;
}
