// Device interfaces and peers: a device finds the publisher of its board through the
// interface arrival and the board identity, obtains its interface object by query with
// version and instance matched, and hears of its departure through callback objects.
#include <cstring>
#include <string>
#include <mutex>

#include "KzkDevCom.h"
#include "KzkTestMachine.h"

namespace {

// The publisher runs in driver A and the user in driver B, so a call between the two crosses from
// one driver module into the other.
const char* const kPublisher = "ROOT\\KZKPUB\\0000";
const char* const kUser = "ROOT\\KZKUSER\\0000";

KzMachineValue Dword(const char* name, ULONG value)
{
    return KzMachineValue::Dword(name, value);
}

// The identity by which a user recognises the publisher of its board. All three values have to
// agree; a difference in one of them is enough to keep the two apart.
struct SIdentity {
    const char* boardName;
    ULONG boardNumber;
    ULONG deviceNumber;
};

// Brings up one publisher and one user with chosen identities and lets a test query the publisher
// directly. Tests vary the devices' behaviour through extra registry values, not through separate
// drivers.
class InterfacesTest : public CKzkMachineTest {
protected:
    // Values given by the test come after the defaults and replace them.
    void Board(SIdentity publisher, SIdentity user, std::vector<KzMachineValue> publisherValues = {},
               std::vector<KzMachineValue> userValues = {})
    {
        AddService("kzkTestA", KZK_TEST_DRIVER_A);
        AddService("kzkTestB", KZK_TEST_DRIVER_B);
        std::vector<KzMachineValue> publisherKey = {
            Dword("TestRole", 1), KzMachineValue::String("BoardName", publisher.boardName),
            Dword("BoardNumber", publisher.boardNumber), Dword("DeviceNumber", publisher.deviceNumber)};
        // Appending is what makes an override work: a later value of the same name wins. For
        // example, a user key with TestRole 2 followed by TestRole 3 starts the container user.
        publisherKey.insert(publisherKey.end(), publisherValues.begin(), publisherValues.end());
        std::vector<KzMachineValue> userKey = {Dword("TestRole", 2), KzMachineValue::String("BoardName", user.boardName),
                                               Dword("BoardNumber", user.boardNumber),
                                               Dword("DeviceNumber", user.deviceNumber)};
        userKey.insert(userKey.end(), userValues.begin(), userValues.end());
        AddDevice(kPublisher, "kzkTestA", std::move(publisherKey));
        AddDevice(kUser, "kzkTestB", std::move(userKey));
        // Both devices are in place before the machine starts, so the user's search runs as part
        // of the boot.
        Boot();
    }

    // Sends the framework's query-interface request to the top of the publisher's stack.
    NTSTATUS Query(USHORT version, ULONG instance, SKzkQueryInterfaceRecord* record)
    {
        // Clearing the record lets the caller tell an unanswered query from an answered one: the
        // object pointer stays null unless a driver fills it.
        std::memset(record, 0, sizeof(*record));
        record->guid = KzkTestGuid();
        record->version = version;
        record->instance = instance;
        // Takes a reference on the top device, which is given back after the request has finished.
        PDEVICE_OBJECT top = IoGetAttachedDeviceReference(KzMachineGetPhysicalDevice(kPublisher));
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IO_STATUS_BLOCK status{};
        // The event and the status block live on this stack frame, so the function must not return
        // while the request is pending. The I/O manager frees the IRP on completion, therefore
        // nothing here touches it after IoCallDriver.
        PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &event, &status);
        // PnP requests start out as not supported. A driver that doesn't know the request leaves
        // this status alone, which is how an unanswered query comes back as STATUS_NOT_SUPPORTED.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MinorFunction = IRP_MN_QUERY_INTERFACE;
        next->Parameters.QueryInterface.InterfaceType = &record->guid;
        next->Parameters.QueryInterface.Size = 8;
        next->Parameters.QueryInterface.Version = version;
        // The framework's own record travels as the interface-specific data. The answer is read
        // from that record, and the standard Interface pointer stays unset.
        next->Parameters.QueryInterface.InterfaceSpecificData = record;
        NTSTATUS result = IoCallDriver(top, irp);
        if (result == STATUS_PENDING) {
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
            // IoCallDriver returned only STATUS_PENDING, so the final status has to come from the
            // status block once the event is set.
            result = status.Status;
        }
        ObDereferenceObject(top);
        return result;
    }
};

// The normal case: equal identities, a user that starts, and a call through the peer that returns
// the publisher's service value.
TEST_F(InterfacesTest, UserFindsThePublisherOfItsBoardAndCallsItsService)
{
    Board({"Board", 1, 0}, {"Board", 1, 0});
    SKzkTestState state{};
    ASSERT_TRUE(State(kUser, &state));
    EXPECT_EQ(state.pnpState, 1u);
    EXPECT_EQ(state.boardNumber, 1u);
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    ASSERT_EQ(Open(FrameworkLink(kUser), &file, &device), STATUS_SUCCESS);
    SKzkTestPeerAnswer answer{};
    // The service object lives in the other driver module.
    EXPECT_EQ(Ioctl(device, kKzkTestPeerCall, nullptr, 0, &answer, sizeof(answer)), STATUS_SUCCESS);
    EXPECT_EQ(answer.value, kKzkTestServiceValue);
    EXPECT_EQ(answer.instance, 0u);
    // Gives back the file reference taken by Open. It is held until here so that the device stays
    // open during the call.
    ObDereferenceObject(file);
}

// TestRole 3 overrides the default role 2, so the user obtains the same service through a
// container. Equal values show that the container delivered a working interface object.
TEST_F(InterfacesTest, ContainerUserAcquiresThroughItsInterfaceContainer)
{
    Board({"Board", 1, 0}, {"Board", 1, 0}, {}, {Dword("TestRole", 3)});
    SKzkTestState state{};
    ASSERT_TRUE(State(kUser, &state));
    EXPECT_EQ(state.pnpState, 1u);
    EXPECT_EQ(state.containerValue, kKzkTestServiceValue);
}

// Two identities that must not match; the name becomes the test's suffix.
struct SPeerCase {
    const char* name;
    SIdentity publisher;
    SIdentity user;
};

class PeerMismatchTest : public InterfacesTest, public testing::WithParamInterface<SPeerCase> {};

TEST_P(PeerMismatchTest, UserOfAnotherBoardNeverBinds)
{
    Board(GetParam().publisher, GetParam().user);
    SKzkTestState state{};
    // The user never enabled its own interfaces, so there is no link through which its state could
    // be read. The publisher starts all the same.
    EXPECT_FALSE(State(kUser, &state));
    EXPECT_TRUE(FrameworkLink(kUser).empty());
    ASSERT_TRUE(State(kPublisher, &state));
    EXPECT_EQ(state.openCount, 1); // only the state request's own handle: no peer holds it
}

// Each case differs in exactly one field, for example board number 2 against 1. A comparison that
// skipped a field would fail just the case named after it.
INSTANTIATE_TEST_SUITE_P(Cases, PeerMismatchTest,
                         testing::Values(SPeerCase{"BoardNumber", {"Board", 2, 0}, {"Board", 1, 0}},
                                         SPeerCase{"BoardName", {"Other", 1, 0}, {"Board", 1, 0}},
                                         SPeerCase{"DeviceNumber", {"Board", 1, 1}, {"Board", 1, 0}}),
                         [](const testing::TestParamInfo<SPeerCase>& info) { return info.param.name; });

// The identities agree, so the user does find the publisher. The publisher offers version 2 and
// the user asks for 3, so it is the query that fails, and the start with it.
TEST_F(InterfacesTest, AnInterfaceOfAnotherVersionFailsTheStart)
{
    Board({"Board", 1, 0}, {"Board", 1, 0}, {}, {Dword("WantVersion", 3)});
    KzMachineWaitIdle();
    // Exactly one entry: the failed start is reported once and not again for further attempts.
    EXPECT_EQ(Events("KzkTest Start device failed: Problem querying interfaces").size(), 1u);
    SKzkTestState state{};
    EXPECT_FALSE(State(kUser, &state));
}

// The instance the publisher offers, the version and instance asked for, and whether the publisher
// should answer.
struct SQueryCase {
    ULONG publishedInstance;
    USHORT version;
    ULONG instance;
    bool answered;
};

class QueryInterfaceTest : public InterfacesTest, public testing::WithParamInterface<SQueryCase> {};

TEST_P(QueryInterfaceTest, VersionAndInstanceMustMatch)
{
    // The user sits on board 2 and never binds, so no peer holds a reference on the interface
    // object and the count below belongs to this query alone.
    Board({"Board", 1, 0}, {"Board", 2, 0}, {Dword("PublishInstance", GetParam().publishedInstance)});
    SKzkQueryInterfaceRecord record;
    NTSTATUS status = Query(GetParam().version, GetParam().instance, &record);
    if (!GetParam().answered) {
        // Unanswered, the request went down the stack unchanged.
        EXPECT_EQ(status, STATUS_NOT_SUPPORTED);
        EXPECT_EQ(record.object, nullptr);
        return;
    }
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_NE(record.object, nullptr);
    // Release returns the remaining count. Zero shows that the answer carried exactly one
    // reference, which the caller has to give back.
    EXPECT_EQ(record.object->Release(), 0);
}

// The published version is 2. Both 1 and 3 go unanswered, so versions must be equal and a newer
// publisher doesn't serve an older request. Instance 1 is answered only when 1 is published.
INSTANTIATE_TEST_SUITE_P(Cases, QueryInterfaceTest,
                         testing::Values(SQueryCase{0, 2, 0, true}, SQueryCase{0, 3, 0, false},
                                         SQueryCase{0, 1, 0, false}, SQueryCase{0, 2, 1, false},
                                         SQueryCase{1, 2, 1, true}, SQueryCase{1, 2, 0, false}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// The reference count runs 1 after the query, 2 after QueryInterface, then 1 and 0 by two
// releases. A further release stays at 0. The object is still called after that, so reaching zero
// doesn't destroy it.
TEST_F(InterfacesTest, InterfaceObjectAnswersIUnknownOnlyAndNeverCountsBelowZero)
{
    Board({"Board", 1, 0}, {"Board", 2, 0});
    SKzkQueryInterfaceRecord record;
    ASSERT_EQ(Query(2, 0, &record), STATUS_SUCCESS);
    IKzkInterface* object = record.object;
    IKzkInterface* same = nullptr;
    ASSERT_EQ(object->QueryInterface(kKzkIidUnknown, &same), STATUS_SUCCESS);
    EXPECT_EQ(same, object);
    EXPECT_EQ(object->Release(), 1);
    // Starts as a valid pointer, so the null found afterwards proves that a refused query clears
    // the caller's pointer.
    IKzkInterface* other = object;
    EXPECT_EQ(object->QueryInterface(KzkTestGuid(), &other), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(other, nullptr);
    // Neither refused query took a reference: the next release goes from 1 to 0.
    EXPECT_EQ(object->QueryInterface(kKzkIidUnknown, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(object->Release(), 0);
    // The answer 1 confirms that the surplus release left the count at 0; a count of -1 would have
    // come back as 0 here.
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->Release(), 0);
}

// Records the notifications of a framework callback object.
struct SRecorder {
    // Guards the list, since a notification can arrive on a thread other than the test's.
    std::mutex lock;
    std::vector<SKzkInterfaceNotification> seen;

    // The kernel calls a plain function, so the recorder comes in as the registration's context.
    // The record is copied because the pointer belongs to the notifier.
    static void Callback(PVOID context, PVOID argument1, PVOID)
    {
        auto* self = static_cast<SRecorder*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        self->seen.push_back(*static_cast<SKzkInterfaceNotification*>(argument1));
    }
};

TEST_F(InterfacesTest, CallbackObjectTellsAvailabilityAndDeparture)
{
    // The board's callback object for the interface, opened before anyone publishes.
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Callback\\{6C1E40B2-93D7-4E51-A40B-5E228F713C19}_1");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_PERMANENT, nullptr, nullptr);
    PCALLBACK_OBJECT callback = nullptr;
    SRecorder recorder;
    // Create is TRUE because no driver is running yet that could have made the object. The
    // framework later opens the same object by name.
    ASSERT_EQ(ExCreateCallback(&callback, &attributes, TRUE, TRUE), STATUS_SUCCESS);
    // Registered before the devices boot; otherwise the notifications of the start would be
    // missed.
    PVOID registration = ExRegisterCallback(callback, &SRecorder::Callback, &recorder);
    ASSERT_NE(registration, nullptr);

    Board({"Board", 1, 0}, {"Board", 1, 0});
    // Taken while the publisher is still present, because the departure is recognised by this link
    // after the device has gone.
    std::u16string link = Links(kPublisher, KzkTestGuid()).at(0);
    SKzkTestState state{};
    ASSERT_TRUE(State(kUser, &state));
    ASSERT_EQ(state.hasPeer, 1u);

    ASSERT_EQ(KzMachineRemoveDevice(kPublisher), STATUS_SUCCESS);
    KzMachineWaitIdle();
    // The user let its peer go: its own interfaces are disabled, its state unchanged.
    EXPECT_TRUE(FrameworkLink(kUser).empty());

    // The recorder is a local variable and serves as the callback's context, so it has to be
    // unregistered before the function returns. After this call the list no longer grows.
    ExUnregisterCallback(registration);
    ObDereferenceObject(callback);
    std::lock_guard<std::mutex> guard(recorder.lock);
    bool available = false;
    bool query = false;
    bool gone = false;
    for (const SKzkInterfaceNotification& seen : recorder.seen) {
        EXPECT_EQ(seen.interfaceGuid, KzkTestGuid());
        std::u16string seenLink(seen.link);
        // The availability event has two forms: with an empty link it counts as a query, with the
        // publisher's link as an announcement. Only their presence is checked, not their order or
        // number.
        if (seen.eventGuid == GUID_KzkInterfaceAvailable && seenLink.empty())
            query = true;
        else if (seen.eventGuid == GUID_KzkInterfaceAvailable && seenLink == link)
            available = true;
        else if (seen.eventGuid == GUID_KzkInterfaceGone && seenLink == link)
            gone = true;
    }
    EXPECT_TRUE(query);
    EXPECT_TRUE(available);
    EXPECT_TRUE(gone);
}

// Plays the publisher's part by sending notifications by hand on the board's callback object,
// while the real publisher stays in place throughout.
TEST_F(InterfacesTest, SecondAvailabilityChangesNothingAndEveryDepartureLosesTheInterfaces)
{
    Board({"Board", 1, 0}, {"Board", 1, 0});
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Callback\\{6C1E40B2-93D7-4E51-A40B-5E228F713C19}_1");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    PCALLBACK_OBJECT callback = nullptr;
    // Create is FALSE, so the open succeeds only if the running drivers have already made the
    // object.
    ASSERT_EQ(ExCreateCallback(&callback, &attributes, FALSE, TRUE), STATUS_SUCCESS);
    SKzkInterfaceNotification notification;
    // The zeroes also end the link: the copy below moves link.size() characters without a
    // terminator.
    std::memset(&notification, 0, sizeof(notification));
    std::u16string link = Links(kPublisher, KzkTestGuid()).at(0);
    std::char_traits<char16_t>::copy(notification.link, link.c_str(), link.size());
    notification.interfaceGuid = KzkTestGuid();

    notification.eventGuid = GUID_KzkInterfaceAvailable;
    // Announces the link the user is already bound to. The user must keep its one peer and not
    // take a second reference.
    ExNotifyCallback(callback, &notification, nullptr);
    SKzkTestState state{};
    // Sent to the user's stack directly. The same request is repeated after the departure, when
    // the user has no interface link left to open.
    ASSERT_EQ(IoctlTop(kUser, kKzkTestState, nullptr, 0, &state, sizeof(state)), STATUS_SUCCESS);
    EXPECT_EQ(state.hasPeer, 1u);

    // Only releases caused by the two departures may enter the count below.
    KzWdmDebugLogClear();
    notification.eventGuid = GUID_KzkInterfaceGone;
    ExNotifyCallback(callback, &notification, nullptr);
    // The second departure finds no peer any more, yet the user still runs its release. User code
    // must therefore bear being told to release more than once.
    ExNotifyCallback(callback, &notification, nullptr);
    ObDereferenceObject(callback);
    std::string log = KzWdmDebugLogText();
    size_t releases = 0;
    // Searching on from at + 1 finds the next occurrence; without the step the loop would find the
    // same one for ever.
    for (size_t at = log.find("ReleaseInterfaces"); at != std::string::npos; at = log.find("ReleaseInterfaces", at + 1))
        ++releases;
    EXPECT_EQ(releases, 2u);
    // The PnP state stays; the interfaces are disabled and the peer let go.
    ASSERT_EQ(IoctlTop(kUser, kKzkTestState, nullptr, 0, &state, sizeof(state)), STATUS_SUCCESS);
    EXPECT_EQ(state.pnpState, 1u);
    EXPECT_EQ(state.hasPeer, 0u);
    EXPECT_TRUE(FrameworkLink(kUser).empty());
    ASSERT_TRUE(State(kPublisher, &state));
    // One handle, the state request's own. The user's reference is gone although the publisher
    // never left.
    EXPECT_EQ(state.openCount, 1);
}

// A user that waits for a second interface holds the first publisher open; when that
// publisher leaves, the user lets it go although it was never ready, so the removal
// goes through.
TEST_F(InterfacesTest, UserThatWasNeverReadyLetsALeavingPublisherGo)
{
    // The extra value makes the user require an interface that nobody publishes, so it stays half
    // bound.
    Board({"Board", 1, 0}, {"Board", 1, 0}, {}, {Dword("AlsoRequireMissing", 1)});
    SKzkTestState state{};
    ASSERT_TRUE(State(kPublisher, &state));
    EXPECT_EQ(state.openCount, 2); // the user's peer reference and the state request
    EXPECT_EQ(KzMachineRemoveDevice(kPublisher), STATUS_SUCCESS);
    // A reference left on the publisher would keep the device from reaching this state.
    EXPECT_EQ(KzMachineQueryDevice(kPublisher).state, KzDeviceState::Removed);
}

// Stops and restarts only the publisher. The user isn't restarted by the test; the publisher's new
// arrival alone makes it bind and enable its interfaces again.
TEST_F(InterfacesTest, UserRebindsWhenThePublisherComesBack)
{
    Board({"Board", 1, 0}, {"Board", 1, 0});
    ASSERT_EQ(KzMachineStopDevice(kPublisher), STATUS_SUCCESS);
    // The user reacts to the stop on its own, so its links are looked at only once the machine is
    // idle.
    KzMachineWaitIdle();
    EXPECT_TRUE(FrameworkLink(kUser).empty());
    ASSERT_EQ(KzMachineStartDevice(kPublisher), STATUS_SUCCESS);
    KzMachineWaitIdle();
    SKzkTestState state{};
    ASSERT_TRUE(State(kUser, &state));
    EXPECT_EQ(state.hasPeer, 1u);
    EXPECT_EQ(state.pnpState, 1u);
}

TEST_F(InterfacesTest, PublishedInterfacesBelongToTheDevicesOwnPhysicalDevice)
{
    Board({"Board", 1, 0}, {"Board", 1, 0});
    std::vector<std::u16string> own = Links(kPublisher, KzkTestGuid());
    ASSERT_EQ(own.size(), 1u);
    // An interface link contains the device's instance path, which shows whose physical device it
    // was registered on.
    EXPECT_NE(Narrow(own[0]).find("KZKPUB"), std::string::npos);
    // Using an interface doesn't publish it: the bound user has no link of this class.
    EXPECT_TRUE(Links(kUser, KzkTestGuid()).empty());
}

// A client that records the container's calls.
class CRecordingClient : public CKzkInterfaceClient {
public:
    NTSTATUS OnContainerStarted() override
    {
        // The letter is recorded before the status is returned, so a refused start leaves its
        // trace too.
        calls += "S";
        return startStatus;
    }
    NTSTATUS OnInterfacesAcquired() override
    {
        calls += "A";
        return STATUS_SUCCESS;
    }
    NTSTATUS OnInterfacesReleased() override
    {
        calls += "R";
        return STATUS_SUCCESS;
    }
    // One letter for each call in order of arrival, so a single comparison checks both the order
    // and the number of calls.
    std::string calls;
    NTSTATUS startStatus = STATUS_SUCCESS;
};

// Tests the container without any device or driver, on a debug manager made by the test itself.
// Containers are locals of the test bodies and are destroyed before TearDown, so the manager
// outlives them.
class ContainerTest : public CKzkMachineTest {
protected:
    void SetUp() override
    {
        CKzkMachineTest::SetUp();
        Boot();
        m_manager = new CKzkDebugManager("Mgr", 7, 3, 0);
    }
    void TearDown() override
    {
        // Deleted before the base class takes down the machine, in reverse order of SetUp.
        delete m_manager;
        CKzkMachineTest::TearDown();
    }
    CKzkDebugManager* m_manager = nullptr;
};

TEST_F(ContainerTest, EntriesNeedAGuid)
{
    CKzkInterfaceContainer container(m_manager, nullptr);
    GUID guid = KzkTestGuid();
    // A null GUID is refused and leaves no entry behind: the count is 1 after the valid one that
    // follows.
    EXPECT_EQ(container.AddInterface(nullptr, 1, true), KZ_NTSTATUS(0xE313F002u));
    EXPECT_EQ(container.AddInterface(&guid, 1, false), STATUS_SUCCESS);
    EXPECT_EQ(container.Count(), 1u);
    EXPECT_EQ(container.QueryInterface(guid), nullptr); // not acquired
}

// The early client hears each step as it happens. The late one joins after start and acquisition,
// and AddClient makes up for both calls at once, so both clients end with "SAR".
TEST_F(ContainerTest, ClientsHearOfTheStartTheAcquisitionAndTheRelease)
{
    CKzkDevCom devCom(m_manager);
    CKzkInterfaceContainer container(m_manager, nullptr);
    GUID guid = KzkTestGuid();
    ASSERT_EQ(container.AddInterface(&guid, 2, false), STATUS_SUCCESS);
    CRecordingClient early;
    ASSERT_EQ(container.AddClient(&early), STATUS_SUCCESS);
    // Joining a container that hasn't started calls nothing.
    EXPECT_EQ(early.calls, "");
    ASSERT_EQ(container.Start(), STATUS_SUCCESS);
    // An optional entry nobody answers leaves the acquisition successful.
    EXPECT_TRUE(container.AcquireInterfaces(&devCom, false));
    CRecordingClient late;
    ASSERT_EQ(container.AddClient(&late), STATUS_SUCCESS);
    container.ReleaseInterfaces();
    EXPECT_EQ(early.calls, "SAR");
    EXPECT_EQ(late.calls, "SAR");
    CRecordingClient failing;
    failing.startStatus = STATUS_DEVICE_NOT_READY;
    // The container has already started, so AddClient calls the client at once and hands its
    // failure back to the caller.
    EXPECT_EQ(container.AddClient(&failing), STATUS_DEVICE_NOT_READY);
}

// The entry is required and no publisher exists. The acquisition fails and the client isn't told
// of it.
TEST_F(ContainerTest, ARequiredEntryThatCannotBeObtainedFailsTheAcquisition)
{
    CKzkDevCom devCom(m_manager);
    CKzkInterfaceContainer container(m_manager, nullptr);
    GUID guid = KzkTestGuid();
    ASSERT_EQ(container.AddInterface(&guid, 2, true), STATUS_SUCCESS);
    CRecordingClient client;
    ASSERT_EQ(container.AddClient(&client), STATUS_SUCCESS);
    EXPECT_FALSE(container.AcquireInterfaces(&devCom, true));
    // No "S" either, because Start was never called.
    EXPECT_EQ(client.calls, "");
}

} // namespace
