// The synchronisation core of every AV content (surfaces and audio samples). Its read and
// write counts, errors and write times live in a 192-byte synchronisation record that
// belongs to a synchronisation object of the driver side (the miscellaneous kernel driver,
// or the software driver manager on the software-only profile), reached through the
// engine's IKzqKernelDriverManager; its two done events are named events of that driver
// side, opened by name. An alias content forwards its counts, completions, errors and (for
// read-write aliases) write marks to its reference.
//
// Not a COM object: the owner (CKzqSurface, CKzqAudioSamples) holds it as a member and
// serves IKzAVContent and IKzAVContentPrivate with it. Every operation holds the core's
// lock from start to end, including the calls it makes on the reference.
#pragma once

#include <string>

#include <IKzAVContent.h>
#include <IKzqKernelDriverManager.h>
#include <KzAVContentRecords.h>
#include <KzSmartPtr.h>
#include <KzResultCodes.h>
#include <KzSync.h>

#include "contents/KzqCustomObjectManager.h"

interface IKzQuorEngine;

// The IKzAVContent operations on the synchronisation record: every one but the custom
// objects, Flush, IsWriteCompleted, SetName and GetName, in interface order. Each is
// given to OP as OP(core, name, (parameters), (arguments)).
#define KZ_AVCONTENT_RECORD_OPERATIONS(OP, core)                                                                       \
    OP(core, GetAliasType, (ULONG* aliasType), (aliasType))                                                            \
    OP(core, GetAliasReference, (IKzAVContent** reference), (reference))                                               \
    OP(core, GetWriteDuration, (ULONGLONG* microseconds), (microseconds))                                              \
    OP(core, GetFieldWriteDuration, (ULONG field, ULONGLONG* microseconds), (field, microseconds))                     \
    OP(core, GetFieldWriteStartTime, (ULONG field, ULONGLONG* microseconds), (field, microseconds))                    \
    OP(core, GetFieldWriteStartCounter, (ULONG field, ULONGLONG* counter), (field, counter))                           \
    OP(core, GetFieldWriteStopTime, (ULONG field, ULONGLONG* microseconds), (field, microseconds))                     \
    OP(core, GetFieldWriteStopCounter, (ULONG field, ULONGLONG* counter), (field, counter))                            \
    OP(core, GetLastError, (HRESULT* error), (error))                                                                  \
    OP(core, GetFieldCount, (ULONG* count), (count))                                                                   \
    OP(core, GetReadCompletionEvent, (HANDLE* event), (event))                                                         \
    OP(core, GetReadCount, (LONG* count), (count))                                                                     \
    OP(core, GetWriteStartTime, (ULONGLONG* microseconds), (microseconds))                                             \
    OP(core, GetWriteStartCounter, (ULONGLONG* counter), (counter))                                                    \
    OP(core, GetWriteStopTime, (ULONGLONG* microseconds), (microseconds))                                              \
    OP(core, GetWriteStopCounter, (ULONGLONG* counter), (counter))                                                     \
    OP(core, GetTimeStamp, (ULONGLONG* timeStamp), (timeStamp))                                                        \
    OP(core, GetWriteCompletionEvent, (HANDLE* event), (event))                                                        \
    OP(core, GetWriteCount, (LONG* count), (count))                                                                    \
    OP(core, IncrementReadCount, (), ())                                                                               \
    OP(core, IncrementWriteCount, (), ())                                                                              \
    OP(core, MarkWriteStartTime, (), ())                                                                               \
    OP(core, MarkWriteStopTime, (), ())                                                                                \
    OP(core, Reset, (), ())                                                                                            \
    OP(core, SetLastError, (HRESULT error), (error))                                                                   \
    OP(core, SetTimeStamp, (const ULONGLONG* timeStamp), (timeStamp))                                                  \
    OP(core, SignalReadCompletion, (), ())                                                                             \
    OP(core, SignalWriteCompletion, (), ())

#define KZ_AVCONTENT_DECLARE_OPERATION(core, name, parameters, arguments) STDMETHODIMP name parameters override;
#define KZ_AVCONTENT_FORWARD_OPERATION(core, name, parameters, arguments)                                              \
    STDMETHODIMP name parameters override { return core.name arguments; }

// Declares the record operations, for a class that defines them itself.
#define KZ_DECLARE_AVCONTENT_RECORD_OPERATIONS KZ_AVCONTENT_RECORD_OPERATIONS(KZ_AVCONTENT_DECLARE_OPERATION, none)

// Serves, in the class, the IKzAVContent operations an owner passes to its core member
// `core` unchanged: the custom objects, the record operations and IsWriteCompleted. The
// owner writes out Flush, SetName and GetName itself.
#define KZ_DECLARE_AVCONTENT_FORWARDS(core)                                                                            \
    KZ_AVCONTENT_FORWARD_OPERATION(core, AttachCustomObject, (const GUID* guid, IUnknown* object), (guid, object))     \
    KZ_AVCONTENT_FORWARD_OPERATION(core, DetachCustomObject, (const GUID* guid), (guid))                               \
    KZ_AVCONTENT_FORWARD_OPERATION(core, GetCustomObject, (const GUID* guid, IUnknown** object), (guid, object))       \
    KZ_AVCONTENT_RECORD_OPERATIONS(KZ_AVCONTENT_FORWARD_OPERATION, core)                                               \
    STDMETHODIMP_(BOOL) IsWriteCompleted() override { return core.IsWriteCompleted(); }

// Serves, in the class, IKzAVContentPrivate with the core member `core`, unchanged.
#define KZ_DECLARE_AVCONTENT_PRIVATE_FORWARDS(core)                                                                    \
    KZ_AVCONTENT_FORWARD_OPERATION(core, EnableSynchronizationAccess, (), ())                                          \
    KZ_AVCONTENT_FORWARD_OPERATION(core, DisableSynchronizationAccess, (), ())                                         \
    KZ_AVCONTENT_FORWARD_OPERATION(core, SetOwnerPool, (IKzAVContentPoolManagerPrivate* pool), (pool))                 \
    KZ_AVCONTENT_FORWARD_OPERATION(core, GetWriteCompletionEventObject, (CKzSystemEvent** event), (event))             \
    KZ_AVCONTENT_FORWARD_OPERATION(core, GetReadCompletionEventObject, (CKzSystemEvent** event), (event))

class CKzqAVContent
{
public:
    // Creates the synchronisation object through the engine's driver manager and opens its
    // done events; a failure is left in *result and the owner destroys the half-built core.
    CKzqAVContent(IKzQuorEngine* engine, ULONG kind, HRESULT* result);
    // The same with the driver manager given directly.
    CKzqAVContent(IKzqKernelDriverManager* driverManager, ULONG kind, HRESULT* result);
    // Flushes, releases the synchronisation object on the driver side and the driver manager.
    ~CKzqAVContent();
    CKzqAVContent(const CKzqAVContent&) = delete;
    CKzqAVContent& operator=(const CKzqAVContent&) = delete;

    // IKzAVContent, in interface order (SetName and GetName are the owner's, on the name here).
    HRESULT AttachCustomObject(const GUID* guid, IUnknown* object);
    HRESULT DetachCustomObject(const GUID* guid);
    HRESULT GetCustomObject(const GUID* guid, IUnknown** object);
    HRESULT Flush();
    HRESULT GetAliasType(ULONG* aliasType);
    HRESULT GetAliasReference(IKzAVContent** reference);
    HRESULT GetWriteDuration(ULONGLONG* microseconds);
    HRESULT GetFieldWriteDuration(ULONG field, ULONGLONG* microseconds);
    HRESULT GetFieldWriteStartTime(ULONG field, ULONGLONG* microseconds);
    HRESULT GetFieldWriteStartCounter(ULONG field, ULONGLONG* counter);
    HRESULT GetFieldWriteStopTime(ULONG field, ULONGLONG* microseconds);
    HRESULT GetFieldWriteStopCounter(ULONG field, ULONGLONG* counter);
    HRESULT GetLastError(HRESULT* error);
    HRESULT GetFieldCount(ULONG* count);
    HRESULT GetReadCompletionEvent(HANDLE* event);
    HRESULT GetReadCount(LONG* count);
    HRESULT GetWriteStartTime(ULONGLONG* microseconds);
    HRESULT GetWriteStartCounter(ULONGLONG* counter);
    HRESULT GetWriteStopTime(ULONGLONG* microseconds);
    HRESULT GetWriteStopCounter(ULONGLONG* counter);
    HRESULT GetTimeStamp(ULONGLONG* timeStamp);
    HRESULT GetWriteCompletionEvent(HANDLE* event);
    HRESULT GetWriteCount(LONG* count);
    HRESULT IncrementReadCount();
    HRESULT IncrementWriteCount();
    BOOL IsWriteCompleted();
    HRESULT MarkWriteStartTime();
    HRESULT MarkWriteStopTime();
    HRESULT Reset();
    HRESULT SetLastError(HRESULT error);
    HRESULT SetTimeStamp(const ULONGLONG* timeStamp);
    HRESULT SignalReadCompletion();
    HRESULT SignalWriteCompletion();

    // The name: KZ_E_INVALID_POINTER for a null string or buffer; a buffer too short for the
    // name and its terminator gives KZ_E_INVALID_PARAMETER and an empty string.
    HRESULT SetName(LPCWSTR name);
    HRESULT GetName(LPWSTR buffer, ULONG size);

    // IKzAVContentPrivate.
    HRESULT EnableSynchronizationAccess();
    HRESULT DisableSynchronizationAccess();
    HRESULT SetOwnerPool(IKzAVContentPoolManagerPrivate* pool);
    HRESULT GetWriteCompletionEventObject(CKzSystemEvent** event);
    HRESULT GetReadCompletionEventObject(CKzSystemEvent** event);

    // The alias assignment shared by the owners, once the owner has borrowed the reference's
    // buffer: takes `reference` as the alias's reference, raises holds on it (each count
    // the alias already has is forwarded, else one hold of each kind `aliasType` takes),
    // sets the record's reference identifier and alias type, and registers the alias with
    // the driver manager. A failure gives back every hold raised and leaves the alias
    // unassigned (AbandonAlias) before it is returned; the owner then gives back its
    // borrowed buffer and records the error on the alias alone.
    HRESULT AssignAlias(IKzAVContent* reference, ULONGLONG referenceId, ULONG aliasType);
    // Gives back `raisedReads` read and `raisedWrites` write holds on `reference`, clears
    // the hold marks, the record's reference identifier and alias type, and drops the
    // reference.
    void AbandonAlias(IKzAVContent* reference, LONG raisedReads, LONG raisedWrites);

    // For the owner (surfaces, audio samples).
    CKzCriticalSection* GetLock() { return &m_oLock; }
    ULONG GetKind() const { return m_ulKind; }
    ULONGLONG GetIdentifier() const { return m_ui64Identifier; }
    // The driver side's record; null when creation failed.
    SKzSynchroObjectRecord* GetRecord() const { return m_pRecord; }
    IKzqKernelDriverManager* GetDriverManager() const { return m_pDriverManager; }
    CKzSystemEvent* GetReadDoneEvent() const { return m_pReadDoneEvent; }
    CKzSystemEvent* GetWriteDoneEvent() const { return m_pWriteDoneEvent; }
    // The referenced content of an alias (null otherwise); setting null drops it.
    IKzAVContent* GetReference() const { return m_oReference; }
    void SetReference(IKzAVContent* reference) { m_oReference = reference; }
    bool IsReadHoldUsed() const { return m_bReadHoldUsed; }
    bool IsWriteHoldUsed() const { return m_bWriteHoldUsed; }
    void SetReadHoldUsed(bool used) { m_bReadHoldUsed = used; }
    void SetWriteHoldUsed(bool used) { m_bWriteHoldUsed = used; }
    bool IsSynchronizationAccessEnabled() const { return m_bSynchronizationAccess; }
    IKzAVContentPoolManagerPrivate* GetOwnerPool() const { return m_pOwnerPool; }
    // The owner's last outside reference went (only the pool's, or the creator's, is left):
    // logs the counts with the owner's address and hands the owner back to its pool, when
    // it has one.
    void ReturnToOwnerPool(IKzAVContent* owner, const void* address, LPCSTR source, LPCSTR method, int line);

private:
    // Which of the record's per-field write counters to read (the record is packed, so
    // the counters are named fields, not reached through member pointers).
    enum FieldCounters { keFieldWriteStart, keFieldWriteStop };
    // One field's counter, or the same in microseconds: KZ_E_INVALID_INDEX past the
    // field count.
    HRESULT ReadFieldCounter(ULONG field, ULONGLONG* counter, FieldCounters counters);
    HRESULT ReadFieldMicroseconds(ULONG field, ULONGLONG* microseconds, FieldCounters counters);

    // Reads one value of the record under the lock: KZ_E_INVALID_PARAMETER for a null out
    // pointer, KZ_E_NOT_INITIALIZED when the record could not be created.
    template <class T, class Read>
    HRESULT ReadFromRecord(T* out, Read read)
    {
        CKzAutoLock lock(&m_oLock);
        if (!out)
            return KZ_E_INVALID_PARAMETER;
        if (!m_pRecord)
            return KZ_E_NOT_INITIALIZED;
        *out = read(*m_pRecord);
        return S_OK;
    }

    void Create(IKzqKernelDriverManager* driverManager, HRESULT* result);
    // Read with interlocked semantics (the driver side and other processes change them).
    LONG ReadCount() const;
    LONG WriteCount() const;
    LONG AliasType() const;
    // Stores the first non-zero error in its stored form; no logging, no forwarding.
    void StoreFirstError(HRESULT error);
    HRESULT SendIdentifier(ULONG controlCode);
    void Log(int line, const char* function, const char* format, ...) const;

    CKzSystemEvent* m_pReadDoneEvent = nullptr;
    CKzSystemEvent* m_pWriteDoneEvent = nullptr;
    SKzSynchroObjectRecord* m_pRecord = nullptr;
    ULONG m_ulKind;
    IKzqKernelDriverManager* m_pDriverManager = nullptr;
    ULONGLONG m_ui64Identifier = 0;
    CKzCriticalSection m_oLock;
    TKzSmartPtr<IKzAVContent> m_oReference;
    bool m_bReadHoldUsed = false;
    bool m_bWriteHoldUsed = false;
    std::u16string m_sName;
    CKzqCustomObjectManager m_oCustomObjects;
    bool m_bSynchronizationAccess = true;
    IKzAVContentPoolManagerPrivate* m_pOwnerPool = nullptr;
};
