// Chip devices and their register descriptors, the chip table of a device and the five
// register-access control codes that show and change any chip register from user mode.
//
// A chip class supplies the two primitives ReadRegister and WriteRegister (over a serial
// controller or a mapping of the board) and installs its descriptors with SetRegister at
// indexes 0, 1, 2 ... in order. Descriptors have no lock of their own; the cached value
// is the last one read or written by anyone.
#pragma once

#include <wdm.h>

#include "KzkDebug.h"
#include "KzkIoctl.h"
#include "KzkPool.h"
#include "KzkStatus.h"
#include "KzkString.h"

class CKzkChipDevice;

// Access flags of a descriptor: the rights, and the width passed to the chip primitives
// (1, 2 or 4 bytes; 0 where the chip ignores it).
constexpr ULONG kKzkRegisterReadRight = 0x10000000u;
constexpr ULONG kKzkRegisterWriteRight = 0x20000000u;
constexpr ULONG kKzkRegisterWidthMask = 0x7u;

constexpr ULONG kKzkChipNameLength = 32;
constexpr ULONG kKzkRegisterNameLength = 32;

// Every character of a given register name is stored raised by this offset, so that the
// stored name (and the one the register list delivers) is not plain text; readers
// subtract it again. Characters outside 7-bit ASCII are stored as '?' first, so a raised
// character is never 0. Names made from the address (no name given) stay plain digits.
constexpr UCHAR kKzkRegisterNameOffset = 0x40;

class CKzkRegister : public CKzkPoolObject {
public:
    // The bus build's descriptor: its flags as given, its pending value from the caller.
    CKzkRegister(CKzkChipDevice* chip, ULONG address, ULONG accessFlags, const char* name, ULONG pendingValue = 0);
    ~CKzkRegister() override = default;

    // From the hardware; the value (0 when the chip's read failed) is cached and pending.
    virtual ULONG Read();
    // To the hardware; on success cached and pending, on failure the pending value falls
    // back to the cached one.
    virtual NTSTATUS Write(ULONG value);
    // Writes the pending value; on success it becomes the cached value.
    virtual NTSTATUS Commit();

    CKzkChipDevice* Chip() const { return m_chip; }
    ULONG CachedValue() const { return m_cachedValue; }
    const char* Name() const { return m_name.GetBuffer(); }
    ULONG Address() const { return m_address; }
    ULONG AccessFlags() const { return m_accessFlags; }
    ULONG Width() const { return m_accessFlags & kKzkRegisterWidthMask; }
    ULONG PendingValue() const { return m_pendingValue; }
    void SetPendingValue(ULONG value) { m_pendingValue = value; }
    bool CanRead() const { return (m_accessFlags & kKzkRegisterReadRight) != 0; }
    bool CanWrite() const { return (m_accessFlags & kKzkRegisterWriteRight) != 0; }

    // The stored form of a register name (offset-raised), into a buffer of at least
    // kKzkRegisterNameLength + 1 characters; the plain form back from a stored one.
    static void EncodeName(const char* plain, char* stored, ULONG size);
    static void DecodeName(const char* stored, char* plain, ULONG size);

protected:
    // Hardware access through the chip, with the descriptor's width.
    ULONG HardwareRead();
    NTSTATUS HardwareWrite(ULONG value);

    CKzkChipDevice* m_chip;
    ULONG m_cachedValue = 0;
    CKzkFixedString<kKzkRegisterNameLength> m_name;
    ULONG m_address;
    ULONG m_accessFlags;
    ULONG m_pendingValue;
};

class CKzkReadOnlyRegister : public CKzkRegister {
public:
    CKzkReadOnlyRegister(CKzkChipDevice* chip, ULONG address, ULONG accessFlags, const char* name)
        : CKzkRegister(chip, address, accessFlags | kKzkRegisterReadRight, name)
    {
    }
    // STATUS_UNSUCCESSFUL; nothing is touched.
    NTSTATUS Write(ULONG value) override;
    NTSTATUS Commit() override;
};

class CKzkReadWriteRegister : public CKzkRegister {
public:
    CKzkReadWriteRegister(CKzkChipDevice* chip, ULONG address, ULONG accessFlags, const char* name)
        : CKzkRegister(chip, address, accessFlags | kKzkRegisterReadRight | kKzkRegisterWriteRight, name)
    {
    }
};

class CKzkWriteOnlyRegister : public CKzkRegister {
public:
    CKzkWriteOnlyRegister(CKzkChipDevice* chip, ULONG address, ULONG accessFlags, const char* name)
        : CKzkRegister(chip, address, accessFlags | kKzkRegisterWriteRight, name)
    {
    }
    // 0; the hardware is not touched.
    ULONG Read() override;
};

class CKzkChipDevice : public CKzkPoolObject {
public:
    // The debug section is named after the chip (cut at the section name length), level
    // mask 7. The register table is allocated by CreateRegisters.
    CKzkChipDevice(CKzkDebugManager* manager, const char* name, ULONG registerCapacity);
    // Frees what is left of the register table, then the debug section goes.
    ~CKzkChipDevice() override;

    // Base: AllocateRegisters. Chip classes call it first, then install their registers.
    virtual NTSTATUS CreateRegisters();
    // Deletes every descriptor and frees the table; 0.
    virtual NTSTATUS FreeRegisters();
    // Writes each writable descriptor below the count with its cached value; the first
    // failure stops and is returned, else the last result (0 when nothing was written).
    virtual NTSTATUS RestoreRegisters();
    // The descriptor at the index, or null (index not below the capacity, or no table).
    virtual CKzkRegister* GetRegister(ULONG index);
    // The chip's primitives. A failed read returns 0.
    virtual ULONG ReadRegister(ULONG address, ULONG width) = 0;
    virtual NTSTATUS WriteRegister(ULONG address, ULONG value, ULONG width) = 0;

    // Allocates the cleared table for the capacity (nothing for capacity 0);
    // STATUS_NO_MEMORY when the pool is exhausted.
    NTSTATUS AllocateRegisters();
    // STATUS_NO_MEMORY for a null descriptor (a failed allocation), STATUS_UNSUCCESSFUL
    // for an index not below the capacity or an occupied slot (the descriptor is then
    // deleted, so the caller's allocation never leaks); else stored and counted.
    NTSTATUS SetRegister(ULONG index, CKzkRegister* descriptor);

    ULONG RegisterCapacity() const { return m_registerCapacity; }
    ULONG RegisterCount() const { return m_registerCount; }
    const char* Name() const { return m_name.GetBuffer(); }
    CKzkDebugSection& Debug() { return m_debug; }

protected:
    CKzkRegister** m_registers = nullptr;
    ULONG m_registerCapacity;
    ULONG m_registerCount = 0;
    CKzkFixedString<kKzkChipNameLength> m_name;
    CKzkKernelDebugSection m_debug;
};

// ---- Register-access control codes (METHOD_BUFFERED, FILE_ANY_ACCESS) --------------------
constexpr ULONG KZK_IOCTL_CHIPS = 0x9000;
constexpr ULONG kKzkIoctlGetDeviceIdentity = 0x90002400u;
constexpr ULONG kKzkIoctlGetChipList = 0x90002404u;
constexpr ULONG kKzkIoctlGetRegisterList = 0x90002408u;
constexpr ULONG kKzkIoctlReadRegister = 0x9000240Cu;
constexpr ULONG kKzkIoctlWriteRegister = 0x90002410u;

// Identity record of 0x90002400 (one per chip in 0x90002404 has the same form).
struct SKzkChipIdentityRecord {
    ULONG unused;
    char name[36];
    ULONG count;
};
static_assert(sizeof(SKzkChipIdentityRecord) == 44, "identity record");
static_assert(offsetof(SKzkChipIdentityRecord, name) == 4, "identity record");
static_assert(offsetof(SKzkChipIdentityRecord, count) == 40, "identity record");

// Header of the register list of 0x90002408, followed by one entry per register.
struct SKzkRegisterListHeader {
    ULONG size;
    ULONG chipIndex;
};
static_assert(sizeof(SKzkRegisterListHeader) == 8, "register list header");

struct SKzkRegisterListEntry {
    ULONG unused;
    char name[36];
    ULONG address;
    ULONG value;
    ULONG accessFlags;
};
static_assert(sizeof(SKzkRegisterListEntry) == 52, "register list entry");
static_assert(offsetof(SKzkRegisterListEntry, address) == 40, "register list entry");
static_assert(offsetof(SKzkRegisterListEntry, value) == 44, "register list entry");
static_assert(offsetof(SKzkRegisterListEntry, accessFlags) == 48, "register list entry");

// Record of 0x9000240C and 0x90002410.
struct SKzkRegisterAccessRecord {
    ULONG chipIndex;
    ULONG unused;
    ULONG registerIndex;
    ULONG value;
};
static_assert(sizeof(SKzkRegisterAccessRecord) == 16, "register access record");

// The table minimums of the five codes; false for another code.
bool KzkRegisterIoctlSizes(ULONG code, ULONG* minimumInput, ULONG* minimumOutput);

// Fills five table rows for the codes, each bound to the device's one handler (which
// passes the request on to KzkDispatchRegisterIoctl).
template <typename TDevice>
void KzkRegisterIoctlEntries(NTSTATUS (TDevice::*handler)(CKzkIoctlRequest*), CKzkIoctlEntry* rows)
{
    const ULONG codes[5] = {kKzkIoctlGetDeviceIdentity, kKzkIoctlGetChipList, kKzkIoctlGetRegisterList,
                            kKzkIoctlReadRegister, kKzkIoctlWriteRegister};
    for (ULONG i = 0; i < 5; ++i) {
        ULONG input = 0;
        ULONG output = 0;
        KzkRegisterIoctlSizes(codes[i], &input, &output);
        rows[i] = KzkIoctlEntry<TDevice>(codes[i], handler, input, output);
    }
}

// How the register-access codes number the chips of a device.
class IKzkChipSource {
public:
    virtual ULONG ChipCount() = 0;
    // The chip of a number, or null when the number names no chip.
    virtual CKzkChipDevice* ChipAt(ULONG index) = 0;

protected:
    ~IKzkChipSource() = default;
};

// The chip slots of a function driver's device: slots may be empty; the codes number the
// non-empty ones 0, 1, 2 ... in slot order. The table does not own its chips.
class CKzkChipTable : public IKzkChipSource {
public:
    static constexpr ULONG kMaximumSlots = 32;

    explicit CKzkChipTable(ULONG slotCount = 21);

    // STATUS_INVALID_PARAMETER for a slot beyond the table; a null chip empties the slot.
    NTSTATUS SetChip(ULONG slot, CKzkChipDevice* chip);
    CKzkChipDevice* GetChip(ULONG slot) const;
    ULONG SlotCount() const { return m_slotCount; }

    ULONG ChipCount() override;
    CKzkChipDevice* ChipAt(ULONG index) override;

private:
    ULONG m_slotCount;
    ULONG m_chipCount = 0;
    CKzkChipDevice* m_slots[kMaximumSlots] = {};
};

// The handlers of the five codes over a chip numbering, for the device's dispatch (which
// holds the device mutex). The device name is the board name of a function driver.
// Lengths and record sizes must match exactly (kKzkStatusInvalidParameterSize); a chip or
// register number that names nothing gives STATUS_INVALID_PARAMETER and writes nothing.
NTSTATUS KzkGetDeviceIdentity(IKzkChipSource* chips, const char* deviceName, CKzkIoctlRequest* request);
NTSTATUS KzkGetChipList(IKzkChipSource* chips, CKzkIoctlRequest* request);
NTSTATUS KzkGetRegisterList(IKzkChipSource* chips, CKzkIoctlRequest* request);
NTSTATUS KzkReadChipRegister(IKzkChipSource* chips, CKzkIoctlRequest* request);
NTSTATUS KzkWriteChipRegister(IKzkChipSource* chips, CKzkIoctlRequest* request);
// One of the five by the request's code; STATUS_INVALID_DEVICE_REQUEST for another code.
NTSTATUS KzkDispatchRegisterIoctl(IKzkChipSource* chips, const char* deviceName, CKzkIoctlRequest* request);
