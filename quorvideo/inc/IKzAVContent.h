// The interfaces of every AV content (surfaces and audio samples): read and write counts
// with their completion events, the first error, write timing, the time stamp, aliases,
// custom objects and the name (IKzAVContent); and the engine-side face through which pools
// link contents and reach their events (IKzAVContentPrivate).
#pragma once

#include <unknwn.h>

// {E7906166-30F4-4F30-AE1E-2FCFAE969330}
KZ_DEFINE_GUID(IID_IKzAVContent, 0xE7906166, 0x30F4, 0x4F30, 0xAE, 0x1E, 0x2F, 0xCF, 0xAE, 0x96, 0x93, 0x30);
// {D58CD2A3-7A00-4443-B862-F3D4F4886F23}
KZ_DEFINE_GUID(IID_IKzAVContentPrivate, 0xD58CD2A3, 0x7A00, 0x4443, 0xB8, 0x62, 0xF3, 0xD4, 0xF4, 0x88, 0x6F, 0x23);

class CKzSystemEvent;
interface IKzAVContentPoolManagerPrivate;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Times are microseconds, counters raw performance-counter readings; "out" arguments are
// caller-provided pointers (a null one gives KZ_E_INVALID_PARAMETER).
interface IKzAVContent : public IUnknown
{
    // Custom objects, one per GUID; each holds one reference on its object.
    STDMETHOD(AttachCustomObject)(const GUID* guid, IUnknown* object) PURE;
    STDMETHOD(DetachCustomObject)(const GUID* guid) PURE;
    STDMETHOD(GetCustomObject)(const GUID* guid, IUnknown** object) PURE;
    // Gives back unused alias holds, drops the reference and the custom objects and resets
    // the record; KZ_E_AVCONTENT_IN_USE while a count is not zero.
    STDMETHOD(Flush)() PURE;
    STDMETHOD(GetAliasType)(ULONG* aliasType) PURE;
    STDMETHOD(GetAliasReference)(IKzAVContent** reference) PURE;
    STDMETHOD(GetWriteDuration)(ULONGLONG* microseconds) PURE;
    STDMETHOD(GetFieldWriteDuration)(ULONG field, ULONGLONG* microseconds) PURE;
    STDMETHOD(GetFieldWriteStartTime)(ULONG field, ULONGLONG* microseconds) PURE;
    STDMETHOD(GetFieldWriteStartCounter)(ULONG field, ULONGLONG* counter) PURE;
    STDMETHOD(GetFieldWriteStopTime)(ULONG field, ULONGLONG* microseconds) PURE;
    STDMETHOD(GetFieldWriteStopCounter)(ULONG field, ULONGLONG* counter) PURE;
    STDMETHOD(GetLastError)(HRESULT* error) PURE;
    STDMETHOD(GetFieldCount)(ULONG* count) PURE;
    STDMETHOD(GetReadCompletionEvent)(HANDLE* event) PURE;
    STDMETHOD(GetReadCount)(LONG* count) PURE;
    STDMETHOD(GetWriteStartTime)(ULONGLONG* microseconds) PURE;
    STDMETHOD(GetWriteStartCounter)(ULONGLONG* counter) PURE;
    STDMETHOD(GetWriteStopTime)(ULONGLONG* microseconds) PURE;
    STDMETHOD(GetWriteStopCounter)(ULONGLONG* counter) PURE;
    STDMETHOD(GetTimeStamp)(ULONGLONG* timeStamp) PURE;
    STDMETHOD(GetWriteCompletionEvent)(HANDLE* event) PURE;
    STDMETHOD(GetWriteCount)(LONG* count) PURE;
    STDMETHOD(IncrementReadCount)() PURE;
    STDMETHOD(IncrementWriteCount)() PURE;
    // True when the write-done event is signalled.
    STDMETHOD_(BOOL, IsWriteCompleted)() PURE;
    STDMETHOD(MarkWriteStartTime)() PURE;
    STDMETHOD(MarkWriteStopTime)() PURE;
    // KZ_E_AVCONTENT_IN_USE while a count is not zero.
    STDMETHOD(Reset)() PURE;
    // Keeps only the first non-zero code until Reset.
    STDMETHOD(SetLastError)(HRESULT error) PURE;
    STDMETHOD(SetTimeStamp)(const ULONGLONG* timeStamp) PURE;
    STDMETHOD(SignalReadCompletion)() PURE;
    STDMETHOD(SignalWriteCompletion)() PURE;
    STDMETHOD(SetName)(LPCWSTR name) PURE;
    // Copies the name and its terminator into a buffer of size characters.
    STDMETHOD(GetName)(LPWSTR buffer, ULONG size) PURE;
};

interface IKzAVContentPrivate : public IUnknown
{
    STDMETHOD(EnableSynchronizationAccess)() PURE;
    STDMETHOD(DisableSynchronizationAccess)() PURE;
    // The pool the content is linked to, without a reference; null unlinks.
    STDMETHOD(SetOwnerPool)(IKzAVContentPoolManagerPrivate* pool) PURE;
    // The content's own event objects, without a reference; valid while the content lives.
    STDMETHOD(GetWriteCompletionEventObject)(CKzSystemEvent** event) PURE;
    STDMETHOD(GetReadCompletionEventObject)(CKzSystemEvent** event) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
