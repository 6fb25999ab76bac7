// Device paths of CreateFile and DeviceIoControl over an installed open routine: what
// reaches the routine and the device file, the errors, and when the device closes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_test_support.h"

namespace {

// One control request as the device saw it. The input is copied, because the caller's buffer need
// not outlive the call.
struct SIoCall {
    DWORD code;
    std::vector<BYTE> input;
    DWORD outSize;
};

// Works in both directions: the device and the open routine append what they receive, and a test
// sets the error and count fields beforehand to choose what they answer.
struct SDeviceLog {
    std::vector<std::u16string> paths;
    std::vector<DWORD> accesses;
    std::vector<SIoCall> calls;
    // Counts destroyed device objects; the destructor is the only place that raises it.
    int closed = 0;
    // Any value but zero makes the open routine refuse and create no device.
    DWORD openError = 0;
    DWORD ioError = 0;
    DWORD ioReturned = 0;
};

// The open routine receives no context argument, so it and the device reach the log through this
// pointer. It is valid only between SetUp and TearDown: a device destroyed later would write
// through null, so a test must close its handles before its body ends.
SDeviceLog* g_log = nullptr;

class CTestDeviceFile : public kzwin::DeviceFile {
public:
    ~CTestDeviceFile() override { ++g_log->closed; }
    DWORD IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override
    {
        const BYTE* bytes = static_cast<const BYTE*>(in);
        // A null input counts as zero bytes whatever size comes with it, which keeps the copy from
        // reading through null.
        g_log->calls.push_back({code, std::vector<BYTE>(bytes, bytes + (in ? inSize : 0)), outSize});
        if (out && outSize)
            static_cast<BYTE*>(out)[0] = 0x5A;
        *returned = g_log->ioReturned;
        // Output byte and count are filled in before this, even when an error is returned, so a
        // test can have a failure that still delivers data.
        return g_log->ioError;
    }
};

// Logs the path and access before deciding, so refused opens are recorded too. On success the new
// object is handed over through `file`, and this code keeps no pointer to it and never deletes it.
DWORD OpenTestDevice(const kzwin::DeviceOpenRequest& request, kzwin::DeviceFile** file)
{
    g_log->paths.emplace_back(request.path);
    g_log->accesses.push_back(request.desiredAccess);
    if (g_log->openError)
        return g_log->openError;
    *file = new CTestDeviceFile;
    return 0;
}

class DeviceIo : public testing::Test {
protected:
    void SetUp() override
    {
        g_log = &log_;
        // The routine is shared by the whole process, so the earlier one is kept and put back in
        // TearDown; otherwise later tests would open devices with no log behind them.
        previous_ = kzwin::SetDeviceOpenRoutine(OpenTestDevice);
    }
    void TearDown() override
    {
        kzwin::SetDeviceOpenRoutine(previous_);
        g_log = nullptr;
    }

    SDeviceLog log_;
    kzwin::DeviceOpenRoutine previous_ = nullptr;
};

// With no routine installed, both device prefixes must fail as a missing file. It stands outside
// the DeviceIo fixture, whose SetUp would install a routine.
TEST(DeviceIoWithoutKernel, DevicePathsNameNothing)
{
    const kzwin::DeviceOpenRoutine previous = kzwin::SetDeviceOpenRoutine(nullptr);
    for (const char* path : {"\\\\.\\KzDevice", "\\\\?\\ROOT#KZ#0000#{x}"}) {
        SetLastError(0);
        EXPECT_EQ(CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << path;
    }
    kzwin::SetDeviceOpenRoutine(previous);
}

TEST_F(DeviceIo, BothPrefixesAndBothSeparatorsReachTheRoutineWithTheNameAsGiven)
{
    const std::vector<std::string> paths = {"\\\\.\\KzDevice", "\\\\?\\ROOT#KZ#0000#{guid}", "//./KzDevice"};
    for (const std::string& path : paths) {
        FileHandle h(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(h.valid()) << path;
    }
    // U+00E9 is the byte pair C3 A9 in UTF-8, so this wide name and the narrow one after it must
    // reach the routine as the same UTF-16 path.
    FileHandle w(CreateFileW(u"\\\\.\\Wide\u00e9", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(w.valid());
    FileHandle n(CreateFileA("\\\\.\\Wide\xc3\xa9", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(n.valid());
    // Three opens from the loop, then one wide and one narrow, logged in that order. Index 2 shows
    // that forward slashes are recognised as a device prefix but not rewritten.
    ASSERT_EQ(log_.paths.size(), 5u);
    EXPECT_EQ(log_.paths[1], u"\\\\?\\ROOT#KZ#0000#{guid}");
    EXPECT_EQ(log_.paths[2], u"//./KzDevice");
    EXPECT_EQ(log_.paths[3], u"\\\\.\\Wide\u00e9");
    EXPECT_EQ(log_.paths[4], log_.paths[3]);
    EXPECT_EQ(log_.accesses[0], static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
}

TEST_F(DeviceIo, TheRoutinesErrorFailsTheOpen)
{
    log_.openError = ERROR_ACCESS_DENIED;
    SetLastError(0);
    EXPECT_EQ(CreateFileA("\\\\.\\KzDevice", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // No device was created, so none may be destroyed either.
    EXPECT_EQ(log_.closed, 0);
}

TEST_F(DeviceIo, ControlRequestsReachTheDeviceWithTheirBuffersAndResults)
{
    FileHandle h(CreateFileA("\\\\.\\KzDevice", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h.valid());
    BYTE in[3] = {1, 2, 3};
    BYTE out[8] = {};
    // Differs from both counts the device will report, so a call that never writes it is noticed.
    DWORD returned = 99;
    log_.ioReturned = 8;
    ASSERT_TRUE(DeviceIoControl(h, 0x222004, in, sizeof in, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(returned, 8u);
    // The device writes 0x5A into the first output byte, so finding it here proves that the
    // caller's buffer received the output.
    EXPECT_EQ(out[0], 0x5A);
    ASSERT_EQ(log_.calls.size(), 1u);
    EXPECT_EQ(log_.calls[0].code, 0x222004u);
    EXPECT_EQ(log_.calls[0].input, std::vector<BYTE>({1, 2, 3}));
    EXPECT_EQ(log_.calls[0].outSize, 8u);

    // A failure still reports the count (ERROR_MORE_DATA: part of the output came back).
    log_.ioError = ERROR_MORE_DATA;
    log_.ioReturned = 4;
    EXPECT_FALSE(DeviceIoControl(h, 0x222008, nullptr, 0, out, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(returned, 4u);
}

TEST_F(DeviceIo, BadArgumentsAndOtherHandlesAreRefused)
{
    FileHandle h(CreateFileA("\\\\.\\KzDevice", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h.valid());
    DWORD returned = 0;
    OVERLAPPED overlapped{};
    // With no OVERLAPPED the count pointer is required, and the next call shows that an OVERLAPPED
    // is refused even when the count pointer is present.
    EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, &returned, &overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(DeviceIoControl(reinterpret_cast<HANDLE>(0x7777), 1, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    CKzTestTempDir dir;
    FileHandle file(OpenTestFile(dir.File("plain.bin"), GENERIC_READ | GENERIC_WRITE, CREATE_NEW));
    ASSERT_TRUE(file.valid());
    // The handle is valid but names an ordinary file, so the error concerns the function and not
    // the handle.
    EXPECT_FALSE(DeviceIoControl(file, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    // Each refusal above must happen before the device is called.
    EXPECT_TRUE(log_.calls.empty());
}

// Two handles refer to one open device. Closing the first must neither destroy the device nor
// hinder requests through the copy; only the second close brings the count to 1.
TEST_F(DeviceIo, TheDeviceClosesWithItsLastHandle)
{
    HANDLE h = CreateFileA("\\\\.\\KzDevice", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(log_.closed, 0);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(copy, 7, nullptr, 0, nullptr, 0, &returned, nullptr));
    ASSERT_TRUE(CloseHandle(copy));
    EXPECT_EQ(log_.closed, 1);
}

} // namespace
