// Reads, writes, the file position, sizes and closing of file handles.
#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

#include "file_test_support.h"

namespace {

// Each test gets its own folder and one path in it. Make always rewrites that file from scratch,
// so calling it again within a test discards what the test wrote before.
class FileIo : public testing::Test {
protected:
    // A new file holding `content`, open for reading and writing at position 0.
    HANDLE Make(const std::string& content, DWORD access = GENERIC_READ | GENERIC_WRITE)
    {
        KzWriteFile(path_, content);
        return OpenTestFile(path_, access, OPEN_EXISTING);
    }
    // A move of zero bytes from the current position changes nothing and reports where the handle
    // stands, so this can be called between any two steps of a test.
    static LONGLONG Position(HANDLE h)
    {
        LARGE_INTEGER position{};
        LARGE_INTEGER zero{};
        EXPECT_TRUE(SetFilePointerEx(h, zero, &position, FILE_CURRENT));
        return position.QuadPart;
    }
    // Issues a single read and cuts the string to the bytes delivered, so a result shorter than
    // `count` means that the end of the file was reached, not that the read failed.
    static std::string ReadAll(HANDLE h, DWORD count)
    {
        std::string bytes(count, '\0');
        DWORD done = 0;
        EXPECT_TRUE(ReadFile(h, bytes.data(), count, &done, nullptr));
        bytes.resize(done);
        return bytes;
    }

    CKzTestTempDir dir_;
    // Built from dir_, and members are initialised in the order of declaration, so dir_ must stay
    // above it.
    std::string path_ = dir_.File("io.bin");
};

TEST_F(FileIo, WriteSeekReadSizeAndTruncate)
{
    FileHandle file(OpenTestFile(path_, GENERIC_READ | GENERIC_WRITE, CREATE_NEW));
    ASSERT_TRUE(file.valid());
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, "hello world", 11, &done, nullptr));
    EXPECT_EQ(done, 11u);
    EXPECT_EQ(Position(file), 11);
    // Starts at a value other than zero to show that the high half of the size is really written.
    DWORD high = 77;
    EXPECT_EQ(GetFileSize(file, &high), 11u);
    EXPECT_EQ(high, 0u);

    // At the end a read succeeds with nothing.
    EXPECT_EQ(ReadAll(file, 5), "");
    ASSERT_EQ(SetFilePointer(file, 6, nullptr, FILE_BEGIN), 6u);
    // Asks for 100 bytes where five remain: a short read is a success.
    EXPECT_EQ(ReadAll(file, 100), "world");

    ASSERT_EQ(SetFilePointer(file, 5, nullptr, FILE_BEGIN), 5u);
    // The file ends at the current position, so the seek to 5 before it decides what is kept.
    ASSERT_TRUE(SetEndOfFile(file));
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 5);
    EXPECT_EQ(KzReadFile(path_), "hello");

    // Extending fills with zeros.
    ASSERT_EQ(SetFilePointer(file, 8, nullptr, FILE_BEGIN), 8u);
    ASSERT_TRUE(SetEndOfFile(file));
    ASSERT_TRUE(FlushFileBuffers(file));
    // The length is spelled out because a literal taken as a C string would stop at the first zero
    // and lose the three added bytes.
    EXPECT_EQ(KzReadFile(path_), std::string("hello\0\0\0", 8));

    // Writing beyond the end leaves a zero-filled gap.
    ASSERT_EQ(SetFilePointer(file, 2, nullptr, FILE_END), 10u);
    // The end was at 8 and the seek went two further, so this byte lands at offset 10 and the file
    // grows to 11.
    ASSERT_TRUE(WriteFile(file, "!", 1, &done, nullptr));
    EXPECT_EQ(KzReadFile(path_), std::string("hello\0\0\0\0\0!", 11));
}

TEST_F(FileIo, LargeTransfersMoveEveryByte)
{
    // 3 MiB and 17 bytes, 3145745 in all, so transfers done in round blocks leave an odd remainder
    // that must not be dropped.
    std::vector<char> out(3 * 1024 * 1024 + 17);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(i * 131 + 7);
    FileHandle file(OpenTestFile(path_, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS));
    ASSERT_TRUE(file.valid());
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &done, nullptr));
    EXPECT_EQ(done, out.size());
    ASSERT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0u);
    // The buffer is 100 bytes larger than the file, so the read has to stop at the end and report
    // the smaller count.
    std::vector<char> in(out.size() + 100);
    ASSERT_TRUE(ReadFile(file, in.data(), static_cast<DWORD>(in.size()), &done, nullptr));
    EXPECT_EQ(done, out.size());
    in.resize(done);
    EXPECT_TRUE(in == out);
}

// One seek from position 4 in a file of ten bytes. A negative `position` is no offset but marks a
// row in which the call must fail and the handle must stay where it was.
struct SSeekCase {
    const char* name;
    LONG distance;
    DWORD method;
    LONGLONG position; // afterwards; -1: refused and left at 4
    DWORD error;
};

void PrintTo(const SSeekCase& c, std::ostream* os)
{
    *os << c.name;
}

// FileIo is already a googletest fixture, so only the parameter interface is added; deriving from
// TestWithParam as well would bring in a second Test base.
class FileSeek : public FileIo, public testing::WithParamInterface<SSeekCase> {
};

TEST_P(FileSeek, MovesFromTheOriginOrRefuses)
{
    const SSeekCase& c = GetParam();
    FileHandle file(Make("0123456789"));
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(SetFilePointer(file, 4, nullptr, FILE_BEGIN), 4u);
    // Success must overwrite this with ERROR_SUCCESS, since a caller without a high part tells
    // position 0xFFFFFFFF from a failure only by the last error.
    SetLastError(12345);
    const DWORD result = SetFilePointer(file, c.distance, nullptr, c.method);
    EXPECT_EQ(GetLastError(), c.error);
    if (c.position < 0) {
        EXPECT_EQ(result, INVALID_SET_FILE_POINTER);
        EXPECT_EQ(Position(file), 4);
    } else {
        EXPECT_EQ(result, static_cast<DWORD>(c.position));
        EXPECT_EQ(Position(file), c.position);
    }
}

// CurrentBack goes from 4 by -2 to 2, EndBack from 10 by -1 to 9, and BeyondTheEnd from 10 by 5 to
// 15, which is allowed. BeforeTheStartFromEnd would reach 10 - 11 = -1 and is refused. Method 3 is
// the first value after FILE_END.
INSTANTIATE_TEST_SUITE_P(
    Table, FileSeek,
    testing::Values(SSeekCase{"Begin", 3, FILE_BEGIN, 3, Code(ERROR_SUCCESS)},
                    SSeekCase{"CurrentBack", -2, FILE_CURRENT, 2, Code(ERROR_SUCCESS)},
                    SSeekCase{"CurrentForward", 3, FILE_CURRENT, 7, Code(ERROR_SUCCESS)},
                    SSeekCase{"EndBack", -1, FILE_END, 9, Code(ERROR_SUCCESS)},
                    SSeekCase{"BeyondTheEnd", 5, FILE_END, 15, Code(ERROR_SUCCESS)},
                    SSeekCase{"BeforeTheStartFromCurrent", -5, FILE_CURRENT, -1, Code(ERROR_NEGATIVE_SEEK)},
                    SSeekCase{"BeforeTheStart", -1, FILE_BEGIN, -1, Code(ERROR_NEGATIVE_SEEK)},
                    SSeekCase{"BeforeTheStartFromEnd", -11, FILE_END, -1, Code(ERROR_NEGATIVE_SEEK)},
                    SSeekCase{"UnknownMethod", 1, 3, -1, Code(ERROR_INVALID_PARAMETER)}),
    [](const testing::TestParamInfo<SSeekCase>& info) { return std::string(info.param.name); });

TEST_F(FileIo, PositionsBeyondFourGigabytes)
{
    FileHandle file(Make(""));
    ASSERT_TRUE(file.valid());
    LONG high = 1;
    SetLastError(12345);
    // The high part is read as input and written as output: 1 and 0x10 together give 0x100000010,
    // and the return value is its low half.
    EXPECT_EQ(SetFilePointer(file, 0x10, &high, FILE_BEGIN), 0x10u);
    EXPECT_EQ(high, 1);
    EXPECT_EQ(GetLastError(), Code(ERROR_SUCCESS));
    EXPECT_EQ(Position(file), 0x100000010LL);

    // Without a high part the new position must fit in 32 bits.
    ASSERT_EQ(SetFilePointer(file, -2, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), Code(ERROR_NEGATIVE_SEEK));
    high = 0;
    // With a high part the low half counts as unsigned, so these bits mean 4294967294. Without one
    // the same bits are the distance -2, which the call above refuses.
    ASSERT_EQ(SetFilePointer(file, static_cast<LONG>(0xFFFFFFFEu), &high, FILE_BEGIN), 0xFFFFFFFEu);
    EXPECT_EQ(SetFilePointer(file, 1, nullptr, FILE_CURRENT), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), Code(ERROR_SUCCESS)); // a real position, told apart by the last error
    // The target would be 0x100000000, which a 32-bit return value cannot hold. The call must
    // refuse before moving, as the position check below confirms.
    EXPECT_EQ(SetFilePointer(file, 1, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), Code(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Position(file), 0xFFFFFFFFLL);

    // A sparse file of 5 GiB.
    LARGE_INTEGER distance{};
    distance.QuadPart = 5LL << 30;
    ASSERT_TRUE(SetFilePointerEx(file, distance, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    DWORD sizeHigh = 0;
    // 5 GiB is 0x140000000: the low half is 0x40000000 and the high half 1.
    EXPECT_EQ(GetFileSize(file, &sizeHigh), static_cast<DWORD>(5LL << 30));
    EXPECT_EQ(sizeHigh, 1u);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 5LL << 30);

    // A distance that overflows the position is refused.
    distance.QuadPart = INT64_MAX;
    // Adding the largest signed 64-bit value to the 5 GiB end cannot be represented. The sum has
    // to be checked before it is used, and the position stays at 5 GiB.
    EXPECT_FALSE(SetFilePointerEx(file, distance, nullptr, FILE_END));
    EXPECT_EQ(GetLastError(), Code(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Position(file), 5LL << 30);
}

TEST_F(FileIo, HandlesServeOnlyTheAccessTheyWereOpenedWith)
{
    char buffer[4];
    DWORD done = 99;
    {
        FileHandle reading(Make("data", GENERIC_READ));
        ASSERT_TRUE(reading.valid());
        EXPECT_FALSE(WriteFile(reading, "x", 1, &done, nullptr));
        EXPECT_EQ(GetLastError(), Code(ERROR_ACCESS_DENIED));
        // A refused transfer still clears the count, so a caller that reads it after a failure
        // does not see an old number.
        EXPECT_EQ(done, 0u);
        EXPECT_FALSE(SetEndOfFile(reading));
        EXPECT_EQ(GetLastError(), Code(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(FlushFileBuffers(reading));
        EXPECT_EQ(GetLastError(), Code(ERROR_ACCESS_DENIED));
        EXPECT_TRUE(ReadFile(reading, buffer, 4, &done, nullptr));
    }
    {
        FileHandle writing(Make("data", GENERIC_WRITE));
        ASSERT_TRUE(writing.valid());
        EXPECT_FALSE(ReadFile(writing, buffer, 4, &done, nullptr));
        EXPECT_EQ(GetLastError(), Code(ERROR_ACCESS_DENIED));
        // The handle starts at position 0 and opening did not truncate, so only the first letter
        // changes and "data" becomes "Data".
        EXPECT_TRUE(WriteFile(writing, "D", 1, &done, nullptr));
    }
    EXPECT_EQ(KzReadFile(path_), "Data");
    {
        // Access 0 opens the file for queries only: reads and writes are denied, yet the size is
        // available.
        FileHandle query(Make("data", 0));
        ASSERT_TRUE(query.valid());
        EXPECT_FALSE(ReadFile(query, buffer, 4, &done, nullptr));
        EXPECT_EQ(GetLastError(), Code(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(WriteFile(query, "x", 1, &done, nullptr));
        EXPECT_EQ(GetLastError(), Code(ERROR_ACCESS_DENIED));
        EXPECT_EQ(GetFileSize(query, nullptr), 4u);
    }
}

TEST_F(FileIo, TransfersCheckTheirArguments)
{
    FileHandle file(Make("data"));
    ASSERT_TRUE(file.valid());
    char buffer[4];
    DWORD done = 99;
    OVERLAPPED overlapped{};
    EXPECT_FALSE(ReadFile(file, buffer, 4, &done, &overlapped));
    EXPECT_EQ(GetLastError(), Code(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(WriteFile(file, "x", 1, &done, &overlapped));
    EXPECT_EQ(GetLastError(), Code(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(ReadFile(file, buffer, 4, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), Code(ERROR_INVALID_PARAMETER));
    // A null buffer for a count above zero is ERROR_NOACCESS, unlike a null count pointer, which
    // is an invalid parameter. With a count of zero the buffer is not needed, so the null write
    // further down succeeds.
    EXPECT_FALSE(ReadFile(file, nullptr, 4, &done, nullptr));
    EXPECT_EQ(GetLastError(), Code(ERROR_NOACCESS));
    EXPECT_FALSE(WriteFile(file, nullptr, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), Code(ERROR_NOACCESS));
    EXPECT_TRUE(WriteFile(file, nullptr, 0, &done, nullptr));
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(GetFileSizeEx(file, nullptr));
    EXPECT_EQ(GetLastError(), Code(ERROR_INVALID_PARAMETER));
    // None of the calls above may have moved the position or changed the content, including the
    // refused write of "x".
    EXPECT_EQ(Position(file), 0);
    EXPECT_EQ(KzReadFile(path_), "data");
}

// Every file call on a handle that is no open file.
struct SBadHandleCase {
    const char* name;
    // A function instead of a value, because the closed handle and the event exist only once the
    // test is running; it picks one of the two or makes up its own.
    std::function<HANDLE(HANDLE file, HANDLE event)> handle;
};

void PrintTo(const SBadHandleCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileBadHandle : public FileIo, public testing::WithParamInterface<SBadHandleCase> {
};

TEST_P(FileBadHandle, EveryCallFailsWithInvalidHandle)
{
    // The event first, so that it cannot take the closed handle's place.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    HANDLE closed = Make("data");
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(closed));
    // From here on `h` is the handle under test. For the Closed case it matters that no handle is
    // created between the close and the calls below, because a new one could be given the same
    // value.
    const HANDLE h = GetParam().handle(closed, event);

    char buffer[4];
    DWORD done = 99;
    DWORD high = 0;
    LARGE_INTEGER value{};
    EXPECT_FALSE(ReadFile(h, buffer, 4, &done, nullptr));
    EXPECT_EQ(GetLastError(), Code(ERROR_INVALID_HANDLE));
    // The count is cleared even though the handle is bad.
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(WriteFile(h, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), Code(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SetFilePointer(h, 1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), Code(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetFilePointerEx(h, value, nullptr, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), Code(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetFileSize(h, &high), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), Code(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(GetFileSizeEx(h, &value));
    EXPECT_EQ(GetLastError(), Code(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEndOfFile(h));
    EXPECT_EQ(GetLastError(), Code(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FlushFileBuffers(h));
    EXPECT_EQ(GetLastError(), Code(ERROR_INVALID_HANDLE));

    // The event was not touched.
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_EQ(KzReadFile(path_), "data");
}

// The rows cover handles that were never opened, one that is closed, and live objects of another
// kind. INVALID_HANDLE_VALUE deserves its row because the same value is the pseudo-handle of the
// current process. 0x13 is not a multiple of four, as real handle values are.
INSTANTIATE_TEST_SUITE_P(
    Table, FileBadHandle,
    testing::Values(SBadHandleCase{"InvalidHandleValue", [](HANDLE, HANDLE) { return INVALID_HANDLE_VALUE; }},
                    SBadHandleCase{"Null", [](HANDLE, HANDLE) { return HANDLE(nullptr); }},
                    SBadHandleCase{"Closed", [](HANDLE closed, HANDLE) { return closed; }},
                    SBadHandleCase{"Event", [](HANDLE, HANDLE event) { return event; }},
                    SBadHandleCase{"CurrentThread", [](HANDLE, HANDLE) { return GetCurrentThread(); }},
                    SBadHandleCase{"Garbage", [](HANDLE, HANDLE) { return reinterpret_cast<HANDLE>(0x7FFC); }},
                    SBadHandleCase{"Unaligned", [](HANDLE, HANDLE) { return reinterpret_cast<HANDLE>(0x13); }}),
    [](const testing::TestParamInfo<SBadHandleCase>& info) { return std::string(info.param.name); });

// The count includes "." and ".." and the descriptor that opendir itself holds. That surplus is
// the same on each call, so only the difference between two counts has a meaning. It returns 0 if
// the folder cannot be opened.
size_t OpenDescriptors()
{
    size_t count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++count;
        closedir(d);
    }
    return count;
}

TEST_F(FileIo, TheLastCloseClosesTheFileAndDuplicatesShareItsPosition)
{
    const size_t before = OpenDescriptors();
    HANDLE file = Make("0123456789");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    ASSERT_EQ(SetFilePointer(file, 3, nullptr, FILE_BEGIN), 3u);
    // The seek was made through the other handle: the copy reads "34" from offset 3, and the
    // original then stands at 5.
    EXPECT_EQ(ReadAll(copy, 2), "34");
    EXPECT_EQ(Position(file), 5);

    ASSERT_TRUE(CloseHandle(file));
    // The value is dead after its first close even though the file stays open through the copy, so
    // a second close must fail and must not take the copy's reference.
    EXPECT_FALSE(CloseHandle(file));
    EXPECT_EQ(GetLastError(), Code(ERROR_INVALID_HANDLE));
    // One descriptor above the starting count: the duplicate added none of its own, and the first
    // close released none.
    EXPECT_EQ(OpenDescriptors(), before + 1);
    // Continues at offset 5, so the shared position outlives the handle that set it.
    EXPECT_EQ(ReadAll(copy, 2), "56");
    ASSERT_TRUE(CloseHandle(copy));
    EXPECT_EQ(OpenDescriptors(), before);
}

} // namespace
