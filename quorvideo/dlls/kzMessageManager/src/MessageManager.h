// The message manager, "OrluneVideo Message Manager": logs every reported message through
// a log manager of its own and keeps the last messages of each thread in the stack table.
// One object per process.
#pragma once

#include <IKzManagerInitializer.h>
#include <IKzMessageManager.h>
#include <IKzSettingsManager.h>
#include <atomic>

#include "KzProcessObject.h"
#include "KzUnknown.h"
#include "MessageStackTable.h"

class CMessageManager : public IKzManagerInitializer,
                        public IKzMessageManagerInternal,
                        public IKzMessageManager,
                        public CKzUnknown
{
public:
    // The class-table create routine: the first request builds the object, every later one
    // returns the same object while it lives.
    static INonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    KZ_DECLARE_IUNKNOWN
    // IKzManagerInitializer, IKzMessageManagerInternal, IKzMessageManager and IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // The last release forgets the per-process object before destroying it, under the
    // create routine's lock, so a creation never returns a dying object.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // Reads the settings, creates the log manager and builds the stack table. Fails, and
    // builds nothing, without a settings manager; otherwise answers the log manager's
    // creation result (the table is built either way). Once the table is built, later
    // calls do nothing and answer S_FALSE.
    STDMETHODIMP Initialize() override;

    // Every other operation answers KZ_E_NOT_INITIALIZED until the table is built, and
    // KZ_E_INVALID_PARAMETER for a null message or out pointer.
    STDMETHODIMP ReportMessage(IKzMessage* message, DWORD moduleId, DWORD area, LPCSTR text, LPCSTR sourceFile,
                               INT line) override;
    // Shared by both message manager interfaces.
    STDMETHODIMP_(void) ReleaseThreadMessageStack() override;
    STDMETHODIMP GetLastMessage(IKzMessage** message) override;
    STDMETHODIMP GetMessageStack(IKzMessageStack** stack) override;
    STDMETHODIMP DetachMessageContext(USHORT* contextId) override;
    STDMETHODIMP AttachMessageContext(USHORT contextId) override;
    STDMETHODIMP DumpMessageStacks(HANDLE file) override;

private:
    friend class TKzProcessObject<CMessageManager>;

    explicit CMessageManager(HRESULT* result);
    ~CMessageManager() override;

    // The two log lines of a report: the text, then its code and interpretation.
    void LogReport(IKzMessage* message, DWORD moduleId, DWORD area, LPCSTR text, LPCSTR sourceFile, INT line);

    IKzLogManager* m_pLogManager;
    IKzSettingsManager* m_pSettingsManager;
    std::atomic<CMessageStackTable*> m_pTable;   // null until Initialize built it

};
