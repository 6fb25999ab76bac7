/*
 * Checks the printf family declared in kzwin/format.h, narrow and wide, against literal expected
 * text. The conversion tests go through the F and W helpers, which render into a 512-unit stack
 * buffer and return a string that can be compared directly. Later tests call the bounded, _s and
 * wsprintf forms themselves, because there the return value, errno and the untouched units behind
 * the text count as much as the text. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <string>

#include "kzwin/format.h"

namespace {

// The string is built from the returned length, not from a terminator, so output that fills the
// buffer without one is still read correctly. A negative result turns into a marker text that no
// expectation contains, so an overflow appears as an ordinary mismatch.
std::string F(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = _vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return n < 0 ? std::string("<truncated>") : std::string(buffer, static_cast<size_t>(n));
}

std::u16string W(const WCHAR* format, ...)
{
    WCHAR buffer[512];
    va_list args;
    va_start(args, format);
    // The capacity is in WCHAR units; sizeof buffer would give 1024 here and allow writes past the
    // end.
    const int n = _vsnwprintf(buffer, 512, format, args);
    va_end(args);
    return n < 0 ? std::u16string(u"<truncated>") : std::u16string(buffer, static_cast<size_t>(n));
}

// The got field is computed while the table is being built, so each row has been formatted before
// the loop starts. The format field is only the label for a failure message and may differ from
// the string passed to F, as in the negative width row.
struct Case {
    const char* format;
    std::string got;
    std::string want;
};

TEST(Format, NarrowConversions)
{
    // Sentinel for the %n row, which passes this address. That row expects "%n3": the conversion
    // is echoed, yet its argument is consumed, since otherwise %d would print part of the pointer
    // instead of 3.
    int unchanged = 77;
    // Short prefixes keep only the low bits: %hd of 65535 gives -1 and %hhu of 257 gives 1. A
    // precision cancels the zero flag, so %08.3d of 7 is five blanks and 007. A negative * width
    // means left-justify, and a negative * precision means the default of six digits. 2.25 is an
    // exact tie and goes to the even digit, 2.2. Infinity is padded with blanks even under the
    // zero flag. An unknown conversion is echoed without using up an argument, so "%k %d" with 5
    // gives "%k 5".
    const Case cases[] = {
        {"%d", F("%d", -42), "-42"},
        {"%i", F("%i", 42), "42"},
        {"%u", F("%u", 3000000000u), "3000000000"},
        {"%x/%X/%#x", F("%x/%X/%#x", 0xbeefu, 0xbeefu, 0x1fu), "beef/BEEF/0x1f"},
        {"%o", F("%o", 8u), "10"},
        {"%ld 32-bit", F("%ld", static_cast<LONG>(-1)), "-1"},
        {"%lu 32-bit", F("%lu", static_cast<DWORD>(0xFFFFFFFFu)), "4294967295"},
        {"%lx 32-bit", F("%lx", static_cast<DWORD>(0x80000000u)), "80000000"},
        {"%lld", F("%lld", -(1LL << 40)), "-1099511627776"},
        {"%llu", F("%llu", 18446744073709551615ull), "18446744073709551615"},
        {"%I64d", F("%I64d", -(1LL << 33)), "-8589934592"},
        {"%I64u", F("%I64u", 1ull << 63), "9223372036854775808"},
        {"%I64x", F("%I64x", 0x123456789abcdefull), "123456789abcdef"},
        {"%I64X", F("%I64X", 0xFEDCBA9876543210ull), "FEDCBA9876543210"},
        {"%I32d", F("%I32d", -7), "-7"},
        {"%I32u", F("%I32u", 4000000000u), "4000000000"},
        {"%Id", F("%Id", static_cast<INT_PTR>(-1) << 40), "-1099511627776"},
        {"%Iu", F("%Iu", static_cast<SIZE_T>(1) << 40), "1099511627776"},
        {"%zu", F("%zu", static_cast<size_t>(5)), "5"},
        {"%hd", F("%hd", 65535), "-1"},
        {"%hu", F("%hu", 65537), "1"},
        {"%hhu", F("%hhu", 257), "1"},
        {"%hhd", F("%hhd", 255), "-1"},
        {"%+d/% d", F("%+d/% d", 5, 5), "+5/ 5"},
        {"%05d", F("%05d", -42), "-0042"},
        {"%-5d|", F("%-5d|", 42), "42   |"},
        {"%.3d", F("%.3d", 7), "007"},
        {"%08.3d", F("%08.3d", 7), "     007"},
        {"%#010x", F("%#010x", 0xabu), "0x000000ab"},
        {"%*d", F("%*d", 6, 42), "    42"},
        {"%-*d| negative width", F("%*d|", -4, 7), "7   |"},
        {"%.*f", F("%.*f", 2, 3.14159), "3.14"},
        {"%.*f negative precision", F("%.*f", -1, 0.5), "0.500000"},
        {"%5.1f", F("%5.1f", 2.25), "  2.2"},
        {"%010.2f", F("%010.2f", -1.5), "-000001.50"},
        {"%e", F("%e", 12345.678), "1.234568e+04"},
        {"%G", F("%G", 0.00001), "1E-05"},
        {"%Lf", F("%Lf", static_cast<long double>(2.5)), "2.500000"},
        {"%05f inf", F("%05f", 1.0 / 0.0), "  inf"},
        {"%p", F("%p", reinterpret_cast<void*>(0xabc123)), "0000000000ABC123"},
        {"%20p", F("%20p|", reinterpret_cast<void*>(1)), "    0000000000000001|"},
        {"%c", F("%c%c", 'o', 'k'), "ok"},
        {"%lc", F("%lc", static_cast<int>(u'\u00E9')), "\xC3\xA9"},
        {"%C", F("%C", static_cast<int>(u'\u20AC')), "\xE2\x82\xAC"},
        {"%hc", F("%hc", 'x'), "x"},
        {"%3c", F("%3c", 'x'), "  x"},
        {"%s", F("%s", "text"), "text"},
        {"%hs", F("%hs", "text"), "text"},
        {"%ls", F("%ls", u"wide \u00E9"), "wide \xC3\xA9"},
        {"%ws", F("%ws", u"ws"), "ws"},
        {"%S", F("%S", u"\U0001F600"), "\xF0\x9F\x98\x80"},
        {"%.3s", F("%.3s", "abcdef"), "abc"},
        {"%.2ls", F("%.2ls", u"abcdef"), "ab"},
        {"%-6s|", F("%-6s|", "ab"), "ab    |"},
        {"%6s", F("%6s", "ab"), "    ab"},
        {"%05s", F("%05s", "ab"), "000ab"},
        {"%s null", F("%s", static_cast<const char*>(nullptr)), "(null)"},
        {"%ls null", F("%ls", static_cast<const WCHAR*>(nullptr)), "(null)"},
        {"%%", F("100%% %d", 1), "100% 1"},
        {"unknown", F("%k %d", 5), "%k 5"},
        {"trailing", F("100%"), "100%"},
        {"trailing spec", F("x%-5"), "x%-5"},
        {"%n", F("%n%d", &unchanged, 3), "%n3"},
        {"utf-8 text", F("caf\xC3\xA9 %d", 1), "caf\xC3\xA9 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.format;
    EXPECT_EQ(unchanged, 77) << "%n stores nothing";
}

TEST(Format, LongIsThirtyTwoBitsEvenOnTheStack)
{
    // Past the sixth argument the values travel on the stack, where a 64-bit read of a
    // 32-bit argument would pick up the neighbouring slot's garbage.
    const LONG m = -2;
    // The same bit pattern as -2, so the two outputs differ only if the conversion decides the
    // sign.
    const DWORD d = 0xFFFFFFFEu;
    EXPECT_EQ(F("%ld %lu %ld %lu %ld %lu %ld %lu %ld %lu", m, d, m, d, m, d, m, d, m, d),
              "-2 4294967294 -2 4294967294 -2 4294967294 -2 4294967294 -2 4294967294");
    // Mixing 64-bit and 32-bit arguments checks that each conversion steps over exactly one
    // argument; a single wrong step would shift the numbers after it.
    EXPECT_EQ(F("%I64d %d %I64u %u %d %d %d %I64X %d", -1LL, 1, 2ULL, 3u, 4, 5, 6, 0xABULL, 7),
              "-1 1 2 3 4 5 6 AB 7");
}

TEST(Format, WideConversions)
{
    // In a wide format %s and %c take wide arguments and %S and %C narrow ones, the reverse of the
    // narrow functions. The h, l and w prefixes fix the width in either family.
    EXPECT_EQ(W(u"%s|%S|%hs|%ls|%ws", u"wide", "narrow", "n2", u"w2", u"w3"), u"wide|narrow|n2|w2|w3");
    EXPECT_EQ(W(u"%c|%C|%hc|%lc", u'W', 'N', 'n', u'\u00E9'), u"W|N|n|\u00E9");
    // Narrow text is decoded as UTF-8, so the two bytes C3 A9 become a single unit.
    EXPECT_EQ(W(u"%S", "caf\xC3\xA9"), u"caf\u00E9");
    EXPECT_EQ(W(u"%s", u"\U0001F600"), u"\U0001F600");
    EXPECT_EQ(W(u"%lu %I64X %p", static_cast<DWORD>(4294967295u), 0xABCDEF0123ULL, reinterpret_cast<void*>(16)),
              u"4294967295 ABCDEF0123 0000000000000010");
    // 0.25 is an exact tie at one decimal and rounds to the even digit, 0.2.
    EXPECT_EQ(W(u"[%-4s][%4S][%.1f]", u"ab", "cd", 0.25), u"[ab  ][  cd][0.2]");
    EXPECT_EQ(W(u"\u65E5 %d%%", 5), u"\u65E5 5%");
    EXPECT_EQ(W(u"%s", static_cast<const WCHAR*>(nullptr)), u"(null)");
    EXPECT_EQ(W(u"%q%d", 1), u"%q1");
}

// The outcome depends on text length against count. Shorter text is terminated and its length
// returned; text of equal length returns that length without a terminator; longer text is cut to
// count characters and the result is negative.
TEST(Format, BoundedFormsTruncateAsWindowsDoes)
{
    char b[8];
    std::memset(b, '#', sizeof b);
    EXPECT_EQ(_snprintf(b, 6, "%s", "abc"), 3);
    EXPECT_STREQ(b, "abc");

    std::memset(b, '#', sizeof b);
    EXPECT_EQ(_snprintf(b, 5, "%s", "hello"), 5) << "exact fill";
    EXPECT_EQ(std::string(b, 6), "hello#") << "no terminator when the text fills the buffer";

    std::memset(b, '#', sizeof b);
    EXPECT_LT(_snprintf(b, 5, "%s!", "hello"), 0);
    EXPECT_EQ(std::string(b, 6), "hello#") << "cut to count, no terminator";

    // "1234-ab" has 7 characters. A null buffer is accepted only together with size 0; with size 4
    // the call fails with EINVAL.
    EXPECT_EQ(_snprintf(nullptr, 0, "%d-%s", 1234, "ab"), 7) << "size query";
    errno = 0;
    EXPECT_EQ(_snprintf(nullptr, 4, "x"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(_snprintf(b, 4, nullptr), -1);

    // 2 to the power 63 is 9223372036854775808, which has 19 digits.
    EXPECT_EQ(_scprintf("%I64u", 1ULL << 63), 19);
    EXPECT_EQ(_scwprintf(u"%s", u"abc"), 3);

    WCHAR w[6];
    std::fill(std::begin(w), std::end(w), u'#');
    EXPECT_LT(_snwprintf(w, 3, u"%d", 12345), 0);
    // Reading four units shows both the cut to three and that the fourth was not overwritten. The
    // explicit length is needed because nothing terminated the text.
    EXPECT_EQ(std::u16string(w, 4), u"123#");
    EXPECT_EQ(_snwprintf(w, 6, u"%S", "ab"), 2);
    EXPECT_EQ(std::u16string(w), u"ab");
}

// These forms leave a terminated buffer in the cases below. What differs is whether text that does
// not fit is dropped whole or cut.
TEST(Format, SafeFormsFailOrTruncateCleanly)
{
    // Six bytes hold five digits and the terminator, so 12345 fits and 123456 does not.
    char b[6];
    EXPECT_EQ(sprintf_s(b, "%d", 12345), 5);
    EXPECT_STREQ(b, "12345");
    errno = 0;
    EXPECT_EQ(sprintf_s(b, "%d", 123456), -1);
    EXPECT_STREQ(b, "") << "no room for the terminator";
    EXPECT_EQ(errno, ERANGE);
    errno = 0;
    EXPECT_EQ(sprintf_s(nullptr, 4, "x"), -1);
    EXPECT_EQ(errno, EINVAL);

    // With _TRUNCATE the text that fits is kept, here five characters, and -1 reports the cut.
    EXPECT_EQ(_snprintf_s(b, _TRUNCATE, "%s", "abcdefgh"), -1);
    EXPECT_STREQ(b, "abcde");
    EXPECT_EQ(_snprintf_s(b, _TRUNCATE, "%s", "abc"), 3);
    EXPECT_STREQ(b, "abc");
    EXPECT_EQ(_snprintf_s(b, 2, "%s", "abc"), -1) << "cut to the count";
    EXPECT_STREQ(b, "ab");
    // A count of 10 does not limit the text to the six-byte buffer, so this is an overflow rather
    // than a requested cut, and the buffer is emptied.
    EXPECT_EQ(_snprintf_s(b, 10, "%s", "abcdefgh"), -1) << "count beyond the buffer and text too long";
    EXPECT_STREQ(b, "");

    WCHAR w[4];
    EXPECT_EQ(swprintf_s(w, u"%hs", "abc"), 3);
    EXPECT_EQ(std::u16string(w), u"abc");
    EXPECT_EQ(swprintf_s(w, u"%s", u"abcd"), -1);
    EXPECT_EQ(w[0], u'\0');
    EXPECT_EQ(_snwprintf_s(w, _TRUNCATE, u"%d", 98765), -1);
    EXPECT_EQ(std::u16string(w), u"987");
}

TEST(Format, WindowManagerFormsStopAt1024Characters)
{
    const std::string longText(2000, 'x');
    // Larger than the 1024-character limit, so a write past that limit lands in the '#' filling,
    // not outside the string. Of the 2000 characters 1023 are kept, the terminator sits at index
    // 1023, and index 1024 must be unchanged.
    std::string b(1100, '#');
    EXPECT_EQ(wsprintfA(b.data(), "%s", longText.c_str()), 1023);
    EXPECT_EQ(b[1023], '\0');
    EXPECT_EQ(b[1024], '#');
    WCHAR w[32];
    EXPECT_EQ(wsprintfW(w, u"%s=%lu", u"n", static_cast<DWORD>(7)), 3);
    EXPECT_EQ(std::u16string(w), u"n=7");
}

TEST(Format, HugeFieldsAreClampedNotHonoured)
{
    // The width is clamped to 1048576, and the result is that clamped length, not an overflowed
    // number.
    EXPECT_EQ(_scprintf("%999999999999d", 1), (1 << 20));
    char b[16];
    // This width equals the largest int; the call must report truncation and leave the 16-byte
    // buffer's bounds alone.
    EXPECT_LT(_snprintf(b, sizeof b, "%2147483647s", "x"), 0);
}

} // namespace
