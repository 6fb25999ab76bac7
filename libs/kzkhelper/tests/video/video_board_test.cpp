// The timing objects and video channels on a simulated board: the output generator follows
// every standard of the code table, its field interrupts arriving at the standard's field
// period on the virtual clock; a capture path fills on-board memory at its fields and a
// playback path sends out what on-board memory holds, at the standard or a scaled timing.
#include <gtest/gtest.h>

#include <cstring>

#include "KzkResourceServer.h"
#include "KzkVideoChannel.h"
#include "KzkVideoTestBoard.h"
#include "kzsim/timing_generator.h"
#include "kzsim/video_channels.h"
#include "kzwdm/clock.h"

namespace {

// Address of the genlock reference's control register, as both CKzkGenlockCrtc objects below
// receive it.
constexpr ULONG kReference = KZSIM_TIMING_BASE + KZSIM_TIMING_REFERENCE;
// In these tests generator 0 times the capture input, 1 the output and 2 the playback path.
ULONG Generator(ULONG n, ULONG offset)
{
    return KZSIM_TIMING_BASE + KZSIM_TIMING_GENERATOR(n) + offset;
}
// Like Generator, for the video channels: channel 0 captures and channel 2 plays back. An offset
// of 0 gives the first register of the channel's block.
ULONG Channel(ULONG n, ULONG offset)
{
    return KZSIM_VIDEO_BASE + KZSIM_VIDEO_CHANNEL(n) + offset;
}

// Frames a second as a fraction, by frame rate code.
struct SRate {
    ULONGLONG numerator;
    ULONGLONG denominator;
};
// The rates stay fractions so that the 1001 divisors are exact in integer arithmetic. Code 8, like
// a code that is not listed, takes the default.
SRate RateOf(ULONG code)
{
    switch (code) {
    case 1: return {24, 1};
    case 2: return {24000, 1001};
    case 3: return {25, 1};
    case 4: return {30, 1};
    case 5: return {30000, 1001};
    case 6: return {50, 1};
    case 7: return {60, 1};
    default: return {60000, 1001};
    }
}

class VideoBoardTest : public CKzkVideoBoardTest {
protected:
    // The genlock reference programmed through its timing object (which then waits for it
    // to settle).
    void Genlock(const SKzResolutionInfo& standard)
    {
        CKzkGenlockCrtc genlock(m_manager);
        genlock.SetControlRegister(m_window->Add(kReference));
        NTSTATUS status = STATUS_PENDING;
        // OnGenlockStandard does not return until the reference has settled, so it runs inside the
        // waiting call while Finish is given the settling time. The factor 10000 turns
        // milliseconds into the 100 ns units of the clock.
        CWaitingCall call([&] { status = genlock.Interface()->OnGenlockStandard(&standard, 0); });
        call.Finish(kKzkGenlockSettleMilliseconds * 10000ull);
        KzWdmRunPendingDpcs();
        // A failed ASSERT only returns from this helper; the calling test goes on. It also
        // requires the helper to return void.
        ASSERT_EQ(STATUS_SUCCESS, status);
    }
};

// Adds a standard as the test parameter, so the test body runs once for each entry of CodeTable.
class StandardFieldsTest : public VideoBoardTest, public testing::WithParamInterface<SKzResolutionInfo> {};

TEST_P(StandardFieldsTest, FieldInterruptsArriveAtTheStandardsPeriod)
{
    const SKzResolutionInfo& standard = GetParam();
    Genlock(standard);
    CKzkIoCallbackCrtc output(m_manager);
    output.SetOutputControlRegister(m_window->Add(Generator(1, KZSIM_TIMING_CONTROL)));
    ASSERT_EQ(STATUS_SUCCESS, output.Interface()->OnChannelStandards(kKzkChannelOutput, &standard, &standard, 1));
    // Drops whatever programming the timing left pending, so that the first interrupt seen below
    // belongs to field 1.
    ClearPending();
    // The field deadlines count from here. No Step lies between programming the generator and this
    // reading, so the first field starts at this time.
    const ULONGLONG start = KzWdmClockNow();
    const ULONG source = 1u << (KZSIM_TIMING_FIRST_SOURCE + 1);

    // Fields a second: the frame rate, twice for interlaced and segmented scans.
    const SRate rate = RateOf(standard.dwFrameRate);
    // For example, code 3 interlaced has 25 * 2 = 50 fields a second, or 200000 clock units a
    // field.
    const ULONGLONG fields = standard.dwScanMode == kKzkScanProgressive ? 1 : 2;
    CKzkRegister* count = m_window->Add(Generator(1, KZSIM_TIMING_FIELD_COUNT));
    for (ULONGLONG k = 1; k <= 4; ++k) {
        // Each deadline is computed from the start instead of adding up a rounded period. At
        // 60000/1001 fields a second the ends are 166833, 333666 and 500500 units, so the lost
        // fractions never accumulate.
        const ULONGLONG end = start + k * 10000000ull * rate.denominator / (rate.numerator * fields);
        // Stops one unit short of the field's end, where the interrupt must still be absent; the
        // single unit after it must raise it. Together the two checks pin the interrupt to an
        // exact clock value.
        Step(end - 1 - KzWdmClockNow());
        EXPECT_EQ(0u, Pending(source)) << "field " << k;
        Step(1);
        EXPECT_EQ(source, Pending(source)) << "field " << k;
        EXPECT_EQ(k, count->Read());
        // Without this the next round would find the old interrupt and fail its check for none.
        // The field count is not reset by it and goes on to 4.
        ClearPending();
    }
}

// The arguments are width, height, the frame rate code that RateOf reads, and the scan mode. Each
// rate code from 1 to 8 occurs among them.
INSTANTIATE_TEST_SUITE_P(
    CodeTable, StandardFieldsTest,
    testing::Values(Standard(1920, 1080, 1, 3), Standard(1920, 1080, 2, 3), Standard(1920, 1080, 1, 4),
                    Standard(1920, 1080, 2, 5), Standard(1920, 1080, 3, 3), Standard(1920, 1080, 3, 1),
                    Standard(1920, 1080, 3, 4), Standard(1920, 1080, 4, 3), Standard(1920, 1080, 5, 3),
                    Standard(1920, 1080, 4, 2), Standard(1920, 1080, 5, 1), Standard(1920, 1080, 7, 3),
                    Standard(1920, 1080, 8, 3), Standard(1920, 1080, 6, 3), Standard(1280, 720, 7, 3),
                    Standard(1280, 720, 8, 3), Standard(1280, 720, 4, 3), Standard(1280, 720, 5, 3),
                    Standard(1280, 720, 6, 3), Standard(1280, 720, 3, 3), Standard(1280, 720, 1, 3),
                    Standard(720, 486, 5, 1), Standard(720, 486, 4, 2), Standard(720, 576, 3, 1),
                    Standard(720, 486, 5, 3), Standard(720, 576, 3, 3)));

TEST_F(VideoBoardTest, CapturePathFillsOnBoardMemoryAtEachField)
{
    const SKzResolutionInfo sd = Standard(720, 576, 3, 1);  // 50 fields of 288 lines
    Genlock(sd);
    CKzkCaptureCrtcChannel capture(m_manager, 256);
    capture.SetCaptureRegisters(m_window->Add(Channel(0, KZSIM_VIDEO_PITCH)), m_window->Add(Channel(0, 0)),
                                m_window->Add(Channel(0, KZSIM_VIDEO_CONTROL)), nullptr, nullptr);
    // Channel 0 moves the data, but generator 0 paces it, so the capture object needs registers
    // from both blocks.
    capture.SetRegister(keKzkVideoTiming, m_window->Add(Generator(0, KZSIM_TIMING_CONTROL)));
    constexpr ULONG pitch = 64;
    constexpr ULONG address = 0x4000;
    ASSERT_EQ(STATUS_SUCCESS, capture.ListenerInterface()->OnChannelStandards(kKzkChannelInput, &sd, &sd, 1));
    // In interleaved mode both fields share one buffer, each field's 288 lines filling every other
    // row, so one frame covers 576 rows of pitch bytes.
    ASSERT_EQ(STATUS_SUCCESS, capture.Interface()->ProgramCapture(address, 8, 0, KZSIM_VIDEO_FIELD_MODE_INTERLEAVED,
                                                                  pitch, kKzkSurfaceKindYuyv));
    Step(400000);  // one frame: two fields
    const PUCHAR memory = m_board->BoardMemory() + address;
    // The expected byte depends on channel, picture line and column, so swapped fields or a wrong
    // pitch would fail here.
    for (ULONG line = 0; line < 576; ++line)
        for (ULONG x = 0; x < pitch; ++x)
            ASSERT_EQ(CKzSimVideoChannels::PatternByte(0, line, x), memory[line * pitch + x]) << line << "," << x;
    // The first byte after the last row must be untouched: the transfer stops at 576 lines.
    EXPECT_EQ(0u, memory[576 * pitch]);
    EXPECT_EQ(1u << KZSIM_VIDEO_FIRST_SOURCE, Pending(1u << KZSIM_VIDEO_FIRST_SOURCE));
    EXPECT_EQ(2u, m_window->Add(Channel(0, KZSIM_VIDEO_FIELDS))->Read());
}

TEST_F(VideoBoardTest, PlaybackPathSendsOutWhatMemoryHolds)
{
    const SKzResolutionInfo p720 = Standard(1280, 720, 6, 3);  // 50 frames of 720 lines
    Genlock(p720);
    CKzkPlaybackCrtcChannel playback(m_manager, 256);
    playback.SetRegister(keKzkVideoAddress, m_window->Add(Channel(2, KZSIM_VIDEO_ADDRESS)));
    playback.SetRegister(keKzkVideoControl, m_window->Add(Channel(2, KZSIM_VIDEO_CONTROL)));
    // The loop relies on consecutive role values. The timing role maps to the generator's control
    // register; the roles from keKzkVideoTimingSize on map to 4-byte registers in a row, the first
    // at KZSIM_TIMING_SIZE and the next 4 bytes later.
    for (ULONG role = keKzkVideoTiming; role <= keKzkVideoTimingTotal; ++role) {
        const ULONG offset = role == keKzkVideoTiming ? KZSIM_TIMING_CONTROL
                                                      : KZSIM_TIMING_SIZE + 4 * (role - keKzkVideoTimingSize);
        playback.SetRegister(static_cast<EKzkVideoRegister>(role), m_window->Add(Generator(2, offset)));
    }
    constexpr ULONG pitch = 32;
    constexpr ULONG address = 0x10000;
    // Byte x of row r is 33 * r + x modulo 256, so neighbouring rows differ and a wrong start
    // address or pitch shows up in the comparison.
    std::vector<UCHAR> picture(720 * pitch);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<UCHAR>(i / pitch + i);
    std::memcpy(m_board->BoardMemory() + address, picture.data(), picture.size());

    ASSERT_EQ(STATUS_SUCCESS, playback.ListenerInterface()->OnChannelStandards(kKzkChannelOutput, &p720, &p720, 1));
    PVOID next = nullptr;
    ASSERT_EQ(STATUS_SUCCESS,
              playback.Interface()->ProgramPlayback(address, 8, 0, pitch, kKzkSurfaceKindYuyv, &next, 0, FALSE));
    Step(200000);  // one frame at 50
    CKzSimVideoChannels* channels = m_board->FindBlock<CKzSimVideoChannels>();
    {
        // The lock covers the look at the played fields and ends with this block, before the clock
        // is stepped again.
        auto lock = m_board->Lock();
        ASSERT_EQ(1u, channels->Played(2).size());
        EXPECT_EQ(picture, channels->Played(2)[0].bytes);
        // Empties the record so that the scaled field below is again the only entry, at index 0.
        channels->ClearPlayed(2);
    }

    // Scaled: the generator runs the computed timing, 243 lines of a 720-pixel line.
    const SKzResolutionInfo sd = Standard(720, 486, 5, 1);
    ASSERT_EQ(STATUS_SUCCESS, playback.SetOutputTiming(&sd, TRUE));
    // 948 clocks a line times 267 lines is 253116 clocks; at 74250000 a second that is 34089 clock
    // units, rounded down. The 243 lines are half of the standard's 486.
    const ULONGLONG field = (720ull + 224 + 4) * (243 + 24) * 10000000 / 74250000;
    Step(field);
    auto lock = m_board->Lock();
    ASSERT_EQ(1u, channels->Played(2).size());
    EXPECT_EQ(243u * pitch, channels->Played(2)[0].bytes.size());
    // Playback was not programmed again, so the scaled field still reads from the same address and
    // holds the picture's first 243 rows.
    EXPECT_EQ(0, std::memcmp(picture.data(), channels->Played(2)[0].bytes.data(), 243 * pitch));
}

// Here the standards go in through the resource server, and the sinks registered with it must pass
// them on to the registers; the tests above call the sinks directly.
TEST_F(VideoBoardTest, ResourceServerChangesReachTheGenerators)
{
    CKzkResourceServer server(m_manager);
    ASSERT_EQ(STATUS_SUCCESS, server.AddGenlock());
    ASSERT_EQ(STATUS_SUCCESS, server.AddChannel(kKzkChannelInput | kKzkChannelOutput, 1));
    CKzkGenlockCrtc genlock(m_manager);
    genlock.SetControlRegister(m_window->Add(kReference));
    CKzkIoCallbackCrtc output(m_manager);
    output.SetOutputControlRegister(m_window->Add(Generator(1, KZSIM_TIMING_CONTROL)));
    CKzkCaptureCrtcChannel capture(m_manager, 256);
    capture.SetRegister(keKzkVideoTiming, m_window->Add(Generator(0, KZSIM_TIMING_CONTROL)));
    ASSERT_EQ(STATUS_SUCCESS, server.RegisterGenlockSink(genlock.Interface()));
    ASSERT_EQ(STATUS_SUCCESS, server.RegisterChannelSink(kKzkChannelOutput, output.Interface(), 1));
    ASSERT_EQ(STATUS_SUCCESS, server.RegisterChannelSink(kKzkChannelInput, capture.ListenerInterface(), 1));

    const SKzResolutionInfo hd = Standard(1920, 1080, 5, 2);  // code 5 at 30000/1001
    const SKzResolutionInfo sd = Standard(720, 486, 5, 1);    // code 16
    NTSTATUS status = STATUS_PENDING;
    {
        // The server's call reaches the genlock sink, which waits for the reference to settle, so
        // the virtual clock has to advance while the call is still running.
        CWaitingCall call([&] { status = server.SetGenlockStandard(&hd); });
        call.Finish(kKzkGenlockSettleMilliseconds * 10000ull);
    }
    ASSERT_EQ(STATUS_SUCCESS, status);
    // The input takes the first standard and the output the second; the differing codes checked
    // below would reveal a swap.
    ASSERT_EQ(STATUS_SUCCESS, server.SetChannelStandards(kKzkChannelInput | kKzkChannelOutput, &sd, &hd, 1));
    EXPECT_EQ(sd, capture.InputStandard());
    CKzkRegister* outputStatus = m_window->Add(Generator(1, KZSIM_TIMING_STATUS));
    CKzkRegister* inputStatus = m_window->Add(Generator(0, KZSIM_TIMING_STATUS));
    // The mask keeps bit 0 and the five bits from bit 4 up, where the code sits: code 5 reads as
    // 0x50 and code 16 as 0x100.
    EXPECT_EQ(KZSIM_TIMING_STATUS_RUNNING | (5u << 4), outputStatus->Read() & 0x1F1u);
    EXPECT_EQ(KZSIM_TIMING_STATUS_RUNNING | (16u << 4), inputStatus->Read() & 0x1F1u);
    // Both at 60000/1001 fields: the thousandth field ends at 1000 * 1001 / 60000 seconds.
    Step(1000ull * 1001 * 10000000 / 60000);
    // A thousand fields last 166833333 units. A generator that rounded each period up to 166834
    // units would still be at 999 here.
    EXPECT_EQ(1000u, m_window->Add(Generator(1, KZSIM_TIMING_FIELD_COUNT))->Read());
    EXPECT_EQ(1000u, m_window->Add(Generator(0, KZSIM_TIMING_FIELD_COUNT))->Read());
}

} // namespace
