// The test board family over the simulated test board.
#include "KzkTestBoard.h"

#include <cstring>

#include "KzkDriver.h"

namespace {

const SKzkRegisterDefinition kRegisters[kKzkTestRegisterCount] = {
    {kKzkTestIndexBoardId, kKzkTestRegBoardId, 0, kKzkDefinitionReadOnly, "BoardId"},
    {kKzkTestIndexScratch, kKzkTestRegScratch, 0, kKzkDefinitionReadWrite, "Scratch"},
    {kKzkTestIndexControl, kKzkTestRegControl, kKzkTestControlStopped, kKzkDefinitionReadWrite, "Control"},
    {kKzkTestIndexCommand, kKzkTestRegCommand, 0, kKzkDefinitionWriteOnly, "Command"},
    {kKzkTestIndexTrigger, kKzkTestRegTrigger, 0, kKzkDefinitionWriteOnly, "Trigger"},
    {kKzkTestIndexStatus, kKzkTestRegStatus, 0, kKzkDefinitionReadWrite, "Status"},
    {kKzkTestIndexEcho, kKzkTestRegEcho, 0, kKzkDefinitionReadOnly, "Echo"},
    {kKzkTestIndexPulses, kKzkTestRegPulses, 0, kKzkDefinitionReadOnly, "Pulses"},
};

} // namespace

CKzkTestBoard::CKzkTestBoard(CKzkDebugManager* manager, USHORT deviceId, ULONG linkWidth)
    : CKzkBusManager(manager, kKzkTestBoardName, kKzkTestRegisterCapacity), m_boardDeviceId(deviceId),
      m_linkWidth(linkWidth)
{
}

NTSTATUS CKzkTestBoard::Initialize(const SKzkResourceRecordA* recordA, const SKzkResourceRecordB* recordB)
{
    NTSTATUS status = CKzkBusManager::Initialize(recordA, recordB);
    if (!NT_SUCCESS(status))
        return status;
    // Writing the initial values would clear the sticky status bits with 0: that is harmless.
    return AddRegisters(kRegisters, kKzkTestRegisterCount);
}

NTSTATUS CKzkTestBoard::GetChildInfo(ULONG index, SKzkChildDescriptor* descriptor)
{
    if (index >= kKzkTestChildCount || descriptor == nullptr)
        return STATUS_INVALID_PARAMETER;
    const SKzkTestChildInfo& child = kKzkTestChildren[index];
    std::strncpy(descriptor->hardwareId, child.hardwareId, sizeof(descriptor->hardwareId) - 1);
    descriptor->childNumber = child.number;
    auto* block = static_cast<SKzkTestPrivateData*>(KzkAllocatePool(sizeof(SKzkTestPrivateData)));
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    block->magic = kKzkTestPrivateMagic;
    block->childIndex = index;
    block->linkWidth = m_linkWidth;
    block->deviceId = m_boardDeviceId;
    descriptor->privateData = block;
    descriptor->privateDataSize = sizeof(*block);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkTestBoard::WriteControl(ULONG value)
{
    CKzkRegister* control = GetRegister(kKzkTestIndexControl);
    return control != nullptr ? control->Write(value) : STATUS_INVALID_DEVICE_STATE;
}

NTSTATUS CKzkTestBoard::Start()
{
    return WriteControl(kKzkTestControlRunning);
}

NTSTATUS CKzkTestBoard::Stop()
{
    KzkLogDriverEvent(KzkDriverObject(), "TestBoard Stop");
    return WriteControl(kKzkTestControlStopped);
}

NTSTATUS CKzkTestBoard::IsIdle()
{
    CKzkRegister* scratch = GetRegister(kKzkTestIndexScratch);
    if (scratch != nullptr && scratch->Read() == kKzkTestBusyValue)
        return STATUS_DEVICE_BUSY;
    return STATUS_SUCCESS;
}

ULONG CKzkTestBoard::GetInterfaceCount()
{
    return CKzkBusManager::GetInterfaceCount() + 2;
}

NTSTATUS CKzkTestBoard::GetInterfaceInfo(ULONG index, SKzkBusInterfaceDescriptor* descriptor)
{
    ULONG base = CKzkBusManager::GetInterfaceCount();
    if (index < base)
        return CKzkBusManager::GetInterfaceInfo(index, descriptor);
    if (index >= base + 2 || descriptor == nullptr)
        return STATUS_INVALID_PARAMETER_1;
    static const GUID service = KzkTestBusGuid(kKzkTestBusServiceGuid);
    CKzkTestBusService& object = index == base ? m_first : m_second;
    descriptor->guid = &service;
    descriptor->version = kKzkTestBusServiceVersion;
    descriptor->object = &object;
    descriptor->context = nullptr;
    descriptor->instance = object.Instance();
    return STATUS_SUCCESS;
}
