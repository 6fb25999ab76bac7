// The example server's class: a COM object on CKzUnknown with one interface of its own.
#pragma once

#include "IKzExampleGreeter.h"
#include "KzUnknown.h"

class CKzExampleGreeter : public IKzExampleGreeter, public CKzUnknown
{
public:
    CKzExampleGreeter(IUnknown* outer, HRESULT* result);

    // The create routine of the module's class table.
    static INonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    KZ_DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Greet(LPCWSTR who, LPWSTR text, DWORD chars) override;
    STDMETHODIMP GetGreetingCount(LONG* count) override;

private:
    volatile LONG m_lGreetings;
};
