// The board's audio channels: blocks run at the sample rate on the virtual clock, one
// waiting block follows the running one without a gap, completions and starvation raise
// their sources, capture writes its frames and playback keeps what it played.
#include <cstring>

#include "kzsim/audio_channels.h"
#include "sim_fixture.h"

namespace {

constexpr ULONG kCapture = KZSIM_AUDIO_BASE + KZSIM_AUDIO_CAPTURE;
constexpr ULONG kPlayback = KZSIM_AUDIO_BASE + KZSIM_AUDIO_PLAYBACK;

KzSimBoardModel AudioModel()
{
    return BlockModel(0x4000, {[] { return std::make_unique<CKzSimAudioChannelsBlock>(); }});
}

// Frames of the given tracks and rate in 100 ns units.
constexpr ULONGLONG Units(ULONGLONG frames, ULONGLONG rate = KZSIM_AUDIO_DEFAULT_RATE)
{
    return frames * 10000000ull / rate;
}

class AudioChannelsBlockTest : public SteppedBoardTest {
protected:
    void SetUp() override
    {
        SteppedBoardTest::SetUp();
        m_board = Attached(AudioModel(), 0, 40, "ROOT\\KZSIMAUDIO\\0000");
        ASSERT_TRUE(m_board);
        m_block = m_board->FindBlock<CKzSimAudioChannelsBlock>();
        ASSERT_NE(nullptr, m_block);
    }
    // Queues a block of frames x tracks 32-bit samples at the address.
    void Queue(ULONG channel, ULONG address, ULONG frames, ULONG tracks)
    {
        const ULONG code = tracks == 2 ? 0 : tracks == 4 ? 1 : tracks == 8 ? 2 : 3;
        m_board->WriteRegister(channel + KZSIM_AUDIO_ADDRESS, address);
        m_board->WriteRegister(channel + KZSIM_AUDIO_CONTROL,
                               KZSIM_AUDIO_GO | 0x48000000u | (code << 21) | (frames * tracks & 0xFFFE));
    }
    ULONG Pending() const { return m_board->RegisterValue(KZSIM_REG_INT_STATUS); }
    void ClearPending() { m_board->WriteRegister(KZSIM_REG_INT_STATUS, 0xFFFFFFFFu); }
    ULONG Sample(ULONG offset) const
    {
        ULONG value = 0;
        std::memcpy(&value, m_board->BoardMemory() + offset, 4);
        return value;
    }

    std::unique_ptr<CKzSimPciBoard> m_board;
    CKzSimAudioChannelsBlock* m_block = nullptr;
};

TEST_F(AudioChannelsBlockTest, AWaitingBlockFollowsWithoutAGap)
{
    for (ULONG i = 0; i < 2 * 100 * 2; ++i) {
        const ULONG sample = 0xA000 + i;
        std::memcpy(m_board->BoardMemory() + 0x1000 + 4 * i, &sample, 4);
    }
    Queue(kPlayback, 0x1000, 100, 2);
    Queue(kPlayback, 0x1000 + 800, 100, 2);
    EXPECT_EQ(m_board->ReadRegister(kPlayback + KZSIM_AUDIO_STATUS),
              KZSIM_AUDIO_STATUS_RUNNING | KZSIM_AUDIO_STATUS_WAITING);
    Step(Units(100) - 1);
    EXPECT_EQ(Pending(), 0u);
    Step(1);
    EXPECT_EQ(Pending(), m_block->DoneSource(true));
    EXPECT_EQ(m_board->ReadRegister(kPlayback + KZSIM_AUDIO_STATUS), KZSIM_AUDIO_STATUS_RUNNING);
    ClearPending();
    Step(Units(200) - Units(100));
    // The last block ended with nothing behind it.
    EXPECT_EQ(Pending(), m_block->DoneSource(true) | m_block->StarvedSource(true));
    EXPECT_EQ(m_board->ReadRegister(kPlayback + KZSIM_AUDIO_BLOCKS), 2u);
    EXPECT_EQ(m_board->ReadRegister(kPlayback + KZSIM_AUDIO_STATUS), 0u);
    auto lock = m_board->Lock();
    ASSERT_EQ(m_block->Played().size(), 400u);
    for (ULONG i = 0; i < 400; ++i)
        ASSERT_EQ(m_block->Played()[i], 0xA000 + i);
}

TEST_F(AudioChannelsBlockTest, CaptureCountsFramesAcrossBlocks)
{
    m_board->WriteRegister(kCapture + KZSIM_AUDIO_SAMPLE_RATE, 96000);
    Queue(kCapture, 0x2000, 64, 8);
    Queue(kCapture, 0x4000, 32, 8);
    Step(Units(32, 96000));
    EXPECT_EQ(m_board->ReadRegister(kCapture + KZSIM_AUDIO_POSITION), 32u * 8 * 4);
    Step(Units(96, 96000) - Units(32, 96000));
    EXPECT_EQ(m_block->CapturedFrames(), 96u);
    EXPECT_EQ(Sample(0x2000 + 4 * 8 * 63 + 4 * 7), (63u << 8) | 7);
    // The second block goes on from frame 64.
    EXPECT_EQ(Sample(0x4000), 64u << 8);
    EXPECT_EQ(Sample(0x4000 + 4 * 8 * 31 + 4 * 3), (95u << 8) | 3);
    EXPECT_EQ(Pending() & m_block->StarvedSource(false), m_block->StarvedSource(false));
}

TEST_F(AudioChannelsBlockTest, BlocksThatCannotRunAreDroppedOrStopped)
{
    struct SCase {
        const char* name;
        ULONG queued;    // blocks of 16 stereo frames at 0x1000
        bool stop;       // a control write without the go bit afterwards
        ULONG address;   // of one more block
        ULONG dropped;
        ULONG blocks;    // completed after enough time
    };
    const SCase cases[] = {
        {"ThirdWhileTwoRun", 2, false, 0x1000, 1, 2},
        {"BeyondMemory", 0, false, 0x100000 - 64, 1, 0},
        {"StoppedChannel", 2, true, ~0u, 0, 0},
    };
    for (const SCase& c : cases) {
        m_board->WriteRegister(KZSIM_REG_RESET, KZSIM_RESET_KEY);
        for (ULONG i = 0; i < c.queued; ++i)
            Queue(kPlayback, 0x1000, 16, 2);
        if (c.stop)
            m_board->WriteRegister(kPlayback + KZSIM_AUDIO_CONTROL, 0x08000000u);
        if (c.address != ~0u)
            Queue(kPlayback, c.address, 16, 2);
        Step(Units(64));
        EXPECT_EQ(m_board->ReadRegister(kPlayback + KZSIM_AUDIO_DROPPED), c.dropped) << c.name;
        EXPECT_EQ(m_board->ReadRegister(kPlayback + KZSIM_AUDIO_BLOCKS), c.blocks) << c.name;
    }
}

} // namespace
