// The register-access control codes over a chip numbering, and the chip table of a
// function driver's device.
//
// Every length and record size is checked before a byte of the system buffer is written;
// a chip or register number that names nothing is refused without reading beyond the
// tables.
#include <cstring>

#include "KzkChip.h"

namespace {

// Answers control requests that list a device's chips and registers and read or write one
// register. KzkDispatchRegisterIoctl picks the handler by code; each handler checks the lengths,
// finds the chip through the IKzkChipSource, fills the record and reports the byte count. Reads
// and writes share ResolveRegister for their checks. CKzkChipTable keeps chips in slots that may
// have gaps and numbers the occupied ones without gaps, so its ChipCount and ChipAt fit the loops
// used here.
constexpr ULONG kIdentityLength = sizeof(SKzkChipIdentityRecord);
constexpr ULONG kAccessLength = sizeof(SKzkRegisterAccessRecord);

// Copies a name into a 36-byte field, terminated (at most 35 characters).
void CopyName(char (&field)[36], const char* name)
{
    // The parameter is a reference to an array, so sizeof gives the full 36 bytes and not the size
    // of a pointer.
    CKzkStringBuffer text(field, sizeof(field));
    text.Assign(name != nullptr ? name : "");
}

void SetReturned(CKzkIoctlRequest* request, ULONG bytes)
{
    // The byte count is optional: a request without a place for it is still served.
    if (request->bytesReturned != nullptr)
        *request->bytesReturned = bytes;
}

// The descriptor a read or write request names: an existing chip and an index below the
// chip's register count.
NTSTATUS ResolveRegister(IKzkChipSource* chips, CKzkIoctlRequest* request, SKzkRegisterAccessRecord** record,
                         CKzkRegister** descriptor)
{
    // Both lengths must match exactly, so a longer buffer is refused too. This comes first because
    // the record is read right after it.
    if (request->inputLength != kAccessLength || request->outputLength != kAccessLength)
        return kKzkStatusInvalidParameterSize;
    if (request->inputBuffer == nullptr || chips == nullptr)
        return STATUS_INVALID_PARAMETER;
    *record = static_cast<SKzkRegisterAccessRecord*>(request->inputBuffer);
    CKzkChipDevice* chip = chips->ChipAt((*record)->chipIndex);
    if (chip == nullptr || (*record)->registerIndex >= chip->RegisterCount())
        return STATUS_INVALID_PARAMETER;
    *descriptor = chip->GetRegister((*record)->registerIndex);
    // An empty slot in the register table is refused here, so on success the callers can use the
    // descriptor without a null test.
    return *descriptor != nullptr ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

} // namespace

// Gives one size for both input and output, chosen by the code alone. These are lower bounds: the
// list handlers work out the exact size from the current chip or register count. For an unknown
// code it returns false and leaves both results untouched.
bool KzkRegisterIoctlSizes(ULONG code, ULONG* minimumInput, ULONG* minimumOutput)
{
    ULONG size = 0;
    switch (code) {
    case kKzkIoctlGetDeviceIdentity:
    case kKzkIoctlGetChipList:
        size = kIdentityLength;
        break;
    case kKzkIoctlGetRegisterList:
        // The header and one entry, since KzkGetRegisterList refuses a chip that has no registers.
        size = sizeof(SKzkRegisterListHeader) + sizeof(SKzkRegisterListEntry);
        break;
    case kKzkIoctlReadRegister:
    case kKzkIoctlWriteRegister:
        size = kAccessLength;
        break;
    default:
        return false;
    }
    if (minimumInput != nullptr)
        *minimumInput = size;
    if (minimumOutput != nullptr)
        *minimumOutput = size;
    return true;
}

NTSTATUS KzkGetDeviceIdentity(IKzkChipSource* chips, const char* deviceName, CKzkIoctlRequest* request)
{
    // The input length must match as well, although nothing is read from the input.
    if (request->inputLength != kIdentityLength || request->outputLength != kIdentityLength)
        return kKzkStatusInvalidParameterSize;
    if (request->outputBuffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    auto* record = static_cast<SKzkChipIdentityRecord*>(request->outputBuffer);
    CopyName(record->name, deviceName);
    record->count = chips != nullptr ? chips->ChipCount() : 0;
    SetReturned(request, kIdentityLength);
    return STATUS_SUCCESS;
}

NTSTATUS KzkGetChipList(IKzkChipSource* chips, CKzkIoctlRequest* request)
{
    ULONG count = chips != nullptr ? chips->ChipCount() : 0;
    // The product is formed in 64 bits; in 32 bits a large count could wrap to a small size that a
    // short buffer would match. Three chips need exactly three records, in both directions.
    ULONGLONG expected = static_cast<ULONGLONG>(count) * kIdentityLength;
    if (request->inputLength != expected || request->outputLength != expected)
        return kKzkStatusInvalidParameterSize;
    if (request->outputBuffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    auto* entries = static_cast<SKzkChipIdentityRecord*>(request->outputBuffer);
    for (ULONG n = 0; n < count; ++n) {
        CKzkChipDevice* chip = chips->ChipAt(n);
        // A missing chip still gets its entry, with an empty name and a count of zero, so entry n
        // stands for chip n throughout.
        CopyName(entries[n].name, chip != nullptr ? chip->Name() : "");
        entries[n].count = chip != nullptr ? chip->RegisterCount() : 0;
    }
    SetReturned(request, static_cast<ULONG>(expected));
    return STATUS_SUCCESS;
}

NTSTATUS KzkGetRegisterList(IKzkChipSource* chips, CKzkIoctlRequest* request)
{
    // The whole header must be present before chipIndex can be read from it.
    if (request->inputLength < sizeof(SKzkRegisterListHeader) || request->inputBuffer == nullptr)
        return kKzkStatusInvalidParameterSize;
    auto* header = static_cast<SKzkRegisterListHeader*>(request->inputBuffer);
    CKzkChipDevice* chip = chips != nullptr ? chips->ChipAt(header->chipIndex) : nullptr;
    if (chip == nullptr)
        return STATUS_INVALID_PARAMETER;
    ULONG count = chip->RegisterCount();
    // Worked out from the chip's own count, not from the caller's. For five registers,
    // header->size must equal the header plus five entries, and both buffers must be at least that
    // long.
    ULONGLONG expected = sizeof(SKzkRegisterListHeader) + static_cast<ULONGLONG>(count) * sizeof(SKzkRegisterListEntry);
    // A chip without registers always fails; a record that claims more than the request
    // carries is refused.
    if (count == 0 || header->size != expected || expected > request->inputLength || expected > request->outputLength)
        return kKzkStatusInvalidParameterSize;
    auto* entries = reinterpret_cast<SKzkRegisterListEntry*>(static_cast<UCHAR*>(request->outputBuffer) +
                                                             sizeof(SKzkRegisterListHeader));
    for (ULONG k = 0; k < count; ++k) {
        CKzkRegister* descriptor = chip->GetRegister(k);
        if (descriptor == nullptr)
            continue;
        CopyName(entries[k].name, descriptor->Name());
        entries[k].address = descriptor->Address();
        // The list reports cached values, so asking for it causes no hardware access;
        // KzkReadChipRegister is the way to a fresh value.
        entries[k].value = descriptor->CachedValue();
        entries[k].accessFlags = descriptor->AccessFlags();
    }
    SetReturned(request, static_cast<ULONG>(expected));
    return STATUS_SUCCESS;
}

NTSTATUS KzkReadChipRegister(IKzkChipSource* chips, CKzkIoctlRequest* request)
{
    SKzkRegisterAccessRecord* record = nullptr;
    CKzkRegister* descriptor = nullptr;
    // On success both pointers are set, and record points into the request's input buffer, so the
    // value read is stored in the caller's own record.
    NTSTATUS status = ResolveRegister(chips, request, &record, &descriptor);
    if (!NT_SUCCESS(status))
        return status;
    // Without the read right the last value written is reported; the hardware is not read.
    record->value = descriptor->CanRead() ? descriptor->Read() : descriptor->CachedValue();
    SetReturned(request, kAccessLength);
    return STATUS_SUCCESS;
}

NTSTATUS KzkWriteChipRegister(IKzkChipSource* chips, CKzkIoctlRequest* request)
{
    SKzkRegisterAccessRecord* record = nullptr;
    CKzkRegister* descriptor = nullptr;
    NTSTATUS status = ResolveRegister(chips, request, &record, &descriptor);
    if (!NT_SUCCESS(status))
        return status;
    // The request succeeds either way; the byte count tells whether the write was done.
    SetReturned(request, NT_SUCCESS(descriptor->Write(record->value)) ? kAccessLength : 0);
    return STATUS_SUCCESS;
}

NTSTATUS KzkDispatchRegisterIoctl(IKzkChipSource* chips, const char* deviceName, CKzkIoctlRequest* request)
{
    // The only null test for the request: the handlers use it unchecked, so a direct caller must
    // pass a valid one.
    if (request == nullptr)
        return STATUS_INVALID_PARAMETER;
    switch (request->code) {
    case kKzkIoctlGetDeviceIdentity:
        return KzkGetDeviceIdentity(chips, deviceName, request);
    case kKzkIoctlGetChipList:
        return KzkGetChipList(chips, request);
    case kKzkIoctlGetRegisterList:
        return KzkGetRegisterList(chips, request);
    case kKzkIoctlReadRegister:
        return KzkReadChipRegister(chips, request);
    case kKzkIoctlWriteRegister:
        return KzkWriteChipRegister(chips, request);
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

// A larger slot count is cut to kMaximumSlots, and the slot checks in the other methods rely on
// that bound.
CKzkChipTable::CKzkChipTable(ULONG slotCount) : m_slotCount(slotCount < kMaximumSlots ? slotCount : kMaximumSlots)
{
}

NTSTATUS CKzkChipTable::SetChip(ULONG slot, CKzkChipDevice* chip)
{
    if (slot >= m_slotCount)
        return STATUS_INVALID_PARAMETER;
    // A filled slot is taken off the count before the new chip is added. Replacing a chip
    // therefore leaves the count as it was (minus one, plus one), and storing null in a filled
    // slot lowers it by one.
    if (m_slots[slot] != nullptr)
        --m_chipCount;
    // The chip that was in the slot is only forgotten, not deleted.
    m_slots[slot] = chip;
    if (chip != nullptr)
        ++m_chipCount;
    return STATUS_SUCCESS;
}

// Takes a slot number, gaps included, unlike ChipAt; an empty slot gives null, as does a number
// out of range.
CKzkChipDevice* CKzkChipTable::GetChip(ULONG slot) const
{
    return slot < m_slotCount ? m_slots[slot] : nullptr;
}

ULONG CKzkChipTable::ChipCount()
{
    return m_chipCount;
}

CKzkChipDevice* CKzkChipTable::ChipAt(ULONG index)
{
    // Counts occupied slots only. With chips in slots 0 and 2, index 0 gives slot 0, index 1
    // passes the empty slot and gives slot 2, and index 2 gives null.
    ULONG seen = 0;
    for (ULONG slot = 0; slot < m_slotCount; ++slot) {
        if (m_slots[slot] == nullptr)
            continue;
        if (seen == index)
            return m_slots[slot];
        ++seen;
    }
    return nullptr;
}
