// The process's open registry keys: HKEY values handed out by RegOpenKeyEx and
// RegCreateKeyEx, checked on every use.
#pragma once

#include <cstdint>
#include <vector>

#include "kzwin/types.h"
#include "winerror.h"

namespace kzreg {

enum class Hive : uint8_t { Machine, User, Users };

// What an HKEY stands for: a key of the store, the hive it lies in (for the machine
// write switch) and the access it was opened with.
struct OpenKey {
    int64_t id = 0;
    Hive hive = Hive::Machine;
    REGSAM access = 0;
};

class KeyTable {
public:
    // A new handle for key, valid while the store opened as storeEpoch stays open.
    // Null when the table is full.
    HKEY Add(const OpenKey& key, uint32_t storeEpoch);
    // The key behind a handle (predefined handles included); ERROR_INVALID_HANDLE for a
    // null, unknown, closed or stale handle.
    LONG Find(HKEY handle, uint32_t storeEpoch, OpenKey& out) const;
    // Closes a handle; predefined handles close successfully and stay usable.
    LONG Remove(HKEY handle);

private:
    struct Slot {
        uint32_t generation = 1;
        uint32_t storeEpoch = 0;
        bool used = false;
        OpenKey key;
    };
    const Slot* SlotOf(HKEY handle) const;

    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
};

// Whether a handle is one of the predefined root handles.
bool IsPredefinedKey(HKEY handle);

}  // namespace kzreg
