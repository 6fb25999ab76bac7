// What the tests' small drivers share, in driver modules and in drivers linked into a test
// program alike: completing a request, a value of the device's key, passing a request down
// the stack, passing it down and waiting for it to come back, and a function device over the
// PDO whose extension begins with the lower device.
#pragma once

#include <wdm.h>

#include <cstring>

inline NTSTATUS KzTestComplete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// A REG_DWORD value of the device's "Device Parameters" key; the fallback when the key or
// the value is missing or the value is of another type or size.
inline ULONG KzTestReadDeviceDword(PDEVICE_OBJECT pdo, const WCHAR* name, ULONG fallback)
{
    HANDLE key = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key)))
        return fallback;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 4];
    ULONG length = 0;
    ULONG value = fallback;
    if (NT_SUCCESS(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer, sizeof buffer, &length))) {
        auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
        if (info->Type == REG_DWORD && info->DataLength == 4)
            std::memcpy(&value, info->Data, 4);
    }
    ZwClose(key);
    return value;
}

// Sets the event its context points to and keeps the IRP for the routine that waits on it.
inline NTSTATUS KzTestSignalCompletion(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

inline NTSTATUS KzTestPassDown(PDEVICE_OBJECT lower, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(lower, irp);
}

// Passes the IRP down and waits until the lower drivers are done with it; the IRP is still
// the caller's to complete.
inline NTSTATUS KzTestForwardAndWait(PDEVICE_OBJECT lower, PIRP irp)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, KzTestSignalCompletion, &event, TRUE, TRUE, TRUE);
    if (IoCallDriver(lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

// Passes a PnP request down; after a removal the device leaves the stack and is deleted.
inline NTSTATUS KzTestPassPnpDown(PDEVICE_OBJECT device, PDEVICE_OBJECT lower, PIRP irp)
{
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    const NTSTATUS status = KzTestPassDown(lower, irp);
    if (minor == IRP_MN_REMOVE_DEVICE) {
        IoDetachDevice(lower);
        IoDeleteDevice(device);
    }
    return status;
}

// The lower device of a device made by KzTestAddDevice.
inline PDEVICE_OBJECT KzTestLowerOf(PDEVICE_OBJECT device)
{
    return *static_cast<PDEVICE_OBJECT*>(device->DeviceExtension);
}

// A PnP dispatch routine that only passes requests down.
inline NTSTATUS KzTestPassPnp(PDEVICE_OBJECT device, PIRP irp)
{
    return KzTestPassPnpDown(device, KzTestLowerOf(device), irp);
}

// A power dispatch routine that only passes requests down.
inline NTSTATUS KzTestPassPower(PDEVICE_OBJECT device, PIRP irp)
{
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(KzTestLowerOf(device), irp);
}

// An AddDevice routine: an unnamed function device with an extension of the given size,
// whose first member is the device it is attached over.
template <ULONG ExtensionSize = sizeof(PDEVICE_OBJECT)>
NTSTATUS KzTestAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    static_assert(ExtensionSize >= sizeof(PDEVICE_OBJECT), "the extension begins with the lower device");
    PDEVICE_OBJECT fdo = nullptr;
    const NTSTATUS status = IoCreateDevice(driver, ExtensionSize, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    *static_cast<PDEVICE_OBJECT*>(fdo->DeviceExtension) = IoAttachDeviceToDeviceStack(fdo, pdo);
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}
