// The objects of a namespace: allocation, lookup by name, and reference counting. An
// object dies with its last reference; a file mapping takes its memory segment with it.
#pragma once

#include <cstdint>
#include <string_view>

#include "objects/shared_layout.h"

namespace kzwin::objects {

class KernelScope;

constexpr uint32_t kNone = UINT32_MAX;

class ObjectTable {
public:
    ObjectTable(KernelScope& k, SharedState& state) : k_(k), state_(state) {}

    // The live object at an index, or null when the index is out of range or free.
    ObjectSlot* Get(uint32_t index)
    {
        if (index >= kMaxObjects)
            return nullptr;
        ObjectSlot& slot = state_.objects[index];
        return slot.type - 1u < static_cast<uint32_t>(ObjectType::Local) ? &slot : nullptr;
    }
    // The same from a stored reference (index + 1).
    ObjectSlot* FromRef(uint32_t ref) { return ref == 0 ? nullptr : Get(ref - 1); }
    uint32_t IndexOf(const ObjectSlot& slot) const;

    // A new object with no references yet; kNone when the table is full.
    uint32_t Allocate(ObjectType type, std::string_view name);
    // The live object with this name, or kNone.
    uint32_t Find(std::string_view name);

    void AddRef(uint32_t index);
    void Release(uint32_t index);
    // Frees a slot whatever its count (repair after a holder of the lock died).
    void Destroy(uint32_t index);

    static uint32_t HashName(std::string_view name);
    // Slots at and past this index are free; scans stop there.
    uint32_t High();

private:
    KernelScope& k_;
    SharedState& state_;
};

} // namespace kzwin::objects
