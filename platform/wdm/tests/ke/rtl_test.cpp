// The run-time library's strings, safe strings, GUID strings and the debug output with
// the kernel's conversions.
#include <gtest/gtest.h>

#include <string>

#include "kzwdm/clock.h"
#include "kzwdm/ex.h"
#include "kzwdm/rtl.h"

namespace {

// Checks the kernel run-time library's text routines by feeding them buffers that are just large
// enough or just too small. Counted strings keep their lengths in bytes and need no terminator,
// while the safe-string routines work on terminated buffers and cut the text to keep room for the
// terminator. VPrintW and VPrintA turn an ellipsis into a va_list, so the V forms can be tested
// beside the ordinary ones. The last test reads formatted debug output back from a log shared by
// the process, which it clears before and after use.
TEST(RtlStringTest, CountedStringsCopyAppendAndCompare)
{
    WCHAR storage[8];
    UNICODE_STRING s{0, sizeof storage, storage};
    EXPECT_EQ(RtlAppendUnicodeToString(&s, u"abc"), STATUS_SUCCESS);
    // An append is all or nothing: 3 + 6 = 9 characters do not fit in 8, so the string keeps its 3
    // characters and Length stays 6 bytes.
    EXPECT_EQ(RtlAppendUnicodeToString(&s, u"defghi"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(s.Length, 6);
    UNICODE_STRING tail = RTL_CONSTANT_STRING(u"DEFG");
    // 3 + 4 = 7 characters take 14 of the 16 bytes, which leaves one character free for the
    // terminator checked below.
    EXPECT_EQ(RtlAppendUnicodeStringToString(&s, &tail), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(s.Buffer, s.Length / 2), u"abcDEFG");
    EXPECT_EQ(s.Buffer[7], 0) << "terminated while there is room";

    UNICODE_STRING upper = RTL_CONSTANT_STRING(u"ABCDEFG");
    EXPECT_TRUE(RtlEqualUnicodeString(&s, &upper, TRUE));
    EXPECT_FALSE(RtlEqualUnicodeString(&s, &upper, FALSE));
    // Without case folding the first characters decide: 'a' (0x61) is greater than 'A' (0x41).
    EXPECT_GT(RtlCompareUnicodeString(&s, &upper, FALSE), 0);

    WCHAR small[3];
    UNICODE_STRING copy{0, sizeof small, small};
    // The copy has no status to report a cut, so the shorter Length is the only sign: 3
    // characters, 6 bytes. No room is left for a terminator.
    RtlCopyUnicodeString(&copy, &upper);
    EXPECT_EQ(copy.Length, 6) << "cut to the destination";
}

TEST(RtlStringTest, NumbersConvertBothWays)
{
    WCHAR storage[12];
    UNICODE_STRING s{0, sizeof storage, storage};
    EXPECT_EQ(RtlIntegerToUnicodeString(1234, 10, &s), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(s.Buffer, s.Length / 2), u"1234");
    // Each conversion replaces the text and sets Length anew; it does not append to the earlier
    // number.
    EXPECT_EQ(RtlIntegerToUnicodeString(0xBEEF, 16, &s), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(s.Buffer, s.Length / 2), u"BEEF");
    // Only bases 2, 8, 10 and 16 are known, besides 0 for the default.
    EXPECT_EQ(RtlIntegerToUnicodeString(5, 7, &s), STATUS_INVALID_PARAMETER);
    WCHAR tiny[2];
    UNICODE_STRING t{0, sizeof tiny, tiny};
    // Three digits need 6 bytes and tiny has 4.
    EXPECT_EQ(RtlIntegerToUnicodeString(123, 10, &t), STATUS_BUFFER_OVERFLOW);

    // Base 0 takes the base from a prefix such as 0x and is otherwise decimal. Leading blanks are
    // skipped, a minus sign wraps in 32 bits (2^32 - 3 = 0xFFFFFFFD), and reading stops at the
    // first character that is no digit of the base: "77z" in octal is 7 * 8 + 7 = 63.
    struct {
        const char16_t* text;
        ULONG base;
        ULONG value;
    } cases[] = {{u"  42", 0, 42}, {u"0x1F", 0, 31}, {u"-3", 10, 0xFFFFFFFDu}, {u"101", 2, 5}, {u"77z", 8, 63}};
    for (const auto& c : cases) {
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, c.text);
        ULONG value = 0;
        EXPECT_EQ(RtlUnicodeStringToInteger(&text, c.base, &value), STATUS_SUCCESS);
        EXPECT_EQ(value, c.value);
    }
}

TEST(RtlStringTest, AnsiAndUnicodeConvertWithAllocation)
{
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, "Board A");
    UNICODE_STRING wide{};
    // TRUE lets the routine allocate the buffer, which must then be given back with the matching
    // free routine below.
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&wide, &ansi, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(wide.Buffer, wide.Length / 2), u"Board A");
    ANSI_STRING back{};
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&back, &wide, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(std::string(back.Buffer, back.Length), "Board A");
    CHAR few[4];
    ANSI_STRING cut{0, sizeof few, few};
    // With FALSE the caller's 4 bytes are used. All four take text and none a terminator, so the
    // result has to be read by its Length.
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&cut, &wide, FALSE), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::string(cut.Buffer, cut.Length), "Boar");
    RtlFreeUnicodeString(&wide);
    RtlFreeAnsiString(&back);
    // Freeing also clears the descriptor, so it no longer points at released memory.
    EXPECT_EQ(wide.Buffer, nullptr);
}

TEST(RtlStringTest, GuidStringsRoundTrip)
{
    constexpr GUID kGuid = {0x0EE65A18, 0xCB27, 0x4A83, {0x80, 0xE0, 0xA1, 0xBE, 0x37, 0xE1, 0xA4, 0xAF}};
    UNICODE_STRING text{};
    ASSERT_EQ(RtlStringFromGUID(kGuid, &text), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(text.Buffer, text.Length / 2), u"{0EE65A18-CB27-4A83-80E0-A1BE37E1A4AF}");
    GUID parsed{};
    EXPECT_EQ(RtlGUIDFromString(&text, &parsed), STATUS_SUCCESS);
    EXPECT_EQ(parsed, kGuid);
    RtlFreeUnicodeString(&text);
    // One fault in each text: no braces, a last digit that is not hexadecimal, and a plus sign
    // where a hyphen belongs.
    for (const char16_t* bad : {u"0EE65A18-CB27-4A83-80E0-A1BE37E1A4AF", u"{0EE65A18-CB27-4A83-80E0-A1BE37E1A4AG}",
                                u"{0EE65A18+CB27-4A83-80E0-A1BE37E1A4AF}"}) {
        UNICODE_STRING s;
        RtlInitUnicodeString(&s, bad);
        EXPECT_EQ(RtlGUIDFromString(&s, &parsed), STATUS_INVALID_PARAMETER);
    }
}

TEST(RtlSafeStringTest, CopyCatAndPrintfCutWithBufferOverflow)
{
    WCHAR buffer[6];
    EXPECT_EQ(RtlStringCchCopyW(buffer, 6, u"abcde"), STATUS_SUCCESS);
    // Six characters leave no place for the terminator, so the text is cut to five. The result
    // equals the previous copy, which makes the status the telling check.
    EXPECT_EQ(RtlStringCchCopyW(buffer, 6, u"abcdef"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::u16string(buffer), u"abcde");
    // The size is now in bytes: 6 bytes are 3 characters, just enough for "xy" and its terminator.
    EXPECT_EQ(RtlStringCbCopyW(buffer, 6, u"xy"), STATUS_SUCCESS);
    // After "xy" there is room for three more characters and the terminator, so one z is lost.
    EXPECT_EQ(RtlStringCchCatW(buffer, 6, u"zzzz"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::u16string(buffer), u"xyzzz");
    // A buffer of size 0 cannot hold even a terminator, so this is a bad argument and not a cut.
    EXPECT_EQ(RtlStringCchCopyW(buffer, 0, u"a"), STATUS_INVALID_PARAMETER);

    UNICODE_STRING name = RTL_CONSTANT_STRING(u"Dev");
    WCHAR line[32];
    // %wZ takes the address of a counted string, and %hs a narrow string inside a wide format.
    EXPECT_EQ(RtlStringCbPrintfW(line, sizeof line, u"%wZ_%d_%hs", &name, 7, "x"), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(line), u"Dev_7_x");
    EXPECT_EQ(RtlStringCchPrintfW(line, 4, u"%s", u"long"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::u16string(line), u"lon");

    char narrow[8];
    EXPECT_EQ(RtlStringCbPrintfA(narrow, sizeof narrow, "%ws=%u", u"a", 12u), STATUS_SUCCESS);
    EXPECT_EQ(std::string(narrow), "a=12");
    size_t length = 0;
    EXPECT_EQ(RtlStringCchLengthA(narrow, sizeof narrow, &length), STATUS_SUCCESS);
    EXPECT_EQ(length, 4u);
    // The first 3 characters of "a=12" contain no terminator, so the length cannot be found within
    // the given limit.
    EXPECT_EQ(RtlStringCchLengthA(narrow, 3, &length), STATUS_INVALID_PARAMETER);
}

// Passes its variable arguments as a va_list to the byte or the character form. The size goes
// through unchanged, so the caller must give it in the unit that bytes selects.
NTSTATUS VPrintW(bool bytes, WCHAR* destination, size_t size, const WCHAR* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const NTSTATUS status = bytes ? RtlStringCbVPrintfW(destination, size, format, arguments)
                                  : RtlStringCchVPrintfW(destination, size, format, arguments);
    va_end(arguments);
    return status;
}

// The narrow counterpart of VPrintW; a char is one byte, so the same size suits both forms.
NTSTATUS VPrintA(bool bytes, char* destination, size_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const NTSTATUS status = bytes ? RtlStringCbVPrintfA(destination, size, format, arguments)
                                  : RtlStringCchVPrintfA(destination, size, format, arguments);
    va_end(arguments);
    return status;
}

// The Cb forms take bytes and the Cch forms characters: a wide buffer of 4 characters is
// 8 bytes, a narrow one 4; every routine of both sets cuts at the same place.
TEST(RtlSafeStringTest, ByteAndCharacterFormsOfBothSetsMeasureTheirBuffers)
{
    // The same steps run once through the Cb and once through the Cch routines, and only the way
    // the size is stated differs.
    for (bool bytes : {true, false}) {
        WCHAR wide[4];
        const size_t wideSize = bytes ? sizeof wide : 4;
        EXPECT_EQ(bytes ? RtlStringCbPrintfW(wide, wideSize, u"%d", 12345)
                        : RtlStringCchPrintfW(wide, wideSize, u"%d", 12345),
                  STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(std::u16string(wide), u"123");
        EXPECT_EQ(bytes ? RtlStringCbPrintfW(wide, wideSize, u"%d", 12) : RtlStringCchPrintfW(wide, wideSize, u"%d", 12),
                  STATUS_SUCCESS);
        EXPECT_EQ(std::u16string(wide), u"12");
        EXPECT_EQ(VPrintW(bytes, wide, wideSize, u"%ls", u"abcd"), STATUS_BUFFER_OVERFLOW) << bytes;
        EXPECT_EQ(std::u16string(wide), u"abc");
        EXPECT_EQ(bytes ? RtlStringCbCopyW(wide, wideSize, u"wxyz") : RtlStringCchCopyW(wide, wideSize, u"wxyz"),
                  STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(std::u16string(wide), u"wxy");
        // Shortens the text to "a" first, so the append below has room for two of its three
        // characters and gives "abc".
        EXPECT_EQ(bytes ? RtlStringCbCopyW(wide, wideSize, u"a") : RtlStringCchCopyW(wide, wideSize, u"a"),
                  STATUS_SUCCESS);
        EXPECT_EQ(bytes ? RtlStringCbCatW(wide, wideSize, u"bcd") : RtlStringCchCatW(wide, wideSize, u"bcd"),
                  STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(std::u16string(wide), u"abc");
        // A starting value that no call here should return, so a length left unwritten would show.
        size_t length = 99;
        EXPECT_EQ(bytes ? RtlStringCbLengthW(wide, wideSize, &length) : RtlStringCchLengthW(wide, wideSize, &length),
                  STATUS_SUCCESS);
        // The length comes back in the unit of the form: 6 bytes or 3 characters, the terminator
        // not counted.
        EXPECT_EQ(length, bytes ? 3 * sizeof(WCHAR) : 3u);
        // One character less leaves the terminator outside the limit; the call fails and sets the
        // length to 0 instead of leaving the earlier result.
        EXPECT_EQ(bytes ? RtlStringCbLengthW(wide, wideSize - (bytes ? sizeof(WCHAR) : 1), &length)
                        : RtlStringCchLengthW(wide, wideSize - 1, &length),
                  STATUS_INVALID_PARAMETER);
        EXPECT_EQ(length, 0u);

        char narrow[4];
        EXPECT_EQ(bytes ? RtlStringCbPrintfA(narrow, sizeof narrow, "%d", 12345)
                        : RtlStringCchPrintfA(narrow, sizeof narrow, "%d", 12345),
                  STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(std::string(narrow), "123");
        EXPECT_EQ(VPrintA(bytes, narrow, sizeof narrow, "%s", "ab"), STATUS_SUCCESS);
        EXPECT_EQ(std::string(narrow), "ab");
        EXPECT_EQ(bytes ? RtlStringCbCopyA(narrow, sizeof narrow, "wxyz") : RtlStringCchCopyA(narrow, sizeof narrow, "wxyz"),
                  STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(std::string(narrow), "wxy");
        EXPECT_EQ(bytes ? RtlStringCbCopyA(narrow, sizeof narrow, "a") : RtlStringCchCopyA(narrow, sizeof narrow, "a"),
                  STATUS_SUCCESS);
        EXPECT_EQ(bytes ? RtlStringCbCatA(narrow, sizeof narrow, "bcd") : RtlStringCchCatA(narrow, sizeof narrow, "bcd"),
                  STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(std::string(narrow), "abc");
        length = 99;
        EXPECT_EQ(bytes ? RtlStringCbLengthA(narrow, sizeof narrow, &length)
                        : RtlStringCchLengthA(narrow, sizeof narrow, &length),
                  STATUS_SUCCESS);
        EXPECT_EQ(length, 3u);
        EXPECT_EQ(bytes ? RtlStringCbLengthA(narrow, 3, &length) : RtlStringCchLengthA(narrow, 3, &length),
                  STATUS_INVALID_PARAMETER);
        EXPECT_EQ(length, 0u);
    }
}

TEST(DebugOutputTest, TextsReachTheDebugLogWithTheKernelConversions)
{
    // The log gathers output from the whole process, so earlier text has to go before an exact
    // comparison.
    KzWdmDebugLogClear();
    UNICODE_STRING wide = RTL_CONSTANT_STRING(u"Board");
    ANSI_STRING ansi = RTL_CONSTANT_STRING("Ansi");
    DbgPrint("%wZ|%Z|%ws|%s|%5d|%%|%-4s|\n", &wide, &ansi, u"wide", "narrow", 42, "ab");
    // The text is an argument and not the format, so its percent sign must come through unread.
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "%s", "100% literal\n");
    EXPECT_EQ(KzWdmDebugLogText(), "Board|Ansi|wide|narrow|   42|%|ab  |\n100% literal\n");
    KzWdmDebugLogClear();
    EXPECT_TRUE(KzWdmDebugLogText().empty());
}

} // namespace
