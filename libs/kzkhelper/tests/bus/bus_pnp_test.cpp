// The test bus driver on the simulated board: the board found and its board object built,
// the children reported with their IDs and driven by their function driver, their private
// data and their interface queries, and the removals of children and bus.
#include <windows.h>
#include <kzwin/strings.h>

#include <algorithm>
#include <cstring>

#include "KzkChip.h"
#include "KzkPool.h"
#include "kzwdm/clock.h"
#include "KzkTestBusMachine.h"

namespace {

// Compares without regard to case, as paths and driver names are matched here in whatever case the
// machine reports them. The size check comes first because std::equal walks the length of the
// entry and would otherwise read past a shorter text. The casts keep std::tolower defined for
// negative char values.
bool Contains(const std::vector<std::string>& list, const std::string& text)
{
    for (const std::string& entry : list) {
        if (entry.size() == text.size() &&
            std::equal(entry.begin(), entry.end(), text.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                   std::tolower(static_cast<unsigned char>(b)); }))
            return true;
    }
    return false;
}

// A PnP query to a child's physical device object, waited for; the status and Information.
NTSTATUS QueryChild(const std::string& path, UCHAR minor, void (*fill)(PIO_STACK_LOCATION, void*), void* context,
                    ULONG_PTR* information, NTSTATUS initial = STATUS_NOT_SUPPORTED)
{
    PDEVICE_OBJECT pdo = KzMachineGetPhysicalDevice(path);
    // An unknown path returns before a request is sent and leaves *information unwritten, so a
    // caller that reads it must set it first, as QueryIds does.
    if (pdo == nullptr)
        return STATUS_NO_SUCH_DEVICE;
    // The request goes straight to the physical device object and not to the top of the stack, so
    // the bus driver's own answer is seen. With the default initial status, a query the driver
    // leaves alone comes back as STATUS_NOT_SUPPORTED.
    return KzkTestPnpRequest(
        pdo, minor,
        [&](PIO_STACK_LOCATION next) {
            if (fill != nullptr)
                fill(next, context);
        },
        information, initial);
}

// IRP_MN_QUERY_DEVICE_RELATIONS to the top of a device's stack, carrying a list (or none)
// with the status it comes with; the final status and Information.
NTSTATUS QueryRelations(const std::string& path, DEVICE_RELATION_TYPE type, PDEVICE_RELATIONS carried,
                        ULONG_PTR* information)
{
    // The call takes a reference on the top device, which keeps it alive during the request.
    // ObDereferenceObject below drops it once the request has finished.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(KzMachineGetPhysicalDevice(path));
    // A carried list has to arrive with STATUS_SUCCESS, as it would from an upper driver that has
    // already answered. Without a list the request starts as unanswered, with STATUS_NOT_SUPPORTED
    // and a zero Information.
    NTSTATUS result = KzkTestPnpRequest(
        top, IRP_MN_QUERY_DEVICE_RELATIONS,
        [&](PIO_STACK_LOCATION next) { next->Parameters.QueryDeviceRelations.Type = type; }, information,
        carried != nullptr ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED, reinterpret_cast<ULONG_PTR>(carried));
    ObDereferenceObject(top);
    return result;
}

// IRP_MN_QUERY_ID of a type: the strings of the answer (empty when it failed).
std::vector<std::string> QueryIds(const std::string& path, BUS_QUERY_ID_TYPE type, NTSTATUS* status)
{
    ULONG_PTR information = 0;
    *status = QueryChild(
        path, IRP_MN_QUERY_ID,
        [](PIO_STACK_LOCATION stack, void* context) {
            // The lambda captures nothing so that it can convert to the plain function pointer
            // QueryChild takes; the ID type travels through the context pointer instead.
            stack->Parameters.QueryId.IdType = *static_cast<BUS_QUERY_ID_TYPE*>(context);
        },
        &type, &information);
    std::vector<std::string> ids;
    auto* text = reinterpret_cast<PWSTR>(information);
    if (!NT_SUCCESS(*status) || text == nullptr)
        return ids;
    // Steps over each string and its terminator until it meets an empty one. For "AB", "C" and the
    // closing null, the entry moves 3 characters to "C", then 2 more to the null, and the loop
    // ends.
    for (PWSTR entry = text; *entry != 0; entry += std::char_traits<char16_t>::length(entry) + 1) {
        ids.push_back(KzUtf16ToUtf8(entry));
        // Device and instance IDs are single strings with one terminator, not lists. Going on to a
        // next entry would read beyond the allocation.
        if (type == BusQueryInstanceID || type == BusQueryDeviceID)
            break;
    }
    // The answer to an ID query is a pool block that belongs to whoever sent the request, so it is
    // freed here after the strings have been copied.
    ExFreePool(text);
    return ids;
}

class BusPnpTest : public CKzkBusMachineTest {
protected:
    // Asks the child's function driver, through its framework interface, for the private data it
    // holds. The helper returns a value, so it cannot use the ASSERT macros; a failed open is
    // recorded as a failure and gives a zeroed structure, which the caller's own checks then see.
    SKzkTestChildData PrivateData(ULONG child)
    {
        SKzkTestChildData data{};
        HANDLE device = OpenUser(ChildPath(child), KzkFrameworkGuid());
        EXPECT_NE(device, INVALID_HANDLE_VALUE);
        if (device == INVALID_HANDLE_VALUE)
            return data;
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(device, kKzkTestChildPrivateData, nullptr, 0, &data, sizeof(data), &returned,
                                    nullptr));
        CloseHandle(device);
        return data;
    }

    // Counts the pool blocks still allocated under kKzkPoolTag. The figure says something about
    // leaks only after the machine has shut down, since running drivers hold blocks of their own.
    ULONG ZulBlocks()
    {
        KZ_WDM_POOL_USAGE usage{};
        KzWdmQueryPoolTag(kKzkPoolTag, &usage);
        return static_cast<ULONG>(usage.LiveBlocks);
    }
};

TEST_F(BusPnpTest, ChildrenAreReportedWithTheirIdsAndDrivenByHardwareId)
{
    BootBus();
    KzDeviceInfo bus = KzMachineQueryDevice(kKzkTestBusPath);
    ASSERT_EQ(bus.state, KzDeviceState::Started);
    EXPECT_TRUE(Contains(bus.stack, "\\Driver\\kzkBus"));
    // This has to be fatal, because the loop below pairs each reported child with its row in
    // kKzkTestChildren by index.
    ASSERT_EQ(bus.children.size(), kKzkTestChildCount);
    for (ULONG i = 0; i < kKzkTestChildCount; ++i) {
        const SKzkTestChildInfo& expected = kKzkTestChildren[i];
        SCOPED_TRACE(expected.hardwareId);
        std::string path = ChildPath(i);
        EXPECT_TRUE(Contains(bus.children, path));
        KzDeviceInfo child = KzMachineQueryDevice(path);
        // The parent is wrapped in a list of one so that the path is compared without regard to
        // case.
        EXPECT_TRUE(Contains({child.parent}, kKzkTestBusPath));
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        std::vector<std::string> ids = QueryIds(path, BusQueryHardwareIDs, &status);
        EXPECT_EQ(status, STATUS_SUCCESS);
        // Comparing whole vectors also checks the count: a second hardware ID in the answer would
        // fail here just as a wrong one would.
        EXPECT_EQ(ids, std::vector<std::string>{expected.hardwareId});
        EXPECT_EQ(QueryIds(path, BusQueryDeviceID, &status), std::vector<std::string>{expected.hardwareId});
        EXPECT_EQ(QueryIds(path, BusQueryInstanceID, &status), std::vector<std::string>{expected.instanceId});
        // Compatible IDs are not answered: the request keeps the status it came with.
        EXPECT_TRUE(QueryIds(path, BusQueryCompatibleIDs, &status).empty());
        EXPECT_EQ(status, STATUS_NOT_SUPPORTED);
        // A child without a function driver is still reported and answers its ID queries; it just
        // does not reach Started, and the child driver is absent from its stack.
        if (expected.driven) {
            EXPECT_EQ(child.state, KzDeviceState::Started);
            EXPECT_TRUE(Contains(child.stack, "\\Driver\\kzkTChild"));
        } else {
            EXPECT_NE(child.state, KzDeviceState::Started);
            EXPECT_FALSE(Contains(child.stack, "\\Driver\\kzkTChild"));
        }
    }
    // A second report gives the same children and creates none.
    ASSERT_EQ(KzMachineEnumerateDevice(kKzkTestBusPath), STATUS_SUCCESS);
    EXPECT_EQ(KzMachineQueryDevice(kKzkTestBusPath).children, bus.children);
}

TEST_F(BusPnpTest, ChildCapabilitiesCarryTheChildNumberAndTheMappedPowerStates)
{
    BootBus();
    const std::string path = ChildPath(1);
    DEVICE_CAPABILITIES caps{};
    // The caller states the size and version of the structure it passes. The second half of the
    // test changes just the version and is refused.
    caps.Size = sizeof(caps);
    caps.Version = 1;
    // Both bits are set beforehand so that the result tells a cleared field from an untouched one.
    // Left at zero, Removable would pass the check below even if the driver ignored it.
    caps.Removable = 1;
    caps.LockSupported = 1;
    auto fill = [](PIO_STACK_LOCATION stack, void* context) {
        stack->Parameters.DeviceCapabilities.Capabilities = static_cast<PDEVICE_CAPABILITIES>(context);
    };
    ASSERT_EQ(QueryChild(path, IRP_MN_QUERY_CAPABILITIES, fill, &caps, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(caps.Address, kKzkTestChildren[1].number);
    EXPECT_EQ(caps.UINumber, kKzkTestChildren[1].number);
    EXPECT_EQ(caps.DeviceState[PowerSystemWorking], PowerDeviceD0);
    // The enumeration runs without gaps from PowerSystemSleeping1 through the two deeper sleep
    // states and hibernation to PowerSystemShutdown, so five states are checked, and each must map
    // to D3.
    for (int state = PowerSystemSleeping1; state <= PowerSystemShutdown; ++state)
        EXPECT_EQ(caps.DeviceState[state], PowerDeviceD3) << state;
    EXPECT_EQ(caps.Removable, 0u);      // cleared
    EXPECT_EQ(caps.LockSupported, 1u);  // kept as the caller set it

    DEVICE_CAPABILITIES wrong{};
    wrong.Size = sizeof(wrong);
    wrong.Version = 2;
    // STATUS_UNSUCCESSFUL differs from the STATUS_NOT_SUPPORTED the request starts with, so the
    // driver must have looked at the version and refused it, not passed over the query.
    EXPECT_EQ(QueryChild(path, IRP_MN_QUERY_CAPABILITIES, fill, &wrong, nullptr), STATUS_UNSUCCESSFUL);
}

TEST_F(BusPnpTest, EachChildDriverReceivesItsPrivateDataWithTheLinkWidth)
{
    // The last argument is the link width of the simulated board. It must come back unchanged as 6
    // from each driven child, having passed from the board object through the private data.
    BootBus(Model(kKzkTestBusVendor, kKzkTestBusDeviceWithLink, kKzkTestBusVendor, kKzkTestBusSubsystemId, 6));
    for (ULONG i = 0; i < kKzkTestChildCount; ++i) {
        // A child without a function driver has no framework interface to open, so PrivateData
        // would record a failure for it.
        if (!kKzkTestChildren[i].driven)
            continue;
        SCOPED_TRACE(i);
        SKzkTestChildData data = PrivateData(i);
        EXPECT_EQ(data.size, sizeof(SKzkTestPrivateData));
        EXPECT_EQ(data.block.magic, kKzkTestPrivateMagic);
        EXPECT_EQ(data.block.childIndex, i);
        EXPECT_EQ(data.block.linkWidth, 6u);
        EXPECT_EQ(data.block.deviceId, kKzkTestBusDeviceWithLink);
    }
}

// One board identity and what the bus should make of it. The link width is the one expected in the
// child's private data, not the one the board is given, and it is not looked at when the identity
// is not recognised.
struct SIdentityCase {
    const char* name;
    USHORT vendor;
    USHORT device;
    USHORT subsystemVendor;
    USHORT subsystemId;
    bool recognised;
    ULONG linkWidth;
};

class BusIdentityTest : public CKzkBusMachineTest, public testing::WithParamInterface<SIdentityCase> {};

TEST_P(BusIdentityTest, OnlyTheKnownIdentityGetsABoardObject)
{
    const SIdentityCase& c = GetParam();
    // The board has link width 2 in all cases. The recognised device whose row expects 0 therefore
    // shows that the width is not read for it, not that the board had none.
    BootBus(Model(c.vendor, c.device, c.subsystemVendor, c.subsystemId, 2));
    KzDeviceInfo bus = KzMachineQueryDevice(kKzkTestBusPath);
    if (!c.recognised) {
        // Added without a board object: its start fails and it has no children.
        EXPECT_EQ(bus.state, KzDeviceState::Failed);
        EXPECT_TRUE(bus.children.empty());
        EXPECT_FALSE(Events(" Start device failed").empty());
        return;
    }
    ASSERT_EQ(bus.state, KzDeviceState::Started);
    ASSERT_EQ(bus.children.size(), kKzkTestChildCount);
    // What the board object learned is checked from the far end: the private data that child 0
    // received must name the device ID and link width of this case.
    HANDLE device = OpenUser(ChildPath(0), KzkFrameworkGuid());
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    SKzkTestChildData data{};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(device, kKzkTestChildPrivateData, nullptr, 0, &data, sizeof(data), &returned, nullptr));
    CloseHandle(device);
    EXPECT_EQ(data.block.deviceId, c.device);
    EXPECT_EQ(data.block.linkWidth, c.linkWidth);
}

// The three refused rows each differ from the first in a single field, the subsystem ID, the
// subsystem vendor or the device, so a failure points at the one comparison that went wrong.
INSTANTIATE_TEST_SUITE_P(
    Identities, BusIdentityTest,
    testing::Values(
        SIdentityCase{"LinkWidthRead", kKzkTestBusVendor, kKzkTestBusDeviceWithLink, kKzkTestBusVendor,
                      kKzkTestBusSubsystemId, true, 2},
        SIdentityCase{"NoLinkWidthRead", kKzkTestBusVendor, kKzkTestBusDeviceNoLink, kKzkTestBusVendor,
                      kKzkTestBusSubsystemId, true, 0},
        SIdentityCase{"OtherSubsystemId", kKzkTestBusVendor, kKzkTestBusDeviceWithLink, kKzkTestBusVendor, 0x9001,
                      false, 0},
        SIdentityCase{"OtherSubsystemVendor", kKzkTestBusVendor, kKzkTestBusDeviceWithLink, 0x1234,
                      kKzkTestBusSubsystemId, false, 0},
        SIdentityCase{"UnlistedDevice", kKzkTestBusVendor, 0x7A12, kKzkTestBusVendor, kKzkTestBusSubsystemId, false,
                      0}),
    [](const testing::TestParamInfo<SIdentityCase>& info) { return std::string(info.param.name); });

// One interface query as the child sends it, with the outcome expected. A non-zero unknownGuid
// makes the child ask for an interface the board does not publish; a query that obtains nothing
// must leave the value at 0.
struct SQueryCase {
    const char* name;
    uint32_t unknownGuid;
    uint32_t version;
    uint32_t instance;
    bool obtained;
    uint32_t value;
};

class BusQueryInterfaceTest : public CKzkBusMachineTest, public testing::WithParamInterface<SQueryCase> {};

TEST_P(BusQueryInterfaceTest, ChildQueriesAreAnsweredFromTheBoardCatalogue)
{
    const SQueryCase& c = GetParam();
    BootBus();
    HANDLE device = OpenUser(ChildPath(1), KzkFrameworkGuid());
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    SKzkTestChildQuery query{c.unknownGuid, c.version, c.instance};
    SKzkTestChildAnswer answer{};
    DWORD returned = 0;
    // The control code succeeds even when the interface is not obtained. The outcome is in the
    // answer, so the call itself may be asserted for the refused rows too.
    ASSERT_TRUE(DeviceIoControl(device, kKzkTestChildQuery, &query, sizeof(query), &answer, sizeof(answer),
                                &returned, nullptr));
    CloseHandle(device);
    EXPECT_EQ(answer.obtained != 0, c.obtained);
    EXPECT_EQ(answer.value, c.value);
}

// The value is the service value plus the instance number, so instances 1 and 2 cannot be mistaken
// for each other. The version must match exactly: one below and one above are both refused.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, BusQueryInterfaceTest,
    testing::Values(SQueryCase{"FirstInstance", 0, kKzkTestBusServiceVersion, 1, true, kKzkTestBusServiceValue + 1},
                    SQueryCase{"SecondInstance", 0, kKzkTestBusServiceVersion, 2, true, kKzkTestBusServiceValue + 2},
                    SQueryCase{"UnpublishedInstance", 0, kKzkTestBusServiceVersion, 3, false, 0},
                    SQueryCase{"OlderVersion", 0, kKzkTestBusServiceVersion - 1, 1, false, 0},
                    SQueryCase{"NewerVersion", 0, kKzkTestBusServiceVersion + 1, 1, false, 0},
                    SQueryCase{"UnknownInterface", 1, kKzkTestBusServiceVersion, 1, false, 0}),
    [](const testing::TestParamInfo<SQueryCase>& info) { return std::string(info.param.name); });

TEST_F(BusPnpTest, RemovedChildStaysOnTheBusAndStartsAgain)
{
    BootBus();
    const std::string path = ChildPath(0);
    // Drops the events logged while booting, so the checks below see just what the removal causes.
    KzEventLogClear();
    ASSERT_EQ(KzMachineRemoveDevice(path), STATUS_SUCCESS);
    EXPECT_EQ(KzMachineQueryDevice(path).state, KzDeviceState::Removed);
    EXPECT_EQ(KzMachineQueryDevice(kKzkTestBusPath).state, KzDeviceState::Started);
    // The child's stop must be logged without one from the board, since removing a child leaves
    // its bus running.
    EXPECT_FALSE(Events("TestChild Stop 0").empty());
    EXPECT_TRUE(Events("TestBoard Stop").empty());

    // The child starts again without the bus being enumerated in between, so its physical device
    // object must have outlived the removal. It also has to be given its private data a second
    // time.
    ASSERT_EQ(KzMachineStartDevice(path), STATUS_SUCCESS);
    EXPECT_EQ(KzMachineQueryDevice(path).state, KzDeviceState::Started);
    EXPECT_EQ(PrivateData(0).block.magic, kKzkTestPrivateMagic);
    // An enumeration after the restart must find the same children; a duplicate of the removed one
    // would raise the count.
    ASSERT_EQ(KzMachineEnumerateDevice(kKzkTestBusPath), STATUS_SUCCESS);
    EXPECT_EQ(KzMachineQueryDevice(kKzkTestBusPath).children.size(), kKzkTestChildCount);
}

TEST_F(BusPnpTest, RemovingTheBusRemovesEveryChildFirst)
{
    BootBus();
    KzEventLogClear();
    ASSERT_EQ(KzMachineRemoveDevice(kKzkTestBusPath), STATUS_SUCCESS);
    EXPECT_EQ(KzMachineQueryDevice(kKzkTestBusPath).state, KzDeviceState::Removed);
    for (ULONG i = 0; i < kKzkTestChildCount; ++i) {
        KzDeviceState state = KzMachineQueryDevice(ChildPath(i)).state;
        // A child removed along with its bus may be gone from the machine altogether or still be
        // listed as removed. Both are accepted, and any other state is a failure.
        EXPECT_TRUE(state == KzDeviceState::Unknown || state == KzDeviceState::Removed) << i;
    }
    // The log is read as an ordered list, so a smaller index means an earlier event. The board's
    // stop is located first, and each child's stop must lie before it, because a child may use the
    // board's services until it has stopped.
    std::vector<std::string> texts = DriverTexts();
    auto board = std::find(texts.begin(), texts.end(), "TestBoard Stop");
    ASSERT_NE(board, texts.end());
    for (const char* child : {"TestChild Stop 0", "TestChild Stop 1"}) {
        auto found = std::find(texts.begin(), texts.end(), child);
        ASSERT_NE(found, texts.end()) << child;
        EXPECT_LT(found - texts.begin(), board - texts.begin()) << child;
    }
}

TEST_F(BusPnpTest, SurpriseRemovalDeletesEveryChildOnceItsLastFileCloses)
{
    BootBus();
    // The open handle is what the test turns on: it holds back the final removal of child 1, and
    // with it that of the bus, until it is closed.
    HANDLE open = OpenUser(ChildPath(1), KzkFrameworkGuid());
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    KzEventLogClear();
    ASSERT_EQ(KzMachineSurpriseRemoveDevice(kKzkTestBusPath), STATUS_SUCCESS);
    // Removal work may still be running when the call returns, so the states are read once the
    // machine is idle. The same wait is needed after the handle is closed.
    KzMachineWaitIdle();
    // The child with a file open waits for it, and so does its bus.
    EXPECT_EQ(KzMachineQueryDevice(ChildPath(1)).state, KzDeviceState::SurpriseRemoved);
    EXPECT_TRUE(Events("TestBoard Stop").empty());
    CloseHandle(open);
    KzMachineWaitIdle();
    EXPECT_NE(KzMachineQueryDevice(kKzkTestBusPath).state, KzDeviceState::Started);
    for (ULONG i = 0; i < kKzkTestChildCount; ++i) {
        KzDeviceState state = KzMachineQueryDevice(ChildPath(i)).state;
        EXPECT_TRUE(state == KzDeviceState::Unknown || state == KzDeviceState::Removed) << i;
    }
    EXPECT_FALSE(Events("TestBoard Stop").empty());
    // Every framework object of both drivers is gone once they are unloaded.
    KzMachineShutdown();
    EXPECT_EQ(ZulBlocks(), 0u);
}

TEST_F(BusPnpTest, BusyBoardRefusesToStopUntilIdle)
{
    BootBus();
    // Opens the bus device itself through the register interface, not one of its children.
    HANDLE bus = OpenUser(kKzkTestBusPath, KzkChipRegistersGuid());
    ASSERT_NE(bus, INVALID_HANDLE_VALUE);
    auto writeScratch = [bus](ULONG value) {
        // The first field selects chip 0, the board object, and the third the register index. The
        // same record serves as input and output.
        SKzkRegisterAccessRecord record{0, 0, kKzkTestIndexScratch, value};
        DWORD returned = 0;
        return DeviceIoControl(bus, kKzkIoctlWriteRegister, &record, sizeof(record), &record, sizeof(record),
                               &returned, nullptr) != FALSE;
    };
    // This value in the scratch register is what makes the board report itself busy.
    ASSERT_TRUE(writeScratch(kKzkTestBusyValue));
    // The handle is closed before the stop is tried, so an open file cannot be the reason for the
    // refusal.
    CloseHandle(bus);
    EXPECT_FALSE(NT_SUCCESS(KzMachineStopDevice(kKzkTestBusPath)));
    EXPECT_EQ(KzMachineQueryDevice(kKzkTestBusPath).state, KzDeviceState::Started);

    // Clears the busy value on the simulated board directly, with no need to open the bus again.
    // The same stop request must then succeed.
    Board()->WriteRegister(kKzkTestRegScratch, 0);
    ASSERT_EQ(KzMachineStopDevice(kKzkTestBusPath), STATUS_SUCCESS);
    EXPECT_EQ(KzMachineQueryDevice(kKzkTestBusPath).state, KzDeviceState::Stopped);
    // The control register shows that the stop and the later start reached the hardware and did
    // not merely change the device state.
    EXPECT_EQ(Board()->ReadRegister(kKzkTestRegControl), kKzkTestControlStopped);
    ASSERT_EQ(KzMachineStartDevice(kKzkTestBusPath), STATUS_SUCCESS);
    EXPECT_EQ(Board()->ReadRegister(kKzkTestRegControl), kKzkTestControlRunning);
    EXPECT_EQ(KzMachineQueryDevice(kKzkTestBusPath).children.size(), kKzkTestChildCount);
}

TEST_F(BusPnpTest, ChildReachesTheBoardThroughItsPublishedServices)
{
    BootBus();
    HANDLE device = OpenUser(ChildPath(0), KzkFrameworkGuid());
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    const ULONG memorySize = Board()->BoardMemorySize();
    struct SWrite {
        uint32_t offset;
        bool accepted;
    };
    // A write stores 4 bytes, so memorySize - 4 is the last offset that fits and memorySize - 3
    // runs one byte past the end. For 0xFFFFFFFF, offset plus 4 wraps to 3 in 32 bits, so a plain
    // check of the sum would let it through.
    for (const SWrite& row : {SWrite{0x100, true}, SWrite{memorySize - 4, true}, SWrite{memorySize - 3, false},
                              SWrite{0xFFFFFFFFu, false}}) {
        // The offset is part of the value, so the accepted rows store different words and a word
        // left by an earlier row cannot pass for this one.
        SKzkTestChildMemoryWrite write{row.offset, 0xB0A4D000u + row.offset};
        ULONG size = 0;
        DWORD returned = 0;
        EXPECT_EQ(DeviceIoControl(device, kKzkTestChildMemoryWrite, &write, sizeof(write), &size, sizeof(size),
                                  &returned, nullptr) != FALSE,
                  row.accepted)
            << row.offset;
        if (!row.accepted)
            continue;
        // The child answers an accepted write with the size of the board's memory, which it
        // learned through the same service.
        EXPECT_EQ(size, memorySize);
        ULONG stored = 0;
        std::memcpy(&stored, Board()->BoardMemory() + row.offset, sizeof(stored));
        EXPECT_EQ(stored, write.value);
    }

    // The counter runs on its own, so the child's reading cannot be compared with one exact value.
    // It is bracketed between two readings taken directly from the board, each cut to 32 bits.
    const ULONG before = static_cast<ULONG>(Board()->ClockCounter());
    ULONG value = 0x1234;
    SKzkTestChildClock clock{};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(device, kKzkTestChildClock, &value, sizeof(value), &clock, sizeof(clock), &returned,
                                nullptr));
    const ULONG after = static_cast<ULONG>(Board()->ClockCounter());
    CloseHandle(device);
    EXPECT_LE(before, clock.counter);
    EXPECT_LE(clock.counter, after);
    EXPECT_EQ(clock.loadStatus, STATUS_SUCCESS);
    // The value sent with the request must have arrived in the board's clock value register, so
    // one call covers both reading the counter and loading the clock.
    EXPECT_EQ(Board()->RegisterValue(kKzkTestRegClockValue), value);
}

// The debug manager name of the device at a position of the stack above a PDO.
std::string ManagerName(PDEVICE_OBJECT top, ULONG position)
{
    ULONG count = 0;
    KEVENT event;
    IO_STATUS_BLOCK status{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(kKzkIoctlStackIndex, top, nullptr, 0, &count, sizeof(count), FALSE,
                                             &event, &status);
    if (irp == nullptr || IoCallDriver(top, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    SKzkDebugManagerInfo info{};
    // The position goes in and the name comes back in the same structure; index 0 is the one the
    // callers below use.
    info.stackIndex = position;
    // A notification event stays signalled once set. Without this reset, the wait for the second
    // request could return at once on the signal of the first, before the name was written.
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    irp = IoBuildDeviceIoControlRequest(kKzkIoctlDebugManagerInfo, top, &info, sizeof(info), &info, sizeof(info),
                                        FALSE, &event, &status);
    if (irp == nullptr)
        return std::string();
    if (IoCallDriver(top, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    // A status other than success becomes an empty string, which the prefix check of the test then
    // reports.
    return NT_SUCCESS(status.Status) ? std::string(info.name) : std::string();
}

TEST_F(BusPnpTest, BusesNameTheirMessengersInOrderAndTheirChildrenCarryTheName)
{
    BootBus(Model(), 2);
    std::string names[2];
    for (ULONG board = 0; board < 2; ++board) {
        KzDeviceInfo bus = KzMachineQueryDevice(BusPath(board));
        ASSERT_EQ(bus.state, KzDeviceState::Started) << board;
        PDEVICE_OBJECT top = IoGetAttachedDeviceReference(KzMachineGetPhysicalDevice(BusPath(board)));
        names[board] = ManagerName(top, 0);
        ObDereferenceObject(top);
        // Searching backwards from position 0 can match at the start of the string alone, so this
        // is a prefix test.
        ASSERT_EQ(names[board].rfind("BusMsgr", 0), 0u) << names[board];
        ASSERT_EQ(bus.children.size(), kKzkTestChildCount);
        for (const std::string& child : bus.children) {
            // The child PDO is the bottom of its stack.
            PDEVICE_OBJECT pdo = KzMachineGetPhysicalDevice(child);
            // The same name must come back when the question is put to the child's physical device
            // object, although that object belongs to another stack than the bus.
            EXPECT_EQ(ManagerName(pdo, 0), names[board]) << child;
        }
    }
    // The prefix has 7 characters, so the rest is the number: "BusMsgr3" gives 3, and the second
    // bus must then be "BusMsgr4". Just the difference is checked, so the test does not depend on
    // where the numbering starts.
    EXPECT_EQ(std::stoi(names[1].substr(7)), std::stoi(names[0].substr(7)) + 1);
}

TEST_F(BusPnpTest, SleepStopsTheBoardAndWakingRestoresItsRegisters)
{
    BootBus();
    HANDLE bus = OpenUser(kKzkTestBusPath, KzkChipRegistersGuid());
    ASSERT_NE(bus, INVALID_HANDLE_VALUE);
    // Written through the driver and not on the board directly, because it is the driver that has
    // to bring this value back after the board has lost it.
    SKzkRegisterAccessRecord record{0, 0, kKzkTestIndexScratch, 0x5EED};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(bus, kKzkIoctlWriteRegister, &record, sizeof(record), &record, sizeof(record),
                                &returned, nullptr));
    CloseHandle(bus);

    KzEventLogClear();
    ASSERT_EQ(KzMachineSetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_FALSE(Events("TestBoard Stop").empty());
    EXPECT_EQ(Board()->ReadRegister(kKzkTestRegControl), kKzkTestControlStopped);
    EXPECT_EQ(KzMachineQueryDevice(kKzkTestBusPath).powerState, PowerDeviceD3);
    // The board loses its state while asleep.
    Board()->WriteRegister(KZSIM_REG_RESET, KZSIM_RESET_KEY);
    // Confirms that the reset really cleared the register. Otherwise the check after waking could
    // pass with nothing restored.
    ASSERT_EQ(Board()->ReadRegister(kKzkTestRegScratch), 0u);

    ASSERT_EQ(KzMachineSetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_EQ(KzMachineQueryDevice(kKzkTestBusPath).powerState, PowerDeviceD0);
    EXPECT_EQ(Board()->ReadRegister(kKzkTestRegScratch), 0x5EEDu);
    // Restoring registers is not enough: the board must also be running again, and the child below
    // started.
    EXPECT_EQ(Board()->ReadRegister(kKzkTestRegControl), kKzkTestControlRunning);
    EXPECT_EQ(KzMachineQueryDevice(ChildPath(0)).state, KzDeviceState::Started);
}

// Sends one interrupt operation to the child driver and returns its counters. The control code
// itself succeeds even when a registration is refused; the result of the operation is in the
// status field. Source and kind can be left out when just the counts are wanted.
SKzkTestChildInterruptCounts ChildInterrupt(HANDLE device, uint32_t operation, uint32_t source = 0, uint32_t kind = 0)
{
    SKzkTestChildInterrupt command{operation, source, kind};
    SKzkTestChildInterruptCounts counts{};
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(device, kKzkTestChildInterrupt, &command, sizeof(command), &counts, sizeof(counts),
                                &returned, nullptr));
    return counts;
}

TEST_F(BusPnpTest, BoardInterruptsReachTheChildHandlersOfTheirSource)
{
    BootBus();
    HANDLE device = OpenUser(ChildPath(0), KzkFrameworkGuid());
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ChildInterrupt(device, kKzkTestInterruptRegister, 1, 1).status, STATUS_SUCCESS);  // in the DPC
    EXPECT_EQ(ChildInterrupt(device, kKzkTestInterruptRegister, 2, 2).status, STATUS_SUCCESS);  // in the routine
    EXPECT_FALSE(NT_SUCCESS(ChildInterrupt(device, kKzkTestInterruptRegister, 3, 1).status));   // no such source
    // In stepped mode the test runs the queued DPCs itself, so the deferred counts are read at a
    // known point and not in a race with another thread.
    KzWdmClockSetMode(KzWdmClockStepped);

    // The counts are running totals, not changes per step. A source of 0 means that the last
    // source is not checked, because both sources fire in that step.
    struct SStep {
        ULONG bits;
        ULONG service;
        ULONG deferred;
        ULONG source;
    };
    // Bit 8 belongs to source 1, handled in the DPC, and bit 9 to source 2, handled in the service
    // routine. The totals go from 0 and 1 to 1 and 1, and raising both bits together brings them
    // to 2 and 2.
    const SStep steps[] = {
        {1u << 8, 0, 1, 1},
        {1u << 9, 1, 1, 2},
        {(1u << 8) | (1u << 9), 2, 2, 0},
    };
    for (const SStep& step : steps) {
        Board()->RaiseInterrupt(step.bits);
        KzWdmRunPendingDpcs();
        // The interrupt line must be down again after handling; a line left asserted would mean
        // that the board's status was not acknowledged.
        EXPECT_FALSE(Board()->InterruptAsserted()) << step.bits;
        SKzkTestChildInterruptCounts counts = ChildInterrupt(device, kKzkTestInterruptCounts);
        EXPECT_EQ(counts.serviceEvents, step.service) << step.bits;
        EXPECT_EQ(counts.deferredEvents, step.deferred) << step.bits;
        if (step.source != 0) {
            EXPECT_EQ(counts.lastSource, step.source) << step.bits;
            EXPECT_EQ(counts.lastEvents, KzkTestInterruptEvents(step.source)) << step.bits;
        }
    }

    // Without handlers the sources are masked again: the board's status stays, no call comes.
    EXPECT_EQ(ChildInterrupt(device, kKzkTestInterruptUnregister, 1, 1).status, STATUS_SUCCESS);
    EXPECT_EQ(ChildInterrupt(device, kKzkTestInterruptUnregister, 2, 2).status, STATUS_SUCCESS);
    Board()->RaiseInterrupt(1u << 8);
    KzWdmRunPendingDpcs();
    EXPECT_FALSE(Board()->InterruptAsserted());
    SKzkTestChildInterruptCounts counts = ChildInterrupt(device, kKzkTestInterruptCounts);
    // Both totals still stand where the third step left them, so the interrupt raised after
    // unregistering reached neither handler.
    EXPECT_EQ(counts.serviceEvents, 2u);
    EXPECT_EQ(counts.deferredEvents, 2u);
    // Puts back the threaded mode before the device is closed and the fixture tears the machine
    // down.
    KzWdmClockSetMode(KzWdmClockThreaded);
    CloseHandle(device);
}

TEST_F(BusPnpTest, BusRelationsKeepAnUpperListInFrontAndOtherRelationsPassDown)
{
    BootBus();
    PDEVICE_OBJECT busPdo = KzMachineGetPhysicalDevice(kKzkTestBusPath);
    // An upper driver's list with one device of its own.
    auto* carried = static_cast<PDEVICE_RELATIONS>(
        ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), KZ_POOL_TAG('K', 'b', 's', 't')));
    ASSERT_NE(carried, nullptr);
    // Each object in a relations list carries a reference that the receiver drops. The loop
    // further down dereferences the whole list, this entry included, so the reference has to be
    // taken here.
    ObReferenceObject(busPdo);
    carried->Count = 1;
    carried->Objects[0] = busPdo;
    ULONG_PTR information = 0;
    // The carried list passes to the driver with the request. It has room for one object, so the
    // merged list needs a larger block; from here on the test uses and frees just the list that
    // comes back.
    ASSERT_EQ(QueryRelations(kKzkTestBusPath, BusRelations, carried, &information), STATUS_SUCCESS);
    auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(information);
    ASSERT_NE(relations, nullptr);
    ASSERT_EQ(relations->Count, 1 + kKzkTestChildCount);
    EXPECT_EQ(relations->Objects[0], busPdo);
    // The children must follow the upper driver's entry in the order of their numbers, starting at
    // position 1.
    for (ULONG i = 0; i < kKzkTestChildCount; ++i)
        EXPECT_EQ(relations->Objects[1 + i], KzMachineGetPhysicalDevice(ChildPath(i))) << i;
    for (ULONG i = 0; i < relations->Count; ++i)
        ObDereferenceObject(relations->Objects[i]);
    ExFreePool(relations);

    // The bus has no answer of its own for these types, so the status must come back as it was
    // sent and Information must stay 0.
    for (DEVICE_RELATION_TYPE type : {RemovalRelations, EjectionRelations}) {
        information = 0;
        EXPECT_EQ(QueryRelations(kKzkTestBusPath, type, nullptr, &information), STATUS_NOT_SUPPORTED) << type;
        EXPECT_EQ(information, 0u) << type;
    }
    EXPECT_EQ(KzMachineQueryDevice(kKzkTestBusPath).children.size(), kKzkTestChildCount);
}

} // namespace
