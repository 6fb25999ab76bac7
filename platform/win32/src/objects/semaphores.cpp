// Semaphores: a count between 0 and a maximum; each satisfied wait takes one.
#include "kzwin/sync.h"
#include "objects/named_objects.h"

using namespace kzwin::objects;

namespace {

template <typename Char>
HANDLE CreateSemaphoreT(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, const Char* name)
{
    // A count of 0 is valid and makes the first waiters block, but the maximum must be at least 1.
    // An initial count of 3 with a maximum of 2 is refused before any object is made.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateNamedObject(ObjectType::Semaphore, name, SEMAPHORE_ALL_ACCESS, attributes,
                             [initialCount, maximumCount](KernelScope&, ObjectSlot& o, uint32_t) -> DWORD {
                                 o.count = initialCount;
                                 o.maximum = maximumCount;
                                 return 0;
                             });
}

} // namespace

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name)
{
    return CreateSemaphoreT(attributes, initialCount, maximumCount, name);
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name)
{
    return CreateSemaphoreT(attributes, initialCount, maximumCount, name);
}

HANDLE WINAPI OpenSemaphoreA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name)
{
    return OpenNamedObject(ObjectType::Semaphore, name, desiredAccess, inheritHandle);
}

HANDLE WINAPI OpenSemaphoreW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name)
{
    return OpenNamedObject(ObjectType::Semaphore, name, desiredAccess, inheritHandle);
}

BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount)
{
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Filled inside the callback and copied out only on success, so a failed call leaves the
    // caller's variable untouched.
    LONG previous = 0;
    BOOL ok = UseObject(semaphore, ObjectType::Semaphore, SEMAPHORE_MODIFY_STATE,
                        [releaseCount, &previous](KernelScope& k, ObjectSlot& o, uint32_t i) -> DWORD {
                            // All or nothing: with a count of 3 and a maximum of 5, releasing 2
                            // gives 5, while releasing 3 fails and leaves the count at 3. The sum
                            // is taken in 64 bits because 2147483647 + 1 would overflow a LONG and
                            // slip past the check.
                            if (static_cast<int64_t>(o.count) + releaseCount > o.maximum)
                                return ERROR_TOO_MANY_POSTS;
                            previous = o.count;
                            o.count += releaseCount;
                            // Called after the count is raised, so that the dispatcher finds the
                            // new units when it looks at the waiters. With an empty wait list
                            // there is nobody to wake.
                            if (o.waitHead)
                                k.dispatcher().Signalled(i);
                            return 0;
                        });
    if (ok && previousCount)
        *previousCount = previous;
    return ok;
}
