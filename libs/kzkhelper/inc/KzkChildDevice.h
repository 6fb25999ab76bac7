// The child PDO of a board bus: answers the PnP and power requests addressed to it, hands
// its function driver the private data block the board gave for it (0xCDF02000) and
// answers IRP_MN_QUERY_INTERFACE with the service objects its bus published.
#pragma once

#include <wdm.h>

#include "KzkBusDevice.h"
#include "KzkDevice.h"

// The answer of 0xCDF02000: resource record A with the block's address and size.
constexpr ULONG kKzkChildResourcesOutput = sizeof(SKzkResourceRecordA);

class CKzkChildDevice : public CKzkDevice {
public:
    // The hardware ID is widened from ANSI (null gives an empty one); the private data is
    // copied into a new non-paged block when the size is not 0 (IsConstructed tells
    // whether that copy succeeded).
    CKzkChildDevice(CKzkDebugManager* manager, CKzkBusDevice* parent, const char* hardwareId, ULONG childNumber,
                    const void* privateData, ULONG privateDataSize);
    // Frees the private data copy.
    ~CKzkChildDevice() override;

    bool IsConstructed() const { return m_privateDataSize == 0 || m_privateData != nullptr; }

    // Creates the PDO (no lower device, not attached) and registers the framework interface
    // on the bus's PDO.
    NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT busPdo, const CKzkIoctlEntry* entries,
                       ULONG entryCount, const GUID* const* requiredGuids, ULONG requiredCount) override;
    NTSTATUS RemoveDevice(PIRP irp) override;
    NTSTATUS StartDevice(PIRP irp) override;
    NTSTATUS QueryStop() override { return STATUS_SUCCESS; }
    NTSTATUS QueryRemove() override { return STATUS_SUCCESS; }
    NTSTATUS OnPowerChange(bool, ULONG*) override { return STATUS_SUCCESS; }
    NTSTATUS StartHardware(SKzkResourceRecordA*, SKzkResourceRecordB*) override { return STATUS_SUCCESS; }
    NTSTATUS StopHardware() override { return STATUS_SUCCESS; }
    NTSTATUS OnQueryCapabilities(PIRP irp) override;
    NTSTATUS OnCancelRemove(PIRP irp) override;
    NTSTATUS OnCancelStop(PIRP irp) override;
    NTSTATUS QueryDeviceRelations(PIRP irp) override;
    NTSTATUS OnQueryInterface(PIRP irp) override;
    NTSTATUS QueryId(PIRP irp) override;
    NTSTATUS OnQueryPnpDeviceState(PIRP irp) override;
    NTSTATUS InvokeHandler(KzkIoctlHandler handler, CKzkIoctlRequest* request) override;
    NTSTATUS OnSetPower(PIRP irp) override;
    NTSTATUS QueryPower(PIRP irp) override;
    NTSTATUS PassDown(PIRP irp) override;
    NTSTATUS PoPassDown(PIRP irp) override;
    NTSTATUS InitializeRemoveLock() override;
    NTSTATUS AcquireRemoveLock() override { return STATUS_SUCCESS; }
    void ReleaseRemoveLock() override {}
    void ReleaseRemoveLockAndWait() override {}

    // The handler of 0xCDF02000: the block's address (64-bit) at output offset 72 and its
    // size at offset 80; the other bytes stay as they are.
    NTSTATUS GetPrivateData(CKzkIoctlRequest* request);

    // Deletes the device object and marks the child Removed (the object itself stays).
    void DeleteDeviceObject();

    const WCHAR* HardwareId() const { return m_hardwareId; }
    ULONG ChildNumber() const { return m_childNumber; }
    bool IsPresent() const { return m_present != 0; }
    bool IsReportedMissing() const { return m_reportedMissing != 0; }
    void SetReportedMissing() { m_reportedMissing = 1; }
    bool IsEnumerated() const { return m_enumerated != 0; }
    void SetEnumerated() { m_enumerated = 1; }
    CKzkBusDevice* Parent() const { return m_parent; }
    const void* PrivateData() const { return m_privateData; }
    ULONG PrivateDataSize() const { return m_privateDataSize; }

private:
    WCHAR m_hardwareId[kKzkChildHardwareIdCapacity + 1];
    ULONG m_childNumber;
    UCHAR m_present = 1;
    UCHAR m_reportedMissing = 0;
    // Set by the bus after each child it creates; power queries are accepted only then.
    UCHAR m_enumerated = 0;
    CKzkBusDevice* m_parent;
    PVOID m_privateData = nullptr;
    ULONG m_privateDataSize = 0;
};
