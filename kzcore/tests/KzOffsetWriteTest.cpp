// Bounded offset write: writes inside the buffer up to its last byte, writes that would
// pass its end refused with nothing written, null pointers refused.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "KzOffsetWrite.h"
#include "KzResultCodes.h"

namespace {

// A box header as the index tables put it at offset 0: size, type, version and flags, count.
constexpr std::array<BYTE, 16> kBoxHeader = {0x00, 0x00, 0x00, 0x20, 's',  't',  's',  'z',
                                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02};

struct SWriteCase
{
    const char* name;
    DWORD bufferSize;
    DWORD offset;
    DWORD length;
    HRESULT expected;
};

void PrintTo(const SWriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzOffsetWrite : public testing::TestWithParam<SWriteCase>
{
};

TEST_P(KzOffsetWrite, WritesInsideOrNothing)
{
    const SWriteCase& c = GetParam();
    // A guard area behind the buffer shows any byte written past its end.
    std::vector<BYTE> memory(static_cast<size_t>(c.bufferSize) + 32, 0xAA);
    ASSERT_LE(c.length, kBoxHeader.size());
    EXPECT_EQ(KzWriteAtOffset(memory.data(), c.bufferSize, c.offset, c.length, kBoxHeader.data()), c.expected);

    std::vector<BYTE> expected(memory.size(), 0xAA);
    if (c.expected == S_OK) {
        std::copy(kBoxHeader.begin(), kBoxHeader.begin() + c.length, expected.begin() + c.offset);
    }
    EXPECT_EQ(memory, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KzOffsetWrite,
    testing::Values(SWriteCase{"HeaderAtStart", 64, 0, 16, S_OK}, SWriteCase{"InTheMiddle", 64, 20, 8, S_OK},
                    SWriteCase{"EndsOnLastByte", 64, 48, 16, S_OK}, SWriteCase{"ExactlyTheBuffer", 16, 0, 16, S_OK},
                    SWriteCase{"EmptyAtEnd", 64, 64, 0, S_OK},
                    SWriteCase{"OneBytePastEnd", 64, 49, 16, KZ_E_OUT_OF_RANGE},
                    SWriteCase{"BufferSmallerThanHeader", 15, 0, 16, KZ_E_OUT_OF_RANGE},
                    SWriteCase{"OffsetPastEnd", 64, 65, 0, KZ_E_OUT_OF_RANGE},
                    SWriteCase{"EmptyBuffer", 0, 0, 1, KZ_E_OUT_OF_RANGE},
                    SWriteCase{"OffsetWrapsIn32Bits", 64, 0xFFFFFFF8u, 16, KZ_E_OUT_OF_RANGE}),
    [](const testing::TestParamInfo<SWriteCase>& info) { return info.param.name; });

TEST(KzOffsetWriteRefusal, NullPointers)
{
    std::array<BYTE, 16> buffer{};
    EXPECT_EQ(KzWriteAtOffset(nullptr, 16, 0, 4, kBoxHeader.data()), E_POINTER);
    EXPECT_EQ(KzWriteAtOffset(buffer.data(), 16, 0, 4, nullptr), E_POINTER);
    EXPECT_EQ(buffer, (std::array<BYTE, 16>{}));
    EXPECT_EQ(KzWriteAtOffset(buffer.data(), 16, 4, 0, nullptr), S_OK);
}

}  // namespace
