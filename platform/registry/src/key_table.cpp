/*
 * Maps open registry keys to opaque handles and back. Add stores a key in a slot, Find turns a
 * handle into its key, and Remove retires the handle and queues the slot for reuse. The predefined
 * roots bypass the slots. The methods take no lock, so the caller must serialise them.
 */
#include "key_table.h"

#include "store.h"
#include "winreg.h"

namespace kzreg {

namespace {

// A handle is (generation << 32) | ((slot + 1) << 4): never null, never one of the
// predefined values (those have no high half), and a closed slot's old handles stop
// matching once its generation moves on.
constexpr uint64_t kSlotShift = 4;
// The largest slot number, 2^24, shifted by 4 is 2^28, which stays clear of the generation in the
// high half.
constexpr size_t kMaxSlots = size_t{1} << 24;

uint64_t Bits(HKEY handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)); }

}  // namespace

bool IsPredefinedKey(HKEY handle)
{
    return handle == HKEY_LOCAL_MACHINE || handle == HKEY_CURRENT_USER || handle == HKEY_CLASSES_ROOT ||
           handle == HKEY_USERS;
}

HKEY KeyTable::Add(const OpenKey& key, uint32_t storeEpoch)
{
    uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        // Null tells the caller that the table is full.
        if (slots_.size() >= kMaxSlots)
            return nullptr;
        index = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    slot.used = true;
    slot.key = key;
    slot.storeEpoch = storeEpoch;
    // Slot index 2 with generation 3 gives 0x300000030.
    const uint64_t bits = (static_cast<uint64_t>(slot.generation) << 32) | ((uint64_t{index} + 1) << kSlotShift);
    return reinterpret_cast<HKEY>(static_cast<uintptr_t>(bits));
}

const KeyTable::Slot* KeyTable::SlotOf(HKEY handle) const
{
    const uint64_t bits = Bits(handle);
    const uint32_t generation = static_cast<uint32_t>(bits >> 32);
    const uint32_t low = static_cast<uint32_t>(bits);
    // Null and the predefined values have a zero high half, so they stop here.
    if (generation == 0 || (low & ((1u << kSlotShift) - 1)) != 0)
        return nullptr;
    const uint64_t index = (low >> kSlotShift);
    // The number is one-based, so a value equal to the slot count is still valid.
    if (index == 0 || index > slots_.size())
        return nullptr;
    const Slot& slot = slots_[index - 1];
    if (!slot.used || slot.generation != generation)
        return nullptr;
    return &slot;
}

LONG KeyTable::Find(HKEY handle, uint32_t storeEpoch, OpenKey& out) const
{
    if (handle == HKEY_LOCAL_MACHINE) {
        out = {kMachineRootId, Hive::Machine, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
    }
    // This root belongs to the machine hive, so the machine write switch covers it too.
    if (handle == HKEY_CLASSES_ROOT) {
        out = {kClassesRootId, Hive::Machine, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
    }
    if (handle == HKEY_CURRENT_USER) {
        out = {kUserRootId, Hive::User, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
    }
    if (handle == HKEY_USERS) {
        out = {kUsersRootId, Hive::Users, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
    }
    const Slot* slot = SlotOf(handle);
    // A handle opened on an earlier store is refused even though its slot is still in use.
    if (!slot || slot->storeEpoch != storeEpoch)
        return ERROR_INVALID_HANDLE;
    out = slot->key;
    return ERROR_SUCCESS;
}

LONG KeyTable::Remove(HKEY handle)
{
    if (IsPredefinedKey(handle))
        return ERROR_SUCCESS;
    // The store epoch isn't checked, so handles from an earlier store can still be closed.
    const Slot* found = SlotOf(handle);
    if (!found)
        return ERROR_INVALID_HANDLE;
    const uint32_t index = static_cast<uint32_t>(found - slots_.data());
    Slot& slot = slots_[index];
    slot.used = false;
    // The wrap skips 0, which SlotOf refuses.
    slot.generation = slot.generation == UINT32_MAX ? 1 : slot.generation + 1;
    free_.push_back(index);
    return ERROR_SUCCESS;
}

}  // namespace kzreg
