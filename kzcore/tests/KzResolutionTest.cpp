// Resolution records: the six standard tests, the attribute word, and the surface creation
// descriptions made from a resolution or from a surface's description.
#include <gtest/gtest.h>

#include <cstring>

#include "KzResolution.h"

namespace {

// Selector for RunTest, so that one table can drive functions with two different signatures: the
// SD tests take the record alone, the HD tests also take a frame rate code.
enum ETest
{
    kSd525,
    kSd625,
    kHd720p,
    kHd1080i,
    kHd1080p,
    kHd1080Psf,
};

// Passes r on unchecked, because the null test below relies on each function meeting the null
// pointer itself. The SD branches ignore frameRate, so their rows carry 0 there.
bool RunTest(ETest test, const SKzResolutionInfo* r, DWORD frameRate)
{
    switch (test) {
    case kSd525: return KzIsSd525Resolution(r);
    case kSd625: return KzIsSd625Resolution(r);
    case kHd720p: return KzIsHd720pResolution(r, frameRate);
    case kHd1080i: return KzIsHd1080iResolution(r, frameRate);
    case kHd1080p: return KzIsHd1080pResolution(r, frameRate);
    case kHd1080Psf: return KzIsHd1080PsfResolution(r, frameRate);
    }
    // Reached only by a value that is not an enumerator. The switch has no default, so a compiler
    // can warn when a new enumerator lacks its case.
    return false;
}

// One row of the table. The resolution is an aggregate filled by position: size, width, height,
// bit count, aspect, frame rate code, scan mode. A row with two values swapped still compiles.
struct SStandardCase
{
    const char* name;
    ETest test;
    SKzResolutionInfo resolution;
    // Zero accepts each rate the standard allows, while another value must also match the record:
    // a 1080i record with code 5 passes when asked with 0 and fails when asked with 3.
    DWORD frameRate;  // the test's argument (HD tests)
    bool expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SStandardCase. Without it a failing row is printed as raw bytes.
void PrintTo(const SStandardCase& c, std::ostream* os)
{
    *os << c.name;
}

// The result becomes part of the test's name, so the names in the table must be unique and hold
// just letters, digits and underscores, hence 59_94 and not 59.94.
std::string CaseName(const testing::TestParamInfo<SStandardCase>& info)
{
    return info.param.name;
}

class KzResolutionStandard : public testing::TestWithParam<SStandardCase>
{
};

TEST_P(KzResolutionStandard, TellsTheStandard)
{
    const SStandardCase& c = GetParam();
    EXPECT_EQ(RunTest(c.test, &c.resolution, c.frameRate), c.expected);
}

constexpr DWORD A43 = keKzAspectRatio4x3;
constexpr DWORD A169 = keKzAspectRatio16x9;

// Most refused rows differ from an accepted one in a single field, which pins the refusal to that
// field. For example {28, 720, 486, 10, A43, 5, 2} is SD 525; size 27, rate 3 or scan mode 1 in
// its place each make it fail. The aspect values 0 and 7 show that the SD tests do not look at the
// aspect.
INSTANTIATE_TEST_SUITE_P(
    EveryTest, KzResolutionStandard,
    testing::Values(
        SStandardCase{"Sd525At486", kSd525, {28, 720, 486, 10, A43, 5, 2}, 0, true},
        SStandardCase{"Sd525At480", kSd525, {28, 720, 480, 8, A169, 5, 2}, 0, true},
        SStandardCase{"Sd525At512AnyAspect", kSd525, {28, 720, 512, 10, 0, 5, 2}, 0, true},
        SStandardCase{"Sd525FirstFieldTopRefused", kSd525, {28, 720, 486, 10, A43, 5, 1}, 0, false},
        SStandardCase{"Sd525At25Refused", kSd525, {28, 720, 486, 10, A43, 3, 2}, 0, false},
        SStandardCase{"Sd525At576Refused", kSd525, {28, 720, 576, 10, A43, 5, 2}, 0, false},
        SStandardCase{"Sd525Size27Refused", kSd525, {27, 720, 486, 10, A43, 5, 2}, 0, false},
        SStandardCase{"Sd625At576", kSd625, {28, 720, 576, 10, A43, 3, 1}, 0, true},
        SStandardCase{"Sd625At608AnyAspect", kSd625, {28, 720, 608, 10, 7, 3, 1}, 0, true},
        SStandardCase{"Sd625SecondFieldTopRefused", kSd625, {28, 720, 576, 10, A43, 3, 2}, 0, false},
        SStandardCase{"Sd625Width721Refused", kSd625, {28, 721, 576, 10, A43, 3, 1}, 0, false},
        SStandardCase{"Hd720pAt59_94", kHd720p, {28, 1280, 720, 10, A169, 8, 3}, 0, true},
        SStandardCase{"Hd720pAt23_976", kHd720p, {28, 1280, 720, 10, A169, 2, 3}, 2, true},
        SStandardCase{"Hd720pAt24Refused", kHd720p, {28, 1280, 720, 10, A169, 1, 3}, 0, false},
        SStandardCase{"Hd720pAt30Refused", kHd720p, {28, 1280, 720, 10, A169, 4, 3}, 0, false},
        SStandardCase{"Hd720pAspect4x3Refused", kHd720p, {28, 1280, 720, 10, A43, 8, 3}, 0, false},
        SStandardCase{"Hd1080iAt29_97", kHd1080i, {28, 1920, 1080, 10, A169, 5, 1}, 0, true},
        SStandardCase{"Hd1080iAt24", kHd1080i, {28, 1920, 1080, 10, A169, 1, 1}, 1, true},
        SStandardCase{"Hd1080iAt50Refused", kHd1080i, {28, 1920, 1080, 10, A169, 6, 1}, 0, false},
        SStandardCase{"Hd1080iOtherCodeAskedRefused", kHd1080i, {28, 1920, 1080, 10, A169, 5, 1}, 3, false},
        SStandardCase{"Hd1080iSecondFieldTopRefused", kHd1080i, {28, 1920, 1080, 10, A169, 5, 2}, 0, false},
        SStandardCase{"Hd1080pAt50", kHd1080p, {28, 1920, 1080, 10, A169, 6, 3}, 0, true},
        SStandardCase{"Hd1080pAt59_94", kHd1080p, {28, 1920, 1080, 10, A169, 8, 3}, 8, true},
        SStandardCase{"Hd1080pAt60Refused", kHd1080p, {28, 1920, 1080, 10, A169, 7, 3}, 0, false},
        SStandardCase{"Hd1080pVariableRefused", kHd1080p, {28, 1920, 1080, 10, A169, 9, 3}, 0, false},
        SStandardCase{"Hd1080pHeight1088Refused", kHd1080p, {28, 1920, 1088, 10, A169, 3, 3}, 0, false},
        SStandardCase{"Hd1080PsfAt25", kHd1080Psf, {28, 1920, 1080, 10, A169, 3, 4}, 3, true},
        SStandardCase{"Hd1080PsfAt50Refused", kHd1080Psf, {28, 1920, 1080, 10, A169, 6, 4}, 0, false},
        SStandardCase{"Hd1080PsfProgressiveRefused", kHd1080Psf, {28, 1920, 1080, 10, A169, 3, 3}, 0, false},
        SStandardCase{"Hd1080PsfSize0Refused", kHd1080Psf, {0, 1920, 1080, 10, A169, 3, 4}, 0, false},
        SStandardCase{"Hd1080pCode0Refused", kHd1080p, {28, 1920, 1080, 10, A169, 0, 3}, 0, false}),
    CaseName);

// Each function has to check the pointer before it reads a field. The rate asked for is 0, so a
// refusal cannot come from a rate mismatch.
TEST(KzResolutionStandardInput, NullRecordFailsEveryTest)
{
    for (ETest test : {kSd525, kSd625, kHd720p, kHd1080i, kHd1080p, kHd1080Psf})
        EXPECT_FALSE(RunTest(test, nullptr, 0)) << test;
}

// Input and expected output of one conversion. Only the values that depend on width, height or
// scan mode are columns; the constant ones are asserted in the test body.
struct SDescriptionCase
{
    DWORD width;
    DWORD height;
    DWORD scanMode;
    ULONG expectedHeight;
    ULONG expectedPolarity;
    ULONG expectedAttributeWord;
};

void PrintTo(const SDescriptionCase& c, std::ostream* os)
{
    *os << c.width << "x" << c.height << " scan " << c.scanMode;
}

class KzResolutionDescription : public testing::TestWithParam<SDescriptionCase>
{
};

// The record's size, bit count, aspect and rate stay fixed, so differences between the rows come
// from width, height and scan mode alone.
TEST_P(KzResolutionDescription, DescribesOneHostSurface)
{
    const SDescriptionCase& c = GetParam();
    const SKzResolutionInfo resolution{28, c.width, c.height, 10, A169, 5, c.scanMode};
    SKzCreateSurfaceDescription d;
    // The fill makes unwritten bytes visible: a field the conversion forgot would read 0xA5 bytes
    // and fail its check, and the unused bytes must still hold the pattern at the end.
    std::memset(&d, 0xA5, sizeof(d));
    // The function hands back the same attribute word that it stores in the description; the
    // stored copy is compared further down.
    EXPECT_EQ(KzResolutionToCreateDescription(&resolution, &d), c.expectedAttributeWord);
    // This is the size of the description being filled, not the 28 of the record it is made from.
    EXPECT_EQ(d.dwSize, 72u);
    EXPECT_EQ(d.ulWidth, c.width);
    EXPECT_EQ(d.ulHeight, c.expectedHeight);
    EXPECT_EQ(d.ulDepth, 1u);
    EXPECT_EQ(d.ulComponentBitCount, 10u);
    EXPECT_EQ(d.ulSampleWord, 0u);
    EXPECT_EQ(d.ulSurfaceFormat, 5u);
    EXPECT_EQ(d.ulSurfaceType, 1u);
    EXPECT_EQ(d.ulMemoryLocation, 1u);
    EXPECT_EQ(d.ulPolarity, c.expectedPolarity);
    EXPECT_EQ(d.ulImageOrigin, 1u);
    EXPECT_EQ(d.ulAttributeWord, c.expectedAttributeWord);
    EXPECT_EQ(d.fOriginX, 0.0f);
    EXPECT_EQ(d.fOriginY, 0.0f);
    EXPECT_EQ(d.bAttributeFlag, 0);
    EXPECT_EQ(d.bShapedVideo, 0);
    // The conversion must leave these bytes as the caller had them, so it may not clear the whole
    // structure first.
    for (BYTE b : d.abUnused)
        EXPECT_EQ(b, 0xA5);
}

// Scan modes 1 and 2 describe one field: 1080 lines become 540, and 487 become 243 because the
// division drops the remainder. Mode 5 keeps the full height with polarity 3. Modes 3 and 4, and
// the out-of-range 0 and 6, keep the full height with polarity 4. Width 720 gives attribute word
// 1, width 721 gives 2.
INSTANTIATE_TEST_SUITE_P(EveryScanMode, KzResolutionDescription,
                         testing::Values(SDescriptionCase{1920, 1080, 1, 540, 1, 2},
                                         SDescriptionCase{1920, 1080, 2, 540, 1, 2},
                                         SDescriptionCase{1920, 1080, 3, 1080, 4, 2},
                                         SDescriptionCase{1920, 1080, 4, 1080, 4, 2},
                                         SDescriptionCase{1920, 1080, 5, 1080, 3, 2},
                                         SDescriptionCase{1920, 1080, 0, 1080, 4, 2},
                                         SDescriptionCase{1920, 1080, 6, 1080, 4, 2},
                                         SDescriptionCase{720, 487, 2, 243, 1, 1},
                                         SDescriptionCase{721, 576, 3, 576, 4, 2}));

// The limit is inclusive: 720 columns give 1 and 721 give 2 at the same height. A null record
// gives 0, which differs from both answers.
TEST(KzResolutionAttributeWord, SdUpTo720Columns)
{
    const SKzResolutionInfo sd{28, 720, 576, 8, A43, 3, 1};
    const SKzResolutionInfo wider{28, 721, 576, 8, A43, 3, 1};
    EXPECT_EQ(KzResolutionToAttributeWord(&sd), 1u);
    EXPECT_EQ(KzResolutionToAttributeWord(&wider), 2u);
    EXPECT_EQ(KzResolutionToAttributeWord(nullptr), 0u);
}

TEST(KzResolutionDescriptionInput, NullArgumentsWriteNothing)
{
    const SKzResolutionInfo resolution{28, 1920, 1080, 10, A169, 5, 1};
    SKzCreateSurfaceDescription d;
    std::memset(&d, 0x5A, sizeof(d));
    EXPECT_EQ(KzResolutionToCreateDescription(nullptr, &d), 0u);
    // Four untouched 0x5A bytes read as one DWORD, which shows that the refusal came before the
    // first write.
    EXPECT_EQ(d.dwSize, 0x5A5A5A5Au);
    // The resolution is valid and would give attribute word 2, so the 0 comes from the missing
    // destination.
    EXPECT_EQ(KzResolutionToCreateDescription(&resolution, nullptr), 0u);
    KzSurfaceToCreateDescription(nullptr, &d);
    EXPECT_EQ(d.dwSize, 0x5A5A5A5Au);
    SKzSurfaceDescription s{};
    // Nothing can be compared after this call; the check is that it returns without writing
    // through the null pointer.
    KzSurfaceToCreateDescription(&s, nullptr);
}

TEST(KzSurfaceDescription, CarriesTheSharedFieldsOnly)
{
    SKzSurfaceDescription s;
    std::memset(&s, 0, sizeof(s));
    // The source size must not be copied: the result has to report 72, its own size.
    s.dwSize = 88;
    s.ulWidth = 1280;
    s.ulHeight = 720;
    // Depth 2, format 47 and type 3 differ from the 1, 5 and 1 that a resolution produces, so a
    // conversion that filled in those constants would be caught.
    s.ulDepth = 2;
    s.ulRowLength = 2560;
    s.ulPitch = 4096;
    s.ulImageSize = 3;
    s.ulComponentBitCount = 8;
    s.ulSampleWord = 7;
    s.ulBufferSize = 99;
    s.ulAttributeWord = 2;
    s.ulSurfaceFormat = 47;
    s.ulSurfaceType = 3;
    s.ulMemoryLocation = 2;
    s.ulPolarity = 5;
    s.ulImageOrigin = 4;
    // Both origins are exact in binary floating point, so the plain equality checks below are
    // reliable.
    s.fOriginX = 1.5f;
    s.fOriginY = -2.25f;
    s.bTopLine = 1;
    s.bAttributeFlag = 1;
    s.bShapedVideo = 1;
    s.bAligned = 1;
    s.aulAuxiliary[0] = 11;

    SKzCreateSurfaceDescription d;
    std::memset(&d, 0xA5, sizeof(d));
    KzSurfaceToCreateDescription(&s, &d);
    EXPECT_EQ(d.dwSize, 72u);
    EXPECT_EQ(d.ulWidth, 1280u);
    EXPECT_EQ(d.ulHeight, 720u);
    EXPECT_EQ(d.ulDepth, 2u);
    EXPECT_EQ(d.ulComponentBitCount, 8u);
    EXPECT_EQ(d.ulSampleWord, 7u);
    EXPECT_EQ(d.ulSurfaceFormat, 47u);
    EXPECT_EQ(d.ulSurfaceType, 3u);
    EXPECT_EQ(d.ulMemoryLocation, 2u);
    EXPECT_EQ(d.ulPolarity, 5u);
    EXPECT_EQ(d.ulImageOrigin, 4u);
    EXPECT_EQ(d.ulAttributeWord, 2u);
    EXPECT_EQ(d.fOriginX, 1.5f);
    EXPECT_EQ(d.fOriginY, -2.25f);
    EXPECT_EQ(d.bAttributeFlag, 1);
    EXPECT_EQ(d.bShapedVideo, 1);
    // Source fields without a counterpart, such as ulPitch, must not spill into these bytes.
    for (BYTE b : d.abUnused)
        EXPECT_EQ(b, 0xA5);
}

} // namespace
