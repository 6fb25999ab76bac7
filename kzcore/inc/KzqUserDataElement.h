// Pooled blocks of stream user data: CKzqUserDataPoolAllocator makes the elements of a
// CKzPoolManager built over it; each element carries up to 128 bytes and comes home with
// its buffer zeroed.
#pragma once

#include <IKzqUserDataElement.h>

#include "IKzPoolManager.h"
#include "KzPoolManager.h"
#include "KzUnknown.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

class CKzqUserDataElement : public CKzPoolElement, public IKzqUserDataElement
{
public:
    // Born with count 1 (its pool's reference), with a zeroed buffer.
    CKzqUserDataElement();

    // The delegating IUnknown of the element's pool base.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return CKzPoolElement::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return CKzPoolElement::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CKzPoolElement::Release(); }
    // IID_IUnknown and IID_IKzqUserDataElement.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP_(BYTE*) GetUserData() override { return m_abData; }
    // KZ_E_INVALID_POINTER for a null out pointer.
    STDMETHODIMP GetUserDataSize(ULONG* size) override;
    // KZ_E_INVALID_POINTER for a null source, KZ_E_INVALID_DATA for a length of 0 or above
    // 128 (the buffer is then left as it was).
    STDMETHODIMP SetUserData(const void* source, ULONG length) override;

    // Zeroes the buffer and its length as the element goes home.
    void MarkFree() override;

private:
    BYTE m_abData[KZQ_USER_DATA_BUFFER_SIZE];
    ULONG m_ulLength;
};

class CKzqUserDataPoolAllocator : public CKzUnknown, public IKzPoolAllocator
{
public:
    // Born with no reference; its creator takes the first one.
    CKzqUserDataPoolAllocator();

    KZ_DECLARE_IUNKNOWN
    // IID_IUnknown and IID_IKzPoolAllocator.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // One new element, its count at 1; KZ_E_FAIL when none could be made.
    STDMETHODIMP Allocate(IUnknown** element) override;
    STDMETHODIMP_(ULONG) GetElementSize() override { return 0; }
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
