// Opening, deleting and querying files by name: the dispositions, the errors, separators
// and wide names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "file_test_support.h"

namespace {

constexpr const char* kContent = "existing content";

// One row of the disposition table: the state before the call and what must hold after it. Each
// row is run through both the narrow and the wide call, so a row must not depend on the form of
// the name.
struct SDispositionCase {
    const char* name;
    DWORD disposition;
    // When true, the file is written with kContent before the call, so kContent in contentAfter
    // means untouched and "" means truncated.
    bool exists;
    bool opens;
    DWORD error; // the last error after the call
    const char* contentAfter; // null: no file afterwards
};

// googletest finds this overload by argument-dependent lookup and prints the case name in a
// failure instead of the raw bytes of the struct. It must stay in the namespace of the struct.
void PrintTo(const SDispositionCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileDisposition : public testing::TestWithParam<std::tuple<SDispositionCase, bool>> {
protected:
    // googletest builds a new fixture for each test, so no case sees a file that an earlier case
    // left behind.
    CKzTestTempDir dir_;
};

TEST_P(FileDisposition, OpensCreatesAndTruncatesByTheWindowsRules)
{
    const SDispositionCase& c = std::get<0>(GetParam());
    const bool wide = std::get<1>(GetParam());
    const std::string path = dir_.File("file.bin");
    if (c.exists)
        KzWriteFile(path, kContent);

    // A value that no row expects. Rows with ERROR_SUCCESS therefore pass only if the call itself
    // resets the last error on success, and a call that leaves it alone is caught.
    SetLastError(12345);
    FileHandle file(wide ? CreateFileW(KzUtf8ToUtf16(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr)
                         : OpenTestFile(path, GENERIC_READ | GENERIC_WRITE, c.disposition));
    EXPECT_EQ(GetLastError(), c.error);
    ASSERT_EQ(file.valid(), c.opens);
    if (c.opens) {
        // CreateFile reports failure with INVALID_HANDLE_VALUE, not null, so a null handle would
        // not count as a refusal and is ruled out separately.
        EXPECT_NE(file.h, nullptr);
    }
    // The handle from the call is still in scope here, so the content is checked while the file is
    // open with share mode 0.
    if (c.contentAfter) {
        EXPECT_EQ(KzReadFile(path), c.contentAfter);
    } else {
        EXPECT_FALSE(Exists(path));
    }
}

// Ten rows in two name forms give twenty tests. CREATE_ALWAYS and OPEN_ALWAYS on an existing file
// succeed and still set ERROR_ALREADY_EXISTS, which is how a caller learns that the file was
// there; so a last error other than zero does not mean failure in those two rows.
INSTANTIATE_TEST_SUITE_P(
    Table, FileDisposition,
    testing::Combine(
        testing::Values(
            SDispositionCase{"CreateNewMissing", CREATE_NEW, false, true, Code(ERROR_SUCCESS), ""},
            SDispositionCase{"CreateNewExisting", CREATE_NEW, true, false, Code(ERROR_FILE_EXISTS), kContent},
            SDispositionCase{"CreateAlwaysMissing", CREATE_ALWAYS, false, true, Code(ERROR_SUCCESS), ""},
            SDispositionCase{"CreateAlwaysExisting", CREATE_ALWAYS, true, true, Code(ERROR_ALREADY_EXISTS), ""},
            SDispositionCase{"OpenExistingMissing", OPEN_EXISTING, false, false, Code(ERROR_FILE_NOT_FOUND), nullptr},
            SDispositionCase{"OpenExistingExisting", OPEN_EXISTING, true, true, Code(ERROR_SUCCESS), kContent},
            SDispositionCase{"OpenAlwaysMissing", OPEN_ALWAYS, false, true, Code(ERROR_SUCCESS), ""},
            SDispositionCase{"OpenAlwaysExisting", OPEN_ALWAYS, true, true, Code(ERROR_ALREADY_EXISTS), kContent},
            SDispositionCase{"TruncateExistingMissing", TRUNCATE_EXISTING, false, false, Code(ERROR_FILE_NOT_FOUND),
                             nullptr},
            SDispositionCase{"TruncateExistingExisting", TRUNCATE_EXISTING, true, true, Code(ERROR_SUCCESS), ""}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<SDispositionCase, bool>>& info) {
        // Test names must be unique within the suite, so the form is appended: the first row
        // becomes CreateNewMissingNarrow and CreateNewMissingWide. Only letters, digits and
        // underscores are valid in the names.
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Wide" : "Narrow");
    });

// Refused opens: each leaves no handle, the error, and no new file behind.
struct SRefusalCase {
    const char* name;
    const char* relative; // under the test folder; null for a null name, "" for an empty one
    DWORD access;
    DWORD disposition;
    DWORD flags;
    DWORD error;
};

void PrintTo(const SRefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each case starts with a folder, a plain file and a FIFO, to which the table's relative names
// refer. Renaming one of them here turns its rows into missing-file cases with other errors.
class FileRefusal : public testing::TestWithParam<SRefusalCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir(dir_.File("folder").c_str(), 0755), 0);
        KzWriteFile(dir_.File("plain.txt"), kContent);
        // An ordinary blocking open of a FIFO for reading waits until a writer appears. The Fifo
        // row has no writer, so the refusal has to come without such a wait or the test hangs.
        ASSERT_EQ(mkfifo(dir_.File("fifo").c_str(), 0644), 0);
    }
    CKzTestTempDir dir_;
};

TEST_P(FileRefusal, FailsWithTheWindowsError)
{
    const SRefusalCase& c = GetParam();
    // An empty name has to reach the call empty, so it is not joined to the test folder. A null
    // name also gives an empty string here, but the call below tests the pointer again and passes
    // null.
    const std::string path = c.relative && *c.relative ? dir_.File(c.relative) : std::string();
    SetLastError(0);
    HANDLE h = CreateFileA(c.relative ? path.c_str() : nullptr, c.access, 0, nullptr, c.disposition, c.flags, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
    // Holds for the rows DispositionZero, DispositionSix and Overlapped, whose folder exists, so a
    // file could really have been created before the refusal.
    if (c.relative && std::string(c.relative) == "new.txt") {
        EXPECT_FALSE(Exists(path));
    }
    // Checked after every row, but it matters most for TruncateWithoutWrite, which names this
    // file: the arguments must be refused before anything is cut.
    EXPECT_EQ(KzReadFile(dir_.File("plain.txt")), kContent);
}

// The valid dispositions run from CREATE_NEW (1) to TRUNCATE_EXISTING (5), so 0 and 6 are the
// nearest values outside. A folder is denied for the open dispositions, but CREATE_NEW on it
// reports that the name exists. A missing parent, or a file used as one, is a path error and not a
// file error.
INSTANTIATE_TEST_SUITE_P(
    Table, FileRefusal,
    testing::Values(
        SRefusalCase{"MissingFolder", "nothere/new.txt", GENERIC_READ, OPEN_EXISTING, 0, Code(ERROR_PATH_NOT_FOUND)},
        SRefusalCase{"MissingFolderCreate", "nothere/new.txt", GENERIC_WRITE, CREATE_ALWAYS, 0,
                     Code(ERROR_PATH_NOT_FOUND)},
        SRefusalCase{"MissingFolderBackslashes", "nothere\\deeper\\new.txt", GENERIC_WRITE, CREATE_NEW, 0,
                     Code(ERROR_PATH_NOT_FOUND)},
        SRefusalCase{"FileAsFolder", "plain.txt/new.txt", GENERIC_READ, OPEN_ALWAYS, 0, Code(ERROR_PATH_NOT_FOUND)},
        SRefusalCase{"FolderForReading", "folder", GENERIC_READ, OPEN_EXISTING, 0, Code(ERROR_ACCESS_DENIED)},
        SRefusalCase{"FolderForWriting", "folder", GENERIC_WRITE, OPEN_EXISTING, 0, Code(ERROR_ACCESS_DENIED)},
        SRefusalCase{"FolderOpenAlways", "folder", GENERIC_READ, OPEN_ALWAYS, 0, Code(ERROR_ACCESS_DENIED)},
        SRefusalCase{"FolderCreateNew", "folder", GENERIC_WRITE, CREATE_NEW, 0, Code(ERROR_FILE_EXISTS)},
        SRefusalCase{"Fifo", "fifo", GENERIC_READ, OPEN_EXISTING, 0, Code(ERROR_ACCESS_DENIED)},
        SRefusalCase{"NullName", nullptr, GENERIC_READ, OPEN_EXISTING, 0, Code(ERROR_INVALID_PARAMETER)},
        SRefusalCase{"EmptyName", "", GENERIC_READ, OPEN_EXISTING, 0, Code(ERROR_PATH_NOT_FOUND)},
        SRefusalCase{"DispositionZero", "new.txt", GENERIC_WRITE, 0, 0, Code(ERROR_INVALID_PARAMETER)},
        SRefusalCase{"DispositionSix", "new.txt", GENERIC_WRITE, 6, 0, Code(ERROR_INVALID_PARAMETER)},
        SRefusalCase{"TruncateWithoutWrite", "plain.txt", GENERIC_READ, TRUNCATE_EXISTING, 0,
                     Code(ERROR_INVALID_PARAMETER)},
        SRefusalCase{"Overlapped", "new.txt", GENERIC_WRITE, CREATE_NEW, FILE_FLAG_OVERLAPPED,
                     Code(ERROR_NOT_SUPPORTED)}),
    [](const testing::TestParamInfo<SRefusalCase>& info) { return std::string(info.param.name); });

// The unit 0xD800 opens a surrogate pair, and the terminator follows it instead of the second
// half. Such a name has no UTF-8 form, so it must be refused rather than altered into the name of
// some other file.
TEST(CreateFile, WideNameThatIsNotUtf16IsRefused)
{
    CKzTestTempDir dir;
    std::u16string name = KzUtf8ToUtf16(dir.File("x"));
    name.push_back(static_cast<char16_t>(0xD800)); // a lone surrogate
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), Code(ERROR_INVALID_NAME));
}

TEST(CreateFile, WideNamesAreTheFilesUtf8Names)
{
    CKzTestTempDir dir;
    // Seven characters precede the extension: seven UTF-16 units but twelve bytes of UTF-8, since
    // the accented letter takes two bytes and the last two characters three each. A conversion
    // that copied units to bytes would fail here.
    const std::string utf8 = dir.File("caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt");
    FileHandle file(CreateFileW(KzUtf8ToUtf16(utf8).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid());
    struct stat st;
    // stat takes the bytes as they are, so it confirms the name on disk without going through the
    // conversion under test.
    EXPECT_EQ(stat(utf8.c_str(), &st), 0);
    EXPECT_EQ(GetFileAttributesW(KzUtf8ToUtf16(utf8).c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(KzUtf8ToUtf16(Backslashed(utf8)).c_str()));
    EXPECT_NE(stat(utf8.c_str(), &st), 0);
}

TEST(CreateFile, BackslashesAndSlashesNameTheSameFile)
{
    CKzTestTempDir dir;
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
    const std::string path = dir.File("sub/data.bin");
    {
        FileHandle file(OpenTestFile(Backslashed(path), GENERIC_WRITE, CREATE_NEW));
        ASSERT_TRUE(file.valid());
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
    }
    EXPECT_EQ(KzReadFile(path), "abc");
    std::string mixed = path;
    // Only the last separator is changed, so this path carries both kinds at once.
    mixed[mixed.rfind('/')] = '\\';
    EXPECT_EQ(GetFileAttributesA(mixed.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA(Backslashed(dir.File("sub")).c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    FileHandle again(OpenTestFile(mixed, GENERIC_READ, OPEN_EXISTING));
    EXPECT_TRUE(again.valid());
    // The handle `again` is still in scope, so the name is removed while the file is open.
    EXPECT_TRUE(DeleteFileA(Backslashed(path).c_str()));
    EXPECT_FALSE(Exists(path));
}

TEST(CreateFile, PermissionsDenyAccess)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    CKzTestTempDir dir;
    const std::string path = dir.File("readonly.txt");
    KzWriteFile(path, kContent);
    // Mode 0444 takes the write permission from everyone, the owner included, and leaves reading,
    // which the last open below relies on.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(OpenTestFile(path, GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), Code(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetFileAttributesA(path.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    // On Linux, removing a name needs write permission on the folder, not on the file, and the
    // test owns this folder. A bare unlink would succeed, so the refusal depends on a check of the
    // file's own mode.
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_EQ(GetLastError(), Code(ERROR_ACCESS_DENIED));
    FileHandle reading(OpenTestFile(path, GENERIC_READ, OPEN_EXISTING));
    EXPECT_TRUE(reading.valid());
}

// Unbuffered transfers need the buffer address, the byte count and the file offset to be multiples
// of the device's block size. The test keeps all three at multiples of 4096, which also covers
// devices with 512-byte sectors.
TEST(CreateFile, NoBufferingMovesAlignedBlocks)
{
    CKzTestTempDir dir;
    const std::string path = dir.File("direct.bin");
    constexpr size_t kBlock = 4096;
    // Memory from aligned_alloc must go back through free, so the pointer carries that as its
    // deleter; the default delete would be undefined behaviour.
    std::unique_ptr<char, decltype(&std::free)> out(static_cast<char*>(std::aligned_alloc(kBlock, 2 * kBlock)),
                                                   &std::free);
    std::unique_ptr<char, decltype(&std::free)> in(static_cast<char*>(std::aligned_alloc(kBlock, 2 * kBlock)),
                                                  &std::free);
    for (size_t i = 0; i < 2 * kBlock; ++i)
        out.get()[i] = static_cast<char>(i * 7);
    FileHandle file(OpenTestFile(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_FLAG_NO_BUFFERING));
    ASSERT_TRUE(file.valid());
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, out.get(), 2 * kBlock, &done, nullptr));
    EXPECT_EQ(done, 2 * kBlock);
    ASSERT_EQ(SetFilePointer(file, static_cast<LONG>(kBlock), nullptr, FILE_BEGIN), kBlock);
    ASSERT_TRUE(ReadFile(file, in.get(), static_cast<DWORD>(kBlock), &done, nullptr));
    EXPECT_EQ(done, kBlock);
    // The lengths are given explicitly because the pattern contains zero bytes, the first at index
    // 0, where a plain C string would end.
    EXPECT_EQ(std::string(in.get(), kBlock), std::string(out.get() + kBlock, kBlock));
    EXPECT_EQ(GetFileSize(file, nullptr), 2 * kBlock);
}

// The error tells which part of the path is missing: the last name alone gives
// ERROR_FILE_NOT_FOUND, a folder before it ERROR_PATH_NOT_FOUND.
TEST(FileAttributes, MissingFilesAndFolders)
{
    CKzTestTempDir dir;
    EXPECT_EQ(GetFileAttributesA(dir.File("missing.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), Code(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesA(dir.File("missing/file.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), Code(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(nullptr), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), Code(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetFileAttributesA(dir.Path().c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

TEST(DeleteFile, RemovesFilesAndRefusesWhatIsNone)
{
    CKzTestTempDir dir;
    const std::string path = dir.File("gone.txt");
    KzWriteFile(path, kContent);
    EXPECT_TRUE(DeleteFileA(path.c_str()));
    EXPECT_FALSE(Exists(path));

    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_EQ(GetLastError(), Code(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileA(dir.File("missing/gone.txt").c_str()));
    EXPECT_EQ(GetLastError(), Code(ERROR_PATH_NOT_FOUND));
    // A folder exists but is no file, so it is denied rather than reported missing, and the next
    // check shows that it is still there.
    EXPECT_FALSE(DeleteFileA(dir.Path().c_str()));
    EXPECT_EQ(GetLastError(), Code(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetFileAttributesA(dir.Path().c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_FALSE(DeleteFileA(""));
    EXPECT_EQ(GetLastError(), Code(ERROR_PATH_NOT_FOUND));
}

// On Linux, deleting removes the name at once, while the data lives until the last descriptor
// closes. The read after the deletion must therefore still return all 16 bytes.
TEST(DeleteFile, AnOpenFileGoesAndItsHandleStaysUsable)
{
    CKzTestTempDir dir;
    const std::string path = dir.File("open.txt");
    KzWriteFile(path, kContent);
    FileHandle file(OpenTestFile(path, GENERIC_READ, OPEN_EXISTING));
    ASSERT_TRUE(file.valid());
    ASSERT_TRUE(DeleteFileA(path.c_str()));
    EXPECT_FALSE(Exists(path));
    char buffer[64] = {};
    DWORD done = 0;
    ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), kContent);
}

} // namespace
