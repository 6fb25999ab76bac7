// Mutexes: owned by one thread at a time, recursively; released only by their owner.
// When the owner ends (its thread or its whole process) while owning one, the mutex is
// abandoned: the next waiter gets WAIT_ABANDONED and the ownership.
#include "kzwin/sync.h"
#include "objects/access_rights.h"
#include "objects/named_objects.h"

using namespace kzwin::objects;

namespace {

// The initialiser runs only when CreateObject makes a new object. Asking for initial ownership of
// a name that already exists therefore opens the mutex without taking it, and `owned` stays false.
template <typename Char>
HANDLE CreateMutexT(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, const Char* name, uint32_t access)
{
    bool owned = false;
    HANDLE h = CreateNamedObject(ObjectType::Mutex, name, access, attributes,
                                 [initialOwner, &owned](KernelScope& k, ObjectSlot& o, uint32_t) -> DWORD {
                                     if (initialOwner) {
                                         o.ownerTid = CurrentTid();
                                         o.ownerProcess = k.selfRef();
                                         o.recursion = 1;
                                         owned = true;
                                     }
                                     return 0;
                                 });
    // Needed only when the initialiser recorded this thread as owner; merely opening a mutex adds
    // no ownership that would have to be abandoned.
    if (owned)
        ArmMutexAbandonAtThreadExit();
    return h;
}

} // namespace

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name)
{
    return CreateMutexT(attributes, initialOwner, name, MUTEX_ALL_ACCESS);
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name)
{
    return CreateMutexT(attributes, initialOwner, name, MUTEX_ALL_ACCESS);
}

HANDLE WINAPI CreateMutexExA(LPSECURITY_ATTRIBUTES attributes, LPCSTR name, DWORD flags, DWORD desiredAccess)
{
    // Only the initial-owner bit of the flags is looked at. The access is mapped here because
    // CreateObject stores what it is given, whereas OpenObject does its own mapping.
    return CreateMutexT(attributes, (flags & CREATE_MUTEX_INITIAL_OWNER) != 0, name,
                        MapAccess(ObjectType::Mutex, desiredAccess));
}

HANDLE WINAPI CreateMutexExW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags, DWORD desiredAccess)
{
    return CreateMutexT(attributes, (flags & CREATE_MUTEX_INITIAL_OWNER) != 0, name,
                        MapAccess(ObjectType::Mutex, desiredAccess));
}

HANDLE WINAPI OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name)
{
    return OpenNamedObject(ObjectType::Mutex, name, desiredAccess, inheritHandle);
}

HANDLE WINAPI OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name)
{
    return OpenNamedObject(ObjectType::Mutex, name, desiredAccess, inheritHandle);
}

// Asks for no access right on the handle, because ownership decides. With a recursion count of 2,
// the first call leaves 1 and the mutex stays owned; the second reaches 0 and frees it.
BOOL WINAPI ReleaseMutex(HANDLE mutex)
{
    uint32_t tid = CurrentTid();
    return UseObject(mutex, ObjectType::Mutex, 0, [tid](KernelScope& k, ObjectSlot& o, uint32_t i) -> DWORD {
        // Both the thread and the process record must match. The test for 0 keeps the unsigned
        // count from wrapping round in the decrement below.
        if (o.ownerTid != tid || o.ownerProcess != k.selfRef() || o.recursion == 0)
            return ERROR_NOT_OWNER;
        if (--o.recursion == 0) {
            // The owner is cleared before the dispatcher is told, so the mutex is already free
            // when the waiters are considered.
            o.ownerTid = 0;
            o.ownerProcess = 0;
            if (o.waitHead)
                k.dispatcher().Signalled(i);
        }
        return 0;
    });
}
