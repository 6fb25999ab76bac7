/*
 * Checks the conversions between UTF-8 and UTF-16, the lstr functions and the case folding
 * helpers. Three tables feed parameterised suites in which each row becomes a named test. A
 * conversion row goes through a size query, a conversion into an oversized buffer, the string
 * helper and finally the strict flag, so the ways in must agree on one expected result. Plain
 * tests cover terminators, small buffers and argument rules.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kzwin/error.h"
#include "kzwin/strings.h"

namespace {

// One UTF-8 -> UTF-16 case: bytes in, the expected units with and without
// MB_ERR_INVALID_CHARS (strictOk false: the strict conversion fails).
struct Utf8Case {
    const char* name;
    std::string bytes;
    // The result without the strict flag; its size is also the count expected from a strict call
    // that succeeds.
    std::u16string lenient;
    bool strictOk;
};

// A valid beginning that is cut short gives one U+FFFD: E2 82 followed by z becomes U+FFFD and z.
// Bytes that cannot form such a beginning are replaced one by one: A0 may not follow ED, so ED A0
// 80 gives three. The same rule gives four for F4 90 80 80.
const Utf8Case kUtf8Cases[] = {
    {"ascii", "Hello", u"Hello", true},
    {"latin1", "caf\xC3\xA9", u"caf\u00E9", true},
    {"bmp", "\xE2\x82\xAC\xE6\x97\xA5", u"\u20AC\u65E5", true},
    {"last_bmp", "\xEF\xBF\xBF", u"\uFFFF", true},
    {"surrogate_pair", "\xF0\x9F\x98\x80", u"\U0001F600", true},
    {"max_code_point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
    {"lone_continuation", "a\x80z", u"a\uFFFDz", false},
    {"bad_lead", "\xFF", u"\uFFFD", false},
    {"overlong_slash", "\xC0\xAF", u"\uFFFD\uFFFD", false},
    {"overlong_three", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},
    {"encoded_surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
    {"above_max", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    {"truncated_three", "\xE2\x82z", u"\uFFFDz", false},
    {"truncated_at_end", "ab\xF0\x9F\x98", u"ab\uFFFD", false},
};

// GoogleTest finds this through the parameter's namespace and prints the row name in failures
// instead of a dump of the object.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8ToUtf16Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16Test, ConvertsWithExplicitLength)
{
    const Utf8Case& c = GetParam();
    const int len = static_cast<int>(c.bytes.size());
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.bytes.data(), len, nullptr, 0), static_cast<int>(c.lenient.size()));
    // Four spare units filled with '#' reveal a write beyond the converted text.
    std::vector<WCHAR> out(c.lenient.size() + 4, u'#');
    // CP_ACP is used here with the same expectations as CP_UTF8 above, so the ANSI code page has
    // to behave as UTF-8.
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, c.bytes.data(), len, out.data(), static_cast<int>(out.size())),
              static_cast<int>(c.lenient.size()));
    EXPECT_EQ(std::u16string(out.data(), c.lenient.size()), c.lenient);
    EXPECT_EQ(out[c.lenient.size()], u'#') << "an explicit length writes no terminator";
    EXPECT_EQ(KzUtf8ToUtf16(c.bytes), c.lenient);

    SetLastError(0);
    const int strict = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(), len, out.data(),
                                           static_cast<int>(out.size()));
    if (c.strictOk) {
        EXPECT_EQ(strict, static_cast<int>(c.lenient.size()));
    } else {
        // One invalid sequence makes the whole strict conversion fail with 0, although a lenient
        // one would succeed.
        EXPECT_EQ(strict, 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
}

// Row names become part of test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, Utf8ToUtf16Test, testing::ValuesIn(kUtf8Cases),
                         [](const testing::TestParamInfo<Utf8Case>& i) { return std::string(i.param.name); });

struct Utf16Case {
    const char* name;
    std::u16string units;
    std::string lenient;
    bool strictOk;
};

const Utf16Case kUtf16Cases[] = {
    {"ascii", u"Hello", "Hello", true},
    {"two_byte", u"\u00E9\u07FF", "\xC3\xA9\xDF\xBF", true},
    {"three_byte", u"\u0800\u20AC", "\xE0\xA0\x80\xE2\x82\xAC", true},
    {"surrogate_pair", u"\U0001F600", "\xF0\x9F\x98\x80", true},
    {"lone_high", std::u16string(1, char16_t(0xD83D)) + u"x", "\xEF\xBF\xBDx", false},
    {"lone_low", std::u16string(1, char16_t(0xDE00)), "\xEF\xBF\xBD", false},
    {"reversed_pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD", false},
};

void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.name; }

class Utf16ToUtf8Test : public testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8Test, ConvertsWithExplicitLength)
{
    const Utf16Case& c = GetParam();
    const int len = static_cast<int>(c.units.size());
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, c.units.data(), len, nullptr, 0, nullptr, nullptr),
              static_cast<int>(c.lenient.size()));
    std::string out(c.lenient.size() + 4, '#');
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, c.units.data(), len, out.data(), static_cast<int>(out.size()),
                                  nullptr, nullptr),
              static_cast<int>(c.lenient.size()));
    EXPECT_EQ(out.substr(0, c.lenient.size()), c.lenient);
    EXPECT_EQ(out[c.lenient.size()], '#');
    EXPECT_EQ(KzUtf16ToUtf8(c.units), c.lenient);

    SetLastError(0);
    const int strict = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.units.data(), len, out.data(),
                                           static_cast<int>(out.size()), nullptr, nullptr);
    if (c.strictOk) {
        EXPECT_EQ(strict, static_cast<int>(c.lenient.size()));
    } else {
        EXPECT_EQ(strict, 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Utf16ToUtf8Test, testing::ValuesIn(kUtf16Cases),
                         [](const testing::TestParamInfo<Utf16Case>& i) { return std::string(i.param.name); });

// A length of -1 means the source is terminated, and the terminator is converted and counted.
// Three units and a terminator make 4; in the other direction é takes two bytes, which makes 5. An
// empty source therefore gives 1, not 0, which would mean failure.
TEST(CodePages, MinusOneLengthCountsAndWritesTheTerminator)
{
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab\xC3\xA9", -1, nullptr, 0), 4);
    WCHAR w[8];
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab\xC3\xA9", -1, w, 8), 4);
    EXPECT_EQ(std::u16string(w), u"ab\u00E9");

    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab\u00E9", -1, nullptr, 0, nullptr, nullptr), 5);
    char a[8];
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab\u00E9", -1, a, 8, nullptr, nullptr), 5);
    EXPECT_STREQ(a, "ab\xC3\xA9");
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "", -1, w, 8), 1);
    EXPECT_EQ(w[0], u'\0');
}

TEST(CodePages, BufferTooSmallFails)
{
    WCHAR w[3];
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, w, 3), 0) << "no room for the terminator";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    SetLastError(0);
    // U+1F600 needs two units, so with room for one the call fails instead of succeeding with half
    // a character.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, w, 1), 0) << "half a surrogate pair";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // An explicit length asks for no terminator, so three units are enough here, though they were
    // too few with -1.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, w, 3), 3) << "exact fit";

    char a[3];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, a, 2, nullptr, nullptr), 0) << "three bytes needed";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, a, 3, nullptr, nullptr), 3);
}

// Each row of the table spoils one aspect of an otherwise good call, so the expected error can be
// traced to it.
struct BadCall {
    const char* name;
    UINT codePage;
    DWORD flags;
    bool nullSource;
    int srcLength;
    int dstSize;
    bool nullDest;
    DWORD error;
};

const BadCall kBadCalls[] = {
    {"unknown_code_page", 1252, 0, false, -1, 8, false, ERROR_INVALID_PARAMETER},
    {"null_source", CP_UTF8, 0, true, -1, 8, false, ERROR_INVALID_PARAMETER},
    {"zero_length", CP_UTF8, 0, false, 0, 8, false, ERROR_INVALID_PARAMETER},
    {"length_below_minus_one", CP_UTF8, 0, false, -2, 8, false, ERROR_INVALID_PARAMETER},
    {"negative_size", CP_UTF8, 0, false, -1, -1, false, ERROR_INVALID_PARAMETER},
    {"size_without_buffer", CP_UTF8, 0, false, -1, 8, true, ERROR_INVALID_PARAMETER},
    {"utf8_flag", CP_UTF8, MB_PRECOMPOSED, false, -1, 8, false, ERROR_INVALID_FLAGS},
    {"unknown_flag", CP_ACP, 0x1000, false, -1, 8, false, ERROR_INVALID_FLAGS},
};

void PrintTo(const BadCall& c, std::ostream* os) { *os << c.name; }

class BadCallTest : public testing::TestWithParam<BadCall> {};

TEST_P(BadCallTest, FailsWithTheWindowsError)
{
    const BadCall& c = GetParam();
    WCHAR w[8];
    SetLastError(0);
    // The three letters and a terminator fit easily into eight units, so lack of room cannot be
    // what makes a row fail.
    EXPECT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.nullSource ? nullptr : "abc", c.srcLength,
                                  c.nullDest ? nullptr : w, c.dstSize),
              0);
    EXPECT_EQ(GetLastError(), c.error);
}

INSTANTIATE_TEST_SUITE_P(Table, BadCallTest, testing::ValuesIn(kBadCalls),
                         [](const testing::TestParamInfo<BadCall>& i) { return std::string(i.param.name); });

TEST(CodePages, DefaultCharacterRules)
{
    char a[8];
    BOOL used = TRUE;
    SetLastError(0);
    // With CP_UTF8 neither a used-default pointer nor a default character is accepted; this call
    // and the next pass one each.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", -1, a, 8, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", -1, a, 8, "?", nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, u"a", -1, a, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));

    // The same arguments are accepted with CP_ACP even though it also produces UTF-8. Two bytes
    // and the terminator make 3, and used is cleared because nothing was replaced.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, u"\u00E9", -1, a, 8, "?", &used), 3);
    EXPECT_EQ(used, FALSE);
    EXPECT_STREQ(a, "\xC3\xA9");
    const WCHAR lone[] = {u'a', static_cast<WCHAR>(0xD800), 0};
    // The lone surrogate becomes the three bytes of U+FFFD and not the "?" supplied, yet used is
    // still set. One letter, three bytes and a terminator make 5.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, -1, a, 8, "?", &used), 5);
    EXPECT_EQ(used, TRUE);
    EXPECT_STREQ(a, "a\xEF\xBF\xBD");
}

TEST(Lstr, LengthsComparisonsAndCopies)
{
    EXPECT_EQ(lstrlenA(nullptr), 0);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    EXPECT_EQ(lstrlenA("abc"), 3);
    EXPECT_EQ(lstrlenW(u"\U0001F600"), 2) << "code units, not characters";
    EXPECT_EQ(KzWcsLen(u"abcd"), 4u);

    EXPECT_EQ(lstrcmpW(u"abc", u"abc"), 0);
    EXPECT_LT(lstrcmpW(u"abc", u"abd"), 0);
    EXPECT_GT(lstrcmpW(u"abcd", u"abc"), 0);
    // Null sorts below even the empty string, and two nulls are equal.
    EXPECT_LT(lstrcmpW(nullptr, u""), 0);
    EXPECT_EQ(lstrcmpW(nullptr, nullptr), 0);
    EXPECT_GT(lstrcmpA("b", "a"), 0);
    // As a signed char C3 would be negative and sort before the letter a.
    EXPECT_LT(lstrcmpA("a", "\xC3\xA9"), 0) << "bytes compare unsigned";
    EXPECT_EQ(lstrcmpiA("Global\\Name", "GLOBAL\\name"), 0);
    // The sharp s has no single-unit uppercase in this mapping and has to match itself, while é
    // and É fold together.
    EXPECT_EQ(lstrcmpiW(u"Stra\u00DFe \u00C9t\u00C9", u"STRA\u00DFE \u00E9T\u00E9"), 0);
    EXPECT_NE(lstrcmpiW(u"abc", u"abd"), 0);

    WCHAR w[4];
    // The size includes the terminator, so 4 leaves room for three characters; a size of 1, used
    // further down, stores the terminator alone.
    EXPECT_EQ(lstrcpynW(w, u"abcdef", 4), w);
    EXPECT_EQ(std::u16string(w), u"abc");
    EXPECT_EQ(lstrcpynW(w, u"x", 4), w);
    EXPECT_EQ(std::u16string(w), u"x");
    w[0] = u'q';
    EXPECT_EQ(lstrcpynW(w, u"abc", 0), w);
    EXPECT_EQ(w[0], u'q') << "size 0 writes nothing";
    EXPECT_EQ(lstrcpynW(nullptr, u"abc", 4), nullptr);
    char a[3];
    EXPECT_EQ(lstrcpynA(a, "hello", 3), a);
    EXPECT_STREQ(a, "he");
    EXPECT_EQ(lstrcpynA(a, "hello", 1), a);
    EXPECT_STREQ(a, "");
}

TEST(CaseFolding, UpperCasesLettersOfTheCommonScripts)
{
    const std::pair<WCHAR, WCHAR> cases[] = {
        {u'a', u'A'},         {u'z', u'Z'},         {u'A', u'A'},         {u'0', u'0'},
        {u'\u00E9', u'\u00C9'}, {u'\u00FF', u'\u0178'}, {u'\u00F7', u'\u00F7'}, {u'\u0101', u'\u0100'},
        {u'\u0100', u'\u0100'}, {u'\u03B1', u'\u0391'}, {u'\u0436', u'\u0416'}, {u'\u0451', u'\u0401'},
        {u'\uFF41', u'\uFF21'}, {u'\u0131', u'\u0131'}, {u'\u017F', u'\u017F'}, {u'\u65E5', u'\u65E5'},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(KzWcharUpper(in), out) << std::hex << static_cast<unsigned>(in);

    EXPECT_EQ(KzWcsUpper(u"Global\\kz-\u00E9v\u00E9nement"), u"GLOBAL\\KZ-\u00C9V\u00C9NEMENT");
    EXPECT_EQ(KzWcsICmp(u"HKEY_Local_Machine", u"hkey_local_machine"), 0);
    // The first three letters are equal after folding, so the shorter string sorts first.
    EXPECT_LT(KzWcsICmp(u"abc", u"ABCD"), 0);
    EXPECT_GT(KzWcsICmp(u"b", u"A"), 0);
    EXPECT_EQ(KzWcsICmp(u"", u""), 0);
}

} // namespace
