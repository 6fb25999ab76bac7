// The PnP requests of a framework device: start with its resource step, query and cancel
// of stop and remove, surprise removal, capabilities, device state and query interface.
#include <cstring>

#include "KzkDevice.h"
#include "KzkTime.h"

NTSTATUS CKzkDevice::DispatchPnp(PIRP irp)
{
    NTSTATUS status = AcquireRemoveLock();
    if (!NT_SUCCESS(status))
        return CompleteRequest(irp, status);
    UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    switch (minor) {
    case IRP_MN_START_DEVICE:
        status = StartDevice(irp);
        break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
        status = OnQueryRemove(irp);
        break;
    case IRP_MN_REMOVE_DEVICE:
        if (m_pnpState == keKzkStateFailed)
            ReleaseInterfaces();
        Stop();
        // The remove lock is released by the removal itself, and this object is gone.
        return RemoveDevice(irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        status = OnCancelRemove(irp);
        break;
    case IRP_MN_STOP_DEVICE:
        status = StopDevice(irp);
        break;
    case IRP_MN_QUERY_STOP_DEVICE:
        status = QueryStop();
        if (!NT_SUCCESS(status)) {
            CompleteRequest(irp, status);
        } else {
            SetPnpState(keKzkStateStopPending);
            irp->IoStatus.Status = STATUS_SUCCESS;
            status = PassDown(irp);
        }
        break;
    case IRP_MN_CANCEL_STOP_DEVICE:
        status = OnCancelStop(irp);
        break;
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        status = QueryDeviceRelations(irp);
        break;
    case IRP_MN_QUERY_INTERFACE:
        status = OnQueryInterface(irp);
        break;
    case IRP_MN_QUERY_CAPABILITIES:
        status = OnQueryCapabilities(irp);
        break;
    case IRP_MN_QUERY_RESOURCES:
        status = QueryResources(irp);
        break;
    case IRP_MN_QUERY_RESOURCE_REQUIREMENTS:
        status = QueryResourceRequirements(irp);
        break;
    case IRP_MN_QUERY_DEVICE_TEXT:
        status = QueryDeviceText(irp);
        break;
    case IRP_MN_FILTER_RESOURCE_REQUIREMENTS:
        status = FilterResourceRequirements(irp);
        break;
    case IRP_MN_READ_CONFIG:
        status = ReadConfig(irp);
        break;
    case IRP_MN_WRITE_CONFIG:
        status = WriteConfig(irp);
        break;
    case IRP_MN_EJECT:
        status = Eject(irp);
        break;
    case IRP_MN_SET_LOCK:
        status = SetLock(irp);
        break;
    case IRP_MN_QUERY_ID:
        status = QueryId(irp);
        break;
    case IRP_MN_QUERY_PNP_DEVICE_STATE:
        status = OnQueryPnpDeviceState(irp);
        break;
    case IRP_MN_QUERY_BUS_INFORMATION:
        status = QueryBusInformation(irp);
        break;
    case IRP_MN_DEVICE_USAGE_NOTIFICATION:
        status = DeviceUsageNotification(irp);
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        status = OnSurpriseRemoval(irp);
        break;
    default:
        status = PassDown(irp);
        break;
    }
    ReleaseRemoveLock();
    return status;
}

NTSTATUS CKzkDevice::StartDevice(PIRP irp)
{
    NTSTATUS status = ForwardAndWait(irp);
    if (NT_SUCCESS(status)) {
        if (m_kind == keKzkDeviceHardware)
            status = TakeHardwareResources(irp);
        else if (m_kind == keKzkDeviceChild)
            QueryParentResources();
    }
    if (NT_SUCCESS(status) && !CKzkDevCom::Start(this, m_requiredGuids, m_requiredCount))
        status = STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(status))
        LogEvent(kKzkMessageError, BuildMessage(" Start Device Failed").GetBuffer());
    return CompleteRequest(irp, status, 0);
}

NTSTATUS CKzkDevice::TakeHardwareResources(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PCM_RESOURCE_LIST raw = stack->Parameters.StartDevice.AllocatedResources;
    PCM_RESOURCE_LIST translated = stack->Parameters.StartDevice.AllocatedResourcesTranslated;
    if (raw == nullptr || translated == nullptr || raw->Count == 0 || translated->Count == 0)
        return STATUS_UNSUCCESSFUL;
    const CM_PARTIAL_RESOURCE_LIST& rawList = raw->List[0].PartialResourceList;
    const CM_PARTIAL_RESOURCE_LIST& translatedList = translated->List[0].PartialResourceList;
    // Positions pair up the two lists; a position only one of them has is not used.
    ULONG count = rawList.Count < translatedList.Count ? rawList.Count : translatedList.Count;
    ULONG memory = 0;
    bool seen = false;
    for (ULONG i = 0; i < count; ++i) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& rawDescriptor = rawList.PartialDescriptors[i];
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& value = translatedList.PartialDescriptors[i];
        switch (rawDescriptor.Type) {
        case CmResourceTypeMemory:
            seen = true;
            if (memory >= 6)
                break;
            m_recordA.memoryBase[memory] = static_cast<ULONGLONG>(value.u.Memory.Start.QuadPart);
            m_recordA.memoryLength[memory] = value.u.Memory.Length;
            m_recordB.memoryBase[memory] = static_cast<ULONGLONG>(value.u.Memory.Start.QuadPart);
            m_recordB.memoryLength[memory] = value.u.Memory.Length;
            m_recordB.memoryType = rawDescriptor.Type;
            m_recordB.memoryShareDisposition = value.ShareDisposition;
            m_recordB.memoryFlags = value.Flags;
            ++memory;
            break;
        case CmResourceTypePort:
            seen = true;
            m_recordB.portType = rawDescriptor.Type;
            m_recordB.portShareDisposition = value.ShareDisposition;
            m_recordB.portFlags = value.Flags;
            m_recordB.portStart = static_cast<ULONGLONG>(value.u.Port.Start.QuadPart);
            m_recordB.portLength = value.u.Port.Length;
            break;
        case CmResourceTypeInterrupt:
            seen = true;
            m_recordB.interrupt.size = sizeof(SKzkInterruptBlock);
            m_recordB.interrupt.type = rawDescriptor.Type;
            m_recordB.interrupt.shareDisposition = value.ShareDisposition;
            m_recordB.interrupt.flags = value.Flags;
            m_recordB.interrupt.vector = value.u.Interrupt.Vector;
            m_recordB.interrupt.level = value.u.Interrupt.Level;
            m_recordB.interrupt.affinity = value.u.Interrupt.Affinity;
            m_recordB.interrupt.interruptFlags = value.Flags;
            break;
        default:
            break;
        }
    }
    return seen ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void CKzkDevice::QueryParentResources()
{
    PIRP irp = IoAllocateIrp(m_lower->StackSize, FALSE);
    if (irp == nullptr)
        return;
    SKzkResourceRecordA answer;
    std::memset(&answer, 0, sizeof(answer));
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    next->MinorFunction = 0;
    next->Parameters.DeviceIoControl.IoControlCode = kKzkIoctlChildResources;
    next->Parameters.DeviceIoControl.InputBufferLength = 0;
    next->Parameters.DeviceIoControl.OutputBufferLength = sizeof(answer);
    next->Parameters.DeviceIoControl.Type3InputBuffer = nullptr;
    irp->AssociatedIrp.SystemBuffer = &answer;
    irp->RequestorMode = KernelMode;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, &CKzkDevice::SignalCompletion, &event, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(m_lower, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = irp->IoStatus.Status;
    }
    if (NT_SUCCESS(status)) {
        m_recordA.descriptionAddress = answer.descriptionAddress;
        m_recordA.descriptionLength = answer.descriptionLength;
    }
    IoFreeIrp(irp);
}

NTSTATUS CKzkDevice::AgreeToRemove()
{
    NTSTATUS agreed = STATUS_UNSUCCESSFUL;
    for (int attempt = 0; attempt < 100; ++attempt) {
        agreed = QueryRemove();
        if (NT_SUCCESS(agreed))
            break;
        KzkSleep(5);
    }
    return agreed;
}

NTSTATUS CKzkDevice::OnQueryRemove(PIRP irp)
{
    NTSTATUS status = SetInterfacesState(false);
    if (!NT_SUCCESS(status))
        return CompleteRequest(irp, status);
    NTSTATUS agreed = AgreeToRemove();
    if (NT_SUCCESS(agreed) && m_openCount <= 0 && ReleaseInterfaces()) {
        SetPnpState(keKzkStateRemovePending);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(irp);
    }
    // The interfaces stay disabled until the cancel.
    return CompleteRequest(irp, STATUS_UNSUCCESSFUL);
}

NTSTATUS CKzkDevice::OnCancelRemove(PIRP irp)
{
    if (!NT_SUCCESS(ForwardAndWait(irp)))
        LogEvent(kKzkMessageError, BuildMessage(" Cancel remove failed").GetBuffer());
    if (m_pnpState == keKzkStateRemovePending)
        RestorePnpState();
    NTSTATUS status = SetInterfacesState(true);
    return CompleteRequest(irp, NT_SUCCESS(status) ? STATUS_SUCCESS : status);
}

NTSTATUS CKzkDevice::OnCancelStop(PIRP irp)
{
    if (!NT_SUCCESS(ForwardAndWait(irp)))
        LogEvent(kKzkMessageError, BuildMessage(" Cancel stop failed").GetBuffer());
    if (m_pnpState == keKzkStateStopPending)
        RestorePnpState();
    return CompleteRequest(irp, STATUS_SUCCESS);
}

NTSTATUS CKzkDevice::OnQueryCapabilities(PIRP irp)
{
    PDEVICE_CAPABILITIES capabilities = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
    if (capabilities == nullptr || capabilities->Version != 1 || capabilities->Size < sizeof(m_capabilities))
        return CompleteRequest(irp, STATUS_UNSUCCESSFUL);
    NTSTATUS status = ForwardAndWait(irp);
    if (NT_SUCCESS(status))
        std::memcpy(m_capabilities, capabilities, sizeof(m_capabilities));
    return CompleteRequest(irp, status, irp->IoStatus.Information);
}

NTSTATUS CKzkDevice::OnQueryPnpDeviceState(PIRP irp)
{
    if (m_pnpState != keKzkStateFailed)
        return PassDown(irp);
    NTSTATUS status = ForwardAndWait(irp);
    ULONG_PTR state = NT_SUCCESS(status) ? irp->IoStatus.Information : 0;
    if (m_kind != keKzkDeviceFilter)
        state |= PNP_DEVICE_FAILED;
    return CompleteRequest(irp, STATUS_SUCCESS, state);
}

NTSTATUS CKzkDevice::OnSurpriseRemoval(PIRP irp)
{
    SetPnpState(keKzkStateFailed);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(irp);
}

NTSTATUS CKzkDevice::OnQueryInterface(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // The framework's own query: the type and the specific data both name its record.
    auto* record = static_cast<SKzkQueryInterfaceRecord*>(stack->Parameters.QueryInterface.InterfaceSpecificData);
    if (record != nullptr && static_cast<const void*>(stack->Parameters.QueryInterface.InterfaceType) == record &&
        stack->Parameters.QueryInterface.Size == 8 && AnswerQueryInterface(record))
        irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(irp);
}
