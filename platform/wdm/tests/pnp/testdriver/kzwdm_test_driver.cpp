// The emulation's test driver: a small WDM driver that exercises what the emulation
// serves. Each device reads its behaviour from its "Device Parameters" key:
//   "Role"       0 function device (default), 1 bus whose "ChildCount" children it enumerates
//   "FailStart"  1: the start fails
//   "Peer"       1: on start it waits for another device's interface, queries its service
//                interface and only then enables its own
//   "Magic"      the value its service interface returns
// Every PnP, power and file request it sees is traced to the debug log as
// "TD <instance> <what>" so tests read the order back.
#include <wdm.h>

#include <cstring>

#include "driver_support.h"
#include "kzwdm_test_codes.h"

namespace {

// Serves two kinds of device from one dispatch table: function devices made by AddDevice, and
// child devices that a bus makes when its relations are queried. PnP requests enter through
// DispatchPnpState, which answers for a device marked as failed and leaves the rest to FunctionPnp
// or ChildPnp. The start enables the interface, at once or after OnArrival has bound a peer; stop
// and removal undo both through StopFunction. Opens are counted to veto stop and removal, and the
// remove lock holds a removal back until running requests are done.
constexpr ULONG kTag = KZ_POOL_TAG('K', 'z', 'T', 'd');
// Sizes the arrays in Device and the relations buffer, and a larger "ChildCount" is cut to it.
// ChildPnp builds the instance ID as a single digit, so it must stay below 10.
constexpr ULONG kMaxChildren = 4;

enum class Kind : ULONG { Function, ChildPdo };

// The device extension of both kinds. It is zeroed right after creation, so null, 0 and false mean
// "not acquired yet" and the release code relies on that. Members must stay plain data, since no
// constructor runs.
struct Device {
    Kind kind;
    PDEVICE_OBJECT self;
    // Null for child devices, which are the bottom of their stack and complete requests
    // themselves.
    PDEVICE_OBJECT lower;
    PDEVICE_OBJECT pdo;
    char name[96];
    // Held during each PnP request of a function device and from the queuing of a pending control
    // request to its end. Removal waits for it before the extension goes away.
    IO_REMOVE_LOCK removeLock;
    // Raised by a successful create and lowered by the matching close. While it is above 0,
    // query-stop and query-remove are refused.
    LONG openCount;
    ULONG role;
    // Any value but 0 fails the next start. The value 2 is also set at run time by
    // kIoctlReportFailure and makes the device-state query answer that the device has failed.
    ULONG failStart;
    ULONG peer;
    ULONG magic;
    LONG serviceReferences;
    // Registered by the first start and kept over a stop, so a restart reuses it. A non-null
    // Buffer means registered; removal frees it.
    UNICODE_STRING link;
    bool started;
    // bus
    PDEVICE_OBJECT children[kMaxChildren];
    // The slots below this count hold valid children, including those marked gone.
    ULONG childCount;
    // Hides a child from the next bus relations. Its slot and device object stay until
    // DeleteChildren.
    bool childGone[kMaxChildren];
    // child PDO
    ULONG childNumber;
    bool reportedGone;
    // peer
    PVOID arrivalEntry;
    // Keeps the peer open, and so counts in the peer's openCount and makes it refuse a stop or an
    // orderly removal.
    PFILE_OBJECT peerFile;
    SKzWdmTestService peerService;
    // True only while peerFile and peerService are both valid; check it before calling through
    // peerService.
    bool peerBound;
    // pending request
    PIO_WORKITEM workItem;
    PIRP pendingIrp;
};

Device* DeviceOf(PDEVICE_OBJECT device) { return static_cast<Device*>(device->DeviceExtension); }

// A line reads "TD ROOT\KZTEST\0000 Pnp 0x14". The tests cut the prefix and parse the number as
// hexadecimal, so the format is a contract with them.
void Trace(Device* d, const char* what, ULONG value = 0)
{
    DbgPrint("TD %s %s 0x%X\n", d->name, what, value);
}

// Sets the name used in trace lines and leaves "?" if the property can't be read. The cast keeps
// the low byte of each character, which suits plain ASCII names.
void NameOf(PDEVICE_OBJECT pdo, Device* d)
{
    WCHAR text[96] = {};
    ULONG length = 0;
    std::strcpy(d->name, "?");
    // Two bytes of the zeroed buffer are held back, 190 of 192, so the text is terminated whatever
    // the call writes.
    if (!NT_SUCCESS(IoGetDeviceProperty(pdo, DevicePropertyDriverKeyName, sizeof text - 2, text, &length)))
        return;
    size_t i = 0;
    for (; i + 1 < sizeof d->name && text[i]; ++i)
        d->name[i] = static_cast<char>(text[i]);
    d->name[i] = 0;
}

// ---- Service interface -----------------------------------------------------------------

void ServiceReference(PVOID context) { InterlockedIncrement(&static_cast<Device*>(context)->serviceReferences); }
// Gives back the reference that FunctionPnp took when it handed out the interface; ReleasePeer
// calls it through the record.
void ServiceDereference(PVOID context) { InterlockedDecrement(&static_cast<Device*>(context)->serviceReferences); }
ULONG ServiceMagic(PVOID context) { return static_cast<Device*>(context)->magic; }

// For requests where the lower devices must finish first. The request is still this driver's
// afterwards and has to be completed here.
NTSTATUS ForwardAndWait(Device* d, PIRP irp) { return KzTestForwardAndWait(d->lower, irp); }
// Gives the request away, so the caller must not touch it afterwards.
NTSTATUS PassDown(Device* d, PIRP irp) { return KzTestPassDown(d->lower, irp); }

// Asks the device's stack for the service interface with an IRP of its own.
NTSTATUS QueryService(PDEVICE_OBJECT target, USHORT version, SKzWdmTestService* service)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // Needs one stack location for each device from the target down, which is what StackSize
    // gives.
    PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    // A PnP request starts as not supported. Drivers that don't know the interface pass it on
    // unchanged, so this value comes back when nobody answers.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &GUID_KZWDM_TEST_SERVICE;
    next->Parameters.QueryInterface.Size = sizeof *service;
    next->Parameters.QueryInterface.Version = version;
    // The target writes straight into the caller's record, whose first five members have the
    // layout of INTERFACE.
    next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(service);
    IoSetCompletionRoutine(irp, KzTestSignalCompletion, &event, TRUE, TRUE, TRUE);
    // A request completed inside the call needs no wait. The event is on this stack, so a pending
    // one must be waited for before returning.
    if (IoCallDriver(target, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

// ---- Peer binding through interface arrival ---------------------------------------------

NTSTATUS OnArrival(PVOID notification, PVOID context)
{
    auto* n = static_cast<PDEVICE_INTERFACE_CHANGE_NOTIFICATION>(notification);
    auto* d = static_cast<Device*>(context);
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        Trace(d, "ArrivalNotPassive");
    // Removal events and arrivals after the binding are ignored, so at most one peer is bound.
    if (!IsEqualGUID(n->Event, GUID_DEVICE_INTERFACE_ARRIVAL) || d->peerBound)
        return STATUS_SUCCESS;
    if (RtlEqualUnicodeString(n->SymbolicLinkName, &d->link, TRUE))
        return STATUS_SUCCESS; // its own interface
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT top = nullptr;
    // A device that can't be opened is skipped with success, and the next arrival gets its turn.
    if (!NT_SUCCESS(IoGetDeviceObjectPointer(n->SymbolicLinkName, FILE_ALL_ACCESS, &file, &top)))
        return STATUS_SUCCESS;
    // Clears what an earlier failed attempt may have left, so the GetMagic test below judges this
    // answer alone.
    std::memset(&d->peerService, 0, sizeof d->peerService);
    const NTSTATUS status = QueryService(top, kKzWdmTestServiceVersion, &d->peerService);
    Trace(d, "PeerQuery", static_cast<ULONG>(status));
    if (!NT_SUCCESS(status) || !d->peerService.GetMagic) {
        ObDereferenceObject(file);
        return STATUS_SUCCESS;
    }
    // The reference from the open moves into the extension, and ReleasePeer drops it.
    d->peerFile = file;
    d->peerBound = true;
    // Only now does this device become visible to others, so whoever finds its interface finds a
    // device that has its peer.
    IoSetDeviceInterfaceState(&d->link, TRUE);
    Trace(d, "PeerBound", d->peerService.GetMagic(d->peerService.Context));
    return STATUS_SUCCESS;
}

// Safe to call repeatedly, since each part clears its own marker. The notification goes first, so
// that no later arrival binds a peer again, and the interface is released while the file still
// holds the peer open.
void ReleasePeer(Device* d)
{
    if (d->arrivalEntry) {
        IoUnregisterPlugPlayNotificationEx(d->arrivalEntry);
        d->arrivalEntry = nullptr;
    }
    if (d->peerBound) {
        d->peerService.InterfaceDereference(d->peerService.Context);
        ObDereferenceObject(d->peerFile);
        d->peerFile = nullptr;
        d->peerBound = false;
    }
}

// ---- Function device ----------------------------------------------------------------------

NTSTATUS StartFunction(Device* d, PIRP irp)
{
    // A start runs from the bottom up: the lower devices must be running before this one uses its
    // resources.
    NTSTATUS status = ForwardAndWait(d, irp);
    if (NT_SUCCESS(status) && d->failStart)
        status = STATUS_DEVICE_CONFIGURATION_ERROR;
    if (NT_SUCCESS(status)) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        PCM_RESOURCE_LIST raw = stack->Parameters.StartDevice.AllocatedResources;
        // With one memory range and one interrupt configured the count is 2; without a list it is
        // traced as 0.
        Trace(d, "Resources", raw ? raw->List[0].PartialResourceList.Count : 0);
        if (!d->link.Buffer)
            status = IoRegisterDeviceInterface(d->pdo, &GUID_KZWDM_TEST_DEVICE, nullptr, &d->link);
    }
    if (NT_SUCCESS(status)) {
        // Set before the interface is enabled or the notification registered, because an open can
        // follow at once and DispatchCreate refuses a device that is not started.
        d->started = true;
        if (d->peer) {
            // Interfaces that already exist are reported too, so the order in which the two
            // devices start does not matter. OnArrival may therefore run before this call returns.
            IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange,
                                           PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES,
                                           const_cast<GUID*>(&GUID_KZWDM_TEST_DEVICE), d->self->DriverObject, OnArrival,
                                           d, &d->arrivalEntry);
        } else {
            IoSetDeviceInterfaceState(&d->link, TRUE);
        }
        // Has the bus relations queried again now that started is set, since BusRelationsOf makes
        // no children before that.
        if (d->role == 1)
            IoInvalidateDeviceRelations(d->pdo, BusRelations);
    }
    return KzTestComplete(irp, status);
}

// Shared by stop, surprise removal and removal, so it can run twice for one device; the flags turn
// the second run into a no-op. The interface is disabled first, to keep new users from finding the
// device while its peer is released.
void StopFunction(Device* d)
{
    if (d->started && d->link.Buffer)
        IoSetDeviceInterfaceState(&d->link, FALSE);
    ReleasePeer(d);
    d->started = false;
}

void DeleteChildren(Device* d)
{
    for (ULONG i = 0; i < d->childCount; ++i) {
        if (d->children[i]) {
            IoDeleteDevice(d->children[i]);
            d->children[i] = nullptr;
        }
    }
    d->childCount = 0;
}

NTSTATUS BusRelationsOf(Device* d, PIRP irp)
{
    if (d->role != 1)
        return PassDown(d, irp);
    // Children are made once, at the first query after the start. Later queries reuse them, since
    // a new device object would look like a new device to the PnP manager.
    if (d->childCount == 0 && d->started) {
        const ULONG count = KzTestReadDeviceDword(d->pdo, u"ChildCount", 1);
        for (ULONG i = 0; i < count && i < kMaxChildren; ++i) {
            PDEVICE_OBJECT child = nullptr;
            if (!NT_SUCCESS(IoCreateDevice(d->self->DriverObject, sizeof(Device), nullptr, FILE_DEVICE_UNKNOWN,
                                           FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &child)))
                break;
            Device* c = DeviceOf(child);
            // The extension gets no lower device and no started flag, so a child completes its
            // requests itself and refuses opens.
            std::memset(c, 0, sizeof *c);
            c->kind = Kind::ChildPdo;
            c->self = child;
            c->childNumber = i + 1;
            std::strcpy(c->name, "child");
            child->Flags &= ~DO_DEVICE_INITIALIZING;
            d->children[i] = child;
            // Updated in each round, so if a creation fails midway the earlier children remain
            // valid and are reported.
            d->childCount = i + 1;
        }
    }
    ULONG present = 0;
    for (ULONG i = 0; i < d->childCount; ++i)
        present += d->childGone[i] ? 0 : 1;
    // DEVICE_RELATIONS already has room for one pointer, so this holds five, one more than
    // kMaxChildren needs. The PnP manager frees the buffer.
    auto* relations = static_cast<PDEVICE_RELATIONS>(
        ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS) + kMaxChildren * sizeof(PDEVICE_OBJECT), kTag));
    if (!relations)
        return KzTestComplete(irp, STATUS_INSUFFICIENT_RESOURCES);
    relations->Count = 0;
    for (ULONG i = 0; i < d->childCount; ++i) {
        if (d->childGone[i])
            continue;
        // The PnP manager drops one reference for each reported object, so each needs one taken
        // here. With three children and the last one gone, Count ends at 2.
        ObReferenceObject(d->children[i]);
        relations->Objects[relations->Count++] = d->children[i];
    }
    Trace(d, "BusRelations", present);
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(d, irp);
}

// Traces before taking the remove lock, so refused requests show up as well. Each branch completes
// the request or passes it down exactly once; all but removal then release the lock at the end.
NTSTATUS FunctionPnp(Device* d, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const UCHAR minor = stack->MinorFunction;
    Trace(d, "Pnp", minor);
    NTSTATUS status = IoAcquireRemoveLock(&d->removeLock, irp);
    if (!NT_SUCCESS(status))
        return KzTestComplete(irp, status);
    switch (minor) {
    case IRP_MN_START_DEVICE:
        status = StartFunction(d, irp);
        break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
        // A veto completes the request here and the lower devices never see it. Nothing was
        // changed for the query, so the later cancel has nothing to restore.
        if (d->openCount > 0) {
            status = KzTestComplete(irp, STATUS_UNSUCCESSFUL);
            break;
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        status = PassDown(d, irp);
        break;
    case IRP_MN_QUERY_STOP_DEVICE:
        if (d->openCount > 0) {
            status = KzTestComplete(irp, STATUS_DEVICE_BUSY);
            break;
        }
        // The request arrives as not supported, and success must be set before passing it down to
        // show that this driver handled it.
        irp->IoStatus.Status = STATUS_SUCCESS;
        status = PassDown(d, irp);
        break;
    case IRP_MN_STOP_DEVICE:
        // Stops this device before the lower ones lose their resources, the reverse of the start.
        StopFunction(d);
        irp->IoStatus.Status = STATUS_SUCCESS;
        status = PassDown(d, irp);
        break;
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
        // Cancels run bottom up, like a start, so this driver completes them after the lower
        // devices.
        status = ForwardAndWait(d, irp);
        status = KzTestComplete(irp, NT_SUCCESS(status) ? STATUS_SUCCESS : status);
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        StopFunction(d);
        irp->IoStatus.Status = STATUS_SUCCESS;
        status = PassDown(d, irp);
        break;
    case IRP_MN_REMOVE_DEVICE: {
        StopFunction(d);
        DeleteChildren(d);
        irp->IoStatus.Status = STATUS_SUCCESS;
        // The order matters: the request goes down while the device is still attached, then the
        // wait lets other lock holders finish, and only then may the link, the attachment and the
        // extension go.
        status = PassDown(d, irp);
        IoReleaseRemoveLockAndWait(&d->removeLock, irp);
        if (d->link.Buffer)
            RtlFreeUnicodeString(&d->link);
        IoDetachDevice(d->lower);
        IoDeleteDevice(d->self);
        // Returns directly, because the lock was already released and d no longer exists.
        return status;
    }
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        status = stack->Parameters.QueryDeviceRelations.Type == BusRelations ? BusRelationsOf(d, irp) : PassDown(d, irp);
        break;
    case IRP_MN_QUERY_INTERFACE:
        // Another version or a record that is too small is passed down, so the caller sees "not
        // supported" unless a lower device answers.
        if (IsEqualGUID(*stack->Parameters.QueryInterface.InterfaceType, GUID_KZWDM_TEST_SERVICE) &&
            stack->Parameters.QueryInterface.Version == kKzWdmTestServiceVersion &&
            stack->Parameters.QueryInterface.Size >= sizeof(SKzWdmTestService)) {
            auto* service = reinterpret_cast<SKzWdmTestService*>(stack->Parameters.QueryInterface.Interface);
            service->Size = sizeof *service;
            service->Version = kKzWdmTestServiceVersion;
            service->Context = d;
            service->InterfaceReference = ServiceReference;
            service->InterfaceDereference = ServiceDereference;
            service->GetMagic = ServiceMagic;
            // Taken before the completion, so that the caller already owns its reference when it
            // gets the record.
            ServiceReference(d);
            status = KzTestComplete(irp, STATUS_SUCCESS);
            break;
        }
        status = PassDown(d, irp);
        break;
    default:
        status = PassDown(d, irp);
        break;
    }
    IoReleaseRemoveLock(&d->removeLock, irp);
    return status;
}

// ---- Child device (the bus's physical device objects) -----------------------------------

PWSTR PoolString(const char16_t* text, bool multi)
{
    size_t n = 0;
    while (text[n])
        ++n;
    // A list of strings needs an empty string at its end. For KZ\TestChild, 12 characters, that
    // makes 14 in all, while a single string takes 13.
    const size_t chars = n + (multi ? 2 : 1);
    auto* out = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, chars * sizeof(WCHAR), kTag));
    if (out) {
        std::memcpy(out, text, n * sizeof(WCHAR));
        for (size_t i = n; i < chars; ++i)
            out[i] = 0;
    }
    return out;
}

// Answers as the bottom of the stack, where each request must be completed. Nothing is traced, so
// a child's requests don't appear in the log.
NTSTATUS ChildPnp(Device* c, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
        // The bus deletes its children itself, when it goes or reports them gone.
        return KzTestComplete(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_CAPABILITIES:
        return KzTestComplete(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_ID: {
        PWSTR text = nullptr;
        // Child 1 gets the instance ID "1". The digit is unique only within its bus.
        const char16_t number[2] = {static_cast<char16_t>(u'0' + c->childNumber), 0};
        switch (stack->Parameters.QueryId.IdType) {
        case BusQueryDeviceID:
            text = PoolString(u"KZ\\TestChild", false);
            break;
        case BusQueryHardwareIDs:
            text = PoolString(u"KZ\\TestChild", true);
            break;
        case BusQueryInstanceID:
            text = PoolString(number, false);
            break;
        default:
            // An ID type this device doesn't know keeps the status it came with, as PnP requires
            // for requests a driver doesn't handle.
            return KzTestComplete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
        }
        // Ownership of the string passes to the requester through the Information field.
        return text ? KzTestComplete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(text))
                    : KzTestComplete(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    default:
        return KzTestComplete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
}

// ---- Dispatch ----------------------------------------------------------------------------

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    Device* d = DeviceOf(device);
    return d->kind == Kind::ChildPdo ? ChildPnp(d, irp) : FunctionPnp(d, irp);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    Device* d = DeviceOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Has to come while the current stack location is still this driver's, so before the request
    // is completed or skipped.
    PoStartNextPowerIrp(irp);
    if (d->kind == Kind::ChildPdo) {
        if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState)
            PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
        // The set code is 2 and the query code 3, so the range covers exactly these two; other
        // minors keep their status.
        return KzTestComplete(irp,
                              stack->MinorFunction <= IRP_MN_QUERY_POWER && stack->MinorFunction >= IRP_MN_SET_POWER
                                  ? STATUS_SUCCESS
                                  : irp->IoStatus.Status);
    }
    // The state is a union, so reading DeviceState also yields the system state. A set (2) to
    // PowerDeviceD3 (4) gives 0x204.
    Trace(d, stack->Parameters.Power.Type == SystemPowerState ? "PowerSystem" : "PowerDevice",
          (static_cast<ULONG>(stack->MinorFunction) << 8) | static_cast<ULONG>(stack->Parameters.Power.State.DeviceState));
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState)
        PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(d->lower, irp);
}

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp)
{
    Device* d = DeviceOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    Trace(d, "Create", irp->RequestorMode);
    // Also refuses opens of child devices, whose started flag is never set.
    if (!d->started)
        return KzTestComplete(irp, STATUS_DEVICE_NOT_READY);
    // Marks the file as counted, so that DispatchClose lowers the count only for files that raised
    // it.
    stack->FileObject->FsContext = d;
    InterlockedIncrement(&d->openCount);
    return KzTestComplete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp)
{
    Trace(DeviceOf(device), "Cleanup");
    return KzTestComplete(irp, STATUS_SUCCESS);
}

// The count falls here and not at cleanup, so a file whose handle is closed but which is still
// referenced goes on blocking a stop or removal.
NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp)
{
    Device* d = DeviceOf(device);
    Trace(d, "Close");
    if (IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext == d)
        InterlockedDecrement(&d->openCount);
    return KzTestComplete(irp, STATUS_SUCCESS);
}

void CompletePending(PDEVICE_OBJECT device, PVOID context)
{
    Device* d = DeviceOf(device);
    auto* irp = static_cast<PIRP>(context);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // The lengths are read first, because the request is no longer ours once it is completed.
    const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    Trace(d, "PendingIrql", KeGetCurrentIrql());
    IoFreeWorkItem(d->workItem);
    d->workItem = nullptr;
    // From here a waiting removal may delete the device, so d is not used again and the completion
    // works on the request alone.
    IoReleaseRemoveLock(&d->removeLock, irp);
    KzTestComplete(irp, STATUS_SUCCESS, in < out ? in : out);
}

// Handles the control codes of function devices. For buffered codes, input and output share the
// system buffer, so an echo only has to report a length: 10 bytes in and 4 out gives 4.
NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp)
{
    Device* d = DeviceOf(device);
    if (d->kind == Kind::ChildPdo)
        return KzTestComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    const ULONG both = in < out ? in : out;
    switch (code) {
    case kIoctlEchoBuffered:
        return KzTestComplete(irp, STATUS_SUCCESS, both);
    case kIoctlEchoNeither:
        if (both)
            std::memcpy(irp->UserBuffer, stack->Parameters.DeviceIoControl.Type3InputBuffer, both);
        return KzTestComplete(irp, STATUS_SUCCESS, both);
    case kIoctlOverflow:
        if (out < 4)
            return KzTestComplete(irp, STATUS_BUFFER_TOO_SMALL);
        std::memset(buffer, 0xAB, out);
        // This status is a warning and not an error, so the filled output still reaches the
        // caller.
        return KzTestComplete(irp, STATUS_BUFFER_OVERFLOW, out);
    case kIoctlPending: {
        // Stays held after this routine returns; CompletePending releases it.
        NTSTATUS status = IoAcquireRemoveLock(&d->removeLock, irp);
        if (!NT_SUCCESS(status))
            return KzTestComplete(irp, status);
        d->workItem = IoAllocateWorkItem(device);
        // Must come before the queuing, since the work item may complete the request before
        // IoQueueWorkItem returns. A request marked this way must also return STATUS_PENDING.
        IoMarkIrpPending(irp);
        IoQueueWorkItem(d->workItem, CompletePending, DelayedWorkQueue, irp);
        return STATUS_PENDING;
    }
    case kIoctlCaller:
        if (out < 8)
            return KzTestComplete(irp, STATUS_BUFFER_TOO_SMALL);
        static_cast<ULONG*>(buffer)[0] = IoIs32bitProcess(irp);
        static_cast<ULONG*>(buffer)[1] = static_cast<ULONG>(irp->RequestorMode);
        return KzTestComplete(irp, STATUS_SUCCESS, 8);
    case kIoctlLog: {
        if (in < 8)
            return KzTestComplete(irp, STATUS_INVALID_PARAMETER);
        ULONG record[2];
        std::memcpy(record, buffer, sizeof record);
        const size_t length = std::strlen(d->name);
        // Counts the packet, 8 bytes of dump data and the name as wide characters with its
        // terminator. ROOT\KZTEST\0000 has 16 characters, so its string takes 34 bytes.
        const size_t size = sizeof(IO_ERROR_LOG_PACKET) + 8 + (length + 1) * sizeof(WCHAR);
        if (size > ERROR_LOG_MAXIMUM_SIZE)
            return KzTestComplete(irp, STATUS_INVALID_PARAMETER);
        auto* entry = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(device, static_cast<UCHAR>(size)));
        if (!entry)
            return KzTestComplete(irp, STATUS_INSUFFICIENT_RESOURCES);
        entry->ErrorCode = static_cast<NTSTATUS>(record[0]);
        entry->FinalStatus = static_cast<NTSTATUS>(record[1]);
        entry->DumpDataSize = 8;
        std::memcpy(entry->DumpData, record, 8);
        entry->NumberOfStrings = 1;
        // The string starts right behind the two dump words.
        entry->StringOffset = static_cast<USHORT>(FIELD_OFFSET(IO_ERROR_LOG_PACKET, DumpData) + 8);
        auto* text = reinterpret_cast<WCHAR*>(reinterpret_cast<char*>(entry) + entry->StringOffset);
        for (size_t i = 0; i <= length; ++i)
            text[i] = static_cast<WCHAR>(d->name[i]);
        IoWriteErrorLogEntry(entry);
        return KzTestComplete(irp, STATUS_SUCCESS);
    }
    case kIoctlOverstate:
        return KzTestComplete(irp, STATUS_SUCCESS, out + 100);
    // The access bits in the code are checked by the I/O manager before the request is sent, so
    // arriving here is the whole result.
    case kIoctlReadAccess:
        return KzTestComplete(irp, STATUS_SUCCESS);
    case kIoctlOpenCount:
        if (out < 4)
            return KzTestComplete(irp, STATUS_BUFFER_TOO_SMALL);
        *static_cast<LONG*>(buffer) = d->openCount;
        return KzTestComplete(irp, STATUS_SUCCESS, 4);
    case kIoctlDropChild:
        if (d->role != 1 || d->childCount == 0)
            return KzTestComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
        // Marked before the invalidation, because the query it causes reads this flag.
        d->childGone[d->childCount - 1] = true;
        IoInvalidateDeviceRelations(d->pdo, BusRelations);
        return KzTestComplete(irp, STATUS_SUCCESS);
    case kIoctlPeerMagic:
        if (out < 4)
            return KzTestComplete(irp, STATUS_BUFFER_TOO_SMALL);
        if (!d->peerBound)
            return KzTestComplete(irp, STATUS_DEVICE_NOT_CONNECTED);
        *static_cast<ULONG*>(buffer) = d->peerService.GetMagic(d->peerService.Context);
        return KzTestComplete(irp, STATUS_SUCCESS, 4);
    case kIoctlDirect:
        return KzTestComplete(irp, STATUS_SUCCESS, irp->AssociatedIrp.SystemBuffer && in ? in : 0);
    case kIoctlReportFailure:
        // Set first, because the state query that follows the next call looks for exactly this
        // value.
        d->failStart = 2;
        IoInvalidateDeviceState(d->pdo);
        return KzTestComplete(irp, STATUS_SUCCESS);
    default:
        return KzTestComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS DispatchPnpState(PDEVICE_OBJECT device, PIRP irp)
{
    // Only the device-state query is answered here: the rest is DispatchPnp's.
    Device* d = DeviceOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (d->kind == Kind::Function && stack->MinorFunction == IRP_MN_QUERY_PNP_DEVICE_STATE && d->failStart == 2) {
        // This answer bypasses FunctionPnp, so it writes the trace line itself to keep the request
        // visible to the tests.
        Trace(d, "Pnp", stack->MinorFunction);
        return KzTestComplete(irp, STATUS_SUCCESS, PNP_DEVICE_FAILED);
    }
    return DispatchPnp(device, irp);
}

// Builds the function device for one physical device. Once attached it can receive requests, so
// the extension and the remove lock are set up before that.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(Device), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    Device* d = DeviceOf(fdo);
    std::memset(d, 0, sizeof *d);
    d->kind = Kind::Function;
    d->self = fdo;
    d->pdo = pdo;
    NameOf(pdo, d);
    d->role = KzTestReadDeviceDword(pdo, u"Role", 0);
    d->failStart = KzTestReadDeviceDword(pdo, u"FailStart", 0);
    d->peer = KzTestReadDeviceDword(pdo, u"Peer", 0);
    d->magic = KzTestReadDeviceDword(pdo, u"Magic", 0x1234);
    IoInitializeRemoveLock(&d->removeLock, kTag, 1, 0);
    d->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    // Without a lower device there is nothing to pass requests to, so the new device object is
    // taken back.
    if (!d->lower) {
        IoDeleteDevice(fdo);
        return STATUS_NO_SUCH_DEVICE;
    }
    Trace(d, "AddDevice", d->role);
    // Buffered I/O applies to reads and writes; control codes carry their own method. The power
    // flag lets power requests arrive at passive level.
    fdo->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    // Cleared last, as the driver must do itself for devices made in AddDevice.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

void Unload(PDRIVER_OBJECT)
{
    DbgPrint("TD driver Unload 0x0\n");
}

} // namespace

// Major functions not set here keep the I/O manager's default, which fails them as invalid
// requests.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    DbgPrint("TD driver Entry %wZ\n", RegistryPath);
    DriverObject->DriverUnload = Unload;
    DriverObject->DriverExtension->AddDevice = AddDevice;
    DriverObject->MajorFunction[IRP_MJ_PNP] = DispatchPnpState;
    DriverObject->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    DriverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    DriverObject->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    return STATUS_SUCCESS;
}
