// Named events: a driver's "\BaseNamedObjects\<name>" is the event user mode opens as
// "Global\<name>", with one state seen from both sides.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kzwdm/clock.h"
#include "kzwdm/zw.h"
#include "kzwin/handles.h"
#include "kzwin/sync.h"

namespace {

NTSTATUS WaitKernel(PVOID event, LONGLONG timeout)
{
    LARGE_INTEGER t;
    t.QuadPart = timeout;
    return KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &t);
}

TEST(NamedEventTest, NotificationEventIsSharedWithUserModeUnderGlobal)
{
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\BaseNamedObjects\\KzBoardTempNotif");
    HANDLE kernelHandle = nullptr;
    PKEVENT event = IoCreateNotificationEvent(&name, &kernelHandle);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(KeReadStateEvent(event), 1) << "created signalled";
    // The event is created signalled; without this the user-mode poll below would succeed at once.
    KeClearEvent(event);

    HANDLE user = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\KzBoardTempNotif");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(WaitForSingleObject(user, 0), WAIT_TIMEOUT);
    KeSetEvent(event, 0, FALSE);
    EXPECT_EQ(WaitForSingleObject(user, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(user, 0), WAIT_OBJECT_0) << "a notification event stays set";

    // The first handle has only SYNCHRONIZE and can wait but not change the state, so setting and
    // resetting need this second one.
    HANDLE writer = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\KzBoardTempNotif");
    ASSERT_NE(writer, nullptr);
    ResetEvent(writer);
    EXPECT_EQ(WaitKernel(event, 0), STATUS_TIMEOUT);
    // The thread may signal before or after the wait below begins. Either order works, because a
    // notification event stays set until it is reset.
    std::thread setter([&] { SetEvent(writer); });
    EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    setter.join();

    // From here on the test goes through the user handle and no longer uses the kernel pointer.
    EXPECT_EQ(ZwClose(kernelHandle), STATUS_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(user, 0), WAIT_OBJECT_0) << "user mode's handle keeps the event";
    CloseHandle(writer);
    CloseHandle(user);
}

TEST(NamedEventTest, SynchronizationEventReleasesOneWaitPerSignal)
{
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\BaseNamedObjects\\KzSyncEvent");
    HANDLE kernelHandle = nullptr;
    PKEVENT event = IoCreateSynchronizationEvent(&name, &kernelHandle);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitKernel(event, 0), STATUS_SUCCESS) << "created signalled, taken by the wait";
    EXPECT_EQ(WaitKernel(event, 0), STATUS_TIMEOUT);
    HANDLE user = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, u"Global\\KzSyncEvent");
    ASSERT_NE(user, nullptr);
    SetEvent(user);
    EXPECT_EQ(WaitKernel(event, 0), STATUS_SUCCESS);
    // The kernel wait has consumed the one signal, so the user-mode poll finds nothing left.
    EXPECT_EQ(WaitForSingleObject(user, 0), WAIT_TIMEOUT);
    CloseHandle(user);
    ZwClose(kernelHandle);
}

TEST(NamedEventTest, TimeOutOnANamedEventRunsOnTheSteppedClock)
{
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\BaseNamedObjects\\KzSteppedEvent");
    HANDLE kernelHandle = nullptr;
    PKEVENT event = IoCreateNotificationEvent(&name, &kernelHandle);
    ASSERT_NE(event, nullptr);
    KeClearEvent(event);
    // In stepped mode the time-out runs out only when the test advances the clock, so the outcome
    // does not depend on how fast the threads run.
    KzWdmClockSetMode(KzWdmClockStepped);
    // Neither wait is expected to return STATUS_PENDING, so the starting value cannot be mistaken
    // for a result.
    NTSTATUS result = STATUS_PENDING;
    std::thread waiter([&] { result = WaitKernel(event, -30000); });
    // The waiter has to be parked before the clock moves. If the advance came first, the 30000
    // units would be counted from the later time and nothing would end the wait.
    KzWdmWaitForWaiters(1);
    // 30000 units of 100 ns are 3 ms, exactly the time-out asked for.
    KzWdmClockAdvance(30000);
    waiter.join();
    EXPECT_EQ(result, STATUS_TIMEOUT);
    std::thread signalled([&] { result = WaitKernel(event, -30000); });
    KzWdmWaitForWaiters(1);
    HANDLE user = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\KzSteppedEvent");
    ASSERT_NE(user, nullptr);
    SetEvent(user);
    // Joining before reading the result makes the thread's write visible here and keeps the
    // captured locals alive while it runs.
    signalled.join();
    EXPECT_EQ(result, STATUS_SUCCESS) << "a signal from user mode ends the wait without the clock moving";
    KzWdmClockSetMode(KzWdmClockThreaded);
    CloseHandle(user);
    ZwClose(kernelHandle);
}

TEST(NamedEventTest, NamesOutsideTheDirectoryAreRefused)
{
    HANDLE handle = nullptr;
    // Four ways to miss: no directory, another directory, the directory with an empty name, and a
    // further level below it.
    for (const char16_t* text : {u"KzPlain", u"\\Callback\\Kz", u"\\BaseNamedObjects\\", u"\\BaseNamedObjects\\a\\b"}) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, text);
        EXPECT_EQ(IoCreateNotificationEvent(&name, &handle), nullptr);
    }
}

// The named-event object of the framework: create, or open when the name exists, then
// reference the event and give it its access list.
TEST(NamedEventTest, CreateThenOpenWhenTheNameExistsAndSetTheAccessList)
{
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\BaseNamedObjects\\KzSharedNamed");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(ZwCreateEvent(&first, EVENT_ALL_ACCESS, &attributes, SynchronizationEvent, FALSE), STATUS_SUCCESS);
    // Creating does not fall back to opening. The collision is what tells the caller to go on to
    // ZwOpenEvent, which then fills the second handle.
    ASSERT_EQ(ZwCreateEvent(&second, EVENT_ALL_ACCESS, &attributes, SynchronizationEvent, FALSE),
              STATUS_OBJECT_NAME_COLLISION);
    ASSERT_EQ(ZwOpenEvent(&second, EVENT_ALL_ACCESS, &attributes), STATUS_SUCCESS);
    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(second, EVENT_ALL_ACCESS, *ExEventObjectType, KernelMode, &object, nullptr),
              STATUS_SUCCESS);
    // Set through the first handle and waited for through the object behind the second, so success
    // shows they share one event.
    EXPECT_EQ(ZwSetEvent(first, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(WaitKernel(object, 0), STATUS_SUCCESS) << "both handles name one event";

    const ULONG sidBytes = RtlLengthSid(SeExports->SeLocalSystemSid) + RtlLengthSid(SeExports->SeAliasAdminsSid) +
                           RtlLengthSid(SeExports->SeAuthenticatedUsersSid);
    // SidStart is already the first part of the SID, so each entry counts only the bytes before it
    // plus the SID's full length. The SIDs take 12, 16 and 12 bytes, so the list needs 8 + 3 * 8 +
    // 40 = 72 bytes, with none to spare.
    const ULONG aclBytes = sizeof(ACL) + 3 * offsetof(ACCESS_ALLOWED_ACE, SidStart) + sidBytes;
    // ULONG elements give the list its alignment, and the length is rounded up to whole elements:
    // (72 + 3) / 4 = 18.
    std::vector<ULONG> aclBuffer((aclBytes + 3) / 4);
    auto* acl = reinterpret_cast<PACL>(aclBuffer.data());
    ASSERT_EQ(RtlCreateAcl(acl, aclBytes, ACL_REVISION), STATUS_SUCCESS);
    EXPECT_EQ(RtlAddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, SeExports->SeLocalSystemSid), STATUS_SUCCESS);
    EXPECT_EQ(RtlAddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, SeExports->SeAliasAdminsSid), STATUS_SUCCESS);
    EXPECT_EQ(RtlAddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE, SeExports->SeAuthenticatedUsersSid),
              STATUS_SUCCESS);
    // The three entries fill the list exactly, so a fourth has no room.
    EXPECT_EQ(RtlAddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE, SeExports->SeWorldSid),
              STATUS_ALLOTTED_SPACE_EXCEEDED);
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_EQ(RtlCreateSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION), STATUS_SUCCESS);
    // The descriptor stores a pointer to the list and not a copy, so the buffer has to outlive the
    // calls that use the descriptor.
    ASSERT_EQ(RtlSetDaclSecurityDescriptor(&descriptor, TRUE, acl, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(ZwSetSecurityObject(second, DACL_SECURITY_INFORMATION, &descriptor), STATUS_SUCCESS);
    // Only the revision is changed, so the refusal that follows can come from nothing else.
    descriptor.Revision = 7;
    EXPECT_EQ(ZwSetSecurityObject(second, DACL_SECURITY_INFORMATION, &descriptor), STATUS_INVALID_SECURITY_DESCR);

    ObDereferenceObject(object);
    ZwClose(first);
    ZwClose(second);
    UNICODE_STRING missing = RTL_CONSTANT_STRING(u"\\BaseNamedObjects\\KzNeverMade");
    InitializeObjectAttributes(&attributes, &missing, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    EXPECT_EQ(ZwOpenEvent(&second, EVENT_ALL_ACCESS, &attributes), STATUS_OBJECT_NAME_NOT_FOUND);
}

} // namespace
