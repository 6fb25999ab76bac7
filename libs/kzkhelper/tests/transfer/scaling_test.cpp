// The scaling computation between a source and a destination rectangle: factors, steps
// and the vertical phase for each request kind, and the rectangles and ratios it refuses
// before dividing by them.
#include <gtest/gtest.h>

#include <string>

#include "KzkSurfaceHelpers.h"

namespace {

// Checks the scaling arithmetic against a table of expected words. Each row gives a request kind,
// the polarity and field of both surfaces and two rectangles; the test builds the surfaces, calls
// ComputeScaling and compares the status, then the five words if the row succeeds. A separate test
// checks how many units a line holds and how many bytes a run of pixels takes in several formats.
struct SScalingCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    ULONG kind;
    ULONG sourcePolarity;
    UCHAR sourceField;
    ULONG destinationPolarity;
    UCHAR destinationField;
    SKzkScaleRectangle source;
    SKzkScaleRectangle destination;
    // A row that expects a refusal is judged by this status alone and leaves its scaling empty.
    NTSTATUS status;
    SKzkScaling scaling;  // horizontal factor, horizontal step, vertical factor, vertical step, phase
};

class ScalingTest : public testing::TestWithParam<SScalingCase> {};

TEST_P(ScalingTest, GivesTheWordsOfTheTwoRectangles)
{
    const SScalingCase& c = GetParam();
    // Format, pitch and height are the same for both surfaces and in every row, so differences
    // between rows come from the kind, polarity, field and rectangles.
    const SKzkSurfaceBufferDescription source =
        KzkTestSurface(keKzkFormatYUYV422, 8, 3840, 0, c.sourcePolarity, c.sourceField);
    const SKzkSurfaceBufferDescription destination =
        KzkTestSurface(keKzkFormatYUYV422, 8, 3840, 0, c.destinationPolarity, c.destinationField);
    // Starts with ones, which no successful row expects, so an expected 0, such as the step of an
    // unscaled height, must really have been written.
    SKzkScaling scaling{1, 1, 1, 1, 1};
    ASSERT_EQ(ComputeScaling(c.kind, &source, &c.source, &destination, &c.destination, &scaling), c.status);
    // After a refusal the output words are not compared, so nothing is promised about them.
    if (!NT_SUCCESS(c.status))
        return;
    // Width factors count the gaps between pixels, one fewer than the pixels. An equal width of
    // 720 gives 719 x 2^16 / 719 + 1 = 0x10001.
    EXPECT_EQ(scaling.horizontalFactor, c.scaling.horizontalFactor);
    // Without enlargement the step is 2^35 divided by the factor: 2^35 / 0x10001 = 0x7FFF8. With
    // enlargement the step comes first: in RatioFourKind3, 100 x 2^19 / 400 = 0x20000 gives the
    // factor 2^35 / 0x20000 = 0x40000, and the expected step is one less, 0x1FFFF.
    EXPECT_EQ(scaling.horizontalStep, c.scaling.horizontalStep);
    // Frames that shrink use whole line counts, 540 x 2^16 / 1080 = 0x8000 in FrameHalved.
    // Enlarged ones use the gaps: FrameDoubled has the step 539 x 2^19 / 1079 = 0x3FF0D and the
    // factor 2^35 / 0x3FF0D = 0x20079.
    EXPECT_EQ(scaling.verticalFactor, c.scaling.verticalFactor);
    // Zero unless the lines are enlarged; here, unlike the width, an equal or reduced size has no
    // step.
    EXPECT_EQ(scaling.verticalStep, c.scaling.verticalStep);
    // Between frames that aren't enlarged in height the phase equals the vertical factor. Fields
    // shift it: with a factor of 0x8000, Kind2IntoEvenField expects half of it, 0x4000, and
    // FieldReducedKind1 one and a half times, 0xC000.
    EXPECT_EQ(scaling.verticalPhase, c.scaling.verticalPhase);
}

const SKzkScaleRectangle kSd = KzkTestRectangle(0, 486, 0, 720);
const SKzkScaleRectangle kSdWide = KzkTestRectangle(0, 486, 0, 1440);
// A field has half the lines of its frame, 243 of 486, at full width.
const SKzkScaleRectangle kSdField = KzkTestRectangle(0, 243, 0, 720);
const SKzkScaleRectangle kHd = KzkTestRectangle(0, 1080, 0, 1920);
const SKzkScaleRectangle kHdHalf = KzkTestRectangle(0, 540, 0, 960);

// The limits apply to the ratio of gaps as well as widths would suggest: 101 to 401 pixels is 100
// to 400 gaps, exactly 4, and passes in kind 3, while one pixel more is refused in kind 2.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, ScalingTest,
    testing::Values(
        SScalingCase{"SameSize", 1, 4, 0, 4, 0, kSd, kSd, STATUS_SUCCESS, {0x10001, 0x7FFF8, 0x10000, 0, 0x10000}},
        // 720 to 1440: 2^48 / (719 x 2^19 / 1439) / 2^13, above 1.
        SScalingCase{"WidthDoubled", 1, 4, 0, 4, 0, kSd, KzkTestRectangle(0, 486, 0, 1440), STATUS_SUCCESS,
                     {0x2005B, 0x3FF48, 0x10000, 0, 0x10000}},
        // 1440 to 720: 719 x 2^16 / 1439 + 1.
        SScalingCase{"WidthHalved", 1, 4, 0, 4, 0, kSdWide, kSd, STATUS_SUCCESS,
                     {0x7FEA, 0x1002C0, 0x10000, 0, 0x10000}},
        SScalingCase{"FrameHalved", 3, 4, 0, 4, 0, kHd, kHdHalf, STATUS_SUCCESS,
                     {0x7FEF, 0x100220, 0x8000, 0, 0x8000}},
        SScalingCase{"FrameDoubled", 3, 4, 0, 4, 0, kHdHalf, kHd, STATUS_SUCCESS,
                     {0x20044, 0x3FF76, 0x20079, 0x3FF0D, 0}},
        // Enlarging a field: kind 2 starts half a step into an odd field, kind 1 a step.
        SScalingCase{"FieldEnlargedKind2", 2, 1, 1, 1, 0, kSdField, kSd, STATUS_SUCCESS,
                     {0x10001, 0x7FFF8, 0x2010E, 0x3FDE3, 0x6010F}},
        SScalingCase{"FieldEnlargedKind1", 1, 1, 1, 4, 0, kSdField, kSd, STATUS_SUCCESS,
                     {0x10001, 0x7FFF8, 0x2010E, 0x3FDE3, 0x4021D}},
        // A field into a frame in kind 1 takes one destination line more.
        SScalingCase{"FieldIntoHalfFrame", 1, 1, 1, 4, 0, kSd, kSdField, STATUS_SUCCESS,
                     {0x10001, 0x7FFF8, 0x8086, 0, 0x8086}},
        SScalingCase{"Kind2IntoEvenField", 2, 4, 0, 1, 0, kSd, kSdField, STATUS_SUCCESS,
                     {0x10001, 0x7FFF8, 0x8000, 0, 0x4000}},
        SScalingCase{"FieldReducedKind1", 1, 1, 1, 1, 1, kSd, kSdField, STATUS_SUCCESS,
                     {0x10001, 0x7FFF8, 0x8000, 0, 0xC000}},
        // A width ratio of exactly 8 passes in kind 1; kinds 2 to 4 stop at 4.
        SScalingCase{"RatioEightKind1", 1, 4, 0, 4, 0, KzkTestRectangle(0, 8, 0, 100), KzkTestRectangle(0, 8, 0, 800),
                     STATUS_SUCCESS, {0x81220, 0xFDC0, 0x10000, 0, 0x10000}},
        SScalingCase{"RatioEightKind3", 3, 4, 0, 4, 0, KzkTestRectangle(0, 8, 0, 100), KzkTestRectangle(0, 8, 0, 800),
                     kKzkStatusInvalidHzScalingFactor, {}},
        SScalingCase{"RatioFourKind3", 3, 4, 0, 4, 0, KzkTestRectangle(0, 8, 0, 101), KzkTestRectangle(0, 8, 0, 401),
                     STATUS_SUCCESS, {0x40000, 0x1FFFF, 0x10000, 0, 0x10000}},
        SScalingCase{"AboveFourKind2", 2, 4, 0, 4, 0, KzkTestRectangle(0, 8, 0, 101), KzkTestRectangle(0, 8, 0, 402),
                     kKzkStatusInvalidHzScalingFactor, {}},
        SScalingCase{"RatioNineKind1", 1, 4, 0, 4, 0, KzkTestRectangle(0, 8, 0, 100), KzkTestRectangle(0, 8, 0, 900),
                     kKzkStatusInvalidHzScalingFactor, {}},
        // Rectangles are checked before anything is divided by their extents.
        SScalingCase{"NoLines", 1, 4, 0, 4, 0, KzkTestRectangle(10, 10, 0, 720), kSd, kKzkStatusInvalidRectangle, {}},
        SScalingCase{"NoDestinationLines", 1, 4, 0, 4, 0, kSd, KzkTestRectangle(5, 5, 0, 720),
                     kKzkStatusInvalidRectangle, {}},
        SScalingCase{"NoPixels", 1, 4, 0, 4, 0, KzkTestRectangle(0, 486, 8, 8), kSd, kKzkStatusInvalidRectangle, {}},
        SScalingCase{"NoDestinationPixels", 1, 4, 0, 4, 0, kSd, KzkTestRectangle(0, 486, 0, 0),
                     kKzkStatusInvalidRectangle, {}},
        SScalingCase{"EndLineBeforeFirst", 1, 4, 0, 4, 0, KzkTestRectangle(486, 0, 0, 720), kSd,
                     kKzkStatusInvalidRectangle, {}},
        SScalingCase{"EndPixelBeforeFirst", 1, 4, 0, 4, 0, kSd, KzkTestRectangle(0, 486, 720, 0),
                     kKzkStatusInvalidRectangle, {}},
        // One source line has no step to spread over more lines.
        SScalingCase{"OneLineEnlarged", 1, 4, 0, 4, 0, KzkTestRectangle(0, 1, 0, 720), kSd, kKzkStatusInvalidRectangle,
                     {}},
        // A width enlarged beyond the step's precision.
        SScalingCase{"EnlargedBeyondPrecision", 1, 4, 0, 4, 0, KzkTestRectangle(0, 8, 0, 2),
                     KzkTestRectangle(0, 8, 0, 0x100000), kKzkStatusInvalidHzScalingFactor, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both results follow from the bytes a pixel takes. Eight-bit YUYV takes 2, so 3840 bytes hold
// 1920 units and 12 pixels fill 24 bytes; at ten bits it takes 2.5, giving 1536 and 30.
TEST(ScalingSizesTest, UnitsPerLineAndRunBytesFollowTheFormat)
{
    struct SFormatCase {
        ULONG format;
        ULONG bits;
        ULONG units;     // of a pitch of 3840 bytes
        // Twelve pixels come out as whole bytes in every row, also for V210, which packs 6 pixels
        // into 16 bytes and so gives 32.
        ULONG runBytes;  // of 12 pixels
    };
    const SFormatCase cases[] = {
        {keKzkFormatYUYV422, 8, 1920, 24},   {keKzkFormatYUYV422, 10, 1536, 30}, {keKzkFormatYUAYVA4224, 8, 1280, 36},
        {keKzkFormatYUAYVA4224, 10, 960, 48}, {keKzkFormatBGRAVideo, 8, 960, 48}, {keKzkFormatV210, 10, 1440, 32},
        {keKzkFormat2VUY, 8, 1920, 24},
    };
    for (const SFormatCase& c : cases) {
        const SKzkSurfaceBufferDescription surface = KzkTestSurface(c.format, c.bits, 3840);
        // A failed check doesn't stop the loop, so the message names the format and bit count it
        // belongs to.
        EXPECT_EQ(KzkSourceUnitsPerLine(&surface), c.units) << c.format << "/" << c.bits;
        EXPECT_EQ(KzkDestinationRunBytes(&surface, 12), c.runBytes) << c.format << "/" << c.bits;
    }
}

}  // namespace
