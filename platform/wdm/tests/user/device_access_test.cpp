// User-mode access to a started device: CreateFile on its interface path and on a
// "\\.\" name, DeviceIoControl with the buffering of each method and every buffer-size
// case, the handle's access, 32-bit callers, close, and a removed device refusing opens.
#include <windows.h>
#include <winioctl.h>

#include <wdm.h>

#include <cstring>

#include "kzwdm_test_codes.h"
#include "machine_fixture.h"

namespace {

// Each test boots its own emulated machine with this one device through the DeviceAccess fixture,
// then acts as an application would: it opens a handle, sends control codes and compares the
// result, the last error and the byte count. Ioctl adds a table row to the fixture, so each row of
// kIoctlCases also runs on a fresh boot. Trace and KzMachineQueryDevice show the driver's side of
// the same calls. Handle lifetime matters throughout, because an open handle vetoes an ordinary
// removal.
const std::string kDevice = "ROOT\\KZTEST\\0000";
// The interface path is the instance path with its backslashes turned into '#', then the interface
// class GUID: ROOT\KZTEST\0000 gives ROOT#KZTEST#0000#{...}. It has to change together with
// kDevice.
const char16_t* const kPath = u"\\\\?\\ROOT#KZTEST#0000#{6b1d2a10-3c4e-4f5a-9e01-112233445566}";

// Owns one handle and closes it at the end of the scope. A failed open may be stored too, since
// INVALID_HANDLE_VALUE is skipped. Copying is deleted because two owners would close the same
// handle twice.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE value) : h(value) {}
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// The caller owns the returned handle; a failure gives INVALID_HANDLE_VALUE, not null. Both share
// modes are granted so that a second open while the first handle is held is not refused for
// sharing.
HANDLE Open(DWORD access = GENERIC_READ | GENERIC_WRITE, const char16_t* path = kPath)
{
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

class DeviceAccess : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // The 32-bit setting belongs to the machine, not to a handle, and the test that uses it
        // ends with it set to true. It is reset here even when a test stops early at an ASSERT.
        KzMachineSetCaller32Bit(false);
        MachineTest::TearDown();
    }
};

TEST_F(DeviceAccess, OpenSendsAUserModeCreateAndCloseSendsCleanupThenClose)
{
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Trace(kDevice).back(), "Create 0x1"); // UserMode
    EXPECT_EQ(KzMachineQueryDevice(kDevice).openFiles, 1u);
    ASSERT_TRUE(CloseHandle(h));
    const auto trace = Trace(kDevice);
    // The last handle going away sends Cleanup, and the release of the file object then sends
    // Close, so the order of the two entries is part of the check.
    EXPECT_EQ(std::vector<std::string>(trace.end() - 2, trace.end()),
              (std::vector<std::string>{"Cleanup 0x0", "Close 0x0"}));
    EXPECT_EQ(KzMachineQueryDevice(kDevice).openFiles, 0u);
}

// One row of the table. With nullInput the pointer is null while inSize is still passed, which
// gives a length without a buffer. A row with an error may still expect returned bytes.
struct SIoctlCase {
    const char* name;
    DWORD code;
    DWORD inSize;
    DWORD outSize;
    bool nullInput;
    DWORD error; // 0: the call succeeds
    DWORD returned;
    int outByte; // every returned byte (-1: the input echoed)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SIoctlCase; without it a failure would print the row as raw bytes.
void PrintTo(const SIoctlCase& c, std::ostream* os) { *os << c.name; }

class Ioctl : public DeviceAccess, public testing::WithParamInterface<SIoctlCase> {};

TEST_P(Ioctl, FollowsTheMethodsBufferingRules)
{
    const SIoctlCase& c = GetParam();
    Handle h(Open());
    ASSERT_NE(h.h, INVALID_HANDLE_VALUE);
    // The input bytes run from 1 to 32 and the output is filled with 0xEE, so an echoed byte can't
    // be confused with an untouched one. The odd start value of returned shows whether the call
    // wrote the count.
    BYTE in[32];
    for (int i = 0; i < 32; ++i)
        in[i] = static_cast<BYTE>(i + 1);
    BYTE out[32];
    std::memset(out, 0xEE, sizeof out);
    DWORD returned = 12345;
    SetLastError(0);
    const BOOL ok = DeviceIoControl(h.h, c.code, c.nullInput ? nullptr : in, c.inSize, out, c.outSize, &returned,
                                    nullptr);
    EXPECT_EQ(ok != FALSE, c.error == 0);
    if (!ok) {
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(returned, c.returned);
    // For BufferedShortOutput, 8 bytes go in and 4 come back: out[0] to out[3] must be 1 to 4, and
    // out[4] to out[31] must still be 0xEE.
    for (DWORD i = 0; i < c.returned; ++i)
        EXPECT_EQ(out[i], c.outByte < 0 ? in[i] : c.outByte) << "byte " << i;
    // Nothing beyond the output buffer is ever written.
    for (DWORD i = c.outSize; i < sizeof out; ++i)
        EXPECT_EQ(out[i], 0xEE) << "byte " << i;
}

// A failed call does not always mean no data: the overflow row expects ERROR_MORE_DATA together
// with 16 bytes of 0xAB, while the too-small row expects an error and a count of 0. In the direct
// row 0xEE is also the fill value, so its output bytes must read the same after the call as before
// it.
const SIoctlCase kIoctlCases[] = {
    {"BufferedEcho", kIoctlEchoBuffered, 8, 8, false, 0, 8, -1},
    {"BufferedShortOutput", kIoctlEchoBuffered, 8, 4, false, 0, 4, -1},
    {"BufferedShortInput", kIoctlEchoBuffered, 4, 8, false, 0, 4, -1},
    {"BufferedNothing", kIoctlEchoBuffered, 0, 0, false, 0, 0, -1},
    {"BufferedNullInputWithALength", kIoctlEchoBuffered, 8, 8, true, ERROR_NOACCESS, 0, -1},
    {"NeitherPassesTheCallersAddresses", kIoctlEchoNeither, 16, 16, false, 0, 16, -1},
    {"OverflowReturnsThePartAndMoreData", kIoctlOverflow, 0, 16, false, ERROR_MORE_DATA, 16, 0xAB},
    {"TooSmallReturnsNothing", kIoctlOverflow, 0, 2, false, ERROR_INSUFFICIENT_BUFFER, 0, 0},
    {"PendingCompletesFromAWorkItem", kIoctlPending, 6, 6, false, 0, 6, -1},
    {"CountCappedAtTheOutput", kIoctlOverstate, 0, 8, false, 0, 8, 0},
    {"DirectInputIsBuffered", kIoctlDirect, 8, 8, false, 0, 8, 0xEE},
    {"UnknownCode", 0x80002FFC, 0, 0, false, ERROR_INVALID_FUNCTION, 0, 0},
};

// The row's name becomes the end of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Ioctl, testing::ValuesIn(kIoctlCases),
                         [](const testing::TestParamInfo<SIoctlCase>& info) { return info.param.name; });

TEST_F(DeviceAccess, APendingRequestCompletesAtPassiveLevelOnAWorker)
{
    Handle h(Open());
    BYTE data[4] = {9, 8, 7, 6};
    DWORD returned = 0;
    // With no OVERLAPPED the call returns only after the request is completed, so the worker's
    // trace entry can be read right after it.
    ASSERT_TRUE(DeviceIoControl(h.h, kIoctlPending, data, 4, data, 4, &returned, nullptr));
    EXPECT_EQ(Trace(kDevice).back(), "PendingIrql 0x0");
}

TEST_F(DeviceAccess, ACodeNeedingReadAccessNeedsAHandleWithIt)
{
    // An open that asks for no access still succeeds. The access bits inside the control code are
    // checked against what the handle was granted, so the same code fails here and passes on the
    // GENERIC_READ handle.
    Handle none(Open(0));
    ASSERT_NE(none.h, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(none.h, kIoctlReadAccess, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    Handle read(Open(GENERIC_READ));
    EXPECT_TRUE(DeviceIoControl(read.h, kIoctlReadAccess, nullptr, 0, nullptr, 0, &returned, nullptr));
}

TEST_F(DeviceAccess, RequestsOfA32BitCallerAreMarked)
{
    for (bool is32 : {false, true}) {
        // The setting is changed before the open, so the create and the control request both come
        // from the same kind of caller. The 99s show that both words were written.
        KzMachineSetCaller32Bit(is32);
        Handle h(Open());
        ULONG out[2] = {99, 99};
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(h.h, kIoctlCaller, nullptr, 0, out, sizeof out, &returned, nullptr));
        EXPECT_EQ(out[0], is32 ? 1u : 0u);
        EXPECT_EQ(out[1], static_cast<ULONG>(UserMode));
    }
}

TEST_F(DeviceAccess, ARemovedDeviceRefusesNewOpens)
{
    {
        Handle h(Open());
        ASSERT_NE(h.h, INVALID_HANDLE_VALUE);
        // An open handle vetoes the removal.
        EXPECT_EQ(KzMachineRemoveDevice(kDevice), STATUS_UNSUCCESSFUL);
        // The vetoed removal must leave the device usable, so another open succeeds. Both handles
        // close at the end of this block; otherwise the removal below would be vetoed as well.
        Handle again(Open());
        EXPECT_NE(again.h, INVALID_HANDLE_VALUE);
    }
    ASSERT_EQ(KzMachineRemoveDevice(kDevice), STATUS_SUCCESS);
    SetLastError(0);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(DeviceAccess, ASurpriseRemovedDeviceRefusesNewOpensWhileAHandleKeepsIt)
{
    Handle h(Open());
    // Unlike an ordinary removal, a surprise removal can't be vetoed by the open handle. The
    // handle must live until the state is read, as it is what holds the device in SurpriseRemoved.
    ASSERT_EQ(KzMachineSurpriseRemoveDevice(kDevice), STATUS_SUCCESS);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(State(kDevice), KzDeviceState::SurpriseRemoved);
}

TEST_F(DeviceAccess, ADosNameReachesTheDeviceItLinksTo)
{
    PDEVICE_OBJECT pdo = KzMachineGetPhysicalDevice(kDevice);
    WCHAR name[64] = {};
    ULONG length = 0;
    ASSERT_EQ(IoGetDeviceProperty(pdo, DevicePropertyPhysicalDeviceObjectName, sizeof name, name, &length),
              STATUS_SUCCESS);
    UNICODE_STRING target;
    RtlInitUnicodeString(&target, name);
    UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\KzTestDevice");
    ASSERT_EQ(IoCreateSymbolicLink(&link, &target), STATUS_SUCCESS);
    EXPECT_EQ(IoCreateSymbolicLink(&link, &target), STATUS_OBJECT_NAME_COLLISION);
    {
        // The link leads to the PDO's name, but an open goes to the top of the device's stack, so
        // the drivers attached above the PDO see it.
        Handle h(CreateFileA("\\\\.\\KzTestDevice", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(h.h, INVALID_HANDLE_VALUE);
        ULONG count = 0;
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(h.h, kIoctlOpenCount, nullptr, 0, &count, sizeof count, &returned, nullptr));
        EXPECT_EQ(count, 1u);
    }
    ASSERT_EQ(IoDeleteSymbolicLink(&link), STATUS_SUCCESS);
    EXPECT_EQ(CreateFileA("\\\\.\\KzTestDevice", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

} // namespace

namespace {

TEST_F(DeviceAccess, AHandleOutlivingShutdownReachesNothing)
{
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The handle is deliberately left open across the shutdown. It stays a valid handle that can
    // be closed, but requests on it fail, and the count must be reset from 7 to 0.
    KzMachineShutdown();
    DWORD returned = 7;
    EXPECT_FALSE(DeviceIoControl(h, kIoctlEchoBuffered, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), 1617u); // ERROR_DEVICE_REMOVED
    EXPECT_EQ(returned, 0u);
    EXPECT_TRUE(CloseHandle(h));
}

} // namespace

namespace {

TEST_F(DeviceAccess, KernelMemoryIsRefusedAsAUserBuffer)
{
    Handle h(Open());
    // A pool address is passed once as input and once as output, because each buffer of a
    // user-mode caller has to be checked separately.
    PVOID kernel = ExAllocatePoolWithTag(NonPagedPool, 16, KZ_POOL_TAG('K', 'z', 'T', 'u'));
    ASSERT_NE(kernel, nullptr);
    BYTE user[16] = {};
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(h.h, kIoctlEchoBuffered, kernel, 16, user, 16, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    EXPECT_FALSE(DeviceIoControl(h.h, kIoctlEchoBuffered, user, 16, kernel, 16, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    ExFreePoolWithTag(kernel, KZ_POOL_TAG('K', 'z', 'T', 'u'));
}

} // namespace
