// The PnP lifecycle of one device as the PnP manager drives it: start, stop and restart,
// query-remove with and without an open file, surprise removal, failed starts.
#include <wdm.h>

#include "kzwdm_test_codes.h"
#include "machine_fixture.h"

namespace {

// Boots a machine with one device of the test driver, drives it through the PnP calls of the
// machine API, and compares state, status and the requests the driver traced. Most expectations
// come from the debug log, which grows for the whole test, so request lists are compared either
// from the boot on or from a remembered offset. An open file is the lever for the veto cases: it
// raises the driver's open count until its last reference goes. The remaining tests cover refused
// boots and what a shutdown leaves behind.
const std::string kDevice = "ROOT\\KZTEST\\0000";

// Opens the device's interface from kernel mode, as a peer driver does.
PFILE_OBJECT OpenInterface()
{
    // The result is a list of strings packed one after another and closed by an empty one, so with
    // no enabled interface it is a lone terminator and link.Length below becomes 0.
    PWSTR links = nullptr;
    if (!NT_SUCCESS(IoGetDeviceInterfaces(&GUID_KZWDM_TEST_DEVICE, nullptr, 0, &links)) || !links)
        return nullptr;
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, links);
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    // Only the first link of the list is opened. The returned file reference is what keeps the
    // device open, and the caller must drop it.
    const NTSTATUS status = link.Length ? IoGetDeviceObjectPointer(&link, FILE_ALL_ACCESS, &file, &device)
                                        : STATUS_OBJECT_NAME_NOT_FOUND;
    // The link points into this buffer, so it can be freed only after the open.
    ExFreePool(links);
    return NT_SUCCESS(status) ? file : nullptr;
}

TEST_F(MachineTest, BootAddsAndStartsWithTheConfiguredResources)
{
    // The two resource lines become two descriptors in one list, which the driver traces as
    // "Resources 0x2".
    ASSERT_EQ(Boot(OneDevice("memory = 0xF0000000:0x1000\ninterrupt = 11:11\n")), STATUS_SUCCESS);
    EXPECT_EQ(State(kDevice), KzDeviceState::Started);
    const KzDeviceInfo info = KzMachineQueryDevice(kDevice);
    // The stack is listed from the top down, with the function device above the bus's device
    // object.
    EXPECT_EQ(info.stack, (std::vector<std::string>{"\\Driver\\kzwdmTest", "\\Driver\\PnpManager"}));
    const auto trace = Trace(kDevice);
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace[0], "AddDevice 0x0");
    EXPECT_NE(std::find(trace.begin(), trace.end(), "Resources 0x2"), trace.end());
    // Capabilities before the start; the device state and its children after it.
    EXPECT_EQ(PnpMinors(kDevice), (std::vector<unsigned>{IRP_MN_QUERY_CAPABILITIES, IRP_MN_START_DEVICE,
                                                          IRP_MN_QUERY_PNP_DEVICE_STATE,
                                                          IRP_MN_QUERY_DEVICE_RELATIONS}));
}

enum class Step { Stop, Start, Remove, Surprise, Open, Close };

// One row of the table: the steps with the status each must return, then the state and the PnP
// requests that the steps together must leave.
struct SLifecycleCase {
    const char* name;
    std::vector<std::pair<Step, NTSTATUS>> steps;
    KzDeviceState finalState;
    // Holds only what follows the boot; the requests of the boot itself are cut off by the test
    // body.
    std::vector<unsigned> minorsAfterBoot;
};

// GoogleTest finds this by argument lookup and prints the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const SLifecycleCase& c, std::ostream* os) { *os << c.name; }

class Lifecycle : public MachineTest, public testing::WithParamInterface<SLifecycleCase> {};

// Runs the steps of one case against a freshly booted device. A wrong status does not end the
// loop, so the final state and the request list are still reported.
TEST_P(Lifecycle, SendsTheRequestsOfTheSystemInOrder)
{
    const SLifecycleCase& c = GetParam();
    ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
    // Taken before the first step, so the table need not repeat the requests of the boot. If the
    // boot sent four, the comparison starts at index 4.
    const size_t bootMinors = PnpMinors(kDevice).size();
    PFILE_OBJECT file = nullptr;
    for (const auto& [step, expected] : c.steps) {
        NTSTATUS status = STATUS_SUCCESS;
        switch (step) {
        case Step::Stop:
            status = KzMachineStopDevice(kDevice);
            break;
        case Step::Start:
            status = KzMachineStartDevice(kDevice);
            break;
        case Step::Remove:
            status = KzMachineRemoveDevice(kDevice);
            break;
        case Step::Surprise:
            status = KzMachineSurpriseRemoveDevice(kDevice);
            break;
        case Step::Open:
            // One file is tracked at a time, so a case must close before it opens again, and Close
            // needs a successful Open before it.
            file = OpenInterface();
            status = file ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
            break;
        case Step::Close:
            // Dropping the last reference sends the close that lowers the driver's open count. On
            // a surprise-removed device it is also what lets the final remove go out.
            ObDereferenceObject(file);
            file = nullptr;
            break;
        }
        // Lets work queued by the step finish, so that its requests land in the log before the
        // next step adds its own.
        KzMachineWaitIdle();
        EXPECT_EQ(status, expected);
    }
    EXPECT_EQ(State(kDevice), c.finalState);
    const auto minors = PnpMinors(kDevice);
    EXPECT_EQ(std::vector<unsigned>(minors.begin() + static_cast<long>(bootMinors), minors.end()), c.minorsAfterBoot);
    // Cases that end with the file open release it here, before the fixture shuts the machine
    // down.
    if (file)
        ObDereferenceObject(file);
}

// A refusal comes from the driver's open count, and its own status reaches the caller:
// STATUS_DEVICE_BUSY for a stop, STATUS_UNSUCCESSFUL for a remove, each followed by the matching
// cancel. A restart after a stop goes straight to the start request, while a start after a removal
// asks for capabilities again because the stack is built anew. Stopping a stopped device sends the
// driver nothing.
const SLifecycleCase kLifecycleCases[] = {
    {"StopAndRestart",
     {{Step::Stop, STATUS_SUCCESS}, {Step::Start, STATUS_SUCCESS}},
     KzDeviceState::Started,
     {IRP_MN_QUERY_STOP_DEVICE, IRP_MN_STOP_DEVICE, IRP_MN_START_DEVICE, IRP_MN_QUERY_PNP_DEVICE_STATE,
      IRP_MN_QUERY_DEVICE_RELATIONS}},
    {"StopRefusedWithAnOpenFile",
     {{Step::Open, STATUS_SUCCESS}, {Step::Stop, STATUS_DEVICE_BUSY}},
     KzDeviceState::Started,
     {IRP_MN_QUERY_STOP_DEVICE, IRP_MN_CANCEL_STOP_DEVICE}},
    {"RemoveWithoutOpenFiles",
     {{Step::Remove, STATUS_SUCCESS}},
     KzDeviceState::Removed,
     {IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_REMOVE_DEVICE}},
    {"RemoveVetoedWithAnOpenFile",
     {{Step::Open, STATUS_SUCCESS}, {Step::Remove, STATUS_UNSUCCESSFUL}},
     KzDeviceState::Started,
     {IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_CANCEL_REMOVE_DEVICE}},
    {"RemoveAfterTheFileClosed",
     {{Step::Open, STATUS_SUCCESS}, {Step::Remove, STATUS_UNSUCCESSFUL}, {Step::Close, STATUS_SUCCESS},
      {Step::Remove, STATUS_SUCCESS}},
     KzDeviceState::Removed,
     {IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_CANCEL_REMOVE_DEVICE, IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_REMOVE_DEVICE}},
    {"SurpriseRemovalThenRemove",
     {{Step::Surprise, STATUS_SUCCESS}},
     KzDeviceState::Removed,
     {IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE}},
    {"SurpriseRemovalWaitsForTheLastFile",
     {{Step::Open, STATUS_SUCCESS}, {Step::Surprise, STATUS_SUCCESS}},
     KzDeviceState::SurpriseRemoved,
     {IRP_MN_SURPRISE_REMOVAL}},
    {"SurpriseRemovalRemovesOnTheLastClose",
     {{Step::Open, STATUS_SUCCESS}, {Step::Surprise, STATUS_SUCCESS}, {Step::Close, STATUS_SUCCESS}},
     KzDeviceState::Removed,
     {IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE}},
    {"RemovedThenStartedAgain",
     {{Step::Remove, STATUS_SUCCESS}, {Step::Start, STATUS_SUCCESS}},
     KzDeviceState::Started,
     {IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_REMOVE_DEVICE, IRP_MN_QUERY_CAPABILITIES, IRP_MN_START_DEVICE,
      IRP_MN_QUERY_PNP_DEVICE_STATE, IRP_MN_QUERY_DEVICE_RELATIONS}},
    {"StopOfAStoppedDevice",
     {{Step::Stop, STATUS_SUCCESS}, {Step::Stop, STATUS_INVALID_DEVICE_STATE}},
     KzDeviceState::Stopped,
     {IRP_MN_QUERY_STOP_DEVICE, IRP_MN_STOP_DEVICE}},
};

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Lifecycle, testing::ValuesIn(kLifecycleCases),
                         [](const testing::TestParamInfo<SLifecycleCase>& info) { return info.param.name; });

// The boot itself still succeeds, because a device that fails to start is reported through its own
// state and problem. The driver lets the lower stack start first and then fails the request, so
// the remove that follows has to undo a half-started stack.
TEST_F(MachineTest, AFailedStartTakesTheStackDownWithItsStatus)
{
    ASSERT_EQ(Boot(OneDevice("FailStart = dword:1\n")), STATUS_SUCCESS);
    const KzDeviceInfo info = KzMachineQueryDevice(kDevice);
    EXPECT_EQ(info.state, KzDeviceState::Failed);
    EXPECT_EQ(info.problem, STATUS_DEVICE_CONFIGURATION_ERROR);
    // The function device deleted itself on the remove request, which leaves only the bus's device
    // object.
    EXPECT_EQ(info.stack, std::vector<std::string>{"\\Driver\\PnpManager"});
    EXPECT_EQ(PnpMinors(kDevice),
              (std::vector<unsigned>{IRP_MN_QUERY_CAPABILITIES, IRP_MN_START_DEVICE, IRP_MN_REMOVE_DEVICE}));
}

// The driver marks itself failed and asks for its state to be queried again; the failed answer
// leads to a surprise removal, and the final remove waits for the open file.
TEST_F(MachineTest, ADeviceReportingItselfFailedIsRemoved)
{
    ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
    PFILE_OBJECT file = OpenInterface();
    ASSERT_NE(file, nullptr);
    KEVENT event;
    // The event and the status block live on this stack frame, so the request must be complete
    // before the test returns. The driver completes this code inside its dispatch routine, which
    // is why nothing waits on the event.
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(kIoctlReportFailure, IoGetRelatedDeviceObject(file), nullptr, 0, nullptr,
                                             0, FALSE, &event, &iosb);
    ASSERT_NE(irp, nullptr);
    // The builder leaves the file object of the next stack location unset, so it is filled in by
    // hand.
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    EXPECT_EQ(IoCallDriver(IoGetRelatedDeviceObject(file), irp), STATUS_SUCCESS);
    KzMachineWaitIdle();
    EXPECT_EQ(State(kDevice), KzDeviceState::SurpriseRemoved); // the file still holds it
    ObDereferenceObject(file);
    KzMachineWaitIdle();
    const KzDeviceInfo info = KzMachineQueryDevice(kDevice);
    // The end state is Failed and not Removed, which tells a device that reported a failure from
    // one that was taken away on request.
    EXPECT_EQ(info.state, KzDeviceState::Failed);
    EXPECT_NE(info.problem, STATUS_SUCCESS);
    const auto minors = PnpMinors(kDevice);
    ASSERT_GE(minors.size(), 3u);
    // Only the last three requests are compared, since the boot put its own in front of them.
    EXPECT_EQ(std::vector<unsigned>(minors.end() - 3, minors.end()),
              (std::vector<unsigned>{IRP_MN_QUERY_PNP_DEVICE_STATE, IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE}));
}

// The first boot fails on the module path. The second part checks that a running machine refuses
// another boot, and calls KzMachineBoot directly with an empty configuration.
TEST_F(MachineTest, BootRefusesAMissingModuleAndASecondBoot)
{
    EXPECT_NE(Boot("[service missing]\nmodule = /nonexistent/driver.so\n[device ROOT\\X\\0]\nservice = missing\n"),
              STATUS_SUCCESS);
    // Brings the machine down after the failed attempt, so that the next boot starts afresh.
    KzMachineShutdown();
    ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
    EXPECT_EQ(KzMachineBoot(KzMachineConfig()), STATUS_DEVICE_BUSY);
}

TEST_F(MachineTest, AnUnknownDeviceIsNoSuchDevice)
{
    ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
    EXPECT_EQ(KzMachineStartDevice("ROOT\\NONE\\0"), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(KzMachineQueryDevice("ROOT\\NONE\\0").state, KzDeviceState::Unknown);
}

// The log is read after the shutdown, so it has to outlive the machine. The fixture shuts down
// once more afterwards, which means that a second shutdown must be harmless.
TEST_F(MachineTest, ShutdownRemovesTheDevicesAndUnloadsTheDriver)
{
    ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
    KzMachineShutdown();
    EXPECT_FALSE(KzMachineIsUp());
    const auto minors = PnpMinors(kDevice);
    EXPECT_EQ(minors.back(), static_cast<unsigned>(IRP_MN_REMOVE_DEVICE));
    // "driver" stands where a device name usually does, because the unload routine prints its line
    // under that word.
    EXPECT_EQ(Trace("driver").back(), "Unload 0x0");
}

// With create FALSE this only finds an existing object, which makes it the probe for whether a
// name is still there. Each success gives the caller a reference to drop.
NTSTATUS OpenCallback(const char16_t* name, ULONG attributes, BOOLEAN create, PCALLBACK_OBJECT* object)
{
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &text, attributes, nullptr, nullptr);
    return ExCreateCallback(object, &oa, create, TRUE);
}

// Two permanent objects are created, one without a reference of the test's own and one with it, to
// show that a shutdown drops the reference held for permanence in both cases.
TEST_F(MachineTest, ShutdownFreesThePermanentCallbackObjects)
{
    const ULONG objectTag = KZ_POOL_TAG('O', 'b', 'H', 'd');
    KZ_WDM_POOL_USAGE before{};
    // Measured before the boot, so that every object header the machine allocates has to be gone
    // again for the final comparison to hold.
    KzWdmQueryPoolTag(objectTag, &before);
    ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
    PCALLBACK_OBJECT unheld = nullptr, held = nullptr, found = nullptr;
    ASSERT_EQ(OpenCallback(u"\\Callback\\ShutdownUnheld", OBJ_CASE_INSENSITIVE | OBJ_PERMANENT, TRUE, &unheld),
              STATUS_SUCCESS);
    // After this only the permanence of the object keeps it alive; the pointer is used below for
    // comparison alone.
    ObDereferenceObject(unheld);
    ASSERT_EQ(OpenCallback(u"\\Callback\\ShutdownHeld", OBJ_CASE_INSENSITIVE | OBJ_PERMANENT, TRUE, &held),
              STATUS_SUCCESS);
    // Permanent: the first stays without any reference while the kernel runs.
    ASSERT_EQ(OpenCallback(u"\\Callback\\ShutdownUnheld", OBJ_CASE_INSENSITIVE, FALSE, &found), STATUS_SUCCESS);
    EXPECT_EQ(found, unheld);
    ObDereferenceObject(found);
    // One reference belongs to the test and one to the object's permanence. The shutdown takes the
    // second, so 2 becomes 1.
    EXPECT_EQ(KzObGetReferenceCount(held), 2);

    KzMachineShutdown();
    EXPECT_EQ(OpenCallback(u"\\Callback\\ShutdownUnheld", OBJ_CASE_INSENSITIVE, FALSE, &found),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // An object still referenced keeps only that reference, and leaves with it.
    EXPECT_EQ(KzObGetReferenceCount(held), 1);
    ObDereferenceObject(held);
    EXPECT_EQ(OpenCallback(u"\\Callback\\ShutdownHeld", OBJ_CASE_INSENSITIVE, FALSE, &found),
              STATUS_OBJECT_NAME_NOT_FOUND);
    KZ_WDM_POOL_USAGE after{};
    KzWdmQueryPoolTag(objectTag, &after);
    // Blocks and bytes are both compared, so a leaked header shows even if another one was freed
    // in its place with a different size.
    EXPECT_EQ(after.LiveBlocks, before.LiveBlocks);
    EXPECT_EQ(after.LiveBytes, before.LiveBytes);
}

} // namespace

namespace {

// A configuration text that parses but has a name the boot must refuse.
struct SBadBoot {
    const char* name;
    const char* text;
};

void PrintTo(const SBadBoot& c, std::ostream* os) { *os << c.name; }

class BadBoot : public MachineTest, public testing::WithParamInterface<SBadBoot> {};

// Boot also expects the parse to succeed, so the refusal has to come from KzMachineBoot and not
// from the parser.
TEST_P(BadBoot, IsRefusedWithAnInvalidName)
{
    EXPECT_EQ(Boot(GetParam().text), STATUS_OBJECT_NAME_INVALID);
}

// A service name ends up as one component of a path such as \Driver\kzwdmTest, so a separator in
// it would split it. An instance path needs three non-empty parts, as in ROOT\X\0. The case with
// the long name has no device section: the service alone is enough for the refusal.
const SBadBoot kBadBoots[] = {
    {"ServiceNameWithASeparator", "[service a\\b]\nmodule = $DRIVER\n[device ROOT\\X\\0]\nservice = a\\b\n"},
    {"ServiceNameTooLong",
     "[service s234567890123456789012345678901234567890123456789012345678901234]\nmodule = $DRIVER\n"},
    {"InstancePathOfTwoParts", "[service s]\nmodule = $DRIVER\n[device ROOT\\X]\nservice = s\n"},
    {"InstancePathEndingInASeparator", "[service s]\nmodule = $DRIVER\n[device ROOT\\X\\]\nservice = s\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BadBoot, testing::ValuesIn(kBadBoots),
                         [](const testing::TestParamInfo<SBadBoot>& info) { return info.param.name; });

} // namespace
