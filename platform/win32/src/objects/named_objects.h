// Creating and opening objects by name, shared by every kind. Creating a name that
// exists opens it (ERROR_ALREADY_EXISTS) when it is of the same kind and fails with
// ERROR_INVALID_HANDLE otherwise; a new object is initialised by the caller's function.
#pragma once

#include <functional>
#include <string>

#include "kzwin/types.h"
#include "objects/shared_layout.h"

namespace kzwin::objects {

class KernelScope;

// Returns 0 or a Win32 error; the object is destroyed again on error.
using ObjectInit = std::function<DWORD(KernelScope& k, ObjectSlot& object, uint32_t index)>;

// `name` is already normalised ("" for unnamed).
HANDLE CreateObject(ObjectType type, const std::string& name, uint32_t access, BOOL inherit, const ObjectInit& init);
HANDLE OpenObject(ObjectType type, const std::string& name, uint32_t desiredAccess, BOOL inherit);

// The same from the caller's narrow or wide name.
template <typename Char>
HANDLE CreateNamedObject(ObjectType type, const Char* name, uint32_t access, LPSECURITY_ATTRIBUTES attributes,
                         const ObjectInit& init);
template <typename Char>
HANDLE OpenNamedObject(ObjectType type, const Char* name, uint32_t desiredAccess, BOOL inherit);

} // namespace kzwin::objects

#include "kzwin/error.h"
#include "objects/kernel_scope.h"

namespace kzwin::objects {

inline BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Runs `use(k, object, index)` (returning 0 or a Win32 error) on the object of a handle
// of the given kind, under the dispatcher lock, after checking the access. False when
// the namespace cannot be reached (the last error is set then); otherwise true, with
// *error 0 or the error of the check or of `use`, for the caller to report.
template <typename Use>
bool VisitObject(HANDLE handle, ObjectType type, uint32_t access, Use use, DWORD* error)
{
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return false;
    KernelScope k(*ns);
    uint32_t index = 0;
    *error = k.handles().Resolve(handle, TypeBit(type), access, &index);
    if (!*error)
        *error = use(k, k.state().objects[index], index);
    return true;
}

// The same for a call that reads or changes the object: FALSE with the last error set
// when the check or `use` fails.
template <typename Use>
BOOL UseObject(HANDLE handle, ObjectType type, uint32_t access, Use use)
{
    DWORD error = 0;
    if (!VisitObject(handle, type, access, use, &error))
        return FALSE;
    return error ? Fail(error) : TRUE;
}

// Runs `make(k, error)` under the dispatcher lock; it returns a new handle, or null with
// `error` set. Null with the last error set when it fails or the namespace cannot be
// reached.
template <typename Make>
HANDLE MakeHandle(Make make)
{
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return nullptr;
    DWORD error = 0;
    HANDLE handle;
    {
        KernelScope k(*ns);
        handle = make(k, error);
    }
    if (!handle)
        SetLastError(error);
    return handle;
}

// The id (pid or tid) of the object of a process or thread handle; 0 with the last error
// set when the handle is not one of the kind.
DWORD ObjectIdOfHandle(HANDLE handle, ObjectType type);

} // namespace kzwin::objects
