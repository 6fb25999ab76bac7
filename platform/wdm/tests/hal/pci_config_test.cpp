// PCI functions behind device instances: the configuration requests a function driver sends
// down its stack reach the function through the PDO, the standard bus interface reaches the
// same space, devices without a function refuse both, and the devnode takes the hardware IDs
// of the function's identity whether it is attached before or after boot.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "driver_support.h"
#include "kz_test_support.h"
#include "kzwdm/hardware.h"
#include "kzwdm/machine.h"
#include "machine_support.h"
#include "wdm.h"

namespace {

// A configuration space of plain bytes, writable everywhere.
struct FakeFunction final : IKzWdmPciFunction {
    // Starts as all zeros, so bytes the constructor does not set read back as 0. Tests also look
    // into it directly to see what a write really stored.
    std::array<UCHAR, 4096> space{};
    FakeFunction(USHORT vendor, USHORT device, USHORT subVendor, USHORT subsystem, UCHAR revision)
    {
        // The identity goes to the standard PCI header offsets in host byte order. On a
        // little-endian machine vendor 0x1A2B becomes the bytes 2B 1A, which is how configuration
        // space lays it out.
        std::memcpy(&space[0x00], &vendor, 2);
        std::memcpy(&space[0x02], &device, 2);
        space[0x08] = revision;
        std::memcpy(&space[0x2C], &subVendor, 2);
        std::memcpy(&space[0x2E], &subsystem, 2);
    }
    ULONG ReadConfig(ULONG offset, PVOID buffer, ULONG length) override
    {
        // Copies exactly what is asked, so offset + length must stay within the 4096 bytes. The
        // clipping that the tests expect has to happen above this object.
        std::memcpy(buffer, &space[offset], length);
        return length;
    }
    ULONG WriteConfig(ULONG offset, const VOID* buffer, ULONG length) override
    {
        std::memcpy(&space[offset], buffer, length);
        return length;
    }
};

// A function driver that only passes requests down to the PDO.
NTSTATUS PassEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = KzTestAddDevice<>;
    driver->MajorFunction[IRP_MJ_PNP] = KzTestPassPnp;
    driver->MajorFunction[IRP_MJ_POWER] = KzTestPassPower;
    return STATUS_SUCCESS;
}

// kBoard is the path that functions are attached to. kPlain never gets one and serves as the
// control in both tests.
constexpr const char* kBoard = "ROOT\\KZBOARD\\0000";
constexpr const char* kPlain = "ROOT\\KZPLAIN\\0000";

class PciConfigTest : public testing::Test {
protected:
    // Must run before Boot, so that the machine uses a registry file in this test's own folder.
    // The last argument replaces a value left by an earlier test.
    void SetUp() override { setenv("KZ_REGISTRY", folder_.File("registry.db").c_str(), 1); }
    void TearDown() override
    {
        // The machine goes down before the function is detached. The detach also has to happen
        // here because function_ dies with the fixture, and a registration left behind would point
        // at freed memory in the next test.
        KzMachineShutdown();
        KzWdmDetachPciFunction(kBoard);
    }

    NTSTATUS Boot()
    {
        KzMachineConfig config = KzTestOneService("kzPass", PassEntry, {kBoard, kPlain});
        // Both devices get the same configured ID, which looks nothing like a PCI ID, so a list
        // taken from the function can be told from a configured one.
        for (KzMachineDevice& device : config.devices)
            device.hardwareIds = {"ROOT\\KzConfigured"};
        const NTSTATUS status = KzMachineBoot(config);
        // Waits for outstanding work even if the boot failed, so the tests see settled devices.
        KzMachineWaitIdle();
        return status;
    }

    static NTSTATUS QueryBusInterface(const char* path, BUS_INTERFACE_STANDARD* bus)
    {
        // The request enters at the top of the stack and the lambda fills in its stack location.
        // On success the caller owns a reference to the interface and gives it back through
        // InterfaceDereference.
        return KzTestPnpFromTop(path, IRP_MN_QUERY_INTERFACE, [bus](PIO_STACK_LOCATION stack) {
            stack->Parameters.QueryInterface.InterfaceType = &GUID_BUS_INTERFACE_STANDARD;
            stack->Parameters.QueryInterface.Size = sizeof(*bus);
            stack->Parameters.QueryInterface.Version = 1;
            stack->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(bus);
        });
    }

    CKzTestTempDir folder_;
    // Each field has a different value, so swapped fields show up. The leading zeros of 0x00EF
    // also check the padding in the hardware ID.
    FakeFunction function_{0x1A2B, 0x0C0D, 0x00EF, 0x4321, 0x07};
};

TEST_F(PciConfigTest, ConfigurationRequestsReachTheFunctionBehindThePdo)
{
    ASSERT_EQ(STATUS_SUCCESS, KzWdmAttachPciFunction(kBoard, &function_));
    ASSERT_EQ(STATUS_SUCCESS, Boot());
    struct Case {
        const char* what;
        const char* path;
        UCHAR minor;
        ULONG whichSpace;
        ULONG offset;
        ULONG length;
        NTSTATUS status;
        ULONG_PTR done;
    };
    // The space ends at 4096. A read of 16 bytes at 4092 therefore yields 4096 - 4092 = 4 bytes
    // and succeeds, while one starting at 4096 has nothing to return and is an invalid parameter.
    const Case cases[] = {
        {"header read", kBoard, IRP_MN_READ_CONFIG, PCI_WHICHSPACE_CONFIG, 0, 64, STATUS_SUCCESS, 64},
        {"read clipped at the end of the space", kBoard, IRP_MN_READ_CONFIG, PCI_WHICHSPACE_CONFIG, 4092, 16,
         STATUS_SUCCESS, 4},
        {"read past the space", kBoard, IRP_MN_READ_CONFIG, PCI_WHICHSPACE_CONFIG, 4096, 4, STATUS_INVALID_PARAMETER,
         0},
        {"another space", kBoard, IRP_MN_READ_CONFIG, PCI_WHICHSPACE_ROM, 0, 4, STATUS_NOT_SUPPORTED, 0},
        {"device without a function", kPlain, IRP_MN_READ_CONFIG, PCI_WHICHSPACE_CONFIG, 0, 4, STATUS_NOT_SUPPORTED,
         0},
        {"write to a device without a function", kPlain, IRP_MN_WRITE_CONFIG, PCI_WHICHSPACE_CONFIG, 0x40, 4,
         STATUS_NOT_SUPPORTED, 0},
    };
    for (const Case& c : cases) {
        UCHAR buffer[64] = {};
        // 99 is none of the expected counts, so a request that leaves the count unset fails the
        // check instead of passing by luck.
        ULONG_PTR done = 99;
        EXPECT_EQ(c.status, KzTestConfigRequest(c.path, c.minor, c.whichSpace, buffer, c.offset, c.length, &done))
            << c.what;
        EXPECT_EQ(c.done, done) << c.what;
    }

    PCI_COMMON_HEADER header{};
    ULONG_PTR done = 0;
    ASSERT_EQ(STATUS_SUCCESS,
              KzTestConfigRequest(kBoard, IRP_MN_READ_CONFIG, PCI_WHICHSPACE_CONFIG, &header, 0, sizeof header, &done));
    EXPECT_EQ(0x1A2B, header.VendorID);
    EXPECT_EQ(0x0C0D, header.DeviceID);
    EXPECT_EQ(0x4321, header.u.type0.SubSystemID);

    // Offset 0x44 lies behind the 64-byte header, so the write leaves the identity fields alone.
    ULONG value = 0x89ABCDEF;
    ASSERT_EQ(STATUS_SUCCESS,
              KzTestConfigRequest(kBoard, IRP_MN_WRITE_CONFIG, PCI_WHICHSPACE_CONFIG, &value, 0x44, 4, &done));
    EXPECT_EQ(4u, done);
    ULONG seen = 0;
    // Looks at the function's own bytes rather than reading through the stack, so an error shared
    // by both request paths cannot hide.
    std::memcpy(&seen, &function_.space[0x44], 4);
    EXPECT_EQ(0x89ABCDEFu, seen);

    // The standard bus interface reaches the same space.
    BUS_INTERFACE_STANDARD bus{};
    ASSERT_EQ(STATUS_SUCCESS, QueryBusInterface(kBoard, &bus));
    ASSERT_NE(nullptr, bus.GetBusData);
    ULONG read = 0;
    EXPECT_EQ(4u, bus.GetBusData(bus.Context, PCI_WHICHSPACE_CONFIG, &read, 0x44, 4));
    EXPECT_EQ(0x89ABCDEFu, read);
    // Two bytes at offset 0x04 are the command register. Its low byte, 0x06, comes first in the
    // space.
    USHORT command = 0x0006;
    EXPECT_EQ(2u, bus.SetBusData(bus.Context, PCI_WHICHSPACE_CONFIG, &command, 0x04, 2));
    EXPECT_EQ(0x06, function_.space[0x04]);
    // The interface is still referenced here, so its context must stay usable after the function
    // is gone.
    KzWdmDetachPciFunction(kBoard);
    EXPECT_EQ(0u, bus.GetBusData(bus.Context, PCI_WHICHSPACE_CONFIG, &read, 0, 4)); // detached: nothing reached
    bus.InterfaceDereference(bus.Context);
    EXPECT_EQ(STATUS_NOT_SUPPORTED, QueryBusInterface(kPlain, &bus));
}

// The devnode reports the function's identity as its hardware IDs, attached before boot or
// after it; a device without a function keeps the configured ones.
TEST_F(PciConfigTest, DeviceTakesTheFunctionsHardwareIds)
{
    // SUBSYS puts the subsystem ID before the subsystem vendor: 0x4321 and 0x00EF give 432100EF.
    // The more specific ID, with the revision, comes first.
    const std::vector<std::u16string> expected = {u"PCI\\VEN_1A2B&DEV_0C0D&SUBSYS_432100EF&REV_07",
                                                  u"PCI\\VEN_1A2B&DEV_0C0D&SUBSYS_432100EF"};
    // Each pass boots, shuts down and detaches for itself, so the second one really starts without
    // a function.
    for (bool beforeBoot : {true, false}) {
        if (beforeBoot) {
            ASSERT_EQ(STATUS_SUCCESS, KzWdmAttachPciFunction(kBoard, &function_));
        }
        ASSERT_EQ(STATUS_SUCCESS, Boot());
        if (!beforeBoot) {
            ASSERT_EQ(STATUS_SUCCESS, KzWdmAttachPciFunction(kBoard, &function_));
        }
        EXPECT_EQ(expected, KzTestHardwareIds(kBoard)) << beforeBoot;
        EXPECT_EQ(std::vector<std::u16string>{u"ROOT\\KzConfigured"}, KzTestHardwareIds(kPlain)) << beforeBoot;
        KzMachineShutdown();
        KzWdmDetachPciFunction(kBoard);
    }
    // The machine is down by now, so attaching works without one running.
    FakeFunction other{1, 2, 3, 4, 5};
    ASSERT_EQ(STATUS_SUCCESS, KzWdmAttachPciFunction(kBoard, &function_));
    EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION, KzWdmAttachPciFunction(kBoard, &other));
    // The path is still occupied by function_, so this also shows that the null check comes before
    // the collision check.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, KzWdmAttachPciFunction(kBoard, nullptr));
}

} // namespace
