// The device-access test driver: a function driver over root devices that publishes the
// device interfaces its "Device Parameters" name and answers the board-services requests
// and the coprocessor's resolution request from values of that key.
#include <wdm.h>

#include <cstdio>
#include <cstring>

#include "driver_support.h"
#include "kzq_test_device.h"

namespace {

// The device extension of one function device object. AddDevice zeroes it and fills in the
// settings once, so a changed registry value is not seen until the device is added again.
struct Device
{
    PDEVICE_OBJECT self;
    // The next device down the stack, where requests are passed on.
    PDEVICE_OBJECT lower;
    PDEVICE_OBJECT pdo;
    ULONG tag;
    // Bit i selects kKzqTestClasses[i]: a mask of 5 publishes classes 0 and 2.
    ULONG classes;
    ULONG refuseOpen;
    // One control code to refuse, or 0 for none.
    ULONG failCode;
    ULONG sensors;
    ULONG temperature;
    ULONG maximumTemperature;
    ULONG location;
    ULONG notifications;
    ULONG inputs;
    ULONG outputs;
    ULONG refuseResolution;
    bool started;
    // Same index as the class table. A null Buffer means that the class is not registered.
    UNICODE_STRING links[keKzqTestClassCount];
};

Device* DeviceOf(PDEVICE_OBJECT device) { return static_cast<Device*>(device->DeviceExtension); }

// The test fixture parses these lines: it selects them by "KQ", the tag and a space, then reads
// the number after "Ioctl" as hexadecimal. Change the format in both places.
void Trace(Device* d, const char* what, ULONG value) { DbgPrint("KQ %u %s 0x%X\n", d->tag, what, value); }

NTSTATUS ForwardAndWait(Device* d, PIRP irp) { return KzTestForwardAndWait(d->lower, irp); }
NTSTATUS PassDown(Device* d, PIRP irp) { return KzTestPassDown(d->lower, irp); }

void SetInterfaces(Device* d, BOOLEAN enable)
{
    for (ULONG i = 0; i < keKzqTestClassCount; ++i)
        if (d->links[i].Buffer)
            IoSetDeviceInterfaceState(&d->links[i], enable);
}

// The lower drivers must start the device first, so the request goes down and comes back before
// any interface is registered. Links already registered are kept over a stop and restart, which
// the Buffer test allows for. Interfaces are enabled once all of the selected ones are registered.
NTSTATUS Start(Device* d, PIRP irp)
{
    NTSTATUS status = ForwardAndWait(d, irp);
    for (ULONG i = 0; NT_SUCCESS(status) && i < keKzqTestClassCount; ++i)
        if ((d->classes & (1u << i)) && !d->links[i].Buffer)
            status = IoRegisterDeviceInterface(d->pdo, &kKzqTestClasses[i], nullptr, &d->links[i]);
    if (NT_SUCCESS(status))
    {
        d->started = true;
        SetInterfaces(d, TRUE);
    }
    return KzTestComplete(irp, status);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    Device* d = DeviceOf(device);
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction)
    {
    case IRP_MN_START_DEVICE:
        return Start(d, irp);
    // The links are disabled but not freed, because a later start enables them again. Clearing
    // started keeps a removal that follows a surprise removal from disabling them twice.
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        if (d->started)
            SetInterfaces(d, FALSE);
        d->started = false;
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(d, irp);
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(d, irp);
    case IRP_MN_REMOVE_DEVICE:
    {
        if (d->started)
            SetInterfaces(d, FALSE);
        d->started = false;
        irp->IoStatus.Status = STATUS_SUCCESS;
        // The request goes down while the stack is still attached. The result is held in a local,
        // since the extension disappears with the device object, and for the same reason the link
        // strings are freed before IoDeleteDevice.
        const NTSTATUS status = PassDown(d, irp);
        for (ULONG i = 0; i < keKzqTestClassCount; ++i)
            if (d->links[i].Buffer)
                RtlFreeUnicodeString(&d->links[i]);
        IoDetachDevice(d->lower);
        IoDeleteDevice(d->self);
        return status;
    }
    default:
        return PassDown(d, irp);
    }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    // Must come before the skip, while the current stack location is still this driver's.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(DeviceOf(device)->lower, irp);
}

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp)
{
    Device* d = DeviceOf(device);
    // Traced before the decision, so refused opens appear in the log too.
    Trace(d, "Create", d->refuseOpen);
    if (d->refuseOpen)
        return KzTestComplete(irp, STATUS_ACCESS_DENIED);
    if (!d->started)
        return KzTestComplete(irp, STATUS_DEVICE_NOT_READY);
    return KzTestComplete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchDone(PDEVICE_OBJECT, PIRP irp) { return KzTestComplete(irp, STATUS_SUCCESS); }

// Clears the whole field, so no old bytes follow the text. Text that is too long is cut to size -
// 1 characters plus the terminator.
void Text(UCHAR* field, size_t size, const char* text)
{
    std::memset(field, 0, size);
    std::snprintf(reinterpret_cast<char*>(field), size, "%s", text);
}

// One board-services request; the record is read from the input and written to the
// output (the same buffer for the system's callers).
NTSTATUS BoardServices(Device* d, ULONG code, const UCHAR* in, ULONG inSize, UCHAR* out, ULONG outSize,
                       ULONG* written)
{
    // Each row holds a control code, the least input it needs and the exact size of its reply.
    // Larger buffers are accepted, but the reply keeps the size given here.
    static const struct
    {
        ULONG code;
        ULONG in;
        ULONG out;
    } sizes[] = {{0x80042003, 0, 4},   {0x80042007, 4, 68},  {0x8004200B, 4, 16}, {0x8004200F, 4, 136},
                 {0x80042013, 0, 4},   {0x80042017, 4, 44},  {0x80042027, 0, 8},  {0x8004202B, 8, 0}};
    ULONG needIn = 0;
    ULONG needOut = 0;
    bool known = false;
    for (const auto& s : sizes)
        if (s.code == code)
        {
            needIn = s.in;
            needOut = s.out;
            known = true;
        }
    if (!known)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (inSize < needIn || outSize < needOut || (needIn && !in) || (needOut && !out))
        return STATUS_BUFFER_TOO_SMALL;
    // The first input word is the index or identifier for the requests that take one. It is copied
    // out before any reply is written, because input and output may share a buffer.
    ULONG first = 0;
    if (needIn)
        std::memcpy(&first, in, 4);
    // 136 bytes is the largest reply in the table. Zeroing it means that words a case does not set
    // are returned as 0.
    UCHAR record[136] = {};
    ULONG* words = reinterpret_cast<ULONG*>(record);
    // Echoes the index, unless the case below puts its own value there.
    words[0] = first;
    switch (code)
    {
    case 0x80042003:
        words[0] = d->sensors;
        break;
    case 0x80042007:
        if (first >= d->sensors)
            return STATUS_INVALID_PARAMETER;
        {
            char name[64];
            std::snprintf(name, sizeof name, "KzqTemperature%u", first);
            Text(record + 4, 64, name);
        }
        break;
    case 0x8004200B:
        if (first >= d->sensors)
            return STATUS_INVALID_PARAMETER;
        // Sensors get consecutive locations: with Location 1, sensor 2 reports 3.
        words[1] = d->location + first;
        words[2] = d->temperature;
        words[3] = d->maximumTemperature;
        break;
    case 0x8004200F:
        if (first < 1 || first > 24)
            return STATUS_INVALID_PARAMETER;
        // Word 1 is a length that counts itself and the data after it, but not word 0. These
        // identifiers return one number, so the length is 4 + 4 = 8, and identifier 12 gives 1200.
        if (first == 9 || first == 11 || first == 12 || first == 13 || first == 14 || first == 16 || first == 17 ||
            first == 24)
        {
            words[1] = 8;
            words[2] = first * 100;
        }
        else if (first == 15)
        {
            // 92 is 4 for the length word plus 88 data bytes. Those bytes fill offsets 8 to 95,
            // each holding its own offset, so a shifted copy shows.
            words[1] = 92;
            for (ULONG i = 8; i < 4 + 92; ++i)
                record[i] = static_cast<UCHAR>(i);
        }
        else
        {
            // 4 for the length word plus a text field of 128 bytes.
            words[1] = 132;
            char text[128];
            if (first == 20)
                std::snprintf(text, sizeof text, "DVI Input");
            else
                std::snprintf(text, sizeof text, "Board %u information %u", d->tag, first);
            Text(record + 8, 128, text);
        }
        break;
    case 0x80042013:
        words[0] = d->notifications;
        break;
    case 0x80042017:
        if (first >= d->notifications)
            return STATUS_INVALID_PARAMETER;
        // Word 1 stays 0. The name starts at byte 12 and takes 32 bytes, which makes the 44 of the
        // table.
        words[2] = 0x100 + first;
        {
            char name[32];
            std::snprintf(name, sizeof name, "KzqNotification%u", first);
            Text(record + 12, 32, name);
        }
        break;
    case 0x80042027:
        words[0] = d->inputs;
        words[1] = d->outputs;
        break;
    case 0x8004202B:
        // The new counts live in the extension, so a later 0x80042027 reports them until the
        // device is removed.
        std::memcpy(&d->inputs, in, 4);
        std::memcpy(&d->outputs, in + 4, 4);
        // Both counts share one trace value: 2 inputs and 3 outputs give 0x20003. Outputs must fit
        // in 16 bits to stay apart from the inputs.
        Trace(d, "NextIOModule", (d->inputs << 16) | d->outputs);
        break;
    }
    // A request without a reply may come with a null output pointer, so nothing is copied for it.
    if (needOut)
        std::memcpy(out, record, needOut);
    *written = needOut;
    return STATUS_SUCCESS;
}

NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp)
{
    Device* d = DeviceOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inSize = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
    // Logged first, so that tests also see the requests refused below.
    Trace(d, "Ioctl", code);
    if (d->failCode && code == d->failCode)
        return KzTestComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
    // The ping uses the system's buffer, which carries both input and output.
    if (code == kKzqTestIoctlPing)
    {
        if (outSize < 4)
            return KzTestComplete(irp, STATUS_BUFFER_TOO_SMALL);
        *static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer) = 0x51;
        return KzTestComplete(irp, STATUS_SUCCESS, 4);
    }
    // The board-services codes end in binary 11, the METHOD_NEITHER transfer type. The system
    // copies nothing for them, and the driver gets the caller's own pointers.
    const auto* in = static_cast<const UCHAR*>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
    auto* out = static_cast<UCHAR*>(irp->UserBuffer);
    if (code == kKzqTestIoctlResolution)
    {
        if (inSize < 28 || !in)
            return KzTestComplete(irp, STATUS_INVALID_PARAMETER);
        ULONG width = 0;
        // The width is the second 32-bit word of the record. It is traced before the refusal
        // setting is applied, so a refused request still shows its width.
        std::memcpy(&width, in + 4, 4);
        Trace(d, "Resolution", width);
        return KzTestComplete(irp, d->refuseResolution ? STATUS_DEVICE_BUSY : STATUS_SUCCESS);
    }
    ULONG written = 0;
    const NTSTATUS status = BoardServices(d, code, in, inSize, out, outSize, &written);
    // A failed request reports no output bytes.
    return KzTestComplete(irp, status, NT_SUCCESS(status) ? written : 0);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(Device), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    Device* d = DeviceOf(fdo);
    // Start and removal both rely on null link buffers meaning unregistered.
    std::memset(d, 0, sizeof *d);
    d->self = fdo;
    d->pdo = pdo;
    d->tag = KzTestReadDeviceDword(pdo, u"Tag", 0);
    d->classes = KzTestReadDeviceDword(pdo, u"Classes", 0);
    d->refuseOpen = KzTestReadDeviceDword(pdo, u"RefuseOpen", 0);
    d->failCode = KzTestReadDeviceDword(pdo, u"FailCode", 0);
    d->sensors = KzTestReadDeviceDword(pdo, u"Sensors", 0);
    d->temperature = KzTestReadDeviceDword(pdo, u"Temperature", 0x00280000);
    d->maximumTemperature = KzTestReadDeviceDword(pdo, u"MaximumTemperature", 0x00550000);
    d->location = KzTestReadDeviceDword(pdo, u"Location", 1);
    d->notifications = KzTestReadDeviceDword(pdo, u"Notifications", 0);
    d->inputs = KzTestReadDeviceDword(pdo, u"Inputs", 4);
    d->outputs = KzTestReadDeviceDword(pdo, u"Outputs", 4);
    d->refuseResolution = KzTestReadDeviceDword(pdo, u"RefuseResolution", 0);
    d->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    // Without a lower device there is nowhere to pass requests, so the new device object is
    // deleted again.
    if (!d->lower)
    {
        IoDeleteDevice(fdo);
        return STATUS_NO_SUCH_DEVICE;
    }
    fdo->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    // Cleared last, when the extension and the attachment are ready, because the system refuses
    // opens while this flag is set.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// Nothing driver-wide needs releasing, but a driver without an unload routine cannot be unloaded.
void Unload(PDRIVER_OBJECT) {}

}  // namespace

// Major functions not set here, such as read and write, keep the system's default handler, which
// refuses them.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING)
{
    DriverObject->DriverUnload = Unload;
    DriverObject->DriverExtension->AddDevice = AddDevice;
    DriverObject->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    DriverObject->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    DriverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    DriverObject->MajorFunction[IRP_MJ_CLEANUP] = DispatchDone;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchDone;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    return STATUS_SUCCESS;
}
