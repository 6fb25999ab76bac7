// Handles to objects private to this process (files, completion ports and the like,
// owned by other parts of the Windows layer) in the same handle table as the named
// objects, so that CloseHandle, DuplicateHandle (within the process) and the handle
// checks work alike for all. Such handles are not waitable and cannot be duplicated
// into another process. The object is released, outside the dispatcher lock, when its
// last handle closes.
#pragma once

#include <cstdint>
#include <memory>

#include "kzwin/types.h"

namespace kzwin::detail {

class LocalObject {
public:
    virtual ~LocalObject() = default;
    // Tells kinds apart (each user picks its own constant).
    virtual uint32_t Kind() const = 0;
};

// A new handle to the object; null with the last error set when the tables are full.
HANDLE InsertLocalHandle(std::shared_ptr<LocalObject> object, DWORD access);

// The object of a handle of the kind, checking the access; null with the last error
// ERROR_INVALID_HANDLE (bad handle, another kind) or ERROR_ACCESS_DENIED.
std::shared_ptr<LocalObject> LocalObjectOfHandle(HANDLE handle, uint32_t kind, DWORD access);

} // namespace kzwin::detail

namespace kzwin::objects {

// The process's table of local objects, by the id kept in their object slots.
class LocalObjects {
public:
    static uint32_t Add(std::shared_ptr<kzwin::detail::LocalObject> object);
    static std::shared_ptr<kzwin::detail::LocalObject> Get(uint32_t id);
    // Takes the object out of the table; the caller drops it after unlocking.
    static std::shared_ptr<kzwin::detail::LocalObject> Take(uint32_t id);
};

} // namespace kzwin::objects
