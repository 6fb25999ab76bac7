/*
 * Keeps the shared read/write bookkeeping of one content: counts, done events, write timings,
 * first error and an optional link to a reference content. Create obtains the driver-side record,
 * and most later calls lock, check the record and then work on it. Users raise a count before an
 * access and signal completion after it, and the signal that brings the count to zero sets the
 * done event. An alias also holds counts on its reference: AssignAlias raises them, the increment
 * and signal methods carry later changes across, and Flush returns what was not used. Reset needs
 * both counts at zero.
 */
#include "contents/KzqAVContent.h"

#include <cstdarg>

#include <windows.h>

#include <IKzQuorEngine.h>
#include <KzLog.h>
#include <KzResultCodes.h>
#include <IKzAVContentPoolManager.h>

#include "contents/KzqContentLogValues.h"

namespace
{
constexpr DWORD kLogModuleId = 3005;
constexpr DWORD kLogArea = 1;
constexpr DWORD kLogCategory = 16;
constexpr LPCSTR kLogSourceFile = "CKzqAVContent";

// Stored form of an error: codes without bit 29 carry bit 30 in the record.
constexpr LONG kCustomerBit = 0x20000000;
constexpr LONG kStoredBit = 0x40000000;

// Counts the characters without the terminator, so buffers of this size add one.
constexpr size_t kNameCharacters = 32;

// Exchanging 0 for 0 never changes the value, so this is an atomic read. It is still a write
// access to the processor, so the field must lie in writable memory.
LONG Read(LONG* field) { return InterlockedCompareExchange(field, 0, 0); }

// Turns a stored error back into the code that was reported: 0xC0004005 has bit 29 clear, so bit
// 30 is removed and 0x80004005 comes out. Zero stays zero, which lets callers test the result for
// "no error".
LONG ReportedError(LONG stored)
{
    if (!(stored & kCustomerBit))
        stored &= ~kStoredBit;
    return stored;
}

ULONGLONG Now()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<ULONGLONG>(counter.QuadPart);
}

// Ticks of the performance counter per microsecond, read again at every conversion.
ULONGLONG TicksPerMicrosecond()
{
    LARGE_INTEGER frequency;
    frequency.QuadPart = 0;
    QueryPerformanceFrequency(&frequency);
    // The division drops the fraction: 10,000,000 ticks per second give 10. A frequency below 1
    // MHz, or a failed query that leaves 0, would give 0, so the result is raised to 1 because
    // callers divide by it.
    const ULONGLONG ticks = static_cast<ULONGLONG>(frequency.QuadPart) / 1000000ULL;
    return ticks ? ticks : 1;
}

// Three content kinds share the normal record kind and only the alias kind has its own. Callers
// must test `valid`, since the 0 returned for an unknown kind is not an answer by itself.
ULONG RecordKindOf(ULONG kind, bool* valid)
{
    *valid = true;
    switch (kind) {
    case keKzAVContentDescribed:
    case keKzAVContentUserBuffer:
    case keKzAVContentOnBoardStream:
        return keKzSynchroObjectNormal;
    case keKzAVContentAlias:
        return keKzSynchroObjectAlias;
    default:
        *valid = false;
        return 0;
    }
}
}  // namespace

// The result goes through a local because Create writes its result only on failure and so needs it
// preset to S_OK. It also lets the caller pass a null `result`.
CKzqAVContent::CKzqAVContent(IKzqKernelDriverManager* driverManager, ULONG kind, HRESULT* result)
    : m_ulKind(kind)
{
    HRESULT hr = S_OK;
    Create(driverManager, &hr);
    if (result)
        *result = hr;
}

CKzqAVContent::CKzqAVContent(IKzQuorEngine* engine, ULONG kind, HRESULT* result)
    : m_ulKind(kind)
{
    HRESULT hr = S_OK;
    // This local pointer covers the time until Create has taken its own reference on the driver
    // manager.
    TKzSmartPtr<IKzqKernelDriverManager> driverManager;
    bool validKind = false;
    // The kind is checked before the engine, so an unknown kind fails without a call to the
    // engine.
    RecordKindOf(kind, &validKind);
    if (!validKind)
        hr = KZ_E_FAIL;
    else if (!engine)
        hr = KZ_E_FAIL;
    else
        hr = engine->GetKernelDriverManager(&driverManager);
    if (SUCCEEDED(hr))
        Create(driverManager, &hr);
    if (result)
        *result = hr;
}

// Builds the core in steps and returns at the first failure without undoing anything. Each
// resource is stored in its member as soon as it exists, so the destructor can clean up from any
// stage. `*result` is left untouched on success.
void CKzqAVContent::Create(IKzqKernelDriverManager* driverManager, HRESULT* result)
{
    SKzSynchroObjectCreate create;
    std::memset(&create, 0, sizeof(create));
    create.dwSize = sizeof(create);
    bool validKind = false;
    create.dwRecordKind = RecordKindOf(m_ulKind, &validKind);
    if (!validKind) {
        *result = KZ_E_FAIL;
        return;
    }
    if (!driverManager) {
        *result = KZ_E_FAIL;
        return;
    }
    // Stored with its own reference before the first driver call, so that later failures still
    // leave the destructor a driver manager to release.
    m_pDriverManager = driverManager;
    m_pDriverManager->AddRef();

    // The same structure is input and output: the size and record kind go in, and the identifier,
    // record address and event names come back in it.
    HRESULT hr = m_pDriverManager->IoControl(keKzqDriverMiscellaneous, KZ_IOCTL_MISC_CREATE_SYNCHRO_OBJECT, &create,
                                             sizeof(create), &create, sizeof(create));
    if (FAILED(hr)) {
        *result = hr;
        return;
    }
    // Kept before the record address is checked: a non-zero identifier is what tells the
    // destructor to release the driver-side object, even if a later step fails.
    m_ui64Identifier = create.ui64Identifier;
    auto* record = reinterpret_cast<SKzSynchroObjectRecord*>(static_cast<ULONG_PTR>(create.ui64RecordAddress));
    if (!record) {
        *result = KZ_E_FAIL;
        return;
    }

    // The names come from the driver side's record: each must end inside its field.
    m_pReadDoneEvent = new CKzSystemEvent(EVENT_ALL_ACCESS, FALSE, create.szReadDoneEventName,
                                          KZ_SYNCHRO_EVENT_NAME_BYTES, &hr, nullptr);
    // An event object whose opening failed stays in its member and is deleted by the destructor.
    if (FAILED(hr)) {
        *result = hr;
        return;
    }
    m_pWriteDoneEvent = new CKzSystemEvent(EVENT_ALL_ACCESS, FALSE, create.szWriteDoneEventName,
                                           KZ_SYNCHRO_EVENT_NAME_BYTES, &hr, nullptr);
    if (FAILED(hr)) {
        *result = hr;
        return;
    }
    // Set last, so a non-null record also means that the driver manager and both done events
    // exist. Other methods rely on this when they check only the record before using the events.
    m_pRecord = record;

    WCHAR name[kNameCharacters + 1];
    // Until SetName is called, the name is the address of this core in hexadecimal.
    swprintf_s(name, kNameCharacters + 1, u"0x%p", static_cast<void*>(this));
    m_sName = name;
}

// Runs for half-built cores too, so each step allows for members that were never set.
CKzqAVContent::~CKzqAVContent()
{
    // Must come first, while the record, events and driver manager are still usable. Its result is
    // ignored, and since it can return early the reference is dropped again on the next line.
    Flush();
    m_oReference = nullptr;
    delete m_pReadDoneEvent;
    m_pReadDoneEvent = nullptr;
    delete m_pWriteDoneEvent;
    m_pWriteDoneEvent = nullptr;
    // The record belongs to the driver-side object, so the pointer is cleared before that object
    // is released.
    m_pRecord = nullptr;
    // The identifier is still 0 when the create call failed, and then there is nothing to release
    // on the driver side.
    if (m_pDriverManager && m_ui64Identifier)
        SendIdentifier(KZ_IOCTL_MISC_RELEASE_SYNCHRO_OBJECT);
    if (m_pDriverManager) {
        m_pDriverManager->Release();
        m_pDriverManager = nullptr;
    }
}

// These three readers use the record without a check, so callers must have found it non-null
// first.
LONG CKzqAVContent::ReadCount() const { return Read(&m_pRecord->lReadCount); }
LONG CKzqAVContent::WriteCount() const { return Read(&m_pRecord->lWriteCount); }
LONG CKzqAVContent::AliasType() const { return Read(&m_pRecord->lAliasType); }

// Sends a request that carries only this object's identifier and expects no output. The driver
// manager must be present.
HRESULT CKzqAVContent::SendIdentifier(ULONG controlCode)
{
    SKzSynchroObjectId id;
    std::memset(&id, 0, sizeof(id));
    id.dwSize = sizeof(id);
    id.ui64Identifier = m_ui64Identifier;
    return m_pDriverManager->IoControl(keKzqDriverMiscellaneous, controlCode, &id, sizeof(id), nullptr, 0);
}

void CKzqAVContent::Log(int line, const char* function, const char* format, ...) const
{
    IKzLogManager* logManager = KzGetEnabledLogManager();
    // Without an enabled log manager the text is not formatted, though the caller's arguments,
    // including any count reads, have already been evaluated.
    if (!logManager)
        return;
    CHAR text[256];
    va_list args;
    va_start(args, format);
    KzFormatLogTextV(text, format, args);
    va_end(args);
    // The finished text is passed as an argument to "%s", so a percent sign in it is not taken as
    // a format again.
    KzLogText(kLogModuleId, kLogArea, kLogCategory, KZ_LOG_LEVEL_NORMAL, kLogSourceFile, line, function, "%s", text);
}

// Supplies two arguments for a "%08X / %08X" pair: the low 32 bits of the identifier and of this
// core's address. It uses `this`, so it works only inside member functions.
#define KZQ_AVCONTENT_ID static_cast<DWORD>(m_ui64Identifier), static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(this))

// ---- custom objects

HRESULT CKzqAVContent::AttachCustomObject(const GUID* guid, IUnknown* object)
{
    // The custom objects are kept apart from the record, so these three calls do not need it to
    // exist.
    CKzAutoLock lock(&m_oLock);
    return m_oCustomObjects.AttachCustomObject(guid, object);
}

HRESULT CKzqAVContent::DetachCustomObject(const GUID* guid)
{
    CKzAutoLock lock(&m_oLock);
    return m_oCustomObjects.DetachCustomObject(guid);
}

HRESULT CKzqAVContent::GetCustomObject(const GUID* guid, IUnknown** object)
{
    CKzAutoLock lock(&m_oLock);
    return m_oCustomObjects.GetCustomObject(guid, object);
}

// ---- simple accessors

HRESULT CKzqAVContent::GetAliasType(ULONG* aliasType)
{
    // ReadFromRecord runs the lambda only after its checks and under the lock, which is why
    // AliasType can be called here without a test of its own.
    return ReadFromRecord(aliasType, [&](SKzSynchroObjectRecord&) { return static_cast<ULONG>(AliasType()); });
}

HRESULT CKzqAVContent::GetAliasReference(IKzAVContent** reference)
{
    CKzAutoLock lock(&m_oLock);
    if (!reference)
        return KZ_E_INVALID_PARAMETER;
    if (m_ulKind != keKzAVContentAlias)
        return KZ_E_NOT_SUPPORTED;
    // The reference count is raised while the lock is held, so Flush cannot drop the reference in
    // between. The caller must release what it gets; an alias that is not assigned yet gives null
    // with S_OK.
    IKzAVContent* held = m_oReference;
    if (held)
        held->AddRef();
    *reference = held;
    return S_OK;
}

HRESULT CKzqAVContent::GetFieldCount(ULONG* count)
{
    return ReadFromRecord(count, [&](SKzSynchroObjectRecord& record) {
        // A field counts once its write has been marked as stopped, so this is 0 while the first
        // field is still being written.
        return static_cast<ULONG>(Read(&record.lStopMarkCount));
    });
}

HRESULT CKzqAVContent::GetReadCount(LONG* count)
{
    return ReadFromRecord(count, [&](SKzSynchroObjectRecord&) { return ReadCount(); });
}

HRESULT CKzqAVContent::GetWriteCount(LONG* count)
{
    return ReadFromRecord(count, [&](SKzSynchroObjectRecord&) { return WriteCount(); });
}

HRESULT CKzqAVContent::GetTimeStamp(ULONGLONG* timeStamp)
{
    return ReadFromRecord(timeStamp, [&](SKzSynchroObjectRecord& record) { return record.ui64TimeStamp; });
}

HRESULT CKzqAVContent::SetTimeStamp(const ULONGLONG* timeStamp)
{
    CKzAutoLock lock(&m_oLock);
    if (!timeStamp)
        return KZ_E_INVALID_PARAMETER;
    if (!m_pRecord)
        return KZ_E_NOT_INITIALIZED;
    m_pRecord->ui64TimeStamp = *timeStamp;
    return S_OK;
}

HRESULT CKzqAVContent::GetWriteStartCounter(ULONGLONG* counter)
{
    return ReadFromRecord(counter, [&](SKzSynchroObjectRecord& record) { return record.ui64WriteStartCounter; });
}

HRESULT CKzqAVContent::GetWriteStopCounter(ULONGLONG* counter)
{
    return ReadFromRecord(counter, [&](SKzSynchroObjectRecord& record) { return record.ui64WriteStopCounter; });
}

HRESULT CKzqAVContent::GetWriteStartTime(ULONGLONG* microseconds)
{
    return ReadFromRecord(microseconds, [&](SKzSynchroObjectRecord& record) {
        // The result is a position on the performance counter's time scale, not a time of day.
        // With 10 ticks per microsecond, a counter of 5,000,000 gives 500,000.
        return record.ui64WriteStartCounter / TicksPerMicrosecond();
    });
}

HRESULT CKzqAVContent::GetWriteStopTime(ULONGLONG* microseconds)
{
    return ReadFromRecord(microseconds, [&](SKzSynchroObjectRecord& record) {
        return record.ui64WriteStopCounter / TicksPerMicrosecond();
    });
}

// A core without the event answers S_OK with a null handle, so callers must look at the handle as
// well as the result.
HRESULT CKzqAVContent::GetReadCompletionEvent(HANDLE* event)
{
    CKzAutoLock lock(&m_oLock);
    if (!event)
        return KZ_E_INVALID_PARAMETER;
    *event = m_pReadDoneEvent ? m_pReadDoneEvent->GetHandle() : nullptr;
    return S_OK;
}

HRESULT CKzqAVContent::GetWriteCompletionEvent(HANDLE* event)
{
    CKzAutoLock lock(&m_oLock);
    if (!event)
        return KZ_E_INVALID_PARAMETER;
    *event = m_pWriteDoneEvent ? m_pWriteDoneEvent->GetHandle() : nullptr;
    return S_OK;
}

// ---- write timing

HRESULT CKzqAVContent::GetWriteDuration(ULONGLONG* microseconds)
{
    CKzAutoLock lock(&m_oLock);
    if (!microseconds)
        return KZ_E_INVALID_PARAMETER;
    if (!m_pRecord)
        return KZ_E_NOT_INITIALIZED;
    // Spans the first start mark to the latest stop mark. With 10 ticks per microsecond, 1,000,000
    // to 1,150,000 gives 15,000 microseconds.
    const ULONGLONG start = m_pRecord->ui64WriteStartCounter;
    const ULONGLONG stop = m_pRecord->ui64WriteStopCounter;
    // A write that has started but not stopped has a stop of 0 and ends here, which also keeps the
    // unsigned subtraction from wrapping. With no marks at all both are 0 and the duration is 0.
    if (start > stop)
        return KZ_E_MARKWRITE_ERROR;
    *microseconds = (stop - start) / TicksPerMicrosecond();
    return S_OK;
}

HRESULT CKzqAVContent::GetFieldWriteDuration(ULONG field, ULONGLONG* microseconds)
{
    CKzAutoLock lock(&m_oLock);
    if (!microseconds)
        return KZ_E_INVALID_PARAMETER;
    if (!m_pRecord)
        return KZ_E_NOT_INITIALIZED;
    // The limit is the number of stop marks, so a field that was started but not stopped is
    // refused as an invalid index.
    if (field >= static_cast<ULONG>(Read(&m_pRecord->lStopMarkCount)))
        return KZ_E_INVALID_INDEX;
    const ULONGLONG start = m_pRecord->aui64FieldWriteStartCounter[field];
    const ULONGLONG stop = m_pRecord->aui64FieldWriteStopCounter[field];
    if (start > stop)
        return KZ_E_MARKWRITE_ERROR;
    *microseconds = (stop - start) / TicksPerMicrosecond();
    return S_OK;
}

HRESULT CKzqAVContent::ReadFieldCounter(ULONG field, ULONGLONG* counter, FieldCounters counters)
{
    CKzAutoLock lock(&m_oLock);
    if (!counter)
        return KZ_E_INVALID_PARAMETER;
    if (!m_pRecord)
        return KZ_E_NOT_INITIALIZED;
    // The stop count limits the start counters as well: a field's start can be read only after
    // that field has been stopped.
    if (field >= static_cast<ULONG>(Read(&m_pRecord->lStopMarkCount)))
        return KZ_E_INVALID_INDEX;
    *counter = counters == keFieldWriteStop ? m_pRecord->aui64FieldWriteStopCounter[field]
                                            : m_pRecord->aui64FieldWriteStartCounter[field];
    return S_OK;
}

HRESULT CKzqAVContent::ReadFieldMicroseconds(ULONG field, ULONGLONG* microseconds, FieldCounters counters)
{
    ULONGLONG counter = 0;
    CKzAutoLock lock(&m_oLock);
    // The caller's pointer is checked here because ReadFieldCounter sees only the address of the
    // local. ReadFieldCounter takes the same lock again, so the lock must allow nested entry by
    // one thread.
    const HRESULT hr = microseconds ? ReadFieldCounter(field, &counter, counters) : KZ_E_INVALID_PARAMETER;
    if (SUCCEEDED(hr))
        *microseconds = counter / TicksPerMicrosecond();
    return hr;
}

HRESULT CKzqAVContent::GetFieldWriteStartTime(ULONG field, ULONGLONG* microseconds)
{
    return ReadFieldMicroseconds(field, microseconds, keFieldWriteStart);
}

HRESULT CKzqAVContent::GetFieldWriteStartCounter(ULONG field, ULONGLONG* counter)
{
    return ReadFieldCounter(field, counter, keFieldWriteStart);
}

HRESULT CKzqAVContent::GetFieldWriteStopTime(ULONG field, ULONGLONG* microseconds)
{
    return ReadFieldMicroseconds(field, microseconds, keFieldWriteStop);
}

HRESULT CKzqAVContent::GetFieldWriteStopCounter(ULONG field, ULONGLONG* counter)
{
    return ReadFieldCounter(field, counter, keFieldWriteStop);
}

HRESULT CKzqAVContent::MarkWriteStartTime()
{
    CKzAutoLock lock(&m_oLock);
    // Without a record the mark is skipped and still reported as success, unlike the getters,
    // which fail.
    if (!m_pRecord)
        return S_OK;
    const ULONGLONG now = Now();
    // Only the first mark since the last Reset sets the overall start; later fields do not move
    // it.
    if (m_pRecord->ui64WriteStartCounter == 0)
        m_pRecord->ui64WriteStartCounter = now;
    // The incremented count picks the slot: the first mark gives 1 and fills index 0, the third
    // fills index 2. A fourth gives 4, stores no field time and is counted back to 3, so the count
    // never grows past the three slots.
    const LONG marks = InterlockedIncrement(&m_pRecord->lStartMarkCount);
    if (marks >= 1 && marks <= 3)
        m_pRecord->aui64FieldWriteStartCounter[marks - 1] = now;
    else
        InterlockedDecrement(&m_pRecord->lStartMarkCount);
    // Only a read-write alias passes the mark on. The call carries no time, so the two contents
    // need not record the same value.
    if (m_oReference && AliasType() == keKzAliasReadWrite)
        m_oReference->MarkWriteStartTime();
    return S_OK;
}

HRESULT CKzqAVContent::MarkWriteStopTime()
{
    CKzAutoLock lock(&m_oLock);
    if (!m_pRecord)
        return S_OK;
    const ULONGLONG stop = Now();
    // Overwritten by each stop mark, so the overall write ends with the last field.
    m_pRecord->ui64WriteStopCounter = stop;
    const LONG marks = InterlockedIncrement(&m_pRecord->lStopMarkCount);
    if (marks >= 1 && marks <= 3) {
        m_pRecord->aui64FieldWriteStopCounter[marks - 1] = stop;
    } else {
        InterlockedDecrement(&m_pRecord->lStopMarkCount);
        // Further stops go to the last slot, whereas further starts are dropped. The third field
        // thus lasts until the latest stop: after a fourth stop the count is 3 again and index 2
        // holds the fourth time.
        m_pRecord->aui64FieldWriteStopCounter[2] = stop;
    }
    if (m_oReference && AliasType() == keKzAliasReadWrite)
        m_oReference->MarkWriteStopTime();
    return S_OK;
}

// ---- errors

void CKzqAVContent::StoreFirstError(HRESULT error)
{
    const LONG code = static_cast<LONG>(error);
    // 0x80004005 has bit 29 clear and is stored as 0xC0004005; 0xA0040001 has it set and is stored
    // as it is. ReportedError reverses this.
    const LONG stored = (code & kCustomerBit) ? code : (code | kStoredBit);
    // A later code never replaces the first.
    InterlockedCompareExchange(&m_pRecord->lLastError, stored, 0);
}

HRESULT CKzqAVContent::SetLastError(HRESULT error)
{
    // S_OK does not clear a stored error; Reset does that.
    if (error == S_OK)
        return S_OK;
    CKzAutoLock lock(&m_oLock);
    if (!m_pRecord)
        return KZ_E_NOT_INITIALIZED;
    Log(__LINE__, "CKzqAVContent::SetLastError",
        "AVContent SetLastError: hr=%08X, %08X / %08X ReadCount:%d, WriteCount:%d, AliasType:%d",
        static_cast<DWORD>(error), KZQ_AVCONTENT_ID, ReadCount(), WriteCount(), AliasType());
    StoreFirstError(error);
    // An alias records the error on itself and on its reference, and returns the reference's
    // result.
    if (m_oReference)
        return m_oReference->SetLastError(error);
    return S_OK;
}

HRESULT CKzqAVContent::GetLastError(HRESULT* error)
{
    CKzAutoLock lock(&m_oLock);
    if (!error)
        return KZ_E_INVALID_PARAMETER;
    if (!m_pRecord)
        return KZ_E_NOT_INITIALIZED;
    // The first stored error wins, and the second field is consulted only when the first is empty.
    // This class itself writes nothing but zero to the second field.
    LONG value = ReportedError(Read(&m_pRecord->lLastError));
    if (value == 0)
        value = ReportedError(Read(&m_pRecord->lSecondError));
    *error = static_cast<HRESULT>(value);
    return S_OK;
}

// ---- counts and completion

HRESULT CKzqAVContent::IncrementReadCount()
{
    CKzAutoLock lock(&m_oLock);
    if (!m_pRecord)
        return KZ_E_NOT_INITIALIZED;
    // Read only for the log line; the count itself is changed by the atomic increment below.
    const LONG before = ReadCount();
    Log(__LINE__, "CKzqAVContent::IncrementReadCount",
        "AVContent IncrementReadCount: %08X / %08X ReadCount:%d-->%d, WriteCount:%d, AliasType:%d", KZQ_AVCONTENT_ID,
        before, before + 1, WriteCount(), AliasType());
    InterlockedIncrement(&m_pRecord->lReadCount);
    if (!m_oReference)
        return S_OK;
    // AssignAlias already raised one read on the reference, and the alias's first read uses that
    // hold instead of raising another. With both hold and alias starting fresh, the reference
    // stands at 1; the first read leaves it at 1 and the second makes it 2, so two forwarded
    // completions bring both to zero.
    if (!m_bReadHoldUsed) {
        m_bReadHoldUsed = true;
        return S_OK;
    }
    return m_oReference->IncrementReadCount();
}

HRESULT CKzqAVContent::IncrementWriteCount()
{
    CKzAutoLock lock(&m_oLock);
    if (!m_pRecord)
        return KZ_E_NOT_INITIALIZED;
    const LONG before = WriteCount();
    Log(__LINE__, "CKzqAVContent::IncrementWriteCount",
        "AVContent IncrementWriteCount: %08X / %08X ReadCount:%d, WriteCount:%d-->%d, AliasType:%d", KZQ_AVCONTENT_ID,
        ReadCount(), before, before + 1, AliasType());
    // A read-only alias is refused before its count changes, so no completion must be signalled
    // for this call. The error is recorded on the alias and on the reference.
    if (m_oReference && AliasType() == keKzAliasReadOnly) {
        SetLastError(KZ_E_READ_ACCESS_ONLY);
        return KZ_E_READ_ACCESS_ONLY;
    }
    InterlockedIncrement(&m_pRecord->lWriteCount);
    if (!m_oReference)
        return S_OK;
    // Works like the read hold: the first write uses the hold raised by AssignAlias, and later
    // ones are forwarded.
    if (!m_bWriteHoldUsed) {
        m_bWriteHoldUsed = true;
        return S_OK;
    }
    return m_oReference->IncrementWriteCount();
}

HRESULT CKzqAVContent::SignalReadCompletion()
{
    CKzAutoLock lock(&m_oLock);
    if (!m_pRecord)
        return KZ_E_NOT_INITIALIZED;
    const LONG before = ReadCount();
    Log(__LINE__, "CKzqAVContent::SignalReadCompletion",
        "AVContent SignalReadCompletion: %08X / %08X ReadCount:%d-->%d, WriteCount:%d, AliasType:%d",
        KZQ_AVCONTENT_ID, before, before - 1, WriteCount(), AliasType());
    // Refusing at zero keeps the count from going negative and the event from being set without a
    // matching increment.
    if (before == 0) {
        SetLastError(KZ_E_READ_COUNT_NOT_INCREMENTED);
        return KZ_E_READ_COUNT_NOT_INCREMENTED;
    }
    // Only the last reader sets the event: going from 2 to 1 does not, going from 1 to 0 does.
    if (InterlockedDecrement(&m_pRecord->lReadCount) == 0)
        m_pReadDoneEvent->Set();
    // Each completion is forwarded, not just the last, because the reference counts the alias's
    // accesses one by one.
    const HRESULT hr = m_oReference ? m_oReference->SignalReadCompletion() : S_OK;
    if (ReadCount() < 0) {
        // Another party took the count down meanwhile.
        SetLastError(KZ_E_READ_COUNT_ALREADY_AT_ZERO);
        // The count is put back to zero so that later increments start from a valid value.
        InterlockedExchange(&m_pRecord->lReadCount, 0);
        return KZ_E_READ_COUNT_ALREADY_AT_ZERO;
    }
    return hr;
}

HRESULT CKzqAVContent::SignalWriteCompletion()
{
    CKzAutoLock lock(&m_oLock);
    if (!m_pRecord)
        return KZ_E_NOT_INITIALIZED;
    const LONG before = WriteCount();
    Log(__LINE__, "CKzqAVContent::SignalWriteCompletion",
        "AVContent SignalWriteCompletion: %08X / %08X ReadCount:%d, WriteCount:%d-->%d, AliasType:%d",
        KZQ_AVCONTENT_ID, ReadCount(), before, before - 1, AliasType());
    if (before == 0) {
        SetLastError(KZ_E_WRITE_COUNT_NOT_INCREMENTED);
        return KZ_E_WRITE_COUNT_NOT_INCREMENTED;
    }
    // Only the last writer sets the event and tells the driver side; earlier completions just
    // lower the count.
    if (InterlockedDecrement(&m_pRecord->lWriteCount) == 0) {
        m_pWriteDoneEvent->Set();
        // The driver side completes the aliases and callbacks that wait on this object.
        const HRESULT driver = SendIdentifier(KZ_IOCTL_MISC_WRITE_COMPLETED);
        if (FAILED(driver)) {
            SetLastError(driver);
            return driver;
        }
    }
    const HRESULT hr = m_oReference ? m_oReference->SignalWriteCompletion() : S_OK;
    if (WriteCount() < 0) {
        SetLastError(KZ_E_WRITE_COUNT_ALREADY_AT_ZERO);
        InterlockedExchange(&m_pRecord->lWriteCount, 0);
        return KZ_E_WRITE_COUNT_ALREADY_AT_ZERO;
    }
    return hr;
}

BOOL CKzqAVContent::IsWriteCompleted()
{
    CKzAutoLock lock(&m_oLock);
    if (!m_pWriteDoneEvent)
        return FALSE;
    // A zero timeout makes this a poll that does not block.
    return m_pWriteDoneEvent->Wait(0) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

// ---- reset and flush

HRESULT CKzqAVContent::Reset()
{
    CKzAutoLock lock(&m_oLock);
    if (!m_pRecord)
        return KZ_E_NOT_INITIALIZED;
    // Outstanding reads or writes would lose their bookkeeping, so nothing is changed while either
    // count is non-zero.
    if (ReadCount() != 0 || WriteCount() != 0)
        return KZ_E_AVCONTENT_IN_USE;
    // With both events unset again, waiters block until a new completion brings the count to zero.
    m_pReadDoneEvent->Reset();
    m_pWriteDoneEvent->Reset();
    // The alias type and reference identifier are left alone, so resetting an assigned alias does
    // not detach it.
    SKzSynchroObjectRecord* record = m_pRecord;
    InterlockedExchange(&record->lStatusWord, 0);
    InterlockedExchange(&record->lStatusFlags, 0);
    InterlockedExchange(&record->lStopMarkCount, 0);
    InterlockedExchange(&record->lStartMarkCount, 0);
    InterlockedExchange(&record->lLastError, 0);
    InterlockedExchange(&record->lSecondError, 0);
    record->ui64StatusValue = 0;
    record->ui64TimeStamp = 0;
    record->ui64WriteStopCounter = 0;
    record->ui64WriteStartCounter = 0;
    for (int field = 0; field < 3; ++field) {
        record->aui64FieldWriteStartCounter[field] = 0;
        record->aui64FieldWriteStopCounter[field] = 0;
    }
    std::memset(&record->sStatusBlock, 0, sizeof(record->sStatusBlock));
    // The clearing above also wiped the size field, so it is filled in again.
    record->sStatusBlock.dwSize = sizeof(record->sStatusBlock);
    return S_OK;
}

HRESULT CKzqAVContent::Flush()
{
    CKzAutoLock lock(&m_oLock);
    if (!m_pRecord)
        return S_OK;
    const LONG aliasType = AliasType();
    Log(__LINE__, "CKzqAVContent::Flush", "AVContent Flush: %08X / %08X ReadCount:%d, WriteCount:%d, AliasType:%d",
        KZQ_AVCONTENT_ID, ReadCount(), WriteCount(), aliasType);

    // Give back the holds on the reference that were never used. A hold given back counts
    // as used, so a flush that fails later does not give it back twice.
    const bool reads = aliasType == keKzAliasReadWrite || aliasType == keKzAliasReadOnly;
    // Both alias types hold a read on the reference, but only the read-write type takes a write
    // hold without writes of its own, hence the narrower test below.
    if (reads && m_oReference && !m_bReadHoldUsed) {
        const HRESULT hr = m_oReference->SignalReadCompletion();
        if (FAILED(hr))
            return hr;
        m_bReadHoldUsed = true;
    }
    if (aliasType == keKzAliasReadWrite && m_oReference && !m_bWriteHoldUsed) {
        const HRESULT hr = m_oReference->SignalWriteCompletion();
        if (FAILED(hr))
            return hr;
        m_bWriteHoldUsed = true;
    }

    HRESULT pending = S_OK;
    if (m_oReference) {
        // An unset write event does not stop the flush of a read-only alias. The state is
        // remembered and returned at the end if everything else succeeds.
        if (aliasType == keKzAliasReadOnly && m_pWriteDoneEvent->Wait(0) == WAIT_TIMEOUT)
            pending = KZ_E_AVCONTENT_IN_USE;
        SKzSynchroObjectAlias alias;
        std::memset(&alias, 0, sizeof(alias));
        alias.dwSize = sizeof(alias);
        alias.ui64AliasIdentifier = m_ui64Identifier;
        alias.ui64ReferenceIdentifier = m_pRecord->ui64ReferenceId;
        const HRESULT hr = m_pDriverManager->IoControl(keKzqDriverMiscellaneous, KZ_IOCTL_MISC_FLUSH_ALIAS, &alias,
                                                       sizeof(alias), &alias, sizeof(alias));
        if (FAILED(hr))
            return hr;
        // Dropped only after the driver side has accepted the flush, so a failed flush keeps the
        // reference and can be tried again.
        m_oReference = nullptr;
    }

    HRESULT hr = m_oCustomObjects.DetachAllCustomObjects();
    if (FAILED(hr))
        return hr;

    // The next assignment must begin with unused holds, otherwise its first access would be
    // forwarded on top of the hold.
    m_bReadHoldUsed = false;
    m_bWriteHoldUsed = false;
    // Fails while this content's own counts are non-zero. By then the alias link and the custom
    // objects are already gone.
    hr = Reset();
    if (FAILED(hr))
        return hr;
    return pending;
}

// ---- alias assignment

HRESULT CKzqAVContent::AssignAlias(IKzAVContent* reference, ULONGLONG referenceId, ULONG aliasType)
{
    CKzAutoLock lock(&m_oLock);
    m_oReference = reference;
    // Accesses already open on the alias must be mirrored on the reference, since their
    // completions will be forwarded to it.
    const LONG reads = m_pRecord ? ReadCount() : 0;
    const LONG writes = m_pRecord ? WriteCount() : 0;
    // These count only the raises that succeeded. The failure helper sees their current values, so
    // it gives back exactly that many.
    LONG raisedReads = 0;
    LONG raisedWrites = 0;
    auto fail = [&](HRESULT code) {
        AbandonAlias(reference, raisedReads, raisedWrites);
        return code;
    };
    if (writes > 0 && aliasType == keKzAliasReadOnly)
        return fail(KZ_E_READ_ACCESS_ONLY);
    // Two open writes are raised twice; with none open, a read-write alias raises one spare hold
    // and a read-only alias raises nothing.
    const LONG writeRaises = writes > 0 ? writes : (aliasType == keKzAliasReadWrite ? 1 : 0);
    for (; raisedWrites < writeRaises; ++raisedWrites) {
        const HRESULT hr = reference->IncrementWriteCount();
        if (FAILED(hr))
            return fail(hr);
    }
    // The raises stand for writes already open, so no spare hold is left and the next increment
    // must be forwarded.
    if (writes > 0)
        m_bWriteHoldUsed = true;
    // Three open reads give three raises and no spare hold; none gives one raise, kept for the
    // alias's first read. Unlike writes, this does not depend on the alias type.
    const LONG readRaises = reads > 0 ? reads : 1;
    for (; raisedReads < readRaises; ++raisedReads) {
        const HRESULT hr = reference->IncrementReadCount();
        if (FAILED(hr))
            return fail(hr);
    }
    if (reads > 0)
        m_bReadHoldUsed = true;

    // Written once all the holds are in place. If the driver side then refuses the alias,
    // AbandonAlias clears both fields again.
    if (m_pRecord) {
        m_pRecord->ui64ReferenceId = referenceId;
        InterlockedExchange(&m_pRecord->lAliasType, static_cast<LONG>(aliasType));
    }
    if (!m_pDriverManager)
        return fail(KZ_E_DEVICE_NOT_PRESENT);
    SKzSynchroObjectAlias alias{};
    alias.dwSize = sizeof(alias);
    alias.ui64AliasIdentifier = m_ui64Identifier;
    alias.ui64ReferenceIdentifier = referenceId;
    const HRESULT hr = m_pDriverManager->IoControl(keKzqDriverMiscellaneous, KZ_IOCTL_MISC_ASSIGN_ALIAS, &alias,
                                                   sizeof(alias), &alias, sizeof(alias));
    if (FAILED(hr))
        return fail(hr);
    return S_OK;
}

void CKzqAVContent::AbandonAlias(IKzAVContent* reference, LONG raisedReads, LONG raisedWrites)
{
    // AssignAlias calls this with the lock already held, so this is a nested entry on that path.
    CKzAutoLock lock(&m_oLock);
    // The reference's counts return to what they were, so its done events can still be
    // reached and its pool can take it back.
    for (LONG i = 0; i < raisedWrites; ++i)
        reference->SignalWriteCompletion();
    for (LONG i = 0; i < raisedReads; ++i)
        reference->SignalReadCompletion();
    m_bReadHoldUsed = false;
    m_bWriteHoldUsed = false;
    if (m_pRecord) {
        m_pRecord->ui64ReferenceId = 0;
        InterlockedExchange(&m_pRecord->lAliasType, keKzAliasNone);
    }
    // Comes after the loops, so the reference is still held while its counts are lowered.
    m_oReference = nullptr;
}

// ---- name

HRESULT CKzqAVContent::SetName(LPCWSTR name)
{
    CKzAutoLock lock(&m_oLock);
    if (!name)
        return KZ_E_INVALID_POINTER;
    // The text is copied, so the caller may free or change its string afterwards. An empty name is
    // accepted.
    m_sName = name;
    return S_OK;
}

HRESULT CKzqAVContent::GetName(LPWSTR buffer, ULONG size)
{
    CKzAutoLock lock(&m_oLock);
    if (!buffer)
        return KZ_E_INVALID_POINTER;
    // `size` is in characters and must cover the terminator: a name of three characters needs 4.
    // With a size of 3 the buffer gets an empty string, and with 0 it is not touched at all.
    if (m_sName.size() + 1 > size) {
        if (size > 0)
            buffer[0] = 0;
        return KZ_E_INVALID_PARAMETER;
    }
    // The copy length is in bytes and includes the terminator.
    std::memcpy(buffer, m_sName.c_str(), (m_sName.size() + 1) * sizeof(WCHAR));
    return S_OK;
}

// ---- IKzAVContentPrivate

HRESULT CKzqAVContent::EnableSynchronizationAccess()
{
    CKzAutoLock lock(&m_oLock);
    // Only records the setting, which is on from the start; the owner reads it through
    // IsSynchronizationAccessEnabled.
    m_bSynchronizationAccess = true;
    return S_OK;
}

HRESULT CKzqAVContent::DisableSynchronizationAccess()
{
    CKzAutoLock lock(&m_oLock);
    m_bSynchronizationAccess = false;
    return S_OK;
}

void CKzqAVContent::ReturnToOwnerPool(IKzAVContent* owner, const void* address, LPCSTR source, LPCSTR method,
                                      int line)
{
    KzLogText(kLogModuleId, kLogArea, kLogCategory, KZ_LOG_LEVEL_NORMAL, source, line, method,
              "AVContent NonDelegatingRelease(ReturnAVContent): %08X / %08X rc:%d, wc:%d", KzqLow32(m_ui64Identifier),
              KzqLow32(address), KzqReadRecordCount(m_pRecord, &SKzSynchroObjectRecord::lReadCount),
              KzqReadRecordCount(m_pRecord, &SKzSynchroObjectRecord::lWriteCount));
    // The pool pointer is read under the lock, but the pool is called after the lock is released,
    // so its code does not run inside this core's lock.
    IKzAVContentPoolManagerPrivate* pool = nullptr;
    {
        CKzAutoLock lock(&m_oLock);
        pool = m_pOwnerPool;
    }
    // Keep this the last step: the pool takes over the owner here, and this core is part of that
    // owner.
    if (pool)
        pool->ReturnAVContent(owner);
}

HRESULT CKzqAVContent::SetOwnerPool(IKzAVContentPoolManagerPrivate* pool)
{
    CKzAutoLock lock(&m_oLock);
    // A plain pointer with no reference taken, so the pool must outlive this setting or be cleared
    // with null first.
    m_pOwnerPool = pool;
    return S_OK;
}

HRESULT CKzqAVContent::GetWriteCompletionEventObject(CKzSystemEvent** event)
{
    CKzAutoLock lock(&m_oLock);
    // Hands out the core's own event object, which the destructor deletes; the caller must not
    // delete it or keep it longer than the core. A null `event` is ignored and still gives S_OK.
    if (event)
        *event = m_pWriteDoneEvent;
    return S_OK;
}

HRESULT CKzqAVContent::GetReadCompletionEventObject(CKzSystemEvent** event)
{
    CKzAutoLock lock(&m_oLock);
    if (event)
        *event = m_pReadDoneEvent;
    return S_OK;
}
