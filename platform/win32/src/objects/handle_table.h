// The handles of one process, kept in its process record in the namespace so that the
// references of a process that dies can be reclaimed by any other. A HANDLE is
// (entry index + 1) * 4; each use checks the value, the entry, the object's generation,
// its type and the access the handle grants.
#pragma once

#include <cstdint>

#include "kzwin/types.h"
#include "objects/object_table.h"
#include "objects/shared_layout.h"

namespace kzwin::objects {

class KernelScope;

inline const HANDLE kCurrentProcessPseudo = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
inline const HANDLE kCurrentThreadPseudo = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

class HandleTable {
public:
    HandleTable(KernelScope& k, SharedState& state, ObjectTable& objects, uint32_t record)
        : k_(k), record_(state.processes[record % kMaxProcesses]), entries_(state.handles[record % kMaxProcesses].entries),
          objects_(objects)
    {
    }

    // A new handle to the object (one more reference); null with the error in *error
    // (ERROR_TOO_MANY_OPEN_FILES) when the table is full.
    HANDLE Insert(uint32_t object, uint32_t access, uint32_t flags, DWORD* error);
    // Resolves a handle (or a pseudo-handle) to its object: 0, or ERROR_INVALID_HANDLE
    // (bad value, closed, or another type) or ERROR_ACCESS_DENIED.
    DWORD Resolve(HANDLE handle, uint32_t typeMask, uint32_t access, uint32_t* object);
    // The entry of a real handle, or null.
    HandleEntry* Entry(HANDLE handle)
    {
        uintptr_t value = reinterpret_cast<uintptr_t>(handle);
        if (value == 0 || value % 4 != 0 || value / 4 > kMaxHandles)
            return nullptr;
        HandleEntry& e = entries_[value / 4 - 1];
        if (e.object == 0)
            return nullptr;
        ObjectSlot* slot = objects_.FromRef(e.object);
        return slot && slot->generation == e.generation ? &e : nullptr;
    }
    DWORD Close(HANDLE handle);
    // Closes every handle of the record (its process has ended).
    void CloseAll();

private:
    ProcessRecord& Record() { return record_; }

    KernelScope& k_;
    ProcessRecord& record_;
    HandleEntry* entries_;
    ObjectTable& objects_;
};

} // namespace kzwin::objects
