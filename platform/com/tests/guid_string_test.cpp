// GUIDs as text: the exact form StringFromGUID2 writes, round trips through the parsers,
// and the texts they refuse.
#include <gtest/gtest.h>

#include <string>

#include "objbase.h"

namespace {

// All sixteen byte values differ, so a swapped field or byte changes the text. The first two of
// the eight single bytes, C8 and D9, form the fourth group and the other six the last one.
KZ_DEFINE_GUID(kSample, 0x0123ABCD, 0x4E5F, 0xA6B7, 0xC8, 0xD9, 0xEA, 0xFB, 0x0C, 0x1D, 0x2E, 0x3F);
constexpr char16_t kSampleText[] = u"{0123ABCD-4E5F-A6B7-C8D9-EAFB0C1D2E3F}";

TEST(GuidStringTest, StringFromGuid2WritesBracedUpperCaseText)
{
    WCHAR buffer[64];
    // The filler makes a stray write visible, because no GUID text contains this character.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // The count includes the terminator: 32 digits, 4 dashes and 2 braces make 38 characters, and
    // the null makes 39.
    ASSERT_EQ(StringFromGUID2(kSample, buffer, 64), 39);
    EXPECT_EQ(std::u16string(buffer), kSampleText);
    EXPECT_EQ(buffer[39], u'#') << "nothing is written past the terminator";
}

TEST(GuidStringTest, StringFromGuid2NeedsRoomForThirtyNineCharacters)
{
    struct Case {
        int size;
        int expected;
    };
    // A size of 38 would hold the text but not its terminator, so it is refused like 0. The -1
    // shows that the size is taken as signed; read as unsigned it would look like ample room.
    const Case cases[] = {{0, 0}, {1, 0}, {38, 0}, {39, 39}, {40, 39}, {-1, 0}};
    for (const Case& c : cases) {
        // The array is as long as the largest size claimed in the table, so each call stays within
        // real memory.
        WCHAR buffer[40];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(StringFromGUID2(kSample, buffer, c.size), c.expected) << "size " << c.size;
        if (c.expected == 0)
            EXPECT_EQ(buffer[0], u'#') << "a short buffer is left untouched, size " << c.size;
        else
            EXPECT_EQ(std::u16string(buffer), kSampleText);
    }
    // The size alone would be enough here, so only the null buffer can cause the 0.
    EXPECT_EQ(StringFromGUID2(kSample, nullptr, 39), 0);
}

TEST(GuidStringTest, TextRoundTripsThroughBothParsers)
{
    // Besides real identifiers, the list holds the extremes: all bits clear, all bits set, and
    // fields with their top bit set or with leading zeros. These catch sign extension and lost
    // padding, such as 0x0080 written as 80.
    const GUID guids[] = {
        kSample,
        GUID_NULL,
        IID_IUnknown,
        IID_IClassFactory,
        {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x80000001, 0x0080, 0x8000, {0x01, 0x80, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01}},
    };
    for (const GUID& guid : guids) {
        WCHAR text[39];
        ASSERT_EQ(StringFromGUID2(guid, text, 39), 39);
        // Both results start as zeros, so a parser that returned S_OK without storing anything
        // would fail for every entry except GUID_NULL.
        CLSID clsid{};
        IID iid{};
        EXPECT_EQ(CLSIDFromString(text, &clsid), S_OK);
        EXPECT_EQ(IIDFromString(text, &iid), S_OK);
        EXPECT_EQ(clsid, guid);
        EXPECT_EQ(iid, guid);
    }
}

TEST(GuidStringTest, ParsersAcceptEitherCase)
{
    CLSID clsid{};
    // The first text is all lower case and the second mixes cases within groups; both must give
    // the value that the upper-case form stands for.
    EXPECT_EQ(CLSIDFromString(u"{0123abcd-4e5f-a6b7-c8d9-eafb0c1d2e3f}", &clsid), S_OK);
    EXPECT_EQ(clsid, kSample);
    IID iid{};
    EXPECT_EQ(IIDFromString(u"{0123AbCd-4e5F-a6B7-C8d9-eAfB0c1D2e3F}", &iid), S_OK);
    EXPECT_EQ(iid, kSample);
}

TEST(GuidStringTest, ParsersRefuseMalformedText)
{
    // Nearly all entries are a single slip away from kSampleText, so each one exercises a separate
    // check on length, braces, dash positions or digits.
    const char16_t* const texts[] = {
        u"",
        u"{",
        u"0123ABCD-4E5F-A6B7-C8D9-EAFB0C1D2E3F",     // no braces
        u"(0123ABCD-4E5F-A6B7-C8D9-EAFB0C1D2E3F)",   // other brackets
        u"{0123ABCD-4E5F-A6B7-C8D9-EAFB0C1D2E3F",    // no closing brace
        u"{0123ABCD-4E5F-A6B7-C8D9-EAFB0C1D2E3}",    // one digit short
        u"{0123ABCD-4E5F-A6B7-C8D9-EAFB0C1D2E3F0}",  // one digit long
        u"{0123ABCD-4E5F-A6B7-C8D9-EAFB0C1D2E3F} ",  // trailing space
        u" {0123ABCD-4E5F-A6B7-C8D9-EAFB0C1D2E3F}",  // leading space
        u"{0123ABCG-4E5F-A6B7-C8D9-EAFB0C1D2E3F}",   // not hex
        u"{0123ABCD_4E5F-A6B7-C8D9-EAFB0C1D2E3F}",   // wrong separator
        u"{0123ABC-D4E5F-A6B7-C8D9-EAFB0C1D2E3F}",   // dash moved
        u"{0123ABCD-4E5F-A6B7-C8D9EAFB0C1D2E3F-}",   // last group not split
        u"{ 123ABCD-4E5F-A6B7-C8D9-EAFB0C1D2E3F}",   // space for a digit
        u"{+123ABCD-4E5F-A6B7-C8D9-EAFB0C1D2E3F}",   // sign
        u"Kz.TestServer.1",                          // ProgIDs are not looked up
    };
    for (const char16_t* text : texts) {
        CLSID clsid = kSample;
        IID iid = kSample;
        // The two parsers refuse the same texts but report it with different codes, so callers
        // can't test for one shared value.
        EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
        EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG);
        EXPECT_EQ(clsid, kSample) << "the result is left alone on failure";
        EXPECT_EQ(iid, kSample);
    }
}

TEST(GuidStringTest, NullArguments)
{
    // Starting from a non-zero value proves that null text stores GUID_NULL and doesn't merely
    // leave the result alone.
    CLSID clsid = kSample;
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), S_OK);
    EXPECT_EQ(clsid, GUID_NULL);
    IID iid = kSample;
    EXPECT_EQ(IIDFromString(nullptr, &iid), S_OK);
    EXPECT_EQ(iid, GUID_NULL);
    // A missing place for the result is an error even though the text is valid.
    EXPECT_EQ(CLSIDFromString(kSampleText, nullptr), E_INVALIDARG);
    EXPECT_EQ(IIDFromString(kSampleText, nullptr), E_INVALIDARG);
    EXPECT_EQ(StringFromCLSID(kSample, nullptr), E_INVALIDARG);
    EXPECT_EQ(StringFromIID(kSample, nullptr), E_INVALIDARG);
}

TEST(GuidStringTest, StringFromClsidAndIidAllocateTaskMemory)
{
    // The callee allocates the string and the caller owns it, so each successful call is paired
    // with a CoTaskMemFree.
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(kSample, &text), S_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), kSampleText);
    CoTaskMemFree(text);

    // Without this reset, the null check below could pass on the pointer that was just freed.
    text = nullptr;
    ASSERT_EQ(StringFromIID(IID_IClassFactory, &text), S_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"{00000001-0000-0000-C000-000000000046}");
    CoTaskMemFree(text);
}

} // namespace
