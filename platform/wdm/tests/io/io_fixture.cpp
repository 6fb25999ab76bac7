/*
 * Boots a machine with a single root device for each test and takes it down again. The boot runs
 * Entry, which keeps the driver object in g_driver. MakeDevice creates devices for that driver and
 * records them in made_, so that TearDown can detach and delete them before the shutdown.
 * MakeDevice and Driver are therefore useful only between SetUp and TearDown.
 */
#include "io_fixture.h"

#include <stdlib.h>

#include "driver_support.h"
#include "machine_support.h"

namespace {

PDRIVER_OBJECT g_driver = nullptr;

NTSTATUS PassPnp(PDEVICE_OBJECT device, PIRP irp)
{
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    // Start through cancel-stop are marked successful on the way down, except remove. Other minors
    // keep the status they arrived with.
    if (minor != IRP_MN_REMOVE_DEVICE && minor <= IRP_MN_CANCEL_STOP_DEVICE)
        irp->IoStatus.Status = STATUS_SUCCESS;
    return KzTestPassPnp(device, irp);
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    g_driver = driver;
    driver->DriverExtension->AddDevice = KzTestAddDevice<64>;
    driver->MajorFunction[IRP_MJ_PNP] = PassPnp;
    return STATUS_SUCCESS;
}

} // namespace

void IoTest::SetUp()
{
    setenv("KZ_REGISTRY", folder_.File("registry.db").c_str(), 1);
    const KzMachineConfig config = KzTestOneService("kzwdmIo", Entry, {"ROOT\\IOTEST\\0000"});
    ASSERT_EQ(KzMachineBoot(config), STATUS_SUCCESS);
    ASSERT_NE(g_driver, nullptr);
}

void IoTest::TearDown()
{
    KzMachineWaitIdle();
    // Takes all stacks apart before deleting anything, so no device is deleted while another is
    // attached to it. A set AttachedDevice marks the lower device of a pair, which is what
    // IoDetachDevice expects.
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
    // A failed creation is reported by the check above and returns null. It is not recorded, so
    // TearDown never deletes a null device.
    if (device)
        made_.push_back(device);
    return device;
}

PDRIVER_OBJECT IoTest::Driver()
{
    return g_driver;
}
