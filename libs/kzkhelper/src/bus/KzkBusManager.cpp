// The board object's base: register table from the family's rows, the register window
// mapping, the bus's control-code table and its dispatch (register access with chip 0 as
// the board itself, firmware codes to the update service), and the board's interfaces.
#include <cstring>

#include "KzkBusManager.h"
#include "KzkDownloadDevice.h"
#include "KzkIoSpaceMapping.h"

namespace {

// The bus's control codes in table order, with their minimums.
const SKzkBusIoctlInfo kBusIoctls[kKzkBusIoctlCount] = {
    {kKzkIoctlGetChipList, 44, 44},
    {kKzkIoctlGetRegisterList, 60, 60},
    {kKzkIoctlGetDeviceIdentity, 44, 44},
    {kKzkIoctlReadRegister, 16, 16},
    {kKzkIoctlWriteRegister, 16, 16},
    {kKzkIoctlFirmwareInfo, 128, 128},
    {kKzkIoctlFirmwareInfo2, 64, 64},
    {kKzkIoctlFirmwareDeviceCount, 4, 4},
    {kKzkIoctlFirmwareDeviceRecord, 4, 176},
    {kKzkIoctlFirmwareRequest1, 24, 0},
    {kKzkIoctlFirmwareRequest2, 24, 24},
    {kKzkIoctlFirmwareRequest3, 24, 24},
    {kKzkIoctlFirmwareRequest4, 4, 0},
    {kKzkIoctlFirmwareRequestState, 4, 4},
    {kKzkIoctlFirmwareRequestProgress, 4, 4},
    {kKzkIoctlFirmwareOperation15, 24, 24},
};

// The update-service operation of a firmware code, or 0 for another code.
ULONG UpdateOperation(ULONG code)
{
    switch (code) {
    case kKzkIoctlFirmwareInfo:
        return 4;
    case kKzkIoctlFirmwareInfo2:
        return 5;
    case kKzkIoctlFirmwareDeviceCount:
        return 6;
    case kKzkIoctlFirmwareDeviceRecord:
        return 7;
    // The numbering steps from 7 to 9: no control code here leads to operation 8.
    case kKzkIoctlFirmwareRequest1:
        return 9;
    case kKzkIoctlFirmwareRequest2:
        return 10;
    case kKzkIoctlFirmwareRequest3:
        return 11;
    case kKzkIoctlFirmwareRequest4:
        return 12;
    case kKzkIoctlFirmwareRequestState:
        return 13;
    case kKzkIoctlFirmwareRequestProgress:
        return 14;
    case kKzkIoctlFirmwareOperation15:
        return 15;
    // Zero is not used as an operation above, so DispatchIoctl can take it to mean a code that
    // does not belong to the update service.
    default:
        return 0;
    }
}

// A terminated copy of the text into a field of the size given.
void CopyName(char* field, ULONG size, const char* text)
{
    // The test on i + 1 keeps one byte for the terminator: a field of 4 turns \"ABCDEF\" into
    // \"ABC\". Null text gives an empty string. The size must be at least 1, as the terminator is
    // written in every case.
    ULONG i = 0;
    for (; text != nullptr && text[i] != 0 && i + 1 < size; ++i)
        field[i] = text[i];
    field[i] = 0;
}

// The size of a register list of n registers: header and one entry each.
ULONGLONG RegisterListSize(ULONG count)
{
    // Computed in 64 bits, so a large count cannot wrap round to a small size that would match a
    // caller's header.
    return sizeof(SKzkRegisterListHeader) + static_cast<ULONGLONG>(count) * sizeof(SKzkRegisterListEntry);
}

} // namespace

CKzkBusManager::CKzkBusManager(CKzkDebugManager* manager, const char* chipName, ULONG registerCapacity)
    : CKzkChipDevice(manager, chipName, registerCapacity), m_deviceManager(manager),
      m_busManagerDebug(manager, "BusMngr")
{
    std::memset(&m_recordA, 0, sizeof(m_recordA));
    std::memset(&m_recordB, 0, sizeof(m_recordB));
}

CKzkBusManager::~CKzkBusManager()
{
    // What a board never stopped still holds goes with it.
    delete m_updateService;
    m_updateService = nullptr;
    delete m_registerMapping;
    m_registerMapping = nullptr;
}

// Afterwards the board has no window and no update service: ReadRegister returns 0, WriteRegister
// fails with STATUS_INVALID_DEVICE_STATE and firmware codes get STATUS_NOT_SUPPORTED. The pointers
// are cleared so that the destructor does not delete the objects again.
NTSTATUS CKzkBusManager::FreeRegisters()
{
    delete m_updateService;
    m_updateService = nullptr;
    delete m_registerMapping;
    m_registerMapping = nullptr;
    m_mappedLength = 0;
    return CKzkChipDevice::FreeRegisters();
}

// The caller owns the returned object. It can exist without a usable address, so Initialize checks
// GetSystemAddress as well.
CKzkMemoryBuffer* CKzkBusManager::CreateRegisterMapping(ULONGLONG physicalAddress, ULONG length)
{
    return new CKzkIoSpaceMapping(physicalAddress, length);
}

NTSTATUS CKzkBusManager::Initialize(const SKzkResourceRecordA* recordA, const SKzkResourceRecordB* recordB)
{
    if (recordA == nullptr || recordB == nullptr)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = CreateRegisters();
    if (!NT_SUCCESS(status))
        return status;
    m_recordA = *recordA;
    m_recordB = *recordB;
    // A memory base below 16 is refused before the old mapping is touched or a new one made.
    if (m_recordA.memoryBase[0] < 16)
        return STATUS_INVALID_DEVICE_STATE;
    // A second Initialize replaces the earlier window. The length stays 0 until the new mapping is
    // proven, so the range checks in ReadRegister and WriteRegister refuse every address in
    // between.
    delete m_registerMapping;
    m_mappedLength = 0;
    m_registerMapping = CreateRegisterMapping(m_recordA.memoryBase[0], m_recordA.memoryLength[0]);
    // Covers both a missing object and one without an address; deleting a null pointer does
    // nothing, so one branch serves the two.
    if (m_registerMapping == nullptr || m_registerMapping->GetSystemAddress() == nullptr) {
        delete m_registerMapping;
        m_registerMapping = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_mappedLength = m_recordA.memoryLength[0];
    return STATUS_SUCCESS;
}

// Rounds the address down to a multiple of four, so 0x13 reads the register at 0x10. Without a
// window or outside it the answer is 0, which a caller cannot tell from a register that holds 0.
ULONG CKzkBusManager::ReadRegister(ULONG address, ULONG)
{
    ULONG aligned = address & ~3u;
    PVOID base = m_registerMapping != nullptr ? m_registerMapping->GetSystemAddress() : nullptr;
    // The sum is made in 64 bits: 0xFFFFFFFC + 4 becomes 0x100000000 and is refused, where 32 bits
    // would wrap to 0 and pass.
    if (base == nullptr || static_cast<ULONGLONG>(aligned) + sizeof(ULONG) > m_mappedLength)
        return 0;
    return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(static_cast<PUCHAR>(base) + aligned));
}

NTSTATUS CKzkBusManager::WriteRegister(ULONG address, ULONG value, ULONG)
{
    ULONG aligned = address & ~3u;
    PVOID base = m_registerMapping != nullptr ? m_registerMapping->GetSystemAddress() : nullptr;
    if (base == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    // The whole register must fit: with a window of 0x1000 bytes, 0xFFC is the last address
    // accepted and 0x1000 is refused. Unlike a read, a write tells a missing window and a bad
    // address apart by status.
    if (static_cast<ULONGLONG>(aligned) + sizeof(ULONG) > m_mappedLength)
        return STATUS_INVALID_PARAMETER;
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(static_cast<PUCHAR>(base) + aligned), value);
    // The write reaches the device before the next access.
    KeMemoryBarrier();
    return STATUS_SUCCESS;
}

// Appends a table behind the registers already present, so several tables can be added one after
// another and their order fixes the register indices. An error stops at the failing row and leaves
// the earlier rows stored.
NTSTATUS CKzkBusManager::AddRegisters(const SKzkRegisterDefinition* rows, ULONG rowCount)
{
    if (rows == nullptr && rowCount != 0)
        return STATUS_INVALID_PARAMETER;
    // Read once before the loop, so positions do not shift if storing a register changes the
    // count.
    const ULONG base = m_registerCount;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG j = 0; j < rowCount; ++j) {
        // With 4 registers present and a capacity of 6, rows 0 and 1 take positions 4 and 5 and
        // row 2 fails.
        if (base + j >= m_registerCapacity)
            return STATUS_UNSUCCESSFUL;
        const SKzkRegisterDefinition& row = rows[j];
        CKzkRegister* descriptor = nullptr;
        switch (row.access) {
        case kKzkDefinitionReadWrite:
            descriptor = new CKzkReadWriteRegister(this, row.address, kKzkDefinitionWidth, row.name);
            // The initial value is placed in the descriptor before it is stored, and is written
            // out further down once the register has its position.
            if (descriptor != nullptr)
                descriptor->SetPendingValue(row.initialValue);
            break;
        case kKzkDefinitionReadOnly:
            descriptor = new CKzkReadOnlyRegister(this, row.address, kKzkDefinitionWidth, row.name);
            break;
        case kKzkDefinitionWriteOnly:
            descriptor = new CKzkWriteOnlyRegister(this, row.address, kKzkDefinitionWidth, row.name);
            if (descriptor != nullptr)
                descriptor->SetPendingValue(row.initialValue);
            break;
        default:
            return STATUS_UNSUCCESSFUL;
        }
        if (descriptor == nullptr)
            return STATUS_NO_MEMORY;
        // Rows come in index order: row j goes to position base + j.
        NTSTATUS stored = SetRegister(base + j, descriptor);
        if (!NT_SUCCESS(stored))
            return stored;
        // Read-only rows are skipped, so their initial value has no effect.
        if (descriptor->CanWrite()) {
            status = descriptor->Write(row.initialValue);
            if (!NT_SUCCESS(status))
                return status;
        }
    }
    // Still STATUS_SUCCESS for an empty table or one with no writable row.
    return status;
}

// Numbers start at 1 because 0 stands for the board itself in ChipAt. A null chip empties the
// slot, and a chip that is replaced is not deleted here.
NTSTATUS CKzkBusManager::SetSubChip(ULONG number, CKzkChipDevice* chip)
{
    if (number == 0 || number > kKzkMaxSubChips)
        return STATUS_INVALID_PARAMETER;
    m_subChips[number - 1] = chip;
    // The count reaches the highest number that holds a chip.
    m_subChipCount = 0;
    // Recounted from scratch, so clearing a slot can lower the count: chips 1 and 3 give 3, and
    // removing chip 3 brings it down to 1.
    for (ULONG i = 0; i < kKzkMaxSubChips; ++i) {
        if (m_subChips[i] != nullptr)
            m_subChipCount = i + 1;
    }
    return STATUS_SUCCESS;
}

// Null is possible within the count too: with chips 1 and 3 set, number 2 is an empty slot.
// Callers have to test the result.
CKzkChipDevice* CKzkBusManager::SubChip(ULONG number) const
{
    if (number == 0 || number > m_subChipCount)
        return nullptr;
    return m_subChips[number - 1];
}

void CKzkBusManager::SetUpdateService(CKzkDownloadDevice* service)
{
    // The board owns the service and deletes the one it replaces. Setting the same pointer again
    // must not delete it, and null removes the service.
    if (service != m_updateService)
        delete m_updateService;
    m_updateService = service;
}

CKzkChipDevice* CKzkBusManager::ChipAt(ULONG index)
{
    return index == 0 ? this : SubChip(index);
}

NTSTATUS CKzkBusManager::GetInterfaceInfo(ULONG index, SKzkBusInterfaceDescriptor* descriptor)
{
    // Only indices 0 and 1 exist. RegisterInterfaces treats an error here as its own failure, so
    // the interface count must not go beyond 2.
    if (index >= 2)
        return STATUS_INVALID_PARAMETER_1;
    if (descriptor == nullptr)
        return STATUS_INVALID_PARAMETER_2;
    descriptor->guid = index == 0 ? &GUID_KzkChipRegisters : &GUID_KzkBusFirmware;
    descriptor->version = 1;
    descriptor->object = nullptr;
    descriptor->context = nullptr;
    descriptor->instance = 0;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkBusManager::GetIoctlInfo(ULONG index, SKzkBusIoctlInfo* info)
{
    // KzkCreateBoardBusDevice walks these entries to build the device's control-code table, so a
    // code missing from kBusIoctls does not get an entry there.
    if (index >= kKzkBusIoctlCount)
        return STATUS_NOT_SUPPORTED;
    if (info == nullptr)
        return STATUS_INVALID_PARAMETER_2;
    *info = kBusIoctls[index];
    return STATUS_SUCCESS;
}

NTSTATUS CKzkBusManager::OnChildStarted(ULONG)
{
    return STATUS_SUCCESS;
}

NTSTATUS CKzkBusManager::OnChildStopped(ULONG)
{
    return STATUS_SUCCESS;
}

void CKzkBusManager::SetPciIds(USHORT vendor, USHORT device, USHORT subsystemId, USHORT subsystemVendor)
{
    m_vendorId = vendor;
    m_deviceId = device;
    m_subsystemId = subsystemId;
    m_subsystemVendorId = subsystemVendor;
}

NTSTATUS CKzkBusManager::DispatchUpdateRequest(ULONG operation, CKzkIoctlRequest* request)
{
    // Tested here as well as in DispatchIoctl, so the method also holds up when called directly
    // without a service.
    if (m_updateService == nullptr)
        return STATUS_NOT_SUPPORTED;
    return m_updateService->DispatchOperation(operation, request->inputBuffer, request->inputLength,
                                              request->outputBuffer, request->outputLength);
}

NTSTATUS CKzkBusManager::GetIdentity(CKzkIoctlRequest* request, ULONG* written)
{
    if (request->outputBuffer == nullptr || request->outputLength < sizeof(SKzkChipIdentityRecord))
        return STATUS_INVALID_PARAMETER;
    auto* out = static_cast<UCHAR*>(request->outputBuffer);
    CopyName(reinterpret_cast<char*>(out + offsetof(SKzkChipIdentityRecord, name)),
             sizeof(SKzkChipIdentityRecord::name), kKzkBusIdentityName);
    // Counts the board as well, so two sub-chips give 3. This is the number of records GetChipList
    // expects room for.
    ULONG chips = m_subChipCount + 1;
    // Fields are copied bytewise at their offsets, which asks no alignment of the output buffer.
    std::memcpy(out + offsetof(SKzkChipIdentityRecord, count), &chips, sizeof(chips));
    *written = sizeof(SKzkChipIdentityRecord);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkBusManager::GetChipList(CKzkIoctlRequest* request, ULONG* written)
{
    const ULONG chips = m_subChipCount + 1;
    const ULONG size = chips * sizeof(SKzkChipIdentityRecord);
    // Both lengths must match the list exactly, not just be large enough: with two sub-chips that
    // is three records.
    if (request->inputLength != size || request->outputLength != size || request->outputBuffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Every chip is checked before anything is written.
    for (ULONG k = 1; k < chips; ++k) {
        // A gap in the numbering, such as chip 3 set without chip 2, fails the whole list.
        if (ChipAt(k) == nullptr)
            return STATUS_UNSUCCESSFUL;
    }
    auto* out = static_cast<UCHAR*>(request->outputBuffer);
    for (ULONG k = 0; k < chips; ++k) {
        CKzkChipDevice* chip = ChipAt(k);
        UCHAR* entry = out + k * sizeof(SKzkChipIdentityRecord);
        CopyName(reinterpret_cast<char*>(entry + offsetof(SKzkChipIdentityRecord, name)),
                 sizeof(SKzkChipIdentityRecord::name), chip->Name());
        // The board object shows its capacity, a sub-chip its registers.
        ULONG count = k == 0 ? RegisterCapacity() : chip->RegisterCount();
        std::memcpy(entry + offsetof(SKzkChipIdentityRecord, count), &count, sizeof(count));
    }
    *written = size;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkBusManager::GetRegisterList(CKzkIoctlRequest* request, ULONG* written)
{
    if (request->inputBuffer == nullptr || request->inputLength < sizeof(SKzkRegisterListHeader))
        return STATUS_INVALID_PARAMETER;
    SKzkRegisterListHeader header;
    // Works on a local copy, so the values checked are the values used even if input and output
    // share memory.
    std::memcpy(&header, request->inputBuffer, sizeof(header));
    // The size the caller states must fit both buffers. Together with the exact match against
    // RegisterListSize below, this keeps the entry loop inside the output.
    if (header.size > request->inputLength || header.size > request->outputLength)
        return STATUS_INVALID_PARAMETER;
    CKzkChipDevice* chip = ChipAt(header.chipIndex);
    if (chip == nullptr)
        return STATUS_UNSUCCESSFUL;
    const ULONG count = chip->RegisterCount();
    if (header.size != RegisterListSize(count)) {
        // The board object answers a list of another size with success and nothing in it.
        if (header.chipIndex == 0) {
            *written = 0;
            return STATUS_SUCCESS;
        }
        return STATUS_INVALID_PARAMETER;
    }
    // Entries begin behind the header, and entry i belongs to register index i.
    auto* out = static_cast<UCHAR*>(request->outputBuffer) + sizeof(SKzkRegisterListHeader);
    for (ULONG i = 0; i < count; ++i) {
        UCHAR* entry = out + i * sizeof(SKzkRegisterListEntry);
        CKzkRegister* descriptor = chip->GetRegister(i);
        char* name = reinterpret_cast<char*>(entry + offsetof(SKzkRegisterListEntry, name));
        ULONG address = 0;
        ULONG value = 0;
        ULONG flags = 0;
        if (descriptor != nullptr) {
            CopyName(name, sizeof(SKzkRegisterListEntry::name), descriptor->Name());
            address = descriptor->Address();
            // Takes the cached value and does not call Read, unlike a single register read through
            // AccessRegister.
            value = descriptor->CachedValue();
            flags = descriptor->AccessFlags();
        } else {
            // An empty position still gets an entry, with no name and zero values, so later
            // entries keep their index.
            name[0] = 0;
        }
        std::memcpy(entry + offsetof(SKzkRegisterListEntry, address), &address, sizeof(address));
        std::memcpy(entry + offsetof(SKzkRegisterListEntry, value), &value, sizeof(value));
        std::memcpy(entry + offsetof(SKzkRegisterListEntry, accessFlags), &flags, sizeof(flags));
    }
    *written = header.size;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkBusManager::AccessRegister(CKzkIoctlRequest* request, bool write, ULONG* written)
{
    // Both buffers must hold a full record for writes too, because the record is sent back in
    // either direction.
    if (request->inputBuffer == nullptr || request->inputLength < sizeof(SKzkRegisterAccessRecord) ||
        request->outputBuffer == nullptr || request->outputLength < sizeof(SKzkRegisterAccessRecord))
        return STATUS_INVALID_PARAMETER;
    SKzkRegisterAccessRecord record;
    std::memcpy(&record, request->inputBuffer, sizeof(record));
    CKzkChipDevice* chip = ChipAt(record.chipIndex);
    // The index must be below the chip's register count; a position in range but without a
    // descriptor fails just below with the same status.
    if (chip == nullptr || record.registerIndex >= chip->RegisterCount())
        return STATUS_UNSUCCESSFUL;
    CKzkRegister* descriptor = chip->GetRegister(record.registerIndex);
    if (descriptor == nullptr)
        return STATUS_UNSUCCESSFUL;
    if (write) {
        NTSTATUS status = descriptor->Write(record.value);
        // Leaves before the copy, so after a failed write the output buffer is untouched and the
        // byte count stays 0.
        if (!NT_SUCCESS(status))
            return status;
    } else {
        // A register without the read right answers the value last written to it.
        record.value = descriptor->CanRead() ? descriptor->Read() : descriptor->CachedValue();
    }
    // The answer repeats the chip and register index beside the value, so it can be matched to its
    // request.
    std::memcpy(request->outputBuffer, &record, sizeof(record));
    *written = sizeof(record);
    return STATUS_SUCCESS;
}

// Entry point for the codes ForwardToBoard hands over. Chip and register codes are answered here,
// and the rest go to the update service through UpdateOperation.
NTSTATUS CKzkBusManager::DispatchIoctl(CKzkIoctlRequest* request)
{
    if (request == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The byte count is what the answer really holds, never the whole output buffer.
    ULONG written = 0;
    NTSTATUS status;
    switch (request->code) {
    case kKzkIoctlGetDeviceIdentity:
        status = GetIdentity(request, &written);
        break;
    case kKzkIoctlGetChipList:
        status = GetChipList(request, &written);
        break;
    case kKzkIoctlGetRegisterList:
        status = GetRegisterList(request, &written);
        break;
    case kKzkIoctlReadRegister:
        status = AccessRegister(request, false, &written);
        break;
    case kKzkIoctlWriteRegister:
        status = AccessRegister(request, true, &written);
        break;
    default: {
        ULONG operation = UpdateOperation(request->code);
        // An unknown code and a firmware code without a service get the same answer, so a caller
        // cannot tell them apart.
        if (operation == 0 || m_updateService == nullptr) {
            status = STATUS_NOT_SUPPORTED;
            break;
        }
        status = DispatchUpdateRequest(operation, request);
        written = request->outputLength;
        break;
    }
    }
    // The count is stored only on success; after a failure the caller's value stays as it was.
    if (NT_SUCCESS(status) && request->bytesReturned != nullptr)
        *request->bytesReturned = written;
    return status;
}
