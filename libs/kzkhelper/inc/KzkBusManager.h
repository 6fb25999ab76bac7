// The base of every board object of the board bus drivers: a chip device whose registers
// are the board's memory-mapped registers (a mapping of its first memory range), the bus's
// control-code table (the register-access codes, where chip 0 is the board object itself,
// and the firmware and flash codes handed to the board's update service), the two device
// interfaces every board bus publishes and the board's PCI identity. A board family
// derives from it and supplies its children, its start and stop, and its catalogue.
#pragma once

#include <wdm.h>

#include "KzkBusDevice.h"
#include "KzkChip.h"
#include "KzkDevice.h"
#include "KzkIoctl.h"

class CKzkDownloadDevice;
class CKzkMemoryBuffer;

// Access values of a register definition row.
constexpr ULONG kKzkDefinitionReadWrite = 0x30000000u;
constexpr ULONG kKzkDefinitionReadOnly = 0x10000000u;
constexpr ULONG kKzkDefinitionWriteOnly = 0x20000000u;
// Width part of the access flags of the registers made from the rows (32-bit).
constexpr ULONG kKzkDefinitionWidth = 4;

// One row of a board family's register table.
struct SKzkRegisterDefinition {
    ULONG index;         // position among the rows of the table
    ULONG address;       // byte offset in the board's register range
    ULONG initialValue;
    ULONG access;        // exactly one of the three access values
    const char* name;
};
static_assert(sizeof(SKzkRegisterDefinition) == 24, "register definition row");

// The firmware and flash codes (METHOD_BUFFERED, FILE_ANY_ACCESS), served by the board's
// update service.
constexpr ULONG KZK_IOCTL_FIRMWARE = 0x9027;
constexpr ULONG kKzkIoctlFirmwareInfo = 0x9027249Cu;
constexpr ULONG kKzkIoctlFirmwareInfo2 = 0x902724A0u;
constexpr ULONG kKzkIoctlFirmwareDeviceCount = 0x902724A4u;
constexpr ULONG kKzkIoctlFirmwareDeviceRecord = 0x902724A8u;
constexpr ULONG kKzkIoctlFirmwareRequest1 = 0x902724ACu;
constexpr ULONG kKzkIoctlFirmwareRequest2 = 0x902724B0u;
constexpr ULONG kKzkIoctlFirmwareRequest3 = 0x902724B4u;
constexpr ULONG kKzkIoctlFirmwareRequest4 = 0x902724B8u;
constexpr ULONG kKzkIoctlFirmwareRequestState = 0x902724BCu;
constexpr ULONG kKzkIoctlFirmwareRequestProgress = 0x902724C0u;
constexpr ULONG kKzkIoctlFirmwareOperation15 = 0x902724C8u;

// The bus's control codes: the five register-access codes, then the eleven firmware codes.
constexpr ULONG kKzkBusIoctlCount = 16;
// The name the identity code reports for the bus.
constexpr const char* kKzkBusIdentityName = "kzkBus";
// Sub-chips a board object can show through the register-access codes (chips 1, 2, ...).
constexpr ULONG kKzkMaxSubChips = 16;

class CKzkBusManager : public CKzkChipDevice {
public:
    // The chip part with the name (at most 32 characters) and an empty register table of
    // the capacity; the "BusMngr" section; no mapping, no sub-chips, no update service.
    CKzkBusManager(CKzkDebugManager* manager, const char* chipName, ULONG registerCapacity);
    // Does not run Cleanup: the update service and the mapping are deleted, the register
    // table goes with the chip part.
    ~CKzkBusManager() override;

    // Slot 2 (Cleanup): deletes the update service and the register mapping, then frees the
    // register table with its registers.
    NTSTATUS FreeRegisters() override;
    NTSTATUS Cleanup() { return FreeRegisters(); }
    // Slots 5-6: one aligned 32-bit access at the register address (two low bits cleared)
    // in the mapped range; a write is followed by a full memory barrier. An address beyond
    // the mapping reads 0 and refuses writes with STATUS_INVALID_PARAMETER.
    ULONG ReadRegister(ULONG address, ULONG width) override;
    NTSTATUS WriteRegister(ULONG address, ULONG value, ULONG width) override;

    // Slots 7-14: the board family's.
    virtual ULONG GetChildCount() = 0;
    virtual NTSTATUS GetChildInfo(ULONG index, SKzkChildDescriptor* descriptor) = 0;
    virtual NTSTATUS Start() = 0;
    virtual NTSTATUS Stop() = 0;
    virtual NTSTATUS IsIdle() = 0;
    // A family operation the bus core does not call.
    virtual NTSTATUS ResetHardware() = 0;
    virtual void Resume() = 0;
    virtual void Suspend() = 0;
    // Slot 15: register table, copies of the records, mapping of the first memory range.
    virtual NTSTATUS Initialize(const SKzkResourceRecordA* recordA, const SKzkResourceRecordB* recordB);
    // Slots 16-17: the chip-registers and firmware interfaces (device interfaces only).
    virtual ULONG GetInterfaceCount() { return 2; }
    virtual NTSTATUS GetInterfaceInfo(ULONG index, SKzkBusInterfaceDescriptor* descriptor);
    // Slots 18-20: the bus's control codes.
    virtual NTSTATUS GetIoctlInfo(ULONG index, SKzkBusIoctlInfo* info);
    virtual ULONG GetIoctlCount() { return kKzkBusIoctlCount; }
    virtual NTSTATUS DispatchIoctl(CKzkIoctlRequest* request);
    // Slots 21-22: family operations the bus core does not call; success in the base.
    virtual NTSTATUS OnChildStarted(ULONG childNumber);
    virtual NTSTATUS OnChildStopped(ULONG childNumber);
    // Slot 23.
    virtual void SetPciIds(USHORT vendor, USHORT device, USHORT subsystemId, USHORT subsystemVendor);

    // Fills the register table from a family's rows (in index order), writing each
    // writable register's initial value.
    NTSTATUS AddRegisters(const SKzkRegisterDefinition* rows, ULONG rowCount);
    // Sub-chip k (1, 2, ...) of the register-access codes; the board object does not own it.
    // STATUS_INVALID_PARAMETER for 0 or a number beyond kKzkMaxSubChips.
    NTSTATUS SetSubChip(ULONG number, CKzkChipDevice* chip);
    CKzkChipDevice* SubChip(ULONG number) const;
    ULONG SubChipCount() const { return m_subChipCount; }
    // Gives the board its firmware and flash service (owned; the previous one is deleted).
    void SetUpdateService(CKzkDownloadDevice* service);
    CKzkDownloadDevice* UpdateService() const { return m_updateService; }

    USHORT VendorId() const { return m_vendorId; }
    USHORT DeviceId() const { return m_deviceId; }
    USHORT SubsystemId() const { return m_subsystemId; }
    USHORT SubsystemVendorId() const { return m_subsystemVendorId; }
    const SKzkResourceRecordA& RecordA() const { return m_recordA; }
    const SKzkResourceRecordB& RecordB() const { return m_recordB; }
    CKzkMemoryBuffer* RegisterMapping() const { return m_registerMapping; }
    CKzkDebugManager* DeviceDebugManager() const { return m_deviceManager; }

protected:
    // The mapping of the register range (its system address is where the registers are);
    // null when it cannot be made.
    virtual CKzkMemoryBuffer* CreateRegisterMapping(ULONGLONG physicalAddress, ULONG length);
    // The update-service operation of a firmware code, served by the board's download
    // engine from the request's buffers.
    virtual NTSTATUS DispatchUpdateRequest(ULONG operation, CKzkIoctlRequest* request);

    CKzkDebugManager* m_deviceManager;
    CKzkKernelDebugSection m_busManagerDebug;
    SKzkResourceRecordA m_recordA;
    SKzkResourceRecordB m_recordB;
    CKzkMemoryBuffer* m_registerMapping = nullptr;
    ULONG m_mappedLength = 0;
    USHORT m_vendorId = 0;
    USHORT m_deviceId = 0;
    USHORT m_subsystemId = 0;
    USHORT m_subsystemVendorId = 0;
    ULONG m_subChipCount = 0;
    CKzkChipDevice* m_subChips[kKzkMaxSubChips] = {};
    CKzkDownloadDevice* m_updateService = nullptr;

private:
    NTSTATUS GetIdentity(CKzkIoctlRequest* request, ULONG* written);
    NTSTATUS GetChipList(CKzkIoctlRequest* request, ULONG* written);
    NTSTATUS GetRegisterList(CKzkIoctlRequest* request, ULONG* written);
    NTSTATUS AccessRegister(CKzkIoctlRequest* request, bool write, ULONG* written);
    // Chip 0 is this object, chip k the sub-chip k; null for a missing one.
    CKzkChipDevice* ChipAt(ULONG index);
};
