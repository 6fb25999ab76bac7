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

// Runs `change(k, object, index)` (returning 0 or a Win32 error) on the object of a
// handle of the given kind, under the dispatcher lock, after checking the access.
template <typename Change>
BOOL ChangeObject(HANDLE handle, ObjectType type, uint32_t access, Change change)
{
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return FALSE;
    DWORD error;
    {
        KernelScope k(*ns);
        uint32_t index = 0;
        error = k.handles().Resolve(handle, TypeBit(type), access, &index);
        if (!error)
            error = change(k, k.state().objects[index], index);
    }
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

} // namespace kzwin::objects
