// A stub driver manager for the engine's tests: it answers IID_IKzqKernelDriverManager, and
// E_NOTIMPL for each of its operations. A test driver manager derives from it and
// overrides what it serves.
#pragma once

#include <IKzqKernelDriverManager.h>
#include <KzUnknown.h>

class CKzqStubDriverManager : public IKzqKernelDriverManager, public CKzLightUnknown
{
public:
    explicit CKzqStubDriverManager(const WCHAR* objectName);
    ~CKzqStubDriverManager() override;

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP IoControl(ULONG, ULONG, LPVOID, ULONG, LPVOID, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetDeviceDescription(REFGUID, ULONG, SKzqDeviceDescription*) override { return E_NOTIMPL; }
    STDMETHODIMP GetDeviceCount(REFGUID, ULONG*) override { return E_NOTIMPL; }
};
