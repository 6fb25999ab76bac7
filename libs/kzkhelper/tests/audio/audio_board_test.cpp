// The audio channels against the simulated board's audio block: captured blocks land in
// on-board memory, played blocks leave it, and block completions reach the playback
// channel through the bus interrupt server at the sample rate on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KzkAudioChannel.h"
#include "KzkBlockBoardTest.h"
#include "KzkInterruptServer.h"
#include "kzsim/audio_channels.h"
#include "kzsim/board_registers.h"

namespace {

// 48 kHz: 10^7 / 48000 units a frame.
constexpr ULONGLONG UnitsOfFrames(ULONGLONG frames) { return frames * 10000000ull / KZSIM_AUDIO_DEFAULT_RATE; }

constexpr ULONGLONG kPlaybackSource = 1;
constexpr ULONG kPlaybackDoneBit = KZSIM_AUDIO_FIRST_INTERRUPT_BIT + 1;
constexpr ULONG kPlaybackStarvedBit = KZSIM_AUDIO_FIRST_INTERRUPT_BIT + 3;

// The board's interrupt controller as the family sees it: the playback channel's done and
// starved bits are one source, whose events are 2 (a block completed) and 4 (starved).
class CAudioBoardController : public CKzkBusInterruptServer {
public:
    CAudioBoardController(CKzkDebugManager* manager, CKzkRegister* enable)
        : CKzkBusInterruptServer(manager, Table(), 1, 2), m_enable(enable)
    {
    }
    NTSTATUS DecodeEvents(ULONG, ULONG status, ULONG* events) override
    {
        *events = ((status >> kPlaybackDoneBit) & 1 ? 2 : 0) | ((status >> kPlaybackStarvedBit) & 1 ? 4 : 0);
        return STATUS_SUCCESS;
    }
    NTSTATUS SetMasterEnable(BOOLEAN on) override
    {
        const ULONG cached = m_enable->CachedValue();
        return m_enable->Write(on ? (cached | KZSIM_INT_MASTER_ENABLE) : (cached & ~KZSIM_INT_MASTER_ENABLE));
    }

private:
    static const ULONG* Table()
    {
        static ULONG table[32] = {};
        table[kPlaybackDoneBit] = kPlaybackSource;
        table[kPlaybackStarvedBit] = kPlaybackSource;
        return table;
    }
    CKzkRegister* m_enable;
};

class AudioBoardTest : public CKzkBlockBoardTest {
protected:
    void AddBlocks(KzSimBoardModel& model) override
    {
        model.blocks.push_back([] { return std::make_unique<CKzSimAudioChannelsBlock>(); });
    }
    void SetUp() override
    {
        CKzkBlockBoardTest::SetUp();
        if (HasFatalFailure())
            return;
        m_block = m_board->FindBlock<CKzSimAudioChannelsBlock>();
        ASSERT_NE(m_block, nullptr);
    }
    std::vector<SKzkBlockRegister> BlockRegisters() override
    {
        return {
            {"ACaptureControl", KZSIM_AUDIO_BASE + KZSIM_AUDIO_CAPTURE + KZSIM_AUDIO_CONTROL},
            {"ACaptureAddress", KZSIM_AUDIO_BASE + KZSIM_AUDIO_CAPTURE + KZSIM_AUDIO_ADDRESS},
            {"ACapturePosition", KZSIM_AUDIO_BASE + KZSIM_AUDIO_CAPTURE + KZSIM_AUDIO_POSITION},
            {"APlayControl", KZSIM_AUDIO_BASE + KZSIM_AUDIO_PLAYBACK + KZSIM_AUDIO_CONTROL},
            {"APlayAddress", KZSIM_AUDIO_BASE + KZSIM_AUDIO_PLAYBACK + KZSIM_AUDIO_ADDRESS},
            {"IntStatus", KZSIM_REG_INT_STATUS},
            {"IntEnable", KZSIM_REG_INT_ENABLE},
            {"IntClear", KZSIM_REG_INT_CLEAR},
        };
    }
    ULONG Sample(ULONG offset) const
    {
        ULONG value = 0;
        std::memcpy(&value, m_board->BoardMemory() + offset, 4);
        return value;
    }

    CKzSimAudioChannelsBlock* m_block = nullptr;
};

TEST_F(AudioBoardTest, CapturedBlocksLandAtTheSampleRate)
{
    CKzkAudioCaptureChannel capture(m_manager, 256);
    capture.SetRegisters(Reg("ACaptureControl"), Reg("ACaptureAddress"),
                         Reg("ACapturePosition"), nullptr);
    // 480 frames of 4 tracks: 10 ms.
    const ULONG bytes = 480 * 4 * 4;
    ASSERT_EQ(capture.ProgramAudioCapture(0x10000, bytes, 4), STATUS_SUCCESS);
    Run(UnitsOfFrames(240));
    ULONG position = 0;
    ASSERT_EQ(capture.ReadPosition(&position), STATUS_SUCCESS);
    EXPECT_EQ(position, bytes / 2);
    EXPECT_EQ(Sample(0x10000), 0u);  // written when the block completes
    Run(UnitsOfFrames(240));
    EXPECT_EQ(m_board->RegisterValue(KZSIM_REG_INT_STATUS) & m_block->DoneSource(false), m_block->DoneSource(false));
    for (ULONG frame = 0; frame < 480; frame += 97)
        for (ULONG track = 0; track < 4; ++track)
            EXPECT_EQ(Sample(0x10000 + 16 * frame + 4 * track), (frame << 8) | track);
    // No block waited: the channel ran dry.
    EXPECT_EQ(m_board->RegisterValue(KZSIM_REG_INT_STATUS) & m_block->StarvedSource(false),
              m_block->StarvedSource(false));
}

TEST_F(AudioBoardTest, PlaybackCompletionsArriveThroughTheInterruptServer)
{
    CKzkRegister* enable = Reg("IntEnable");
    CAudioBoardController server(m_manager, enable);
    ASSERT_EQ(server.AddSourceGroup(enable, Reg("IntClear"), Reg("IntStatus"),
                                    (1u << kPlaybackDoneBit) | (1u << kPlaybackStarvedBit), 0),
              STATUS_SUCCESS);
    SKzkInterruptBlock block = InterruptBlock();
    ASSERT_EQ(server.Connect(&block), STATUS_SUCCESS);
    ASSERT_EQ(server.ClearAll(), STATUS_SUCCESS);

    CKzkAudioPlayChannel play(m_manager, 256);
    ASSERT_EQ(play.SetAudioPlayRegisters(Reg("APlayControl"),
                                         Reg("APlayAddress"), 0, 3, nullptr),
                  STATUS_SUCCESS);
    // The family's registration: source and server stored, resync enabled, handler armed.
    play.SetInterruptSource(kPlaybackSource, &server);
    play.SetResyncEnabled(true);
    ASSERT_EQ(server.RegisterHandler(kPlaybackSource, play.HandlerInterface(), keKzkHandlerServiceRoutine, nullptr),
              STATUS_SUCCESS);

    // Two stereo blocks of 96 frames (2 ms each), queued one behind the other.
    const ULONG bytes = 96 * 2 * 4;
    for (ULONG i = 0; i < 2 * 96 * 2; ++i) {
        const ULONG sample = 0x5000 + i;
        std::memcpy(m_board->BoardMemory() + 0x20000 + 4 * i, &sample, 4);
    }
    PVOID next = &play;
    ASSERT_EQ(play.ProgramAudioPlayback(0x20000, bytes, 2, &next), STATUS_SUCCESS);
    EXPECT_EQ(next, nullptr);
    ASSERT_EQ(play.ProgramAudioPlayback(0x20000 + bytes, bytes, 2, &next), STATUS_SUCCESS);
    EXPECT_EQ(play.ResyncCount(), 0);

    Run(UnitsOfFrames(96) - 1);
    EXPECT_EQ(play.CompletedCount(), 0u);
    Run(1);
    EXPECT_EQ(play.CompletedCount(), 2u);  // set to the programmed count by the handler
    EXPECT_EQ(play.MismatchCount(), 1u);
    EXPECT_EQ(play.SecondEventCount(), 0u);
    Run(UnitsOfFrames(96));
    // The second block ended with nothing behind it: the starved event.
    EXPECT_EQ(play.SecondEventCount(), 1u);
    {
        auto lock = m_board->Lock();
        const std::vector<ULONG>& played = m_block->Played();
        ASSERT_EQ(played.size(), 2u * 96 * 2);
        for (ULONG i = 0; i < played.size(); ++i)
            ASSERT_EQ(played[i], 0x5000 + i) << i;
    }
    EXPECT_FALSE(m_board->InterruptAsserted());

    play.SetResyncEnabled(false);
    EXPECT_EQ(server.UnregisterHandler(kPlaybackSource, play.HandlerInterface(), keKzkHandlerServiceRoutine),
              STATUS_SUCCESS);
    EXPECT_EQ(server.MaskAll(), STATUS_SUCCESS);
}

TEST_F(AudioBoardTest, ARestartStopsThePathBeforeItPlaysOn)
{
    CKzkAudioPlayChannel play(m_manager, 256);
    ASSERT_EQ(play.SetAudioPlayRegisters(Reg("APlayControl"),
                                         Reg("APlayAddress"), 0, 3, nullptr),
                  STATUS_SUCCESS);
    play.SetResyncEnabled(true);
    // No interrupt handler: three transfers without a completion drift by two, and the
    // third restarts the path, so only it plays.
    const ULONG bytes = 64 * 2 * 4;
    for (ULONG i = 0; i < 3; ++i) {
        const ULONG sample = 0x100 * (i + 1);
        for (ULONG s = 0; s < 128; ++s)
            std::memcpy(m_board->BoardMemory() + 0x30000 + i * bytes + 4 * s, &sample, 4);
    }
    for (ULONG i = 0; i < 3; ++i)
        ASSERT_EQ(play.ProgramAudioPlayback(0x30000 + i * bytes, bytes, 2, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(play.ResyncCount(), 1);
    Run(UnitsOfFrames(64 * 3));
    auto lock = m_board->Lock();
    EXPECT_EQ(m_block->Played(), std::vector<ULONG>(128, 0x300));
}

}  // namespace
