// A surface that is not one of the engine's: every operation answers E_NOTIMPL unless a
// test overrides it. It lets the copy tests hand the copy engines what the engine's own
// surfaces never hold.
#pragma once

#include <IKzSurface.h>
#include <KzUnknown.h>

// A class that defines every method lets a test derive from it and override only the few calls its
// scenario depends on. The answers are stateless: no setter stores its value and no counter moves,
// so a getter can't report what an earlier call passed in. Out parameters are left unwritten, so a
// caller must check the result before it reads them.
class CKzqFakeSurface : public IKzSurface, public CKzLightUnknown
{
public:
    // Takes no arguments, so a derived fake needs no constructor of its own.
    CKzqFakeSurface() : CKzLightUnknown(u"FakeSurface", nullptr) {}

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        // Both ids get the same IKzSurface pointer, so a caller that asks for either one ends up
        // with the same object and the same method table.
        if (IsEqualIID(riid, IID_IKzSurface) || IsEqualIID(riid, IID_IKzAVContent))
            return KzGetInterface(static_cast<IKzSurface*>(this), ppv);
        // Ids not claimed above go to the base class. A derived fake that adds an interface should
        // test for its own id first and then fall back to this method, or it loses the two surface
        // ids.
        return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // From here on the bodies exist so that the class can be instantiated; a pure virtual left
    // without one would keep it, and each fake derived from it, abstract.
    STDMETHODIMP AttachCustomObject(const GUID*, IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP DetachCustomObject(const GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetCustomObject(const GUID*, IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP Flush() override { return E_NOTIMPL; }
    STDMETHODIMP GetAliasType(ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetAliasReference(IKzAVContent**) override { return E_NOTIMPL; }
    STDMETHODIMP GetWriteDuration(ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetFieldWriteDuration(ULONG, ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetFieldWriteStartTime(ULONG, ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetFieldWriteStartCounter(ULONG, ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetFieldWriteStopTime(ULONG, ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetFieldWriteStopCounter(ULONG, ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetLastError(HRESULT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetFieldCount(ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetReadCompletionEvent(HANDLE*) override { return E_NOTIMPL; }
    STDMETHODIMP GetReadCount(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetWriteStartTime(ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetWriteStartCounter(ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetWriteStopTime(ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetWriteStopCounter(ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTimeStamp(ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetWriteCompletionEvent(HANDLE*) override { return E_NOTIMPL; }
    STDMETHODIMP GetWriteCount(LONG*) override { return E_NOTIMPL; }
    // No count is kept behind these two. Code that marks a surface as pending gets a failure here,
    // and GetReadCount and GetWriteCount do not reflect the attempt.
    STDMETHODIMP IncrementReadCount() override { return E_NOTIMPL; }
    STDMETHODIMP IncrementWriteCount() override { return E_NOTIMPL; }
    // Returns a BOOL, so it can't answer E_NOTIMPL: that value is nonzero and would read as a
    // completed write. FALSE keeps the surface looking unfinished, and a test whose code waits for
    // completion has to override it.
    STDMETHODIMP_(BOOL) IsWriteCompleted() override { return FALSE; }
    STDMETHODIMP MarkWriteStartTime() override { return E_NOTIMPL; }
    STDMETHODIMP MarkWriteStopTime() override { return E_NOTIMPL; }
    STDMETHODIMP Reset() override { return E_NOTIMPL; }
    // The error is dropped, and GetLastError fails as well, so a test that wants to see which
    // failure was recorded on the surface must override this method and keep the value itself.
    STDMETHODIMP SetLastError(HRESULT) override { return E_NOTIMPL; }
    STDMETHODIMP SetTimeStamp(const ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SignalReadCompletion() override { return E_NOTIMPL; }
    STDMETHODIMP SignalWriteCompletion() override { return E_NOTIMPL; }
    STDMETHODIMP SetName(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetName(LPWSTR, ULONG) override { return E_NOTIMPL; }
    // The two overloads differ only in the trailing ULONG. A derived class that overrides one of
    // them hides the other for calls made through the derived type, though calls through
    // IKzSurface still reach both.
    STDMETHODIMP AssignAliasReference(IKzSurface*, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP AssignAliasReference(IKzSurface*, ULONG, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP AssignUserBuffer(const SKzUserSurfaceDescription*) override { return E_NOTIMPL; }
    STDMETHODIMP Clear(ULONG, double, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetAttributeFlag(BYTE) override { return E_NOTIMPL; }
    STDMETHODIMP SetAttributeWord(ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetOrigin(const FLOAT*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSurfaceFormat(ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetPolarity(ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetUserBufferSize(ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetTransportStreamBufferSize(ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetShapedVideo(BYTE) override { return E_NOTIMPL; }
    STDMETHODIMP Redescribe(const SKzCreateSurfaceDescription*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTransferMethod(IKzSurface*, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetStatusWord(ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetStatusValue(ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetStatusValue(ULONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetStatusBlock(SKzSynchroStatusBlock*) override { return E_NOTIMPL; }
    STDMETHODIMP SetStatusBlock(const SKzSynchroStatusBlock*) override { return E_NOTIMPL; }
    // The structure stays as the caller filled it. A fake that should have a size, a format or a
    // polarity has to override this.
    STDMETHODIMP GetSurfaceDescription(SKzSurfaceDescription*) override { return E_NOTIMPL; }
    STDMETHODIMP GetBufferInfo(ULONG, ULONG, SKzSurfaceBufferInfo*) override { return E_NOTIMPL; }
    STDMETHODIMP ReleaseBufferInfo(ULONG, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetClientData(ULONGLONG, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetClientRecords(const SKzSurfaceClientRecord*, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetClientData(ULONGLONG*, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetClientRecords(SKzSurfaceClientRecord*, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetAliasRegion(LONG, LONG, ULONG, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetAuxiliaryValues(const ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetScanMode(ULONG) override { return E_NOTIMPL; }
};
