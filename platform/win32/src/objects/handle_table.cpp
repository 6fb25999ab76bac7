/*
 * Maps handle values to object indexes in the entry array of one process record, and keeps object
 * references in step with it. Insert fills a free entry and adds a reference; Close and CloseAll
 * empty entries and release theirs. Resolve takes no reference, so its index is for use within the
 * same KernelScope.
 */
#include "objects/handle_table.h"

#include "kzwin/handles.h"
#include "objects/kernel_scope.h"

namespace kzwin::objects {

HANDLE HandleTable::Insert(uint32_t object, uint32_t access, uint32_t flags, DWORD* error)
{
    ObjectSlot* slot = k_.objects().Get(object);
    if (!slot) {
        *error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    // The lowest free entry is reused first, as Windows reuses small handle values;
    // handleHint is a lower bound of the free entries.
    ProcessRecord& record = Record();
    // The clamp keeps the scan inside entries_ whatever the record holds.
    uint32_t high = record.handleHigh < kMaxHandles ? record.handleHigh : kMaxHandles;
    for (uint32_t i = record.handleHint < high ? record.handleHint : high; i < kMaxHandles; ++i) {
        HandleEntry& e = entries_[i];
        if (e.object != 0)
            continue;
        // The index is stored plus one so that 0 can mean a free entry. The generation lets Entry
        // refuse the handle once the slot has been reused.
        e.object = object + 1;
        e.generation = slot->generation;
        e.access = access;
        e.flags = flags & (HANDLE_FLAG_INHERIT | HANDLE_FLAG_PROTECT_FROM_CLOSE);
        record.handleHint = i + 1;
        if (record.handleHigh <= i)
            record.handleHigh = i + 1;
        ++record.handleCount;
        k_.objects().AddRef(object);
        // Entry 0 gives handle 4 and entry 1 gives 8, so a handle is never null.
        return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(i + 1) * 4);
    }
    *error = ERROR_TOO_MANY_OPEN_FILES;
    return nullptr;
}

DWORD HandleTable::Resolve(HANDLE handle, uint32_t typeMask, uint32_t access, uint32_t* object)
{
    uint32_t index = kNone;
    uint32_t granted = ~0u; // pseudo-handles carry every right
    if (handle == kCurrentProcessPseudo) {
        index = Record().processObject - 1;
    } else if (handle == kCurrentThreadPseudo) {
        index = k_.threads().Current();
    } else {
        HandleEntry* e = Entry(handle);
        if (!e)
            return ERROR_INVALID_HANDLE;
        index = e->object - 1;
        granted = e->access;
    }
    // The kind is checked before the rights, as a handle of another kind is no handle
    // for the operation at all.
    ObjectSlot* slot = k_.objects().Get(index);
    if (!slot || (TypeBit(static_cast<ObjectType>(slot->type)) & typeMask) == 0)
        return ERROR_INVALID_HANDLE;
    if ((granted & access) != access)
        return ERROR_ACCESS_DENIED;
    *object = index;
    return 0;
}

DWORD HandleTable::Close(HANDLE handle)
{
    HandleEntry* e = Entry(handle);
    if (!e)
        return ERROR_INVALID_HANDLE;
    if (e->flags & HANDLE_FLAG_PROTECT_FROM_CLOSE)
        return ERROR_INVALID_HANDLE;
    uint32_t object = e->object - 1;
    *e = HandleEntry{};
    ProcessRecord& record = Record();
    // The hint must not stay above a free entry. With the hint at 7, closing entry 2 lowers it to
    // 2, and the next Insert returns handle 12.
    uint32_t index = static_cast<uint32_t>(e - entries_);
    if (index < record.handleHint)
        record.handleHint = index;
    if (record.handleCount > 0)
        --record.handleCount;
    k_.objects().Release(object);
    return 0;
}

void HandleTable::CloseAll()
{
    // Entries protected from closing are emptied too, as the flag is not looked at here.
    ProcessRecord& record = Record();
    uint32_t high = record.handleHigh < kMaxHandles ? record.handleHigh : kMaxHandles;
    for (uint32_t i = 0; i < high; ++i) {
        HandleEntry& e = entries_[i];
        if (e.object == 0)
            continue;
        ObjectSlot* slot = k_.objects().FromRef(e.object);
        uint32_t object = e.object - 1;
        // On a mismatch the slot now holds a different object, and releasing it would drop a
        // reference that belongs to someone else.
        bool valid = slot && slot->generation == e.generation;
        e = HandleEntry{};
        if (valid)
            k_.objects().Release(object);
    }
    record.handleCount = 0;
    record.handleHint = 0;
    record.handleHigh = 0;
}

} // namespace kzwin::objects
