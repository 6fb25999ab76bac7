// PnP lifecycle of framework devices through the emulated PnP manager: start with and
// without required interfaces, query-remove with and without an open handle, surprise
// removal, stop and restart, resources, capabilities and power.
#include <cstring>
#include <string>

#include "KzkTestMachine.h"

namespace {

// The tests name a device by these paths in each KzMachine call, so a device has to be added and
// queried with the same constant.
const char* const kDevice = "ROOT\\KZKTEST\\0000";
const char* const kPublisher = "ROOT\\KZKPUB\\0000";
const char* const kUser = "ROOT\\KZKUSER\\0000";

KzMachineValue Dword(const char* name, ULONG value)
{
    return KzMachineValue::Dword(name, value);
}

// Services and devices are registered first and Boot comes last, which is why both helpers end
// with it. A test that needs to add resources or a different driver does these steps itself.
class PnpTest : public CKzkMachineTest {
protected:
    void OneDevice(std::vector<KzMachineValue> values = {})
    {
        AddService("kzkTestA", KZK_TEST_DRIVER_A);
        // The values are handed over before Boot, so the driver finds them when its device starts.
        AddDevice(kDevice, "kzkTestA", std::move(values));
        Boot();
    }

    // Publisher of driver A and user of driver B on one board.
    void PublisherAndUser(bool startPublisher, bool startUser)
    {
        AddService("kzkTestA", KZK_TEST_DRIVER_A);
        AddService("kzkTestB", KZK_TEST_DRIVER_B);
        // Equal BoardName and BoardNumber values put both devices on one board, and TestRole 1 or
        // 2 tells publisher from user. With the last argument false a device is known to the
        // machine but stays unstarted until KzMachineStartDevice is called.
        AddDevice(kPublisher, "kzkTestA",
                  {Dword("TestRole", 1), KzMachineValue::String("BoardName", "Board"), Dword("BoardNumber", 1)},
                  startPublisher);
        AddDevice(kUser, "kzkTestB",
                  {Dword("TestRole", 2), KzMachineValue::String("BoardName", "Board"), Dword("BoardNumber", 1)},
                  startUser);
        Boot();
    }
};

TEST_F(PnpTest, DeviceWithoutRequiredInterfacesStartsDuringTheStartRequest)
{
    OneDevice();
    SKzkTestState state{};
    // State opens a handle of its own, so its success also shows that the framework's interface is
    // enabled and not just that the fields can be read.
    ASSERT_TRUE(State(kDevice, &state));
    EXPECT_EQ(state.pnpState, 1u);
    EXPECT_EQ(state.powerState, 1u); // D0
    // The field stays 0 for a device with nothing to wait for; it is 1 in the publisher and user
    // test, where a peer was found.
    EXPECT_EQ(state.ready, 0u);
    auto started = Events("KzkTest Device successfully Started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].errorCode, KZ_NTSTATUS(0x40500002u));
}

TEST_F(PnpTest, DeviceWaitingForAMissingInterfaceStaysAddedAndRefusesRequests)
{
    AddService("kzkTestB", KZK_TEST_DRIVER_B);
    // No publisher is added, so the interface that role 2 waits for cannot arrive.
    AddDevice(kUser, "kzkTestB", {Dword("TestRole", 2)});
    Boot();
    // The start request succeeded; the framework device waits for its interface.
    EXPECT_EQ(KzMachineQueryDevice(kUser).state, KzDeviceState::Started);
    // The empty link shows that the framework interface is not enabled. There is nothing to open
    // by name, so the requests below go to the top of the device stack through IoctlTop.
    EXPECT_TRUE(FrameworkLink(kUser).empty());
    SKzkTestState state{};
    EXPECT_EQ(IoctlTop(kUser, kKzkTestState, nullptr, 0, &state, sizeof(state)), STATUS_ACCESS_DENIED);
    auto refused = Events("KzkTest Dispatch failed because it is not started yet");
    // Exactly one event is expected because only the state request has been refused so far; the
    // framework code below is sent after this count.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].errorCode, KZ_NTSTATUS(0xC0500004u));
    // The framework's own codes are answered in every state.
    ULONG count = 0;
    EXPECT_EQ(IoctlTop(kUser, 0xCDEF2000u, nullptr, 0, &count, 4), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
}

TEST_F(PnpTest, StartCompletesLaterFromThePublishersCallback)
{
    // The user is started at boot while its publisher is not, so its start request succeeds but
    // the framework device is still waiting and State fails.
    PublisherAndUser(false, true);
    SKzkTestState state{};
    EXPECT_FALSE(State(kUser, &state));
    ASSERT_EQ(KzMachineStartDevice(kPublisher), STATUS_SUCCESS);
    // The user's start is finished by the publisher's callback and not by a request to the user,
    // so the test waits for that work before it asks for the state again.
    KzMachineWaitIdle();
    ASSERT_TRUE(State(kUser, &state));
    EXPECT_EQ(state.pnpState, 1u);
    EXPECT_EQ(state.ready, 1u);
    EXPECT_EQ(state.hasPeer, 1u);
}

struct SQueryRemoveCase {
    ULONG busyWhileOpen;
    // A driver that keeps refusing is asked 100 times before the removal is given up. A driver
    // that agrees is asked once, and then the open handle alone causes the refusal.
    ULONG expectedQueryRemoveCalls;
};

class QueryRemoveWithHandleTest : public PnpTest, public testing::WithParamInterface<SQueryRemoveCase> {};

// The driver and the open handle can each stop a removal. Either way the device must work
// afterwards as if nothing had happened: same link, same state, and the old handle still served.
TEST_P(QueryRemoveWithHandleTest, IsRefusedAndTheCancelEnablesTheInterfacesAgain)
{
    OneDevice({Dword("BusyWhileOpen", GetParam().busyWhileOpen)});
    std::u16string link = FrameworkLink(kDevice);
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    ASSERT_EQ(Open(link, &file, &device), STATUS_SUCCESS);

    // The PnP manager sends the cancel to the refusing stack too, which enables the
    // framework's interfaces again.
    EXPECT_EQ(KzMachineRemoveDevice(kDevice), STATUS_UNSUCCESSFUL);
    SKzkTestState state{};
    ASSERT_EQ(Ioctl(device, kKzkTestState, nullptr, 0, &state, sizeof(state)), STATUS_SUCCESS);
    EXPECT_EQ(state.queryRemoveCalls, GetParam().expectedQueryRemoveCalls);
    EXPECT_EQ(state.pnpState, 1u);
    // The request travels over the device object that is already open, so the count is 1 and not 2
    // as it would be with State, which adds its own handle.
    EXPECT_EQ(state.openCount, 1);
    EXPECT_EQ(FrameworkLink(kDevice), link);

    // Dropping the file reference closes the handle. It has to come before the second removal,
    // which would otherwise be refused like the first.
    ObDereferenceObject(file);
    EXPECT_EQ(KzMachineRemoveDevice(kDevice), STATUS_SUCCESS);
    EXPECT_EQ(KzMachineQueryDevice(kDevice).state, KzDeviceState::Removed);
}

INSTANTIATE_TEST_SUITE_P(Cases, QueryRemoveWithHandleTest,
                         testing::Values(SQueryRemoveCase{1, 100}, // the driver refuses every time
                                         SQueryRemoveCase{0, 1}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); }); // the driver agrees, the handle refuses

TEST_F(PnpTest, QueryRemoveWithoutHandleRemovesAndNewOpensAreRefused)
{
    // BusyWhileOpen is set although no handle is opened: the value alone must not block the
    // removal, only the value together with an open handle.
    OneDevice({Dword("BusyWhileOpen", 1)});
    // The link is kept from before the removal, so the last open tries a name that was valid and
    // not an empty one.
    std::u16string link = FrameworkLink(kDevice);
    ASSERT_FALSE(link.empty());
    EXPECT_EQ(KzMachineRemoveDevice(kDevice), STATUS_SUCCESS);
    EXPECT_EQ(KzMachineQueryDevice(kDevice).state, KzDeviceState::Removed);
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    EXPECT_FALSE(NT_SUCCESS(Open(link, &file, &device)));
}

TEST_F(PnpTest, SurpriseRemovalThenRemoveReleasesTheInterfacesBeforeTheStop)
{
    OneDevice();
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    ASSERT_EQ(Open(FrameworkLink(kDevice), &file, &device), STATUS_SUCCESS);
    // Unlike a query-remove, a surprise removal cannot be refused, so it succeeds in spite of the
    // open handle. The final remove has to wait until that handle is closed.
    ASSERT_EQ(KzMachineSurpriseRemoveDevice(kDevice), STATUS_SUCCESS);
    SKzkTestState state{};
    // Failed: the open handle still reaches the device, which no longer serves it.
    EXPECT_EQ(Ioctl(device, kKzkTestState, nullptr, 0, &state, sizeof(state)), STATUS_ACCESS_DENIED);
    // Clearing the log here leaves only the lines of the final remove, which the close on the next
    // line lets through. Older lines could otherwise be found first and spoil the order check.
    KzWdmDebugLogClear();
    ObDereferenceObject(file);
    KzMachineWaitIdle();
    EXPECT_EQ(KzMachineQueryDevice(kDevice).state, KzDeviceState::Removed);
    std::string log = KzWdmDebugLogText();
    size_t release = log.find("ReleaseInterfaces");
    size_t stop = log.find("StopHardware");
    // Both texts must be found before their offsets are compared. npos is the largest size_t, so a
    // missing StopHardware line would pass the comparison below.
    ASSERT_NE(release, std::string::npos);
    ASSERT_NE(stop, std::string::npos);
    EXPECT_LT(release, stop);
}

TEST_F(PnpTest, StopAndRestart)
{
    OneDevice();
    ASSERT_EQ(KzMachineStopDevice(kDevice), STATUS_SUCCESS);
    // Stopping disables the interface, so the request below has to use IoctlTop to reach the stack
    // at all.
    EXPECT_TRUE(FrameworkLink(kDevice).empty());
    SKzkTestState state{};
    EXPECT_EQ(IoctlTop(kDevice, kKzkTestState, nullptr, 0, &state, sizeof(state)), STATUS_ACCESS_DENIED);
    ASSERT_EQ(KzMachineStartDevice(kDevice), STATUS_SUCCESS);
    ASSERT_TRUE(State(kDevice, &state));
    EXPECT_EQ(state.pnpState, 1u);
    EXPECT_EQ(state.previousPnpState, 3u); // Stopped
    EXPECT_EQ(state.powerState, 1u);
    // One event comes from the start at boot and one from the restart.
    EXPECT_EQ(Events("KzkTest Device successfully Started").size(), 2u);
}

struct SFailedStartCase {
    ULONG kind;
    // False means that the PnP manager goes on seeing a started device although the framework part
    // failed and has no link.
    bool reportedFailed;
};

class FailedStartTest : public PnpTest, public testing::WithParamInterface<SFailedStartCase> {};

// The failed device reports itself failed to the PnP manager, which removes it; a kind 3
// device does not report it and stays.
TEST_P(FailedStartTest, HardwareThatFailsToStartLeavesTheDeviceFailed)
{
    OneDevice({Dword("FailStart", 1), Dword("Kind", GetParam().kind)});
    // The removal follows from the device's own report and is not part of the boot call, so the
    // test lets it finish before reading events and state.
    KzMachineWaitIdle();
    auto failed = Events("KzkTest Start device failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(Narrow(failed[0].strings[0]), "KzkTest Start device failed");
    EXPECT_EQ(failed[0].errorCode, KZ_NTSTATUS(0xC0500004u));
    EXPECT_TRUE(FrameworkLink(kDevice).empty());
    KzDeviceState state = KzMachineQueryDevice(kDevice).state;
    // Failed and Removed are both accepted because the removal that follows the report may or may
    // not have been completed.
    if (GetParam().reportedFailed)
        EXPECT_TRUE(state == KzDeviceState::Failed || state == KzDeviceState::Removed);
    else
        EXPECT_EQ(state, KzDeviceState::Started);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedStartTest,
                         testing::Values(SFailedStartCase{0, true}, SFailedStartCase{3, false}),
                         [](const auto& info) { return "Kind" + std::to_string(info.param.kind); });

TEST_F(PnpTest, ChildDeviceStartsWhenItsBusGivesNoDescription)
{
    // The device is added at the root, with no bus driver that could describe a child, and kind 1
    // has to start all the same.
    OneDevice({Dword("Kind", 1)});
    SKzkTestState state{};
    ASSERT_TRUE(State(kDevice, &state));
    EXPECT_EQ(state.pnpState, 1u);
    EXPECT_EQ(state.kind, 1u);
}

TEST_F(PnpTest, HardwareDeviceRecordsAtMostSixMemoryRangesAndItsPortAndInterrupt)
{
    AddService("kzkTestA", KZK_TEST_DRIVER_A);
    // AddDevice returns a reference to the machine's own record, so resources can still be
    // appended to it, but only until Boot starts the device.
    KzMachineDevice& device = AddDevice(kDevice, "kzkTestA", {Dword("Kind", 2)});
    // Seven ranges are offered, one more than are kept. Their lengths run from 0x1000 to 0x1006,
    // so a memoryLength0 of 0x1000 shows that the first range was stored first and not overwritten
    // by the seventh.
    for (ULONG i = 0; i < 7; ++i)
        device.resources.push_back({CmResourceTypeMemory, 0xF0000000ull + i * 0x10000, 0x1000 + i});
    device.resources.push_back({CmResourceTypePort, 0x300, 8});
    device.resources.push_back({CmResourceTypeInterrupt, 11, 11});
    Boot();
    SKzkTestState state{};
    ASSERT_TRUE(State(kDevice, &state));
    EXPECT_EQ(state.memoryRanges, 6u);
    EXPECT_EQ(state.memoryLength0, 0x1000u);
    EXPECT_EQ(state.portLength, 8u);
    EXPECT_EQ(state.interruptVector, 11u);
}

TEST_F(PnpTest, HardwareDeviceWithoutResourcesFailsItsStart)
{
    OneDevice({Dword("Kind", 2)});
    // Kind 2 needs the resources that the test above supplies. Without them the start fails, is
    // logged once and leaves no interface enabled.
    EXPECT_EQ(Events("KzkTest Start Device Failed").size(), 1u);
    EXPECT_TRUE(FrameworkLink(kDevice).empty());
}

struct SCapabilitiesCase {
    USHORT version;
    USHORT size;
    NTSTATUS expected;
};

class CapabilitiesTest : public PnpTest, public testing::WithParamInterface<SCapabilitiesCase> {};

TEST_P(CapabilitiesTest, RecordVersionAndSizeAreChecked)
{
    OneDevice();
    // The request is sent to the top of the stack so that it passes through the function driver.
    // The call takes a reference, which is given back after the request has completed.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(KzMachineGetPhysicalDevice(kDevice));
    DEVICE_CAPABILITIES capabilities;
    std::memset(&capabilities, 0, sizeof(capabilities));
    capabilities.Version = GetParam().version;
    capabilities.Size = GetParam().size;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK status{};
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &event, &status);
    ASSERT_NE(irp, nullptr);
    // A PnP request has to start out as STATUS_NOT_SUPPORTED, so that one which no driver handles
    // is not taken for a success.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    // The minor code and the parameters go into the next stack location, because IoCallDriver
    // makes that one the current location of the driver it calls.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
    next->Parameters.DeviceCapabilities.Capabilities = &capabilities;
    NTSTATUS result = IoCallDriver(top, irp);
    // With STATUS_PENDING the outcome is known only from the status block once the event is set.
    // The event, the status block and the capabilities are locals, so returning before completion
    // would leave the driver writing to a dead stack frame.
    if (result == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        result = status.Status;
    }
    ObDereferenceObject(top);
    EXPECT_EQ(result, GetParam().expected);
}

// Version 1 with 64 bytes is the accepted pair. Each of the other rows changes one of the two
// fields, so a wrong result points to one check.
INSTANTIATE_TEST_SUITE_P(Cases, CapabilitiesTest,
                         testing::Values(SCapabilitiesCase{1, 64, STATUS_SUCCESS},
                                         SCapabilitiesCase{2, 64, STATUS_UNSUCCESSFUL},
                                         SCapabilitiesCase{1, 60, STATUS_UNSUCCESSFUL}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(PnpTest, SystemSleepPowersTheDeviceDownAndWakingPowersItUp)
{
    OneDevice();
    ASSERT_EQ(KzMachineSetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
    SKzkTestState state{};
    ASSERT_TRUE(State(kDevice, &state));
    // DEVICE_POWER_STATE starts with an unspecified value 0, so D0 is 1 and D3 is 4.
    EXPECT_EQ(state.powerState, 4u); // D3
    EXPECT_EQ(state.powerDowns, 1u);
    ASSERT_EQ(KzMachineSetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
    ASSERT_TRUE(State(kDevice, &state));
    EXPECT_EQ(state.powerState, 1u);
    EXPECT_EQ(state.powerUps, 1u);
}

TEST_F(PnpTest, CloseIsAcceptedAfterTheDeviceStopped)
{
    OneDevice();
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    ASSERT_EQ(Open(FrameworkLink(kDevice), &file, &device), STATUS_SUCCESS);
    ASSERT_EQ(KzMachineStopDevice(kDevice), STATUS_SUCCESS);
    // The close reaches a stopped device. If it were refused there, this handle could still be
    // counted after the restart and the last check would see 2.
    ObDereferenceObject(file);
    ASSERT_EQ(KzMachineStartDevice(kDevice), STATUS_SUCCESS);
    SKzkTestState state{};
    ASSERT_TRUE(State(kDevice, &state));
    EXPECT_EQ(state.openCount, 1); // the state request's own handle
}

} // namespace
