// Locks, events and waits.
#include "KzSync.h"

#include <cstring>

namespace {

// Returns a second, non-inheritable handle to the same kernel object with the same access rights,
// or null on failure. The caller owns it and must close it.
HANDLE DuplicateIntoThisProcess(HANDLE handle)
{
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return duplicate;
}

// A wait that ended abandoned handed the caller a mutex it is told it did not get: give
// it back, so the next user is not locked out for ever. Releasing a handle that is not a
// mutex fails without effect.
void GiveBackAbandoned(const HANDLE* handles, DWORD count)
{
    for (DWORD i = 0; i < count; ++i)
        ReleaseMutex(handles[i]);
}

} // namespace

LPSECURITY_ATTRIBUTES KzSharedObjectSecurity()
{
    // A null descriptor grants every user access, which is what the shared objects need;
    // the attributes are never written, so one record serves every caller.
    static SECURITY_ATTRIBUTES attributes = {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    return &attributes;
}

// --- CKzCriticalSection ---

CKzCriticalSection::CKzCriticalSection()
{
    InitializeCriticalSection(&m_oCriticalSection);
}

CKzCriticalSection::~CKzCriticalSection()
{
    DeleteCriticalSection(&m_oCriticalSection);
}

// A Win32 critical section has no timed wait, so 0 tries once, INFINITE blocks, and a value such
// as 50 throws. The owning thread may enter again, and each successful Wait needs its own Release.
bool CKzCriticalSection::Wait(DWORD timeoutMs)
{
    if (timeoutMs == 0)
        return TryEnterCriticalSection(&m_oCriticalSection) != FALSE;
    if (timeoutMs != INFINITE)
        throw CKzCriticalSectionException("CKzCriticalSection::Wait -> 0 or INFINITE time-outs only");
    EnterCriticalSection(&m_oCriticalSection);
    return true;
}

void CKzCriticalSection::Release()
{
    LeaveCriticalSection(&m_oCriticalSection);
}

// --- CKzHandleSyncObject ---

CKzHandleSyncObject::CKzHandleSyncObject() : m_hHandle(nullptr) {}

// The object owns only its duplicate. The caller's handle stays open and remains the caller's to
// close.
CKzHandleSyncObject::CKzHandleSyncObject(HANDLE handle) : m_hHandle(nullptr)
{
    if (!handle)
        throw CKzHandleSyncObjectException(
            "CKzHandleSyncObject::CKzHandleSyncObject -> trying to initialize with a NULL handle");
    m_hHandle = DuplicateIntoThisProcess(handle);
    if (!m_hHandle)
        throw CKzHandleSyncObjectException("CKzHandleSyncObject::CKzHandleSyncObject -> couldn't duplicate handle");
}

// Copies share one kernel object through separate handles, so a state change made through one is
// seen by the other, and either may be destroyed first.
CKzHandleSyncObject::CKzHandleSyncObject(const CKzHandleSyncObject& other) : CKzSynchronizationObject(), m_hHandle(nullptr)
{
    if (!other.m_hHandle)
        throw CKzHandleSyncObjectException(
            "CKzHandleSyncObject::CKzHandleSyncObject -> trying to initialize with an empty object");
    m_hHandle = DuplicateIntoThisProcess(other.m_hHandle);
    if (!m_hHandle)
        throw CKzHandleSyncObjectException("CKzHandleSyncObject::CKzHandleSyncObject -> couldn't duplicate handle");
}

// Only an empty object can be assigned to, so no held handle is ever replaced or leaked.
// Self-assignment throws as well, at the first check for a filled object and at the second for an
// empty one.
CKzHandleSyncObject& CKzHandleSyncObject::operator=(const CKzHandleSyncObject& other)
{
    if (m_hHandle)
        throw CKzHandleSyncObjectException("CKzHandleSyncObject::operator= -> object already holds a handle");
    if (!other.m_hHandle)
        throw CKzHandleSyncObjectException("CKzHandleSyncObject::operator= -> trying to copy an empty object");
    // Kept in a local until it is known to be valid, so a failed assignment leaves this object
    // empty.
    HANDLE duplicate = DuplicateIntoThisProcess(other.m_hHandle);
    if (!duplicate)
        throw CKzHandleSyncObjectException("CKzHandleSyncObject::operator= -> couldn't duplicate handle");
    m_hHandle = duplicate;
    return *this;
}

CKzHandleSyncObject::~CKzHandleSyncObject()
{
    if (m_hHandle)
        CloseHandle(m_hHandle);
    m_hHandle = nullptr;
}

// True means signalled and false means timed out; everything else throws, including an abandoned
// mutex. After an exception the caller holds nothing and must not call Release.
bool CKzHandleSyncObject::Wait(DWORD timeoutMs)
{
    if (!m_hHandle)
        throw CKzHandleSyncObjectException("CKzHandleSyncObject::Wait -> object not created yet");
    DWORD result = WaitForSingleObject(m_hHandle, timeoutMs);
    if (result == WAIT_OBJECT_0)
        return true;
    if (result == WAIT_TIMEOUT)
        return false;
    if (result == WAIT_ABANDONED)
        GiveBackAbandoned(&m_hHandle, 1);
    throw CKzHandleSyncObjectException("CKzHandleSyncObject::Wait -> error occurred in WaitForSingleObject");
}

// A plain handle has no general way to be given back. The mutex and the semaphore supply their own
// Release.
void CKzHandleSyncObject::Release()
{
    throw CKzHandleSyncObjectException("CKzHandleSyncObject::Release -> this is not a valid call");
}

// --- CKzMutex ---

CKzMutex::CKzMutex()
{
    // Created unowned: the constructing thread must still call Wait to hold it.
    AttachHandle(CreateMutexA(nullptr, FALSE, nullptr));
    if (!m_hHandle)
        throw CKzMutexException("CKzMutex::CKzMutex -> could not create mutex");
}

CKzMutex::CKzMutex(LPCSTR name)
{
    // If the name already exists, Windows opens that mutex instead, which is how several processes
    // come to share one lock.
    AttachHandle(CreateMutexA(KzSharedObjectSecurity(), FALSE, name));
    if (!m_hHandle)
        throw CKzMutexException("CKzMutex::CKzMutex -> could not create mutex");
}

// Windows lets only the owning thread release a mutex, so this must run on the thread whose Wait
// succeeded, once for each such Wait.
void CKzMutex::Release()
{
    if (!ReleaseMutex(m_hHandle))
        throw CKzMutexException("CKzMutex::Release -> error occurred in ReleaseMutex");
}

// --- CKzSemaphore ---

CKzSemaphore::CKzSemaphore(LONG maximumCount)
{
    // The count starts at 0, so the first Wait blocks until someone calls Release. The maximum
    // must be above zero or creation fails and this throws.
    AttachHandle(CreateSemaphoreA(nullptr, 0, maximumCount, nullptr));
    if (!m_hHandle)
        throw CKzSemaphoreException("CKzSemaphore::CKzSemaphore -> could not create a semaphore");
}

CKzSemaphore::CKzSemaphore(LPCSTR name, LONG maximumCount)
{
    // When the name already exists, the existing semaphore keeps its count and maximum, and
    // maximumCount is ignored.
    AttachHandle(CreateSemaphoreA(nullptr, 0, maximumCount, name));
    if (!m_hHandle)
        throw CKzSemaphoreException("CKzSemaphore::CKzSemaphore -> could not create a semaphore");
}

// Adds one to the count and needs no earlier Wait by this thread. It throws once the maximum is
// reached: with a maximum of 2 and no waits, the third Release fails.
void CKzSemaphore::Release()
{
    if (!ReleaseSemaphore(m_hHandle, 1, nullptr))
        throw CKzSemaphoreException("CKzSemaphore::Release -> error occurred in ReleaseSemaphore");
}

// --- CKzEvent ---

CKzEvent::CKzEvent(bool manualReset)
{
    // Starts unsignalled. With manualReset it stays set until Reset; otherwise one satisfied wait
    // clears it.
    AttachHandle(CreateEventA(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr));
    if (!m_hHandle)
        throw CKzEventException("CKzEvent::CKzEvent -> could not create an event");
}

CKzEvent::CKzEvent(LPCSTR name, bool manualReset)
{
    // For a name already in use, the existing event keeps its reset mode and its current state,
    // whatever manualReset says.
    AttachHandle(CreateEventA(KzSharedObjectSecurity(), manualReset ? TRUE : FALSE, FALSE, name));
    if (!m_hHandle)
        throw CKzEventException("CKzEvent::CKzEvent -> could not create an event");
}

void CKzEvent::Set()
{
    // Sets are not counted: two in a row on an auto-reset event, with no wait between them, let
    // only one waiter through.
    if (!SetEvent(m_hHandle))
        throw CKzEventException("CKzEvent::Set -> error occurred in SetEvent");
}

void CKzEvent::Reset()
{
    if (!ResetEvent(m_hHandle))
        throw CKzEventException("CKzEvent::Reset -> error occurred in ResetEvent");
}

// --- CKzAutoLock ---

CKzAutoLock::CKzAutoLock(CKzSynchronizationObject* object) : m_pObject(object)
{
    if (!m_pObject)
        throw CKzAutoLockException("CKzAutoLock::CKzAutoLock -> NULL CKzSynchronizationObject pointer");
    // An infinite wait cannot time out, so the result is not examined. If Wait throws, the
    // destructor does not run, and nothing is released that was not acquired.
    m_pObject->Wait(INFINITE);
}

CKzAutoLock::~CKzAutoLock()
{
    // An exception leaving a destructor would end the program, so a failed Release is dropped
    // silently here.
    try {
        m_pObject->Release();
    } catch (...) {
    }
    m_pObject = nullptr;
}

// --- WaitForAll, WaitForAny ---

namespace {

// Copies the objects' handles in the caller's order; throws with the caller's name.
void CollectHandles(const char* function, CKzHandleSyncObject** objects, INT count, HANDLE* handles)
{
    std::string prefix(function);
    // The callers' arrays hold MAXIMUM_WAIT_OBJECTS entries, so the count is checked before
    // anything is written: 0 and 65 both throw.
    if (count < 1 || count > MAXIMUM_WAIT_OBJECTS)
        throw CKzHandleSyncObjectException(prefix + " -> invalid sync object count");
    if (!objects)
        throw CKzHandleSyncObjectException(prefix + " -> invalid sync object pointer");
    for (INT i = 0; i < count; ++i) {
        if (!objects[i])
            throw CKzHandleSyncObjectException(prefix + " -> invalid sync object pointer");
        // handles[i] belongs to objects[i]; WaitForAny relies on this when it returns an index.
        handles[i] = objects[i]->GetHandle();
    }
}

} // namespace

// No object is acquired until all are signalled together, so a false return, meaning time-out,
// leaves every one of them untouched.
bool WaitForAll(CKzHandleSyncObject** objects, INT count, DWORD timeoutMs)
{
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    CollectHandles("WaitForAll", objects, count, handles);
    DWORD result = WaitForMultipleObjects(static_cast<DWORD>(count), handles, TRUE, timeoutMs);
    if (result == WAIT_TIMEOUT)
        return false;
    if (result < WAIT_OBJECT_0 + static_cast<DWORD>(count))
        return true;
    // Wait-all acquired every object, one of them abandoned: give the mutexes back.
    if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + static_cast<DWORD>(count))
        GiveBackAbandoned(handles, static_cast<DWORD>(count));
    throw CKzHandleSyncObjectException("WaitForAll -> WaitForMultipleObjects failed");
}

// Returns the index in objects of the one that ended the wait, the lowest if several are
// signalled, or -1 on time-out. Only that object is acquired.
INT WaitForAny(CKzHandleSyncObject** objects, INT count, DWORD timeoutMs)
{
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    CollectHandles("WaitForAny", objects, count, handles);
    DWORD result = WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, timeoutMs);
    if (result == WAIT_TIMEOUT)
        return -1;
    if (result < WAIT_OBJECT_0 + static_cast<DWORD>(count))
        return static_cast<INT>(result - WAIT_OBJECT_0);
    // The offset names the abandoned mutex: WAIT_ABANDONED_0 + 1 means handles[1]. Only that one
    // was acquired, so only that one is given back, unlike in WaitForAll.
    if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + static_cast<DWORD>(count))
        GiveBackAbandoned(&handles[result - WAIT_ABANDONED_0], 1);
    throw CKzHandleSyncObjectException("WaitForAny -> WaitForMultipleObjects failed");
}

// --- CKzSystemEvent ---

namespace {

constexpr char kGlobalPrefix[] = "Global\\";
// The prefix takes 7 of the 64 bytes, which leaves a field of 57: a name of up to 56 characters
// and its terminator.
constexpr SIZE_T kOpenNameBufferBytes = 64;
// The longest name that fits the buffer after the prefix, plus its terminator.
constexpr SIZE_T kOpenNameFieldBytes = kOpenNameBufferBytes - (sizeof(kGlobalPrefix) - 1);

} // namespace

// Uses the name exactly as given, whereas the opening constructors put "Global\" in front. Failure
// is reported only through result, without an exception, and result may be null.
CKzSystemEvent::CKzSystemEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name,
                               HRESULT* result, void* context)
    : m_hEvent(nullptr), m_pContext(context)
{
    m_hEvent = CreateEventA(attributes, manualReset, initialState, name);
    if (result)
        *result = m_hEvent ? S_OK : KZ_SYSTEM_EVENT_E_CREATE;
}

CKzSystemEvent::CKzSystemEvent(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name, HRESULT* result, void* context)
    : m_hEvent(nullptr), m_pContext(context)
{
    Open(desiredAccess, inheritHandle, name, kOpenNameFieldBytes, result);
}

// For a name stored in a fixed-size field: nothing beyond nameFieldBytes is read, even when the
// terminator is absent.
CKzSystemEvent::CKzSystemEvent(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name, SIZE_T nameFieldBytes,
                               HRESULT* result, void* context)
    : m_hEvent(nullptr), m_pContext(context)
{
    Open(desiredAccess, inheritHandle, name, nameFieldBytes, result);
}

void CKzSystemEvent::Open(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name, SIZE_T nameFieldBytes,
                          HRESULT* result)
{
    // The name is read only inside its field and must end there; a name that would not
    // fit after "Global\" is refused rather than cut into another object's name.
    char globalName[kOpenNameBufferBytes];
    SIZE_T reach = nameFieldBytes < kOpenNameFieldBytes ? nameFieldBytes : kOpenNameFieldBytes;
    // A length equal to reach marks a null name or one with no terminator in range. With a reach
    // of 57, 56 characters pass and fill the buffer exactly (7 + 56 + 1 = 64), while 57 are
    // refused.
    SIZE_T length = name ? strnlen(name, reach) : reach;
    if (name && length < reach) {
        memcpy(globalName, kGlobalPrefix, sizeof(kGlobalPrefix) - 1);
        memcpy(globalName + sizeof(kGlobalPrefix) - 1, name, length + 1);
        m_hEvent = OpenEventA(desiredAccess, inheritHandle, globalName);
    }
    // A refused name and a failed OpenEventA both leave the handle null and give the same code.
    if (result)
        *result = m_hEvent ? S_OK : KZ_SYSTEM_EVENT_E_OPEN;
}

CKzSystemEvent::~CKzSystemEvent()
{
    if (m_hEvent)
        CloseHandle(m_hEvent);
}

// Errors come back as codes here, not exceptions. After a failed construction the handle is null,
// so the call fails and returns its error code.
HRESULT CKzSystemEvent::Set()
{
    return SetEvent(m_hEvent) ? S_OK : KZ_SYSTEM_EVENT_E_SET;
}

HRESULT CKzSystemEvent::Reset()
{
    return ResetEvent(m_hEvent) ? S_OK : KZ_SYSTEM_EVENT_E_RESET;
}

// Wakes only threads already waiting at this moment and leaves the event unsignalled; a thread
// that starts waiting just afterwards misses the pulse.
HRESULT CKzSystemEvent::Pulse()
{
    return PulseEvent(m_hEvent) ? S_OK : KZ_SYSTEM_EVENT_E_PULSE;
}

// Returns the raw Win32 result. Success is WAIT_OBJECT_0, which is 0, so it must not be tested as
// a boolean.
DWORD CKzSystemEvent::Wait(DWORD timeoutMs)
{
    return WaitForSingleObject(m_hEvent, timeoutMs);
}

// Waits on the caller's handles alone; this object's own event takes part only if its handle is in
// the array. The result is again the raw Win32 value.
DWORD CKzSystemEvent::WaitForMultiple(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs)
{
    return WaitForMultipleObjects(count, handles, waitAll, timeoutMs);
}
