// The timer: the whole-tick scale of the counter frequency, the quotients in microseconds
// and nanoseconds, and readings of the platform's counter (10 MHz).
#include <gtest/gtest.h>

#include <windows.h>

#include "KzTimer.h"

namespace {

// Checks time conversion in two stages: the counter frequency is cut down to whole ticks per
// microsecond, at least one, and tick counts are then divided by that scale. The first tests pass
// in their own frequencies and scales and do not depend on the machine. The later ones use the
// real counter and expect a scale of 10. There the scale travels through a pointer, either to the
// caller's variable or to a value shared by the process.
struct SScaleCase
{
    ULONGLONG frequency;
    ULONGLONG ticksPerMicrosecond;
};

void PrintTo(const SScaleCase& c, std::ostream* os)
{
    *os << c.frequency << " Hz";
}

class KzTimerScale : public testing::TestWithParam<SScaleCase>
{
};

TEST_P(KzTimerScale, IsTheWholeQuotientAndAtLeastOne)
{
    EXPECT_EQ(KzTicksPerMicrosecondOfFrequency(GetParam().frequency), GetParam().ticksPerMicrosecond);
}

// The quotient is cut, not rounded: 3579545 gives 3 and 2999999 gives 2. Below one megahertz it
// would be 0, which is raised to 1 so that it can serve as a divisor.
INSTANTIATE_TEST_SUITE_P(Frequencies, KzTimerScale,
                         testing::Values(SScaleCase{3579545, 3}, SScaleCase{10000000, 10}, SScaleCase{2999999, 2},
                                         SScaleCase{1000000, 1}, SScaleCase{999999, 1}, SScaleCase{0, 1}));

TEST(KzTimer, FrequencyNotAMultipleOfOneMegahertzScalesTheTimes)
{
    // One second of a 3,579,545 Hz counter at 3 ticks per microsecond.
    const ULONGLONG scale = KzTicksPerMicrosecondOfFrequency(3579545);
    // Dividing by 3 rather than 3.579545 makes one real second read as about 1.19 seconds.
    // Nanoseconds keep more digits than the microsecond result times 1000.
    EXPECT_EQ(KzTicksToMicroseconds(3579545, scale), 1193181u);
    EXPECT_EQ(KzTicksToNanoseconds(3579545, scale), 1193181666u);
}

TEST(KzTimer, NanosecondsDoNotWrapPastTwoToTheSixtyFourOverAThousandTicks)
{
    // Multiplying this count by 1000 before dividing would overflow 64 bits.
    const ULONGLONG ticks = 1ull << 60;  // far beyond 2^64 / 1000
    EXPECT_EQ(KzTicksToNanoseconds(ticks, 1000), ticks);
    // The result, 10 to the 19th, still fits below 2 to the 64th, about 1.8 times 10 to the 19th.
    EXPECT_EQ(KzTicksToNanoseconds(100000000000000000ull, 10), 10000000000000000000ull);
    EXPECT_EQ(KzTicksToMicroseconds(ticks, 1000), ticks / 1000);
}

TEST(KzTimer, ZeroScaleCountsAsOne)
{
    EXPECT_EQ(KzTicksToMicroseconds(12345, 0), 12345u);
    EXPECT_EQ(KzTicksToNanoseconds(12345, 0), 12345000u);
}

TEST(KzTimer, ComputeStoresAndReturnsThePlatformScale)
{
    ULONGLONG value = 0;
    EXPECT_EQ(KzComputeTicksPerMicrosecond(&value), 10u);
    EXPECT_EQ(value, 10u);
    // The output pointer is optional; the scale is returned either way.
    EXPECT_EQ(KzComputeTicksPerMicrosecond(nullptr), 10u);
}

TEST(KzTimer, ProcessWideValueIsComputedOnceAndKept)
{
    ULONGLONG* value = KzGetTicksPerMicrosecond();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 10u);
    // Compares addresses, so callers may keep the pointer.
    EXPECT_EQ(KzGetTicksPerMicrosecond(), value);
}

TEST(KzTimer, ReadingsRecomputeTheCallersValue)
{
    ULONGLONG value = 999;
    // The argument is an output: the 999 passed in is replaced, not used as the divisor.
    KzGetTimeMicroseconds(&value);
    EXPECT_EQ(value, 10u);
    value = 0;
    KzGetTimeNanoseconds(&value);
    EXPECT_EQ(value, 10u);
}

TEST(KzTimer, ReadingsLieBetweenTheCounterReadingsAroundThem)
{
    ULONGLONG value = 0;
    for (int i = 0; i < 1000; ++i) {
        const ULONGLONG before = KzGetPerformanceCounter();
        const ULONGLONG us = KzGetTimeMicroseconds(&value);
        const ULONGLONG ns = KzGetTimeNanoseconds(&value);
        const ULONGLONG after = KzGetPerformanceCounter();
        ASSERT_LE(before, after);
        // At 10 ticks per microsecond a tick lasts 100 nanoseconds. Whole division keeps order, so
        // bounds on the ticks carry over to the results.
        ASSERT_LE(before / 10, us);
        ASSERT_LE(us, after / 10);
        ASSERT_LE(before * 100, ns);
        ASSERT_LE(ns, after * 100);
    }
}

TEST(KzTimer, ReadingsNeverGoBack)
{
    ULONGLONG* value = KzGetTicksPerMicrosecond();
    ULONGLONG lastUs = KzGetTimeMicroseconds(value);
    ULONGLONG lastNs = KzGetTimeNanoseconds(value);
    for (int i = 0; i < 10000; ++i) {
        const ULONGLONG us = KzGetTimeMicroseconds(value);
        const ULONGLONG ns = KzGetTimeNanoseconds(value);
        // Equality is allowed, since two readings may fall within the same microsecond.
        ASSERT_GE(us, lastUs);
        ASSERT_GE(ns, lastNs);
        lastUs = us;
        lastNs = ns;
    }
}

} // namespace
