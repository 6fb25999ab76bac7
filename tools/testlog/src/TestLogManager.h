// The capturing log manager: serves the log manager class for tests and keeps every line
// in the module's store (KzTestLogStore.h), where the test reads it back.
#pragma once

#include <IKzLogManager.h>
#include <IKzManagerInitializer.h>

#include "IKzTestLogInspector.h"
#include "KzUnknown.h"

class CKzTestLogManager : public IKzLogManager,
                          public IKzManagerInitializer,
                          public IKzTestLogInspector,
                          public CKzUnknown
{
public:
    // The class-table create routine: a new object per request.
    static INonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IKzManagerInitializer: counts the call.
    STDMETHODIMP Initialize() override;

    // IKzLogManager: every buffer asked for is kept, whatever the enable byte says, so a
    // test also sees a call site that did not look at it.
    STDMETHODIMP_(LPVOID) GetLogBuffer(DWORD moduleId, DWORD area, DWORD category, DWORD level, LPCSTR sourceFile,
                                       INT line, LPCSTR function, DWORD reserved) override;
    // The process and thread identifiers; a null pointer is skipped.
    STDMETHODIMP_(void) GetTraceValues(DWORD* first, DWORD* second) override;
    // TRUE while the enable byte is 1.
    STDMETHODIMP_(BOOL) IsLogEnabled(DWORD moduleId, DWORD area, DWORD category, DWORD level) override;

    // IKzTestLogInspector.
    STDMETHODIMP_(ULONG) GetRecordCount() override;
    STDMETHODIMP GetRecord(ULONG index, SKzTestLogRecord* record) override;
    STDMETHODIMP_(void) ClearRecords() override;
    STDMETHODIMP_(void) SetLogEnabled(BYTE value) override;
    STDMETHODIMP_(void) SetBaseThreadNamesOnly(BYTE value) override;
    STDMETHODIMP_(void) SetRefuseBuffers(BOOL refuse) override;
    STDMETHODIMP_(ULONG) GetInitializeCount() override;
    STDMETHODIMP_(ULONG) GetInstanceSerial() override;

private:
    explicit CKzTestLogManager(IUnknown* outer);
    ~CKzTestLogManager() override;

    const ULONG m_serial;
    volatile LONG m_initializeCount;
};
