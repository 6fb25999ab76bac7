// Power requests of a framework device: system states mapped to device states through a
// device power request, device states recorded on the way up and down.
#include "KzkDevice.h"

namespace {

// A system power request waiting for the device power request it caused.
struct SKzkSystemPowerContext {
    CKzkDevice* device;
    PIRP systemIrp;
};

} // namespace

NTSTATUS CKzkDevice::DispatchPower(PIRP irp)
{
    if (m_pnpState == keKzkStateAdded)
        return PoPassDown(irp);
    NTSTATUS status = AcquireRemoveLock();
    if (!NT_SUCCESS(status)) {
        PoStartNextPowerIrp(irp);
        return CompleteRequest(irp, status);
    }
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_WAIT_WAKE:
        status = WaitWake(irp);
        break;
    case IRP_MN_POWER_SEQUENCE:
        status = PowerSequence(irp);
        break;
    case IRP_MN_SET_POWER:
        status = OnSetPower(irp);
        break;
    case IRP_MN_QUERY_POWER:
        status = QueryPower(irp);
        break;
    default:
        status = PoPassDown(irp);
        break;
    }
    ReleaseRemoveLock();
    return status;
}

NTSTATUS CKzkDevice::OnSetPower(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.Power.Type == SystemPowerState) {
        // The request stays pending past this routine: it holds the remove lock of its own
        // until it completes, so that the device cannot go away under its completion.
        NTSTATUS status = AcquireRemoveLock();
        if (!NT_SUCCESS(status)) {
            PoStartNextPowerIrp(irp);
            return CompleteRequest(irp, status);
        }
        IoMarkIrpPending(irp);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, &CKzkDevice::SystemPowerCompletion, this, TRUE, TRUE, TRUE);
        PoCallDriver(m_lower, irp);
        return STATUS_PENDING;
    }
    ULONG newState = stack->Parameters.Power.State.DeviceState;
    if (newState < m_powerState) {
        NTSTATUS status = AcquireRemoveLock();
        if (!NT_SUCCESS(status)) {
            PoStartNextPowerIrp(irp);
            return CompleteRequest(irp, status);
        }
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, &CKzkDevice::DevicePowerUpCompletion, this, TRUE, TRUE, TRUE);
        return PoCallDriver(m_lower, irp);
    }
    if (newState > m_powerState) {
        SetPowerState(newState);
        ULONG value = 0;
        OnPowerChange(newState == PowerDeviceD0, &value);
    }
    return PoPassDown(irp);
}

NTSTATUS CKzkDevice::DevicePowerUpCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* self = static_cast<CKzkDevice*>(context);
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        ULONG newState = IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.DeviceState;
        self->SetPowerState(newState);
        ULONG value = 0;
        self->OnPowerChange(newState == PowerDeviceD0, &value);
    }
    PoStartNextPowerIrp(irp);
    self->ReleaseRemoveLock();
    return STATUS_SUCCESS;
}

NTSTATUS CKzkDevice::SystemPowerCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* self = static_cast<CKzkDevice*>(context);
    NTSTATUS status = irp->IoStatus.Status;
    if (NT_SUCCESS(status)) {
        auto* request = static_cast<SKzkSystemPowerContext*>(KzkAllocatePool(sizeof(SKzkSystemPowerContext)));
        if (request != nullptr) {
            request->device = self;
            request->systemIrp = irp;
            POWER_STATE state;
            SYSTEM_POWER_STATE system = IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.SystemState;
            state.DeviceState = system == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
            status = PoRequestPowerIrp(self->m_pdo, IRP_MN_SET_POWER, state, &CKzkDevice::DevicePowerCompletion,
                                       request, nullptr);
            if (NT_SUCCESS(status))
                return STATUS_MORE_PROCESSING_REQUIRED;
            KzkFreePool(request);
        } else {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
        irp->IoStatus.Status = status;
    }
    PoStartNextPowerIrp(irp);
    self->ReleaseRemoveLock();
    return STATUS_SUCCESS;
}

void CKzkDevice::DevicePowerCompletion(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK status)
{
    auto* request = static_cast<SKzkSystemPowerContext*>(context);
    PIRP irp = request->systemIrp;
    CKzkDevice* self = request->device;
    KzkFreePool(request);
    irp->IoStatus.Status = status != nullptr ? status->Status : STATUS_UNSUCCESSFUL;
    PoStartNextPowerIrp(irp);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    self->ReleaseRemoveLock();
}
