/*
 * Creates and opens objects by name for the kinds that share the object table. The templates turn
 * the caller's narrow or wide name into its normalised form before any lock is taken, then hand it
 * to CreateObject or OpenObject. These do the lookup, the allocation and the handle insertion
 * inside one MakeHandle call, under a single hold of the dispatcher lock, so two processes
 * creating the same name cannot both find it missing.
 */
#include "objects/named_objects.h"

#include "kzwin/error.h"
#include "kzwin/handles.h"
#include "objects/access_rights.h"
#include "objects/kernel_scope.h"
#include "objects/object_names.h"

namespace kzwin::objects {

HANDLE CreateObject(ObjectType type, const std::string& name, uint32_t access, BOOL inherit, const ObjectInit& init)
{
    bool existed = false;
    HANDLE handle = MakeHandle([&](KernelScope& k, DWORD& error) {
        HANDLE made = nullptr;
        uint32_t flags = inherit ? HANDLE_FLAG_INHERIT : 0;
        uint32_t index = kNone;
        // Unnamed objects skip the lookup, so each such call makes a new object.
        if (!name.empty()) {
            // A name held only by processes that died is free again.
            k.processes().ReclaimDead();
            index = k.objects().Find(name);
        }
        if (index != kNone) {
            if (k.state().objects[index].type != static_cast<uint32_t>(type))
                error = ERROR_INVALID_HANDLE;
            else {
                // The existing object is left as it is: `init` is not run, and only a further
                // handle to it is made.
                made = k.handles().Insert(index, access, flags, &error);
                existed = true;
            }
        } else {
            index = k.objects().Allocate(type, name);
            if (index == kNone)
                error = ERROR_NOT_ENOUGH_MEMORY;
            else {
                // Runs while the lock is still held and before a handle exists, so no other
                // process can see the object half set up. An empty `init` counts as success.
                error = init ? init(k, k.state().objects[index], index) : 0;
                if (!error)
                    made = k.handles().Insert(index, access, flags, &error);
                // Covers both a failed `init` and a failed Insert. Without a handle nothing would
                // ever close the object, so its slot is given back here.
                if (!made)
                    k.objects().Destroy(index);
            }
        }
        return made;
    });
    // The last error is set on success as well, since it is how a caller tells a new object from
    // an opened one. On failure MakeHandle has already set it.
    if (handle)
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE OpenObject(ObjectType type, const std::string& name, uint32_t desiredAccess, BOOL inherit)
{
    if (name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    HANDLE handle = MakeHandle([&](KernelScope& k, DWORD& error) -> HANDLE {
        // Done before the lookup, as in CreateObject, so that a name kept only by dead processes
        // is reported as not found.
        k.processes().ReclaimDead();
        uint32_t index = k.objects().Find(name);
        if (index == kNone)
            error = ERROR_FILE_NOT_FOUND;
        else if (k.state().objects[index].type != static_cast<uint32_t>(type))
            error = ERROR_INVALID_HANDLE;
        else
            return k.handles().Insert(index, MapAccess(type, desiredAccess), inherit ? HANDLE_FLAG_INHERIT : 0,
                                      &error);
        return nullptr;
    });
    if (handle)
        SetLastError(ERROR_SUCCESS);
    return handle;
}

// UseObject sets the last error when the handle fails its check; the id then keeps its starting
// value of 0.
DWORD ObjectIdOfHandle(HANDLE handle, ObjectType type)
{
    DWORD id = 0;
    UseObject(handle, type, 0, [&id](KernelScope&, ObjectSlot& o, uint32_t) {
        id = o.id;
        return DWORD{0};
    });
    return id;
}

// A null name is passed on and normalises to the empty one, which makes an unnamed object. The
// handle is inheritable only if the attributes are given and say so.
template <typename Char>
HANDLE CreateNamedObject(ObjectType type, const Char* name, uint32_t access, LPSECURITY_ATTRIBUTES attributes,
                         const ObjectInit& init)
{
    std::string normalised;
    if (DWORD error = NormalizeName(name, &normalised)) {
        SetLastError(error);
        return nullptr;
    }
    return CreateObject(type, normalised, access, attributes ? attributes->bInheritHandle : FALSE, init);
}

template <typename Char>
HANDLE OpenNamedObject(ObjectType type, const Char* name, uint32_t desiredAccess, BOOL inherit)
{
    // Opening needs a name: null gives ERROR_INVALID_PARAMETER here, while an empty string gets as
    // far as OpenObject and gives ERROR_FILE_NOT_FOUND.
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string normalised;
    if (DWORD error = NormalizeName(name, &normalised)) {
        SetLastError(error);
        return nullptr;
    }
    return OpenObject(type, normalised, desiredAccess, inherit);
}

// The template bodies are in this source file, so other files can link only against the character
// types instantiated here.
template HANDLE CreateNamedObject<char>(ObjectType, const char*, uint32_t, LPSECURITY_ATTRIBUTES, const ObjectInit&);
template HANDLE CreateNamedObject<WCHAR>(ObjectType, const WCHAR*, uint32_t, LPSECURITY_ATTRIBUTES,
                                         const ObjectInit&);
template HANDLE OpenNamedObject<char>(ObjectType, const char*, uint32_t, BOOL);
template HANDLE OpenNamedObject<WCHAR>(ObjectType, const WCHAR*, uint32_t, BOOL);

} // namespace kzwin::objects
