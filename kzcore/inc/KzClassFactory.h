// The class factory over the module's factory-template table, and the server lock count.
#pragma once

#include "KzFactoryTemplate.h"

class CKzClassFactory : public IClassFactory, public CKzBaseObject
{
public:
    explicit CKzClassFactory(const SKzFactoryTemplate* factoryTemplate);
    virtual ~CKzClassFactory() = default;

    // IID_IUnknown and IID_IClassFactory answer the factory itself; any other identifier
    // gives E_NOINTERFACE with the out pointer untouched; a null out pointer E_POINTER.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    // The factory's own count is plain, not interlocked: one thread uses a factory at a time.
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL lock) override;

private:
    const SKzFactoryTemplate* const m_pTemplate;
    LONG m_cRef;
};

static_assert(sizeof(CKzClassFactory) == 32);

// DllGetClassObject of a module: a new class factory, with one reference, for a class of
// the table. E_NOINTERFACE unless riid is IID_IUnknown or IID_IClassFactory,
// CLASS_E_CLASSNOTAVAILABLE for a class not in the table, E_OUTOFMEMORY, and E_POINTER
// for a null out pointer; the out pointer is written only on success or E_OUTOFMEMORY.
HRESULT KzGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

// The module's server lock count (LockServer(true) minus LockServer(false)).
LONG KzGetServerLockCount();
