// A bus driver's children: enumerated through BusRelations, given their own driver
// stacks by hardware ID, removed before their bus, and removed when the bus reports them
// gone.
#include <wdm.h>

#include <algorithm>

#include "kzwdm_test_codes.h"
#include "machine_fixture.h"

namespace {

// The configuration names one device and gives it a ChildCount of 2. The tests expect exactly
// these two child paths below it, in this order.
const std::string kBus = "ROOT\\KZTEST\\0000";
const std::string kChild1 = "KZ\\TestChild\\1";
const std::string kChild2 = "KZ\\TestChild\\2";

// Sends a control code without buffers to the top of the device's stack and returns the final
// status, waiting if need be. The reference on the top device is held across the call so that the
// device object cannot be freed while the request is in it.
NTSTATUS Control(PDEVICE_OBJECT device, ULONG code)
{
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
    PIRP irp = IoBuildDeviceIoControlRequest(code, top, nullptr, 0, nullptr, 0, FALSE, &event, &iosb);
    NTSTATUS status = irp ? IoCallDriver(top, irp) : STATUS_INSUFFICIENT_RESOURCES;
    // Without a pending status the returned value is already final. With one, the result arrives
    // in iosb, and since event and iosb live in this stack frame, returning before completion
    // would leave the request writing into a dead frame.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    ObDereferenceObject(top);
    return status;
}

// Where a line of the whole debug log stands.
size_t Position(const std::string& line)
{
    // Gives the first occurrence, or npos when the line was not logged. npos is the largest
    // size_t, so a missing line on the right of a less-than passes unless it is ruled out first.
    return KzWdmDebugLogText().find(line);
}

// Opens a child's interface from kernel mode, as a peer driver does; null on failure.
PFILE_OBJECT OpenChild(const std::string& child)
{
    PWSTR links = nullptr;
    // Passing the physical device limits the list to that child's interfaces, and flags of 0 limit
    // it to enabled ones.
    if (!NT_SUCCESS(IoGetDeviceInterfaces(&GUID_KZWDM_TEST_DEVICE, KzMachineGetPhysicalDevice(child), 0, &links)))
        return nullptr;
    UNICODE_STRING link;
    // The list is a run of terminated strings, so this picks up only the first link. It points
    // into the list and copies nothing, which is why the list is freed only after the open.
    RtlInitUnicodeString(&link, links);
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    const NTSTATUS status = IoGetDeviceObjectPointer(&link, FILE_ALL_ACCESS, &file, &device);
    ExFreePool(links);
    // The caller owns the one reference on the file and must drop it with ObDereferenceObject. The
    // device pointer carries no reference of its own and is discarded.
    return NT_SUCCESS(status) ? file : nullptr;
}

// Each test starts with a booted bus and its two children. A failed ASSERT in SetUp keeps the test
// body from running on a half-built machine.
class Bus : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        ASSERT_EQ(Boot(OneDevice("Role = dword:1\nChildCount = dword:2\n")), STATUS_SUCCESS);
    }
};

TEST_F(Bus, ChildrenGetTheirOwnStacksByHardwareId)
{
    const KzDeviceInfo bus = KzMachineQueryDevice(kBus);
    EXPECT_EQ(bus.children, (std::vector<std::string>{kChild1, kChild2}));
    for (const std::string& child : {kChild1, kChild2}) {
        const KzDeviceInfo info = KzMachineQueryDevice(child);
        EXPECT_EQ(info.state, KzDeviceState::Started) << child;
        EXPECT_EQ(info.parent, kBus);
        // The same test driver appears twice: it owns the physical device the bus created and also
        // the device attached above it.
        EXPECT_EQ(info.stack, (std::vector<std::string>{"\\Driver\\kzwdmTest", "\\Driver\\kzwdmTest"}));
    }
    const auto devices = KzMachineDevices();
    EXPECT_EQ(devices, (std::vector<std::string>{kBus, kChild1, kChild2}));
}

TEST_F(Bus, ChildrenHaveTheirHardwareIdPropertyAndRegistryKey)
{
    PDEVICE_OBJECT pdo = KzMachineGetPhysicalDevice(kChild1);
    ASSERT_NE(pdo, nullptr);
    WCHAR buffer[64] = {};
    ULONG length = 0;
    // Four bytes cannot hold the list, but the call still reports the size it needs in length.
    EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, 4, buffer, &length), STATUS_BUFFER_TOO_SMALL);
    // The explicit length keeps the embedded terminators: 12 characters, one null for the string
    // and one for the list make 14, so 28 bytes are expected.
    const std::u16string expected(u"KZ\\TestChild\0\0", 14);
    EXPECT_EQ(length, expected.size() * sizeof(WCHAR));
    ASSERT_EQ(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, sizeof buffer, buffer, &length), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(buffer, length / sizeof(WCHAR)), expected);
    HANDLE key = nullptr;
    ASSERT_EQ(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
    ZwClose(key);
    // Only a physical device names a devnode.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    EXPECT_EQ(IoOpenDeviceRegistryKey(top, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &key), STATUS_INVALID_DEVICE_REQUEST);
    ObDereferenceObject(top);
}

TEST_F(Bus, AChildReportedGoneIsSurpriseRemovedAndLeavesTheTree)
{
    ASSERT_EQ(Control(KzMachineGetPhysicalDevice(kBus), kIoctlDropChild), STATUS_SUCCESS);
    // The control request only starts the change. The child's removal is finished by later Plug
    // and Play work, so its state is read after that settles.
    KzMachineWaitIdle();
    EXPECT_EQ(State(kChild2), KzDeviceState::Unknown);
    EXPECT_EQ(State(kChild1), KzDeviceState::Started);
    const auto minors = PnpMinors(kChild2);
    ASSERT_GE(minors.size(), 2u);
    // The child's trace outlives its devnode. Its last two requests must be the surprise removal
    // and then the removal, with nothing between them.
    EXPECT_EQ(std::vector<unsigned>(minors.end() - 2, minors.end()),
              (std::vector<unsigned>{IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE}));
}

TEST_F(Bus, RemovingTheBusRemovesItsChildrenFirst)
{
    ASSERT_EQ(KzMachineRemoveDevice(kBus), STATUS_SUCCESS);
    // Minor 0x1 is the removal query and 0x2 the removal. The newline in the search text keeps 0x1
    // from matching a longer code such as 0x17, the surprise removal.
    const size_t busRemove = Position("TD " + kBus + " Pnp 0x2\n");
    const size_t childRemove = Position("TD " + kChild1 + " Pnp 0x2\n");
    const size_t busQuery = Position("TD " + kBus + " Pnp 0x1\n");
    const size_t childQuery = Position("TD " + kChild1 + " Pnp 0x1\n");
    ASSERT_NE(busRemove, std::string::npos);
    ASSERT_NE(childRemove, std::string::npos);
    // Both stacks agree before either is removed: child query, bus query, child removal, bus
    // removal. As the child removal is known to be found, this chain also proves that both queries
    // were.
    EXPECT_LT(childQuery, busQuery);
    EXPECT_LT(busQuery, childRemove);
    EXPECT_LT(childRemove, busRemove);
    EXPECT_EQ(KzMachineQueryDevice(kBus).children, std::vector<std::string>{});
    EXPECT_EQ(State(kChild1), KzDeviceState::Unknown);
    // The bus comes back with new children.
    ASSERT_EQ(KzMachineStartDevice(kBus), STATUS_SUCCESS);
    KzMachineWaitIdle();
    EXPECT_EQ(State(kChild2), KzDeviceState::Started);
}

TEST_F(Bus, AChildRefusingRemovalKeepsTheWholeBranch)
{
    // The open file is what makes this child refuse. It has to stay referenced until the states
    // and traces have been checked.
    PFILE_OBJECT file = OpenChild(kChild1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(KzMachineRemoveDevice(kBus), STATUS_UNSUCCESSFUL);
    for (const std::string& d : {kBus, kChild1, kChild2})
        EXPECT_EQ(State(d), KzDeviceState::Started) << d;
    // The refusing child is told the removal is off; the rest were not asked.
    EXPECT_EQ(PnpMinors(kChild1).back(), static_cast<unsigned>(IRP_MN_CANCEL_REMOVE_DEVICE));
    // The first child is asked first and refuses, so the query reaches neither its sibling nor the
    // bus.
    for (const std::string& d : {kBus, kChild2}) {
        const auto minors = PnpMinors(d);
        EXPECT_EQ(std::count(minors.begin(), minors.end(), IRP_MN_QUERY_REMOVE_DEVICE), 0) << d;
    }
    ObDereferenceObject(file);
}

TEST_F(Bus, AVetoedRemovalIsCancelledOnTheRefusingStackAndTheOnesThatAgreed)
{
    PFILE_OBJECT file = OpenChild(kChild2);
    ASSERT_NE(file, nullptr);
    // The first child agrees, the second (held open) refuses, the bus is not asked.
    EXPECT_EQ(KzMachineRemoveDevice(kBus), STATUS_UNSUCCESSFUL);
    for (const std::string& d : {kChild1, kChild2}) {
        const auto minors = PnpMinors(d);
        // Searching backwards finds the latest query, and the range from rbegin up to it holds
        // only what came after. A trace ending in query, cancel therefore counts one cancel,
        // whatever happened earlier.
        const auto query = std::find(minors.rbegin(), minors.rend(), IRP_MN_QUERY_REMOVE_DEVICE);
        ASSERT_NE(query, minors.rend()) << d;
        EXPECT_EQ(std::count(minors.rbegin(), query, IRP_MN_CANCEL_REMOVE_DEVICE), 1) << d;
        EXPECT_EQ(minors.back(), static_cast<unsigned>(IRP_MN_CANCEL_REMOVE_DEVICE)) << d;
        EXPECT_EQ(State(d), KzDeviceState::Started) << d;
    }
    const auto busMinors = PnpMinors(kBus);
    EXPECT_EQ(std::count(busMinors.begin(), busMinors.end(), IRP_MN_QUERY_REMOVE_DEVICE), 0);
    EXPECT_EQ(std::count(busMinors.begin(), busMinors.end(), IRP_MN_CANCEL_REMOVE_DEVICE), 0);
    // This is the only reference, so dropping it closes the file and takes away the reason for the
    // refusal.
    ObDereferenceObject(file);
    // Closed, the branch goes.
    EXPECT_EQ(KzMachineRemoveDevice(kBus), STATUS_SUCCESS);
    EXPECT_EQ(State(kBus), KzDeviceState::Removed);
}

} // namespace
