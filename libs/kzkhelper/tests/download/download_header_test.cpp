// The header the engines keep in a device's last page, the search for an image's start and
// the progress tracker's percentages.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "KzkDownloadDevice.h"
#include "KzkTestMachine.h"

namespace {

// Adds the bytes from first to last, both included, and keeps the low eight bits. A header part
// carries a checksum byte that brings its sum to 0, so Sum(h, 0, 67) over 68 bytes gives 0 when
// that part is intact.
ULONG Sum(const UCHAR* bytes, ULONG first, ULONG last)
{
    return std::accumulate(bytes + first, bytes + last + 1, 0u) & 0xFF;
}

SKzkDownloadRecord Record(UCHAR selectCode, ULONG year, ULONG month, ULONG day, bool invalid)
{
    SKzkDownloadRecord record{};
    record.selectCode = selectCode;
    record.year = year;
    record.month = month;
    record.day = day;
    // Decides how KzkBuildDownloadHeader counts: an invalid header starts the write count at 1, a
    // valid one has its count raised.
    record.headerInvalid = invalid ? 1 : 0;
    return record;
}

struct SHeaderCase {
    const char* name;
    bool second;
    std::vector<UCHAR> image;
    // Expected in header byte 5: 1 when image bytes 6 and 7 spell CG in upper or lower case, 0 for
    // "Cx".
    UCHAR cgFlag;
};

class DownloadHeaderTest : public testing::TestWithParam<SHeaderCase> {};

TEST_P(DownloadHeaderTest, FreshHeaderHasTheFormatAndDecodesBack)
{
    const SHeaderCase& c = GetParam();
    SKzkDownloadRecord record = Record(3, 2026, 12, 9, true);
    KzkBuildDownloadHeader(&record, c.image.data(), static_cast<ULONG>(c.image.size()), c.second);
    const UCHAR* h = record.header;
    EXPECT_EQ(h[0], 0x1D);
    EXPECT_EQ(h[1], 0xFC);
    // Byte 2 records the form of the header: 0xFF when the second part has its own checksum, 0x44
    // when it has none.
    EXPECT_EQ(h[2], c.second ? 0xFF : 0x44);
    EXPECT_EQ(h[3], 1);
    EXPECT_EQ(h[4], c.second ? 1 : 0);
    EXPECT_EQ(h[5], c.cgFlag);
    EXPECT_EQ(h[6], 3);
    // The write count is stored low byte first in bytes 8 and 9.
    EXPECT_EQ(h[8] | (h[9] << 8), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 10), 10), "2026-12-09");
    // Image bytes 0 to 5 are kept in header bytes 30 to 35. Bytes 6 to 8 go to 68 to 70, and just
    // in the form with the second checksum.
    EXPECT_EQ(std::memcmp(h + 30, c.image.data(), 4), 0);
    EXPECT_EQ(h[34], c.image[4]);
    EXPECT_EQ(h[35], c.image[5]);
    EXPECT_STREQ(reinterpret_cast<const char*>(h + 55), "8.0.0.108");
    EXPECT_EQ(h[66], 1);
    EXPECT_EQ(Sum(h, 0, 67), 0u);
    if (c.second) {
        EXPECT_EQ(h[68], c.image[6]);
        EXPECT_EQ(h[69], c.image[7]);
        EXPECT_EQ(h[70], c.image[8]);
        EXPECT_EQ(Sum(h, 68, 254), 0u);
    } else {
        // The OR is 0 only if the four bytes are, so the second part is left blank here, including
        // its last byte.
        EXPECT_EQ(h[68] | h[69] | h[70] | h[254], 0);
    }

    // The header is 255 bytes long but the decoder is given a whole page, so the last byte stays
    // 0.
    UCHAR page[256] = {};
    std::memcpy(page, h, 255);
    SKzkDownloadRecord decoded{};
    EXPECT_TRUE(KzkDecodeDownloadHeader(&decoded, page, c.second, true));
    EXPECT_EQ(decoded.headerInvalid, 0);
    EXPECT_EQ(decoded.headerRead, 1);
    EXPECT_EQ(decoded.year, 2026u);
    EXPECT_EQ(decoded.month, 12u);
    EXPECT_EQ(decoded.day, 9u);
    EXPECT_EQ(decoded.writeCount, 1u);
    EXPECT_STREQ(decoded.versionText, "8.0.0.108");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadHeaderTest,
    testing::Values(SHeaderCase{"OneChecksum", false, {'3', '1', '2', '3', '4', '5', 'C', 'G', '9'}, 1},
                    SHeaderCase{"SecondChecksum", true, {'3', '1', '2', '3', '4', '5', 'c', 'g', '9'}, 1},
                    SHeaderCase{"NoCgMark", true, {'3', '1', '2', '3', '4', '5', 'C', 'x', '9'}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadHeader, ValidHeaderRaisesTheCountAndShortImagesReadAsZero)
{
    const UCHAR image[3] = {0xAB, 0xCD, 0xEF};
    SKzkDownloadRecord record = Record(1, 2025, 1, 2, true);
    KzkBuildDownloadHeader(&record, image, 3, true);
    // The first build marked the header valid, so this one raises the count from 1 to 2 instead of
    // starting again.
    KzkBuildDownloadHeader(&record, image, 3, true);
    EXPECT_EQ(record.header[8], 2);
    EXPECT_EQ(record.writeCount, 2u);
    // Byte 33 would hold image byte 3 and byte 68 image byte 6. Both lie past the three-byte image
    // and must read as 0, not as memory behind the array.
    EXPECT_EQ(record.header[33], 0);
    EXPECT_EQ(record.header[68], 0);
    // Out-of-range dates still take exactly ten bytes.
    record.year = 123456;
    record.month = 777;
    // 123456 and 777 take nine characters, and the dashes and the day push the text past ten. It
    // is cut to bytes 10 to 19, so byte 20 stays 0 and the checksum still fits.
    KzkBuildDownloadHeader(&record, image, 3, false);
    EXPECT_EQ(record.header[20], 0);
    EXPECT_EQ(Sum(record.header, 0, 67), 0u);
}

struct SDecodeCase {
    const char* name;
    ULONG corruptAt; // 0xFFFF: none
    // Whether the decoder checks the second part. The header is built with both checksums in each
    // case, so damage at byte 100 goes unnoticed when this is false.
    bool second;
    bool valid;
};

class DownloadDecodeTest : public testing::TestWithParam<SDecodeCase> {};

TEST_P(DownloadDecodeTest, ChecksumsAndMagicDecideValidity)
{
    const SDecodeCase& c = GetParam();
    const UCHAR image[9] = {'0', '1', '2', 'A', '4', 'f', '7', 'e', 'x'};
    SKzkDownloadRecord record = Record(1, 2024, 5, 6, true);
    KzkBuildDownloadHeader(&record, image, 9, true);
    UCHAR page[256] = {};
    std::memcpy(page, record.header, 255);
    // Flipping the lowest bit changes a sum by one, so it cannot come out as 0 again. Bytes 0 and
    // 40 lie in the first part (0 to 67), byte 100 in the second (68 to 254).
    if (c.corruptAt != 0xFFFF)
        page[c.corruptAt] ^= 0x01;
    SKzkDownloadRecord decoded{};
    EXPECT_EQ(KzkDecodeDownloadHeader(&decoded, page, c.second, true), c.valid);
    // The version fields below are expected even from an invalid header: a failed check sets the
    // flag but does not stop the decoding.
    EXPECT_EQ(decoded.headerInvalid, c.valid ? 0 : 1);
    // Hexadecimal digits: "12" and "4f"; "e" and a non-digit counted as 0.
    EXPECT_EQ(decoded.versionA, 0x12u);
    EXPECT_EQ(decoded.versionB, 0x4Fu);
    EXPECT_EQ(decoded.versionC, 0xE0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadDecodeTest,
                         testing::Values(SDecodeCase{"Intact", 0xFFFF, true, true},
                                         SDecodeCase{"Magic", 0, true, false},
                                         SDecodeCase{"FirstPart", 40, true, false},
                                         SDecodeCase{"SecondPartChecked", 100, true, false},
                                         SDecodeCase{"SecondPartUnchecked", 100, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadImageStart, FindsTheFirstPatternBelowTheLastSevenBytes)
{
    const UCHAR patterns[2][8] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66},
                                  {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xBB}};
    struct {
        std::vector<UCHAR> image;
        // Signed, because -1 stands for no start found. The eight-byte pattern must fit as a
        // whole: an image of eight bytes can match at 0, one of seven cannot match.
        LONGLONG start;
    } cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66}, 0},
        {{1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xBB, 9}, 2},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55}, -1},
        {{7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, -1},
        {{}, -1},
    };
    // The empty image has size 0 and its data() may be null, so the search must not touch the
    // pointer then.
    for (const auto& c : cases)
        EXPECT_EQ(KzkFindImageStart(c.image.data(), static_cast<ULONG>(c.image.size()), patterns, 2), c.start);
}

class DownloadProgressTest : public CKzkMachineTest {};

TEST_F(DownloadProgressTest, PercentageFollowsThePhaseAndIsBounded)
{
    Boot();
    CKzkDownloadProgress progress;
    EXPECT_EQ(progress.Percentage(), -1);
    progress.Begin(2, 4);
    EXPECT_EQ(progress.Percentage(), 0);
    // One step of four gives 100 * 1 / 4 = 25. A step counts when its number is the phase given to
    // Begin, here 2.
    progress.Step(2);
    EXPECT_EQ(progress.Percentage(), 25);
    progress.Step(3); // another phase's step counts nothing
    EXPECT_EQ(progress.Percentage(), 25);
    // Steps alone never show the end; completing does.
    for (int i = 0; i < 6; ++i)
        progress.Step(2);
    EXPECT_EQ(progress.Percentage(), 75);
    progress.Complete();
    EXPECT_EQ(progress.Percentage(), 100);
    // A phase with a total of 0 must read as 0 and not divide by it. Begin also drops the 100 left
    // by the phase before.
    progress.Begin(1, 0);
    EXPECT_EQ(progress.Percentage(), 0);
    progress.Begin(3, 3);
    progress.Complete();
    EXPECT_EQ(progress.Percentage(), 100);
    progress.Reset();
    EXPECT_EQ(progress.Percentage(), -1);
}

} // namespace
