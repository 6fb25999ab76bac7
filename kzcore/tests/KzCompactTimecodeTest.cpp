// The compact timecode word turned into the packed 32-bit timecode word.
#include <gtest/gtest.h>

#include "KzCompactTimecode.h"

namespace {

// Checks KzCompactToPackedTimecode one bit group at a time. Each case pairs a compact word with
// the packed word it must become, so a wrong shift shows up under the name of its group. A
// separate test covers the null output pointer.
struct SPackCase
{
    const char* name;
    ULONGLONG compact;
    ULONGLONG packed;
};

void PrintTo(const SPackCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzCompactToPackedGroups : public testing::TestWithParam<SPackCase>
{
};

TEST_P(KzCompactToPackedGroups, MovesEachGroup)
{
    const SPackCase& c = GetParam();
    // Starts as a value no case expects, so a call that returns S_OK without writing fails even
    // for Zero.
    ULONGLONG packed = 0xDEADBEEF;
    ASSERT_EQ(KzCompactToPackedTimecode(c.compact, &packed), S_OK);
    EXPECT_EQ(packed, c.packed);
}

// 0x1040C4 is 1 << 20, 2 << 13, 3 << 6 and 4, which become the bytes 01 02 03 04. Flag bits 26 to
// 29 move to bits 6, 7, 15 and 23, the gaps between the groups; bits from 30 up stay in place.
INSTANTIATE_TEST_SUITE_P(
    Groups, KzCompactToPackedGroups,
    testing::Values(SPackCase{"Zero", 0, 0}, SPackCase{"OneTwoThreeFour", 0x1040C4, 0x01020304},
                    // 23:59:59:29: frame tens 2, second tens 5, minute tens 5, hour tens 2.
                    SPackCase{"LastLabelOfTheDay", 0x2000000ULL | (3ULL << 20) | (5ULL << 17) | (9ULL << 13) |
                                                        (5ULL << 10) | (9ULL << 6) | (2ULL << 4) | 9ULL,
                              0x23595929},
                    SPackCase{"FrameBits", 0x3F, 0x3F}, SPackCase{"SecondBits", 0x7FULL << 6, 0x7FULL << 8},
                    SPackCase{"MinuteBits", 0x7FULL << 13, 0x7FULL << 16},
                    SPackCase{"HourBits", 0x3FULL << 20, 0x3FULL << 24}, SPackCase{"DropFrameFlag", 1ULL << 26, 0x40},
                    SPackCase{"Bit27", 1ULL << 27, 0x80}, SPackCase{"Bit28", 1ULL << 28, 0x8000},
                    SPackCase{"Bit29", 1ULL << 29, 0x800000}, SPackCase{"Bit30", 1ULL << 30, 1ULL << 30},
                    SPackCase{"HighBits", 0xFFFFFFFFC0000000ULL, 0xFFFFFFFFC0000000ULL},
                    SPackCase{"AllOnes", ~0ULL, ~0ULL}),
    [](const testing::TestParamInfo<SPackCase>& info) { return std::string(info.param.name); });

TEST(KzCompactToPackedInput, NullOutputIsRefused)
{
    EXPECT_EQ(KzCompactToPackedTimecode(0x1040C4, nullptr), E_POINTER);
}

} // namespace
