// Universal-label comparison: equal labels, a difference in each compared byte with its
// sign, the ignored version byte, short lengths and null labels.
#include <gtest/gtest.h>

#include <array>

#include "KzUniversalLabel.h"

namespace {

// The MXF header-partition pack key as an example 16-byte label.
constexpr std::array<BYTE, 16> kLabel = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                         0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};

TEST(KzUniversalLabel, EqualLabelsCompareEqual)
{
    // The copy has its own storage, so equality has to come from the bytes and not from the
    // address.
    std::array<BYTE, 16> copy = kLabel;
    EXPECT_EQ(KzCompareUniversalLabel(kLabel.data(), copy.data(), 16), 0);
}

// Changes one byte at a time, so no earlier difference can decide, and compares in both directions
// to check the sign.
TEST(KzUniversalLabel, EachComparedByteDecidesWithItsUnsignedOrder)
{
    for (DWORD i = 0; i < 16; ++i) {
        // Byte 7 is the version byte, which the comparison skips.
        if (i == 7) {
            continue;
        }
        std::array<BYTE, 16> higher = kLabel;
        higher[i] = 0xFF;  // above every byte of the label, also when taken as signed
        EXPECT_LT(KzCompareUniversalLabel(kLabel.data(), higher.data(), 16), 0) << "byte " << i;
        EXPECT_GT(KzCompareUniversalLabel(higher.data(), kLabel.data(), 16), 0) << "byte " << i;
    }
}

TEST(KzUniversalLabel, VersionByteIsIgnored)
{
    std::array<BYTE, 16> other = kLabel;
    other[7] = 0x0A;
    EXPECT_EQ(KzCompareUniversalLabel(kLabel.data(), other.data(), 16), 0);
    // With length 8 the ignored byte is also the last one.
    EXPECT_EQ(KzCompareUniversalLabel(kLabel.data(), other.data(), 8), 0);
    // A difference right after the version byte still counts, so the comparison skips that byte
    // rather than ending there.
    other[8] ^= 0x01;
    EXPECT_NE(KzCompareUniversalLabel(kLabel.data(), other.data(), 16), 0);
}

struct SLengthCase
{
    DWORD length;
    // Index of the one byte changed in the copy; it may lie beyond the compared length.
    DWORD differingByte;
    bool equal;
};

class KzUniversalLabelLength : public testing::TestWithParam<SLengthCase>
{
};

TEST_P(KzUniversalLabelLength, ComparesOnlyTheGivenLength)
{
    const SLengthCase& c = GetParam();
    std::array<BYTE, 16> other = kLabel;
    // Flipping a bit changes the byte whatever its value.
    other[c.differingByte] ^= 0x40;
    const int result = KzCompareUniversalLabel(kLabel.data(), other.data(), c.length);
    EXPECT_EQ(result == 0, c.equal) << "length " << c.length << " byte " << c.differingByte;
}

// Most lengths come as a pair: a change in the last byte that counts, and one just outside. For
// length 8 the last byte that counts is 6, as 7 is ignored. Length 0 compares nothing and gives
// equal.
INSTANTIATE_TEST_SUITE_P(Cases, KzUniversalLabelLength,
                         testing::Values(SLengthCase{0, 0, true}, SLengthCase{1, 0, false}, SLengthCase{1, 1, true},
                                         SLengthCase{7, 6, false}, SLengthCase{7, 8, true},
                                         SLengthCase{8, 6, false}, SLengthCase{8, 8, true},
                                         SLengthCase{9, 8, false}, SLengthCase{9, 9, true},
                                         SLengthCase{12, 11, false}, SLengthCase{12, 12, true},
                                         SLengthCase{16, 15, false}));

// A null label sorts before a real one, and two nulls are equal. A length of 0 comes first: it
// gives equal even when one label is null.
TEST(KzUniversalLabel, NullLabelsOrderFirstWithoutBeingRead)
{
    EXPECT_EQ(KzCompareUniversalLabel(nullptr, nullptr, 16), 0);
    EXPECT_LT(KzCompareUniversalLabel(nullptr, kLabel.data(), 16), 0);
    EXPECT_GT(KzCompareUniversalLabel(kLabel.data(), nullptr, 16), 0);
    EXPECT_EQ(KzCompareUniversalLabel(nullptr, kLabel.data(), 0), 0);
}

}  // namespace
