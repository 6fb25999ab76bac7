#include "io_fixture.h"

#include <stdlib.h>

namespace {

PDRIVER_OBJECT g_driver = nullptr;

NTSTATUS PassPnp(PDEVICE_OBJECT device, PIRP irp)
{
    auto* lower = *static_cast<PDEVICE_OBJECT*>(device->DeviceExtension);
    if (IoGetCurrentIrpStackLocation(irp)->MinorFunction == IRP_MN_REMOVE_DEVICE) {
        IoSkipCurrentIrpStackLocation(irp);
        const NTSTATUS status = IoCallDriver(lower, irp);
        IoDetachDevice(lower);
        IoDeleteDevice(device);
        return status;
    }
    if (IoGetCurrentIrpStackLocation(irp)->MinorFunction <= IRP_MN_CANCEL_STOP_DEVICE)
        irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(lower, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(driver, 64, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    *static_cast<PDEVICE_OBJECT*>(fdo->DeviceExtension) = IoAttachDeviceToDeviceStack(fdo, pdo);
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    g_driver = driver;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = PassPnp;
    return STATUS_SUCCESS;
}

} // namespace

void IoTest::SetUp()
{
    setenv("KZ_REGISTRY", folder_.File("registry.db").c_str(), 1);
    KzMachineConfig config;
    KzMachineService service;
    service.name = "kzwdmIo";
    service.entry = Entry;
    config.services.push_back(service);
    KzMachineDevice device;
    device.instancePath = "ROOT\\IOTEST\\0000";
    device.service = "kzwdmIo";
    config.devices.push_back(device);
    ASSERT_EQ(KzMachineBoot(config), STATUS_SUCCESS);
    ASSERT_NE(g_driver, nullptr);
}

void IoTest::TearDown()
{
    KzMachineWaitIdle();
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        if ((*it)->AttachedDevice)
            IoDetachDevice(*it);
    }
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        IoDeleteDevice(*it);
    KzMachineShutdown();
    g_driver = nullptr;
}

PDEVICE_OBJECT IoTest::MakeDevice(ULONG extensionSize, const char16_t* name)
{
    UNICODE_STRING text;
    if (name)
        RtlInitUnicodeString(&text, name);
    PDEVICE_OBJECT device = nullptr;
    EXPECT_EQ(IoCreateDevice(g_driver, extensionSize, name ? &text : nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
              STATUS_SUCCESS);
    if (device)
        made_.push_back(device);
    return device;
}

PDRIVER_OBJECT IoTest::Driver()
{
    return g_driver;
}
