// Reference-counting holders of interface pointers. Misuse (dereferencing an empty one,
// handing a full one out to be overwritten) throws CKzSmartPointerException.
#pragma once

#include <unknwn.h>

#include "KzExceptions.h"

template <class T>
class TKzSmartPtr
{
public:
    TKzSmartPtr() : m_pInterface(nullptr) {}
    TKzSmartPtr(const TKzSmartPtr& other) : m_pInterface(other.m_pInterface)
    {
        if (m_pInterface)
            m_pInterface->AddRef();
    }
    virtual ~TKzSmartPtr()
    {
        if (m_pInterface)
            m_pInterface->Release();
        m_pInterface = nullptr;
    }

    virtual operator T*() const { return m_pInterface; }

    virtual T* operator*() const
    {
        if (!m_pInterface)
            throw CKzSmartPointerException("TKzSmartPtr::operator* -> Internal pointer is NULL!");
        return m_pInterface;
    }

    // The held-pointer field as an out parameter; the smart pointer then owns the
    // reference written there.
    virtual T** operator&()
    {
        if (m_pInterface)
            throw CKzSmartPointerException("TKzSmartPtr::operator* -> Internal pointer will be overriden!");
        return &m_pInterface;
    }

    virtual T* operator->() const { return operator*(); }

    // AddRefs the new pointer before releasing the old one, so assigning the held pointer
    // keeps the object alive.
    virtual T* operator=(T* p)
    {
        if (p)
            p->AddRef();
        if (m_pInterface) {
            m_pInterface->Release();
            m_pInterface = nullptr;
        }
        m_pInterface = p;
        return p;
    }

    virtual bool operator!() const { return m_pInterface == nullptr; }
    virtual bool operator==(T* p) const { return m_pInterface == p; }

    TKzSmartPtr& operator=(const TKzSmartPtr& other)
    {
        operator=(other.m_pInterface);
        return *this;
    }

protected:
    T* m_pInterface;
};

// A smart pointer that queries its interface (identifier piid) from another pointer.
template <class T, const IID* piid>
class TKzSmartQPtr : public TKzSmartPtr<T>
{
public:
    TKzSmartQPtr() = default;
    TKzSmartQPtr(const TKzSmartQPtr&) = default;

    explicit TKzSmartQPtr(IUnknown* other)
    {
        if (!other)
            throw CKzSmartPointerException("TKzSmartQPtr::TKzSmartQPtr -> Invalid interface pointer");
        T* queried = nullptr;
        if (FAILED(other->QueryInterface(*piid, reinterpret_cast<void**>(&queried))) || !queried)
            throw CKzSmartPointerException("TKzSmartQPtr::TKzSmartQPtr -> Interface not supported.");
        this->m_pInterface = queried;
    }

    using TKzSmartPtr<T>::operator=;
    TKzSmartQPtr& operator=(const TKzSmartQPtr& other)
    {
        TKzSmartPtr<T>::operator=(other);
        return *this;
    }
};
