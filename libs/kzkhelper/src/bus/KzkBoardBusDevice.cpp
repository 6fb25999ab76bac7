// The board bus device: its messenger name, its board object and the hooks and control
// codes it forwards to it, the children the board lists, and the driver's CreateDevice.
#include <cstdio>

#include "KzkBusManager.h"
#include "KzkChildDevice.h"

namespace {

// Board bus devices created by this driver (the messenger names count them from 1).
volatile LONG g_busDeviceCount = 0;

} // namespace

CKzkBoardBusDevice::CKzkBoardBusDevice(CKzkDebugManager* manager, PDEVICE_OBJECT pdo)
    : CKzkBusDevice(manager, "BusBaseDev", keKzkDeviceHardware), m_boardBusDebug(manager, "BusDev")
{
    // The interlocked result is this device's own number even when two are created at once; the
    // first one is named BusMsgr1.
    LONG number = InterlockedIncrement(&g_busDeviceCount);
    char name[kKzkDebugNameLength];
    std::snprintf(name, sizeof(name), "BusMsgr%d", static_cast<int>(number));
    if (manager != nullptr)
        manager->SetName(name);
    // The device owns the board and deletes it in its destructor. The pointer may be null, which
    // is why the hooks below test it before use.
    m_board = CreateBoard(manager, pdo);
}

CKzkBoardBusDevice::~CKzkBoardBusDevice()
{
    delete m_board;
    m_board = nullptr;
}

// Suspends the board before asking whether it is idle. A refusal resumes it, so a failed query
// leaves the board running, while after success it stays suspended.
NTSTATUS CKzkBoardBusDevice::QueryStop()
{
    if (m_board == nullptr)
        return STATUS_SUCCESS;
    m_board->Suspend();
    NTSTATUS status = m_board->IsIdle();
    if (!NT_SUCCESS(status))
        m_board->Resume();
    return status;
}

NTSTATUS CKzkBoardBusDevice::QueryRemove()
{
    return QueryStop();
}

// Called from the bus's OnSetPower after a change of device state. Any state other than D0 stops
// the board, even a step up such as D3 to D2. For D0 the registers are restored first, so the
// board starts with its settings back in place.
NTSTATUS CKzkBoardBusDevice::OnPowerChange(bool isD0, ULONG*)
{
    if (m_board == nullptr)
        return STATUS_SUCCESS;
    if (!isD0)
        return m_board->Stop();
    m_board->RestoreRegisters();
    return m_board->Start();
}

NTSTATUS CKzkBoardBusDevice::StartHardware(SKzkResourceRecordA* recordA, SKzkResourceRecordB* recordB)
{
    if (m_board == nullptr)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS status = m_board->Initialize(recordA, recordB);
    if (!NT_SUCCESS(status))
        return status;
    return m_board->Start();
}

NTSTATUS CKzkBoardBusDevice::StopHardware()
{
    if (m_board == nullptr)
        return STATUS_SUCCESS;
    // The result of Stop is dropped on purpose of order: Cleanup has to run either way, and the
    // caller is told success.
    m_board->Stop();
    m_board->Cleanup();
    return STATUS_SUCCESS;
}

bool CKzkBoardBusDevice::RegisterInterfaces()
{
    if (m_board == nullptr)
        return true;
    for (ULONG i = 0; i < m_board->GetInterfaceCount(); ++i) {
        // Cleared on each pass, so a field the board leaves unset reads as zero and not as the
        // previous interface's value. An entry without a GUID is skipped and does not fail the
        // registration.
        SKzkBusInterfaceDescriptor descriptor = {};
        if (!NT_SUCCESS(m_board->GetInterfaceInfo(i, &descriptor)))
            return false;
        if (descriptor.guid == nullptr)
            continue;
        RegisterInterface(*descriptor.guid, descriptor.version, descriptor.object, descriptor.context,
                          descriptor.instance);
    }
    return true;
}

NTSTATUS CKzkBoardBusDevice::InvokeHandler(KzkIoctlHandler handler, CKzkIoctlRequest* request)
{
    return (this->*handler)(request);
}

NTSTATUS CKzkBoardBusDevice::InvokeHandler32(KzkIoctlHandler handler, CKzkIoctlRequest* request, ULONG)
{
    // The bus's records have the same layout for 32-bit callers.
    return (this->*handler)(request);
}

// The one handler behind every control code in the table built by KzkCreateBoardBusDevice; the
// board tells the codes apart by request->code.
NTSTATUS CKzkBoardBusDevice::ForwardToBoard(CKzkIoctlRequest* request)
{
    if (m_board == nullptr)
        return STATUS_UNSUCCESSFUL;
    return m_board->DispatchIoctl(request);
}

// Creates one child per board entry without looking for existing ones, so it must run on an empty
// list; QueryDeviceRelations checks that first. A failure part way leaves the children already
// created in the list.
NTSTATUS CKzkBoardBusDevice::EnumerateChildren()
{
    if (m_board == nullptr)
        return STATUS_SUCCESS;
    for (ULONG index = 0; index < m_board->GetChildCount(); ++index) {
        SKzkChildDescriptor descriptor = {};
        NTSTATUS status = m_board->GetChildInfo(index, &descriptor);
        if (!NT_SUCCESS(status))
            return status;
        // The descriptor's ID is terminated within its field whatever the board wrote.
        descriptor.hardwareId[kKzkChildHardwareIdLength - 1] = 0;
        status = CreateChild(descriptor.hardwareId, descriptor.childNumber, descriptor.privateData,
                             descriptor.privateDataSize);
        // The child keeps its own copy of the block.
        KzkFreePool(descriptor.privateData);
        // Tested only after the block is freed, so a failed creation releases it too.
        if (!NT_SUCCESS(status))
            return status;
        // Taken after CreateChild, which locks the list itself, and released at the end of each
        // pass. The walk marks the whole list, as CreateChild does not report which node it added.
        CKzkLockGuard guard(m_childLock);
        for (auto* node = m_children.Head(); node != nullptr; node = node->next)
            static_cast<CKzkChildDevice*>(node->payload)->SetEnumerated();
    }
    return STATUS_SUCCESS;
}

CKzkDevice* KzkCreateBoardBusDevice(CKzkDebugManager* manager, PDRIVER_OBJECT driverObject, PDEVICE_OBJECT pdo)
{
    // The device comes first because its constructor creates the board, and the board supplies the
    // control codes AddDevice needs.
    auto* device = new CKzkBoardBusDevice(manager, pdo);
    if (device == nullptr)
        return nullptr;
    CKzkBusManager* board = device->Board();
    // Without a board or codes the device is still added, with a null table and a count of 0.
    ULONG count = board != nullptr ? board->GetIoctlCount() : 0;
    CKzkIoctlEntry* entries = nullptr;
    if (count != 0) {
        entries = static_cast<CKzkIoctlEntry*>(KzkAllocatePool(sizeof(CKzkIoctlEntry) * count));
        if (entries == nullptr) {
            delete device;
            return nullptr;
        }
        for (ULONG i = 0; i < count; ++i) {
            SKzkBusIoctlInfo info = {};
            board->GetIoctlInfo(i, &info);
            entries[i] = KzkIoctlEntry<CKzkBoardBusDevice>(info.code, &CKzkBoardBusDevice::ForwardToBoard,
                                                           info.minimumInput, info.minimumOutput);
        }
    }
    NTSTATUS status = device->AddDevice(driverObject, pdo, entries, count, nullptr, 0);
    KzkFreePool(entries);
    if (!NT_SUCCESS(status)) {
        // AddDevice took its device object down again; nothing else refers to this one.
        delete device;
        return nullptr;
    }
    return device;
}
