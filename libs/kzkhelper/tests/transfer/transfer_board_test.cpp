// The board scaler and the named transfer controller against the simulated board's video
// transfer engine: surfaces in on-board memory are moved and scaled from their
// descriptions, and the FIFO counter follows the engine's progress and free slots.
#include <gtest/gtest.h>

#include <cstring>

#include "KzkBlockBoardTest.h"
#include "KzkSurfaceHelpers.h"
#include "KzkVideoTransfer.h"
#include "kzsim/video_transfer.h"

namespace {

// Puts scaler and controller objects on a board whose model contains the transfer block. The two
// overrides supply that block and the register names, and SetUp then binds the counter to the
// block's registers. A test fills a source surface in board memory, starts a transfer, lets Run
// pass the engine time it needs and reads the destination back from the same memory. Until Run is
// called a queued transfer stays pending, which is what the counter checks rely on.
class TransferBoardTest : public CKzkBlockBoardTest {
protected:
    // Adds a factory, not a block: whoever calls it receives the unique_ptr, so the fixture has to
    // ask the board for its own pointer later.
    void AddBlocks(KzSimBoardModel& model) override
    {
        model.blocks.push_back([] { return std::make_unique<CKzSimVideoTransferBlock>(); });
    }
    void SetUp() override
    {
        CKzkBlockBoardTest::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so the failure is tested
        // here before m_board is used.
        if (HasFatalFailure())
            return;
        m_block = m_board->FindBlock<CKzSimVideoTransferBlock>();
        ASSERT_NE(m_block, nullptr);
        // The counter must be complete before a test initializes a scaler or controller, because
        // both are handed its address.
        m_counter.mode = keKzkCounterFromHardware;
        m_counter.capacity = KZSIM_VT_CAPACITY;
        m_counter.modulus = KZSIM_VT_PROGRESS_MODULUS;
        m_counter.progressRegister = Reg("VtProgress");
        m_counter.freeSlotRegister = Reg("VtFreeSlots");
    }
    std::vector<SKzkBlockRegister> BlockRegisters() override
    {
        // The strings are the keys that Reg() is called with, so a renamed entry has to change in
        // SetUp, InitializeScaler and the controller test as well.
        return {
            {"VtDestinationAddress", KZSIM_VT_BASE + KZSIM_VT_DESTINATION_ADDRESS},
            {"VtDestinationControl", KZSIM_VT_BASE + KZSIM_VT_DESTINATION_CONTROL},
            {"VtDestinationLines", KZSIM_VT_BASE + KZSIM_VT_DESTINATION_LINES},
            {"VtSourceAddress", KZSIM_VT_BASE + KZSIM_VT_SOURCE_ADDRESS},
            {"VtPairA", KZSIM_VT_BASE + KZSIM_VT_PAIR_A},
            {"VtCommand", KZSIM_VT_BASE + KZSIM_VT_COMMAND},
            {"VtSourceSpan", KZSIM_VT_BASE + KZSIM_VT_SOURCE_SPAN},
            {"VtSourceGeometry", KZSIM_VT_BASE + KZSIM_VT_SOURCE_GEOMETRY},
            {"VtPairB", KZSIM_VT_BASE + KZSIM_VT_PAIR_B},
            {"VtHorizontalFactor", KZSIM_VT_BASE + KZSIM_VT_HORIZONTAL_FACTOR},
            {"VtVerticalFactor", KZSIM_VT_BASE + KZSIM_VT_VERTICAL_FACTOR},
            {"VtHorizontalStep", KZSIM_VT_BASE + KZSIM_VT_HORIZONTAL_STEP},
            {"VtVerticalPhase", KZSIM_VT_BASE + KZSIM_VT_VERTICAL_PHASE},
            {"VtVerticalStep", KZSIM_VT_BASE + KZSIM_VT_VERTICAL_STEP},
            {"VtProgress", KZSIM_VT_BASE + KZSIM_VT_PROGRESS},
            {"VtFreeSlots", KZSIM_VT_BASE + KZSIM_VT_FREE_SLOTS},
        };
    }
    void InitializeScaler(CKzkBoardScaler& scaler)
    {
        // Zeros stand in the positions where the named controller is given its alignments. The
        // scripted-chip tests make the same call and then read a source alignment of 32.
        ASSERT_EQ(scaler.Initialize(Reg("VtDestinationAddress"), Reg("VtDestinationControl"),
                                    Reg("VtDestinationLines"), Reg("VtSourceAddress"),
                                    Reg("VtPairA"), Reg("VtCommand"), Reg("VtSourceSpan"),
                                    Reg("VtSourceGeometry"), Reg("VtPairB"),
                                    Reg("VtHorizontalFactor"), Reg("VtVerticalFactor"),
                                    Reg("VtHorizontalStep"), Reg("VtVerticalPhase"),
                                    Reg("VtVerticalStep"), 0, 0, 0, 0, 0, &m_counter),
                  STATUS_SUCCESS);
    }
    // A surface of two-byte pixels whose value is (line << 8) | pixel.
    void Fill(const SKzkSurfaceBufferDescription& surface, ULONG lines, ULONG pixels)
    {
        for (ULONG y = 0; y < lines; ++y)
            for (ULONG x = 0; x < pixels; ++x) {
                const USHORT value = static_cast<USHORT>((y << 8) | x);
                std::memcpy(m_board->BoardMemory() + surface.onBoardOffset + y * surface.sourcePitch + 2 * x, &value,
                            2);
            }
    }
    USHORT Pixel(const SKzkSurfaceBufferDescription& surface, ULONG line, ULONG pixel) const
    {
        // Steps by the destination pitch where Fill steps by the source pitch, as it reads what a
        // transfer wrote. The copy through memcpy needs no aligned address.
        USHORT value = 0;
        std::memcpy(&value, m_board->BoardMemory() + surface.onBoardOffset + line * surface.destinationPitch + 2 * pixel,
                    2);
        return value;
    }
    static ULONG Nearest(ULONG position, ULONG destination, ULONG source)
    {
        // Maps the first position to the first and the last to the last, rounding to the nearest
        // between them. Position 8 of 16 over 32 source lines is (8 * 31 + 7) / 15 = 17. A single
        // destination position returns 0, which also avoids dividing by zero; the source must have
        // at least one position.
        return destination <= 1 ? 0 : (position * (source - 1) + (destination - 1) / 2) / (destination - 1);
    }

    // Borrowed from the board and not deleted here.
    CKzSimVideoTransferBlock* m_block = nullptr;
    SKzkCounterSource m_counter{};
};

struct SBoardScaleCase {
    const char* name;
    SKzkScaleRectangle source;
    SKzkScaleRectangle destination;
};

class BoardScaleTest : public TransferBoardTest, public testing::WithParamInterface<SBoardScaleCase> {};

TEST_P(BoardScaleTest, TheDestinationRectangleHoldsTheScaledSource)
{
    const SBoardScaleCase& c = GetParam();
    CKzkBoardScaler scaler(m_manager);
    InitializeScaler(scaler);
    const SKzkSurfaceBufferDescription source = KzkTestSurface(keKzkFormatYUYV422, 8, 256, 0x10000);
    const SKzkSurfaceBufferDescription destination = KzkTestSurface(keKzkFormatYUYV422, 8, 512, 0x40000);
    Fill(source, 64, 128);
    ASSERT_EQ(scaler.ScaleSurfaces(&source, &c.source, &destination, &c.destination), STATUS_SUCCESS);
    // The queued transfer holds one slot, as no engine time has passed yet.
    EXPECT_EQ(scaler.ReadCounter(), KZSIM_VT_CAPACITY - 1);
    const ULONG lines = c.destination.endLine - c.destination.firstLine;
    // The engine's time is counted in destination lines, so a 64-line source halved to 32 lines
    // needs 32 line times.
    Run(lines * KZSIM_VT_LINE_TIME);
    ASSERT_EQ(scaler.TakeDelta(), 1u);
    EXPECT_EQ(scaler.ReadCounter(), KZSIM_VT_CAPACITY);
    EXPECT_EQ(m_block->LastError(), KZSIM_VT_ERROR_NONE);

    const ULONG sourceLines = c.source.endLine - c.source.firstLine;
    const ULONG sourceWidth = c.source.endPixel - c.source.firstPixel;
    const ULONG width = c.destination.endPixel - c.destination.firstPixel;
    for (ULONG y = 0; y < lines; ++y)
        for (ULONG x = 0; x < width; ++x) {
            const ULONG fromLine = c.source.firstLine + Nearest(y, lines, sourceLines);
            const ULONG fromPixel = c.source.firstPixel + Nearest(x, width, sourceWidth);
            ASSERT_EQ(Pixel(destination, c.destination.firstLine + y, c.destination.firstPixel + x),
                      (fromLine << 8) | fromPixel)
                << y << "," << x;
        }
    // The pixels around the destination rectangle stay untouched.
    if (c.destination.firstPixel > 0) {
        // Read only when there is a pixel to the left: with firstPixel 0 the unsigned subtraction
        // would wrap.
        EXPECT_EQ(Pixel(destination, c.destination.firstLine, c.destination.firstPixel - 1), 0u);
    }
    // The 512-byte pitch holds 256 pixels and the widest case ends at 120, so this pixel is still
    // on the same line.
    EXPECT_EQ(Pixel(destination, c.destination.firstLine, c.destination.endPixel), 0u);
    EXPECT_EQ(Pixel(destination, c.destination.endLine, c.destination.firstPixel), 0u);
}

// Stretched halves the lines, 48 to 24, while it triples the pixels, 40 to 120, so factors swapped
// between the axes would show. IntoAWindow is the case with nonzero starts on both sides.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, BoardScaleTest,
    testing::Values(SBoardScaleCase{"Copy", KzkTestRectangle(0, 32, 0, 64), KzkTestRectangle(0, 32, 0, 64)},
                    SBoardScaleCase{"Halved", KzkTestRectangle(0, 64, 0, 128), KzkTestRectangle(0, 32, 0, 64)},
                    SBoardScaleCase{"Doubled", KzkTestRectangle(0, 16, 0, 32), KzkTestRectangle(0, 32, 0, 64)},
                    SBoardScaleCase{"IntoAWindow", KzkTestRectangle(8, 40, 16, 80), KzkTestRectangle(4, 20, 32, 64)},
                    SBoardScaleCase{"Stretched", KzkTestRectangle(0, 48, 0, 40), KzkTestRectangle(0, 24, 0, 120)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferBoardTest, NamedControllerMovesAFieldWithCallerWords)
{
    // Unlike the scaler, this controller takes no destination-lines register, and its caller
    // supplies the scaling words.
    CKzkNamedTransferController controller(m_manager, "LQScaler");
    ASSERT_EQ(controller.Initialize(Reg("VtDestinationAddress"), Reg("VtDestinationControl"),
                                    Reg("VtSourceAddress"), Reg("VtPairA"), Reg("VtCommand"),
                                    Reg("VtSourceSpan"), Reg("VtSourceGeometry"), Reg("VtPairB"),
                                    Reg("VtHorizontalFactor"), Reg("VtVerticalFactor"),
                                    Reg("VtHorizontalStep"), Reg("VtVerticalPhase"),
                                    Reg("VtVerticalStep"), 64, 0, 64, 0, &m_counter),
              STATUS_SUCCESS);
    const SKzkSurfaceBufferDescription source = KzkTestSurface(keKzkFormatYUYV422, 8, 256, 0x10000);
    const SKzkSurfaceBufferDescription destination = KzkTestSurface(keKzkFormatYUYV422, 8, 512, 0x40000);
    Fill(source, 32, 128);
    // Not const, because the controller may move firstLine forward to an aligned start. Both
    // surface offsets are multiples of 64 here, so the rectangles stay as they are.
    SKzkScaleRectangle from = KzkTestRectangle(0, 32, 0, 64);
    SKzkScaleRectangle to = KzkTestRectangle(0, 16, 0, 32);
    SKzkScaling scaling{};
    // Derives the five words from the same rectangles that are then programmed; a mismatch would
    // scale by a ratio other than 32 to 16 lines.
    ASSERT_EQ(ComputeScaling(1, &source, &from, &destination, &to, &scaling), STATUS_SUCCESS);
    ASSERT_EQ(controller.ProgramVideoTransfer(&source, &from, &destination, &to, scaling.horizontalFactor,
                                              scaling.horizontalStep, scaling.verticalFactor, scaling.verticalPhase,
                                              scaling.verticalStep),
              STATUS_SUCCESS);
    Run(16 * KZSIM_VT_LINE_TIME);
    ASSERT_EQ(controller.TakeDelta(), 1u);
    EXPECT_EQ(Pixel(destination, 0, 0), 0u);
    EXPECT_EQ(Pixel(destination, 15, 31), (31u << 8) | 63);
    EXPECT_EQ(Pixel(destination, 8, 16), (Nearest(8, 16, 32) << 8) | Nearest(16, 32, 64));
}

TEST_F(TransferBoardTest, ProgressIsPolledWhileTransfersAreQueued)
{
    CKzkBoardScaler scaler(m_manager);
    InitializeScaler(scaler);
    const SKzkSurfaceBufferDescription surface = KzkTestSurface(keKzkFormatYUYV422, 8, 256, 0x10000);
    const SKzkScaleRectangle rectangle = KzkTestRectangle(0, 10, 0, 64);
    const SKzkSurfaceBufferDescription destination = KzkTestSurface(keKzkFormatYUYV422, 8, 256, 0x80000);
    // Surfaces are left unfilled, since only the counting matters here.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(scaler.ScaleSurfaces(&surface, &rectangle, &destination, &rectangle), STATUS_SUCCESS);
    // Three queued transfers leave one slot free.
    EXPECT_EQ(scaler.ReadCounter(), 1u);
    // Ten line times finish just the first of the three 10-line transfers.
    Run(10 * KZSIM_VT_LINE_TIME);
    EXPECT_EQ(scaler.TakeDelta(), 1u);
    EXPECT_EQ(scaler.ReadCounter(), 2u);
    Run(20 * KZSIM_VT_LINE_TIME);
    // TakeDelta reports completions since it was last called: two now, not three.
    EXPECT_EQ(scaler.TakeDelta(), 2u);
    EXPECT_EQ(scaler.ReadCounter(), KZSIM_VT_CAPACITY);
    EXPECT_EQ(m_block->Completed(), 3u);
}

}  // namespace
