// The layout of every surface format by memory location (row length, pitch, size,
// granularity, refused formats, bit counts and sizes that do not fit in 32 bits), the
// field, frame and window views of a buffer, and the top-line and aligned flags.
#include <gtest/gtest.h>

#include <ostream>

#include <KzResultCodes.h>

#include "contents/KzqSurfaceLayout.h"

namespace {

// One row of the table: the arguments for KzqComputeSurfaceLayout, then the answer. When expected
// is a failure the last four numbers are not compared and are written as 0.
struct SLayoutCase
{
    const char* name;
    ULONG format;
    ULONG bits;
    ULONG width;
    ULONG height;
    ULONG location;
    // Passed on unchanged; the row for format 55, whose size comes from the caller, is the one
    // that sets it.
    ULONG fixedSize;
    HRESULT expected;
    // Bytes that the pixels of a line fill, before padding. Partial groups count whole: 1921
    // pixels of 8-bit format 5 are 961 pairs, 3844 bytes.
    ULONG rowLength;
    // Bytes from one line to the next. For 8-bit format 5, location 1 rounds up to 128 bytes (1440
    // to 1536), location 4 to 32 pixels (1440 to 1472), and location 5 to 16 pixels, which leaves
    // 1440 as it is.
    ULONG pitch;
    // Pitch times height for computed layouts. For fixed ones the size comes first and the pitch
    // is the size divided by the lines, rounded down: format 11 gives 120000 / 486 = 246. With 0
    // lines the pitch is 0.
    ULONG imageSize;
    ULONG granularity;  // 0: fixed layout
};

// GoogleTest finds this overload and prints the row's name when a case fails, instead of the bytes
// of the structure.
void PrintTo(const SLayoutCase& c, std::ostream* os) { *os << c.name; }

class KzqSurfaceLayoutTable : public testing::TestWithParam<SLayoutCase>
{
};

TEST_P(KzqSurfaceLayoutTable, GivesTheFormatsLayoutInTheLocation)
{
    const SLayoutCase& c = GetParam();
    SKzqSurfaceLayout layout{};
    ASSERT_EQ(KzqComputeSurfaceLayout(c.width, c.height, c.bits, c.format, c.location, c.fixedSize, &layout),
              c.expected);
    if (FAILED(c.expected))
        return;
    EXPECT_EQ(layout.ulRowLength, c.rowLength);
    EXPECT_EQ(layout.ulPitch, c.pitch);
    EXPECT_EQ(layout.ulImageSize, c.imageSize);
    EXPECT_EQ(layout.bFixed, c.granularity == 0);
    // A fixed layout has no granularity to compare, so a 0 in the row only asks for bFixed.
    if (c.granularity != 0) {
        EXPECT_EQ(layout.ulGranularity, c.granularity);
    }
}

constexpr HRESULT NS = KZ_E_NOT_SUPPORTED;
constexpr HRESULT BAD = KZ_E_INVALID_PARAMETER;

// To add a row, work out row length, pitch and size by hand. 1280 pixels of format 53 need 214
// groups of 6, and 214 * 16 = 3424 bytes; location 1 rounds this to 27 * 128 = 3456, while
// location 2 keeps 3424. The 32-bit limit has a row on each side: 65536 * 65535 = 4294901760 still
// fits, 65536 * 65536 is one step too far.
const SLayoutCase kLayoutCases[] = {
    // 4 bytes per pixel: the host pads nothing, the GPU rounds the width to 32 pixels.
    {"Format1Host", 1, 8, 1920, 1080, 1, 0, S_OK, 7680, 7680, 8294400, 1},
    {"Format1GPU", 1, 8, 100, 2, 2, 0, S_OK, 400, 512, 1024, 32},
    {"Format1OnBoard", 1, 8, 100, 2, 5, 0, S_OK, 400, 400, 800, 1},
    {"Format3User", 3, 8, 100, 2, 6, 0, S_OK, 400, 400, 800, 1},
    {"Format33HostGPU", 33, 8, 100, 2, 7, 0, S_OK, 400, 400, 800, 1},
    {"Format38Direct3D", 38, 8, 100, 2, 8, 0, S_OK, 400, 512, 1024, 32},
    {"Format39Direct3D", 39, 8, 100, 2, 10, 0, S_OK, 400, 512, 1024, 32},
    {"Format1TenBitsRefused", 1, 10, 100, 2, 1, 0, NS, 0, 0, 0, 0},
    // 3 bytes per pixel.
    {"Format2Host", 2, 8, 1001, 2, 1, 0, S_OK, 3003, 3003, 6006, 1},
    {"Format4GPU", 4, 8, 1001, 2, 3, 0, S_OK, 3003, 3072, 6144, 32},
    // 4:2:2, 8 bits: 4 bytes per 2 pixels, aligned pitch where the location aligns.
    {"Format5HD", 5, 8, 1920, 1080, 1, 0, S_OK, 3840, 3840, 4147200, 16},
    {"Format5SDHost", 5, 8, 720, 486, 1, 0, S_OK, 1440, 1536, 746496, 16},
    {"Format5SDUser", 5, 8, 720, 486, 6, 0, S_OK, 1440, 1536, 746496, 16},
    {"Format5SDOnBoard", 5, 8, 720, 486, 5, 0, S_OK, 1440, 1440, 699840, 16},
    {"Format5SDHostGPU", 5, 8, 720, 486, 7, 0, S_OK, 1440, 1440, 699840, 16},
    {"Format5SDGraphic", 5, 8, 720, 486, 4, 0, S_OK, 1440, 1472, 715392, 32},
    {"Format5SDDirect3D", 5, 8, 720, 486, 9, 0, S_OK, 1440, 1472, 715392, 32},
    {"Format5OddWidth", 5, 8, 1921, 1, 1, 0, S_OK, 3844, 3968, 3968, 16},
    // 4:2:2, 10 bits: 40 bytes per 16 pixels, the width a multiple of 16.
    {"Format5TenBitsHD", 5, 10, 1920, 1080, 1, 0, S_OK, 4800, 4864, 5253120, 16},
    {"Format5TenBitsOnBoard", 5, 10, 1920, 1080, 5, 0, S_OK, 4800, 4800, 5184000, 16},
    {"Format5TenBitsWidthRefused", 5, 10, 1910, 1080, 1, 0, NS, 0, 0, 0, 0},
    {"Format5TwelveBitsRefused", 5, 12, 1920, 1080, 1, 0, NS, 0, 0, 0, 0},
    // 4:2:2:4: 24 bytes per 8 pixels at 8 bits, 4 bytes per pixel at 10.
    {"Format6Host", 6, 8, 1000, 2, 1, 0, S_OK, 3000, 3072, 6144, 16},
    {"Format6TenBitsHost", 6, 10, 1000, 2, 1, 0, S_OK, 4000, 4096, 8192, 16},
    {"Format6OnBoard", 6, 8, 1000, 2, 5, 0, S_OK, 3000, 3024, 6048, 16},
    // 1 or 2 bytes per pixel.
    {"Format7Host", 7, 8, 1920, 1080, 1, 0, S_OK, 1920, 1920, 2073600, 1},
    {"Format7SixteenBitsGPU", 7, 16, 33, 1, 2, 0, S_OK, 66, 128, 128, 32},
    {"Format7LargestThatFits", 7, 8, 65536, 65535, 1, 0, S_OK, 65536, 65536, 4294901760u, 1},
    {"Format7TenBitsRefused", 7, 10, 16, 16, 1, 0, NS, 0, 0, 0, 0},
    {"Format37Host", 37, 8, 10, 1, 1, 0, S_OK, 20, 20, 20, 1},
    {"Format51Host", 51, 10, 10, 1, 1, 0, S_OK, 40, 40, 40, 1},
    // 16 bytes per 6 pixels: the pitch is never shorter than the row.
    {"Format53HD", 53, 10, 1920, 2, 1, 0, S_OK, 5120, 5120, 10240, 6},
    {"Format53OddGroupsHost", 53, 10, 1280, 2, 1, 0, S_OK, 3424, 3456, 6912, 6},
    {"Format53OddGroupsGPU", 53, 10, 1280, 2, 2, 0, S_OK, 3424, 3424, 6848, 32},
    {"Format53GroupOver32", 53, 10, 32, 1, 2, 0, S_OK, 96, 96, 96, 32},
    {"Format53EightBitsRefused", 53, 8, 1920, 2, 1, 0, NS, 0, 0, 0, 0},
    {"Format54Host", 54, 8, 1000, 2, 1, 0, S_OK, 2000, 2048, 4096, 16},
    // Fixed sizes of the compressed formats.
    {"Format11NTSC", 11, 8, 720, 480, 1, 0, S_OK, 250, 250, 120000, 0},
    {"Format11NTSC486", 11, 0, 720, 486, 1, 0, S_OK, 246, 246, 120000, 0},
    {"Format11PALRefused", 11, 8, 720, 576, 1, 0, NS, 0, 0, 0, 0},
    {"Format12PAL", 12, 8, 720, 576, 5, 0, S_OK, 250, 250, 144000, 0},
    {"Format12NTSCRefused", 12, 8, 720, 480, 5, 0, NS, 0, 0, 0, 0},
    {"Format13NTSC", 13, 8, 720, 486, 1, 0, S_OK, 246, 246, 120000, 0},
    {"Format13PAL", 13, 8, 720, 576, 1, 0, S_OK, 250, 250, 144000, 0},
    {"Format13WidthRefused", 13, 8, 704, 576, 1, 0, NS, 0, 0, 0, 0},
    {"Format14NTSC", 14, 8, 720, 480, 1, 0, S_OK, 500, 500, 240000, 0},
    {"Format14PAL", 14, 8, 720, 576, 1, 0, S_OK, 500, 500, 288000, 0},
    {"Format15", 15, 8, 1920, 1080, 1, 0, S_OK, 444, 444, 480000, 0},
    {"Format16", 16, 8, 1920, 1000, 1, 0, S_OK, 576, 576, 576000, 0},
    {"Format17", 17, 8, 720, 480, 1, 0, S_OK, 500, 500, 240000, 0},
    {"Format18", 18, 8, 720, 480, 1, 0, S_OK, 500, 500, 240000, 0},
    {"Format41", 41, 8, 720, 576, 1, 0, S_OK, 500, 500, 288000, 0},
    {"Format42", 42, 8, 720, 576, 1, 0, S_OK, 500, 500, 288000, 0},
    {"Format15WithoutLines", 15, 8, 0, 0, 1, 0, S_OK, 0, 0, 480000, 0},
    {"Format55CallersSize", 55, 8, 0, 1, 1, 18800, S_OK, 18800, 18800, 18800, 0},
    // Formats without a layout.
    {"Format0", 0, 8, 16, 16, 1, 0, NS, 0, 0, 0, 0},
    {"Format8", 8, 8, 16, 16, 1, 0, NS, 0, 0, 0, 0},
    {"Format9", 9, 8, 16, 16, 1, 0, NS, 0, 0, 0, 0},
    {"Format10", 10, 8, 16, 16, 1, 0, NS, 0, 0, 0, 0},
    {"Format28", 28, 8, 16, 16, 1, 0, NS, 0, 0, 0, 0},
    {"Format29", 29, 8, 16, 16, 1, 0, NS, 0, 0, 0, 0},
    {"Format34", 34, 8, 16, 16, 1, 0, NS, 0, 0, 0, 0},
    {"Format50", 50, 8, 16, 16, 1, 0, NS, 0, 0, 0, 0},
    {"Format52", 52, 8, 16, 16, 1, 0, NS, 0, 0, 0, 0},
    {"Format47", 47, 8, 16, 16, 1, 0, NS, 0, 0, 0, 0},
    {"Format57", 57, 8, 16, 16, 1, 0, NS, 0, 0, 0, 0},
    // Sizes beyond 32 bits are refused, not wrapped.
    {"SizeOf4GiB", 7, 8, 65536, 65536, 1, 0, BAD, 0, 0, 0, 0},
    {"SizeOf16GiB", 1, 8, 65536, 65536, 1, 0, BAD, 0, 0, 0, 0},
    {"PitchOf4GiB", 1, 8, 0x40000000, 1, 2, 0, BAD, 0, 0, 0, 0},
    {"RowBeyond32Bits", 6, 8, 0xFFFFFFF0u, 1, 5, 0, BAD, 0, 0, 0, 0},
};

// The row's name becomes part of the test's name, so each name has to be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Formats, KzqSurfaceLayoutTable, testing::ValuesIn(kLayoutCases),
                         [](const testing::TestParamInfo<SLayoutCase>& info) { return std::string(info.param.name); });

TEST(KzqSurfaceLayout, UserFormatsWithoutLayoutNeedNoSize)
{
    for (ULONG format : {19u, 27u, 29u, 30u, 32u, 35u, 36u, 43u, 49u, 56u}) {
        // Starts at 1 so that the check for 0 proves that the function wrote its result.
        ULONGLONG required = 1;
        EXPECT_EQ(KzqRequiredUserBufferSize(16, 16, 0, 8, format, &required), S_OK) << format;
        EXPECT_EQ(required, 0u) << format;
    }
    ULONGLONG required = 0;
    EXPECT_EQ(KzqRequiredUserBufferSize(16, 16, 0, 8, 40, &required), KZ_E_NOT_SUPPORTED);
    // The caller's pitch decides, in 64 bits.
    EXPECT_EQ(KzqRequiredUserBufferSize(1920, 1080, 4096, 8, 5, &required), S_OK);
    // The pitch given, 4096, is used as it is, not the 3840 that the row would need: 4096 * 1080 =
    // 4423680.
    EXPECT_EQ(required, 4096u * 1080u);
    EXPECT_EQ(KzqRequiredUserBufferSize(1, 0xFFFFFFFF, 0xFFFFFFFF, 8, 7, &required), S_OK);
    // The largest product of two 32-bit values, 18446744065119617025, still fits in 64 bits; a
    // 32-bit multiplication would wrap to 1.
    EXPECT_EQ(required, 0xFFFFFFFFull * 0xFFFFFFFFull);
    EXPECT_EQ(KzqRequiredUserBufferSize(720, 486, 0, 8, 11, &required), S_OK);
    EXPECT_EQ(required, 120000u);
}

// --- field views ---

struct SViewCase
{
    const char* name;
    // How the buffer was laid out: in these rows 1 and 2 are a single field, 3 and 4 a frame of
    // interleaved lines, 5 two fields stacked one after the other.
    ULONG creationPolarity;
    // What is asked for. A frame can show itself or either field, a stacked buffer itself or
    // either half; a single field cannot show a frame.
    ULONG polarity;
    ULONG imageOrigin;
    // With imageOrigin 1, a value of 1 puts a frame's field on the buffer's first line and 0 on
    // its second. With imageOrigin 2 it is the other way round: 1 gives offset 100, the second
    // line.
    BYTE topLine;
    SKzqSurfaceRegion region;
    HRESULT expected;
    ULONGLONG addressOffset;
    ULONG width;
    ULONG height;
    ULONG pitch;
    ULONG rowLength;
    // For a field of a frame, what is left of the buffer from the view's start: the field on the
    // second line skips one, 1000 - 100 = 900. With a window it is height times pitch instead, for
    // example 3 * 200 = 600.
    ULONG imageSize;
};

void PrintTo(const SViewCase& c, std::ostream* os) { *os << c.name; }

class KzqFieldViewTable : public testing::TestWithParam<SViewCase>
{
};

// A buffer of 10 lines of 100 bytes, 8 pixels of 4 bytes wide.
constexpr ULONGLONG kBase = 0x10000;
// All zero, so the leading flag that Window sets to true is false here and the view covers the
// whole buffer.
constexpr SKzqSurfaceRegion kNoRegion{};
// A window of 4 pixels from pixel 2 (offset 8, rows of 16 bytes).
constexpr SKzqSurfaceRegion Window(LONG y, ULONG height) { return SKzqSurfaceRegion{true, 2, y, 4, height, 16, 8}; }

TEST_P(KzqFieldViewTable, ShowsTheBufferForThePolarity)
{
    const SViewCase& c = GetParam();
    const SKzSurfaceBufferInfo raw{sizeof(SKzSurfaceBufferInfo), 8, 10, 1, 100, 1000, kBase};
    // The last value is the row length, 8 pixels * 4 bytes = 32; a window brings its own, 16.
    const SKzqFieldViewSettings settings{c.creationPolarity, c.polarity, c.imageOrigin, c.topLine, 32};
    SKzqFieldView view{};
    ASSERT_EQ(KzqComputeFieldView(raw, settings, c.region, &view), c.expected);
    if (FAILED(c.expected))
        return;
    EXPECT_EQ(view.ui64Address - kBase, c.addressOffset);
    EXPECT_EQ(view.ulWidth, c.width);
    EXPECT_EQ(view.ulHeight, c.height);
    EXPECT_EQ(view.ulPitch, c.pitch);
    EXPECT_EQ(view.ulRowLength, c.rowLength);
    EXPECT_EQ(view.ulImageSize, c.imageSize);
}

const SViewCase kViewCases[] = {
    {"FieldBufferAsItsField", 1, 1, 1, 1, kNoRegion, S_OK, 0, 8, 10, 100, 32, 1000},
    {"FieldBufferAsTheOtherField", 1, 2, 1, 0, kNoRegion, S_OK, 0, 8, 10, 100, 32, 1000},
    {"FieldBufferAsFrameRefused", 1, 3, 1, 1, kNoRegion, KZ_E_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0},
    {"FieldBufferAsStackedRefused", 2, 5, 1, 1, kNoRegion, KZ_E_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0},
    {"FrameWhole", 3, 3, 1, 1, kNoRegion, S_OK, 0, 8, 10, 100, 32, 1000},
    {"FrameAsOtherFrameOrder", 3, 4, 1, 1, kNoRegion, S_OK, 0, 8, 10, 100, 32, 1000},
    {"FrameFieldOnTopLine", 3, 1, 1, 1, kNoRegion, S_OK, 0, 8, 5, 200, 32, 1000},
    {"FrameFieldOnSecondLine", 3, 2, 1, 0, kNoRegion, S_OK, 100, 8, 5, 200, 32, 900},
    {"BottomUpFieldOnSecondLine", 4, 1, 2, 1, kNoRegion, S_OK, 100, 8, 5, 200, 32, 900},
    {"BottomUpOtherFieldOnTopLine", 4, 2, 2, 0, kNoRegion, S_OK, 0, 8, 5, 200, 32, 1000},
    {"FrameAsStackedRefused", 3, 5, 1, 1, kNoRegion, KZ_E_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0},
    {"StackedWhole", 5, 5, 1, 1, kNoRegion, S_OK, 0, 8, 10, 100, 32, 1000},
    {"StackedFirstHalf", 5, 1, 1, 1, kNoRegion, S_OK, 0, 8, 5, 100, 32, 500},
    {"StackedSecondHalf", 5, 2, 1, 0, kNoRegion, S_OK, 500, 8, 5, 100, 32, 500},
    {"StackedAsFrameRefused", 5, 3, 1, 1, kNoRegion, KZ_E_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0},
    {"UnknownPolarity0", 0, 1, 1, 1, kNoRegion, KZ_E_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0},
    {"UnknownPolarity6", 6, 1, 1, 1, kNoRegion, KZ_E_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0},
    // Windows.
    {"WindowOnField", 1, 1, 1, 1, Window(2, 3), S_OK, 208, 4, 3, 100, 16, 300},
    {"WindowOnFrame", 3, 3, 1, 1, Window(3, 4), S_OK, 308, 4, 4, 100, 16, 400},
    {"WindowOnTopLineField", 3, 1, 1, 1, Window(3, 5), S_OK, 408, 4, 2, 200, 16, 400},
    {"WindowOnSecondLineField", 3, 2, 1, 0, Window(3, 5), S_OK, 308, 4, 3, 200, 16, 600},
    {"WindowOnStackedSecondHalf", 5, 2, 1, 0, Window(2, 2), S_OK, 608, 4, 1, 100, 16, 100},
    {"WindowPastTheEndOfAField", 3, 1, 1, 1, Window(8, 4), KZ_E_INCOMPATIBLE_HEIGHT, 0, 0, 0, 0, 0, 0},
    {"WindowPastTheEndOfAFrame", 3, 3, 1, 1, Window(8, 3), KZ_E_INCOMPATIBLE_HEIGHT, 0, 0, 0, 0, 0, 0},
    {"WindowOfNoLines", 3, 3, 1, 1, Window(10, 0), S_OK, 1008, 4, 0, 100, 16, 0},
};

INSTANTIATE_TEST_SUITE_P(Polarities, KzqFieldViewTable, testing::ValuesIn(kViewCases),
                         [](const testing::TestParamInfo<SViewCase>& info) { return std::string(info.param.name); });

TEST(KzqFieldView, RefusesADoubledPitchBeyond32Bits)
{
    // A field of a frame steps over every other line, so the pitch doubles: 0x90000000 * 2 =
    // 0x120000000, which needs 33 bits.
    const SKzSurfaceBufferInfo raw{sizeof(SKzSurfaceBufferInfo), 1, 2, 1, 0x90000000u, 0xFFFFFFFFu, kBase};
    const SKzqFieldViewSettings settings{3, 1, 1, 1, 4};
    SKzqFieldView view{};
    EXPECT_EQ(KzqComputeFieldView(raw, settings, kNoRegion, &view), KZ_E_INVALID_PARAMETER);
}

TEST(KzqSurfaceFlags, TopLineFollowsScanModeAndPolarity)
{
    struct SCase
    {
        ULONG scanMode;
        ULONG polarity;
        BYTE topLine;
    };
    // Polarity 2 is on the top line in scan modes 2 and 5 and off it in 1, 3 and 4. Polarities 3
    // and 5 answer 1 in the modes listed, and so does scan mode 0 with polarity 2.
    const SCase cases[] = {{1, 1, 1}, {1, 2, 0}, {2, 1, 0}, {2, 2, 1}, {3, 1, 1}, {3, 2, 0},
                           {4, 2, 0}, {4, 3, 1}, {5, 2, 1}, {1, 3, 1}, {1, 5, 1}, {0, 2, 1}};
    for (const SCase& c : cases)
        EXPECT_EQ(KzqTopLineFlag(c.scanMode, c.polarity), c.topLine) << c.scanMode << "/" << c.polarity;
}

TEST(KzqSurfaceFlags, AlignedFollowsTheFormatsBoundary)
{
    struct SCase
    {
        ULONGLONG address;
        ULONG pitch;
        ULONG format;
        BYTE aligned;
    };
    // For formats 1, 4, 38 and 51 an address on a 16-byte boundary is enough; 7 and 53 want more,
    // as 16 and 64 fail where 128 and 256 pass. Their pitch does not count: 300 and 3000 pass. For
    // format 5 it does: 3840 is 30 * 128, while 3872 is no multiple of 128.
    const SCase cases[] = {
        {16, 400, 1, 1},   {8, 400, 1, 0},    {48, 300, 4, 1},   {16, 40, 38, 1},   {16, 40, 51, 1},
        {16, 400, 7, 0},   {128, 20, 7, 1},   {128, 3840, 5, 1}, {128, 3872, 5, 0}, {128, 3968, 6, 1},
        {256, 3000, 53, 1}, {64, 3072, 53, 0},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(KzqAlignedFlag(c.address, c.pitch, c.format), c.aligned) << c.address << "/" << c.format;
}

} // namespace
