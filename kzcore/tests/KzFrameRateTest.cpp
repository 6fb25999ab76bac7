// Frame-rate arithmetic: the audio start of frames and fields for every frame-rate code,
// the five-frame cadences under each phase, the frame holding a sample, the round trip of
// the two, the rates and scales, and the next field or frame boundary.
#include <gtest/gtest.h>

#include <array>

#include "KzFrameRate.h"
#include "KzUnitBoundary.h"

namespace {

// Checks the frame-rate arithmetic against tables of worked values, where each row runs as a test
// of its own and the answer must match exactly. Rows are turned into a resolution for the
// functions that take one. The start and cadence tests look at KzFramesToAudioSamples alone, while
// the round-trip loop feeds its result to KzAudioSamplesToFrames, so the two must agree on
// rounding and phase. Sample counts are at 48000 per second and boundary times in units of 100
// nanoseconds.
SKzResolutionInfo Resolution(DWORD height, DWORD frameRate, DWORD scanMode)
{
    // The members not taken from the parameters are the same for every case, so two cases can
    // differ only through height, frame-rate code and scan mode.
    return SKzResolutionInfo{28, 1920, height, 10, keKzAspectRatio16x9, frameRate, scanMode};
}

// Rows are filled by position and the fields are all integers, so two swapped values would still
// compile. Keep the order code, scan mode, position, phase, rate, scale, expected.
struct SStartCase
{
    DWORD frameRate;
    DWORD scanMode;
    // The number of whole units, frames or fields by scan mode, that lie before the wanted start.
    // Position 0 therefore starts at sample 0.
    ULONGLONG position;
    // Selects the cadence member that comes first. It wraps modulo 5 in both directions: -1 and 9
    // both act as 4, and so does -6.
    LONGLONG phase;
    // Rate and scale count for code 9 alone; the code 10 row passes 300 and 10 and still expects
    // 0.
    ULONGLONG rate;
    ULONGLONG scale;
    ULONGLONG expected;
};

// GoogleTest finds this overload through the type's namespace, so it must stay beside the struct.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const SStartCase& c, std::ostream* os)
{
    *os << "code " << c.frameRate << " scan " << c.scanMode << " position " << c.position << " phase " << c.phase;
}

class KzFrameStarts : public testing::TestWithParam<SStartCase>
{
};

TEST_P(KzFrameStarts, GivesTheSamplesBeforeTheUnit)
{
    const SStartCase& c = GetParam();
    const SKzResolutionInfo resolution = Resolution(1080, c.frameRate, c.scanMode);
    EXPECT_EQ(KzFramesToAudioSamples(c.position, c.phase, &resolution, c.rate, c.scale), c.expected);
}

// Worked rows: code 5, phase 0, position 7 is one full run of 8008 plus 1602 and 1601, which gives
// 11211. Code 9 with 299700 and 10000 is 480000000 / 299700, about 1601.6, and the fraction is
// dropped to give 1601.
INSTANTIATE_TEST_SUITE_P(
    EveryCode, KzFrameStarts,
    testing::Values(
        // Frames (scan modes 3 to 5 and 0) and fields (scan modes 1 and 2) of the fixed codes.
        SStartCase{1, 3, 3, 0, 0, 0, 6000}, SStartCase{1, 1, 3, 0, 0, 0, 3000}, SStartCase{1, 2, 1, 0, 0, 0, 1000},
        SStartCase{2, 3, 3, 0, 0, 0, 6006}, SStartCase{2, 1, 3, 0, 0, 0, 3003}, SStartCase{2, 4, 1, 0, 0, 0, 2002},
        SStartCase{3, 3, 25, 0, 0, 0, 48000}, SStartCase{3, 1, 25, 0, 0, 0, 24000}, SStartCase{3, 0, 1, 0, 0, 0, 1920},
        SStartCase{4, 3, 30, 0, 0, 0, 48000}, SStartCase{4, 2, 3, 0, 0, 0, 2400}, SStartCase{6, 3, 50, 0, 0, 0, 48000},
        SStartCase{6, 1, 1, 0, 0, 0, 480}, SStartCase{7, 5, 60, 0, 0, 0, 48000}, SStartCase{7, 2, 3, 0, 0, 0, 1200},
        // Code 5 by frames: the 8008 cadence.
        SStartCase{5, 3, 0, 0, 0, 0, 0}, SStartCase{5, 3, 1, 0, 0, 0, 1602}, SStartCase{5, 3, 2, 0, 0, 0, 3203},
        SStartCase{5, 3, 3, 0, 0, 0, 4805}, SStartCase{5, 3, 4, 0, 0, 0, 6406}, SStartCase{5, 3, 5, 0, 0, 0, 8008},
        SStartCase{5, 3, 7, 0, 0, 0, 11211}, SStartCase{5, 3, 1, 1, 0, 0, 1601}, SStartCase{5, 3, 4, 2, 0, 0, 6407},
        SStartCase{5, 3, 2, 4, 0, 0, 3204}, SStartCase{5, 3, 2, -1, 0, 0, 3204}, SStartCase{5, 3, 2, 9, 0, 0, 3204},
        SStartCase{5, 3, 1, -6, 0, 0, 1602},
        // Code 5 by fields and code 8 by frames: the 4004 cadence; code 8 by fields: 2002.
        SStartCase{5, 1, 1, 0, 0, 0, 801}, SStartCase{5, 1, 3, 0, 0, 0, 2402}, SStartCase{5, 2, 10, 0, 0, 0, 8008},
        SStartCase{8, 3, 2, 1, 0, 0, 1601}, SStartCase{8, 3, 3, 3, 0, 0, 2403}, SStartCase{8, 3, 6, 0, 0, 0, 4805},
        SStartCase{8, 2, 3, 0, 0, 0, 1201}, SStartCase{8, 2, 5, 0, 0, 0, 2002}, SStartCase{8, 1, 1, 1, 0, 0, 401},
        // Code 9: 48000 * scale / rate samples per frame, halved for fields; no rate gives 0.
        SStartCase{9, 3, 1, 0, 300, 10, 1600}, SStartCase{9, 3, 3, 0, 300, 10, 4800},
        SStartCase{9, 1, 3, 0, 300, 10, 2400}, SStartCase{9, 3, 1, 0, 299700, 10000, 1601},
        SStartCase{9, 3, 5, 0, 0, 10, 0},
        // Codes without a rate.
        SStartCase{0, 3, 5, 0, 0, 0, 0}, SStartCase{10, 3, 5, 0, 300, 10, 0}, SStartCase{0xFFFFFFFF, 1, 5, 0, 0, 0, 0}));

TEST(KzFramesToAudioSamplesInput, NullResolutionGivesZero)
{
    // Position 5 would give a nonzero start with a usual rate, so the zero comes from the missing
    // resolution.
    EXPECT_EQ(KzFramesToAudioSamples(5, 0, nullptr, 0, 0), 0u);
}

// The samples of each unit of a run of five, under each phase: the cadence sequence
// rotated to start with member p, repeated in the next run.
struct SCadenceCase
{
    DWORD frameRate;
    DWORD scanMode;
    LONGLONG phase;
    // Lengths of single units, not running starts. They add up to 8008, 4004 or 2002 whatever the
    // phase, because a phase only rotates them.
    std::array<ULONGLONG, 5> unitSamples;
};

void PrintTo(const SCadenceCase& c, std::ostream* os)
{
    *os << "code " << c.frameRate << " scan " << c.scanMode << " phase " << c.phase;
}

class KzAudioCadence : public testing::TestWithParam<SCadenceCase>
{
};

TEST_P(KzAudioCadence, SpreadsTheRunOverFiveUnits)
{
    const SCadenceCase& c = GetParam();
    const SKzResolutionInfo resolution = Resolution(1080, c.frameRate, c.scanMode);
    // Fifteen units are three runs, which shows that the pattern repeats without drift across the
    // run borders.
    for (ULONGLONG unit = 0; unit < 15; ++unit) {
        // A unit's length is the next start less its own. For code 5, phase 0, unit 1 that is 3203
        // - 1602 = 1601. The type is unsigned, so a start that went backwards would show up as a
        // huge length.
        const ULONGLONG length = KzFramesToAudioSamples(unit + 1, c.phase, &resolution, 0, 0) -
                                 KzFramesToAudioSamples(unit, c.phase, &resolution, 0, 0);
        EXPECT_EQ(length, c.unitSamples[unit % 5]) << "unit " << unit;
    }
}

// Phase 1 of code 5 moves the leading 1602 to the end: 1601, 1602, 1601, 1602, 1602. The rows also
// use scan modes 0, 4 and 5, which must all count as frames, and phase -1, which must equal phase
// 4.
INSTANTIATE_TEST_SUITE_P(
    EveryPhase, KzAudioCadence,
    testing::Values(SCadenceCase{5, 3, 0, {1602, 1601, 1602, 1601, 1602}},
                    SCadenceCase{5, 3, 1, {1601, 1602, 1601, 1602, 1602}},
                    SCadenceCase{5, 4, 2, {1602, 1601, 1602, 1602, 1601}},
                    SCadenceCase{5, 5, 3, {1601, 1602, 1602, 1601, 1602}},
                    SCadenceCase{5, 0, 4, {1602, 1602, 1601, 1602, 1601}},
                    SCadenceCase{5, 3, -1, {1602, 1602, 1601, 1602, 1601}},
                    SCadenceCase{5, 1, 0, {801, 801, 800, 801, 801}}, SCadenceCase{5, 2, 2, {800, 801, 801, 801, 801}},
                    SCadenceCase{8, 3, 0, {801, 801, 800, 801, 801}}, SCadenceCase{8, 3, 3, {801, 801, 801, 801, 800}},
                    SCadenceCase{8, 1, 0, {400, 401, 400, 401, 400}}, SCadenceCase{8, 2, 1, {401, 400, 401, 400, 400}},
                    SCadenceCase{8, 1, 4, {400, 400, 401, 400, 401}}));

// Here the sample comes before the phase and there is no scan mode, since the function takes the
// code directly and counts in frames.
struct SFrameCase
{
    DWORD frameRate;
    ULONGLONG samples;
    LONGLONG phase;
    ULONGLONG rate;
    ULONGLONG scale;
    ULONGLONG expected;
};

void PrintTo(const SFrameCase& c, std::ostream* os)
{
    *os << "code " << c.frameRate << " sample " << c.samples << " phase " << c.phase;
}

class KzSampleFrames : public testing::TestWithParam<SFrameCase>
{
};

TEST_P(KzSampleFrames, GivesTheFrameHoldingTheSample)
{
    const SFrameCase& c = GetParam();
    // The division rounds down: a sample belongs to the last frame that starts at or before it.
    EXPECT_EQ(KzAudioSamplesToFrames(c.samples, c.phase, c.frameRate, c.rate, c.scale), c.expected);
}

// Most rows come in pairs around a frame start. Under phase 2 of code 5, four frames take 1602 +
// 1601 + 1602 + 1602 = 6407 samples, so sample 6406 is still in frame 3 and 6407 opens frame 4. A
// code 9 row with scale 0 expects 0.
INSTANTIATE_TEST_SUITE_P(
    EveryCode, KzSampleFrames,
    testing::Values(SFrameCase{1, 1999, 0, 0, 0, 0}, SFrameCase{1, 2000, 0, 0, 0, 1}, SFrameCase{2, 2001, 0, 0, 0, 0},
                    SFrameCase{2, 2002, 0, 0, 0, 1}, SFrameCase{3, 47999, 0, 0, 0, 24}, SFrameCase{3, 48000, 0, 0, 0, 25},
                    SFrameCase{4, 1600, 0, 0, 0, 1}, SFrameCase{6, 959, 0, 0, 0, 0}, SFrameCase{6, 960, 0, 0, 0, 1},
                    SFrameCase{7, 48000, 0, 0, 0, 60}, SFrameCase{5, 0, 0, 0, 0, 0}, SFrameCase{5, 1601, 0, 0, 0, 0},
                    SFrameCase{5, 1602, 0, 0, 0, 1}, SFrameCase{5, 8007, 0, 0, 0, 4}, SFrameCase{5, 8008, 0, 0, 0, 5},
                    SFrameCase{5, 1601, 1, 0, 0, 1}, SFrameCase{5, 1601, -4, 0, 0, 1}, SFrameCase{5, 6406, 2, 0, 0, 3},
                    SFrameCase{5, 6407, 2, 0, 0, 4}, SFrameCase{8, 800, 0, 0, 0, 0}, SFrameCase{8, 801, 0, 0, 0, 1},
                    SFrameCase{8, 4004, 0, 0, 0, 5}, SFrameCase{8, 2402, 3, 0, 0, 2}, SFrameCase{8, 2403, 3, 0, 0, 3},
                    SFrameCase{9, 1600, 0, 30, 1, 1}, SFrameCase{9, 1599, 0, 30, 1, 0},
                    SFrameCase{9, 96000, 0, 1, 1, 2}, SFrameCase{9, 96000, 0, 30, 0, 0}, SFrameCase{0, 96000, 0, 0, 0, 0},
                    SFrameCase{10, 96000, 0, 30, 1, 0}));

// Every frame start, under every phase, lies in the frame it starts.
TEST(KzAudioRoundTrip, TheStartOfFrameNIsInFrameN)
{
    // Code 9 is left out because it needs a rate and scale, and the calls below pass zeros.
    for (DWORD code = 1; code <= 8; ++code) {
        // The mode must be one that counts frames, because the way back knows no fields.
        const SKzResolutionInfo resolution = Resolution(1080, code, keKzScanModeProgressive);
        for (LONGLONG phase = 0; phase < 5; ++phase)
            for (ULONGLONG frame = 0; frame < 40; ++frame) {
                const ULONGLONG start = KzFramesToAudioSamples(frame, phase, &resolution, 0, 0);
                // Fatal on purpose: one wrong cadence would otherwise repeat its message over many
                // of the 40 frames.
                ASSERT_EQ(KzAudioSamplesToFrames(start, phase, code, 0, 0), frame)
                    << "code " << code << " phase " << phase;
                // Frame 0 starts at sample 0, where start - 1 would wrap to the largest unsigned
                // value. For later frames the sample just before the start must still belong to
                // the frame before, which pins the start from both sides.
                if (frame > 0) {
                    ASSERT_EQ(KzAudioSamplesToFrames(start - 1, phase, code, 0, 0), frame - 1)
                        << "code " << code << " phase " << phase;
                }
            }
    }
}

// The expected pair is a fraction in frames per second: 30000 over 1001 is about 29.97.
struct SRateCase
{
    DWORD frameRate;
    DWORD rate;
    DWORD scale;
};

void PrintTo(const SRateCase& c, std::ostream* os)
{
    *os << "code " << c.frameRate;
}

class KzFrameRateRate : public testing::TestWithParam<SRateCase>
{
};

TEST_P(KzFrameRateRate, GivesRateAndScale)
{
    const SRateCase& c = GetParam();
    EXPECT_EQ(KzFrameRateCodeToRate(c.frameRate), c.rate);
    EXPECT_EQ(KzFrameRateCodeToScale(c.frameRate), c.scale);
}

// Codes 0, 10 and 0x80000000 fall back to 30000/1001, although the sample functions answer 0 for
// codes 0 and 10. The last value has its top bit set and so also catches a comparison made with
// signed numbers.
INSTANTIATE_TEST_SUITE_P(EveryCode, KzFrameRateRate,
                         testing::Values(SRateCase{0, 30000, 1001}, SRateCase{1, 24, 1}, SRateCase{2, 24000, 1001},
                                         SRateCase{3, 25, 1}, SRateCase{4, 30, 1}, SRateCase{5, 30000, 1001},
                                         SRateCase{6, 50, 1}, SRateCase{7, 60, 1}, SRateCase{8, 60000, 1001},
                                         SRateCase{9, 30, 1}, SRateCase{10, 30000, 1001},
                                         SRateCase{0x80000000, 30000, 1001}));

// Height is a field here because it decides which frame rates have a unit length: code 1 with scan
// mode 1 has one at 1080 lines and none at 486.
struct SBoundaryCase
{
    DWORD height;
    DWORD frameRate;
    DWORD scanMode;
    ULONGLONG time;
    ULONGLONG expected;
};

void PrintTo(const SBoundaryCase& c, std::ostream* os)
{
    *os << c.height << " lines code " << c.frameRate << " scan " << c.scanMode << " time " << c.time;
}

class KzNextUnitBoundary : public testing::TestWithParam<SBoundaryCase>
{
};

// The boundary must lie strictly after the time. A time that is itself a boundary moves on by a
// whole unit, as 400000 does to 800000.
TEST_P(KzNextUnitBoundary, GivesTheFirstBoundaryAfterTheTime)
{
    const SBoundaryCase& c = GetParam();
    const SKzResolutionInfo resolution = Resolution(c.height, c.frameRate, c.scanMode);
    EXPECT_EQ(KzNextUnitBoundaryTime(c.time, &resolution), c.expected);
}

// Boundaries are rounded from the exact multiple, not added up from rounded units. At 30000/1001
// the second one is 667333.33, so 667334, and the third is exactly 1001000; three times 333667
// would give 1001001.
INSTANTIATE_TEST_SUITE_P(
    Standards, KzNextUnitBoundary,
    testing::Values(
        // 625 lines progressive at 25: frames of 400000.
        SBoundaryCase{576, 3, 3, 0, 400000}, SBoundaryCase{576, 3, 3, 399999, 400000},
        SBoundaryCase{576, 3, 3, 400000, 800000},
        // 625 lines interlaced: fields of 200000.
        SBoundaryCase{576, 3, 1, 199999, 200000}, SBoundaryCase{576, 3, 2, 200000, 400000},
        // 1080 lines at 30000/1001: frames of 333666.67, boundaries rounded up.
        SBoundaryCase{1080, 5, 3, 0, 333667}, SBoundaryCase{1080, 5, 3, 333667, 667334},
        SBoundaryCase{1080, 5, 3, 667334, 1001000}, SBoundaryCase{1080, 5, 3, 1000999, 1001000},
        // 525 lines interlaced at 30000/1001: fields; class 1 has 24 fps fields, class 0 not.
        SBoundaryCase{486, 5, 1, 0, 166834}, SBoundaryCase{1080, 1, 1, 0, 208334},
        SBoundaryCase{486, 1, 1, 0, 0}, SBoundaryCase{720, 7, 3, 0, 166667}, SBoundaryCase{576, 6, 3, 0, 200000},
        SBoundaryCase{1080, 2, 4, 0, 417084}, SBoundaryCase{576, 3, 5, 0, 400000},
        SBoundaryCase{1080, 6, 4, 0, 0},
        // No unit length: code 0 or 9, scan mode 0, and codes or scan modes without a row.
        SBoundaryCase{1080, 0, 3, 12345, 0}, SBoundaryCase{1080, 9, 3, 12345, 0},
        SBoundaryCase{1080, 5, 0, 12345, 0}, SBoundaryCase{1080, 10, 3, 12345, 0},
        SBoundaryCase{1080, 5, 6, 12345, 0}));

TEST(KzNextUnitBoundaryInput, NullResolutionGivesZero)
{
    // With a nonzero time, a zero answer cannot be the time handed straight back.
    EXPECT_EQ(KzNextUnitBoundaryTime(100, nullptr), 0u);
}

} // namespace
