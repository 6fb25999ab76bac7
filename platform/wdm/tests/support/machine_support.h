// What the test programs over a booted machine share: a configuration of one service linked
// into the program with its root devices, PnP requests sent from the top of a device's stack
// as a function driver sends them, and the hardware IDs a devnode reports.
#pragma once

#include <wdm.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "kzwdm/machine.h"

// One service whose entry routine is linked into the program, with a root device at each
// instance path.
inline KzMachineConfig KzTestOneService(const char* service, PDRIVER_INITIALIZE entry,
                                        std::initializer_list<const char*> instancePaths)
{
    KzMachineConfig config;
    KzMachineService s;
    s.name = service;
    s.entry = entry;
    config.services.push_back(s);
    for (const char* path : instancePaths) {
        KzMachineDevice device;
        device.instancePath = path;
        device.service = service;
        config.devices.push_back(device);
    }
    return config;
}

// Sends a PnP request of the given minor function to the top of the device's stack and
// waits for it; fill(stack) sets its parameters. Unanswered, it comes back not supported.
// The status, and the IRP's information in *information.
template <typename Fill>
NTSTATUS KzTestPnpFromTop(const char* instancePath, UCHAR minor, Fill fill, ULONG_PTR* information = nullptr)
{
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(KzMachineGetPhysicalDevice(instancePath));
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &event, &iosb);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MinorFunction = minor;
    fill(stack);
    NTSTATUS status = IoCallDriver(top, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    ObDereferenceObject(top);
    if (information)
        *information = iosb.Information;
    return status;
}

// A configuration space request from the top of the device's stack; the status and the
// bytes done.
inline NTSTATUS KzTestConfigRequest(const char* instancePath, UCHAR minor, ULONG whichSpace, PVOID buffer,
                                    ULONG offset, ULONG length, ULONG_PTR* done)
{
    return KzTestPnpFromTop(
        instancePath, minor,
        [&](PIO_STACK_LOCATION stack) { stack->Parameters.ReadWriteConfig = {whichSpace, buffer, offset, length}; },
        done);
}

// The devnode's hardware IDs, in order.
inline std::vector<std::u16string> KzTestHardwareIds(const char* instancePath)
{
    WCHAR buffer[512] = {};
    ULONG length = 0;
    EXPECT_EQ(STATUS_SUCCESS, IoGetDeviceProperty(KzMachineGetPhysicalDevice(instancePath), DevicePropertyHardwareID,
                                                  sizeof buffer, buffer, &length));
    std::vector<std::u16string> ids;
    for (const WCHAR* p = buffer; *p; p += std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(p)) + 1)
        ids.emplace_back(reinterpret_cast<const char16_t*>(p));
    return ids;
}
