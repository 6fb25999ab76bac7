// The named transfer controller and the board scaler over a scripted register file: the
// words they write and their order, the checks that stop a transfer before any write, the
// placement of a rectangle on an aligned start, the pair and word-table registers, the
// request kinds, the counting of command slots and the video bus build.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "KzkInterruptServer.h"
#include "KzkServiceTestChip.h"
#include "KzkSurfaceHelpers.h"
#include "KzkVideoTransfer.h"

namespace {

// Register addresses of the scripted chip, by role.
enum : ULONG {
    // Registers lie four bytes apart. The write log identifies a register by its address, so these
    // values must stay distinct.
    kDestinationAddress = 0x00,
    kDestinationControl = 0x04,
    kDestinationLines = 0x08,
    kSourceAddress = 0x0C,
    kPairA = 0x10,
    kCommand = 0x14,
    kSourceSpan = 0x18,
    kSourceGeometry = 0x1C,
    kPairB = 0x20,
    kHorizontalFactor = 0x24,
    kVerticalFactor = 0x28,
    kHorizontalStep = 0x2C,
    kVerticalPhase = 0x30,
    kVerticalStep = 0x34,
    kExtra = 0x38,
    // First of four consecutive registers, 0x40 to 0x4C.
    kWordTable = 0x40,
};

using Writes = std::vector<std::pair<ULONG, ULONG>>;

// Gives each test a scripted chip that logs writes as address and value pairs. The helpers bind
// registers to a controller or scaler; a test then clears the log, makes one call and compares
// either the full log, which also fixes the order, or the writes of one register.
class TransferControllerTest : public CKzkServiceTest {
protected:
    CKzkRegister* R(ULONG address) { return m_chip->Add(address); }

    void InitializeController(CKzkNamedTransferController& controller, ULONG alignment = 64)
    {
        // The same alignment goes into two positions, and both the source and the destination
        // start are held to it in the tests below.
        ASSERT_EQ(controller.Initialize(R(kDestinationAddress), R(kDestinationControl), R(kSourceAddress), R(kPairA),
                                        R(kCommand), R(kSourceSpan), R(kSourceGeometry), R(kPairB),
                                        R(kHorizontalFactor), R(kVerticalFactor), R(kHorizontalStep),
                                        R(kVerticalPhase), R(kVerticalStep), alignment, 0, alignment, 0, &m_counter),
                  STATUS_SUCCESS);
        // Initialize has no parameters for the word table, so its registers are set by role. The
        // roles must be consecutive for the index to be added to the first one.
        for (ULONG i = 0; i < 4; ++i)
            controller.SetRegister(keKzkVtWordTable0 + i, R(kWordTable + 4 * i));
    }
    void InitializeScaler(CKzkBoardScaler& scaler)
    {
        // Takes the destination-lines register that the named controller lacks. With zeros for the
        // alignments the scaler reports a source alignment of 32.
        ASSERT_EQ(scaler.Initialize(R(kDestinationAddress), R(kDestinationControl), R(kDestinationLines),
                                    R(kSourceAddress), R(kPairA), R(kCommand), R(kSourceSpan), R(kSourceGeometry),
                                    R(kPairB), R(kHorizontalFactor), R(kVerticalFactor), R(kHorizontalStep),
                                    R(kVerticalPhase), R(kVerticalStep), 0, 0, 0, 0, 0, &m_counter),
                  STATUS_SUCCESS);
    }

    void SetUp() override
    {
        // The base SetUp has to come first, since m_chip is used for the counter registers below.
        CKzkServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        // Counted by the hardware, so that no interrupt server is needed.
        m_counter.mode = keKzkCounterFromHardware;
        m_counter.capacity = 4;
        m_counter.modulus = 0x10000;
        // Progress and free-slot registers sit at 0x100 and 0x104, clear of the addresses that the
        // tests look for in the log.
        m_counter.progressRegister = m_chip->Add(0x100);
        m_counter.freeSlotRegister = m_chip->Add(0x104);
    }

    // The helpers pass its address to Initialize, so a test that wants another way of counting
    // replaces the contents before it calls a helper.
    SKzkCounterSource m_counter{};
};

TEST_F(TransferControllerTest, ProgramVideoTransferWritesTheCommandLast)
{
    CKzkNamedTransferController controller(m_manager, "LQScaler");
    InitializeController(controller);
    // Surface offsets must lie below this limit, 512 MiB; the refusal cases use exactly this
    // value.
    EXPECT_EQ(controller.SourceLimit(), 0x20000000u);
    // Drops whatever was logged during initialization, so that the comparison covers the transfer
    // alone.
    m_chip->ClearLog();
    SKzkSurfaceBufferDescription source = KzkTestSurface(keKzkFormatYUYV422, 8, 1440, 0x100000);
    SKzkSurfaceBufferDescription destination = KzkTestSurface(keKzkFormatYUYV422, 8, 1440, 0x200000);
    SKzkScaleRectangle from = KzkTestRectangle(0, 486, 0, 720);
    SKzkScaleRectangle to = KzkTestRectangle(0, 243, 0, 360);
    // The scaling words come from the caller in the order horizontal factor, horizontal step,
    // vertical factor, vertical phase, vertical step. All five reach their registers unchanged
    // here.
    ASSERT_EQ(controller.TransferInterface()->ProgramVideoTransfer(&source, &from, &destination, &to, 0x7FEA,
                                                                   0x1002C0, 0x8000, 0x8000, 0),
              STATUS_SUCCESS);
    // The destination is narrower than its pitch: the control word carries the pitch and
    // the pitched-run bit.
    const Writes expected = {
        {kHorizontalStep, 0x1002C0}, {kVerticalPhase, 0x8000},          {kVerticalStep, 0},
        {kHorizontalFactor, 0x7FEA}, {kVerticalFactor, 0x8000},         {kDestinationAddress, 0x200000},
        {kDestinationControl, 0x98000168}, {kSourceAddress, 0x100000}, {kSourceGeometry, 0x01E602D0},
        {kSourceSpan, 0x2D0},        {kCommand, 0x88020168},
    };
    // Compares order as well as values, so a command written before the addresses, geometry or
    // factors fails. The geometry 0x01E602D0 is 486 lines in the high half and 720 in the low
    // half; the low part of the control word, 0x168, is the 1440-byte pitch divided by 4.
    EXPECT_EQ(m_chip->AllWrites(), expected);
}

TEST_F(TransferControllerTest, EnlargingFactorsAndTenBitFieldsSetTheirBits)
{
    CKzkNamedTransferController controller(m_manager, "LQScaler");
    InitializeController(controller);
    m_chip->ClearLog();
    SKzkSurfaceBufferDescription source = KzkTestSurface(keKzkFormatYUAYVA4224, 10, 2880, 0, 1, 1);
    // Set by hand after the surface is built, as is alphaFlag below; both are checked through the
    // command word.
    source.layout = 2;
    SKzkSurfaceBufferDescription destination = KzkTestSurface(keKzkFormatYUYV422, 10, 1800, 0x1000);
    destination.alphaFlag = 1;
    SKzkScaleRectangle from = KzkTestRectangle(0, 243, 0, 720);
    SKzkScaleRectangle to = KzkTestRectangle(0, 486, 0, 720);
    ASSERT_EQ(controller.ProgramVideoTransfer(&source, &from, &destination, &to, 0x20000, 0x40000, 0x2010E, 0x4021D,
                                              0x3FDE3),
              STATUS_SUCCESS);
    // Bit 31 follows the factor word and not the rectangles: 720 pixels go to 720 here, yet
    // 0x20000 gets the bit. The smaller factors 0x7FEA and 0x8000 in the preceding test were
    // written without it.
    EXPECT_EQ(m_chip->Writes(kHorizontalFactor), std::vector<ULONG>{0x80020000u});
    EXPECT_EQ(m_chip->Writes(kVerticalFactor), std::vector<ULONG>{0x8002010Eu});
    // The step keeps the horizontal factor word's top bits.
    EXPECT_EQ(m_chip->Writes(kVerticalStep), std::vector<ULONG>{0x8003FDE3u});
    // A whole destination line (720 pixels of 10 bits are 1800 bytes): no pitched run; the
    // field source into a frame sets bit 30.
    EXPECT_EQ(m_chip->Writes(kDestinationControl), std::vector<ULONG>{0xCA800000u | (1800 / 4)});
    // Ten bits, pairs with alpha, alpha added, and a source layout of 2.
    EXPECT_EQ(m_chip->Writes(kCommand), std::vector<ULONG>{0xCCC20000u | (2880 / 4)});
    EXPECT_EQ(m_chip->Writes(kSourceGeometry), std::vector<ULONG>{(243u << 16) | (2880 / 4)});
}

// One transfer that must be turned down, with the status the caller gets.
struct SRefusalCase {
    const char* name;
    SKzkSurfaceBufferDescription source;
    SKzkScaleRectangle sourceRectangle;
    SKzkSurfaceBufferDescription destination;
    SKzkScaleRectangle destinationRectangle;
    NTSTATUS status;
};

class TransferRefusalTest : public TransferControllerTest, public testing::WithParamInterface<SRefusalCase> {};

// The checks all precede the first register write, so a refused transfer cannot leave the engine
// half programmed. A new check belongs before the writes too.
TEST_P(TransferRefusalTest, NothingIsWritten)
{
    const SRefusalCase& c = GetParam();
    CKzkNamedTransferController controller(m_manager, "LQScaler");
    InitializeController(controller);
    m_chip->ClearLog();
    // Copied because the controller takes rectangles it can change, while the test parameter is
    // const.
    SKzkScaleRectangle from = c.sourceRectangle;
    SKzkScaleRectangle to = c.destinationRectangle;
    // The scaling words are the same for each case, so the refusal comes from the surfaces or the
    // rectangles.
    EXPECT_EQ(controller.ProgramVideoTransfer(&c.source, &from, &c.destination, &to, 0x10001, 0x7FFF8, 0x10000, 0, 0),
              c.status);
    EXPECT_TRUE(m_chip->AllWrites().empty());
}

// An acceptable surface and rectangle: 720 two-byte pixels fill the 1440-byte pitch, and the
// offset is a multiple of 64. Each refusal case departs from this pair, so only its named property
// is at fault.
const SKzkSurfaceBufferDescription kYuyv = KzkTestSurface(keKzkFormatYUYV422, 8, 1440, 0x10000);
const SKzkScaleRectangle kWhole = KzkTestRectangle(0, 486, 0, 720);

// An offset equal to the limit is already refused. An odd width would split a YUYV pair, in which
// two pixels share their color samples. In CannotBeAligned the two lines start at remainders 1 and
// 34 modulo 64, so neither can serve as the first line. EndBeforeStart guards against an unsigned
// width that wraps.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferRefusalTest,
    testing::Values(
        SRefusalCase{"DestinationAtTheLimit", kYuyv, kWhole, KzkTestSurface(keKzkFormatYUYV422, 8, 1440, 0x20000000),
                     kWhole, STATUS_INVALID_PARAMETER},
        SRefusalCase{"SourceAtTheLimit", KzkTestSurface(keKzkFormatYUYV422, 8, 1440, 0x20000000), kWhole, kYuyv,
                     kWhole, STATUS_INVALID_PARAMETER},
        SRefusalCase{"DestinationFormat", kYuyv, kWhole, KzkTestSurface(keKzkFormatV210, 10, 1920, 0x10000), kWhole,
                     STATUS_INVALID_PARAMETER},
        SRefusalCase{"DestinationBits", kYuyv, kWhole, KzkTestSurface(keKzkFormatYUYV422, 12, 1440, 0x10000), kWhole,
                     STATUS_INVALID_PARAMETER},
        SRefusalCase{"SourceFormat", KzkTestSurface(keKzkFormatBGRAVideo, 8, 2880, 0x10000), kWhole, kYuyv, kWhole,
                     STATUS_INVALID_PARAMETER},
        SRefusalCase{"OddSourceWidth", kYuyv, KzkTestRectangle(0, 486, 0, 719), kYuyv, kWhole,
                     STATUS_INVALID_PARAMETER},
        // 1441-byte lines at an odd offset never start on 64 bytes within two lines.
        SRefusalCase{"CannotBeAligned", kYuyv, kWhole, KzkTestSurface(keKzkFormatYUYV422, 8, 1441, 0x10001),
                     KzkTestRectangle(0, 2, 0, 720), STATUS_INVALID_PARAMETER},
        SRefusalCase{"EndBeforeStart", kYuyv, KzkTestRectangle(0, 486, 720, 0), kYuyv, kWhole,
                     STATUS_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferControllerTest, FirstLinesAdvanceToAnAlignedStart)
{
    CKzkNamedTransferController controller(m_manager, "LQScaler");
    InitializeController(controller);
    // 1424-byte lines from 0x10010: line 3 is the first to start on 64 bytes.
    SKzkSurfaceBufferDescription source = KzkTestSurface(keKzkFormatYUYV422, 8, 1424, 0x10010);
    SKzkSurfaceBufferDescription destination = KzkTestSurface(keKzkFormatYUYV422, 8, 1440, 0x20000);
    SKzkScaleRectangle from = KzkTestRectangle(0, 100, 0, 712);
    SKzkScaleRectangle to = KzkTestRectangle(0, 100, 0, 712);
    ASSERT_EQ(controller.ProgramVideoTransfer(&source, &from, &destination, &to, 0x10001, 0x7FFF8, 0x10000, 0, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(from.firstLine, 3u);
    EXPECT_EQ(to.firstLine, 0u);
    EXPECT_EQ(m_chip->Writes(kSourceAddress), std::vector<ULONG>{0x10010u + 3 * 1424});
    // Three skipped lines leave 97 of the 100, so the geometry is taken after the start has moved.
    EXPECT_EQ(m_chip->Writes(kSourceGeometry), std::vector<ULONG>{(97u << 16) | 712});
}

TEST_F(TransferControllerTest, MissingRegistersRefuseTheTransfer)
{
    // Left uninitialized on purpose, so it has no registers.
    CKzkNamedTransferController controller(m_manager, "LQScaler");
    SKzkScaleRectangle from = kWhole;
    SKzkScaleRectangle to = kWhole;
    EXPECT_EQ(controller.ProgramVideoTransfer(&kYuyv, &from, &kYuyv, &to, 0x10001, 0x7FFF8, 0x10000, 0, 0),
              STATUS_DEVICE_NOT_READY);
    // The null source is reported ahead of the missing registers, although this controller has
    // none either.
    EXPECT_EQ(controller.ProgramVideoTransfer(nullptr, &from, &kYuyv, &to, 0x10001, 0x7FFF8, 0x10000, 0, 0),
              STATUS_INVALID_PARAMETER);
    CKzkBoardScaler scaler(m_manager);
    EXPECT_EQ(scaler.ScaleSurfaces(&kYuyv, &from, &kYuyv, &to), STATUS_DEVICE_NOT_READY);
    EXPECT_TRUE(m_chip->AllWrites().empty());
}

TEST_F(TransferControllerTest, PairWordsFollowTheirFlags)
{
    CKzkNamedTransferController controller(m_manager, "LQScaler");
    InitializeController(controller);
    struct SPairCase {
        ULONG flags;
        Writes writes;
    };
    // Flag bits 0 and 1 select the low and high half of pair A, bits 2 and 3 those of pair B. A
    // selected low half carries bit 15 and a selected high half bit 31, so flags 3 give
    // 0x82BC8123. A pair with neither flag is left unwritten, except that flags 0 clear both, B
    // first.
    const SPairCase cases[] = {
        {0, {{kPairB, 0}, {kPairA, 0}}},
        {1, {{kPairA, 0x8000u | 0x123}}},
        {3, {{kPairA, 0x80000000u | (0x2BCu << 16) | 0x8000u | 0x123}}},
        {2, {{kPairA, 0x80000000u | (0x2BCu << 16)}}},
        {4, {{kPairB, 0x8000u | 0x045}}},
        {0xC, {{kPairB, 0x80000000u | (0x3FFu << 16) | 0x8000u | 0x045}}},
        {0xF, {{kPairA, 0x80000000u | (0x2BCu << 16) | 0x8000u | 0x123},
               {kPairB, 0x80000000u | (0x3FFu << 16) | 0x8000u | 0x045}}},
    };
    for (const SPairCase& c : cases) {
        m_chip->ClearLog();
        // Only the low 10 bits of each word count.
        EXPECT_EQ(controller.SetPairWords(0x1123, 0x2BC, 0x445, 0xFFFF, c.flags), STATUS_SUCCESS);
        EXPECT_EQ(m_chip->AllWrites(), c.writes) << "flags " << c.flags;
    }
}

TEST_F(TransferControllerTest, WordTableNeedsFourWordsAndNoExtendedScaling)
{
    CKzkNamedTransferController controller(m_manager, "LQScaler");
    const ULONG table[4] = {1, 2, 3, 4};
    // Only the table registers are set, without Initialize, which is the state in which the table
    // is still written.
    for (ULONG i = 0; i < 4; ++i)
        controller.SetRegister(keKzkVtWordTable0 + i, R(kWordTable + 4 * i));
    EXPECT_EQ(controller.WriteWordTable(table, 3), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(controller.WriteWordTable(table, 4), STATUS_SUCCESS);
    // The log was not cleared after the three-word call, so this also shows that the refused call
    // wrote nothing.
    EXPECT_EQ(m_chip->AllWrites(), (Writes{{kWordTable, 1}, {kWordTable + 4, 2}, {kWordTable + 8, 3}, {kWordTable + 12, 4}}));
    InitializeController(controller);
    m_chip->ClearLog();
    // Once the controller is initialized with its vertical-step register, the call still succeeds
    // but writes nothing. A caller cannot tell from the status whether the table was loaded.
    EXPECT_EQ(controller.WriteWordTable(table, 4), STATUS_SUCCESS);
    EXPECT_TRUE(m_chip->AllWrites().empty());
}

TEST_F(TransferControllerTest, ScaleSurfacesComputesItsOwnWords)
{
    CKzkBoardScaler scaler(m_manager);
    InitializeScaler(scaler);
    EXPECT_EQ(scaler.SourceAlignment(), 32u);
    EXPECT_STREQ(scaler.NamedDebug().Name(), "BScaler");
    m_chip->ClearLog();
    const SKzkSurfaceBufferDescription source = KzkTestSurface(keKzkFormatYUYV422, 8, 3840);
    // The source takes 1080 * 3840 = 4147200 bytes, which ends below 0x400000, so the surfaces do
    // not overlap.
    const SKzkSurfaceBufferDescription destination = KzkTestSurface(keKzkFormatYUYV422, 8, 1920, 0x400000);
    const SKzkScaleRectangle from = KzkTestRectangle(0, 1080, 0, 1920);
    const SKzkScaleRectangle to = KzkTestRectangle(0, 540, 0, 960);
    // No scaling words are passed: the scaler works them out from the rectangles, and 1080 lines
    // into 540 give the vertical factor 0x8000.
    ASSERT_EQ(scaler.ScalerInterface()->ScaleSurfaces(&source, &from, &destination, &to), STATUS_SUCCESS);
    // The order differs from the named controller's: the vertical phase comes before the
    // horizontal step, and the destination lines, 540 << 16 = 0x021C0000, follow the control word.
    // The command is still last.
    const Writes expected = {
        {kVerticalPhase, 0x8000},          {kHorizontalStep, 0x100220},   {kVerticalStep, 0},
        {kHorizontalFactor, 0x7FEF},       {kVerticalFactor, 0x8000},     {kDestinationAddress, 0x400000},
        {kDestinationControl, 0x8A0001E0}, {kDestinationLines, 0x021C0000}, {kSourceAddress, 0},
        {kSourceGeometry, 0x04380780},     {kSourceSpan, 0x780},          {kCommand, 0x890203C0},
    };
    EXPECT_EQ(m_chip->AllWrites(), expected);
}

TEST_F(TransferControllerTest, RequestKindsShapeTheWords)
{
    CKzkBoardScaler scaler(m_manager);
    InitializeScaler(scaler);
    // The extra register is not among the Initialize arguments, so it is bound by role before the
    // request that uses it.
    scaler.SetRegister(keKzkVtExtra, R(kExtra));
    SKzkScaleRequest request{};
    // The request carries its own size, filled in before it is passed on.
    request.size = sizeof(request);
    request.source = KzkTestSurface(keKzkFormatBGRAGraphic, 8, 2880);
    request.destination = KzkTestSurface(keKzkFormat2VUY, 8, 1440, 0x100000, 1, 1, 243);
    request.sourceRectangle = KzkTestRectangle(0, 486, 0, 720);
    request.destinationRectangle = KzkTestRectangle(0, 243, 0, 720);
    request.extraMode = 3;
    request.extraValue = 40;

    // Kind 4 (a frame request) scales into the whole frame: twice the lines.
    request.frameRequest = 2;
    m_chip->ClearLog();
    ASSERT_EQ(scaler.ScaleRequest(&request), STATUS_SUCCESS);
    // The destination rectangle has 243 lines, but a frame request programs 486.
    EXPECT_EQ(m_chip->Writes(kDestinationLines), std::vector<ULONG>{486u << 16});
    // The parts combine to 0x8A120168, whose low part, 360, is the 1440-byte pitch divided by 4.
    EXPECT_EQ(m_chip->Writes(kDestinationControl), std::vector<ULONG>{0x88100000u | (0x2020000u & 0xFF0FFFFF) | 360});
    // Graphics: code 7 without the video bit; the extra register's value stops at 15.
    EXPECT_EQ(m_chip->Writes(kCommand), std::vector<ULONG>{0x88720000u | 720});
    // The mode 3 lands in bits 8 and up and the value 40 is held to 15, which gives 0x300 | 0xF.
    EXPECT_EQ(m_chip->Writes(kExtra), std::vector<ULONG>{0x30Fu});
    // Kinds other than 1 clear the pair registers first.
    EXPECT_EQ(m_chip->AllWrites().front(), std::make_pair(ULONG{kPairB}, ULONG{0}));

    // Kind 4 needs a field destination.
    request.destination.polarity = kKzkPolarityFrame;
    m_chip->ClearLog();
    EXPECT_EQ(scaler.ScaleRequest(&request), STATUS_INVALID_PARAMETER);
    // Even the clearing of the pair registers has to wait until the request has passed its checks.
    EXPECT_TRUE(m_chip->AllWrites().empty());

    // Kind 2 (a field request): the field word follows the selectors.
    request.fieldRequest = 1;
    request.destination.polarity = 1;
    request.fieldSelectorA = 1;
    request.fieldSelectorB = 1;
    m_chip->ClearLog();
    ASSERT_EQ(scaler.ScaleRequest(&request), STATUS_SUCCESS);
    // Equal selectors add bit 19 to the frame request's command word.
    EXPECT_EQ(m_chip->Writes(kCommand), std::vector<ULONG>{0x887A0000u | 720});
    request.fieldSelectorB = 2;
    m_chip->ClearLog();
    ASSERT_EQ(scaler.ScaleRequest(&request), STATUS_SUCCESS);
    // Selectors 1 and 2 add bit 18 as well, turning 0x887A into 0x887E.
    EXPECT_EQ(m_chip->Writes(kCommand), std::vector<ULONG>{0x887E0000u | 720});

    // A destination format without a control code.
    request.destination.format = keKzkFormatBGRAVideo;
    m_chip->ClearLog();
    // This failure has its own status, unlike the polarity failure above, and it too comes before
    // any write.
    EXPECT_EQ(scaler.ScaleRequest(&request), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(m_chip->AllWrites().empty());
}

TEST_F(TransferControllerTest, ScalerRefusesBadRectanglesBeforeWriting)
{
    CKzkBoardScaler scaler(m_manager);
    InitializeScaler(scaler);
    m_chip->ClearLog();
    const SKzkSurfaceBufferDescription surface = KzkTestSurface(keKzkFormatYUYV422, 8, 1440);
    // No lines, an end before the start, and an empty rectangle. Each is tried as the source and
    // as the destination, with a good rectangle on the other side.
    const SKzkScaleRectangle rectangles[] = {KzkTestRectangle(7, 7, 0, 720), KzkTestRectangle(0, 486, 720, 0),
                                             KzkTestRectangle(0, 0, 0, 0)};
    for (const SKzkScaleRectangle& bad : rectangles) {
        // The scaler has its own status for this; the named controller answers a reversed
        // rectangle with STATUS_INVALID_PARAMETER.
        EXPECT_EQ(scaler.ScaleSurfaces(&surface, &bad, &surface, &kWhole), kKzkStatusInvalidRectangle);
        EXPECT_EQ(scaler.ScaleSurfaces(&surface, &kWhole, &surface, &bad), kKzkStatusInvalidRectangle);
    }
    EXPECT_TRUE(m_chip->AllWrites().empty());
}

TEST_F(TransferControllerTest, InterruptCountingTakesACommandSlotPerTransfer)
{
    // Status bit 0 of the one group is source 1.
    static const ULONG kTable[32] = {1};
    CKzkBusInterruptServer server(m_manager, kTable, 1, 4);
    CKzkBoardScaler scaler(m_manager);
    SKzkCounterSource counter{};
    counter.mode = keKzkCounterFromInterrupts;
    counter.capacity = 3;
    counter.sourceId = 1;
    counter.interruptServer = server.Interface();
    counter.eventMask = 1;
    // InitializeScaler passes the address of m_counter, so the interrupt source has to be copied
    // into it first.
    m_counter = counter;
    InitializeScaler(scaler);
    // No hardware register is read for the count in this mode; it starts at the capacity.
    EXPECT_EQ(scaler.ReadCounter(), 3u);
    const SKzkSurfaceBufferDescription surface = KzkTestSurface(keKzkFormatYUYV422, 8, 1440);
    ASSERT_EQ(scaler.ScaleSurfaces(&surface, &kWhole, &surface, &kWhole), STATUS_SUCCESS);
    ASSERT_EQ(scaler.ScaleSurfaces(&surface, &kWhole, &surface, &kWhole), STATUS_SUCCESS);
    // Each accepted transfer takes a slot when it is programmed: 3 - 2 = 1.
    EXPECT_EQ(scaler.ReadCounter(), 1u);
    // A refused transfer takes no slot.
    const SKzkScaleRectangle empty = KzkTestRectangle(0, 0, 0, 720);
    EXPECT_EQ(scaler.ScaleSurfaces(&surface, &empty, &surface, &kWhole), kKzkStatusInvalidRectangle);
    EXPECT_EQ(scaler.ReadCounter(), 1u);
    // The service routine gives the slot of a completed transfer back.
    EXPECT_EQ(scaler.FifoInterface()->OnServiceEvent(1, 1), STATUS_SUCCESS);
    EXPECT_EQ(scaler.ReadCounter(), 2u);
    // The same event that frees the slot also counts as one completion.
    EXPECT_EQ(scaler.TakeDelta(), 1u);
    // Success shows that initializing the scaler had registered a service-routine handler for
    // source 1. It is removed while the server and the scaler both still exist.
    EXPECT_EQ(server.UnregisterHandler(1, scaler.FifoInterface(), keKzkHandlerServiceRoutine), STATUS_SUCCESS);
}

TEST_F(TransferControllerTest, VideoBusBuildLimitsSurfacesTo128MiB)
{
    struct SBuildCase {
        EKzkBusBuild build;
        ULONG offset;
        NTSTATUS status;
    };
    // An offset equal to a build's limit is refused: 0x8000000 for the video build, 0x20000000 for
    // the other. 0x7FFFFC0 is 64 bytes lower and still a multiple of 64, so alignment plays no
    // part in the result.
    const SBuildCase cases[] = {
        {keKzkBusBuildVideo, 0x8000000, STATUS_INVALID_PARAMETER},
        {keKzkBusBuildVideo, 0x7FFFFC0, STATUS_SUCCESS},
        {keKzkBusBuildAV, 0x8000000, STATUS_SUCCESS},
        {keKzkBusBuildAV, 0x20000000, STATUS_INVALID_PARAMETER},
    };
    for (const SBuildCase& c : cases) {
        CKzkNamedTransferController controller(m_manager, "Other", c.build);
        InitializeController(controller);
        const SKzkSurfaceBufferDescription destination = KzkTestSurface(keKzkFormatYUYV422, 8, 1440, c.offset);
        SKzkScaleRectangle from = KzkTestRectangle(0, 1, 0, 720);
        SKzkScaleRectangle to = KzkTestRectangle(0, 1, 0, 720);
        EXPECT_EQ(controller.ProgramVideoTransfer(&kYuyv, &from, &destination, &to, 0x10001, 0x7FFF8, 0x10000, 0, 0),
                  c.status)
            << c.build << " 0x" << std::hex << c.offset;
        if (c.build == keKzkBusBuildVideo) {
            // The video build reports this name although the constructor was given "Other".
            EXPECT_STREQ(controller.NamedDebug().Name(), "LQScaler");
            EXPECT_FALSE(controller.VerticalStepScaling());
        }
    }
}

TEST_F(TransferControllerTest, VideoBusBuildWritesNoVerticalStepOrPitch)
{
    CKzkNamedTransferController controller(m_manager, "LQScaler", keKzkBusBuildVideo);
    InitializeController(controller);
    m_chip->ClearLog();
    // The 2880-byte pitch is twice the 1440 bytes of a 720-pixel line, so a pitch would be needed
    // if this build wrote one.
    SKzkSurfaceBufferDescription destination = KzkTestSurface(keKzkFormatYUYV422, 8, 2880, 0x1000);
    SKzkScaleRectangle from = KzkTestRectangle(0, 243, 0, 720);
    SKzkScaleRectangle to = KzkTestRectangle(0, 486, 0, 720);
    ASSERT_EQ(controller.ProgramVideoTransfer(&kYuyv, &from, &destination, &to, 0x10001, 0x7FFF8, 0x2010E, 0x6010F,
                                              0x3FDE3),
              STATUS_SUCCESS);
    EXPECT_TRUE(m_chip->Writes(kVerticalStep).empty());
    // The caller's 0x2010E loses its upper part and gets no bit 31, whereas the other build writes
    // 0x8002010E for the same word.
    EXPECT_EQ(m_chip->Writes(kVerticalFactor), std::vector<ULONG>{0x0010Eu});
    // The low part is 0: the 2880-byte pitch does not reach the control word.
    EXPECT_EQ(m_chip->Writes(kDestinationControl), std::vector<ULONG>{0x8A000000u});
    // The phase is passed through whole, unlike the factor.
    EXPECT_EQ(m_chip->Writes(kVerticalPhase), std::vector<ULONG>{0x6010Fu});
}

}  // namespace
