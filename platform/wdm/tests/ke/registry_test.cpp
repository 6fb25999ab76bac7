// The registry as drivers reach it: kernel paths over the registry store, the query
// buffer rules (STATUS_BUFFER_TOO_SMALL and STATUS_BUFFER_OVERFLOW exactly) and the
// enumerations.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "kz_test_support.h"
#include "kzwdm/zw.h"
#include "winreg.h"

namespace {

// Checks the kernel-style registry calls against a private store. The fixture points KZ_REGISTRY
// at a file in a temporary folder, creates the service key below and keeps its handle in key_,
// which the tests use directly or as the root of relative paths. Values written through SetDword
// are read back through the query and enumeration calls, and in one test through the Win32
// registry functions, to show that both reach the same data. The environment variable has to be
// set before the first key is opened, and handles a test opens itself are closed by that test.
constexpr const char16_t* kService = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KzTest";

class ZwRegistryTest : public testing::Test {
protected:
    void SetUp() override
    {
        path_ = folder_.File("registry.db");
        // Set before the open below, so that the store behind it is this test's own file.
        setenv("KZ_REGISTRY", path_.c_str(), 1);
        ULONG disposition = 0;
        // TRUE asks for the key to be created when it is absent; the tests then work through this
        // one full-access handle.
        ASSERT_EQ(KzWdmOpenKeyByPath(kService, KEY_ALL_ACCESS, TRUE, &key_, &disposition), STATUS_SUCCESS);
        // A newly created key shows that the store began without it, so no values from an earlier
        // test can disturb the counts and missing-name checks.
        EXPECT_EQ(disposition, static_cast<ULONG>(REG_CREATED_NEW_KEY));
    }

    void TearDown() override
    {
        // key_ is still null when the open in SetUp failed, and TearDown runs even then.
        if (key_)
            ZwClose(key_);
    }

    // Stores the four bytes of value under whatever type the caller names, so a REG_BINARY value
    // can be made from the same number. The ASSERT leaves only this helper when it fails; the
    // calling test goes on.
    void SetDword(const char16_t* name, ULONG value, ULONG type = REG_DWORD)
    {
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, name);
        ASSERT_EQ(ZwSetValueKey(key_, &text, 0, type, &value, sizeof value), STATUS_SUCCESS);
    }

    // With a null root the path must be a full one from \Registry; with a root handle it is
    // relative to that key and has no leading backslash. The caller closes the key after a
    // success.
    NTSTATUS Open(const char16_t* path, HANDLE* key, HANDLE root = nullptr, ACCESS_MASK access = KEY_ALL_ACCESS)
    {
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, path);
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
        return ZwOpenKey(key, access, &oa);
    }

    // Takes paths by the same rules as Open, but makes the key when it is missing and reports
    // through disposition which of the two happened.
    NTSTATUS Create(const char16_t* path, HANDLE* key, ULONG* disposition, HANDLE root = nullptr)
    {
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, path);
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
        return ZwCreateKey(key, KEY_ALL_ACCESS, &oa, 0, nullptr, REG_OPTION_NON_VOLATILE, disposition);
    }

    CKzTestTempDir folder_;
    std::string path_;
    HANDLE key_ = nullptr;
};

struct QueryCase {
    KEY_VALUE_INFORMATION_CLASS informationClass;
    ULONG length;
    NTSTATUS status;
    // The size the whole answer needs, expected even when the call fails for lack of room, so that
    // a caller can allocate it and ask again.
    ULONG resultLength;
};

// The value "Level" is a REG_DWORD: partial 12 + 4; basic 12 + 10; full 20 + 10, data
// at the next 4-byte boundary (32) + 4.
const QueryCase kQueryCases[] = {
    {KeyValuePartialInformation, 0, STATUS_BUFFER_TOO_SMALL, 16},
    {KeyValuePartialInformation, 11, STATUS_BUFFER_TOO_SMALL, 16},
    {KeyValuePartialInformation, 12, STATUS_BUFFER_OVERFLOW, 16},
    {KeyValuePartialInformation, 15, STATUS_BUFFER_OVERFLOW, 16},
    {KeyValuePartialInformation, 16, STATUS_SUCCESS, 16},
    {KeyValuePartialInformation, 20, STATUS_SUCCESS, 16},
    {KeyValueBasicInformation, 11, STATUS_BUFFER_TOO_SMALL, 22},
    {KeyValueBasicInformation, 12, STATUS_BUFFER_OVERFLOW, 22},
    {KeyValueBasicInformation, 22, STATUS_SUCCESS, 22},
    {KeyValueFullInformation, 19, STATUS_BUFFER_TOO_SMALL, 36},
    {KeyValueFullInformation, 20, STATUS_BUFFER_OVERFLOW, 36},
    {KeyValueFullInformation, 35, STATUS_BUFFER_OVERFLOW, 36},
    {KeyValueFullInformation, 36, STATUS_SUCCESS, 36},
    {KeyValueFullInformationAlign64, 40, STATUS_SUCCESS, 36},
    {KeyValuePartialInformationAlign64, 7, STATUS_BUFFER_TOO_SMALL, 12},
    {KeyValuePartialInformationAlign64, 12, STATUS_SUCCESS, 12},
};

// Runs the table against one stored value. Below the fixed header the status is TOO_SMALL and
// nothing is written; from the header up to one byte short of the whole it is OVERFLOW; from the
// whole size on it is SUCCESS. For the Align64 partial class the header is 8 bytes, so 7 is too
// small and 8 + 4 = 12 is enough.
TEST_F(ZwRegistryTest, QueryValueFollowsTheBufferRulesExactly)
{
    SetDword(u"Level", 0x12345678);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"Level");
    for (const QueryCase& c : kQueryCases) {
        // Aligned to 8 for the Align64 classes and for the casts to the information structures
        // below.
        alignas(8) UCHAR buffer[64];
        // The fill makes stray writes visible: a byte that still holds 0xEE was not touched by the
        // query.
        std::memset(buffer, 0xEE, sizeof buffer);
        ULONG resultLength = 0;
        // A length of 0 goes with a null buffer, the way a caller asks only for the size.
        const NTSTATUS status = ZwQueryValueKey(key_, &name, c.informationClass, c.length ? buffer : nullptr,
                                                c.length, &resultLength);
        const std::string label = "class " + std::to_string(c.informationClass) + " length " + std::to_string(c.length);
        EXPECT_EQ(status, c.status) << label;
        EXPECT_EQ(resultLength, c.resultLength) << label;
        // The byte just past the stated length exists only while the length is below the 64 bytes
        // of the array; at length 0 the query never saw the buffer.
        if (c.length > 0 && c.length < 64) {
            EXPECT_EQ(buffer[c.length], 0xEE) << label << ": nothing written past the buffer";
        }
        if (status == STATUS_BUFFER_TOO_SMALL && c.length > 0) {
            EXPECT_EQ(buffer[0], 0xEE) << label << ": nothing written";
        }
        // The fixed fields are expected after an overflow too: with 12 bytes Type and DataLength
        // are filled in, and DataLength gives the full 4, not what fitted. The data itself is
        // compared only after a success.
        if (c.informationClass == KeyValuePartialInformation && status != STATUS_BUFFER_TOO_SMALL) {
            const auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
            EXPECT_EQ(info->Type, static_cast<ULONG>(REG_DWORD)) << label;
            EXPECT_EQ(info->DataLength, 4u) << label;
            if (status == STATUS_SUCCESS) {
                ULONG value;
                std::memcpy(&value, info->Data, 4);
                EXPECT_EQ(value, 0x12345678u);
            }
        }
        if (c.informationClass == KeyValueFullInformation && status == STATUS_SUCCESS) {
            const auto* info = reinterpret_cast<KEY_VALUE_FULL_INFORMATION*>(buffer);
            EXPECT_EQ(info->DataOffset, 32u);
            EXPECT_EQ(info->NameLength, 10u);
            // NameLength counts bytes and the name is not relied on to be terminated, so 10 bytes
            // are read as exactly 5 characters.
            EXPECT_EQ(std::u16string(info->Name, 5), u"Level");
        }
    }
}

TEST_F(ZwRegistryTest, QueryOfAMissingValueOrADwordOfAnotherType)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"Absent");
    UCHAR buffer[20];
    ULONG resultLength = 0;
    EXPECT_EQ(ZwQueryValueKey(key_, &name, KeyValuePartialInformation, buffer, sizeof buffer, &resultLength),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // The same four bytes under another type: the query must hand back the stored type and not
    // assume a REG_DWORD from the size. The answer takes 12 + 4 = 16 of the 20 bytes.
    SetDword(u"Binary", 7, REG_BINARY);
    RtlInitUnicodeString(&name, u"Binary");
    ASSERT_EQ(ZwQueryValueKey(key_, &name, KeyValuePartialInformation, buffer, sizeof buffer, &resultLength),
              STATUS_SUCCESS);
    EXPECT_EQ(reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer)->Type, static_cast<ULONG>(REG_BINARY));
    // The enumeration's end marker is no real class, so it is refused even though the value exists
    // and the buffer is large enough.
    EXPECT_EQ(ZwQueryValueKey(key_, &name, MaxKeyValueInfoClass, buffer, sizeof buffer, &resultLength),
              STATUS_INVALID_PARAMETER);
}

TEST_F(ZwRegistryTest, KernelPathsMapOntoTheStoreTrees)
{
    SetDword(u"KzkDebugMessageLevelsMask", 3);
    HKEY user = nullptr;
    // SYSTEM here and System in kService must name the same key. The Zw handle is still open, so
    // the value has to be visible without closing it first.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KzTest", 0, KEY_READ, &user),
              ERROR_SUCCESS)
        << "the kernel's \\Registry\\Machine is the store's HKEY_LOCAL_MACHINE, names without case";
    DWORD value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(user, u"KzkDebugMessageLevelsMask", nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                               &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 3u);
    RegCloseKey(user);

    HANDLE key = nullptr;
    ULONG disposition = 0;
    // One call is expected to make the whole path: the test does not create KzTestUser before
    // asking for Software beneath it.
    ASSERT_EQ(Create(u"\\Registry\\User\\KzTestUser\\Software", &key, &disposition), STATUS_SUCCESS);
    ZwClose(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, u"KzTestUser\\Software", 0, KEY_READ, &user), ERROR_SUCCESS);
    RegCloseKey(user);

    // Each failure has its own status: a missing key under a known root is a name not found, a
    // path outside the known roots is a path not found, a full path without its leading backslash
    // is bad syntax, and an empty component between two backslashes is an invalid name.
    EXPECT_EQ(Open(u"\\Registry\\Machine\\NoSuchKey", &key), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Open(u"\\Registry\\Elsewhere\\X", &key), STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_EQ(Open(u"\\Device\\X", &key), STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_EQ(Open(u"Registry\\Machine", &key), STATUS_OBJECT_PATH_SYNTAX_BAD);
    EXPECT_EQ(Open(u"\\Registry\\Machine\\System\\\\X", &key), STATUS_OBJECT_NAME_INVALID);
}

TEST_F(ZwRegistryTest, CreateReportsItsDispositionAndRelativePathsStartAtTheRoot)
{
    HANDLE parameters = nullptr;
    ULONG disposition = 0;
    ASSERT_EQ(Create(u"Parameters", &parameters, &disposition, key_), STATUS_SUCCESS);
    EXPECT_EQ(disposition, static_cast<ULONG>(REG_CREATED_NEW_KEY));
    ZwClose(parameters);
    // The second create of the same name must open the key made by the first and say so, although
    // that handle has been closed meanwhile.
    ASSERT_EQ(Create(u"Parameters", &parameters, &disposition, key_), STATUS_SUCCESS);
    EXPECT_EQ(disposition, static_cast<ULONG>(REG_OPENED_EXISTING_KEY));

    alignas(8) UCHAR buffer[512];
    ULONG resultLength = 0;
    ASSERT_EQ(ZwQueryKey(parameters, KeyNameInformation, buffer, sizeof buffer, &resultLength), STATUS_SUCCESS);
    const auto* name = reinterpret_cast<KEY_NAME_INFORMATION*>(buffer);
    // The full name comes back with \REGISTRY\MACHINE in capitals and the rest in the case used at
    // creation. NameLength is in bytes, hence the division by 2.
    EXPECT_EQ(std::u16string(name->Name, name->NameLength / 2),
              u"\\REGISTRY\\MACHINE\\System\\CurrentControlSet\\Services\\KzTest\\Parameters");
    ZwClose(parameters);

    HANDLE opened = nullptr;
    // The whole path in another case, the fixed prefix included, finds the same key.
    EXPECT_EQ(Open(u"\\registry\\machine\\system\\currentcontrolset\\services\\kztest\\PARAMETERS", &opened),
              STATUS_SUCCESS);
    ZwClose(opened);
    // A leading backslash marks a full path, which contradicts a root handle, so the call is
    // refused rather than the root ignored.
    EXPECT_EQ(Open(u"\\Parameters", &opened, key_), STATUS_OBJECT_PATH_SYNTAX_BAD);
}

TEST_F(ZwRegistryTest, EnumerationsEndWithNoMoreEntries)
{
    SetDword(u"One", 1);
    SetDword(u"Two", 2);
    HANDLE child = nullptr;
    ULONG disposition = 0;
    ASSERT_EQ(Create(u"Child", &child, &disposition, key_), STATUS_SUCCESS);
    ZwClose(child);

    std::vector<std::u16string> values;
    alignas(8) UCHAR buffer[256];
    ULONG resultLength = 0;
    // The index rises until the call itself reports the end; the number of values is not asked for
    // beforehand.
    for (ULONG i = 0;; ++i) {
        const NTSTATUS status =
            ZwEnumerateValueKey(key_, i, KeyValueBasicInformation, buffer, sizeof buffer, &resultLength);
        if (status == STATUS_NO_MORE_ENTRIES)
            break;
        ASSERT_EQ(status, STATUS_SUCCESS);
        const auto* info = reinterpret_cast<KEY_VALUE_BASIC_INFORMATION*>(buffer);
        values.emplace_back(info->Name, info->NameLength / 2);
        // Stops the test should the enumeration never report its end.
        ASSERT_LT(i, 10u);
    }
    // Only the count is checked, so the test does not depend on the order in which the values are
    // listed.
    EXPECT_EQ(values.size(), 2u);

    ASSERT_EQ(ZwEnumerateKey(key_, 0, KeyBasicInformation, buffer, sizeof buffer, &resultLength), STATUS_SUCCESS);
    const auto* info = reinterpret_cast<KEY_BASIC_INFORMATION*>(buffer);
    EXPECT_EQ(std::u16string(info->Name, info->NameLength / 2), u"Child");
    // One byte below the 16-byte fixed part gives TOO_SMALL, yet the needed size is still
    // reported: 16 plus 10 for the five characters of "Child".
    EXPECT_EQ(ZwEnumerateKey(key_, 0, KeyBasicInformation, buffer, 15, &resultLength), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(resultLength, 16u + 10u);
    EXPECT_EQ(ZwEnumerateKey(key_, 1, KeyBasicInformation, buffer, sizeof buffer, &resultLength),
              STATUS_NO_MORE_ENTRIES);

    ASSERT_EQ(ZwQueryKey(key_, KeyFullInformation, buffer, sizeof buffer, &resultLength), STATUS_SUCCESS);
    const auto* full = reinterpret_cast<KEY_FULL_INFORMATION*>(buffer);
    EXPECT_EQ(full->SubKeys, 1u);
    EXPECT_EQ(full->Values, 2u);
}

TEST_F(ZwRegistryTest, DeleteRefusesKeysWithSubkeysAndLeavesTheHandleDeleted)
{
    HANDLE child = nullptr, grandchild = nullptr;
    ULONG disposition = 0;
    ASSERT_EQ(Create(u"Child", &child, &disposition, key_), STATUS_SUCCESS);
    ASSERT_EQ(Create(u"Grandchild", &grandchild, &disposition, child), STATUS_SUCCESS);
    // Deletion does not recurse: the child is refused while the grandchild exists, and the same
    // call succeeds further down once the grandchild is gone.
    EXPECT_EQ(ZwDeleteKey(child), STATUS_CANNOT_DELETE);
    EXPECT_EQ(ZwDeleteKey(grandchild), STATUS_SUCCESS);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"X");
    ULONG value = 1;
    // The handle outlives its key: using it reports the deletion instead of an invalid handle, and
    // it must still be closed.
    EXPECT_EQ(ZwSetValueKey(grandchild, &name, 0, REG_DWORD, &value, sizeof value), STATUS_KEY_DELETED);
    EXPECT_EQ(ZwClose(grandchild), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteKey(child), STATUS_SUCCESS);
    ZwClose(child);
    HANDLE gone = nullptr;
    EXPECT_EQ(Open(u"Child", &gone, key_), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(ZwRegistryTest, ValuesAreDeletedAndReadOnlyHandlesRefuseWrites)
{
    SetDword(u"Gone", 5);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"Gone");
    EXPECT_EQ(ZwDeleteValueKey(key_, &name), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteValueKey(key_, &name), STATUS_OBJECT_NAME_NOT_FOUND);

    HANDLE readOnly = nullptr;
    // A second handle to the same key, opened for reading. Access belongs to the handle, so writes
    // through it are refused although key_ may still write.
    ASSERT_EQ(Open(kService, &readOnly, nullptr, KEY_READ), STATUS_SUCCESS);
    ULONG value = 1;
    EXPECT_EQ(ZwSetValueKey(readOnly, &name, 0, REG_DWORD, &value, sizeof value), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwDeleteKey(readOnly), STATUS_ACCESS_DENIED);
    ZwClose(readOnly);
    // A number that no open returned gives an invalid handle, which is told apart from a handle
    // without the right access.
    EXPECT_EQ(ZwSetValueKey(reinterpret_cast<HANDLE>(0x1234), &name, 0, REG_DWORD, &value, 4), STATUS_INVALID_HANDLE);
}

} // namespace
