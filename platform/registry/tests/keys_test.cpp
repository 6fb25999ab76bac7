// Keys: creation and opening (paths, dispositions, case), enumeration, deletion,
// handles, and the classes view.
#include <string>
#include <vector>

#include "registry_fixture.h"

namespace {

// Drives the key functions of the registry API against the fixture's own store and checks status
// codes, returned handles and stored values. Tests build keys with Create, look them up again with
// Open, and compare child names gathered by SubkeyNames, which calls RegEnumKeyExW with rising
// indexes until it reports the end. Handles from Create and Open land in opened_ and are closed in
// TearDown; handles taken straight from the API are closed by the test. Each test starts on a new
// store, so exact lists and counts can be expected.
std::vector<std::u16string> SubkeyNames(HKEY key)
{
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // Reset on each turn, because the call replaces the capacity with the length of the name
        // it copied: after "Alpha" it would be 5, too small for another name of five characters
        // and its terminator.
        DWORD size = 256;
        const LONG rc = RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        // A status other than ERROR_NO_MORE_ITEMS is recorded as a failure, but the names read so
        // far are still returned. A null key from a failed Open ends here too, with
        // ERROR_INVALID_HANDLE and an empty list.
        if (rc != ERROR_SUCCESS) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            break;
        }
        names.emplace_back(name, size);
    }
    return names;
}

// Makes a three-level path in one call, then repeats it in lower case: the second call must find
// the same key and say so through the disposition.
TEST_F(RegistryTest, CreateReportsNewOrExistingAndMakesEveryLevel)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"software\\a\\b\\c", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);
    // B was never the target of a call of its own, yet it exists as a full key.
    EXPECT_NE(Open(HKEY_CURRENT_USER, u"Software\\A\\B"), nullptr);
    // The single entry, spelled "B" as first created, shows that the lower-case call neither added
    // a level beside it nor renamed it.
    EXPECT_EQ(SubkeyNames(Open(HKEY_CURRENT_USER, u"SOFTWARE\\a")), (std::vector<std::u16string>{u"B"}));
}

// One spelling of the test path. The label becomes part of the test name, so it may hold only
// letters, digits and underscores.
struct PathCase {
    const char* label;
    const char16_t* path;
};

// GoogleTest finds this overload through the argument's namespace and prints the label instead of
// the raw bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.label; }

// Each spelling must lead to Software\Kz\Leaf: case is ignored, and empty parts before, between or
// after the separators are dropped.
const PathCase kPathCases[] = {
    {"plain", u"Software\\Kz\\Leaf"},
    {"other_case", u"SOFTWARE\\kz\\LEAF"},
    {"leading_separator", u"\\Software\\Kz\\Leaf"},
    {"trailing_separator", u"Software\\Kz\\Leaf\\"},
    {"doubled_separator", u"Software\\\\Kz\\Leaf"},
};

class PathSpelling : public RegistryTest, public testing::WithParamInterface<PathCase> {};

// Writes through one handle and reads through another that was opened by the spelling under test,
// so finding the marker proves that it is the same key and not merely some key.
TEST_P(PathSpelling, OpensTheSameKey)
{
    HKEY leaf = Create(HKEY_CURRENT_USER, u"Software\\Kz\\Leaf");
    ASSERT_EQ(SetDword(leaf, u"Marker", 42), ERROR_SUCCESS);
    HKEY key = Open(HKEY_CURRENT_USER, GetParam().path, KEY_READ);
    ASSERT_NE(key, nullptr);
    // A DWORD is stored low byte first, so 42 reads back as 42, 0, 0, 0.
    EXPECT_EQ(Query(key, u"Marker"), (std::vector<BYTE>{42, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Paths, PathSpelling, testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.label); });

// RegOpenKeyExW with a null or empty path gives a second, separate handle on the same key: the
// handles differ, but the marker is visible through both.
TEST_F(RegistryTest, EmptyPathOpensTheKeyAgain)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kz");
    ASSERT_EQ(SetDword(key, u"Marker", 5), ERROR_SUCCESS);
    // The cast gives both list elements one type; a bare nullptr next to u"" would leave the type
    // of the list undeducible.
    for (const char16_t* path : {static_cast<const char16_t*>(nullptr), u""}) {
        HKEY again = Open(key, path);
        ASSERT_NE(again, nullptr);
        EXPECT_NE(again, key);
        EXPECT_EQ(Query(again, u"Marker"), (std::vector<BYTE>{5, 0, 0, 0}));
    }
    // The short forms hand back the same handle.
    HKEY same = nullptr;
    EXPECT_EQ(RegOpenKeyW(key, nullptr, &same), ERROR_SUCCESS);
    EXPECT_EQ(same, key);
    // Nothing is closed for same, since it is the handle already held in opened_.
    EXPECT_EQ(RegCreateKeyW(key, u"", &same), ERROR_SUCCESS);
    EXPECT_EQ(same, key);
}

// Crosses the narrow and wide forms on one key: a name given as UTF-8 is found as UTF-16, and the
// other way round. Case folding has to cover é and É, not only ASCII letters.
TEST_F(RegistryTest, ShortAndNarrowForms)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Kz\\Narrow \xC3\xA9", &key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, u"V", 3), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, u"Software\\Kz\\NARROW \u00c9", &key), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, u"V"), (std::vector<BYTE>{3, 0, 0, 0}));
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\kz", 0, KEY_READ, &key), ERROR_SUCCESS);
    char name[32];
    DWORD size = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // The size comes back in bytes without the terminator: 7 for "Narrow " and 2 for é.
    EXPECT_EQ(std::string(name, size), "Narrow \xC3\xA9");
    size = 8;  // "Narrow é" is 9 bytes
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    RegCloseKey(key);
    ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Kz\\narrow \xC3\xA9"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, MissingKeys)
{
    // Starts non-null so that the check below can tell that a failed open clears the result.
    HKEY key = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Nowhere", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Nowhere"), ERROR_FILE_NOT_FOUND);
    // Opening never creates.
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Nowhere"), nullptr);
}

TEST_F(RegistryTest, SubkeysEnumerateInCaseInsensitiveNameOrder)
{
    HKEY parent = Create(HKEY_CURRENT_USER, u"Software\\Order");
    for (const char16_t* name : {u"beta", u"Alpha", u"GAMMA", u"alpha2", u"_under"})
        Create(parent, name);
    // The order fits a comparison in upper case: '_' (0x5F) comes after 'Z' (0x5A) but before 'a'
    // (0x61), so folding to lower case would put "_under" first. "Alpha" precedes "alpha2" as its
    // prefix.
    EXPECT_EQ(SubkeyNames(parent),
              (std::vector<std::u16string>{u"Alpha", u"alpha2", u"beta", u"GAMMA", u"_under"}));

    WCHAR name[8];
    DWORD size = 5;  // "Alpha" needs 6 with the terminator
    EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // 5 is both the capacity passed in and the length of "Alpha", so a caller must not read it as
    // the room required, which is 6.
    EXPECT_EQ(size, 5u);
    size = 6;
    // Starts with 'x' so that the terminator written for an empty class name can be seen.
    WCHAR className[4] = {u'x'};
    DWORD classSize = 4;
    FILETIME written{};
    EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &size, nullptr, className, &classSize, &written), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::u16string(name), u"Alpha");
    EXPECT_EQ(classSize, 0u);
    EXPECT_EQ(className[0], u'\0');
    // FILETIME counts units of 100 ns from 1601, and its high half grows by one about every 429
    // seconds, so a real time never has zero there.
    EXPECT_NE(written.dwHighDateTime, 0u);
    // Five children have the indexes 0 to 4, so 5 is the first one past the end.
    EXPECT_EQ(RegEnumKeyExW(parent, 5, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumKeyExW(parent, 0, nullptr, &size, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

// The spelling used at creation stays: a later create in other capitals goes through the existing
// level and leaves its name alone.
TEST_F(RegistryTest, KeyNamesKeepTheirCase)
{
    Create(HKEY_CURRENT_USER, u"Software\\CamelCase");
    Create(HKEY_CURRENT_USER, u"SOFTWARE\\CAMELCASE\\Child");  // opens the existing level
    std::vector<std::u16string> names = SubkeyNames(Open(HKEY_CURRENT_USER, u"software"));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"CamelCase"}));
}

// Keys go from the bottom up: one with a subkey is refused, one with only values is removed
// together with them. The order of the steps matters, as Child can go only after Grandchild.
TEST_F(RegistryTest, DeleteKeyRules)
{
    HKEY parent = Create(HKEY_CURRENT_USER, u"Software\\Del");
    HKEY child = Create(parent, u"Child");
    Create(child, u"Grandchild");
    ASSERT_EQ(SetDword(child, u"V", 1), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKeyW(parent, u"Child"), ERROR_ACCESS_DENIED);  // has a subkey
    EXPECT_EQ(RegDeleteKeyW(parent, u"child\\GRANDCHILD"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(parent, u"Child\\Grandchild"), ERROR_FILE_NOT_FOUND);
    // Child still holds the value V and the handle child is still open; neither blocks the
    // deletion.
    EXPECT_EQ(RegDeleteKeyW(parent, u"CHILD"), ERROR_SUCCESS);
    EXPECT_EQ(Open(parent, u"Child"), nullptr);
    EXPECT_TRUE(SubkeyNames(parent).empty());
    EXPECT_EQ(RegDeleteKeyW(parent, nullptr), ERROR_INVALID_PARAMETER);

    // A re-created key starts empty: the old values went with the old key.
    HKEY again = Create(parent, u"Child");
    // Query returns an empty vector for a missing value and for one without data alike, so the
    // status is what tells them apart.
    LONG status = 0;
    Query(again, u"V", nullptr, &status);
    EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
}

// Deletion does not wait for open handles. The handle stays known while its key is gone, so the
// calls must answer ERROR_KEY_DELETED, not ERROR_INVALID_HANDLE or ERROR_FILE_NOT_FOUND.
TEST_F(RegistryTest, HandleOfADeletedKeyReportsKeyDeleted)
{
    HKEY parent = Create(HKEY_CURRENT_USER, u"Software\\Del");
    HKEY doomed = Create(parent, u"Doomed");
    ASSERT_EQ(SetDword(doomed, u"V", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(parent, u"Doomed"), ERROR_SUCCESS);

    DWORD size = 4;
    BYTE data[4];
    WCHAR name[8];
    DWORD nameSize = 8;
    HKEY sub = nullptr;
    EXPECT_EQ(RegQueryValueExW(doomed, u"V", nullptr, nullptr, data, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(SetDword(doomed, u"V", 2), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteValueW(doomed, u"V"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumKeyExW(doomed, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumValueW(doomed, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCreateKeyExW(doomed, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_KEY_DELETED);
    // An empty path normally yields another handle on the same key; it must not do so for a
    // deleted one.
    EXPECT_EQ(RegOpenKeyExW(doomed, u"", 0, KEY_READ, &sub), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryInfoKeyW(doomed, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    // The handle itself is still a handle until it is closed.
    EXPECT_EQ(RegCloseKey(doomed), ERROR_SUCCESS);
}

// An empty path names the root itself, and that is refused with ERROR_ACCESS_DENIED, whereas a
// null path in DeleteKeyRules is an invalid parameter.
TEST_F(RegistryTest, RootsAndTheClassesKeyCannotBeDeleted)
{
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);
    EXPECT_NE(Open(HKEY_CLASSES_ROOT, u""), nullptr);
}

TEST_F(RegistryTest, BadHandles)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\H");
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The only handle in the list is already closed, so it is dropped to keep TearDown from
    // closing it again.
    opened_.clear();
    // Null, a handle that was valid until just now, and three made-up numbers. No key is opened
    // between the close and the loop, so the old number cannot have been given out again.
    const HKEY bogus[] = {nullptr, key, reinterpret_cast<HKEY>(static_cast<uintptr_t>(0xdeadbeef0)),
                          reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000005u)),
                          reinterpret_cast<HKEY>(static_cast<uintptr_t>(1))};
    for (HKEY bad : bogus) {
        // Adds the handle to failure messages, since the checks are the same lines for all five.
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(bad));
        HKEY out = nullptr;
        DWORD size = 4, nameSize = 4;
        WCHAR name[4];
        EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegOpenKeyExW(bad, u"X", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCreateKeyExW(bad, u"X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExW(bad, u"X", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
        EXPECT_EQ(SetDword(bad, u"X", 1), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteValueW(bad, u"X"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteKeyW(bad, u"X"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumKeyExW(bad, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumValueW(bad, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    }
    // Predefined handles need no opening and close successfully, staying usable.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // Written before the close and read back after it through the same constant, which shows that
    // closing a predefined handle does not end its use.
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, u"RootValue", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_EQ(Query(HKEY_CURRENT_USER, u"RootValue"), (std::vector<BYTE>{1, 0, 0, 0}));
}

TEST_F(RegistryTest, NullResultPointers)
{
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software", 0, nullptr, 0, KEY_READ, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Software", nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, u"Software", nullptr), ERROR_INVALID_PARAMETER);
    HKEY key = nullptr;
    // One level of 256 characters, one more than the 255 that Windows allows in a key name.
    const std::u16string longLevel(256, u'k');
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, longLevel.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // 0x100 is passed as the options argument, which is 0 in the other calls; it is refused rather
    // than ignored.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"X", 0, nullptr, 0x100, KEY_READ, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, ClassesRootIsTheMachineClassesKey)
{
    HKEY server = Create(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32");
    const std::vector<BYTE> path = WideBytes(u"/opt/kz/server.so");
    // The null name addresses the key's default value. The size includes the terminator: 17
    // characters and one more, at 2 bytes each, make 36 bytes.
    ASSERT_EQ(RegSetValueExW(server, nullptr, 0, REG_SZ, path.data(), static_cast<DWORD>(path.size())),
              ERROR_SUCCESS);
    HKEY seen = Open(HKEY_LOCAL_MACHINE,
                     u"Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32", KEY_READ);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(Query(seen, nullptr), path);
    // The user hive is separate.
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID"), nullptr);
}

// Fills a key with names and data of known length and checks the reported maxima. The wide form
// counts names in UTF-16 characters and data in bytes, and the narrow form counts both as they
// would be in UTF-8.
TEST_F(RegistryTest, QueryInfoKey)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Info");
    Create(key, u"Short");
    Create(key, u"\u00e9l\u00e8ve-longer");  // 12 UTF-16 characters, 14 UTF-8 bytes
    ASSERT_EQ(SetDword(key, u"D", 1), ERROR_SUCCESS);
    const std::vector<BYTE> text = WideBytes(u"twelve chars");
    ASSERT_EQ(RegSetValueExW(key, u"LongerName", 0, REG_SZ, text.data(), static_cast<DWORD>(text.size())),
              ERROR_SUCCESS);

    // maxClass starts at 9 so that the 0 expected below must have been written by the call.
    DWORD subKeys = 0, maxSub = 0, maxClass = 9, values = 0, maxName = 0, maxData = 0;
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, &maxClass, &values, &maxName,
                               &maxData, nullptr, &written),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 2u);
    EXPECT_EQ(maxSub, 12u);
    EXPECT_EQ(maxClass, 0u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 10u);
    // Data sizes include the terminator, name lengths do not: "twelve chars" takes (12 + 1) * 2 =
    // 26 bytes, against 4 for the DWORD, while "LongerName" counts as 10.
    EXPECT_EQ(maxData, 26u);
    EXPECT_NE(written.dwHighDateTime, 0u);
    // The narrow form counts UTF-8: names in bytes, string data as RegQueryValueExA hands it out.
    const std::vector<BYTE> euros = WideBytes(u"\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac");
    // Nine euro signs take (9 + 1) * 2 = 20 bytes as wide text, less than the 26 already there,
    // but 9 * 3 + 1 = 28 in UTF-8, where "twelve chars" needs only 13. The largest value therefore
    // differs between the two forms, and the narrow maximum cannot be scaled from the wide one.
    ASSERT_EQ(RegSetValueExW(key, u"E", 0, REG_SZ, euros.data(), static_cast<DWORD>(euros.size())), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, nullptr, nullptr, &maxData,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(maxSub, 14u);
    EXPECT_EQ(maxData, 28u);  // nine 3-byte characters and the terminator
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxData,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(maxData, 26u);  // the longer wide text still
}

}  // namespace
