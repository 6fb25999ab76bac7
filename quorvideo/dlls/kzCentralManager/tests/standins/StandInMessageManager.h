// Stand-in of the message manager class: one object that answers the internal and the
// public message manager interfaces; every message operation is KZ_E_NOT_IMPLEMENTED.
#pragma once

#include <IKzMessageManager.h>

#include "KzResultCodes.h"
#include "StandInManager.h"

class CKzStandInMessageManager : public IKzMessageManagerInternal, public IKzMessageManager, public CKzStandInManager
{
public:
    // The class-table create routine: a new object per request.
    static INonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IKzMessageManagerInternal, and the three of IKzMessageManager (the same operations).
    STDMETHODIMP ReportMessage(IKzMessage*, DWORD, DWORD, LPCSTR, LPCSTR, INT) override
    {
        return KZ_E_NOT_IMPLEMENTED;
    }
    STDMETHODIMP_(void) ReleaseThreadMessageStack() override {}
    STDMETHODIMP GetLastMessage(IKzMessage**) override { return KZ_E_NOT_IMPLEMENTED; }
    STDMETHODIMP GetMessageStack(IKzMessageStack**) override { return KZ_E_NOT_IMPLEMENTED; }
    STDMETHODIMP DetachMessageContext(USHORT*) override { return KZ_E_NOT_IMPLEMENTED; }
    STDMETHODIMP AttachMessageContext(USHORT) override { return KZ_E_NOT_IMPLEMENTED; }
    STDMETHODIMP DumpMessageStacks(HANDLE) override { return KZ_E_NOT_IMPLEMENTED; }

private:
    explicit CKzStandInMessageManager(IUnknown* outer);
};
