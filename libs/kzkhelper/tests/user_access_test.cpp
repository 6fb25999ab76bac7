// User mode reaches framework devices the way applications do: an interface path opened
// with CreateFile, control codes sent with DeviceIoControl through a real IRP.
#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <cstring>

#include "KzkPool.h"
#include "KzkTestMachine.h"

namespace {

const char* const kDevice = "ROOT\\KZKTEST\\0000";
// STATUS_INVALID_BUFFER_SIZE as user mode sees it.
constexpr DWORD kErrorInvalidUserBuffer = 1784;

// Boots a machine with one test device and keeps the user-mode path of its framework interface.
// Tests call Start first, then OpenDevice, and close the handle themselves.
class UserAccessTest : public CKzkMachineTest {
protected:
    void Start(std::vector<KzMachineValue> values = {})
    {
        // The service and the device are both set up before Boot, and the device refers to the
        // service by name. The interface link is asked for only after the boot.
        AddService("kzkTestA", KZK_TEST_DRIVER_A);
        AddDevice(kDevice, "kzkTestA", std::move(values));
        Boot();
        m_path = KzkTestUserPath(FrameworkLink(kDevice));
        ASSERT_FALSE(m_path.empty());
    }

    HANDLE OpenDevice()
    {
        // Opened without FILE_FLAG_OVERLAPPED, so each DeviceIoControl returns only when its
        // request is complete and needs no OVERLAPPED structure.
        return CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    void TearDown() override
    {
        // The caller's bitness is a setting of the simulated machine, not of this object.
        // Resetting it here also covers tests that stop at a fatal assertion, so it cannot reach
        // the next test.
        KzMachineSetCaller32Bit(false);
        CKzkMachineTest::TearDown();
    }

    // Kept after Start so that a test can reuse the path once the device is removed, stopped or
    // restarted.
    std::u16string m_path;
};

TEST_F(UserAccessTest, OpenedDeviceAnswersAndCountsTheUserCaller)
{
    Start();
    HANDLE device = OpenDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    SKzkTestState state{};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(device, kKzkTestState, nullptr, 0, &state, sizeof(state), &returned, nullptr));
    EXPECT_EQ(returned, sizeof(state));
    // The one handle opened above is the only one counted.
    EXPECT_EQ(state.openCount, 1);
    EXPECT_EQ(state.lastCallerKind, 1u); // user mode
    UCHAR echo[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    UCHAR back[8] = {};
    ASSERT_TRUE(DeviceIoControl(device, kKzkTestEcho, echo, 8, back, 8, &returned, nullptr));
    EXPECT_EQ(std::memcmp(echo, back, 8), 0);
    // The echo request wants its full 8 bytes; 4 are refused rather than echoed in part.
    EXPECT_FALSE(DeviceIoControl(device, kKzkTestEcho, echo, 4, back, 8, &returned, nullptr));
    EXPECT_EQ(GetLastError(), kErrorInvalidUserBuffer);
    EXPECT_FALSE(DeviceIoControl(device, kKzkTestUnknown, echo, 8, back, 8, &returned, nullptr));
    // The last error is read straight after the failing call, before another call can replace it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    CloseHandle(device);
}

TEST_F(UserAccessTest, NeitherRecordsReachTheHandlerInKernelMemory)
{
    Start();
    HANDLE device = OpenDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    ULONG words[2] = {3, 9};
    SKzkTestNeitherAnswer answer{};
    DWORD returned = 0;
    // With the neither transfer method the I/O manager hands over the caller's raw pointers. The
    // two inKernel flags of the answer show that the handler nevertheless worked on kernel memory
    // for input and output.
    ASSERT_TRUE(DeviceIoControl(device, kKzkTestNeither, words, sizeof(words), &answer, sizeof(answer), &returned,
                                nullptr));
    EXPECT_EQ(returned, sizeof(answer));
    // 3 + 9 = 12 and 3 * 9 = 27 show that both words arrived.
    EXPECT_EQ(answer.sum, 12u);
    EXPECT_EQ(answer.product, 27u);
    EXPECT_EQ(answer.inputInKernel, 1u);
    EXPECT_EQ(answer.outputInKernel, 1u);
    // Sizes are checked before anything is read.
    EXPECT_FALSE(DeviceIoControl(device, kKzkTestNeither, words, 4, &answer, sizeof(answer), &returned, nullptr));
    EXPECT_EQ(GetLastError(), kErrorInvalidUserBuffer);
    CloseHandle(device);
}

TEST_F(UserAccessTest, NeitherRecordInKernelMemoryIsRefused)
{
    Start();
    HANDLE device = OpenDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    void* kernel = KzkAllocatePool(16);
    ASSERT_NE(kernel, nullptr);
    // Gives the block defined contents before its address is used in a request.
    std::memset(kernel, 0, 16);
    SKzkTestNeitherAnswer answer{};
    DWORD returned = 0;
    // The length is the 8 bytes that succeed from user memory, so it is the address that is
    // refused. The next call swaps the roles: the input lies in user memory and the output in the
    // kernel block.
    EXPECT_FALSE(DeviceIoControl(device, kKzkTestNeither, kernel, 8, &answer, sizeof(answer), &returned, nullptr));
    EXPECT_FALSE(DeviceIoControl(device, kKzkTestNeither, &answer, 8, kernel, 16, &returned, nullptr));
    KzkFreePool(kernel);
    CloseHandle(device);
}

// One combination of the device's Serve32 value and the input length; error counts only when
// succeeds is false.
struct SCaller32Case {
    const char* name;
    ULONG serve32;
    DWORD inputLength;
    bool succeeds;
    DWORD error;
};

class Caller32Test : public UserAccessTest, public testing::WithParamInterface<SCaller32Case> {};

TEST_P(Caller32Test, RequestsOf32BitProcesses)
{
    Start({KzMachineValue::Dword("Serve32", GetParam().serve32)});
    // Set after the boot and before the open, so that the open and the request both come from a
    // 32-bit caller.
    KzMachineSetCaller32Bit(true);
    HANDLE device = OpenDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    UCHAR echo[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    UCHAR back[8] = {};
    DWORD returned = 0;
    BOOL result = DeviceIoControl(device, kKzkTestEcho, echo, GetParam().inputLength, back, 8, &returned, nullptr);
    EXPECT_EQ(result != FALSE, GetParam().succeeds);
    if (GetParam().succeeds)
        EXPECT_EQ(std::memcmp(echo, back, 8), 0);
    else
        EXPECT_EQ(GetLastError(), GetParam().error);
    CloseHandle(device);
}

// Crosses both Serve32 values with a good and a short length. The short requests give the same
// error either way, so ERROR_GEN_FAILURE appears only once the size is right.
INSTANTIATE_TEST_SUITE_P(
    Cases, Caller32Test,
    testing::Values(SCaller32Case{"NotServed", 0, 8, false, ERROR_GEN_FAILURE},
                    SCaller32Case{"Served", 1, 8, true, 0},
                    // Served or not, the sizes are checked first.
                    SCaller32Case{"ServedTooShort", 1, 4, false, kErrorInvalidUserBuffer},
                    SCaller32Case{"NotServedTooShort", 0, 4, false, kErrorInvalidUserBuffer}),
    [](const testing::TestParamInfo<SCaller32Case>& info) { return info.param.name; });

TEST_F(UserAccessTest, RemovedDeviceRefusesNewOpens)
{
    Start();
    ASSERT_EQ(KzMachineRemoveDevice(kDevice), STATUS_SUCCESS);
    // The path was obtained while the device was present; holding it does not keep the device open
    // to new callers.
    EXPECT_EQ(OpenDevice(), INVALID_HANDLE_VALUE);
}

TEST_F(UserAccessTest, StoppedDeviceRefusesNewOpens)
{
    Start();
    ASSERT_EQ(KzMachineStopDevice(kDevice), STATUS_SUCCESS);
    EXPECT_EQ(OpenDevice(), INVALID_HANDLE_VALUE);
    ASSERT_EQ(KzMachineStartDevice(kDevice), STATUS_SUCCESS);
    // The path from before the stop is used again, so a restart must bring the interface back
    // under the same name.
    HANDLE device = OpenDevice();
    EXPECT_NE(device, INVALID_HANDLE_VALUE);
    CloseHandle(device);
}

// The device paths of the present interfaces of a class, as SetupAPI enumerates them.
std::vector<std::u16string> EnumeratePaths(const GUID& guid)
{
    std::vector<std::u16string> paths;
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // A failed query gives an empty list, which the caller notices by its size.
    if (set == INVALID_HANDLE_VALUE)
        return paths;
    SP_DEVICE_INTERFACE_DATA data;
    // SetupAPI checks cbSize to recognize the structure version, so it must be set before the
    // first enumeration call.
    data.cbSize = sizeof(data);
    // The enumeration has no count; it ends when the call returns FALSE for an index past the last
    // interface.
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data); ++index) {
        DWORD needed = 0;
        // Called without a buffer just to learn the size, so its failure is expected and the
        // result is ignored.
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
        std::vector<unsigned char> buffer(needed);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
        // This is the size of the fixed structure, not of the buffer, which is longer because the
        // path follows in it.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        // The path is copied into the list before the buffer is released at the end of the pass.
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr))
            paths.emplace_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

TEST_F(CKzkMachineTest, EnumeratedFrameworkInterfacesOpenAndAnswer)
{
    AddService("kzkTestA", KZK_TEST_DRIVER_A);
    AddService("kzkTestB", KZK_TEST_DRIVER_B);
    AddDevice("ROOT\\KZKTEST\\0000", "kzkTestA", {KzMachineValue::Dword("BoardNumber", 7)});
    AddDevice("ROOT\\KZKTEST\\0001", "kzkTestB", {KzMachineValue::Dword("BoardNumber", 8)});
    // Waiting for an interface nobody publishes: not started, not enumerated.
    AddDevice("ROOT\\KZKTEST\\0002", "kzkTestB", {KzMachineValue::Dword("TestRole", 2)});
    Boot();
    std::vector<std::u16string> paths = EnumeratePaths(KzkFrameworkGuid());
    // Three devices are added but two are expected, as the third never publishes its interface.
    ASSERT_EQ(paths.size(), 2u);
    std::vector<uint32_t> boards;
    for (const std::u16string& path : paths) {
        HANDLE device = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        SKzkTestState state{};
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(device, kKzkTestState, nullptr, 0, &state, sizeof(state), &returned, nullptr));
        boards.push_back(state.boardNumber);
        CloseHandle(device);
    }
    // Sorted so that the result does not depend on the order of enumeration.
    std::sort(boards.begin(), boards.end());
    EXPECT_EQ(boards, (std::vector<uint32_t>{7, 8}));
}

} // namespace
