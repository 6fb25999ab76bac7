/*
 * A pool element that carries a block of user data in a fixed buffer, and the allocator that makes
 * such elements. SetUserData stores data and length together, and MarkFree wipes both, so the next
 * user of the element starts with length 0.
 */
#include "KzqUserDataElement.h"

#include <cstring>
#include <new>

#include "KzResultCodes.h"

CKzqUserDataElement::CKzqUserDataElement()
    : CKzPoolElement(u"CKzqUserDataElement", nullptr)
    , m_abData{}
    , m_ulLength(0)
{
}

STDMETHODIMP CKzqUserDataElement::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzqUserDataElement))
        return KzGetInterface(static_cast<IKzqUserDataElement*>(this), ppv);
    return CKzPoolElement::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzqUserDataElement::GetUserDataSize(ULONG* size)
{
    if (size == nullptr)
        return KZ_E_INVALID_POINTER;
    *size = m_ulLength;
    return S_OK;
}

STDMETHODIMP CKzqUserDataElement::SetUserData(const void* source, ULONG length)
{
    if (source == nullptr)
        return KZ_E_INVALID_POINTER;
    // Checked before the buffer is touched, so a refused length leaves the earlier data in place.
    if (length == 0 || length > KZQ_USER_DATA_BUFFER_SIZE)
        return KZ_E_INVALID_DATA;
    // Wipes the tail of longer earlier data: 8 bytes followed by 3 leave bytes 3 to 7 zero.
    std::memset(m_abData, 0, sizeof(m_abData));
    std::memcpy(m_abData, source, length);
    m_ulLength = length;
    return S_OK;
}

void CKzqUserDataElement::MarkFree()
{
    // Wiped before the base call, because once marked free the element may be handed out again.
    std::memset(m_abData, 0, sizeof(m_abData));
    m_ulLength = 0;
    CKzPoolElement::MarkFree();
}

CKzqUserDataPoolAllocator::CKzqUserDataPoolAllocator()
    : CKzUnknown(u"CKzqUserDataPoolAllocator", nullptr)
{
}

STDMETHODIMP CKzqUserDataPoolAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzPoolAllocator))
        return KzGetInterface(static_cast<IKzPoolAllocator*>(this), ppv);
    return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzqUserDataPoolAllocator::Allocate(IUnknown** element)
{
    if (element == nullptr)
        return E_POINTER;
    *element = nullptr;
    CKzqUserDataElement* made = new (std::nothrow) CKzqUserDataElement();
    if (made == nullptr)
        return KZ_E_FAIL;
    // The query adds the caller's reference to the one from creation. If it fails, the release
    // below drops the last reference and the element is destroyed.
    const HRESULT hr = made->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(element));
    made->NonDelegatingRelease(); // back to 1, the reference the pool will own
    return hr;
}
