/*
 * Implements the log manager class on top of the module's shared store. Each object passes buffer
 * requests, record reads and switch changes on to that store and itself holds only its serial and
 * its count of Initialize calls. It is attached to the store from construction to destruction, and
 * during that time the store writes the switch bytes directly into its IKzLogManager part.
 */
#include "TestLogManager.h"

#include <new>
#include <windows.h>

#include "KzTestLogStore.h"

// Bases are built before members, so the IKzLogManager part already exists when Attach writes the
// switch bytes into it.
CKzTestLogManager::CKzTestLogManager(IUnknown* outer)
    : CKzUnknown(u"Kz Test Log Manager", outer),
      m_serial(CKzTestLogStore::Instance().Attach(static_cast<IKzLogManager*>(this))), m_initializeCount(0)
{
}

CKzTestLogManager::~CKzTestLogManager()
{
    // Detach finds the entry by pointer, so this must be the same base pointer that Attach
    // received.
    CKzTestLogStore::Detach(static_cast<IKzLogManager*>(this));
}

INonDelegatingUnknown* CKzTestLogManager::CreateInstance(IUnknown* outer, HRESULT* /*result*/)
{
    // When memory for the object runs out the result is null instead of an exception.
    return new (std::nothrow) CKzTestLogManager(outer);
}

STDMETHODIMP CKzTestLogManager::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // Each interface is a separate base with its own function table, so the cast must pick the
    // matching one.
    if (IsEqualIID(riid, IID_IKzLogManager))
        return KzGetInterface(static_cast<IKzLogManager*>(this), ppv);
    if (IsEqualIID(riid, IID_IKzManagerInitializer))
        return KzGetInterface(static_cast<IKzManagerInitializer*>(this), ppv);
    if (IsEqualIID(riid, IID_IKzTestLogInspector))
        return KzGetInterface(static_cast<IKzTestLogInspector*>(this), ppv);
    return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzTestLogManager::Initialize()
{
    InterlockedIncrement(&m_initializeCount);
    return S_OK;
}

STDMETHODIMP_(LPVOID) CKzTestLogManager::GetLogBuffer(DWORD moduleId, DWORD area, DWORD category, DWORD level,
                                                      LPCSTR sourceFile, INT line, LPCSTR function, DWORD reserved)
{
    // The memory returned belongs to the store, and the caller must not free it. The serial marks
    // which object was asked.
    return CKzTestLogStore::Instance().NewRecord(m_serial, moduleId, area, category, level, sourceFile, line,
                                                 function, reserved);
}

STDMETHODIMP_(void) CKzTestLogManager::GetTraceValues(DWORD* first, DWORD* second)
{
    if (first)
        *first = GetCurrentProcessId();
    if (second)
        *second = GetCurrentThreadId();
}

STDMETHODIMP_(BOOL) CKzTestLogManager::IsLogEnabled(DWORD /*moduleId*/, DWORD /*area*/, DWORD /*category*/,
                                                    DWORD /*level*/)
{
    // Only the exact value 1 counts as enabled; a byte of 2 gives FALSE. The four arguments play
    // no part.
    return KzLogManagerEnableByte(this) == 1 ? TRUE : FALSE;
}

STDMETHODIMP_(ULONG) CKzTestLogManager::GetRecordCount()
{
    return CKzTestLogStore::Instance().Count();
}

STDMETHODIMP CKzTestLogManager::GetRecord(ULONG index, SKzTestLogRecord* record)
{
    return CKzTestLogStore::Instance().Read(index, record);
}

STDMETHODIMP_(void) CKzTestLogManager::ClearRecords()
{
    CKzTestLogStore::Instance().Clear();
}

STDMETHODIMP_(void) CKzTestLogManager::SetLogEnabled(BYTE value)
{
    CKzTestLogStore::Instance().SetLogEnabled(value);
}

STDMETHODIMP_(void) CKzTestLogManager::SetBaseThreadNamesOnly(BYTE value)
{
    CKzTestLogStore::Instance().SetBaseThreadNamesOnly(value);
}

STDMETHODIMP_(void) CKzTestLogManager::SetRefuseBuffers(BOOL refuse)
{
    // Any nonzero BOOL turns refusal on.
    CKzTestLogStore::Instance().SetRefuseBuffers(refuse != FALSE);
}

STDMETHODIMP_(ULONG) CKzTestLogManager::GetInitializeCount()
{
    // Exchanging 0 for 0 never changes the value, which makes this an atomic read.
    return static_cast<ULONG>(InterlockedCompareExchange(&m_initializeCount, 0, 0));
}

STDMETHODIMP_(ULONG) CKzTestLogManager::GetInstanceSerial()
{
    return m_serial;
}
