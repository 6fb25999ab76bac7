// Locks, events and waits: one lockable interface (CKzSynchronizationObject) over critical
// sections, mutexes, semaphores and events, so that the scoped lock CKzAutoLock works on
// any of them. Every failing Win32 call is thrown as the class's own exception (see
// KzExceptions.h) with a fixed text; nothing is logged at the throw.
//
// None of these classes locks itself: one owner constructs and destroys an object while
// other threads call Wait, Release, Set and Reset on it.
#pragma once

#include <windows.h>

#include "KzExceptions.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

class CKzSynchronizationObject
{
public:
    virtual ~CKzSynchronizationObject() = default;
    // True when the object was obtained or signalled, false when the time-out ran out.
    virtual bool Wait(DWORD timeoutMs) = 0;
    virtual void Release() = 0;
};

// A process-local lock that its owning thread may enter again.
class CKzCriticalSection : public CKzSynchronizationObject
{
public:
    CKzCriticalSection();
    ~CKzCriticalSection() override;
    CKzCriticalSection(const CKzCriticalSection&) = delete;
    CKzCriticalSection& operator=(const CKzCriticalSection&) = delete;

    // Time-outs 0 (try) and INFINITE only.
    bool Wait(DWORD timeoutMs) override;
    void Release() override;

private:
    CRITICAL_SECTION m_oCriticalSection;
};

// A kernel object handle. Copying duplicates the handle; destroying closes it.
class CKzHandleSyncObject : public CKzSynchronizationObject
{
public:
    CKzHandleSyncObject();
    // Keeps a duplicate of handle; the caller keeps its own.
    explicit CKzHandleSyncObject(HANDLE handle);
    CKzHandleSyncObject(const CKzHandleSyncObject& other);
    CKzHandleSyncObject& operator=(const CKzHandleSyncObject& other);
    ~CKzHandleSyncObject() override;

    // WaitForSingleObject. An abandoned mutex counts as a failed wait: the ownership it
    // handed over is given back before the exception leaves, so the mutex is never left
    // owned by a caller that was told the wait failed.
    bool Wait(DWORD timeoutMs) override;
    // Not valid for a bare handle object, an event or a thread: always throws.
    void Release() override;

    HANDLE GetHandle() const { return m_hHandle; }

protected:
    // Takes ownership of a handle the derived class created (null allowed).
    void AttachHandle(HANDLE handle) { m_hHandle = handle; }

    HANDLE m_hHandle;
};

class CKzMutex : public CKzHandleSyncObject
{
public:
    // An unnamed mutex, not owned.
    CKzMutex();
    // The named mutex, created or opened; processes that name it share it.
    explicit CKzMutex(LPCSTR name);

    void Release() override;
};

class CKzSemaphore : public CKzHandleSyncObject
{
public:
    // Initial count 0.
    explicit CKzSemaphore(LONG maximumCount);
    CKzSemaphore(LPCSTR name, LONG maximumCount);

    void Release() override;
};

class CKzEvent : public CKzHandleSyncObject
{
public:
    // Initially not signalled.
    explicit CKzEvent(bool manualReset);
    CKzEvent(LPCSTR name, bool manualReset);

    void Set();
    void Reset();
};

// The scoped lock: waits without time-out on construction, releases on destruction
// (dropping any exception of the release).
class CKzAutoLock
{
public:
    explicit CKzAutoLock(CKzSynchronizationObject* object);
    ~CKzAutoLock();
    CKzAutoLock(const CKzAutoLock&) = delete;
    CKzAutoLock& operator=(const CKzAutoLock&) = delete;

private:
    CKzSynchronizationObject* m_pObject;
};

// Waits for all of 1..64 objects: false on time-out. Throws CKzHandleSyncObjectException
// for a bad count, a null entry or a failed (also abandoned) wait.
bool WaitForAll(CKzHandleSyncObject** objects, INT count, DWORD timeoutMs);
// Waits for any of 1..64 objects: the lowest signalled index, -1 on time-out.
INT WaitForAny(CKzHandleSyncObject** objects, INT count, DWORD timeoutMs);

// Base of the waitable objects that report result codes instead of throwing.
class SKzSystemWaitableObject
{
public:
    virtual ~SKzSystemWaitableObject() = default;
};

// An event reported through result codes (0 for success); opens the events that the
// kernel drivers publish under "Global\".
class CKzSystemEvent : public SKzSystemWaitableObject
{
public:
    // CreateEventA with the name unchanged; *result 0 or 0x81110004.
    CKzSystemEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name,
                   HRESULT* result, void* context);
    // OpenEventA on "Global\" + name; *result 0 or 0x81110005. The name must end inside
    // its first 57 bytes (at most 56 characters, the longest that fits after the prefix).
    CKzSystemEvent(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name, HRESULT* result, void* context);
    // The same for a name held in a fixed field of nameFieldBytes bytes (a driver's
    // record): the terminator must lie inside the field, and the name must fit.
    CKzSystemEvent(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name, SIZE_T nameFieldBytes, HRESULT* result,
                   void* context);
    ~CKzSystemEvent() override;
    CKzSystemEvent(const CKzSystemEvent&) = delete;
    CKzSystemEvent& operator=(const CKzSystemEvent&) = delete;

    HRESULT Set();
    HRESULT Reset();
    HRESULT Pulse();
    // The raw wait result.
    DWORD Wait(DWORD timeoutMs);
    // WaitForMultipleObjects on the caller's handles (not this object's); the raw result.
    DWORD WaitForMultiple(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs);

    HANDLE GetHandle() const { return m_hEvent; }
    void* GetContext() const { return m_pContext; }

private:
    void Open(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name, SIZE_T nameFieldBytes, HRESULT* result);

    HANDLE m_hEvent;
    void* m_pContext;
};

#define KZ_SYSTEM_EVENT_E_CREATE ((HRESULT)0x81110004)
#define KZ_SYSTEM_EVENT_E_OPEN ((HRESULT)0x81110005)
#define KZ_SYSTEM_EVENT_E_SET ((HRESULT)0x81110006)
#define KZ_SYSTEM_EVENT_E_RESET ((HRESULT)0x81110007)
#define KZ_SYSTEM_EVENT_E_PULSE ((HRESULT)0x81110008)

// The security of the system's shared named objects (services and user processes open
// each other's objects), not inheritable.
LPSECURITY_ATTRIBUTES KzSharedObjectSecurity();

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
