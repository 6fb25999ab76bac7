/*
 * Manages the fixed array of object slots in shared memory: a slot is claimed by a linear scan,
 * found by name hash and wiped when its last reference goes. Two header values narrow the scans:
 * objectHint, below which no slot is free, and objectHigh, from which on none is live. Allocate
 * hands out a slot with a count of 0, so the caller must add the first reference. The methods take
 * no lock of their own.
 */
#include "objects/object_table.h"

#include <cstring>
#include <sys/mman.h>

#include "objects/kernel_scope.h"

namespace kzwin::objects {

uint32_t ObjectTable::IndexOf(const ObjectSlot& slot) const
{
    return static_cast<uint32_t>(&slot - k_.state().objects);
}

uint32_t ObjectTable::HashName(std::string_view name)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    // The low bit is forced on so that no name hashes to 0, the value kept for unnamed slots.
    // Different names can share a hash, so Find compares the bytes too.
    return h | 1u;
}

uint32_t ObjectTable::Allocate(ObjectType type, std::string_view name)
{
    // The terminator needs a byte, so the longest name is 519 bytes.
    if (name.size() >= kMaxNameBytes)
        return kNone;
    SharedHeader& header = k_.state().header;
    for (uint32_t i = header.objectHint < kMaxObjects ? header.objectHint : 0; i < kMaxObjects; ++i) {
        ObjectSlot& slot = k_.state().objects[i];
        if (slot.type != static_cast<uint32_t>(ObjectType::Free))
            continue;
        uint32_t generation = slot.generation;
        // The wipe stops short of the name buffer, and the generation is put back so that handles
        // to an earlier object in this slot still mismatch.
        std::memset(static_cast<void*>(&slot), 0, offsetof(ObjectSlot, name));
        slot.generation = generation;
        slot.type = static_cast<uint32_t>(type);
        slot.nameLength = static_cast<uint32_t>(name.size());
        slot.nameHash = name.empty() ? 0 : HashName(name);
        if (!name.empty())
            std::memcpy(slot.name, name.data(), name.size());
        slot.name[name.size()] = '\0';
        header.objectHint = i + 1;
        if (header.objectHigh <= i)
            header.objectHigh = i + 1;
        return i;
    }
    return kNone;
}

uint32_t ObjectTable::Find(std::string_view name)
{
    if (name.empty() || name.size() >= kMaxNameBytes)
        return kNone;
    uint32_t hash = HashName(name);
    for (uint32_t i = 0, high = High(); i < high; ++i) {
        const ObjectSlot& slot = k_.state().objects[i];
        if (slot.nameHash != hash || slot.type == static_cast<uint32_t>(ObjectType::Free))
            continue;
        if (slot.nameLength == name.size() && std::memcmp(slot.name, name.data(), name.size()) == 0)
            return i;
    }
    return kNone;
}

void ObjectTable::AddRef(uint32_t index)
{
    if (ObjectSlot* slot = Get(index))
        ++slot->refCount;
}

void ObjectTable::Release(uint32_t index)
{
    ObjectSlot* slot = Get(index);
    if (!slot)
        return;
    // A count of 0, as Allocate leaves it, destroys the object just as a count of 1 does.
    if (slot->refCount > 1) {
        --slot->refCount;
        return;
    }
    Destroy(index);
}

void ObjectTable::Destroy(uint32_t index)
{
    ObjectSlot* slot = Get(index);
    if (!slot)
        return;
    if (slot->type == static_cast<uint32_t>(ObjectType::Mapping))
        shm_unlink(k_.ns().MappingSegmentName(slot->mappingId).c_str());
    // A local object dies with its last handle in its own process; one left by a process
    // that died went with that process.
    if (slot->type == static_cast<uint32_t>(ObjectType::Local) && slot->process == k_.selfRef())
        k_.ReleaseLocalAfterUnlock(slot->id);
    uint32_t generation = slot->generation + 1;
    std::memset(static_cast<void*>(slot), 0, offsetof(ObjectSlot, name));
    slot->name[0] = '\0';
    // Generation 0 is skipped on wrap: 0xFFFFFFFF is followed by 1.
    slot->generation = generation == 0 ? 1 : generation;
    SharedHeader& header = k_.state().header;
    if (index < header.objectHint)
        header.objectHint = index;
}

uint32_t ObjectTable::High()
{
    uint32_t high = k_.state().header.objectHigh;
    return high < kMaxObjects ? high : kMaxObjects;
}

} // namespace kzwin::objects
