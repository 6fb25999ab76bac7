// IRPs: allocation, the stack-location walk of IoCallDriver and IoCompleteRequest, the
// requests the I/O manager builds for waiting callers, and cancellation.
#include <algorithm>
#include <cstring>

#include "io/io_internal.h"
#include "kzwdm/mm.h"
#include "core/tls.h"

namespace {

// Keeps StackSize + 1, the starting CurrentLocation, at 65 or less, well within a signed 8-bit
// CHAR.
constexpr CCHAR kMaximumStackSize = 64;

// One lock for the cancel state of all IRPs, so it should be held only briefly.
KSPIN_LOCK g_cancelLock = 0;

_KZ_IRP_ISSUER* IssuerOf(PIRP irp) { return irp->KzIssuer; }

// One block holds the IRP, its stack locations and then the issuer record. IoSizeOfIrp, and so
// Irp->Size, leaves the issuer record out.
SIZE_T AllocationSize(CCHAR stackSize)
{
    return IoSizeOfIrp(stackSize) + sizeof(_KZ_IRP_ISSUER);
}

// Must run after IoInitializeIrp, which sets the StackCount used to find the record and zeroes the
// KzIssuer pointer set here.
void ResetIssuer(PIRP irp)
{
    _KZ_IRP_ISSUER* issuer = reinterpret_cast<_KZ_IRP_ISSUER*>(reinterpret_cast<char*>(irp) + IoSizeOfIrp(irp->StackCount));
    std::memset(issuer, 0, sizeof *issuer);
    // The default; AllocateSynchronousIrp changes the kind afterwards for the requests it builds.
    issuer->kind = IrpIssuer::Driver;
    issuer->process = IoGetCurrentProcess();
    irp->KzIssuer = issuer;
}

// The end of an IRP the I/O manager issued: output back to the caller, the status block,
// the buffer and the IRP freed, and the waiter woken last (its event and status block may
// live on its stack).
void FinishSynchronous(PIRP irp)
{
    _KZ_IRP_ISSUER* issuer = IssuerOf(irp);
    // Only error statuses stop the copy. A warning such as STATUS_BUFFER_OVERFLOW still hands its
    // partial data back.
    if (issuer->copyBackTo && irp->AssociatedIrp.SystemBuffer && !NT_ERROR(irp->IoStatus.Status)) {
        // Information is the driver's number and is capped by the caller's buffer: 100 reported
        // for a 64-byte buffer copies 64.
        const ULONG_PTR count = std::min<ULONG_PTR>(irp->IoStatus.Information, issuer->copyBackLength);
        std::memcpy(issuer->copyBackTo, irp->AssociatedIrp.SystemBuffer, count);
    }
    if ((irp->Flags & IRP_DEALLOCATE_BUFFER) && irp->AssociatedIrp.SystemBuffer)
        ExFreePool(irp->AssociatedIrp.SystemBuffer);
    irp->AssociatedIrp.SystemBuffer = nullptr;
    if (issuer->userIosb)
        *issuer->userIosb = irp->IoStatus;
    // Fetched before IoFreeIrp because the issuer record sits in the same allocation as the IRP.
    PKEVENT event = issuer->userEvent;
    IoFreeIrp(irp);
    if (event)
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

void FinishPowerRequest(PIRP irp)
{
    _KZ_IRP_ISSUER* issuer = IssuerOf(irp);
    // Copied out first: the dereference at the end comes after the record has been freed with the
    // IRP.
    PDEVICE_OBJECT target = issuer->powerTarget;
    // The requester's routine gets a pointer into the IRP, so the IRP is freed only after it
    // returns and the pointer must not be kept.
    if (issuer->powerCompletion)
        issuer->powerCompletion(target, issuer->powerMinor, issuer->powerState, issuer->powerContext, &irp->IoStatus);
    IoFreeIrp(irp);
    ObDereferenceObject(target);
}

// A stack location has room for one context pointer, so the caller's routine, context and device
// travel together in this pool block.
struct CompletionExContext {
    PIO_COMPLETION_ROUTINE routine;
    PVOID context;
    PDEVICE_OBJECT device;
};

NTSTATUS CompletionEx(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    auto* ex = static_cast<CompletionExContext*>(context);
    const NTSTATUS status = ex->routine(device, irp, ex->context);
    // The device reference lasts until the routine has returned. The IRP is not touched from here
    // on, since the routine may have freed it.
    ObDereferenceObject(ex->device);
    ExFreePool(ex);
    return status;
}

NTSTATUS SignalOwned(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // Stops the completion walk and leaves the IRP to SendAndWaitOwned, which may already be
    // freeing it once the event is set.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

namespace kzwdm::io {

// The IRP gets as many locations as the top device's StackSize. Once sent, it is freed by
// FinishSynchronous, so the caller learns the result only through event and iosb, which must stay
// valid until then.
PIRP AllocateSynchronousIrp(PDEVICE_OBJECT top, PKEVENT event, PIO_STATUS_BLOCK iosb, bool is32Bit)
{
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (!irp)
        return nullptr;
    irp->KzIssuer->kind = IrpIssuer::Synchronous;
    irp->KzIssuer->userEvent = event;
    irp->KzIssuer->userIosb = iosb;
    irp->KzIssuer->is32Bit = is32Bit;
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    irp->Flags |= IRP_SYNCHRONOUS_API;
    return irp;
}

NTSTATUS CallAndWait(PDEVICE_OBJECT top, PIRP irp, PKEVENT event, PIO_STATUS_BLOCK iosb)
{
    // The IRP may be gone when this returns, so the lines below look only at the event and the
    // status block.
    const NTSTATUS status = IoCallDriver(top, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
        return iosb->Status;
    }
    // A driver that returned without completing the IRP leaves the block unset.
    return KeReadStateEvent(event) ? iosb->Status : status;
}

NTSTATUS SendAndWaitOwned(PDEVICE_OBJECT top, PIRP irp, IO_STATUS_BLOCK* result)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // Registered for success, error and cancel alike, so the event is set however the request
    // ends.
    IoSetCompletionRoutine(irp, SignalOwned, &event, TRUE, TRUE, TRUE);
    // Waits as well when a driver returned another status but has not completed the IRP yet,
    // because freeing it early would pull it from under that driver.
    if (IoCallDriver(top, irp) == STATUS_PENDING || !KeReadStateEvent(&event))
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    if (result)
        *result = irp->IoStatus;
    // Read before the free; unlike CallAndWait, the IRP still exists here because SignalOwned kept
    // it.
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

} // namespace kzwdm::io

USHORT IoSizeOfIrp(CCHAR StackSize)
{
    return static_cast<USHORT>(sizeof(IRP) + StackSize * sizeof(IO_STACK_LOCATION));
}

void IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize)
{
    // PacketSize has to cover the IRP and its stack locations, since this is also what clears
    // their control flags and completion routines.
    std::memset(Irp, 0, PacketSize);
    Irp->Type = IO_TYPE_IRP;
    Irp->Size = PacketSize;
    Irp->StackCount = StackSize;
    // Starts one past the last location, meaning that no driver owns the IRP yet. With 3 locations
    // it starts at 4 and the first IofCallDriver moves it to 3; the pointer below starts past the
    // array in the same way.
    Irp->CurrentLocation = static_cast<CHAR>(StackSize + 1);
    InitializeListHead(&Irp->ThreadListEntry);
    Irp->Tail.Overlay.CurrentStackLocation =
        reinterpret_cast<PIO_STACK_LOCATION>(reinterpret_cast<char*>(Irp) + sizeof(IRP)) + StackSize;
}

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN /*ChargeQuota*/)
{
    KzWdmRequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateIrp");
    if (StackSize < 1 || StackSize > kMaximumStackSize)
        return nullptr;
    auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPool, AllocationSize(StackSize), kzwdm::io::kIoTag));
    if (!irp)
        return nullptr;
    // Clears just the IRP and its locations; ResetIssuer then clears the record behind them.
    IoInitializeIrp(irp, IoSizeOfIrp(StackSize), StackSize);
    ResetIssuer(irp);
    return irp;
}

void IoFreeIrp(PIRP Irp)
{
    KzWdmRequireIrqlAtMost(DISPATCH_LEVEL, "IoFreeIrp");
    // An IRP set up by IoInitializeIrp alone has no issuer record. For the others, one free
    // releases the IRP, its locations and the record.
    ASSERTMSG("IoFreeIrp: the IRP was not allocated by IoAllocateIrp", Irp->KzIssuer != nullptr);
    ExFreePoolWithTag(Irp, kzwdm::io::kIoTag);
}

void IoReuseIrp(PIRP Irp, NTSTATUS Status)
{
    ASSERTMSG("IoReuseIrp: the IRP was not allocated by IoAllocateIrp", Irp->KzIssuer != nullptr);
    const CCHAR stackSize = Irp->StackCount;
    // Wipes the previous use completely, so completion routines, buffers and parameters have to be
    // set again before the IRP is sent.
    IoInitializeIrp(Irp, IoSizeOfIrp(stackSize), stackSize);
    ResetIssuer(Irp);
    // Has to come last, as the initialization above zeroes the status.
    Irp->IoStatus.Status = Status;
}

NTSTATUS IoSetCompletionRoutineEx(PDEVICE_OBJECT DeviceObject, PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine,
                                  PVOID Context, BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError,
                                  BOOLEAN InvokeOnCancel)
{
    auto* ex = static_cast<CompletionExContext*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(CompletionExContext), kzwdm::io::kIoTag));
    // On failure neither the IRP nor the device's reference count has changed.
    if (!ex)
        return STATUS_INSUFFICIENT_RESOURCES;
    ex->routine = CompletionRoutine;
    ex->context = Context;
    ex->device = DeviceObject;
    // Taken before the wrapper is registered; CompletionEx drops it after the caller's routine
    // returns.
    ObReferenceObject(DeviceObject);
    IoSetCompletionRoutine(Irp, CompletionEx, ex, InvokeOnSuccess, InvokeOnError, InvokeOnCancel);
    return STATUS_SUCCESS;
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    KzWdmRequireIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
    // Locations are used from the highest number down to 1. An IRP with 3 can be passed down three
    // times, 4 to 3, 2 and 1; a fourth call reaches 0 and stops the machine.
    if (--Irp->CurrentLocation <= 0)
        KeBugCheckEx(NO_MORE_IRP_STACK_LOCATIONS, reinterpret_cast<ULONG_PTR>(Irp), 0, 0, 0);
    // The pointer and CurrentLocation must move together, here and in IofCompleteRequest.
    PIO_STACK_LOCATION stack = --Irp->Tail.Overlay.CurrentStackLocation;
    // Recorded so that IofCompleteRequest and IoCancelIrp can tell which device owns the location.
    stack->DeviceObject = DeviceObject;
    ASSERTMSG("IoCallDriver: major function out of range", stack->MajorFunction <= IRP_MJ_MAXIMUM_FUNCTION);
    return DeviceObject->DriverObject->MajorFunction[stack->MajorFunction](DeviceObject, Irp);
}

void IofCompleteRequest(PIRP Irp, CCHAR /*PriorityBoost*/)
{
    KzWdmRequireIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
    // StackCount + 1 is the highest valid position, where the IRP is back with its issuer.
    if (Irp->CurrentLocation > Irp->StackCount + 1)
        KeBugCheckEx(MULTIPLE_IRP_COMPLETE_REQUESTS, reinterpret_cast<ULONG_PTR>(Irp), 0, 0, 0);
    ASSERTMSG("IoCompleteRequest: an IRP cannot complete with STATUS_PENDING", Irp->IoStatus.Status != STATUS_PENDING);

    // Climbs from the completing driver's location towards the issuer, calling the completion
    // routine stored in each location on the way.
    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION stack = Irp->Tail.Overlay.CurrentStackLocation;
        // Tells the routine above whether the driver below marked its location pending.
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        const UCHAR control = stack->Control;
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        // The location is cleared before the routine runs, because that routine may send the IRP
        // down again and reuse it. The values needed below were copied first.
        stack->Control = 0;
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        // Moved up before the call, so the routine sees its own driver's location as the current
        // one.
        Irp->CurrentLocation++;
        Irp->Tail.Overlay.CurrentStackLocation++;
        // The routine belongs to the driver above, which owns the location now current.
        PDEVICE_OBJECT above =
            Irp->CurrentLocation <= Irp->StackCount ? Irp->Tail.Overlay.CurrentStackLocation->DeviceObject : nullptr;
        // Read again on each turn, since a completion routine may have changed the status on the
        // way up.
        const NTSTATUS status = Irp->IoStatus.Status;
        // Cancel counts apart from the status: a cancelled IRP that still succeeded reaches a
        // routine registered only for cancel.
        const bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                        (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                        (Irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            // The routine has taken the IRP back and may have freed or resent it, so nothing here
            // may touch it again.
            if (routine(above, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
            // With no routine called, the pending mark is carried up on the driver's behalf; a
            // routine that does run has to do this itself. The bound keeps the mark out of the
            // space past the last location.
            IoMarkIrpPending(Irp);
        }
    }

    _KZ_IRP_ISSUER* issuer = IssuerOf(Irp);
    // IRPs prepared with IoInitializeIrp alone carry no issuer record, so their completion ends
    // with the walk.
    if (!issuer)
        return;
    if (issuer->completed)
        KeBugCheckEx(MULTIPLE_IRP_COMPLETE_REQUESTS, reinterpret_cast<ULONG_PTR>(Irp), 1, 0, 0);
    switch (issuer->kind) {
    case IrpIssuer::Synchronous:
        // Set before finishing, because FinishSynchronous frees the record along with the IRP.
        issuer->completed = true;
        FinishSynchronous(Irp);
        break;
    case IrpIssuer::PowerRequest:
        issuer->completed = true;
        FinishPowerRequest(Irp);
        break;
    case IrpIssuer::Driver:
        // Its issuer's completion routine should have kept it; it stays the issuer's.
        break;
    }
}

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock)
{
    KzWdmRequireIrqlAtMost(PASSIVE_LEVEL, "IoBuildDeviceIoControlRequest");
    PIRP irp = kzwdm::io::AllocateSynchronousIrp(DeviceObject, Event, IoStatusBlock, false);
    if (!irp)
        return nullptr;
    irp->RequestorMode = KernelMode;
    // The next location is the one the target driver will see as its own after IofCallDriver.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
    const ULONG method = METHOD_FROM_CTL_CODE(IoControlCode);
    // The driver gets the caller's own addresses, with no system buffer and nothing to copy back.
    if (method == METHOD_NEITHER) {
        next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
        irp->UserBuffer = OutputBuffer;
        return irp;
    }
    // Buffered: one system buffer for input and output; direct: the input buffered and
    // the output handed over as the caller's address (no memory descriptor yet).
    const ULONG size = method == METHOD_BUFFERED ? std::max(InputBufferLength, OutputBufferLength) : InputBufferLength;
    // With 16 bytes in and 64 out, a buffered request gets 64 bytes and a direct one 16. If the
    // size is zero, SystemBuffer stays null.
    if (size) {
        PVOID buffer = ExAllocatePoolWithTag(NonPagedPool, size, kzwdm::io::kIoTag);
        if (!buffer) {
            // The IRP was never sent, so it is freed directly; the caller's event and status block
            // stay untouched.
            IoFreeIrp(irp);
            return nullptr;
        }
        // Bytes past the input, and output the driver does not write, read as zero instead of old
        // pool contents.
        std::memset(buffer, 0, size);
        if (InputBuffer && InputBufferLength)
            std::memcpy(buffer, InputBuffer, InputBufferLength);
        irp->AssociatedIrp.SystemBuffer = buffer;
        irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
    }
    if (method == METHOD_BUFFERED) {
        if (OutputBuffer && OutputBufferLength) {
            irp->Flags |= IRP_INPUT_OPERATION;
            // FinishSynchronous copies the output here, so the caller's buffer must stay valid
            // until the request completes.
            irp->KzIssuer->copyBackTo = OutputBuffer;
            irp->KzIssuer->copyBackLength = OutputBufferLength;
        }
    } else {
        irp->UserBuffer = OutputBuffer;
    }
    return irp;
}

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock)
{
    KzWdmRequireIrqlAtMost(PASSIVE_LEVEL, "IoBuildSynchronousFsdRequest");
    // Checked at full width before the cast to UCHAR, which would turn 0x103 into 3.
    if (MajorFunction > IRP_MJ_MAXIMUM_FUNCTION)
        return nullptr;
    PIRP irp = kzwdm::io::AllocateSynchronousIrp(DeviceObject, Event, IoStatusBlock, false);
    if (!irp)
        return nullptr;
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = static_cast<UCHAR>(MajorFunction);
    if (MajorFunction == IRP_MJ_PNP) {
        // PnP requests start with this status because a driver that does not handle one passes it
        // on unchanged. The caller fills in the minor function and parameters.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        return irp;
    }
    if (MajorFunction != IRP_MJ_READ && MajorFunction != IRP_MJ_WRITE)
        return irp;
    // Used for writes too, since the Read and Write parameters share one layout.
    next->Parameters.Read.Length = Length;
    if (StartingOffset)
        next->Parameters.Read.ByteOffset = *StartingOffset;
    // The transfer method follows the flags of the device passed in, so the device given here
    // should be the one the IRP is sent to.
    if ((DeviceObject->Flags & DO_BUFFERED_IO) && Length) {
        PVOID buffer = ExAllocatePoolWithTag(NonPagedPool, Length, kzwdm::io::kIoTag);
        if (!buffer) {
            IoFreeIrp(irp);
            return nullptr;
        }
        // Write data is taken now, so later changes to the caller's buffer do not reach the
        // driver; read data goes back on completion.
        if (MajorFunction == IRP_MJ_WRITE)
            std::memcpy(buffer, Buffer, Length);
        else {
            std::memset(buffer, 0, Length);
            irp->Flags |= IRP_INPUT_OPERATION;
            irp->KzIssuer->copyBackTo = Buffer;
            irp->KzIssuer->copyBackLength = Length;
        }
        irp->AssociatedIrp.SystemBuffer = buffer;
        irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
    } else {
        // Also taken for zero-length requests, which get no system buffer.
        irp->UserBuffer = Buffer;
    }
    return irp;
}

void IoAcquireCancelSpinLock(PKIRQL Irql)
{
    *Irql = KeAcquireSpinLockRaiseToDpc(&g_cancelLock);
}

void IoReleaseCancelSpinLock(KIRQL Irql)
{
    // Irql must be the value from the matching acquire, as it is the level the processor returns
    // to.
    KeReleaseSpinLock(&g_cancelLock, Irql);
}

BOOLEAN IoCancelIrp(PIRP Irp)
{
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Set before the routine is taken, so a driver that finds its cancel routine already gone also
    // sees the IRP cancelled.
    Irp->Cancel = TRUE;
    // Swapping in null hands the routine to one caller only, so a second cancel or a driver
    // clearing it cannot make it run twice.
    PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        // FALSE means just that no routine was called; Cancel stays TRUE for the driver to notice.
        return FALSE;
    }
    // The routine releases the cancel spin lock with the level kept in the IRP.
    Irp->CancelIrql = irql;
    PDEVICE_OBJECT device =
        Irp->CurrentLocation <= Irp->StackCount ? Irp->Tail.Overlay.CurrentStackLocation->DeviceObject : nullptr;
    // Called with the cancel lock held. The routine may complete the IRP, so it is not used after
    // this.
    routine(device, Irp);
    return TRUE;
}

namespace {
// Kept per thread, so a 32-bit caller on one thread does not affect requests on another.
thread_local bool t_caller32Bit KZ_WDM_TLS = false;
}

namespace kzwdm::io {
void SetCaller32Bit(bool is32Bit) { t_caller32Bit = is32Bit; }
bool Caller32Bit() { return t_caller32Bit; }
} // namespace kzwdm::io

BOOLEAN IoIs32bitProcess(PIRP Irp)
{
    // An IRP answers for its own issuer, whichever thread asks, and one without an issuer record
    // counts as not 32-bit. Without an IRP the calling thread's flag decides.
    if (Irp)
        return Irp->KzIssuer && Irp->KzIssuer->is32Bit ? TRUE : FALSE;
    return t_caller32Bit ? TRUE : FALSE;
}
