// The hardware standard code of every row of the code table, the fallback to the 486-line
// code, and the integer-rate flag.
#include <gtest/gtest.h>

#include "KzkVideoStandard.h"

namespace {

struct SCodeCase {
    ULONG width;
    ULONG height;
    ULONG frameRate;
    ULONG scanMode;
    ULONG code;
};

// GoogleTest finds this operator through the parameter's namespace and uses it to print a failing
// case, which would otherwise appear as raw bytes.
std::ostream& operator<<(std::ostream& out, const SCodeCase& c)
{
    return out << c.width << "x" << c.height << " rate " << c.frameRate << " scan " << c.scanMode;
}

class StandardCodeTest : public testing::TestWithParam<SCodeCase> {};

TEST_P(StandardCodeTest, GivesTheTablesCode)
{
    const SCodeCase& c = GetParam();
    // The fields are given in order, starting with the record size of 28. Just the dimensions,
    // frame rate and scan mode vary between cases.
    const SKzResolutionInfo standard = {28, c.width, c.height, 8, 1, c.frameRate, c.scanMode};
    EXPECT_EQ(c.code, KzkGetStandardCode(&standard));
}

// The cases sit on both sides of each limit. At 720 pixels, 486 lines give 16 and 487 give 17, and
// progressive scan (3) adds 2, giving 18 and 19. At 1280x720, rates 7 and 8 share code 6, while
// rates 0 and 2 have no row and fall back to 16.
INSTANTIATE_TEST_SUITE_P(
    Table, StandardCodeTest,
    testing::Values(
        // Up to 720 pixels: the height and progressive scan alone.
        SCodeCase{720, 486, 5, 1, 16}, SCodeCase{720, 486, 5, 3, 18}, SCodeCase{720, 576, 3, 1, 17},
        SCodeCase{720, 576, 3, 3, 19}, SCodeCase{720, 487, 7, 2, 17}, SCodeCase{352, 240, 9, 5, 16},
        // Wider, up to 720 lines: the frame rate.
        SCodeCase{1280, 720, 1, 3, 10}, SCodeCase{1280, 720, 3, 3, 9}, SCodeCase{1280, 720, 4, 3, 7},
        SCodeCase{1280, 720, 5, 1, 7}, SCodeCase{1280, 720, 6, 3, 8}, SCodeCase{1280, 720, 7, 3, 6},
        SCodeCase{1280, 720, 8, 3, 6}, SCodeCase{1280, 720, 2, 3, 16}, SCodeCase{1280, 720, 0, 3, 16},
        // Wider, more lines: frame rate and scan mode.
        SCodeCase{1920, 1080, 1, 3, 0}, SCodeCase{1920, 1080, 2, 3, 0}, SCodeCase{1920, 1080, 1, 4, 1},
        SCodeCase{1920, 1080, 2, 5, 1}, SCodeCase{1920, 1080, 1, 1, 16}, SCodeCase{1920, 1080, 3, 3, 2},
        SCodeCase{1920, 1080, 3, 1, 3}, SCodeCase{1920, 1080, 3, 2, 3}, SCodeCase{1920, 1080, 3, 4, 3},
        SCodeCase{1920, 1080, 3, 5, 3}, SCodeCase{1920, 1080, 3, 6, 16}, SCodeCase{1920, 1080, 4, 3, 4},
        SCodeCase{1920, 1080, 5, 3, 4}, SCodeCase{1920, 1080, 5, 2, 5}, SCodeCase{1920, 1080, 4, 5, 5},
        SCodeCase{1920, 1080, 7, 3, 12}, SCodeCase{1920, 1080, 8, 3, 12}, SCodeCase{1920, 1080, 8, 1, 16},
        SCodeCase{1920, 1080, 6, 3, 13}, SCodeCase{1920, 1080, 6, 1, 16}, SCodeCase{2048, 1556, 9, 3, 16}));

TEST(StandardCodeTest, NullRecordIsTheDefaultStandard)
{
    // A null record is accepted and gives the default code; the next line expects it to count as
    // an integer rate.
    EXPECT_EQ(kKzkStandardCodeDefault, KzkGetStandardCode(nullptr));
    EXPECT_EQ(1u, KzkIsIntegerRate(nullptr));
}

TEST(StandardCodeTest, IntegerRateFlagIsClearOnlyForTheRatesOf1001)
{
    // Rates 0 and 9 lie outside the three special ones and must also give 1, so an unknown rate
    // counts as an integer rate.
    for (ULONG rate = 0; rate <= 9; ++rate) {
        const SKzResolutionInfo standard = {28, 1920, 1080, 8, 1, rate, 3};
        const ULONG expected = (rate == 2 || rate == 5 || rate == 8) ? 0u : 1u;
        EXPECT_EQ(expected, KzkIsIntegerRate(&standard)) << "rate " << rate;
    }
}

} // namespace
