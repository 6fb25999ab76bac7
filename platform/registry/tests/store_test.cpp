// The store's file: where it is, what happens on a file that is not a registry, a
// change of KZ_REGISTRY, a fork, and batches.
#include <sqlite3.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "registry_fixture.h"

namespace {

// Every call on a store that is not a registry fails with the same error, and the file
// stays as it was.
void ExpectRefused(const std::string& path, LONG expected)
{
    const std::string before = KzReadFile(path);
    HKEY key = nullptr;
    DWORD size = 0;
    const DWORD v = 1;
    WCHAR name[8];
    DWORD nameSize = 8;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              expected);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key), expected);
    // The calls from here on use predefined handles, because a refused store never yields an
    // opened key to test with.
    EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), expected);
    EXPECT_EQ(RegQueryValueExW(HKEY_CURRENT_USER, u"V", nullptr, nullptr, nullptr, &size), expected);
    EXPECT_EQ(RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), expected);
    // Closing a predefined handle succeeds even though the store behind it is refused.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(KzReadFile(path), before);
}

TEST_F(RegistryTest, GarbageFileIsNotARegistry)
{
    std::string garbage;
    // The bytes are the same on each run, so a failure can be repeated. The largest product, 8191
    // * 7919, is about 65 million and fits an int.
    for (int i = 0; i < 8192; ++i)
        garbage.push_back(static_cast<char>((i * 7919) >> 3));
    KzWriteFile(path_, garbage);
    ExpectRefused(path_, ERROR_NOT_REGISTRY_FILE);
}

TEST_F(RegistryTest, ShortTextFileIsNotARegistry)
{
    // At 33 bytes the file is shorter than the 100-byte header of a SQLite database, so this
    // covers content too short to hold one.
    KzWriteFile(path_, "[HKEY_LOCAL_MACHINE]\n\"a\"=dword:1\n");
    ExpectRefused(path_, ERROR_NOT_REGISTRY_FILE);
}

// The file is a valid database with a table of its own: being readable by SQLite is not enough to
// be accepted.
TEST_F(RegistryTest, OtherSqliteDatabaseIsNotARegistry)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE keys(x); INSERT INTO keys VALUES(1);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before the check, so that this connection holds no lock and the file is complete when
    // its bytes are first read.
    sqlite3_close(db);
    ExpectRefused(path_, ERROR_NOT_REGISTRY_FILE);
}

// Only user_version differs from a working store here, and the error is the same as for a foreign
// file.
TEST_F(RegistryTest, RegistryOfAnotherSchemaVersionIsRefused)
{
    ASSERT_EQ(SetDword(HKEY_CURRENT_USER, u"V", 1), ERROR_SUCCESS);  // creates the store
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // Reopen: a change of KZ_REGISTRY and back makes the process open the file anew.
    setenv("KZ_REGISTRY", (dir_ + "/other.db").c_str(), 1);
    // This call makes the process really switch to the other file. Without it, the path would look
    // unchanged at the next call and the altered version would not be read.
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, u"V", 1), ERROR_SUCCESS);
    setenv("KZ_REGISTRY", path_.c_str(), 1);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(HKEY_CURRENT_USER, u"V", nullptr, nullptr, nullptr, &size), ERROR_NOT_REGISTRY_FILE);
}

// A file of zero length counts as a new store, unlike the other files without registry content
// above.
TEST_F(RegistryTest, EmptyFileBecomesARegistry)
{
    KzWriteFile(path_, "");
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, u"V", 1), ERROR_SUCCESS);
    EXPECT_EQ(Query(HKEY_CURRENT_USER, u"V"), (std::vector<BYTE>{1, 0, 0, 0}));
}

// Neither a nor b exists beforehand, so the first write has to make the folders as well as the
// file.
TEST_F(RegistryTest, StoreFolderIsCreated)
{
    const std::string nested = dir_ + "/a/b/registry.db";
    setenv("KZ_REGISTRY", nested.c_str(), 1);
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, u"V", 1), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(nested));
}

TEST_F(RegistryTest, DefaultFileIsUnderTheUserDataFolder)
{
    unsetenv("KZ_REGISTRY");
    // Points the default location into the test's temporary folder, which keeps the test away from
    // the user's real registry file.
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, u"V", 1), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/orlune/registry.db"));
}

// A handle belongs to the store it was opened on. After the switch it is refused, so its write
// cannot land in the new file, and after switching back the test opens the key afresh.
TEST_F(RegistryTest, ChangingTheFileInvalidatesOpenHandles)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\First");
    ASSERT_EQ(SetDword(key, u"V", 1), ERROR_SUCCESS);
    setenv("KZ_REGISTRY", (dir_ + "/second.db").c_str(), 1);
    EXPECT_EQ(SetDword(key, u"V", 2), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\First"), nullptr);
    setenv("KZ_REGISTRY", path_.c_str(), 1);
    HKEY again = Open(HKEY_CURRENT_USER, u"Software\\First");
    ASSERT_NE(again, nullptr);
    // Still 1, so the refused write of 2 did not reach the first file either.
    EXPECT_EQ(Query(again, u"V"), (std::vector<BYTE>{1, 0, 0, 0}));
}

// A SQLite connection must not be carried across a fork, so the child needs one of its own, while
// the key handle it inherited has to keep working.
TEST_F(RegistryTest, ForkedChildUsesItsOwnConnection)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Fork");
    ASSERT_EQ(SetDword(key, u"Parent", 1), ERROR_SUCCESS);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The inherited handle and predefined keys work in the child.
        std::vector<BYTE> seen = Query(key, u"Parent");
        const bool ok = seen == std::vector<BYTE>{1, 0, 0, 0} && SetDword(key, u"Child", 2) == ERROR_SUCCESS;
        // The result travels as the exit status, since a failed check in the child would not reach
        // the parent's test run. _exit also skips the exit handlers and buffered output copied
        // from the parent.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Read through the parent's handle, opened before the fork: the child's write is visible, and
    // the next line shows that the parent can still write.
    EXPECT_EQ(Query(key, u"Child"), (std::vector<BYTE>{2, 0, 0, 0}));
    EXPECT_EQ(SetDword(key, u"AfterFork", 3), ERROR_SUCCESS);
}

TEST_F(RegistryTest, BatchCommitsOrLeavesNothing)
{
    ASSERT_EQ(KzRegBeginTransaction(), ERROR_SUCCESS);
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Batch\\Rolled");
    ASSERT_EQ(SetDword(key, u"V", 1), ERROR_SUCCESS);
    const BYTE three[3] = {};
    // Three bytes cannot form a REG_DWORD. The call is refused, but the batch stays open and still
    // has to be ended.
    EXPECT_EQ(RegSetValueExW(key, u"Bad", 0, REG_DWORD, three, 3), ERROR_INVALID_PARAMETER);
    // FALSE drops everything since the begin, including the Batch level that was created on the
    // way to Rolled.
    ASSERT_EQ(KzRegEndTransaction(FALSE), ERROR_SUCCESS);
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Batch"), nullptr);

    // The second batch is committed. The delete inside it is refused because Batch already has the
    // subkey Kept, so calls in a batch see its uncommitted changes.
    ASSERT_EQ(KzRegBeginTransaction(), ERROR_SUCCESS);
    key = Create(HKEY_CURRENT_USER, u"Software\\Batch\\Kept");
    ASSERT_EQ(SetDword(key, u"V", 1), ERROR_SUCCESS);
    // A failing call inside the batch undoes only itself.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Batch"), ERROR_ACCESS_DENIED);
    ASSERT_EQ(KzRegEndTransaction(TRUE), ERROR_SUCCESS);
    HKEY kept = Open(HKEY_CURRENT_USER, u"Software\\Batch\\Kept");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(Query(kept, u"V"), (std::vector<BYTE>{1, 0, 0, 0}));

    EXPECT_EQ(KzRegEndTransaction(TRUE), ERROR_INVALID_FUNCTION);  // none open
}

}  // namespace
