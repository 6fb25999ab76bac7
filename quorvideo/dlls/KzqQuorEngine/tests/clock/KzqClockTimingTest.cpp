// The clock timing table, the boundary arithmetic and what one tick does to a request,
// driven with counters that advance by the driver's whole ticks.
#include <gtest/gtest.h>

#include <clock/KzqClockAdviseRequest.h>
#include <clock/KzqClockTiming.h>

namespace
{
// The width stays 1920 even for 576 and 486 lines, so the expected rows rest on height, scan mode
// and frame rate alone.
SKzResolutionInfo Resolution(DWORD height, DWORD scanMode, DWORD frameRate)
{
    return {sizeof(SKzResolutionInfo), 1920, height, 10, keKzAspectRatio16x9, frameRate, scanMode};
}

// One standard and its expected row: a is the ticks per period and c three times the tick length,
// so a period lasts a x c / 3. With 4 and 150000 that is 200000. A zero a stands for a standard
// without a period.
struct SRowCase
{
    DWORD height;
    DWORD scanMode;
    DWORD frameRate;
    ULONG a;
    ULONG c;
};

class KzqClockTimingRowTest : public ::testing::TestWithParam<SRowCase>
{
};

// A standard without a period still has a row, filled with zeros; a null answer is kept for values
// outside the table, so callers have to check both.
TEST_P(KzqClockTimingRowTest, GivesTheRowOfTheStandard)
{
    const SRowCase& row = GetParam();
    const SKzqClockTimingRow* found = KzqClockTimingRow(Resolution(row.height, row.scanMode, row.frameRate));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->ulTicksPerPeriod, row.a);
    EXPECT_EQ(found->ulTripleTickLength, row.c);
    EXPECT_EQ(KzqClockHasPeriod(*found), row.a != 0);
}

// Storing the triple length keeps the 1000/1001 rates exact: 125125 / 3 is not a whole number,
// while 125125 is.
INSTANTIATE_TEST_SUITE_P(Table, KzqClockTimingRowTest,
                         ::testing::Values(SRowCase{576, 1, 3, 4, 150000}, SRowCase{486, 2, 5, 4, 125125},
                                           SRowCase{486, 1, 1, 0, 0},  // SD interlaced has no 24
                                           SRowCase{576, 3, 1, 10, 125000}, SRowCase{486, 3, 8, 4, 125125},
                                           SRowCase{576, 4, 3, 8, 150000}, SRowCase{576, 5, 6, 0, 0},
                                           SRowCase{1080, 1, 1, 5, 125000}, SRowCase{1080, 2, 5, 4, 125125},
                                           SRowCase{720, 3, 7, 4, 125000}, SRowCase{1080, 4, 2, 10, 125125},
                                           SRowCase{1080, 5, 8, 0, 0}, SRowCase{1080, 0, 3, 0, 0},
                                           SRowCase{576, 3, 0, 0, 0}, SRowCase{1080, 3, 9, 0, 0}));

// Scan mode 5 and frame rate 9 still have rows above, so 6 and 10 are the first values outside.
// The all-ones pair must be refused too, although it reads as -1 when taken as signed.
TEST(KzqClockTiming, HasNoRowPastTheTable)
{
    EXPECT_EQ(KzqClockTimingRow(Resolution(1080, 6, 3)), nullptr);
    EXPECT_EQ(KzqClockTimingRow(Resolution(1080, 3, 10)), nullptr);
    EXPECT_EQ(KzqClockTimingRow(Resolution(576, 0xFFFFFFFF, 0xFFFFFFFF)), nullptr);
}

TEST(KzqClockTiming, PlacesBoundariesAtWholePeriodsRoundedUp)
{
    const SKzqClockTimingRow* field = KzqClockTimingRow(Resolution(576, 1, 3));
    EXPECT_EQ(KzqClockBoundary(*field, 1), 200000u);
    EXPECT_EQ(KzqClockBoundary(*KzqClockTimingRow(Resolution(576, 3, 3)), 1), 400000u);
    const SKzqClockTimingRow* ntsc = KzqClockTimingRow(Resolution(1080, 3, 5));
    EXPECT_EQ(KzqClockBoundary(*ntsc, 1), 333667u);  // 8 x 125125 / 3 = 333666.67
    // Rounding is applied to the whole product, not to each period: 3 x 8 x 125125 / 3 is exactly
    // 1001000, whereas three rounded periods would give 1001001 and drift.
    EXPECT_EQ(KzqClockBoundary(*ntsc, 3), 1001000u);
    EXPECT_EQ(KzqClockFirstBoundaryFrom(*ntsc, 0), 0u);
    EXPECT_EQ(KzqClockFirstBoundaryFrom(*ntsc, 333667), 1u);
    // One unit past boundary 1 the answer is already boundary 2, because this search looks for a
    // boundary at or after the time.
    EXPECT_EQ(KzqClockFirstBoundaryFrom(*ntsc, 333668), 2u);
    // Boundary 1 lies at 333666.67, rounded up to 333667, so at 333666 the last one reached is
    // still boundary 0.
    EXPECT_EQ(KzqClockLastBoundaryUpTo(*ntsc, 333666), 0u);
    EXPECT_EQ(KzqClockLastBoundaryUpTo(*ntsc, 333667), 1u);
    // Far times do not overflow.
    const ULONGLONG late = 0xFFFFFFFFFFFFFF00ull;
    // Three times this time no longer fits in 64 bits, so the arithmetic needs wider intermediates
    // for the boundary found to stay at or before it.
    EXPECT_LE(KzqClockBoundary(*ntsc, KzqClockLastBoundaryUpTo(*ntsc, late)), late);
}

// A late tick still gives a single pulse, and bRemove tells the caller to drop the request, which
// keeps it from firing again.
TEST(KzqClockTick, FiresAOneShotRequestOnceItsTimeIsReached)
{
    SKzqClockAdviseRequest request;
    request.ullTime = 1000;
    SKzqClockTickResult early = KzqClockTick(request, 999, false);
    EXPECT_EQ(early.ullPulses, 0u);
    EXPECT_FALSE(early.bRemove);
    SKzqClockTickResult due = KzqClockTick(request, 1500, false);
    EXPECT_EQ(due.ullPulses, 1u);
    EXPECT_TRUE(due.bRemove);
}

struct SRateCase
{
    DWORD height;
    DWORD scanMode;
    DWORD frameRate;
};

class KzqClockPeriodicTickTest : public ::testing::TestWithParam<SRateCase>
{
};

// The driver advances its counter by whole ticks of c / 3 rounded up, so at the 1000/1001
// rates the counter steps over most boundaries instead of landing on them: every boundary
// must still fire exactly once, at the first tick at or after it.
TEST_P(KzqClockPeriodicTickTest, FiresAtTheFirstTickOfEveryPeriod)
{
    const SKzResolutionInfo resolution = Resolution(GetParam().height, GetParam().scanMode, GetParam().frameRate);
    const SKzqClockTimingRow* row = KzqClockTimingRow(resolution);
    ASSERT_TRUE(row && KzqClockHasPeriod(*row));
    // Rounds a third of the triple length up: 125125 gives 41709, slightly more than the exact
    // 41708.33.
    const ULONGLONG tick = (row->ulTripleTickLength + 2) / 3;
    // These steps are shorter than a period, so no boundary is skipped and both modes must give
    // the same pulses.
    for (bool catchUp : {false, true})
    {
        SKzqClockAdviseRequest request;
        request.bPeriodic = 1;
        request.sResolution = resolution;
        // Counting starts at boundary 0, which lies at time 0, so the very first tick is expected
        // to fire.
        ULONGLONG nextBoundary = 0;
        ULONGLONG pulses = 0;
        ULONGLONG t = 0;
        for (; pulses < 300; t += tick)
        {
            // Compares three times the time with n x a x c, which avoids the division and its
            // rounding. With 8 and 125125, boundary 1 needs 1001000: tick 7 gives 875889, and tick
            // 8, at 333672, gives 1001016 and reaches it.
            const bool reached = 3 * static_cast<unsigned __int128>(t) >=
                                 static_cast<unsigned __int128>(nextBoundary) * row->ulTicksPerPeriod *
                                     row->ulTripleTickLength;
            SKzqClockTickResult result = KzqClockTick(request, t, catchUp);
            ASSERT_EQ(result.ullPulses, reached ? 1u : 0u) << "t = " << t << ", catch-up " << catchUp;
            ASSERT_FALSE(result.bRemove);
            if (reached)
            {
                ++nextBoundary;
                ++pulses;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, KzqClockPeriodicTickTest,
                         ::testing::Values(SRateCase{486, 1, 5}, SRateCase{486, 3, 5}, SRateCase{1080, 1, 5},
                                           SRateCase{1080, 3, 2}, SRateCase{720, 3, 8}, SRateCase{1080, 4, 5},
                                           SRateCase{576, 1, 3}, SRateCase{1080, 3, 7}));

// The boundary at 200000 comes before the start at 250000 and does not count, and passing the
// start at 300000 is not enough: the first pulse belongs to 400000. The second tick at 400000
// stays quiet because the request remembers, between calls, which boundary it has fired.
TEST(KzqClockTick, WaitsForTheFirstBoundaryAtOrAfterTheStart)
{
    SKzqClockAdviseRequest request;
    request.bPeriodic = 1;
    request.sResolution = Resolution(576, 1, 3);  // a boundary every 200000
    request.ullTime = 250000;
    EXPECT_EQ(KzqClockTick(request, 200000, false).ullPulses, 0u);
    EXPECT_EQ(KzqClockTick(request, 300000, false).ullPulses, 0u);
    EXPECT_EQ(KzqClockTick(request, 399999, false).ullPulses, 0u);
    EXPECT_EQ(KzqClockTick(request, 400000, false).ullPulses, 1u);
    EXPECT_EQ(KzqClockTick(request, 400000, false).ullPulses, 0u);
    EXPECT_EQ(KzqClockTick(request, 599999, false).ullPulses, 0u);
    EXPECT_EQ(KzqClockTick(request, 600000, false).ullPulses, 1u);
}

TEST(KzqClockTick, ASkippedBoundaryFiresOnceOrIsCaughtUp)
{
    for (bool catchUp : {false, true})
    {
        SKzqClockAdviseRequest request;
        request.bPeriodic = 1;
        request.sResolution = Resolution(576, 1, 3);
        // Boundary 0 has passed as well, yet both modes pulse once, since a first firing does not
        // make up for earlier periods.
        EXPECT_EQ(KzqClockTick(request, 200000, catchUp).ullPulses, 1u);
        // Boundaries 400000, 600000 and 800000 pass between two ticks.
        EXPECT_EQ(KzqClockTick(request, 850000, catchUp).ullPulses, catchUp ? 3u : 1u);
        // Without catch-up the skipped boundaries are dropped, not postponed, so in both modes the
        // next pulse is due at 1000000.
        EXPECT_EQ(KzqClockTick(request, 999999, catchUp).ullPulses, 0u);
        EXPECT_EQ(KzqClockTick(request, 1000000, catchUp).ullPulses, 1u);
    }
}

TEST(KzqClockTick, CatchingUpStartsAtTheCurrentBoundary)
{
    SKzqClockAdviseRequest request;
    request.bPeriodic = 1;
    request.sResolution = Resolution(576, 1, 3);
    // Due long after its start: one pulse for the boundary now, not one per period since.
    EXPECT_EQ(KzqClockTick(request, 2000000000, true).ullPulses, 1u);
    // The first firing settled on boundary 10000, at 2000000000, so just one more period is owed
    // here, even with catch-up.
    EXPECT_EQ(KzqClockTick(request, 2000200000, true).ullPulses, 1u);
}

// Covers rows without a period as well as a scan mode that has no row. Time 0 matters because a
// period of zero would put every boundary there. The request is not marked for removal either; it
// simply stays quiet.
TEST(KzqClockTick, NeverFiresAStandardWithoutPeriod)
{
    for (SKzResolutionInfo resolution : {Resolution(576, 0, 3), Resolution(576, 1, 0), Resolution(1080, 3, 9),
                                         Resolution(576, 1, 1), Resolution(1080, 6, 3)})
        for (bool catchUp : {false, true})
        {
            SKzqClockAdviseRequest request;
            request.bPeriodic = 1;
            request.sResolution = resolution;
            for (ULONGLONG t : {0ull, 1ull, 200000ull, 400000ull})
            {
                SKzqClockTickResult result = KzqClockTick(request, t, catchUp);
                EXPECT_EQ(result.ullPulses, 0u);
                EXPECT_FALSE(result.bRemove);
            }
        }
}
}  // namespace
