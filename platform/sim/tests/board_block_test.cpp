// A board's functional blocks: their registers join the board's table, a write can start
// timed work that the board's timer carries on the virtual clock, and a board reset puts
// them back. The test block is a one-shot countdown that raises a board interrupt source.
#include "sim_fixture.h"

namespace {

constexpr ULONG kCountdown = 0x480; // RW: 100 ns units; writing starts the countdown
constexpr ULONG kFired = 0x484; // RO: how many times it fired
constexpr ULONG kSourceCountdown = 1u << (KZSIM_INT_BOARD_FIRST_BIT + 1);

class CCountdownBlock final : public CKzSimBoardBlock
{
public:
    std::vector<KzSimRegister> Registers() override
    {
        return {
            {kCountdown, KzSimRegisterKind::ReadWrite, 0, 0xFFFFFFFFu, "countdown", {},
             [this](CKzSimPciBoard& board, ULONG written) {
                 m_due = KzWdmClockNow() + written;
                 board.Reschedule();
             }},
            {kFired, KzSimRegisterKind::ReadOnly, 0, 0xFFFFFFFFu, "fired",
             [this](CKzSimPciBoard&, ULONG) { return m_fired; }, {}},
        };
    }
    void Reset(CKzSimPciBoard&) override
    {
        m_due = ULLONG_MAX;
        m_fired = 0;
    }
    ULONGLONG Advance(CKzSimPciBoard& board, ULONGLONG now) override
    {
        if (m_due != ULLONG_MAX && now >= m_due) {
            m_due = ULLONG_MAX;
            ++m_fired;
            board.RaiseInterrupt(kSourceCountdown);
        }
        return m_due;
    }
    ULONG Fired() const { return m_fired; }

private:
    ULONGLONG m_due = ULLONG_MAX;
    ULONG m_fired = 0;
};

KzSimBoardModel CountdownModel()
{
    KzSimBoardModel m = TestModel();
    m.blocks.push_back([] { return std::make_unique<CCountdownBlock>(); });
    return m;
}

class BoardBlockTest : public SteppedBoardTest {};

TEST_F(BoardBlockTest, TimedWorkRunsOnTheBoardTimerAndResetStopsIt)
{
    auto board = Attached(CountdownModel(), 0, 40, "ROOT\\KZSIMBLOCK\\0000");
    ASSERT_TRUE(board);
    auto* block = board->FindBlock<CCountdownBlock>();
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(nullptr, board->Block(1));

    board->WriteRegister(kCountdown, 1000);
    KzWdmClockAdvance(999);
    KzWdmRunPendingDpcs();
    EXPECT_EQ(0u, board->ReadRegister(kFired));
    KzWdmClockAdvance(1);
    KzWdmRunPendingDpcs(); // the timer fires without any register access
    EXPECT_EQ(1u, block->Fired());
    EXPECT_EQ(kSourceCountdown, board->RegisterValue(KZSIM_REG_INT_STATUS) & kSourceCountdown);

    board->WriteRegister(kCountdown, 500);
    board->WriteRegister(KZSIM_REG_RESET, KZSIM_RESET_KEY);
    KzWdmClockAdvance(1000);
    KzWdmRunPendingDpcs();
    EXPECT_EQ(0u, board->ReadRegister(kFired));
}

TEST_F(BoardBlockTest, BlockRegistersFollowTheModelRules)
{
    KzSimBoardModel clash = CountdownModel();
    clash.registers.push_back({kCountdown, KzSimRegisterKind::ReadOnly, 0, 0xFFFFFFFFu, "clash", {}, {}});
    std::unique_ptr<CKzSimPciBoard> board;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, CKzSimPciBoard::Create(clash, &board));

    KzSimBoardModel empty = TestModel();
    empty.blocks.push_back([] { return std::unique_ptr<CKzSimBoardBlock>(); });
    EXPECT_EQ(STATUS_INVALID_PARAMETER, CKzSimPciBoard::Create(empty, &board));
}

} // namespace
