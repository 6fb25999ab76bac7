// A COM content over the AV content core, as surfaces and audio samples serve it: every
// IKzAVContent operation calls the core's, and AssignAlias does the core's part of an
// owner's alias assignment (the holds, the record fields and the driver registration).
// A hook may run inside SignalReadCompletion, for a party that changes counts meanwhile.
#pragma once

#include <functional>

#include <KzUnknown.h>

#include "contents/KzqAVContent.h"

// Wraps one content core in a COM object, so that tests can use it through IKzAVContent and also
// reach the core and its record directly. Interface calls go to the core with their arguments and
// results unchanged; only SignalReadCompletion does something of its own first. AssignAlias makes
// this content an alias of another one, taking holds on that content through its public interface
// while this core's lock is held. The core is a member, so references and pointers obtained from
// it are valid only as long as this object lives.
class CKzqTestAVContent : public CKzLightUnknown, public IKzAVContent
{
public:
    CKzqTestAVContent(IKzqKernelDriverManager* driverManager, ULONG kind, HRESULT* result)
        : CKzLightUnknown(u"TestAVContent", nullptr), m_oCore(driverManager, kind, result)
    {
    }

    CKzqAVContent& Core() { return m_oCore; }
    SKzSynchroObjectRecord* Record() { return m_oCore.GetRecord(); }
    // Empty by default. It runs only for calls made through this object; a call made directly on
    // Core() bypasses it.
    std::function<void()> m_onSignalReadCompletion;

    // The owner's alias assignment, reduced to what the core needs.
    HRESULT AssignAlias(CKzqTestAVContent* reference, ULONG aliasType)
    {
        // Held until return, so the counts, the reference and the record fields change as one step
        // for others who take this core's lock. The lock of the reference is not taken here, and
        // reference must not be null.
        CKzAutoLock lock(m_oCore.GetLock());
        m_oCore.SetReference(reference);
        // Only a read-write alias holds back the reference's writes; read holds are taken for both
        // alias types further down.
        if (aliasType == keKzAliasReadWrite) {
            // The count is read once, so the loop length and the flag below agree. With 3 pending
            // writes the reference gets three increments and the hold is marked used; with 0 it
            // still gets one, marked as not used yet.
            const LONG writes = m_oCore.GetRecord()->lWriteCount;
            for (LONG i = 0; i < (writes ? writes : 1); ++i)
                reference->IncrementWriteCount();
            m_oCore.SetWriteHoldUsed(writes != 0);
        }
        // Same scheme as for writes: one hold per pending read, or a single unused one when there
        // are none. With 2 pending reads the reference's read count is raised by 2.
        const LONG reads = m_oCore.GetRecord()->lReadCount;
        for (LONG i = 0; i < (reads ? reads : 1); ++i)
            reference->IncrementReadCount();
        m_oCore.SetReadHoldUsed(reads != 0);
        // The record names the reference by its identifier, not by a pointer, and the same
        // identifier goes to the driver below.
        m_oCore.GetRecord()->ui64ReferenceId = reference->Core().GetIdentifier();
        m_oCore.GetRecord()->lAliasType = static_cast<LONG>(aliasType);
        // The structure starts with its own size. The order of the identifiers matters: this
        // content, the alias, comes first and the reference second.
        SKzSynchroObjectAlias alias = {sizeof(alias), 0, m_oCore.GetIdentifier(), reference->Core().GetIdentifier()};
        // One buffer serves as both input and output. The result is kept for the return value
        // only; the event step below runs whether or not the call succeeded.
        const HRESULT hr = m_oCore.GetDriverManager()->IoControl(keKzqDriverMiscellaneous, KZ_IOCTL_MISC_ASSIGN_ALIAS,
                                                                 &alias, sizeof(alias), &alias, sizeof(alias));
        // A read-only alias took no write hold, and the reference's write may already be over.
        // Setting the event here keeps a waiter on this content from waiting for a completion that
        // has already happened.
        if (aliasType == keKzAliasReadOnly && reference->IsWriteCompleted())
            m_oCore.GetWriteDoneEvent()->Set();
        return hr;
    }

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        // The cast selects the IKzAVContent part of the object, which matters because the class
        // has two bases. Other interface ids go to the base class.
        if (riid == IID_IKzAVContent)
            return KzGetInterface(static_cast<IKzAVContent*>(this), ppv);
        return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // From here on the methods add no checks of their own, so what happens on a null pointer or a
    // field index out of range is decided by the core.
    STDMETHODIMP AttachCustomObject(const GUID* g, IUnknown* o) override { return m_oCore.AttachCustomObject(g, o); }
    STDMETHODIMP DetachCustomObject(const GUID* g) override { return m_oCore.DetachCustomObject(g); }
    STDMETHODIMP GetCustomObject(const GUID* g, IUnknown** o) override { return m_oCore.GetCustomObject(g, o); }
    STDMETHODIMP Flush() override { return m_oCore.Flush(); }
    STDMETHODIMP GetAliasType(ULONG* t) override { return m_oCore.GetAliasType(t); }
    STDMETHODIMP GetAliasReference(IKzAVContent** r) override { return m_oCore.GetAliasReference(r); }
    STDMETHODIMP GetWriteDuration(ULONGLONG* us) override { return m_oCore.GetWriteDuration(us); }
    STDMETHODIMP GetFieldWriteDuration(ULONG f, ULONGLONG* us) override { return m_oCore.GetFieldWriteDuration(f, us); }
    STDMETHODIMP GetFieldWriteStartTime(ULONG f, ULONGLONG* us) override
    {
        return m_oCore.GetFieldWriteStartTime(f, us);
    }
    STDMETHODIMP GetFieldWriteStartCounter(ULONG f, ULONGLONG* c) override
    {
        return m_oCore.GetFieldWriteStartCounter(f, c);
    }
    STDMETHODIMP GetFieldWriteStopTime(ULONG f, ULONGLONG* us) override { return m_oCore.GetFieldWriteStopTime(f, us); }
    STDMETHODIMP GetFieldWriteStopCounter(ULONG f, ULONGLONG* c) override
    {
        return m_oCore.GetFieldWriteStopCounter(f, c);
    }
    STDMETHODIMP GetLastError(HRESULT* e) override { return m_oCore.GetLastError(e); }
    STDMETHODIMP GetFieldCount(ULONG* c) override { return m_oCore.GetFieldCount(c); }
    STDMETHODIMP GetReadCompletionEvent(HANDLE* e) override { return m_oCore.GetReadCompletionEvent(e); }
    STDMETHODIMP GetReadCount(LONG* c) override { return m_oCore.GetReadCount(c); }
    STDMETHODIMP GetWriteStartTime(ULONGLONG* us) override { return m_oCore.GetWriteStartTime(us); }
    STDMETHODIMP GetWriteStartCounter(ULONGLONG* c) override { return m_oCore.GetWriteStartCounter(c); }
    STDMETHODIMP GetWriteStopTime(ULONGLONG* us) override { return m_oCore.GetWriteStopTime(us); }
    STDMETHODIMP GetWriteStopCounter(ULONGLONG* c) override { return m_oCore.GetWriteStopCounter(c); }
    STDMETHODIMP GetTimeStamp(ULONGLONG* t) override { return m_oCore.GetTimeStamp(t); }
    STDMETHODIMP GetWriteCompletionEvent(HANDLE* e) override { return m_oCore.GetWriteCompletionEvent(e); }
    STDMETHODIMP GetWriteCount(LONG* c) override { return m_oCore.GetWriteCount(c); }
    STDMETHODIMP IncrementReadCount() override { return m_oCore.IncrementReadCount(); }
    // Another content's AssignAlias also arrives here when this object is its reference, once for
    // each hold it takes.
    STDMETHODIMP IncrementWriteCount() override { return m_oCore.IncrementWriteCount(); }
    STDMETHODIMP_(BOOL) IsWriteCompleted() override { return m_oCore.IsWriteCompleted(); }
    STDMETHODIMP MarkWriteStartTime() override { return m_oCore.MarkWriteStartTime(); }
    STDMETHODIMP MarkWriteStopTime() override { return m_oCore.MarkWriteStopTime(); }
    STDMETHODIMP Reset() override { return m_oCore.Reset(); }
    STDMETHODIMP SetLastError(HRESULT e) override { return m_oCore.SetLastError(e); }
    STDMETHODIMP SetTimeStamp(const ULONGLONG* t) override { return m_oCore.SetTimeStamp(t); }
    STDMETHODIMP SignalReadCompletion() override
    {
        // Calling an empty std::function would throw, hence the test. The hook runs before the
        // core is entered and without a lock taken here, so the core sees any counts the hook
        // changed. It stays set and runs on each call, so a hook that signals this same object
        // again would recurse.
        if (m_onSignalReadCompletion)
            m_onSignalReadCompletion();
        return m_oCore.SignalReadCompletion();
    }
    STDMETHODIMP SignalWriteCompletion() override { return m_oCore.SignalWriteCompletion(); }
    STDMETHODIMP SetName(LPCWSTR n) override { return m_oCore.SetName(n); }
    STDMETHODIMP GetName(LPWSTR b, ULONG s) override { return m_oCore.GetName(b, s); }

private:
    // Declared after the hook, so it is built after it and destroyed before it.
    CKzqAVContent m_oCore;
};
