/*
 * Implements the greeter: CreateInstance makes the object, NonDelegatingQueryInterface hands out
 * its interface, and Greet writes a text and raises the count that GetGreetingCount reads.
 */
#include "KzExampleGreeter.h"

#include <new>
#include <string>

CKzExampleGreeter::CKzExampleGreeter(IUnknown* outer, HRESULT* result)
    : CKzUnknown(u"CKzExampleGreeter", outer, result)
    , m_lGreetings(0)
{
}

INonDelegatingUnknown* CKzExampleGreeter::CreateInstance(IUnknown* outer, HRESULT* result)
{
    return new (std::nothrow) CKzExampleGreeter(outer, result);
}

STDMETHODIMP CKzExampleGreeter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzExampleGreeter))
        return KzGetInterface(static_cast<IKzExampleGreeter*>(this), ppv);
    return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzExampleGreeter::Greet(LPCWSTR who, LPWSTR text, DWORD chars)
{
    if (who == nullptr || text == nullptr)
        return E_POINTER;
    const std::u16string greeting = std::u16string(u"Hello, ") + who + u"! Greetings from kzExampleServer.";
    // The extra 1 is the terminator. For "kzdemo" the greeting has 7 + 6 + 33 = 46 characters, so
    // 47 is enough and 46 is refused.
    if (chars < greeting.size() + 1) {
        if (chars > 0)
            text[0] = 0;
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    greeting.copy(text, greeting.size());
    text[greeting.size()] = 0;
    // Interlocked because callers on several threads may share the object; refused calls never get
    // here and are not counted.
    InterlockedIncrement(&m_lGreetings);
    return S_OK;
}

STDMETHODIMP CKzExampleGreeter::GetGreetingCount(LONG* count)
{
    if (count == nullptr)
        return E_POINTER;
    *count = m_lGreetings;
    return S_OK;
}
