// The timing generators: fields end at the period of the programmed standard code on the
// virtual clock, raising the generator's interrupt source; the field count and parity read
// back; stopping, unknown codes, the input pulse and custom timing.
#include "kzsim/timing_generator.h"

#include "sim_fixture.h"

namespace {

// The generators are alike register blocks at their own offsets. Two are enough here to show that
// programming one leaves the other's pace alone.
constexpr ULONG kGen0 = KZSIM_TIMING_BASE + KZSIM_TIMING_GENERATOR(0);
constexpr ULONG kGen1 = KZSIM_TIMING_BASE + KZSIM_TIMING_GENERATOR(1);

// The board builds the block through this factory, so a test that needs the block itself asks the
// board for it with FindBlock.
KzSimBoardModel TimingModel()
{
    return BlockModel(0x4000, {[] { return std::make_unique<CKzSimTimingGenerator>(); }});
}

class TimingGeneratorTest : public SteppedBoardTest {
protected:
    void SetUp() override
    {
        SteppedBoardTest::SetUp();
        m_board = Attached(TimingModel(), 0, 42, "ROOT\\KZSIMTIMING\\0000");
        ASSERT_TRUE(m_board);
    }
    // The board has to go first. The base class then runs the pending DPCs and sets the clock back
    // to threaded mode, and by that time no board with a running generator is left.
    void TearDown() override
    {
        m_board.reset();
        SteppedBoardTest::TearDown();
    }
    // Looks at the stored value with RegisterValue, not ReadRegister, so the check itself is no
    // bus access that could bring the generator up to date.
    ULONG Pending(ULONG bits) { return m_board->RegisterValue(KZSIM_REG_INT_STATUS) & bits; }
    // The status bits are cleared by writing ones to them, so all ones clears every pending
    // source.
    void ClearPending() { m_board->WriteRegister(KZSIM_REG_INT_STATUS, 0xFFFFFFFFu); }

    std::unique_ptr<CKzSimPciBoard> m_board;
};

// The frame rate is kept as an exact fraction, because rates such as 24000/1001 have no finite
// decimal form and a rounded one would shift the expected field ends. Interlaced standards have
// two fields a frame, and frameLines counts the lines of both.
struct SCodeCase {
    ULONG code;
    bool integerRate;
    ULONGLONG framesNumerator; // frame rate numerator / denominator
    ULONGLONG framesDenominator;
    ULONG fieldsPerFrame;
    ULONG width;
    ULONG frameLines;
};

// GoogleTest prints the parameter of a failing case with this operator. It is found by
// argument-dependent lookup, so it must stay in the namespace of SCodeCase.
std::ostream& operator<<(std::ostream& out, const SCodeCase& c)
{
    return out << "code " << c.code << (c.integerRate ? " integer" : " fractional");
}

// WithParamInterface adds only GetParam. The testing::Test base comes from the fixture, and a
// second one through TestWithParam would make it ambiguous.
class TimingCodeTest : public TimingGeneratorTest, public testing::WithParamInterface<SCodeCase> {};

TEST_P(TimingCodeTest, FieldsEndAtTheStandardsPeriod)
{
    const SCodeCase& c = GetParam();
    // The reference is chosen before the generator starts, so the first field already has the
    // integer or the fractional rate.
    m_board->WriteRegister(KZSIM_TIMING_BASE + KZSIM_TIMING_REFERENCE, c.integerRate ? 1u : 0u);
    ClearPending();
    // The stepped clock moves only when told to, so this is also the exact time of the start
    // below.
    const ULONGLONG start = KzWdmClockNow();
    m_board->WriteRegister(kGen0 + KZSIM_TIMING_CONTROL, (c.code << 4) | KZSIM_TIMING_RUN);
    const ULONG source = 1u << KZSIM_TIMING_FIRST_SOURCE;

    // Field k ends at start + floor(k / (frame rate * fields a frame)) seconds.
    auto end = [&](ULONGLONG k) {
        // Each end is computed from the start, not from the previous end, so rounding does not add
        // up. Code 0 at 24000/1001 ends its fields at 417083, 834166 and 1251250 units of 100 ns,
        // which makes the third field one unit longer.
        return start + k * 10000000ull * c.framesDenominator / (c.framesNumerator * c.fieldsPerFrame);
    };
    for (ULONGLONG k = 1; k <= 5; ++k) {
        // Stops one unit before the field's end, so that the single step after it pins the end to
        // the exact unit. The difference is unsigned and must not go below zero.
        Step(end(k) - 1 - KzWdmClockNow());
        EXPECT_EQ(k - 1, m_board->ReadRegister(kGen0 + KZSIM_TIMING_FIELD_COUNT)) << "field " << k;
        EXPECT_EQ(0u, Pending(source)) << "field " << k;
        Step(1);
        EXPECT_EQ(source, Pending(source)) << "field " << k; // raised without a register access
        EXPECT_EQ(k, m_board->ReadRegister(kGen0 + KZSIM_TIMING_FIELD_COUNT));
        const ULONG status = m_board->ReadRegister(kGen0 + KZSIM_TIMING_STATUS);
        EXPECT_EQ(KZSIM_TIMING_STATUS_RUNNING, status & KZSIM_TIMING_STATUS_RUNNING);
        EXPECT_EQ(c.code, (status >> 4) & 0x1F);
        // With two fields a frame the parity bit is set after an even number of fields: clear,
        // set, clear, set, clear for k from 1 to 5. With one field a frame it stays clear.
        const ULONG parity = c.fieldsPerFrame == 2 && k % 2 == 0 ? KZSIM_TIMING_STATUS_PARITY : 0u;
        EXPECT_EQ(parity, status & KZSIM_TIMING_STATUS_PARITY) << "field " << k;
        ClearPending();
    }
    // The block is read directly here, not through a register, so the board's lock is held.
    auto lock = m_board->Lock();
    const KzSimVideoTiming t = m_board->FindBlock<CKzSimTimingGenerator>()->Timing(0);
    EXPECT_EQ(c.width, t.width);
    EXPECT_EQ(c.frameLines, t.frameLines);
}

// Codes that follow the reference appear twice, once for each rate. The others have one row, whose
// integerRate is just the reference setting they are run with.
INSTANTIATE_TEST_SUITE_P(EveryCode, TimingCodeTest,
                         testing::Values(SCodeCase{0, true, 24, 1, 1, 1920, 1080},
                                         SCodeCase{0, false, 24000, 1001, 1, 1920, 1080},
                                         SCodeCase{1, true, 24, 1, 2, 1920, 1080},
                                         SCodeCase{1, false, 24000, 1001, 2, 1920, 1080},
                                         SCodeCase{2, false, 25, 1, 1, 1920, 1080},
                                         SCodeCase{3, true, 25, 1, 2, 1920, 1080},
                                         SCodeCase{4, true, 30, 1, 1, 1920, 1080},
                                         SCodeCase{4, false, 30000, 1001, 1, 1920, 1080},
                                         SCodeCase{5, true, 30, 1, 2, 1920, 1080},
                                         SCodeCase{5, false, 30000, 1001, 2, 1920, 1080},
                                         SCodeCase{6, true, 60, 1, 1, 1280, 720},
                                         SCodeCase{6, false, 60000, 1001, 1, 1280, 720},
                                         SCodeCase{7, false, 30000, 1001, 1, 1280, 720},
                                         SCodeCase{8, true, 50, 1, 1, 1280, 720},
                                         SCodeCase{9, false, 25, 1, 1, 1280, 720},
                                         SCodeCase{10, true, 24, 1, 1, 1280, 720},
                                         SCodeCase{12, true, 60, 1, 1, 1920, 1080},
                                         SCodeCase{12, false, 60000, 1001, 1, 1920, 1080},
                                         SCodeCase{13, true, 50, 1, 1, 1920, 1080},
                                         SCodeCase{16, false, 30000, 1001, 2, 720, 486},
                                         SCodeCase{17, true, 25, 1, 2, 720, 576},
                                         SCodeCase{18, false, 30000, 1001, 1, 720, 486},
                                         SCodeCase{19, false, 25, 1, 1, 720, 576}));

TEST_F(TimingGeneratorTest, StoppedAndUnknownCodesRaiseNothing)
{
    for (ULONG code : {11u, 14u, 15u, 20u, 31u}) {
        ClearPending();
        m_board->WriteRegister(kGen0 + KZSIM_TIMING_CONTROL, (code << 4) | KZSIM_TIMING_RUN);
        // A whole second is longer than the field period of any code in the table above, so a
        // generator that ran by mistake would show.
        Step(10000000);
        EXPECT_EQ(0u, Pending(0xF00u)) << "code " << code;
        const ULONG status = m_board->ReadRegister(kGen0 + KZSIM_TIMING_STATUS);
        EXPECT_EQ(KZSIM_TIMING_STATUS_BAD_CODE, status & (KZSIM_TIMING_STATUS_BAD_CODE | KZSIM_TIMING_STATUS_RUNNING))
            << "code " << code;
    }
    // A valid code after the bad ones starts normally, and its count begins at zero.
    m_board->WriteRegister(kGen0 + KZSIM_TIMING_CONTROL, (2u << 4) | KZSIM_TIMING_RUN);
    Step(400000); // one 25 Hz field
    EXPECT_EQ(1u, m_board->ReadRegister(kGen0 + KZSIM_TIMING_FIELD_COUNT));
    m_board->WriteRegister(kGen0 + KZSIM_TIMING_CONTROL, 2u << 4);
    // Drops the source raised by the field that ended before the stop.
    ClearPending();
    Step(10000000);
    EXPECT_EQ(0u, Pending(0xF00u));
    EXPECT_EQ(0u, m_board->ReadRegister(kGen0 + KZSIM_TIMING_STATUS) & KZSIM_TIMING_STATUS_RUNNING);
}

TEST_F(TimingGeneratorTest, RestartCountsAgainAndOtherGeneratorsKeepTheirOwnPace)
{
    m_board->WriteRegister(kGen0 + KZSIM_TIMING_CONTROL, (8u << 4) | KZSIM_TIMING_RUN);  // 720p50
    m_board->WriteRegister(kGen1 + KZSIM_TIMING_CONTROL, (9u << 4) | KZSIM_TIMING_RUN);  // 720p25
    Step(2000000);                                                                      // 0.2 s
    // 0.2 s holds 10 fields at 50 Hz and 5 at 25 Hz, all counted although the clock moved in one
    // step.
    EXPECT_EQ(10u, m_board->ReadRegister(kGen0 + KZSIM_TIMING_FIELD_COUNT));
    EXPECT_EQ(5u, m_board->ReadRegister(kGen1 + KZSIM_TIMING_FIELD_COUNT));
    // The stop, program, start sequence of a standard change.
    m_board->WriteRegister(kGen0 + KZSIM_TIMING_CONTROL, 8u << 4);
    m_board->WriteRegister(kGen0 + KZSIM_TIMING_CONTROL, 2u << 4);
    m_board->WriteRegister(kGen0 + KZSIM_TIMING_CONTROL, (2u << 4) | KZSIM_TIMING_RUN);
    Step(800000);
    // Two 25 Hz fields of 400000 units since the restart, not 12, while the other generator has
    // run on for 0.28 s in all and stands at 7.
    EXPECT_EQ(2u, m_board->ReadRegister(kGen0 + KZSIM_TIMING_FIELD_COUNT));
    EXPECT_EQ(7u, m_board->ReadRegister(kGen1 + KZSIM_TIMING_FIELD_COUNT));
    // A write that keeps the timing does not restart it.
    m_board->WriteRegister(kGen1 + KZSIM_TIMING_CONTROL, (9u << 4) | KZSIM_TIMING_RUN | 0x1000u);
    EXPECT_EQ(7u, m_board->ReadRegister(kGen1 + KZSIM_TIMING_FIELD_COUNT));
}

TEST_F(TimingGeneratorTest, InputPulseStartsTheInputStandard)
{
    m_board->WriteRegister(kGen1 + KZSIM_TIMING_INPUT_STANDARD, 17);
    // Writing 0 first makes the 1 that follows a rising edge. No control write starts this
    // generator.
    m_board->WriteRegister(kGen1 + KZSIM_TIMING_INPUT_PULSE, 0);
    m_board->WriteRegister(kGen1 + KZSIM_TIMING_INPUT_PULSE, 1);
    Step(100000);
    // Writing 1 again is no new edge: the count goes on.
    m_board->WriteRegister(kGen1 + KZSIM_TIMING_INPUT_PULSE, 1);
    // Read half way through the field of 200000 units. Had the second 1 restarted it, the count
    // checked at the end would still be 0.
    const ULONG status = m_board->ReadRegister(kGen1 + KZSIM_TIMING_STATUS);
    EXPECT_EQ(KZSIM_TIMING_STATUS_RUNNING | (17u << 4), status & 0x1F1u);
    Step(100000); // one 50 Hz field of 576 lines interlaced
    EXPECT_EQ(1u, m_board->ReadRegister(kGen1 + KZSIM_TIMING_FIELD_COUNT));
}

TEST_F(TimingGeneratorTest, CustomTimingRunsFromTheTotalRegister)
{
    // 858 pixels by 262 lines of the 74.25 MHz clock.
    m_board->WriteRegister(kGen0 + KZSIM_TIMING_TOTAL, 858u | (262u << 16));
    m_board->WriteRegister(kGen0 + KZSIM_TIMING_SCALED_SIZE, 720u | (243u << 16));
    // Code 31 alone is refused as unknown, so running with it shows that the custom bit takes the
    // timing from the total register.
    m_board->WriteRegister(kGen0 + KZSIM_TIMING_CONTROL, KZSIM_TIMING_CUSTOM | (31u << 4) | KZSIM_TIMING_RUN);
    // 224796 pixel clocks at 74.25 MHz come to 30275 units, rounded down. The ull suffix keeps the
    // product in 64 bits.
    const ULONGLONG field = 858ull * 262 * 10000000 / 74250000;
    Step(field - 1);
    EXPECT_EQ(0u, m_board->ReadRegister(kGen0 + KZSIM_TIMING_FIELD_COUNT));
    Step(1);
    EXPECT_EQ(1u, m_board->ReadRegister(kGen0 + KZSIM_TIMING_FIELD_COUNT));
    auto lock = m_board->Lock();
    const KzSimVideoTiming t = m_board->FindBlock<CKzSimTimingGenerator>()->Timing(0);
    EXPECT_EQ(720u, t.width);
    EXPECT_EQ(243u, t.FieldLines());
}

} // namespace
