// The bus device: the child list, child creation, bus relations, the bus's removal with its
// children, query remove, surprise removal and device power.
#include <cstring>

#include "KzkBusDevice.h"
#include "KzkChildDevice.h"

// Keeps the devices found on the bus as child device objects and answers the bus's PnP and power
// requests. OnStarted brings the hardware up and invalidates the bus relations; the query that
// follows reaches QueryDeviceRelations, which enumerates into an empty list through CreateChild
// and reports the present children. Surprise removal moves children from m_children to m_missing,
// and RemoveDevice deletes what both lists still hold before the bus deletes itself. m_childLock
// guards both lists, and methods ending in Locked expect the caller to hold it.
CKzkBusDevice::CKzkBusDevice(CKzkDebugManager* manager, const char* name, ULONG kind)
    : CKzkDevice(manager, name, kind), m_busDebug(manager, "BaseBusSec"), m_children(KzkPagedAllocator()),
      m_missing(KzkPagedAllocator()), m_childLock(keKzkLockMutex)
{
}

CKzkBusDevice::~CKzkBusDevice()
{
    CKzkLockGuard guard(m_childLock);
    m_children.RemoveAll();
    m_missing.RemoveAll();
}

ULONG CKzkBusDevice::ChildCount()
{
    CKzkLockGuard guard(m_childLock);
    return m_children.Count();
}

// Walks the list from the head and returns null past the end. The lock is released on return, so
// the caller must make sure the child is not deleted while the pointer is in use.
CKzkChildDevice* CKzkBusDevice::ChildAt(ULONG index)
{
    CKzkLockGuard guard(m_childLock);
    ULONG position = 0;
    for (auto* node = m_children.Head(); node != nullptr; node = node->next, ++position) {
        if (position == index)
            return static_cast<CKzkChildDevice*>(node->payload);
    }
    return nullptr;
}

// Compares pointers, not IDs. The caller must hold m_childLock for as long as it uses the returned
// node.
SKzkListNode<void*>* CKzkBusDevice::FindChildNode(CKzkPtrList& list, CKzkChildDevice* child)
{
    for (auto* node = list.Head(); node != nullptr; node = node->next) {
        if (node->payload == child)
            return node;
    }
    return nullptr;
}

void CKzkBusDevice::DeleteChildLocked(CKzkChildDevice* child)
{
    // A child may be in either list, or in neither if no node could be had for it, so both are
    // searched. The nodes go before the child, or a list would keep a dangling pointer.
    if (auto* node = FindChildNode(m_children, child))
        m_children.Remove(node);
    if (auto* node = FindChildNode(m_missing, child))
        m_missing.Remove(node);
    child->DeleteDeviceObject();
    delete child;
}

void CKzkBusDevice::DeleteChild(CKzkChildDevice* child)
{
    if (child == nullptr)
        return;
    CKzkLockGuard guard(m_childLock);
    DeleteChildLocked(child);
}

NTSTATUS CKzkBusDevice::CreateChild(const char* hardwareId, ULONG childNumber, const void* privateData,
                                    ULONG privateDataSize)
{
    // The child's debug manager is made as for every added device, and kept by the driver.
    CKzkDriverBase* driver = KzkGetDriver(m_driverObject);
    CKzkDebugManager* manager = driver != nullptr ? driver->NewDeviceManager() : nullptr;
    if (manager == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (m_debugManager != nullptr)
        manager->SetName(m_debugManager->Name());

    auto* child = new CKzkChildDevice(manager, this, hardwareId, childNumber, privateData, privateDataSize);
    if (child == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The constructor cannot return a status, so a child that failed inside it is caught here,
    // before it gets a device object.
    if (!child->IsConstructed()) {
        delete child;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const CKzkIoctlEntry entries[1] = {KzkIoctlEntry<CKzkChildDevice>(
        kKzkIoctlChildResources, &CKzkChildDevice::GetPrivateData, 0, kKzkChildResourcesOutput)};
    NTSTATUS status = child->AddDevice(m_driverObject, m_pdo, entries, 1, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        delete child;
        return status;
    }
    CKzkLockGuard guard(m_childLock);
    // Without a node the child stays unlisted: it is never marked and never reported.
    if (!NT_SUCCESS(m_children.Add(child)))
        m_busDebug.Print(1, "child %lu could not be listed", static_cast<unsigned long>(childNumber));
    // Still success for a child that could not be listed, so the enumeration goes on with the next
    // one.
    return status;
}

NTSTATUS CKzkBusDevice::QueryDeviceRelations(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (m_pnpState != keKzkStateStarted || stack->Parameters.QueryDeviceRelations.Type != BusRelations)
        return PassDown(irp);
    // Enumerates only while the list is empty, so a repeated query reports the existing children
    // and creates no duplicates.
    if (ChildCount() == 0 && !NT_SUCCESS(EnumerateChildren()))
        return PassDown(irp);

    auto* carried = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
    ULONG carriedCount = 0;
    if (carried != nullptr) {
        // With nothing to add, the list already in the request goes down unchanged. Without such a
        // list, an empty one with a count of 0 is built below.
        if (ChildCount() == 0)
            return PassDown(irp);
        carriedCount = carried->Count;
    }

    CKzkLockGuard guard(m_childLock);
    ULONG present = 0;
    for (auto* node = m_children.Head(); node != nullptr; node = node->next) {
        if (static_cast<CKzkChildDevice*>(node->payload)->IsPresent())
            ++present;
    }
    ULONG total = carriedCount + present;
    // Room for one pointer is kept even when nothing is reported. On 64-bit, one carried and two
    // present devices take 8 + 3 * 8 = 32 bytes.
    SIZE_T size = offsetof(DEVICE_RELATIONS, Objects) + sizeof(PDEVICE_OBJECT) * (total > 0 ? total : 1);
    auto* relations = static_cast<PDEVICE_RELATIONS>(KzkAllocatePagedPool(size));
    if (relations == nullptr)
        return CompleteRequest(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    // An upper driver's devices stay in front.
    ULONG count = 0;
    // The references already held on these objects move along with the pointers, so no new ones
    // are taken.
    for (ULONG i = 0; i < carriedCount; ++i)
        relations->Objects[count++] = carried->Objects[i];
    for (auto* node = m_children.Head(); node != nullptr; node = node->next) {
        auto* child = static_cast<CKzkChildDevice*>(node->payload);
        if (child->IsPresent()) {
            // The PnP manager drops one reference for each reported object, so one must be taken
            // here.
            ObReferenceObject(child->Fdo());
            relations->Objects[count++] = child->Fdo();
        } else {
            // Leaving a child out of the relations tells the PnP manager that it is gone; the mark
            // records that.
            child->SetReportedMissing();
        }
    }
    relations->Count = count;
    if (carried != nullptr)
        ExFreePool(carried);
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(irp);
}

NTSTATUS CKzkBusDevice::OnSurpriseRemoval(PIRP irp)
{
    CKzkLockGuard guard(m_childLock);
    SetPnpState(keKzkStateFailed);
    while (auto* node = m_children.Head()) {
        // The payload is read before its node is removed. The child itself is kept, as its own
        // REMOVE may still come.
        auto* child = static_cast<CKzkChildDevice*>(node->payload);
        child->SetReportedMissing();
        m_children.Remove(node);
        // Without a node the child is deleted by its REMOVE only.
        m_missing.Add(child);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(irp);
}

NTSTATUS CKzkBusDevice::RemoveDevice(PIRP irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    // The lower drivers handle the removal first. If they fail it, nothing of this device has been
    // taken down yet.
    NTSTATUS status = PassDown(irp);
    if (!NT_SUCCESS(status))
        return status;
    SetPnpState(keKzkStateRemoved);
    {
        // Children go from the last to the first.
        CKzkLockGuard guard(m_childLock);
        // DeleteChildLocked unlinks the node, which moves the tail forward and ends the loop.
        while (auto* node = m_children.Tail())
            DeleteChildLocked(static_cast<CKzkChildDevice*>(node->payload));
        // Children dropped by a surprise removal that were never sent their own REMOVE.
        while (auto* node = m_missing.Tail())
            DeleteChildLocked(static_cast<CKzkChildDevice*>(node->payload));
    }
    KzkFreePool(m_requiredGuids);
    m_requiredGuids = nullptr;
    // Waits before the detach and the deletions below, which take away what a request still
    // running would use.
    ReleaseRemoveLockAndWait();
    IoDetachDevice(m_lower);
    *static_cast<CKzkDevice**>(m_fdo->DeviceExtension) = nullptr;
    IoDeleteDevice(m_fdo);
    m_fdo = m_baseFdo = nullptr;
    // Must follow the last use of a member; the status returned below is a local.
    delete this;
    return status;
}

NTSTATUS CKzkBusDevice::OnQueryRemove(PIRP irp)
{
    CKzkLockGuard guard(m_childLock);
    bool childPending = false;
    for (auto* node = m_children.Head(); node != nullptr; node = node->next) {
        if (static_cast<CKzkChildDevice*>(node->payload)->PnpState() == keKzkStateRemovePending)
            childPending = true;
    }
    NTSTATUS status = SetInterfacesState(false);
    if (!NT_SUCCESS(status))
        return CompleteRequest(irp, status);
    // Once a child is in the remove-pending state, neither the AgreeToRemove question nor the open
    // count can refuse the request.
    if (!childPending) {
        NTSTATUS agreed = AgreeToRemove();
        if (!NT_SUCCESS(agreed) || m_openCount > 0)
            status = STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(status) && !ReleaseInterfaces())
        status = STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(status))
        return CompleteRequest(irp, status, 0);
    SetPnpState(keKzkStateRemovePending);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(irp);
}

NTSTATUS CKzkBusDevice::OnSetPower(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.Power.Type != DevicePowerState)
        return CKzkDevice::OnSetPower(irp);
    ULONG newState = stack->Parameters.Power.State.DeviceState;
    // Device states count upwards as power drops (D0 is 1, D3 is 4), so a smaller value means
    // powering up. The lower drivers then go first, because the hardware can be reached only once
    // they have restored power.
    if (newState < m_powerState) {
        NTSTATUS status = ForwardAndWait(irp);
        // The new state is recorded whatever the lower drivers answered.
        SetPowerState(newState);
        ULONG value = 0;
        OnPowerChange(newState == PowerDeviceD0, &value);
        return CompleteRequest(irp, status, irp->IoStatus.Information);
    }
    // Powering down runs the other way round: the hardware is stopped while it still has power,
    // then the request goes down. An unchanged state is just passed on.
    if (newState > m_powerState) {
        SetPowerState(newState);
        ULONG value = 0;
        OnPowerChange(newState == PowerDeviceD0, &value);
    }
    return PoPassDown(irp);
}

NTSTATUS CKzkBusDevice::OnStarted()
{
    NTSTATUS status = StartHardware(&m_recordA, &m_recordB);
    if (!NT_SUCCESS(status))
        return status;
    // Set before the relations are invalidated, because QueryDeviceRelations passes the query down
    // unless the bus is started.
    SetPnpState(keKzkStateStarted);
    // The PnP manager asks for the children.
    IoInvalidateDeviceRelations(m_pdo, BusRelations);
    SetPowerState(PowerDeviceD0);
    LogEvent(kKzkMessageInformational, BuildMessage(" Device successfully Started").GetBuffer());
    return STATUS_SUCCESS;
}
