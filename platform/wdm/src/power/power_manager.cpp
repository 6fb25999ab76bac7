// The power manager: power IRPs requested by drivers, their completion routines, the
// power states devices record, and the system power transitions the machine sends.
#include <algorithm>
#include <cstring>

#include "pnp/device_tree.h"

using namespace kzwdm;

// Sends power IRPs through device stacks and tracks the resulting device states. PoRequestPowerIrp
// builds an IRP, records the request in its issuer block and passes it to PoCallDriver, so the
// outcome arrives by callback. SetDevicePower makes that blocking by waiting on an event that
// DevicePowerDone sets. SetSystemPower goes through SendSystemPower instead, one started node
// after another, in an order set by the direction of the transition. Both run under the operation
// lock.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP* Irp)
{
    KzWdmRequireIrqlAtMost(DISPATCH_LEVEL, "PoRequestPowerIrp");
    if (Irp)
        *Irp = nullptr;
    if (!DeviceObject)
        return STATUS_INVALID_PARAMETER_1;
    if (MinorFunction != IRP_MN_SET_POWER && MinorFunction != IRP_MN_QUERY_POWER && MinorFunction != IRP_MN_WAIT_WAKE)
        return STATUS_INVALID_PARAMETER_2;
    // The IRP enters at the top of the stack so that drivers layered over DeviceObject see it too,
    // and its stack size must come from that same top device.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(DeviceObject);
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (!irp) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    _KZ_IRP_ISSUER* issuer = irp->KzIssuer;
    issuer->kind = IrpIssuer::PowerRequest;
    issuer->powerTarget = DeviceObject;
    // The request can outlive this call, so its target gets a reference of its own, apart from the
    // one on top that is dropped before returning.
    ObReferenceObject(DeviceObject);
    issuer->powerCompletion = CompletionFunction;
    issuer->powerContext = Context;
    issuer->powerMinor = MinorFunction;
    issuer->powerState = PowerState;
    // A driver that does not handle a power IRP passes it on with its status untouched, so this
    // starting value shows that nobody acted on it.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = MinorFunction;
    if (MinorFunction == IRP_MN_WAIT_WAKE) {
        next->Parameters.WaitWake.PowerState = PowerState.SystemState;
    } else {
        next->Parameters.Power.Type = DevicePowerState;
        next->Parameters.Power.State = PowerState;
    }
    // Stored before the call, because the IRP may already be complete when PoCallDriver returns.
    if (Irp)
        *Irp = irp;
    PoCallDriver(top, irp);
    ObDereferenceObject(top);
    return STATUS_PENDING;
}

void PoStartNextPowerIrp(PIRP Irp)
{
    // The location test comes first: a fresh IRP has CurrentLocation equal to StackCount + 1, and
    // then there is no current location to read.
    ASSERTMSG("PoStartNextPowerIrp: not a power IRP",
              Irp && Irp->CurrentLocation <= Irp->StackCount &&
                  IoGetCurrentIrpStackLocation(Irp)->MajorFunction == IRP_MJ_POWER);
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    ASSERTMSG("PoCallDriver: not a power IRP", IoGetNextIrpStackLocation(Irp)->MajorFunction == IRP_MJ_POWER);
    return IoCallDriver(DeviceObject, Irp);
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State)
{
    POWER_STATE old{};
    // For the system type State is ignored and only the recorded state is reported; SetSystemPower
    // is what changes that record.
    if (Type == SystemPowerState) {
        old.SystemState = pnp::SystemPowerState();
        return old;
    }
    std::lock_guard<std::recursive_mutex> lock(io::DatabaseLock());
    old.DeviceState = io::Ext(DeviceObject)->powerState;
    io::Ext(DeviceObject)->powerState = State.DeviceState;
    return old;
}

namespace {

void FillSystemPower(PIO_STACK_LOCATION stack, PVOID context)
{
    // SendSystemPower packs the state into the pointer value itself, so no memory has to stay
    // alive for the context.
    const auto state = static_cast<SYSTEM_POWER_STATE>(reinterpret_cast<ULONG_PTR>(context));
    stack->Parameters.Power.Type = SystemPowerState;
    stack->Parameters.Power.State.SystemState = state;
    stack->Parameters.Power.ShutdownType = state == PowerSystemWorking    ? PowerActionNone
                                           : state == PowerSystemShutdown ? PowerActionShutdown
                                           : state == PowerSystemHibernate ? PowerActionHibernate
                                                                           : PowerActionSleep;
}

NTSTATUS SendSystemPower(PDEVICE_OBJECT pdo, UCHAR minor, SYSTEM_POWER_STATE state)
{
    return pnp::SendStackIrp(pdo, IRP_MJ_POWER, minor, nullptr, FillSystemPower,
                             reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(state)));
}

struct DevicePowerWait {
    KEVENT event;
    NTSTATUS status;
};

void DevicePowerDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK ioStatus)
{
    auto* wait = static_cast<DevicePowerWait*>(context);
    // The status must be stored before the event is set, because the waiter may then return and
    // take this stack object with it.
    wait->status = ioStatus->Status;
    KeSetEvent(&wait->event, IO_NO_INCREMENT, FALSE);
}

} // namespace

namespace kzwdm::pnp {

NTSTATUS SetSystemPower(SYSTEM_POWER_STATE state)
{
    std::lock_guard<std::recursive_mutex> lock(OperationLock());
    if (state <= PowerSystemUnspecified || state >= PowerSystemMaximum)
        return STATUS_INVALID_PARAMETER;
    std::vector<DeviceNode*> nodes;
    for (DeviceNode* node : AllNodes()) {
        std::lock_guard<std::recursive_mutex> treeLock(TreeLock());
        if (node->state == KzDeviceState::Started)
            nodes.push_back(node);
    }
    // Children go to sleep before their parents and wake after them.
    const bool waking = state == PowerSystemWorking;
    if (!waking)
        std::reverse(nodes.begin(), nodes.end());
    // Devices are asked only when leaving the working state. The first refusal ends the transition
    // before the record changes or a set-power IRP goes out.
    if (!waking && SystemPowerState() == PowerSystemWorking) {
        for (DeviceNode* node : nodes) {
            const NTSTATUS status = SendSystemPower(node->pdo, IRP_MN_QUERY_POWER, state);
            if (!NT_SUCCESS(status))
                return status;
        }
    }
    SetSystemPowerStateRecord(state);
    NTSTATUS result = STATUS_SUCCESS;
    for (DeviceNode* node : nodes) {
        const NTSTATUS status = SendSystemPower(node->pdo, IRP_MN_SET_POWER, state);
        // A failure does not stop the round, since the remaining devices still need the new state;
        // the first failing status is the one returned.
        if (!NT_SUCCESS(status) && NT_SUCCESS(result))
            result = status;
    }
    return result;
}

NTSTATUS SetDevicePower(DeviceNode* node, DEVICE_POWER_STATE state)
{
    std::lock_guard<std::recursive_mutex> lock(OperationLock());
    if (state <= PowerDeviceUnspecified || state >= PowerDeviceMaximum)
        return STATUS_INVALID_PARAMETER;
    DevicePowerWait wait;
    KeInitializeEvent(&wait.event, NotificationEvent, FALSE);
    wait.status = STATUS_PENDING;
    POWER_STATE power;
    power.DeviceState = state;
    const NTSTATUS status = PoRequestPowerIrp(node->pdo, IRP_MN_SET_POWER, power, DevicePowerDone, &wait, nullptr);
    // Any other status means no IRP was sent, so the callback would never set the event and the
    // wait would not end.
    if (status != STATUS_PENDING)
        return status;
    KeWaitForSingleObject(&wait.event, Executive, KernelMode, FALSE, nullptr);
    return wait.status;
}

} // namespace kzwdm::pnp
