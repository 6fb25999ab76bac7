// The board's video transfer engine: a queued transfer moves and scales a rectangle of
// on-board memory when its time on the virtual clock has passed, counts its progress and
// free slots, and refuses what it cannot move with its error source.
#include <cstring>

#include "kzsim/video_transfer.h"
#include "sim_fixture.h"

namespace {

constexpr ULONG kBase = KZSIM_VT_BASE;

KzSimBoardModel TransferModel()
{
    return BlockModel(0x4000, {[] { return std::make_unique<CKzSimVideoTransferBlock>(); }});
}

class VideoTransferBlockTest : public SteppedBoardTest {
protected:
    void SetUp() override
    {
        SteppedBoardTest::SetUp();
        m_board = Attached(TransferModel(), 0, 40, "ROOT\\KZSIMVT\\0000");
        ASSERT_TRUE(m_board);
        // The pointer is borrowed from the board, which owns the block, and is good only while
        // m_board lives.
        m_block = m_board->FindBlock<CKzSimVideoTransferBlock>();
        ASSERT_NE(nullptr, m_block);
    }
    void Write(ULONG offset, ULONG value) { m_board->WriteRegister(kBase + offset, value); }
    ULONG Read(ULONG offset) { return m_board->ReadRegister(kBase + offset); }
    USHORT Pixel(ULONG offset) const
    {
        USHORT value = 0;
        // Copying the two bytes avoids a cast to USHORT*, so the offset needs no alignment.
        std::memcpy(&value, m_board->BoardMemory() + offset, 2);
        return value;
    }
    // A source of two-byte pixels whose value is (line << 8) | pixel.
    void FillSource(ULONG offset, ULONG lines, ULONG pixels, ULONG pitch)
    {
        for (ULONG y = 0; y < lines; ++y)
            for (ULONG x = 0; x < pixels; ++x) {
                const USHORT value = static_cast<USHORT>((y << 8) | x);
                std::memcpy(m_board->BoardMemory() + offset + y * pitch + 2 * x, &value, 2);
            }
    }
    // Queues a copy of lines x pixels (two-byte pixels) with 1:1 words.
    void QueueCopy(ULONG source, ULONG sourcePitch, ULONG destination, ULONG destinationPitch, ULONG lines,
                   ULONG pixels, ULONG firstPixel = 0)
    {
        Write(KZSIM_VT_SOURCE_ADDRESS, source);
        // The same source pitch is given in two units: in pixels here and in four-byte words in
        // the command. 64 bytes are 32 here and 16 there.
        Write(KZSIM_VT_SOURCE_GEOMETRY, (lines << 16) | (sourcePitch / 2));
        Write(KZSIM_VT_SOURCE_SPAN, (firstPixel << 16) | pixels);
        Write(KZSIM_VT_DESTINATION_ADDRESS, destination);
        Write(KZSIM_VT_DESTINATION_CONTROL, 0x88000000u | (destinationPitch / 4));
        Write(KZSIM_VT_DESTINATION_LINES, lines << 16);
        // One in 16.16 fixed point plus the smallest step, as the rounding rule in the halving
        // test gives for equal widths. The vertical factor below is exactly one.
        Write(KZSIM_VT_HORIZONTAL_FACTOR, 0x10001);
        Write(KZSIM_VT_VERTICAL_FACTOR, 0x10000);
        // The start bit queues what the registers describe at this moment, so the command has to
        // be written last.
        Write(KZSIM_VT_COMMAND, KZSIM_VT_START | (sourcePitch / 4));
    }

    std::unique_ptr<CKzSimPciBoard> m_board;
    CKzSimVideoTransferBlock* m_block = nullptr;
};

TEST_F(VideoTransferBlockTest, ACopyLandsWhenItsLinesHavePassed)
{
    FillSource(0x1000, 8, 16, 64);
    // Takes pixels 4 to 15 of each 16-pixel line, and the pitch grows from 64 to 128 bytes, so a
    // mix-up of the two pitches would show.
    QueueCopy(0x1000, 64, 0x8000, 128, 8, 12, 4);
    // The slot is taken as soon as the command is written, before any time has passed.
    EXPECT_EQ(Read(KZSIM_VT_FREE_SLOTS), KZSIM_VT_CAPACITY - 1);
    EXPECT_EQ(Read(KZSIM_VT_STATUS) & KZSIM_VT_STATUS_BUSY, KZSIM_VT_STATUS_BUSY);
    // One unit before the end nothing may have landed. The first pixel will become 4, so the zero
    // read below does prove that it is still unwritten.
    KzWdmClockAdvance(8 * KZSIM_VT_LINE_TIME - 1);
    // Pending DPCs are run after each advance, so that work made due by the clock is done before
    // the registers are read.
    KzWdmRunPendingDpcs();
    EXPECT_EQ(Read(KZSIM_VT_PROGRESS), 0u);
    EXPECT_EQ(Pixel(0x8000), 0u);
    KzWdmClockAdvance(1);
    KzWdmRunPendingDpcs();
    EXPECT_EQ(Read(KZSIM_VT_PROGRESS), 1u);
    EXPECT_EQ(Read(KZSIM_VT_FREE_SLOTS), KZSIM_VT_CAPACITY);
    EXPECT_EQ(m_board->RegisterValue(KZSIM_REG_INT_STATUS) & m_block->DoneSource(), m_block->DoneSource());
    for (ULONG y = 0; y < 8; ++y)
        for (ULONG x = 0; x < 12; ++x)
            ASSERT_EQ(Pixel(0x8000 + y * 128 + 2 * x), (y << 8) | (x + 4)) << y << "," << x;
    // Nothing beyond the rectangle's width was written.
    EXPECT_EQ(Pixel(0x8000 + 2 * 12), 0u);
}

TEST_F(VideoTransferBlockTest, HalvingTakesTheNearestPixels)
{
    FillSource(0x0, 16, 32, 64);
    Write(KZSIM_VT_SOURCE_ADDRESS, 0);
    Write(KZSIM_VT_SOURCE_GEOMETRY, (16u << 16) | 32);
    Write(KZSIM_VT_SOURCE_SPAN, 32);
    Write(KZSIM_VT_DESTINATION_ADDRESS, 0x4000);
    // 16 pixels of two bytes make a destination pitch of 32 bytes, or 8 words.
    Write(KZSIM_VT_DESTINATION_CONTROL, 0x88000000u | (32 / 4));
    Write(KZSIM_VT_DESTINATION_LINES, 0);
    // 32 pixels to 16 across (15 x 2^16 / 31 + 1), 16 lines to 8 down.
    Write(KZSIM_VT_HORIZONTAL_FACTOR, 15 * 65536 / 31 + 1);
    // The horizontal factor above is 31711. Source pixel 31 times 31711 is 983041, just past 15 x
    // 65536 = 983040, so it lands on pixel 15; without the added 1 it would fall on 14. Down the
    // picture, 0x8000 is exactly one half.
    Write(KZSIM_VT_VERTICAL_FACTOR, 0x8000);
    Write(KZSIM_VT_COMMAND, KZSIM_VT_START | (64 / 4));
    // Eight line times are enough although the source has 16 lines: the time follows the
    // destination lines.
    KzWdmClockAdvance(8 * KZSIM_VT_LINE_TIME);
    KzWdmRunPendingDpcs();
    ASSERT_EQ(Read(KZSIM_VT_PROGRESS), 1u);
    // 16 pixels of 8 lines: corners are the source's corners.
    EXPECT_EQ(Pixel(0x4000), 0x0000u);
    EXPECT_EQ(Pixel(0x4000 + 2 * 15), 31u);
    EXPECT_EQ(Pixel(0x4000 + 7 * 32), 15u << 8);
    EXPECT_EQ(Pixel(0x4000 + 7 * 32 + 2 * 15), (15u << 8) | 31);
    EXPECT_EQ(Pixel(0x4000 + 3 * 32 + 2 * 5), (6u << 8) | 10);
}

TEST_F(VideoTransferBlockTest, RefusedTransfersRaiseTheErrorSource)
{
    struct SCase {
        const char* name;
        ULONG sourceCode;
        ULONG destinationCode;
        ULONG destinationAddress;
        ULONG error;
    };
    // The first case has equal codes at both ends and is still refused; the second fails because
    // the codes differ. The third starts 16 bytes before 0x100000, while one line of 32 two-byte
    // pixels needs 64.
    const SCase cases[] = {
        {"TenBits", 0x800000, 0x800000, 0x1000, KZSIM_VT_ERROR_FORMAT},
        {"TwoPixelSizes", 0x700000, 0, 0x1000, KZSIM_VT_ERROR_FORMAT},
        {"BeyondMemory", 0, 0, 0x100000 - 16, KZSIM_VT_ERROR_MEMORY},
    };
    for (const SCase& c : cases) {
        // The reset keeps the error status of one case from satisfying the checks of the next.
        m_board->WriteRegister(KZSIM_REG_RESET, KZSIM_RESET_KEY);
        // A marker at the destination of the first two cases; a refused transfer must leave it
        // alone.
        m_board->BoardMemory()[0x1000] = 0x5A;
        Write(KZSIM_VT_SOURCE_ADDRESS, 0);
        Write(KZSIM_VT_SOURCE_GEOMETRY, (2u << 16) | 32);
        Write(KZSIM_VT_SOURCE_SPAN, 32);
        Write(KZSIM_VT_DESTINATION_ADDRESS, c.destinationAddress);
        Write(KZSIM_VT_DESTINATION_CONTROL, c.destinationCode | 16);
        Write(KZSIM_VT_DESTINATION_LINES, 2u << 16);
        Write(KZSIM_VT_HORIZONTAL_FACTOR, 0x10001);
        Write(KZSIM_VT_COMMAND, KZSIM_VT_START | c.sourceCode | 16);
        KzWdmClockAdvance(2 * KZSIM_VT_LINE_TIME);
        KzWdmRunPendingDpcs();
        // The error code sits above the low eight status bits. The comparison covers the whole
        // register, so the busy bit must be clear as well.
        EXPECT_EQ(Read(KZSIM_VT_STATUS), KZSIM_VT_STATUS_ERROR | (c.error << 8)) << c.name;
        EXPECT_EQ(m_board->RegisterValue(KZSIM_REG_INT_STATUS) & m_block->ErrorSource(), m_block->ErrorSource())
            << c.name;
        EXPECT_EQ(m_board->BoardMemory()[0x1000], 0x5A) << c.name;
    }
}

TEST_F(VideoTransferBlockTest, AFullQueueDropsTheCommandAndResetEmptiesIt)
{
    // The clock stands still in this loop, so no transfer completes and frees its slot.
    for (ULONG i = 0; i < KZSIM_VT_CAPACITY; ++i)
        QueueCopy(0, 64, 0x8000, 64, 4, 8);
    EXPECT_EQ(Read(KZSIM_VT_FREE_SLOTS), 0u);
    QueueCopy(0, 64, 0x8000, 64, 4, 8);
    EXPECT_EQ(m_block->LastError(), KZSIM_VT_ERROR_OVERFLOW);
    // The command that did not fit replaces none of the waiting transfers.
    EXPECT_EQ(m_block->Queued(), KZSIM_VT_CAPACITY);
    // The queued transfers run one after another.
    KzWdmClockAdvance(2 * 4 * KZSIM_VT_LINE_TIME);
    KzWdmRunPendingDpcs();
    // Eight line times cover two transfers of 4 lines. If the queue ran in parallel, all of them
    // would be done by now.
    EXPECT_EQ(Read(KZSIM_VT_PROGRESS), 2u);
    m_board->WriteRegister(KZSIM_REG_RESET, KZSIM_RESET_KEY);
    EXPECT_EQ(Read(KZSIM_VT_FREE_SLOTS), KZSIM_VT_CAPACITY);
    // Enough time for 25 such transfers. Progress must read 0, so the reset cleared the earlier
    // count of 2 and nothing queued before it completes later.
    KzWdmClockAdvance(100 * KZSIM_VT_LINE_TIME);
    KzWdmRunPendingDpcs();
    EXPECT_EQ(Read(KZSIM_VT_PROGRESS), 0u);
}

} // namespace
