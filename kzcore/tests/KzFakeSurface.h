// A surface for the tests of the status-block timecode: it keeps a status block, answers
// one custom object (or a chosen failure) and counts its block reads and writes; every
// other operation answers E_NOTIMPL. It may refuse IKzAVContent, as a broken surface would.
#pragma once

#include <atomic>
#include <cstring>

#include <IKzSurface.h>

#include "KzResultCodes.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif

// Answers interface calls from public members that a test sets beforehand and reads afterwards.
// block feeds GetStatusBlock and takes what SetStatusBlock hands in, so a write is seen by the
// next read. GetCustomObject looks at customResult first and at customObject second, and notes the
// requested GUID either way. References are counted, but reaching zero deletes nothing: whoever
// created the object ends its life, and it must outlive the pointers that QueryInterface gave out.
class CKzFakeSurface : public IKzSurface
{
public:
    CKzFakeSurface()
    {
        // The size goes in after the clearing, which would otherwise wipe it.
        std::memset(&block, 0, sizeof(block));
        block.dwSize = sizeof(block);
    }
    virtual ~CKzFakeSurface()
    {
        // Gives back the reference taken by SetCustomObject. References handed out by
        // GetCustomObject belong to their callers and are not covered here.
        if (customObject != nullptr)
            customObject->Release();
    }

    // Holds one reference on the object (null: none attached).
    void SetCustomObject(IUnknown* object)
    {
        // The new object gains its reference before the old one loses its own. If the same object
        // is attached again with a count of 1, the count runs 1, 2, 1; the other order would reach
        // 0 and could destroy it before it is stored.
        if (object != nullptr)
            object->AddRef();
        if (customObject != nullptr)
            customObject->Release();
        customObject = object;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        // Checked first because the next statement already writes through ppv.
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        // The flag gates IKzAVContent alone. With it false the object still passes as IUnknown and
        // IKzSurface, while a request for the content interface ends in E_NOINTERFACE and a null
        // pointer.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IKzSurface) ||
            (answersAVContent && IsEqualIID(riid, IID_IKzAVContent))) {
            *ppv = static_cast<IKzSurface*>(this);
            // This reference is the caller's to release. It takes a fresh count from 1 to 2, so a
            // test can find a leak by comparing refCount with 1 at the end.
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refCount); }
    // Only the count changes, which lets a test keep the surface on the stack.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refCount); }

    STDMETHODIMP GetCustomObject(const GUID* guid, IUnknown** object) override
    {
        *object = nullptr;
        // Noted before either failure answer, so a test can check the requested GUID even when the
        // call fails. Both pointers must be valid.
        lastGuid = *guid;
        // A chosen failure wins over an attached object. A success code is not passed on: with
        // S_FALSE here the call still ends in S_OK or KZ_E_NOT_FOUND.
        if (FAILED(customResult))
            return customResult;
        if (customObject == nullptr)
            return KZ_E_NOT_FOUND;
        // The extra reference is for the caller; the surface keeps its own, so repeated calls can
        // answer the same object.
        customObject->AddRef();
        *object = customObject;
        return S_OK;
    }
    STDMETHODIMP GetStatusBlock(SKzSynchroStatusBlock* out) override
    {
        ++blockReads;
        // Copies the full structure without consulting out->dwSize, so the caller needs room for a
        // whole block and finds its own dwSize replaced.
        std::memcpy(out, &block, sizeof(block));
        return S_OK;
    }
    STDMETHODIMP SetStatusBlock(const SKzSynchroStatusBlock* in) override
    {
        ++blockWrites;
        // Takes over every member, dwSize included, so a test can inspect exactly what the code
        // under test wrote.
        std::memcpy(&block, in, sizeof(block));
        return S_OK;
    }

    // From here on the out parameters are left untouched, so a caller that ignores the result
    // reads back its own old value.
    STDMETHODIMP AttachCustomObject(const GUID* guid, IUnknown* object) override { return E_NOTIMPL; }
    STDMETHODIMP DetachCustomObject(const GUID* guid) override { return E_NOTIMPL; }
    STDMETHODIMP Flush() override { return E_NOTIMPL; }
    STDMETHODIMP GetAliasType(ULONG* aliasType) override { return E_NOTIMPL; }
    STDMETHODIMP GetAliasReference(IKzAVContent** reference) override { return E_NOTIMPL; }
    STDMETHODIMP GetWriteDuration(ULONGLONG* microseconds) override { return E_NOTIMPL; }
    STDMETHODIMP GetFieldWriteDuration(ULONG field, ULONGLONG* microseconds) override { return E_NOTIMPL; }
    STDMETHODIMP GetFieldWriteStartTime(ULONG field, ULONGLONG* microseconds) override { return E_NOTIMPL; }
    STDMETHODIMP GetFieldWriteStartCounter(ULONG field, ULONGLONG* counter) override { return E_NOTIMPL; }
    STDMETHODIMP GetFieldWriteStopTime(ULONG field, ULONGLONG* microseconds) override { return E_NOTIMPL; }
    STDMETHODIMP GetFieldWriteStopCounter(ULONG field, ULONGLONG* counter) override { return E_NOTIMPL; }
    STDMETHODIMP GetLastError(HRESULT* error) override { return E_NOTIMPL; }
    STDMETHODIMP GetFieldCount(ULONG* count) override { return E_NOTIMPL; }
    STDMETHODIMP GetReadCompletionEvent(HANDLE* event) override { return E_NOTIMPL; }
    STDMETHODIMP GetReadCount(LONG* count) override { return E_NOTIMPL; }
    STDMETHODIMP GetWriteStartTime(ULONGLONG* microseconds) override { return E_NOTIMPL; }
    STDMETHODIMP GetWriteStartCounter(ULONGLONG* counter) override { return E_NOTIMPL; }
    STDMETHODIMP GetWriteStopTime(ULONGLONG* microseconds) override { return E_NOTIMPL; }
    STDMETHODIMP GetWriteStopCounter(ULONGLONG* counter) override { return E_NOTIMPL; }
    STDMETHODIMP GetTimeStamp(ULONGLONG* timeStamp) override { return E_NOTIMPL; }
    STDMETHODIMP GetWriteCompletionEvent(HANDLE* event) override { return E_NOTIMPL; }
    STDMETHODIMP GetWriteCount(LONG* count) override { return E_NOTIMPL; }
    STDMETHODIMP IncrementReadCount() override { return E_NOTIMPL; }
    STDMETHODIMP IncrementWriteCount() override { return E_NOTIMPL; }
    // Returns a BOOL, so it cannot report E_NOTIMPL: that code is nonzero and would read as true.
    STDMETHODIMP_(BOOL) IsWriteCompleted() override { return FALSE; }
    STDMETHODIMP MarkWriteStartTime() override { return E_NOTIMPL; }
    STDMETHODIMP MarkWriteStopTime() override { return E_NOTIMPL; }
    STDMETHODIMP Reset() override { return E_NOTIMPL; }
    STDMETHODIMP SetLastError(HRESULT error) override { return E_NOTIMPL; }
    STDMETHODIMP SetTimeStamp(const ULONGLONG* timeStamp) override { return E_NOTIMPL; }
    STDMETHODIMP SignalReadCompletion() override { return E_NOTIMPL; }
    STDMETHODIMP SignalWriteCompletion() override { return E_NOTIMPL; }
    STDMETHODIMP SetName(LPCWSTR name) override { return E_NOTIMPL; }
    STDMETHODIMP GetName(LPWSTR buffer, ULONG size) override { return E_NOTIMPL; }
    // Both overloads need an override, since one that stayed pure virtual would make the class
    // abstract.
    STDMETHODIMP AssignAliasReference(IKzSurface* reference, ULONG aliasType) override { return E_NOTIMPL; }
    STDMETHODIMP AssignAliasReference(IKzSurface* reference, ULONG aliasType, ULONG scanMode) override { return E_NOTIMPL; }
    STDMETHODIMP AssignUserBuffer(const SKzUserSurfaceDescription* description) override { return E_NOTIMPL; }
    STDMETHODIMP Clear(ULONG value, double level, ULONG flags) override { return E_NOTIMPL; }
    STDMETHODIMP SetAttributeFlag(BYTE flag) override { return E_NOTIMPL; }
    STDMETHODIMP SetAttributeWord(ULONG word) override { return E_NOTIMPL; }
    STDMETHODIMP SetOrigin(const FLOAT* origin) override { return E_NOTIMPL; }
    STDMETHODIMP SetSurfaceFormat(ULONG surfaceFormat) override { return E_NOTIMPL; }
    STDMETHODIMP SetPolarity(ULONG polarity) override { return E_NOTIMPL; }
    STDMETHODIMP SetUserBufferSize(ULONG bytes) override { return E_NOTIMPL; }
    STDMETHODIMP SetTransportStreamBufferSize(ULONG bytes) override { return E_NOTIMPL; }
    STDMETHODIMP SetShapedVideo(BYTE shaped) override { return E_NOTIMPL; }
    STDMETHODIMP Redescribe(const SKzCreateSurfaceDescription* description) override { return E_NOTIMPL; }
    STDMETHODIMP GetTransferMethod(IKzSurface* source, ULONG* transferMethod) override { return E_NOTIMPL; }
    STDMETHODIMP GetStatusWord(ULONG* word) override { return E_NOTIMPL; }
    STDMETHODIMP GetStatusValue(ULONGLONG* value) override { return E_NOTIMPL; }
    STDMETHODIMP SetStatusValue(ULONGLONG value) override { return E_NOTIMPL; }
    STDMETHODIMP GetSurfaceDescription(SKzSurfaceDescription* description) override { return E_NOTIMPL; }
    STDMETHODIMP GetBufferInfo(ULONG fieldSelection, ULONG plane, SKzSurfaceBufferInfo* info) override { return E_NOTIMPL; }
    STDMETHODIMP ReleaseBufferInfo(ULONG fieldSelection, ULONG plane) override { return E_NOTIMPL; }
    STDMETHODIMP SetClientData(ULONGLONG value, ULONG length) override { return E_NOTIMPL; }
    STDMETHODIMP SetClientRecords(const SKzSurfaceClientRecord* records, ULONG count) override { return E_NOTIMPL; }
    STDMETHODIMP GetClientData(ULONGLONG* value, ULONG* length) override { return E_NOTIMPL; }
    STDMETHODIMP GetClientRecords(SKzSurfaceClientRecord* records, ULONG count) override { return E_NOTIMPL; }
    STDMETHODIMP SetAliasRegion(LONG originX, LONG originY, ULONG width, ULONG height) override { return E_NOTIMPL; }
    STDMETHODIMP SetAuxiliaryValues(const ULONG* values) override { return E_NOTIMPL; }
    STDMETHODIMP SetScanMode(ULONG scanMode) override { return E_NOTIMPL; }

    SKzSynchroStatusBlock block;
    // Starts at 1 for the creator, which need not release it.
    std::atomic<LONG> refCount{1};
    bool answersAVContent = true;
    HRESULT customResult = S_OK;  // a failure here is what GetCustomObject answers
    IUnknown* customObject = nullptr;
    // All zero until the first GetCustomObject call, then the GUID of the latest one.
    GUID lastGuid{};
    // Counts calls, not changes: writing an identical block still adds one to blockWrites. Direct
    // access to block by a test is not counted.
    int blockReads = 0;
    int blockWrites = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
