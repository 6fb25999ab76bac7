// Access rights of open keys and the switch that refuses machine-hive writes.
#include <string>
#include <vector>

#include "registry_fixture.h"

namespace {

// Opens the same key through handles with different rights, showing that the answer depends on the
// handle and not on the key.
TEST_F(RegistryTest, ReadOnlyHandleRefusesWrites)
{
    Create(HKEY_CURRENT_USER, u"Software\\Acl");
    HKEY reader = Open(HKEY_CURRENT_USER, u"Software\\Acl", KEY_READ);
    ASSERT_NE(reader, nullptr);
    HKEY sub = nullptr;
    EXPECT_EQ(SetDword(reader, u"V", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(reader, u"V"), ERROR_ACCESS_DENIED);
    // KEY_ALL_ACCESS is asked for the new subkey; what counts for the refusal is that reader has
    // no right to create one.
    EXPECT_EQ(RegCreateKeyExW(reader, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);

    // Reading needs the query right; enumerating subkeys needs its own.
    HKEY setter = Open(HKEY_CURRENT_USER, u"Software\\Acl", KEY_SET_VALUE);
    ASSERT_NE(setter, nullptr);
    EXPECT_EQ(SetDword(setter, u"V", 1), ERROR_SUCCESS);
    DWORD size = 0;
    // The right to set does not include the right to query, so even asking for the size alone is
    // refused.
    EXPECT_EQ(RegQueryValueExW(setter, u"V", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    WCHAR name[8];
    DWORD nameSize = 8;
    EXPECT_EQ(RegEnumKeyExW(setter, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);

    // MAXIMUM_ALLOWED and the generic rights give what they stand for.
    HKEY all = Open(HKEY_CURRENT_USER, u"Software\\Acl", MAXIMUM_ALLOWED);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(SetDword(all, u"W", 2), ERROR_SUCCESS);
    HKEY generic = Open(HKEY_CURRENT_USER, u"Software\\Acl", GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(SetDword(generic, u"W", 3), ERROR_SUCCESS);
    // The value 3 replaces the 2 written through the other handle and is stored as a little-endian
    // DWORD.
    EXPECT_EQ(Query(generic, u"W"), (std::vector<BYTE>{3, 0, 0, 0}));
    // An existing subkey opens through a read-only handle.
    Create(HKEY_CURRENT_USER, u"Software\\Acl\\Existing");
    // The same handle was refused when the subkey was missing. Here nothing has to be created, so
    // the call amounts to an open.
    EXPECT_EQ(RegCreateKeyExW(reader, u"Existing", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_SUCCESS);
    RegCloseKey(sub);
}

// One write attempt under a hive, with its outcome checked by the switch's state.
struct WriteAttempt {
    const char* label;
    LONG (*attempt)(HKEY root);
};

// GoogleTest finds this by argument type and prints the label in failure messages instead of the
// struct's raw bytes.
void PrintTo(const WriteAttempt& c, std::ostream* os) { *os << c.label; }

LONG CreateKey(HKEY root)
{
    HKEY key = nullptr;
    const LONG rc =
        RegCreateKeyExW(root, u"Software\\KzDeny\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegCloseKey(key);
    return rc;
}

// Nothing is written here: asking for KEY_SET_VALUE is enough to be refused, so the denial already
// comes at the open.
LONG OpenForWriting(HKEY root)
{
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExW(root, u"Software\\KzDeny", 0, KEY_SET_VALUE, &key);
    RegCloseKey(key);
    return rc;
}

// The key exists, so this checks that a create call cannot be used to get a writable handle that a
// plain open would refuse.
LONG CreateExistingForWriting(HKEY root)
{
    HKEY key = nullptr;
    const LONG rc =
        RegCreateKeyExW(root, u"Software\\KzDeny", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
    RegCloseKey(key);
    return rc;
}

LONG SetOnRoot(HKEY root)
{
    const DWORD v = 1;
    return RegSetValueExW(root, u"RootValue", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
}

LONG DeleteKey(HKEY root) { return RegDeleteKeyW(root, u"Software\\KzDeny\\Existing"); }

LONG DeleteValueOnRoot(HKEY root) { return RegDeleteValueW(root, u"Existing"); }

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
const WriteAttempt kWriteAttempts[] = {
    {"create_key", CreateKey},
    {"open_for_writing", OpenForWriting},
    {"create_existing_for_writing", CreateExistingForWriting},
    {"set_value", SetOnRoot},
    {"delete_key", DeleteKey},
    {"delete_value", DeleteValueOnRoot},
};

class DeniedMachineWrite : public RegistryTest, public testing::WithParamInterface<WriteAttempt> {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        // HKEY_CLASSES_ROOT is a view of Software\Classes in the machine hive, so its KzDeny is a
        // different key from the one under HKEY_LOCAL_MACHINE. Each root needs its own targets
        // because a delete that succeeds uses them up.
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT}) {
            Create(root, u"Software\\KzDeny\\Existing");
            ASSERT_EQ(SetDword(root, u"Existing", 1), ERROR_SUCCESS);
        }
    }
};

// The variable is set after SetUp has already used the registry, so the test passes only if later
// changes to it are noticed. The final success also shows that the refused attempt changed
// nothing: a delete would otherwise find its target gone.
TEST_P(DeniedMachineWrite, ByEnvironmentVariable)
{
    setenv("KZ_REGISTRY_DENY_HKLM_WRITES", "1", 1);
    EXPECT_EQ(GetParam().attempt(HKEY_LOCAL_MACHINE), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetParam().attempt(HKEY_CLASSES_ROOT), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetParam().attempt(HKEY_CURRENT_USER), ERROR_SUCCESS);
    unsetenv("KZ_REGISTRY_DENY_HKLM_WRITES");
    EXPECT_EQ(GetParam().attempt(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

// Repeats the check with the function as the switch, and ends on HKEY_CLASSES_ROOT to show that
// the view is released together with the machine hive.
TEST_P(DeniedMachineWrite, ByFunction)
{
    KzRegDenyMachineWrites(TRUE);
    EXPECT_EQ(GetParam().attempt(HKEY_LOCAL_MACHINE), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetParam().attempt(HKEY_CLASSES_ROOT), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetParam().attempt(HKEY_CURRENT_USER), ERROR_SUCCESS);
    KzRegDenyMachineWrites(FALSE);
    EXPECT_EQ(GetParam().attempt(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
}

// Gives names such as Writes/DeniedMachineWrite.ByFunction/create_key in place of numbered ones.
INSTANTIATE_TEST_SUITE_P(Writes, DeniedMachineWrite, testing::ValuesIn(kWriteAttempts),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, DeniedMachineHiveStillReads)
{
    // This handle is opened for writing before the switch goes on, and is used again at the end.
    HKEY writer = Create(HKEY_LOCAL_MACHINE, u"Software\\KzDeny");
    ASSERT_EQ(SetDword(writer, u"V", 7), ERROR_SUCCESS);
    KzRegDenyMachineWrites(TRUE);

    // Reading works; MAXIMUM_ALLOWED gives read rights only, as for a non-administrator.
    HKEY reader = Open(HKEY_LOCAL_MACHINE, u"Software\\KzDeny", KEY_READ);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(Query(reader, u"V"), (std::vector<BYTE>{7, 0, 0, 0}));
    HKEY most = Open(HKEY_LOCAL_MACHINE, u"Software\\KzDeny", MAXIMUM_ALLOWED);
    ASSERT_NE(most, nullptr);
    EXPECT_EQ(Query(most, u"V"), (std::vector<BYTE>{7, 0, 0, 0}));
    EXPECT_EQ(SetDword(most, u"V", 8), ERROR_ACCESS_DENIED);
    HKEY shortForm = nullptr;
    // RegCreateKeyW has no access argument, so an existing key must still open while writes are
    // denied. Only the missing key below, which would have to be created, is refused.
    EXPECT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\KzDeny", &shortForm), ERROR_SUCCESS);
    RegCloseKey(shortForm);
    EXPECT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\KzDeny\\Missing", &shortForm), ERROR_ACCESS_DENIED);

    // A handle opened for writing before the switch is refused once it is on.
    EXPECT_EQ(SetDword(writer, u"V", 9), ERROR_ACCESS_DENIED);
    // The same handle works again without being reopened, so the refusal follows the switch's
    // current state and takes no rights away from the handle.
    KzRegDenyMachineWrites(FALSE);
    EXPECT_EQ(SetDword(writer, u"V", 9), ERROR_SUCCESS);
}

}  // namespace
