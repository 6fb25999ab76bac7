// Stand-in of the message manager class for the async event manager's tests: per-thread
// message stacks that move between a thread map, a context map and a pool exactly as
// message contexts are detached and attached, over stacks that keep no messages. Every
// message operation answers KZ_E_NOT_IMPLEMENTED. Not the real message manager.
#pragma once

#include <IKzManagerInitializer.h>
#include <IKzMessageManager.h>
#include <map>
#include <vector>

#include "IKzTestMessageStackProbe.h"
#include "KzResultCodes.h"
#include "KzSync.h"
#include "KzUnknown.h"

class CKzStandInMessageStack : public IKzMessageStack, public IKzTestMessageStackProbe, public CKzLightUnknown
{
public:
    CKzStandInMessageStack();

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Reset() override;
    STDMETHODIMP GetFirst(IKzMessage** message) override { return Empty(message); }
    STDMETHODIMP GetTop(IKzMessage** message) override { return Empty(message); }
    STDMETHODIMP GetPrevious(IKzMessage** message) override { return Empty(message); }
    STDMETHODIMP GetNext(IKzMessage** message) override { return Empty(message); }
    STDMETHODIMP Push(IKzMessage*, const SKzMessageDetails*) override { return KZ_E_NOT_IMPLEMENTED; }
    STDMETHODIMP DumpMessageContent(IKzLogManager*, DWORD, DWORD) override { return KZ_E_NOT_IMPLEMENTED; }

    STDMETHODIMP_(ULONG) GetResetCount() override;

private:
    static HRESULT Empty(IKzMessage** message);

    volatile LONG m_lResets;
};

class CKzStandInMessageManager : public IKzManagerInitializer, public IKzMessageManagerInternal, public CKzUnknown
{
public:
    // The class-table create routine: a new object per request.
    static INonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Initialize() override { return S_OK; }

    STDMETHODIMP ReportMessage(IKzMessage*, DWORD, DWORD, LPCSTR, LPCSTR, INT) override
    {
        return KZ_E_NOT_IMPLEMENTED;
    }
    STDMETHODIMP_(void) ReleaseThreadMessageStack() override;
    STDMETHODIMP GetLastMessage(IKzMessage**) override { return KZ_E_NOT_IMPLEMENTED; }
    STDMETHODIMP GetMessageStack(IKzMessageStack** stack) override;
    STDMETHODIMP DetachMessageContext(USHORT* contextId) override;
    STDMETHODIMP AttachMessageContext(USHORT contextId) override;
    STDMETHODIMP DumpMessageStacks(HANDLE) override { return KZ_E_NOT_IMPLEMENTED; }

private:
    explicit CKzStandInMessageManager(IUnknown* outer);
    ~CKzStandInMessageManager() override;

    // The calling thread's stack, taken from the pool (or made) when it has none; the
    // table's reference stays with the map. Called under the lock.
    CKzStandInMessageStack* ThreadStack();
    // Takes the calling thread's stack out of the thread map; null when it has none.
    CKzStandInMessageStack* TakeThreadStack();

    CKzCriticalSection m_oLock;
    std::map<DWORD, CKzStandInMessageStack*> m_mThreadStacks;
    std::map<USHORT, CKzStandInMessageStack*> m_mContextStacks;
    std::vector<CKzStandInMessageStack*> m_vPool;
    USHORT m_usLastContextId;
};
