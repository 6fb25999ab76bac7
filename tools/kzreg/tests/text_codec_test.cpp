// The text format's pieces: quoted texts, key levels, value data, and their errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text_codec.h"
#include "winreg.h"

namespace {

using kzregtool::FormatValue;
using kzregtool::ParseQuoted;
using kzregtool::ParseValue;
using kzregtool::QuoteText;

// Checks the text codec in memory, without a registry store. Tables pair a text or a typed value
// with its exact written form, and each pair is tested in both directions, so writer and parser
// cannot drift apart together unnoticed. A further table holds malformed values with a part of the
// expected message, and a last test covers key levels and paths. Each row's label serves as the
// test name and as the printed form of the parameter.
struct QuoteCase {
    const char* label;
    std::u16string text;
    std::string quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.label; }

// The terminator case gives its length, 2, because a plain literal would end at the zero. Lone
// surrogates are built from code units, as a literal cannot name them.
const QuoteCase kQuoteCases[] = {
    {"plain", u"Hello", "\"Hello\""},
    {"terminator", std::u16string(u"a\0", 2), "\"a\\0\""},
    {"quotes_and_backslashes", u"C:\\x\\\"y\"", "\"C:\\\\x\\\\\\\"y\\\"\""},
    {"controls", u"\n\r\t\x01\x7f", "\"\\n\\r\\t\\x01\\x7f\""},
    {"utf8", u"caf\u00e9 \u20ac \U0001F600", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
    {"lone_surrogates", std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC01)}, "\"a\\ud800b\\udc01\""},
    {"empty", u"", "\"\""},
};

class Quoting : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quoting, WritesAndReadsBack)
{
    const QuoteCase& c = GetParam();
    EXPECT_EQ(QuoteText(c.text), c.quoted);
    size_t pos = 0;
    std::u16string back;
    std::string error;
    ASSERT_TRUE(ParseQuoted(c.quoted, pos, back, error)) << error;
    EXPECT_EQ(back, c.text);
    // The position must end just past the closing quote, because a caller goes on reading from
    // there: for "Hello" that is 7, five letters and two quotes.
    EXPECT_EQ(pos, c.quoted.size());
}

INSTANTIATE_TEST_SUITE_P(Texts, Quoting, testing::ValuesIn(kQuoteCases),
                         [](const auto& info) { return std::string(info.param.label); });

struct ValueCase {
    const char* label;
    DWORD type;
    std::vector<BYTE> data;
    std::string text;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.label; }

// Numbers are stored with the low byte first but written with the high digits first, so 2a 00 00
// 80 becomes 8000002a. The big-endian type is written as hex(5), its bytes in stored order. Three
// bytes cannot form whole UTF-16 units, so sz_odd falls back to hex(1), which keeps the type.
const ValueCase kValueCases[] = {
    {"dword", REG_DWORD, {0x2a, 0, 0, 0x80}, "dword:8000002a"},
    {"qword", REG_QWORD, {0xff, 0, 0, 0, 0, 0, 0, 1}, "qword:01000000000000ff"},
    {"binary", REG_BINARY, {0, 0xab, 0x10}, "hex:00,ab,10"},
    {"empty_binary", REG_BINARY, {}, "hex:"},
    {"sz", REG_SZ, {'h', 0, 'i', 0, 0, 0}, "sz:\"hi\\0\""},
    {"sz_odd", REG_SZ, {'h', 0, 'i'}, "hex(1):68,00,69"},
    {"expand", REG_EXPAND_SZ, {'%', 0, 0, 0}, "expand:\"%\\0\""},
    {"multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}, "multi:\"a\\0b\\0\\0\""},
    {"none", REG_NONE, {1}, "hex(0):01"},
    {"big_endian", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 7}, "hex(5):00,00,00,07"},
};

class ValueText : public testing::TestWithParam<ValueCase> {};

TEST_P(ValueText, WritesAndReadsBack)
{
    const ValueCase& c = GetParam();
    EXPECT_EQ(FormatValue(c.type, c.data), c.text);
    // Starts as a type that no case uses. Starting from 0 would hide a parser that forgets to set
    // it, since REG_NONE is 0.
    DWORD type = 0xdead;
    std::vector<BYTE> data;
    std::string error;
    ASSERT_TRUE(ParseValue(c.text, type, data, error)) << error;
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
}

INSTANTIATE_TEST_SUITE_P(Types, ValueText, testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.label); });

struct BadValue {
    const char* label;
    std::string text;
    std::string message;  // part of the error
};

void PrintTo(const BadValue& c, std::ostream* os) { *os << c.label; }

// The huge number exceeds 4294967295, the largest DWORD. Type 4 is REG_DWORD, so its hex form must
// still carry 4 bytes, and two are refused. In bad_utf8 the byte C3 opens a two-byte sequence, but
// '(' cannot continue it.
const BadValue kBadValues[] = {
    {"no_type", "0000002a", "TYPE:DATA"},
    {"unknown_name", "float:1.5", "unknown value type"},
    {"unknown_number", "hex(12):00", "unknown value type 12"},
    {"huge_number", "hex(99999999999):00", "type number"},
    {"short_dword", "dword:2a", "8 hex digits"},
    {"dword_bad_digit", "dword:0000002g", "8 hex digits"},
    {"hex_dword_size", "hex(4):00,00", "4 bytes"},
    {"bad_hex", "hex:0g", "bad hex byte"},
    {"hex_separator", "hex:00;01", "','"},
    {"trailing_comma", "hex:00,", "bad hex byte"},
    {"unterminated", "sz:\"abc", "unterminated"},
    {"unknown_escape", "sz:\"a\\q\"", "unknown escape"},
    {"short_u_escape", "sz:\"\\u12\"", "\\u escape"},
    {"after_quote", "sz:\"a\"b", "after the closing quote"},
    {"bad_utf8", "sz:\"\xC3(\"", "UTF-8"},
};

class BadValueText : public testing::TestWithParam<BadValue> {};

// Only a fragment of the message is compared, so the wording around it may change without breaking
// the test.
TEST_P(BadValueText, IsRefusedWithAMessage)
{
    DWORD type = 0;
    std::vector<BYTE> data;
    std::string error;
    EXPECT_FALSE(ParseValue(GetParam().text, type, data, error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadValueText, testing::ValuesIn(kBadValues),
                         [](const auto& info) { return std::string(info.param.label); });

// Brackets stay as they are inside a level. Escapes are written with capital digits, but the
// parser must take %0a as well as %0A.
TEST(KeyLevel, EscapesPercentAndControlsOnly)
{
    EXPECT_EQ(kzregtool::EscapeKeyLevel(u"50% of\nall [x]"), "50%25 of%0Aall [x]");
    std::string root, error;
    std::u16string subKey;
    ASSERT_TRUE(kzregtool::ParseKeyPath("HKCU\\50%25 of%0aall [x]\\Caf\xC3\xA9", root, subKey, error));
    EXPECT_EQ(root, "HKCU");
    EXPECT_EQ(subKey, u"50% of\nall [x]\\Caf\u00e9");
    // An escape needs two hex digits, so "%2" at the end is refused. The byte FF on the next line
    // can never occur in UTF-8.
    EXPECT_FALSE(kzregtool::ParseKeyPath("HKCU\\bad%2", root, subKey, error));
    EXPECT_FALSE(kzregtool::ParseKeyPath("HKCU\\bad\xFF", root, subKey, error));
}

}  // namespace
