// Values: every type stored and read back exactly, sizes and ERROR_MORE_DATA, the
// narrow forms' conversions, names, enumeration order, deletion, and bad arguments.
#include <cstdint>
#include <string>
#include <vector>

#include "registry_fixture.h"

namespace {

// One row of the round-trip table. The label also becomes the last part of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct ValueCase {
    const char* label;
    DWORD type;
    std::vector<BYTE> data;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// ValueCase. Failure messages then show the label instead of a byte dump of the row.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.label; }

// Copies the code units as raw bytes and adds no terminator: u"no end" gives 12 bytes. WideBytes,
// by contrast, counts a closing zero, so its u"abcdef" is 14 bytes.
std::vector<BYTE> Wide(std::u16string_view text)
{
    return std::vector<BYTE>(reinterpret_cast<const BYTE*>(text.data()),
                             reinterpret_cast<const BYTE*>(text.data() + text.size()));
}

// Rows with embedded zeros pass an explicit length, because a string_view built from a bare
// literal stops at the first zero. For example, "one", "two" and their zeros plus the closing one
// make 3 + 1 + 3 + 1 + 1 = 9 units. The string rows with no terminator or an odd byte count must
// come back just as written, with nothing appended or trimmed.
const ValueCase kValueCases[] = {
    {"dword", REG_DWORD, {0x2a, 0, 0, 0x80}},
    {"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0xff}},
    {"binary", REG_BINARY, {0, 0xff, 0x10, 0}},
    {"empty_binary", REG_BINARY, {}},
    {"sz_with_terminator", REG_SZ, Wide(std::u16string_view(u"C:\\kz\\module.so\0", 16))},
    {"sz_without_terminator", REG_SZ, Wide(u"no end")},
    {"sz_odd_length", REG_SZ, {'a', 0, 'b'}},
    {"expand_sz", REG_EXPAND_SZ, Wide(std::u16string_view(u"%HOME%\\x\0", 9))},
    {"multi_sz", REG_MULTI_SZ, Wide(std::u16string_view(u"one\0two\0\0", 9))},
    {"none", REG_NONE, {9, 8}},
    {"dword_big_endian", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}},
    {"link", REG_LINK, Wide(u"\\Registry\\Machine")},
};

// RegistryTest is already a GoogleTest fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second testing::Test base.
class ValueRoundTrip : public RegistryTest, public testing::WithParamInterface<ValueCase> {};

TEST_P(ValueRoundTrip, StoresExactBytesAndType)
{
    const ValueCase& c = GetParam();
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\KzTest");
    // For the empty_binary row data() may be null with a size of 0, which has to succeed; null
    // with a non-zero size is refused (see kBadSets).
    ASSERT_EQ(RegSetValueExW(key, u"Value", 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);

    // No row uses this type, so the check below fails if the query leaves it untouched.
    DWORD type = 0xdead;
    LONG status = 0;
    EXPECT_EQ(Query(key, u"Value", &type, &status), c.data);
    EXPECT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);

    // A fresh handle on the same key (the value lives in the store, not the handle).
    HKEY again = Open(HKEY_CURRENT_USER, u"Software\\KzTest", KEY_READ);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Query(again, u"Value", &type), c.data);
}

INSTANTIATE_TEST_SUITE_P(Types, ValueRoundTrip, testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, QueryReportsSizesAndMoreData)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\KzTest");
    const std::vector<BYTE> text = WideBytes(u"abcdef");  // 14 bytes
    ASSERT_EQ(RegSetValueExW(key, u"Text", 0, REG_SZ, text.data(), 14), ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    // With no data buffer the call is a size request: it succeeds although size comes in as 0, and
    // returns the byte count needed.
    EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 14u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    // One byte short of the value. The call fails, yet size still comes back as the full 14, so a
    // caller can allocate and try again.
    BYTE small[13] = {};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 14u);

    BYTE exact[14] = {};
    // size carries the capacity in and the length out, so it is set again before each call that
    // passes a buffer.
    size = sizeof exact;
    EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, nullptr, exact, &size), ERROR_SUCCESS);
    EXPECT_EQ(Bytes(exact, size), text);

    // Type and data both optional: an existence check.
    EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

// A null name and an empty one address the same value: it is written through null, read through
// both, and once deleted through null it is gone for the empty name too.
TEST_F(RegistryTest, DefaultValueIsTheEmptyOrNullName)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\KzTest");
    const std::vector<BYTE> text = WideBytes(u"default");
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, text.data(), static_cast<DWORD>(text.size())), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, u""), text);
    EXPECT_EQ(Query(key, nullptr), text);
    char buffer[16] = {};
    DWORD size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExA(key, "", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
    // The length 8 takes in the terminator after the seven letters, which the narrow query returns
    // as part of the data.
    EXPECT_EQ(std::string(buffer, size), std::string("default", 8));
    EXPECT_EQ(RegDeleteValueW(key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u""), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ValueNamesAreCaseInsensitiveAndKeepTheirFirstCase)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\KzTest");
    ASSERT_EQ(SetDword(key, u"MixedCase", 1), ERROR_SUCCESS);
    // Matches the existing value, so the data changes to 2 while the stored name keeps its first
    // spelling; the enumeration below checks the name.
    ASSERT_EQ(SetDword(key, u"MIXEDCASE", 2), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, u"mixedcase"), (std::vector<BYTE>{2, 0, 0, 0}));
    ASSERT_EQ(SetDword(key, u"\u00e9t\u00e9", 3), ERROR_SUCCESS);  // folded beyond ASCII too
    EXPECT_EQ(Query(key, u"\u00c9T\u00c9"), (std::vector<BYTE>{3, 0, 0, 0}));

    WCHAR name[32];
    DWORD nameSize = 32;
    // nameSize goes in as the capacity in characters (32) and comes back as the length without the
    // terminator (9).
    ASSERT_EQ(RegEnumValueW(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, nameSize), u"MixedCase");
}

TEST_F(RegistryTest, NarrowFormsConvertStringDataAndNames)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\KzTest");
    const char utf8[] = "caf\xC3\xA9";  // 6 bytes with the terminator
    ASSERT_EQ(RegSetValueExA(key, "Caf\xC3\xA9", 0, REG_SZ, reinterpret_cast<const BYTE*>(utf8), sizeof utf8),
              ERROR_SUCCESS);
    // Stored as UTF-16 with the terminator the caller wrote.
    EXPECT_EQ(Query(key, u"CAF\u00c9"), WideBytes(u"caf\u00e9"));

    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExA(key, "caf\xC3\xA9", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    // The size is in bytes of the converted text, not of the stored one: "café" with its
    // terminator is 6 bytes in UTF-8 but 10 as UTF-16.
    EXPECT_EQ(size, 6u);
    BYTE small[5];
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "caf\xC3\xA9", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    BYTE out[6];
    size = sizeof out;
    ASSERT_EQ(RegQueryValueExA(key, "caf\xC3\xA9", nullptr, &type, out, &size), ERROR_SUCCESS);
    EXPECT_EQ(Bytes(out, size), Bytes(utf8, sizeof utf8));

    // Multi-strings keep every inner terminator.
    const char multi[] = "a\0\xE2\x82\xAC\0";  // "a", "€", and the closing zero
    // sizeof counts the literal's implicit zero as the list's closing one: 1 + 1 + 3 + 1 + 1 = 7
    // bytes in, stored as 5 UTF-16 units.
    ASSERT_EQ(RegSetValueExA(key, "List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi),
              ERROR_SUCCESS);
    EXPECT_EQ(Query(key, u"List"), Wide(std::u16string_view(u"a\0\u20ac\0\0", 5)));

    // Non-string data is passed through unchanged by the narrow forms.
    const BYTE blob[] = {0xff, 0xfe, 0};
    // 0xff cannot occur in UTF-8, so a text conversion applied to this data by mistake would show
    // up as changed bytes.
    ASSERT_EQ(RegSetValueExA(key, "Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    size = sizeof out;
    ASSERT_EQ(RegQueryValueExA(key, "Blob", nullptr, &type, out, &size), ERROR_SUCCESS);
    EXPECT_EQ(Bytes(out, size), Bytes(blob, sizeof blob));
}

TEST_F(RegistryTest, ValuesEnumerateInCreationOrder)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\KzTest");
    for (const char16_t* name : {u"zeta", u"Alpha", u"mid"})
        ASSERT_EQ(SetDword(key, name, 7), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, u"ALPHA", 8), ERROR_SUCCESS);  // rewriting keeps the place
    ASSERT_EQ(RegDeleteValueW(key, u"zeta"), ERROR_SUCCESS);
    // The order goes from zeta, Alpha, mid to Alpha, mid after the delete, then to Alpha, mid,
    // zeta.
    ASSERT_EQ(SetDword(key, u"zeta", 9), ERROR_SUCCESS);  // re-created: goes last

    std::vector<std::u16string> names;
    std::vector<DWORD> data;
    // The loop has no bound of its own: it ends at ERROR_NO_MORE_ITEMS, and any other failure
    // leaves the test through the assertion.
    for (DWORD i = 0;; ++i) {
        WCHAR name[16];
        // Both sizes are overwritten by each call, so they are declared inside the loop to start
        // from the full capacity every time.
        DWORD nameSize = 16, type = 0, value = 0, size = sizeof value;
        const LONG rc = RegEnumValueW(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
        names.emplace_back(name, nameSize);
        data.push_back(value);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"mid", u"zeta"}));
    EXPECT_EQ(data, (std::vector<DWORD>{8, 7, 9}));
}

TEST_F(RegistryTest, EnumValueBufferSizes)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\KzTest");
    const std::vector<BYTE> text = WideBytes(u"0123456789");
    ASSERT_EQ(RegSetValueExW(key, u"Name5", 0, REG_SZ, text.data(), static_cast<DWORD>(text.size())), ERROR_SUCCESS);

    WCHAR name[8];
    // The capacity must count the terminator although the returned length does not: "Name5" needs
    // 6 and reports 5.
    DWORD nameSize = 5;  // no room for the terminator
    EXPECT_EQ(RegEnumValueW(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(nameSize, 5u);
    nameSize = 6;
    DWORD size = 0;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &nameSize, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(nameSize, 5u);
    // Ten digits and the terminator are 11 units, 22 bytes.
    EXPECT_EQ(size, 22u);
    BYTE small[4];
    size = sizeof small;
    nameSize = 8;
    // The name fits here; the short data buffer alone makes the call fail, and size reports what
    // is needed.
    EXPECT_EQ(RegEnumValueW(key, 0, name, &nameSize, nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 22u);

    char narrow[8];
    nameSize = 8;
    size = 0;
    EXPECT_EQ(RegEnumValueA(key, 0, narrow, &nameSize, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(narrow, nameSize), "Name5");
    EXPECT_EQ(size, 11u);  // narrow bytes with the terminator
    // Index 1 is past the only value, and that is reported rather than the tiny name buffer.
    nameSize = 1;
    EXPECT_EQ(RegEnumValueW(key, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, DeleteValue)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\KzTest");
    ASSERT_EQ(SetDword(key, u"Gone", 1), ERROR_SUCCESS);
    // Deletion ignores case like the lookups do, in the wide form here and in the narrow one
    // below.
    EXPECT_EQ(RegDeleteValueW(key, u"GONE"), ERROR_SUCCESS);
    LONG status = 0;
    Query(key, u"Gone", nullptr, &status);
    EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(key, u"Gone"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(SetDword(key, u"Narrow", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "narrow"), ERROR_SUCCESS);
}

// One refused write: size is passed as given, and nullData replaces the data pointer with null.
struct BadSet {
    const char* label;
    DWORD type;
    DWORD size;
    bool nullData;
};

void PrintTo(const BadSet& c, std::ostream* os) { *os << c.label; }

// Each row has a single fault. The fixed-size types demand their exact size, so 8 bytes for a
// dword is refused as well as 3. Sizes must stay within the test's 16-byte array.
const BadSet kBadSets[] = {
    {"dword_of_3_bytes", REG_DWORD, 3, false},
    {"dword_of_8_bytes", REG_DWORD, 8, false},
    {"qword_of_4_bytes", REG_QWORD, 4, false},
    {"unknown_type_8", 8, 4, false},
    {"unknown_type_12", 12, 4, false},
    {"unknown_type_max", 0xffffffffu, 4, false},
    {"null_data_with_size", REG_BINARY, 4, true},
};

class BadSetValue : public RegistryTest, public testing::WithParamInterface<BadSet> {};

TEST_P(BadSetValue, IsRefusedAndStoresNothing)
{
    const BadSet& c = GetParam();
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\KzTest");
    const BYTE data[16] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(RegSetValueExW(key, u"Bad", 0, c.type, c.nullData ? nullptr : data, c.size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(key, "Bad", 0, c.type, c.nullData ? nullptr : data, c.size), ERROR_INVALID_PARAMETER);
    LONG status = 0;
    // One query covers both calls above, since neither the wide nor the narrow form may leave a
    // value behind.
    Query(key, u"Bad", nullptr, &status);
    EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadSetValue, testing::ValuesIn(kBadSets),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, BadValueArguments)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\KzTest");
    ASSERT_EQ(SetDword(key, u"V", 1), ERROR_SUCCESS);
    BYTE data[4];
    DWORD reserved = 0, size = 4;
    // The reserved argument must be a null pointer; pointing to a zero is refused too.
    EXPECT_EQ(RegQueryValueExW(key, u"V", &reserved, nullptr, data, &size), ERROR_INVALID_PARAMETER);
    // A data buffer without a size has no known capacity.
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegEnumValueW(key, 0, nullptr, &size, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    WCHAR name[4];
    EXPECT_EQ(RegEnumValueW(key, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);

    // A name past the limit, and one that is not valid UTF-16.
    const std::u16string longName(16384, u'n');
    EXPECT_EQ(SetDword(key, longName.c_str(), 1), ERROR_INVALID_PARAMETER);
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(SetDword(key, lone, 1), ERROR_INVALID_PARAMETER);
    // Setting such a name is an invalid argument, but querying it just finds nothing.
    EXPECT_EQ(RegQueryValueExW(key, lone, nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, LargeValue)
{
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\KzTest");
    // 4 MiB. Since 131 is odd, the pattern (0, 131, 6, ...) runs through all 256 byte values
    // before it repeats.
    std::vector<BYTE> big(4 << 20);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<BYTE>(i * 131);
    ASSERT_EQ(RegSetValueExW(key, u"Big", 0, REG_BINARY, big.data(), static_cast<DWORD>(big.size())), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, u"Big"), big);
}

}  // namespace
