// The COM object base: the non-delegating IUnknown that makes aggregation possible and
// the two reference-counted bases that every COM class of the system derives from.
//
// A class exposes each interface as a further base; that interface's QueryInterface,
// AddRef and Release forward to the owner (GetOwner()), and the class overrides
// NonDelegatingQueryInterface, answering its own identifiers with KzGetInterface and
// passing every other identifier to its base.
#pragma once

#include <unknwn.h>

#include "KzBaseObject.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// The first three slots have IUnknown's order and signatures, so a pointer to this
// interface serves wherever an IUnknown pointer is expected.
interface INonDelegatingUnknown
{
    STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) PURE;
    STDMETHOD_(ULONG, NonDelegatingAddRef)() PURE;
    STDMETHOD_(ULONG, NonDelegatingRelease)() PURE;
    virtual ~INonDelegatingUnknown() = default;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Base of objects that code creates with new: born with one reference, which belongs to
// the creator.
class CKzLightUnknown : public INonDelegatingUnknown, public CKzBaseObject
{
public:
    // The owner is the outer object when one is given, the object itself otherwise.
    CKzLightUnknown(const WCHAR* objectName, IUnknown* outer);
    // The same; stores S_OK through result, which derived constructors then use to report
    // their own failures to the creation routine.
    CKzLightUnknown(const WCHAR* objectName, IUnknown* outer, HRESULT* result);
    ~CKzLightUnknown() override = default;

    // IID_IUnknown answers the object's own non-delegating interface (also when it is
    // aggregated); every other identifier gives E_NOINTERFACE with null stored; a null
    // out pointer gives E_POINTER.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    IUnknown* GetOwner() const { return m_pOwner; }

protected:
    IUnknown* const m_pOwner;
    volatile LONG m_cRef;
};

// Base of the classes that the class factory creates: born with no reference; the
// factory (or another creator) takes the first one.
class CKzUnknown : public INonDelegatingUnknown, public CKzBaseObject
{
public:
    CKzUnknown(const WCHAR* objectName, IUnknown* outer);
    // The same; stores S_OK through result.
    CKzUnknown(const WCHAR* objectName, IUnknown* outer, HRESULT* result);
    ~CKzUnknown() override = default;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    IUnknown* GetOwner() const { return m_pOwner; }

protected:
    IUnknown* const m_pOwner;
    volatile LONG m_cRef;
};

static_assert(sizeof(CKzLightUnknown) == 32 && sizeof(CKzUnknown) == 32);

// The delegating IUnknown of a class's interfaces: QueryInterface, AddRef and Release
// forward to the owner (the outer object when aggregated, the object itself otherwise).
#define KZ_DECLARE_IUNKNOWN                                                                                            \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }    \
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                                            \
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// Stores the interface through the out pointer and adds a reference through the
// interface's AddRef slot; S_OK, or E_POINTER for a null out pointer.
HRESULT KzGetInterface(IUnknown* unknown, void** ppv);
// The same for an object's own non-delegating interface (its NonDelegatingAddRef).
HRESULT KzGetInterface(INonDelegatingUnknown* unknown, void** ppv);

// The non-delegating interface of an object taken as an IUnknown, as the owner of a
// stand-alone object and the answer to IID_IUnknown are.
inline IUnknown* KzAsUnknown(INonDelegatingUnknown* unknown) { return reinterpret_cast<IUnknown*>(unknown); }
