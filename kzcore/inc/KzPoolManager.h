// Pools of reusable COM objects. A CKzPoolManager is filled at construction by its
// allocator, hands elements out with GetElement and takes each one back by itself when
// the element's last outside reference goes. It never throws an element away while it
// lives: when all are out it has the allocator make one more, which stays for good.
//
// Every element derives from CKzPoolElement and gives the pool its non-delegating
// IUnknown. Users release an element like any COM object; the pool's own reference
// keeps it alive in between. Each element out of the pool holds one reference on the
// pool, so a pool released by its creator lives until its last element comes home.
//
// These classes are compiled into every module and never cross a module boundary except
// as the interfaces of IKzPoolManager.h: a pool accepts only elements of its own module.
#pragma once

#include <new>
#include <vector>

#include "IKzPoolManager.h"
#include "KzResultCodes.h"
#include "KzSync.h"
#include "KzUnknown.h"

class CKzPoolManager;

// The pool side of an element: returns the element to its pool when only the pool's
// reference is left.
class CKzCOMPoolElement : public CKzUnknown
{
public:
    CKzCOMPoolElement(const WCHAR* objectName, IUnknown* outer);
    ~CKzCOMPoolElement() override = default;

    // At 1 with a pool, gives the element back to the pool. A release of an element that
    // waits in its pool with only the pool's reference is refused (answers 1): that
    // reference is the pool's alone, and taking it would leave a destroyed element on
    // the pool's stack.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // The delegating IUnknown, forwarding to the owner, for the interfaces of derived
    // classes.
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) { return GetOwner()->QueryInterface(riid, ppv); }
    STDMETHOD_(ULONG, AddRef)() { return GetOwner()->AddRef(); }
    STDMETHOD_(ULONG, Release)() { return GetOwner()->Release(); }

    virtual void MarkFree() { m_bFree = true; }
    virtual void MarkInUse() { m_bFree = false; }

    // The owning pool (null: none); the element takes no reference on it.
    void SetPoolManager(CKzPoolManager* poolManager) { m_pPoolManager = poolManager; }

private:
    friend class CKzPoolManager;

    bool m_bFree;
    // On its pool's stack; written by the pool only, under its lock (MarkFree and
    // MarkInUse may be overridden and are not relied on).
    bool m_bInPool;
    CKzPoolManager* m_pPoolManager;
};

// The base of every pooled class: born with count 1, the reference its pool will own.
class CKzPoolElement : public CKzCOMPoolElement
{
public:
    CKzPoolElement(const WCHAR* objectName, IUnknown* outer);
};

class CKzPoolManager : public IKzPoolManager2, public CKzLightUnknown
{
public:
    // Makes initialCount elements with the allocator (each failure leaves one out) and
    // keeps one reference on the allocator. A null name names the pool "This is a pool
    // with no name."; longer names are cut to 255 characters. quiet: no element
    // statistics at destruction.
    CKzPoolManager(const WCHAR* name, ULONG initialCount, IKzPoolAllocator* allocator, bool quiet);
    ~CKzPoolManager() override;

    KZ_DECLARE_IUNKNOWN
    // IID_IKzPoolManager and IID_IKzPoolManager2 give the same interface.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The most recently returned element, or a new one when none waits. Fails with
    // E_POINTER for a null out pointer, with the allocator's code when it cannot make an
    // element, E_OUTOFMEMORY when the pool cannot grow, E_NOINTERFACE when the allocator
    // made no pool element of this module, KZ_E_NOT_INITIALIZED without an allocator;
    // counters unchanged and null stored on every failure.
    STDMETHODIMP GetElement(IUnknown** element) override;
    STDMETHODIMP_(ULONG) GetNumberOfElementsInUse() override;
    STDMETHODIMP_(ULONG) GetMaxNumberOfElementsInUse() override;
    STDMETHODIMP_(ULONG) GetNumberOfFreeElements() override;

    // Takes back an element whose last outside reference went; S_OK. E_INVALIDARG for
    // anything that is not an element of this pool out of it.
    STDMETHOD(ReturnElement)(IUnknown* element);

    const WCHAR* GetName() const { return m_szName; }

private:
    friend class CKzCOMPoolElement;

    struct SKzFreeElement
    {
        IUnknown* unknown;
        CKzCOMPoolElement* element;
    };

    // The element part of what an allocator made, by a run-time cast; null for anything
    // else.
    static CKzCOMPoolElement* PoolElementOf(IUnknown* unknown);
    // Room on the free stack for one more element than the pool owns, so that returning
    // any element never needs the heap. False when memory ran out.
    bool ReserveForOneMore();
    // Allocate, checked, with the element joined to this pool.
    HRESULT MakeElement(SKzFreeElement* made);
    // ReturnElement for a pointer known to be the element's own: its element part needs
    // no run-time cast. Elements of this pool come home this way.
    HRESULT TakeBack(IUnknown* unknown, CKzCOMPoolElement* element);
    ULONG OwnedCount() const { return static_cast<ULONG>(m_oFreeElements.size()) + m_dwInUse; }
    void LogStatistics() const;

    bool m_bQuiet;
    WCHAR m_szName[256];
    ULONG m_dwElementSize;
    ULONG m_dwInitialCount;
    CKzCriticalSection m_oLock;
    ULONG m_dwInUse;
    ULONG m_dwMaxInUse;
    // Used as a stack, last returned first out. Its storage only grows while the pool
    // lives.
    std::vector<SKzFreeElement> m_oFreeElements;
    IKzPoolAllocator* m_pAllocator;
};

// A pool of elements of class T, with its own identity.
template <class T>
class TKzqPoolManager : public CKzPoolManager
{
public:
    TKzqPoolManager(const WCHAR* name, ULONG initialCount, IKzPoolAllocator* allocator, bool quiet)
        : CKzPoolManager(name, initialCount, allocator, quiet)
    {
    }
};

// Makes elements of class T with its default constructor. Answers IID_IUnknown only:
// its creator hands the pool the IKzPoolAllocator pointer directly.
template <class T>
class TKzqPoolAllocator : public CKzLightUnknown, public IKzPoolAllocator
{
public:
    TKzqPoolAllocator() : CKzLightUnknown(u"TKzqPoolAllocator", nullptr) {}

    KZ_DECLARE_IUNKNOWN

    // E_FAIL when no T could be made.
    STDMETHODIMP Allocate(IUnknown** element) override
    {
        if (element == nullptr)
            return E_POINTER;
        *element = nullptr;
        T* made = nullptr;
        try {
            made = new (std::nothrow) T;
        } catch (const std::bad_alloc&) {
            made = nullptr;
        }
        if (made == nullptr)
            return E_FAIL;
        const HRESULT hr = made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(element));
        made->Release(); // back to 1, the reference the pool will own
        return hr;
    }
    STDMETHODIMP_(ULONG) GetElementSize() override { return static_cast<ULONG>(sizeof(T)); }
};

// Makes elements of class T through its constructor T(HRESULT*), whose result is not
// looked at. Answers IID_IUnknown and IID_IKzPoolAllocator.
template <class T>
class CKzdPoolElementAllocator : public IKzPoolAllocator, public CKzLightUnknown
{
public:
    CKzdPoolElementAllocator() : CKzLightUnknown(u"CKzdPoolElementAllocator", nullptr) {}

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IKzPoolAllocator))
            return KzGetInterface(static_cast<IKzPoolAllocator*>(this), ppv);
        return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // KZ_E_OUT_OF_MEMORY when no T could be made.
    STDMETHODIMP Allocate(IUnknown** element) override
    {
        if (element == nullptr)
            return E_POINTER;
        *element = nullptr;
        HRESULT constructed = S_OK;
        T* made = nullptr;
        try {
            made = new (std::nothrow) T(&constructed);
        } catch (const std::bad_alloc&) {
            made = nullptr;
        }
        if (made == nullptr)
            return KZ_E_OUT_OF_MEMORY;
        const HRESULT hr = made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(element));
        made->Release(); // back to 1, the reference the pool will own
        return hr;
    }
    STDMETHODIMP_(ULONG) GetElementSize() override { return static_cast<ULONG>(sizeof(T)); }
};
