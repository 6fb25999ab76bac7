// CloseHandle, DuplicateHandle and the handle flags.
#include "kzwin/handles.h"
#include "kzwin/error.h"
#include "kzwin/process.h"
#include "objects/access_rights.h"
#include "objects/kernel_scope.h"
#include "objects/named_objects.h"

using namespace kzwin::objects;

namespace {

// The record of the process a process handle names, for duplication (kNone: error set).
uint32_t DuplicationRecord(KernelScope& k, HANDLE process, DWORD* error)
{
    uint32_t index = 0;
    // The calling process needs no rights check on itself.
    if (process == kCurrentProcessPseudo)
        return k.self();
    if ((*error = k.handles().Resolve(process, TypeBit(ObjectType::Process), PROCESS_DUP_HANDLE, &index)))
        return kNone;
    // The slot stores its process record plus one, with 0 for none. A process object can outlast
    // its process while handles to it stay open, so the record must also be attached and alive
    // before its handle table is used.
    const ObjectSlot& o = k.state().objects[index];
    ProcessRecord* record = o.process ? k.processes().Get(o.process - 1) : nullptr;
    if (!record || !record->attached || !k.processes().IsAlive(o.process - 1)) {
        *error = ERROR_INVALID_HANDLE;
        return kNone;
    }
    return o.process - 1;
}

} // namespace

BOOL WINAPI CloseHandle(HANDLE object)
{
    // Pseudo-handles own no table entry, so there is nothing to close and the call succeeds.
    if (object == kCurrentProcessPseudo || object == kCurrentThreadPseudo)
        return TRUE;
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return FALSE;
    // Kept outside the scope so that Fail runs after it has ended, when objects dropped at its end
    // can no longer overwrite the last error.
    DWORD error;
    {
        KernelScope k(*ns);
        error = k.handles().Close(object);
    }
    return error ? Fail(error) : TRUE;
}

BOOL WINAPI DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                            DWORD desiredAccess, BOOL inheritHandle, DWORD options)
{
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return FALSE;
    DWORD error = 0;
    HANDLE result = nullptr;
    {
        KernelScope k(*ns);
        uint32_t from = DuplicationRecord(k, sourceProcess, &error);
        // The target is looked up only when the source was found, so the first error is the one
        // reported.
        uint32_t to = from == kNone ? kNone : DuplicationRecord(k, targetProcess, &error);
        if (from != kNone && to != kNone) {
            HandleTable sourceTable = k.HandlesOf(from);
            bool pseudo = source == kCurrentProcessPseudo || source == kCurrentThreadPseudo;
            uint32_t object = 0;
            if (pseudo && from != k.self())
                error = ERROR_NOT_SUPPORTED; // another process's pseudo-handles mean that process
            else
                error = sourceTable.Resolve(source, ~0u, 0, &object);
            if (!error && (from != k.self() || to != k.self()) &&
                k.state().objects[object].type == static_cast<uint32_t>(ObjectType::Local))
                error = ERROR_NOT_SUPPORTED; // private to this process
            // With a null target no handle is made, but the source is still checked and can be
            // closed below. Together with DUPLICATE_CLOSE_SOURCE this closes a handle in another
            // process.
            if (!error && target) {
                ObjectType type = static_cast<ObjectType>(k.state().objects[object].type);
                uint32_t access = MapAccess(type, desiredAccess);
                // The same access means what the source entry grants. A pseudo-handle has no entry
                // and carries every right, so its copy gets all access for the type.
                if (options & DUPLICATE_SAME_ACCESS) {
                    HandleEntry* e = pseudo ? nullptr : sourceTable.Entry(source);
                    access = e ? e->access : AllAccess(type);
                }
                result = k.HandlesOf(to).Insert(object, access, inheritHandle ? HANDLE_FLAG_INHERIT : 0, &error);
            }
            // This runs even after an error, as on Windows. It must follow Insert, whose new
            // reference keeps the object alive when the source was its last handle.
            if ((options & DUPLICATE_CLOSE_SOURCE) && !pseudo)
                sourceTable.Close(source);
        }
    }
    if (error)
        return Fail(error);
    if (target)
        *target = result;
    return TRUE;
}

BOOL WINAPI GetHandleInformation(HANDLE object, LPDWORD flags)
{
    if (!flags)
        return Fail(ERROR_INVALID_PARAMETER);
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return FALSE;
    DWORD value = 0;
    bool found;
    {
        KernelScope k(*ns);
        // Entry knows only real handles: the pseudo-handles -1 and -2 are not multiples of 4, so
        // they end in ERROR_INVALID_HANDLE.
        HandleEntry* e = k.handles().Entry(object);
        found = e != nullptr;
        if (e)
            value = e->flags;
    }
    if (!found)
        return Fail(ERROR_INVALID_HANDLE);
    *flags = value;
    return TRUE;
}

BOOL WINAPI SetHandleInformation(HANDLE object, DWORD mask, DWORD flags)
{
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return FALSE;
    bool found;
    {
        KernelScope k(*ns);
        HandleEntry* e = k.handles().Entry(object);
        found = e != nullptr;
        if (e) {
            // Bits outside these two are ignored. An entry with only HANDLE_FLAG_INHERIT (1),
            // given mask 2 and flags 2, becomes (1 & ~2) | (2 & 2) = 3, so the inherit flag
            // survives.
            mask &= HANDLE_FLAG_INHERIT | HANDLE_FLAG_PROTECT_FROM_CLOSE;
            e->flags = (e->flags & ~mask) | (flags & mask);
        }
    }
    return found ? TRUE : Fail(ERROR_INVALID_HANDLE);
}
