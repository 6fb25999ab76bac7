// The audio capture and playback channels over a scripted register file: the checks of a
// transfer and the control word it writes, the selection and progress calls, and the
// playback channel's counting of programmed and completed transfers with its restart.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "KzkAudioChannel.h"
#include "KzkServiceTestChip.h"

namespace {

// Register offsets of the capture channel; the playback channel has the same layout 0x10 higher.
constexpr ULONG kControl = 0x0;
constexpr ULONG kAddress = 0x4;
constexpr ULONG kPosition = 0x8;

using Writes = std::vector<std::pair<ULONG, ULONG>>;

// The family's I/O timing object as the channels see it: it records its calls.
class CTimingObject : public TKzkInterfaceObject<IKzkAudioSelection> {
public:
    NTSTATUS Select(ULONG value, ULONG channel, ULONG_PTR argument) override
    {
        // The first field tells the calls apart: 0 for Select, 1 for QuerySelection.
        calls.push_back({0, value, channel, argument});
        return STATUS_SUCCESS;
    }
    NTSTATUS QuerySelection(ULONG channel, ULONG_PTR a, ULONG_PTR b) override
    {
        calls.push_back({1, channel, static_cast<ULONG>(a), b});
        // 1 is a success status other than STATUS_SUCCESS, so a test can see that the channel
        // hands the object's own result back instead of making one up.
        return 1;
    }
    struct SCall {
        int operation;
        ULONG first;
        ULONG second;
        ULONG_PTR third;
        bool operator==(const SCall&) const = default;
    };
    std::vector<SCall> calls;
};

// The progress object of the playback channel. It records the channel number it is called with
// and, until a test sets next, has no buffer to offer.
class CProgress : public TKzkInterfaceObject<IKzkAudioProgress> {
public:
    NTSTATUS Arm(ULONG value, ULONG channel) override
    {
        armed.emplace_back(value, channel);
        return STATUS_SUCCESS;
    }
    NTSTATUS Query(ULONG channel, ULONG_PTR, ULONG_PTR) override
    {
        queried.push_back(channel);
        return 1;
    }
    NTSTATUS NextBuffer(PVOID* buffer, ULONG channel) override
    {
        // Noted before the check, so a test can read the channel number of a refused call as well.
        nextChannel = channel;
        if (next == nullptr)
            return STATUS_NOT_SUPPORTED;
        *buffer = next;
        return STATUS_SUCCESS;
    }
    std::vector<std::pair<ULONG, ULONG>> armed;
    std::vector<ULONG> queried;
    PVOID next = nullptr;
    ULONG nextChannel = 0;
};

// Holds one capture and one playback channel on the scripted chip. The numbers given in SetUp, 1
// with mask 5 for capture and 2 with 3 for playback, are what the tests later look for in the
// recorded calls.
class AudioChannelTest : public CKzkServiceTest {
protected:
    void SetUp() override
    {
        CKzkServiceTest::SetUp();
        // An assertion that fails in the base SetUp only leaves that function. Going on would use
        // a chip and manager that may not exist; both channel pointers are still null then, which
        // TearDown can delete.
        if (HasFatalFailure())
            return;
        m_capture = new CKzkAudioCaptureChannel(m_manager, 256);
        m_capture->SetRegisters(m_chip->Add(kControl), m_chip->Add(kAddress), m_chip->Add(kPosition), nullptr);
        m_capture->SetSelectionInterface(&m_timing, 1, 5);
        m_play = new CKzkAudioPlayChannel(m_manager, 256);
        ASSERT_EQ(m_play->SetAudioPlayRegisters(m_chip->Add(0x10 + kControl), m_chip->Add(0x10 + kAddress), 2, 3,
                                                &m_progress),
                  STATUS_SUCCESS);
        // Setting the playback registers already writes the control register once. That write is
        // checked here and cleared from the log, so each test sees only the writes it causes.
        EXPECT_EQ(m_chip->Writes(0x10 + kControl), std::vector<ULONG>{0x08000000u});
        m_chip->ClearLog();
    }
    void TearDown() override
    {
        // The channels go before the base's TearDown because they were built on its manager and
        // the chip's registers.
        delete m_play;
        delete m_capture;
        CKzkServiceTest::TearDown();
    }
    // Programs the playback channel with a valid transfer.
    void Play() { ASSERT_EQ(m_play->ProgramAudioPlayback(0x1000, 0x800, 2, &m_next), STATUS_SUCCESS); }

    CTimingObject m_timing;
    CProgress m_progress;
    CKzkAudioCaptureChannel* m_capture = nullptr;
    CKzkAudioPlayChannel* m_play = nullptr;
    PVOID m_next = nullptr;
};

// One transfer with its expected status and register writes in order. An empty list means that the
// transfer was refused before a register was touched.
struct SProgramCase {
    const char* name;
    ULONG address;
    ULONG length;
    ULONG tracks;
    NTSTATUS status;
    Writes writes;  // of the capture channel; the playback channel's are the same
};

class AudioProgramTest : public AudioChannelTest, public testing::WithParamInterface<SProgramCase> {};

TEST_P(AudioProgramTest, BothDirectionsCheckAndWriteAlike)
{
    const SProgramCase& c = GetParam();
    EXPECT_EQ(m_capture->ProgramAudioCapture(c.address, c.length, c.tracks), c.status);
    EXPECT_EQ(m_chip->AllWrites(), c.writes);
    m_chip->ClearLog();
    PVOID next = &m_next;
    const NTSTATUS played = m_play->ProgramAudioPlayback(c.address, c.length, c.tracks, &next);
    EXPECT_EQ(played, c.status);
    Writes shifted;
    // Moves the expected capture writes to the playback registers, so one table serves both
    // directions.
    for (const auto& write : c.writes)
        shifted.emplace_back(write.first + 0x10, write.second);
    EXPECT_EQ(m_chip->AllWrites(), shifted);
    // Only an accepted transfer counts as programmed, even where the address had already been
    // written.
    EXPECT_EQ(m_play->ProgrammedCount(), NT_SUCCESS(c.status) ? 1u : 0u);
}

// The low half of the control word is the length in 4-byte words: 0x1000 bytes give 0x400, and
// 0x100F is first cut to 0x1008, giving 0x402. Tracks 2, 4 and 8 add 0, 0x200000 and 0x400000. The
// largest length, 0x3FFF8, gives 0xFFFE, while 0x40000 would give 0x10000, which no longer fits in
// 16 bits. 0x3FFF9 is refused although rounding would bring it to 0x3FFF8, so the limit applies to
// the length as given. Address 0x180 fails as it is no multiple of 0x100.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioProgramTest,
    testing::Values(
        SProgramCase{"Stereo", 0x40001200, 0x1000, 2, STATUS_SUCCESS,
                     {{kAddress, 0x1200}, {kControl, 0xC8000000u | 0x400}}},
        SProgramCase{"FourTracks", 0x100, 0x2000, 4, STATUS_SUCCESS,
                     {{kAddress, 0x100}, {kControl, 0xC8200000u | 0x800}}},
        SProgramCase{"EightTracksRoundedToEightBytes", 0, 0x100F, 8, STATUS_SUCCESS,
                     {{kAddress, 0}, {kControl, 0xC8400000u | 0x402}}},
        // The largest transfer fills the word count's field.
        SProgramCase{"Largest", 0, 0x3FFF8, 2, STATUS_SUCCESS, {{kAddress, 0}, {kControl, 0xC8000000u | 0xFFFE}}},
        // 0x40000 bytes would be a word count of 0, and so would fewer than 8 bytes.
        SProgramCase{"WordCountWouldWrap", 0, 0x40000, 2, STATUS_INVALID_PARAMETER_2, {}},
        SProgramCase{"AboveTheLargest", 0, 0x3FFF9, 2, STATUS_INVALID_PARAMETER_2, {}},
        SProgramCase{"BeyondTheField", 0, 0x40001, 2, STATUS_INVALID_PARAMETER_2, {}},
        SProgramCase{"BelowOnePair", 0, 7, 2, STATUS_INVALID_PARAMETER_2, {}},
        SProgramCase{"Unaligned", 0x180, 0x1000, 2, STATUS_INVALID_PARAMETER_1, {}},
        SProgramCase{"OddTracks", 0, 0x1000, 3, STATUS_INVALID_PARAMETER_3, {}},
        SProgramCase{"SixteenAboveTheMaximum", 0, 0x1000, 16, STATUS_INVALID_PARAMETER_3, {}},
        // Even counts without a code are found after the address was written.
        SProgramCase{"NoTracks", 0x200, 0x1000, 0, STATUS_INVALID_PARAMETER_3, {{kAddress, 0x200}}},
        SProgramCase{"SixTracks", 0x200, 0x1000, 6, STATUS_INVALID_PARAMETER_3, {{kAddress, 0x200}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The mask 5 has bits 0 and 2: value 4 shares a bit with it and passes, value 2 shares none and is
// refused without a call to the timing object. The caller's channel 99 never arrives; the recorded
// calls carry the 1 from SetUp.
TEST_F(AudioChannelTest, CaptureSelectionGoesThroughTheMask)
{
    EXPECT_EQ(m_capture->GetSelectionMask(), 5u);
    EXPECT_EQ(m_capture->SetSelection(4, 99, 0x77), STATUS_SUCCESS);
    EXPECT_EQ(m_capture->SetSelection(2, 99, 0x77), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_capture->QuerySelection(99, 10, 20), 1);
    const std::vector<CTimingObject::SCall> expected = {{0, 4, 1, 0x77}, {1, 1, 10, 20}};
    EXPECT_EQ(m_timing.calls, expected);
}

TEST_F(AudioChannelTest, CapturePositionNeedsItsRegisterAndALocation)
{
    m_chip->Store(kPosition, 0x345);
    ULONG position = 0;
    EXPECT_EQ(m_capture->ReadPosition(&position), STATUS_SUCCESS);
    EXPECT_EQ(position, 0x345u);
    EXPECT_EQ(m_capture->ReadPosition(nullptr), STATUS_INVALID_PARAMETER);
    // A channel without registers answers differently by call: reading the position is an invalid
    // parameter, programming a transfer is a device that is not ready.
    CKzkAudioCaptureChannel bare(m_manager, 256);
    EXPECT_EQ(bare.ReadPosition(&position), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(bare.ProgramAudioCapture(0, 0x1000, 2), STATUS_DEVICE_NOT_READY);
}

TEST_F(AudioChannelTest, ChannelsAreNamedAfterTheirLiveCount)
{
    // The count includes the channel being named, so the name of the newest channel ends in the
    // current live count.
    EXPECT_EQ(std::string(m_capture->Debug().Name()), "ACaptur_" + std::to_string(CKzkAudioCaptureChannel::LiveCount()));
    const LONG before = CKzkAudioPlayChannel::LiveCount();
    {
        // The inner scope destroys this channel before the last check, which shows that
        // destruction lowers the count again.
        CKzkAudioPlayChannel second(m_manager, 256);
        EXPECT_EQ(std::string(second.Debug().Name()), "APlay_" + std::to_string(before + 1));
    }
    EXPECT_EQ(CKzkAudioPlayChannel::LiveCount(), before);
}

TEST_F(AudioChannelTest, PlaybackReportsTheNextBufferAndForwardsProgress)
{
    int buffer = 0;
    // Starts as a real pointer so that the null seen after Play must come from the channel: the
    // progress object leaves the location untouched when it has no buffer.
    m_next = &buffer;
    Play();
    EXPECT_EQ(m_next, nullptr);  // the progress object knows none
    EXPECT_EQ(m_progress.nextChannel, 2u);
    m_progress.next = &buffer;
    Play();
    EXPECT_EQ(m_next, &buffer);
    EXPECT_EQ(m_play->ArmProgress(9), STATUS_SUCCESS);
    // The caller's 0 is replaced by the channel number from SetUp, so the progress object sees 2.
    EXPECT_EQ(m_play->QueryProgress(0, 1, 2), 1);
    EXPECT_EQ(m_progress.armed, (std::vector<std::pair<ULONG, ULONG>>{{9, 2}}));
    EXPECT_EQ(m_progress.queried, std::vector<ULONG>{2});
    EXPECT_EQ(m_play->GetChannelValue(), 3u);
    EXPECT_EQ(m_play->NotImplemented(), STATUS_NOT_IMPLEMENTED);
}

// The guarded call checks the running flag before it writes a register. Once idle, it programs
// like the plain call, 0x800 bytes giving 0x200 words, and passes on the same parameter errors.
TEST_F(AudioChannelTest, TheGuardedInterfaceRefusesWhileRunning)
{
    IKzkAudioPlayGuarded* guarded = m_play->GuardedInterface();
    EXPECT_EQ(m_play->SetRunning(1), STATUS_SUCCESS);
    EXPECT_EQ(guarded->ProgramAudioPlaybackIfIdle(0x1000, 0x800, 2), STATUS_INVALID_DEVICE_STATE);
    EXPECT_TRUE(m_chip->AllWrites().empty());
    EXPECT_EQ(m_play->SetRunning(0), STATUS_SUCCESS);
    EXPECT_EQ(guarded->ProgramAudioPlaybackIfIdle(0x1000, 0x800, 2), STATUS_SUCCESS);
    EXPECT_EQ(m_chip->Writes(0x10 + kControl), std::vector<ULONG>{0xC8000000u | 0x200});
    EXPECT_EQ(guarded->ProgramAudioPlaybackIfIdle(0x1000, 0x40000, 2), STATUS_INVALID_PARAMETER_2);
}

// The distance is judged before the new transfer is counted. The second Play finds 1 programmed
// against 0 completed and goes on; the third finds 2 against 0, so the path is stopped, both
// counts start over and the new transfer makes it 1 against 0.
TEST_F(AudioChannelTest, ProgrammingTwoAheadRestartsThePath)
{
    m_play->SetResyncEnabled(true);
    // One ahead: no restart.
    Play();
    Play();
    EXPECT_EQ(m_play->ResyncCount(), 0);
    EXPECT_EQ(m_chip->Writes(0x10 + kControl), (std::vector<ULONG>{0xC8000200u, 0xC8000200u}));
    // Two ahead: the control register goes to 0 first and the counts meet again.
    m_chip->ClearLog();
    Play();
    EXPECT_EQ(m_play->ResyncCount(), 1);
    EXPECT_EQ(m_chip->Writes(0x10 + kControl), (std::vector<ULONG>{0, 0xC8000200u}));
    EXPECT_EQ(m_play->ProgrammedCount(), 1u);
    EXPECT_EQ(m_play->CompletedCount(), 0u);
}

// Resync is off unless a test turns it on. The fourth Play finds 3 programmed and 0 completed,
// further apart than the restart needs, and still only counts on.
TEST_F(AudioChannelTest, NoRestartWithoutResync)
{
    for (int i = 0; i < 4; ++i)
        Play();
    EXPECT_EQ(m_play->ResyncCount(), 0);
    EXPECT_EQ(m_play->ProgrammedCount(), 4u);
}

// Calls the handler directly, without an interrupt server. Event bit 2 is a completion and bit 4
// the second event, so 6 raises both counts. The fourth step completes with nothing new
// programmed: 3 against 2 is a mismatch, and completed goes back to 2. The last programs a third
// transfer and reports no event: 2 against 3 is a mismatch too, and completed is raised to 3. The
// counts are therefore compared on every call, whatever the events.
TEST_F(AudioChannelTest, InterruptsCountCompletionsAndMismatches)
{
    struct SStep {
        bool program;
        ULONG events;
        ULONG completed;
        ULONG second;
        ULONG mismatches;
    };
    // Completions that keep pace; then one with nothing new programmed, which runs past
    // the programmed count and is set back.
    const SStep steps[] = {
        {true, 2, 1, 0, 0}, {true, 6, 2, 1, 0}, {false, 4, 2, 2, 0}, {false, 2, 2, 2, 1}, {true, 0, 3, 2, 2},
    };
    // The steps build on each other: counts carry over from one to the next, so their order
    // matters.
    for (const SStep& step : steps) {
        if (step.program)
            Play();
        EXPECT_EQ(m_play->HandlerInterface()->OnServiceEvent(m_play->Source(), step.events), STATUS_SUCCESS);
        EXPECT_EQ(m_play->CompletedCount(), step.completed);
        EXPECT_EQ(m_play->SecondEventCount(), step.second);
        EXPECT_EQ(m_play->MismatchCount(), step.mismatches);
    }
    EXPECT_EQ(m_play->HandlerInterface()->OnDeferredEvent(0, 2), STATUS_SUCCESS);
}

}  // namespace
