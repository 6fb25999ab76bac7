// Device interfaces: links of the documented form, enabling and the arrival and removal
// notifications (existing interfaces included), opens by link with a real create and
// close, IRP_MN_QUERY_INTERFACE between two devices, and the event log.
#include <wdm.h>

#include <atomic>
#include <mutex>

#include "kzwdm_test_codes.h"
#include "machine_fixture.h"

namespace {

const std::string kDevice = "ROOT\\KZTEST\\0000";
const std::u16string kLink = u"\\??\\ROOT#KZTEST#0000#{6b1d2a10-3c4e-4f5a-9e01-112233445566}";

// Joins the links of the test interface on all devices, ending each with a bar. An empty result
// means that no interface matched, while a failed call gives a marker that cannot be taken for a
// link.
std::u16string Links(ULONG flags = 0)
{
    PWSTR list = nullptr;
    if (!NT_SUCCESS(IoGetDeviceInterfaces(&GUID_KZWDM_TEST_DEVICE, nullptr, flags, &list)))
        return u"<failed>";
    std::u16string out;
    // The list ends with an empty string, so each step skips one string and its terminator until
    // it lands on a null. The caller owns the list and frees it.
    for (PWSTR p = list; *p; p += std::char_traits<char16_t>::length(p) + 1)
        out += std::u16string(p) + u"|";
    ExFreePool(list);
    return out;
}

// Collects what Record sees. The lock guards events, since callbacks may come on other threads;
// notPassive is counted outside the lock and is atomic for that reason. The tests read both only
// after unregistering and waiting for the machine to go idle.
struct SNotifications {
    std::mutex lock;
    std::vector<std::pair<bool, std::u16string>> events; // arrival?, link
    std::atomic<int> notPassive{0};
};

// Notes whether the interface arrived or left, together with its link. The text is copied because
// the notification is valid only during the callback.
NTSTATUS Record(PVOID notification, PVOID context)
{
    auto* n = static_cast<PDEVICE_INTERFACE_CHANGE_NOTIFICATION>(notification);
    auto* s = static_cast<SNotifications*>(context);
    // The level is checked before the mutex is taken, as blocking on a lock is allowed only at a
    // low level.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        ++s->notPassive;
    std::lock_guard<std::mutex> lock(s->lock);
    s->events.emplace_back(IsEqualGUID(n->Event, GUID_DEVICE_INTERFACE_ARRIVAL),
                           std::u16string(n->SymbolicLinkName->Buffer, n->SymbolicLinkName->Length / 2));
    return STATUS_SUCCESS;
}

// Registering a callback and creating a device need a driver object. This borrows the one that
// owns the booted device's physical device object, without taking a reference.
PDRIVER_OBJECT AnyDriver()
{
    return KzMachineGetPhysicalDevice(kDevice)->DriverObject;
}

TEST_F(MachineTest, TheLinkHasTheDocumentedFormAndFollowsTheDevice)
{
    ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
    // Flags of 0 list enabled interfaces only, so the link shows while the device is started and
    // is gone after the removal.
    EXPECT_EQ(Links(), kLink + u"|");
    ASSERT_EQ(KzMachineRemoveDevice(kDevice), STATUS_SUCCESS);
    EXPECT_EQ(Links(), u"");
    // Registered interfaces are kept while the devnode is: listed as not active.
    EXPECT_EQ(Links(DEVICE_INTERFACE_INCLUDE_NONACTIVE), kLink + u"|");
}

TEST_F(MachineTest, StateChangesAreRefusedWhenTheyChangeNothing)
{
    ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
    std::u16string text = kLink;
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, text.c_str());
    // The driver's start has already enabled the interface, so enabling it again is an error. From
    // there the test walks through off, off again and on, and only real changes succeed.
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_OBJECT_NAME_EXISTS);
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    // A link that was never registered gives the same status as disabling one that is already off.
    std::u16string unknown = kLink + u"x";
    RtlInitUnicodeString(&link, unknown.c_str());
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);
}

// Two registrations watch the same stop and start. The one that includes existing interfaces sees
// an arrival, a removal and an arrival; the other misses the first arrival and sees two events.
TEST_F(MachineTest, NotificationsReportExistingInterfacesArrivalsAndRemovals)
{
    ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
    SNotifications withExisting;
    SNotifications newOnly;
    PVOID entry1 = nullptr;
    PVOID entry2 = nullptr;
    ASSERT_EQ(IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange,
                                             PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES,
                                             const_cast<GUID*>(&GUID_KZWDM_TEST_DEVICE), AnyDriver(), Record,
                                             &withExisting, &entry1),
              STATUS_SUCCESS);
    ASSERT_EQ(IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange, 0,
                                             const_cast<GUID*>(&GUID_KZWDM_TEST_DEVICE), AnyDriver(), Record, &newOnly,
                                             &entry2),
              STATUS_SUCCESS);
    // Lets the report of the existing interface be delivered before the stop, so that the expected
    // order is fixed.
    KzMachineWaitIdle();
    ASSERT_EQ(KzMachineStopDevice(kDevice), STATUS_SUCCESS);
    ASSERT_EQ(KzMachineStartDevice(kDevice), STATUS_SUCCESS);
    KzMachineWaitIdle();
    EXPECT_EQ(IoUnregisterPlugPlayNotificationEx(entry1), STATUS_SUCCESS);
    EXPECT_EQ(IoUnregisterPlugPlayNotification(entry2), STATUS_SUCCESS);
    // An entry is used up by its first unregistration, so a second one is refused.
    EXPECT_EQ(IoUnregisterPlugPlayNotification(entry2), STATUS_INVALID_PARAMETER);
    // This stop comes after both registrations have ended. It must add no event to either list.
    ASSERT_EQ(KzMachineStopDevice(kDevice), STATUS_SUCCESS);
    KzMachineWaitIdle();
    using Events = std::vector<std::pair<bool, std::u16string>>;
    EXPECT_EQ(withExisting.events, (Events{{true, kLink}, {false, kLink}, {true, kLink}}));
    EXPECT_EQ(newOnly.events, (Events{{false, kLink}, {true, kLink}}));
    EXPECT_EQ(withExisting.notPassive + newOnly.notPassive, 0);
}

TEST_F(MachineTest, OpenByLinkSendsCreateAndTheLastReferenceCleanupAndClose)
{
    ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
    std::u16string text = kLink;
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, text.c_str());
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT top = nullptr;
    ASSERT_EQ(IoGetDeviceObjectPointer(&link, FILE_ALL_ACCESS, &file, &top), STATUS_SUCCESS);
    // The file names the physical device, while the requests go to the top of the stack, which
    // comes back separately.
    EXPECT_EQ(file->DeviceObject, KzMachineGetPhysicalDevice(kDevice));
    EXPECT_EQ(top, IoGetAttachedDevice(file->DeviceObject));
    EXPECT_EQ(KzMachineQueryDevice(kDevice).openFiles, 1u);
    // Takes a second reference and drops it again. The last trace entry must still be the create,
    // which shows that releasing a reference that is not the last sends nothing.
    ObReferenceObject(file);
    ObDereferenceObject(file);
    auto trace = Trace(kDevice);
    EXPECT_EQ(trace.back(), "Create 0x0"); // KernelMode
    // Now the count reaches zero, and the driver gets the cleanup followed by the close.
    ObDereferenceObject(file);
    trace = Trace(kDevice);
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(trace.end() - 2, trace.end()),
              (std::vector<std::string>{"Cleanup 0x0", "Close 0x0"}));
    EXPECT_EQ(KzMachineQueryDevice(kDevice).openFiles, 0u);

    // Two ways for a name to fail: a well-formed path that leads nowhere, and a name that does not
    // begin with a backslash and so is not a path at all.
    UNICODE_STRING bad = RTL_CONSTANT_STRING(u"\\??\\NoSuchLink");
    EXPECT_EQ(IoGetDeviceObjectPointer(&bad, FILE_ALL_ACCESS, &file, &top), STATUS_OBJECT_NAME_NOT_FOUND);
    UNICODE_STRING syntax = RTL_CONSTANT_STRING(u"NoBackslash");
    EXPECT_EQ(IoGetDeviceObjectPointer(&syntax, FILE_ALL_ACCESS, &file, &top), STATUS_OBJECT_PATH_SYNTAX_BAD);
}

// Asks a stack for the test interface with a synchronous Plug and Play request. On success the
// driver has filled in the caller's structure, and the caller must later call its
// InterfaceDereference.
NTSTATUS QueryService(PDEVICE_OBJECT target, USHORT version, SKzWdmTestService* service)
{
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, target, nullptr, 0, nullptr, &event, &iosb);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The next stack location is the one the target's driver will see as its current one, so it
    // has to be filled in before the call.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &GUID_KZWDM_TEST_SERVICE;
    next->Parameters.QueryInterface.Size = sizeof *service;
    next->Parameters.QueryInterface.Version = version;
    // The cast relies on the service structure beginning with the common INTERFACE fields. Size
    // tells the driver how much room the caller has provided.
    next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(service);
    NTSTATUS status = IoCallDriver(target, irp);
    // The event and status block are locals here, so a pending request must finish before the
    // function returns.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    return status;
}

TEST_F(MachineTest, QueryInterfaceMatchesTheGuidAndVersion)
{
    ASSERT_EQ(Boot(OneDevice("Magic = dword:0x5150\n")), STATUS_SUCCESS);
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(KzMachineGetPhysicalDevice(kDevice));
    SKzWdmTestService service{};
    // Another version goes down the stack unanswered.
    EXPECT_EQ(QueryService(top, kKzWdmTestServiceVersion + 1, &service), STATUS_NOT_SUPPORTED);
    // The structure was zeroed beforehand, so a null pointer shows that the refused query left
    // this function unset.
    EXPECT_EQ(service.GetMagic, nullptr);
    ASSERT_EQ(QueryService(top, kKzWdmTestServiceVersion, &service), STATUS_SUCCESS);
    ASSERT_NE(service.GetMagic, nullptr);
    EXPECT_EQ(service.Version, kKzWdmTestServiceVersion);
    // The number comes from the Magic value in the configuration, so the call through the
    // interface really reached this device's data.
    EXPECT_EQ(service.GetMagic(service.Context), 0x5150u);
    // Gives back the reference that came with the successful query, while the stack is still held.
    service.InterfaceDereference(service.Context);
    ObDereferenceObject(top);
}

TEST_F(MachineTest, ADeviceFindsItsPeerThroughArrivalAndQueriesItsInterface)
{
    // The waiting device starts first; the other's arrival completes its start.
    ASSERT_EQ(Boot("[service kzwdmTest]\nmodule = $DRIVER\n"
                   "[device ROOT\\KZTEST\\0001]\nservice = kzwdmTest\nPeer = dword:1\n"
                   "[device ROOT\\KZTEST\\0002]\nservice = kzwdmTest\nMagic = dword:0x77\n"),
              STATUS_SUCCESS);
    const auto trace = Trace("ROOT\\KZTEST\\0001");
    EXPECT_NE(std::find(trace.begin(), trace.end(), "PeerBound 0x77"), trace.end());
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "ArrivalNotPassive 0x0"), 0);
    // Both interfaces are enabled now; the peer holds a file of the other.
    EXPECT_EQ(KzMachineQueryDevice("ROOT\\KZTEST\\0002").openFiles, 1u);
    // The other cannot be removed while its peer holds it open.
    EXPECT_EQ(KzMachineRemoveDevice("ROOT\\KZTEST\\0002"), STATUS_UNSUCCESSFUL);
    // Removing the waiting device first makes it close its file on the other one. The open count
    // falls to zero, and the removal refused above now succeeds.
    ASSERT_EQ(KzMachineRemoveDevice("ROOT\\KZTEST\\0001"), STATUS_SUCCESS);
    EXPECT_EQ(KzMachineQueryDevice("ROOT\\KZTEST\\0002").openFiles, 0u);
    EXPECT_EQ(KzMachineRemoveDevice("ROOT\\KZTEST\\0002"), STATUS_SUCCESS);
}

TEST_F(MachineTest, EventLogEntriesKeepTheirMessageStringsAndData)
{
    ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(KzMachineGetPhysicalDevice(kDevice));
    // The error code and the final status, in that order. They must come back in the matching
    // fields of the log entry.
    ULONG record[2] = {0xC0500004u, static_cast<ULONG>(STATUS_UNSUCCESSFUL)};
    KEVENT event;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(kIoctlLog, top, record, sizeof record, nullptr, 0, FALSE, &event, &iosb);
    ASSERT_NE(irp, nullptr);
    // Expects success straight away and never waits on the event, so the driver has to complete
    // this code before returning.
    EXPECT_EQ(IoCallDriver(top, irp), STATUS_SUCCESS);
    ObDereferenceObject(top);
    const auto log = KzEventLogRead();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].source, "kzwdmTest");
    EXPECT_EQ(static_cast<ULONG>(log[0].errorCode), 0xC0500004u);
    EXPECT_EQ(log[0].finalStatus, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(log[0].strings, std::vector<std::u16string>{u"ROOT\\KZTEST\\0000"});
    EXPECT_EQ(log[0].dumpData.size(), 8u);
    KzEventLogClear();
    EXPECT_TRUE(KzEventLogRead().empty());
}

} // namespace

namespace {

// Both the script and the record for OnTarget: answer is what the query returns, closeOnQuery
// tells the callback to release file when it agrees, and events lists what was received. A null
// file means that there is nothing left to release.
struct STarget {
    std::vector<std::string> events;
    NTSTATUS answer = STATUS_SUCCESS;
    PFILE_OBJECT file = nullptr;
    bool closeOnQuery = false;
};

// Receives the removal notifications for the open file's device. Of the return values only the one
// for the query matters, as it can stop the removal.
NTSTATUS OnTarget(PVOID notification, PVOID context)
{
    auto* n = static_cast<PTARGET_DEVICE_REMOVAL_NOTIFICATION>(notification);
    auto* t = static_cast<STarget*>(context);
    if (IsEqualGUID(n->Event, GUID_TARGET_DEVICE_QUERY_REMOVE)) {
        t->events.push_back("query");
        if (NT_SUCCESS(t->answer) && t->closeOnQuery && t->file) {
            // A holder agreeing to the removal lets its file go, as drivers do.
            ObDereferenceObject(t->file);
            // Clearing the pointer hands over the release: TearDown drops the reference only if it
            // is still set, so it is not dropped twice.
            t->file = nullptr;
        }
        return t->answer;
    }
    // Whatever is neither a query nor a cancellation is recorded as complete.
    t->events.push_back(IsEqualGUID(n->Event, GUID_TARGET_DEVICE_REMOVE_CANCELLED) ? "cancelled" : "complete");
    return STATUS_SUCCESS;
}

// Opens the device by its link and registers for changes to it before each test. The context
// points at target_, so that member has to outlive the registration.
class TargetNotification : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
        std::u16string text = kLink;
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, text.c_str());
        PDEVICE_OBJECT top = nullptr;
        ASSERT_EQ(IoGetDeviceObjectPointer(&link, FILE_ALL_ACCESS, &target_.file, &top), STATUS_SUCCESS);
        // This event category takes a file object rather than an interface class; the open file
        // tells the system which device to watch.
        ASSERT_EQ(IoRegisterPlugPlayNotification(EventCategoryTargetDeviceChange, 0, target_.file, AnyDriver(),
                                                 OnTarget, &target_, &entry_),
                  STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // The Ex form waits for a running callback to return, so target_ can no longer change when
        // its file is released below. The file goes before the base class takes the machine down.
        IoUnregisterPlugPlayNotificationEx(entry_);
        if (target_.file)
            ObDereferenceObject(target_.file);
        MachineTest::TearDown();
    }
    STarget target_;
    PVOID entry_ = nullptr;
};

// A holder's refusal comes back unchanged as the result of the removal: busy here, where a refusal
// by the driver gives STATUS_UNSUCCESSFUL. The holder that refused is also told that the removal
// is off.
TEST_F(TargetNotification, AVetoInTheQueryKeepsTheDevice)
{
    target_.answer = STATUS_DEVICE_BUSY;
    EXPECT_EQ(KzMachineRemoveDevice(kDevice), STATUS_DEVICE_BUSY);
    EXPECT_EQ(target_.events, (std::vector<std::string>{"query", "cancelled"}));
    EXPECT_EQ(State(kDevice), KzDeviceState::Started);
    // The driver was never asked.
    const auto minors = PnpMinors(kDevice);
    EXPECT_EQ(std::count(minors.begin(), minors.end(), IRP_MN_QUERY_REMOVE_DEVICE), 0);
}

// The driver refuses to go while a file is open on it, as the tests above show. Closing the file
// inside the query is what lets this removal through.
TEST_F(TargetNotification, AHolderThatLetsGoSeesTheRemovalComplete)
{
    target_.closeOnQuery = true;
    EXPECT_EQ(KzMachineRemoveDevice(kDevice), STATUS_SUCCESS);
    EXPECT_EQ(target_.events, (std::vector<std::string>{"query", "complete"}));
    EXPECT_EQ(State(kDevice), KzDeviceState::Removed);
}

// A surprise removal cannot be refused, so there is no query, only the completion. The holder
// still has its file open, and TearDown releases it.
TEST_F(TargetNotification, SurpriseRemovalReportsTheRemovalComplete)
{
    EXPECT_EQ(KzMachineSurpriseRemoveDevice(kDevice), STATUS_SUCCESS);
    EXPECT_EQ(target_.events, std::vector<std::string>{"complete"});
}

TEST(MachineConfigFile, LoadsTheTextOfAFileAndReportsAMissingOne)
{
    CKzTestTempDir folder;
    KzWriteFile(folder.File("machine.cfg"), "[service s]\nmodule = m.so\n[device ROOT\\S\\0]\nservice = s\n");
    KzMachineConfig config;
    std::string error;
    ASSERT_TRUE(KzMachineLoadConfig(folder.File("machine.cfg"), &config, &error)) << error;
    ASSERT_EQ(config.devices.size(), 1u);
    EXPECT_EQ(config.devices[0].service, "s");
    EXPECT_FALSE(KzMachineLoadConfig(folder.File("none.cfg"), &config, &error));
    // A file that cannot be read has no line to blame, so the message gives the path instead.
    EXPECT_EQ(error, "cannot read " + folder.File("none.cfg"));
}

} // namespace

namespace {

TEST_F(MachineTest, AReferenceStringNamesItsOwnInterfaceAndReachesTheOpenAsTheFileName)
{
    ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
    PDEVICE_OBJECT pdo = KzMachineGetPhysicalDevice(kDevice);
    UNICODE_STRING reference = RTL_CONSTANT_STRING(u"second");
    UNICODE_STRING link{};
    ASSERT_EQ(IoRegisterDeviceInterface(pdo, &GUID_KZWDM_TEST_SERVICE, &reference, &link), STATUS_SUCCESS);
    // The reference string is added after the class GUID with a backslash, which keeps this
    // interface apart from others of the same class on the device.
    EXPECT_EQ(std::u16string(link.Buffer, link.Length / 2),
              u"\\??\\ROOT#KZTEST#0000#{6b1d2a11-3c4e-4f5a-9e01-112233445566}\\second");
    UNICODE_STRING again{};
    // Registered again from the device on top: the same interface of the same device.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    ASSERT_EQ(IoRegisterDeviceInterface(top, &GUID_KZWDM_TEST_SERVICE, &reference, &again), STATUS_SUCCESS);
    // The comparison is case-sensitive. Each registration returned its own string, so both are
    // freed although the texts are equal.
    EXPECT_TRUE(RtlEqualUnicodeString(&link, &again, FALSE));
    RtlFreeUnicodeString(&again);
    ObDereferenceObject(top);

    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    // Registering creates the link but does not enable it, so the open finds no name until the
    // state is set.
    EXPECT_EQ(IoGetDeviceObjectPointer(&link, FILE_ALL_ACCESS, &file, &device), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    ASSERT_EQ(IoGetDeviceObjectPointer(&link, FILE_ALL_ACCESS, &file, &device), STATUS_SUCCESS);
    // Whatever follows the device's part of the link is passed on as the file name, with its
    // leading backslash. The driver can tell from it which interface was opened.
    EXPECT_EQ(std::u16string(file->FileName.Buffer, file->FileName.Length / 2), u"\\second");
    ObDereferenceObject(file);

    HANDLE key = nullptr;
    ASSERT_EQ(IoOpenDeviceInterfaceRegistryKey(&link, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
    ZwClose(key);
    RtlFreeUnicodeString(&link);
}

// Every counted string the kernel allocates for its caller comes from the allocation
// that RtlFreeUnicodeString frees: each is counted under that tag while held, and the
// tag is back where it was once all are freed.
TEST_F(MachineTest, StringsHandedToTheCallerAreFreedWithRtlFreeUnicodeString)
{
    ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
    const ULONG stringTag = KZ_POOL_TAG('S', 't', 'r', 'g');
    KZ_WDM_POOL_USAGE before{};
    // The booted machine may already hold strings under this tag, so the counts are compared with
    // this starting point and not with zero.
    KzWdmQueryPoolTag(stringTag, &before);

    UNICODE_STRING strings[5] = {};
    UNICODE_STRING reference = RTL_CONSTANT_STRING(u"freed");
    ASSERT_EQ(IoRegisterDeviceInterface(KzMachineGetPhysicalDevice(kDevice), &GUID_KZWDM_TEST_SERVICE, nullptr,
                                        &strings[0]),
              STATUS_SUCCESS);
    ASSERT_EQ(IoRegisterDeviceInterface(KzMachineGetPhysicalDevice(kDevice), &GUID_KZWDM_TEST_SERVICE, &reference,
                                        &strings[1]),
              STATUS_SUCCESS);
    ASSERT_EQ(RtlStringFromGUID(GUID_KZWDM_TEST_SERVICE, &strings[2]), STATUS_SUCCESS);
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, "Board");
    // TRUE asks the conversion to allocate the result; with FALSE it would need a buffer from the
    // caller, and strings[3] has none.
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&strings[3], &ansi, TRUE), STATUS_SUCCESS);
    ASSERT_TRUE(RtlCreateUnicodeString(&strings[4], u"Board"));
    KZ_WDM_POOL_USAGE held{};
    KzWdmQueryPoolTag(stringTag, &held);
    // One block for each of the five calls above: two registrations, the GUID text, the converted
    // string and the copied one.
    EXPECT_EQ(held.LiveBlocks, before.LiveBlocks + 5);

    for (UNICODE_STRING& s : strings) {
        ASSERT_NE(s.Buffer, nullptr);
        RtlFreeUnicodeString(&s);
        // Freeing also clears the structure, so a stale pointer does not remain in it.
        EXPECT_EQ(s.Buffer, nullptr);
    }
    KZ_WDM_POOL_USAGE after{};
    KzWdmQueryPoolTag(stringTag, &after);
    EXPECT_EQ(after.LiveBlocks, before.LiveBlocks);
    // Comparing bytes as well as blocks catches a leak that an unrelated release would hide in the
    // block count.
    EXPECT_EQ(after.LiveBytes, before.LiveBytes);
}

TEST_F(MachineTest, InterfacesNeedAPnpDeviceAndAPlainReferenceString)
{
    ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
    PDEVICE_OBJECT plain = nullptr;
    // A device made directly with IoCreateDevice has no devnode behind it, so there is no instance
    // path from which to build a link.
    ASSERT_EQ(IoCreateDevice(AnyDriver(), 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &plain), STATUS_SUCCESS);
    UNICODE_STRING link{};
    EXPECT_EQ(IoRegisterDeviceInterface(plain, &GUID_KZWDM_TEST_SERVICE, nullptr, &link),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(link.Buffer, nullptr);
    // This device was created by the test and is not part of the machine's tree, so the test
    // deletes it itself.
    IoDeleteDevice(plain);
    // A backslash separates the reference string from the rest of the link, so the string may not
    // contain one. The status points at the third parameter, which is the reference string.
    UNICODE_STRING bad = RTL_CONSTANT_STRING(u"a\\b");
    EXPECT_EQ(IoRegisterDeviceInterface(KzMachineGetPhysicalDevice(kDevice), &GUID_KZWDM_TEST_SERVICE, &bad, &link),
              STATUS_INVALID_PARAMETER_3);
}

} // namespace
