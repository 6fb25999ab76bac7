// The codec channel: the capture path it controls, its standard, read DMA and timing
// registers, its buffer object, the reset and pulse sequences and the control flags.
#include <gtest/gtest.h>

#include "KzkVideoChannel.h"
#include "KzkVideoTestBoard.h"
#include "kzwdm/clock.h"

namespace {

enum : ULONG {
    kCaptureAddress = 0x300,
    kCaptureControl = 0x304,
    kAddress = 0x310,
    kControl = 0x314,
    kStandard = 0x318,
    kLowBits = 0x31C,
    kEnable = 0x320,
    kReset1 = 0x324,
    kReset2 = 0x328,
    kPulse = 0x32C,
    kPosition1 = 0x330,
    kPosition2 = 0x334,
    kTimingBase = 0x340,
};

// A buffer object whose answers the test sets through its public members: a busy idle status makes
// the codec report busy, and a null buffer makes GetBuffer fail.
class CCodecBuffer : public IKzkCodecBuffer {
public:
    NTSTATUS QueryIdle() override { return idle; }
    PVOID Buffer() override { return buffer; }
    NTSTATUS idle = STATUS_SUCCESS;
    PVOID buffer = nullptr;
};

std::vector<BOOLEAN> g_runs;

NTSTATUS RecordRun(PVOID, BOOLEAN run)
{
    g_runs.push_back(run);
    return STATUS_SUCCESS;
}

class CodecChannelTest : public CKzkVideoChipTest {
protected:
    void SetUp() override
    {
        CKzkVideoChipTest::SetUp();
        m_capture = std::make_unique<CKzkCaptureChannel>(m_manager, 256);
        m_capture->SetCaptureRegisters(nullptr, m_chip->Add(kCaptureAddress), m_chip->Add(kCaptureControl), nullptr,
                                       nullptr);
        m_codec = std::make_unique<CKzkCodecChannel>(m_manager);
        // The vector is global, so calls recorded by an earlier test would still be in it.
        g_runs.clear();
    }
    CKzkRegister* Register(EKzkVideoRegister role, ULONG address, ULONG cached = 0)
    {
        CKzkRegister* reg = m_chip->AddCached(address, cached);
        m_codec->SetRegister(role, reg);
        return reg;
    }

    // Declared before m_codec and therefore destroyed after it, since SetCapture hands the codec a
    // raw pointer to this channel.
    std::unique_ptr<CKzkCaptureChannel> m_capture;
    std::unique_ptr<CKzkCodecChannel> m_codec;
};

TEST_F(CodecChannelTest, ProgramCaptureGoesToTheIdleCapturePath)
{
    IKzkCodecChannel* codec = m_codec->Interface();
    EXPECT_EQ(STATUS_UNSUCCESSFUL, codec->ProgramCapture(0x100, 8, 0, 0, 64, 5));
    m_codec->SetCapture(m_capture.get());
    // 0x180 is a multiple of the codec's own 32 but not of the 256 given to the capture channel,
    // and the capture channel's rule decides.
    EXPECT_EQ(STATUS_INVALID_PARAMETER_1, codec->ProgramCapture(0x180, 8, 0, 0, 64, 5));  // its granularity
    EXPECT_EQ(STATUS_SUCCESS, codec->ProgramCapture(0x100, 8, 0, 0, 64, 5));
    EXPECT_EQ((std::vector<ULONG>{0x80000000u}), m_chip->Writes(kCaptureControl));
    m_capture->StartCapture();
    m_chip->ClearLog();
    // The address refused before now succeeds: while the capture path runs, the call returns
    // success without writing, so success does not mean that the path was programmed.
    EXPECT_EQ(STATUS_SUCCESS, codec->ProgramCapture(0x180, 8, 0, 0, 64, 5));
    EXPECT_TRUE(m_chip->AllWrites().empty());
}

TEST_F(CodecChannelTest, StandardSkipsTheProgressiveHighRates)
{
    const SKzResolutionInfo hd50 = Standard(1920, 1080, 6, 3);  // code 13
    const SKzResolutionInfo hd25 = Standard(1920, 1080, 3, 1);  // code 3
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, m_codec->SetStandard(&hd25));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, m_codec->SetStandard(nullptr));
    Register(keKzkVideoStandard, kStandard, 0xFFFFFFF0u);
    m_chip->ClearLog();
    // Code 13 is accepted without a write, so the register keeps whatever standard it held.
    EXPECT_EQ(STATUS_SUCCESS, m_codec->SetStandard(&hd50));
    EXPECT_TRUE(m_chip->AllWrites().empty());
    EXPECT_EQ(STATUS_SUCCESS, m_codec->SetStandard(&hd25));
    // Code 3 replaces the low five bits and the cached bits above them stay: 0xFFFFFFF0 becomes
    // 0xFFFFFFE0 | 3 = 0xFFFFFFE3.
    EXPECT_EQ((std::vector<ULONG>{0xFFFFFFE3u}), m_chip->Writes(kStandard));
    SKzResolutionInfo shortRecord = hd25;
    shortRecord.dwSize = 24;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, m_codec->SetStandard(&shortRecord));
}

TEST_F(CodecChannelTest, ReadDmaKeepsTheHighAddressBitsAndTakesOnlyYuyv)
{
    // Points at itself just to be non-null, so the null check at the end shows that a successful
    // call clears it.
    PVOID next = &next;
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, m_codec->ProgramRead(0x40, 8, 0, 64, 5, &next, 0, FALSE));
    Register(keKzkVideoAddress, kAddress, 0xFFFFFFFFu);
    Register(keKzkVideoControl, kControl, 0xFFFFFFFFu);
    m_chip->ClearLog();
    // 0x50 is no multiple of 32 and 16 is no accepted bit depth; both are refused before the
    // address goes out, while the unsupported kind 6 is refused after it. The address keeps its
    // top three cached bits: 0xE0000000 | 0x40.
    EXPECT_EQ(STATUS_INVALID_PARAMETER_1, m_codec->ProgramRead(0x50, 8, 0, 64, 5, &next, 0, FALSE));
    EXPECT_EQ(STATUS_INVALID_PARAMETER_2, m_codec->ProgramRead(0x40, 16, 0, 64, 5, &next, 0, FALSE));
    EXPECT_TRUE(m_chip->AllWrites().empty());
    EXPECT_EQ(STATUS_INVALID_PARAMETER_5, m_codec->ProgramRead(0x40, 8, 0, 64, 6, &next, 0, FALSE));
    EXPECT_EQ((std::vector<ULONG>{0xE0000040u}), m_chip->Writes(kAddress));
    EXPECT_TRUE(m_chip->Writes(kControl).empty());
    EXPECT_EQ(STATUS_SUCCESS, m_codec->ProgramRead(0x40, 10, 1, 64, 5, &next, 0, TRUE));
    // Bits 20-22 stay as cached; 0-10 pitch, 23 ten bits, 24-25 field mode, 30-31 set.
    EXPECT_EQ((std::vector<ULONG>{0xFDFFF810u}), m_chip->Writes(kControl));
    EXPECT_EQ(nullptr, next);
}

TEST_F(CodecChannelTest, TimingIsThePlaybackComputationOnTheCodecRegisters)
{
    const SKzResolutionInfo sd = Standard(720, 486, 5, 1);
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, m_codec->SetTiming(&sd, TRUE));
    // The loop relies on the timing roles being consecutive enumerators from keKzkVideoTiming to
    // keKzkVideoTimingTotal; the same difference gives the padding register's address below.
    for (ULONG role = keKzkVideoTiming; role <= keKzkVideoTimingTotal; ++role)
        Register(static_cast<EKzkVideoRegister>(role), kTimingBase + 4 * (role - keKzkVideoTiming));
    m_chip->ClearLog();
    KzWdmDebugLogClear();
    EXPECT_EQ(STATUS_SUCCESS, m_codec->SetTiming(&sd, TRUE));
    EXPECT_EQ((std::vector<ULONG>{0x0u, 0x101F1u}), m_chip->Writes(kTimingBase));
    // The padding word packs two values: 224 in the low half and 22 (0x16) in the high half.
    EXPECT_EQ((std::vector<ULONG>{224u | 0x160000u}), m_chip->Writes(kTimingBase + 4 * (keKzkVideoTimingPadding -
                                                                                        keKzkVideoTiming)));
    EXPECT_EQ(std::string::npos, KzWdmDebugLogText().find("HPadding"));
}

TEST_F(CodecChannelTest, PositionBuffersAndFlags)
{
    Register(keKzkVideoPosition1, kPosition1);
    Register(keKzkVideoPosition2, kPosition2);
    m_chip->ClearLog();
    EXPECT_EQ(STATUS_SUCCESS, m_codec->SetPosition(5, TRUE, TRUE, TRUE, ~0u));
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{kPosition1, 0x808880D8u}, {kPosition2, 0x83FF8240u}}),
              m_chip->AllWrites());

    ULONGLONG first = 0;
    ULONG second = 0;
    m_codec->SetStoredValues(0x1122334455ull, 66);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, m_codec->GetStoredValues(nullptr, &second));
    EXPECT_EQ(STATUS_SUCCESS, m_codec->GetStoredValues(&first, &second));
    EXPECT_EQ(0x1122334455ull, first);
    EXPECT_EQ(66u, second);

    PVOID buffer = nullptr;
    ULONG length = 0;
    // Without a buffer object the codec counts as busy. With one, IsBusy follows the object's
    // QueryIdle, as the change to STATUS_DEVICE_BUSY further down shows.
    EXPECT_TRUE(m_codec->IsBusy());
    EXPECT_EQ(STATUS_UNSUCCESSFUL, m_codec->GetBuffer(&buffer, &length));
    CCodecBuffer object;
    m_codec->SetBuffer(&object, 4096);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, m_codec->GetBuffer(&buffer, &length));  // no memory yet
    int memory = 0;
    object.buffer = &memory;
    EXPECT_EQ(STATUS_SUCCESS, m_codec->GetBuffer(&buffer, &length));
    EXPECT_EQ(&memory, buffer);
    EXPECT_EQ(4096u, length);
    EXPECT_FALSE(m_codec->IsBusy());
    object.idle = STATUS_DEVICE_BUSY;
    EXPECT_TRUE(m_codec->IsBusy());

    m_codec->SetModeValue(9);
    m_codec->SetFlags(1, 2);
    EXPECT_EQ(9u, m_codec->GetModeValue());
    EXPECT_EQ(1, m_codec->GetFirstFlag());
    EXPECT_EQ(2, m_codec->GetSecondFlag());
    EXPECT_EQ(32u, m_codec->Granularity());
    EXPECT_EQ(0x4000000u, m_codec->DefaultValue());
    EXPECT_EQ(128u, m_codec->Limit());
}

TEST_F(CodecChannelTest, ControlBitsResetAndPulse)
{
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, m_codec->SetLowBits(3));
    Register(keKzkVideoLowBits, kLowBits, 0xFFFFFF80u);
    Register(keKzkVideoEnable, kEnable, 0x10u);
    Register(keKzkVideoReset1, kReset1, 0xFFFFFFFFu);
    Register(keKzkVideoReset2, kReset2, 0x7FFFFFFFu);
    Register(keKzkVideoPulse, kPulse, 0x1u);
    m_chip->ClearLog();
    EXPECT_EQ(STATUS_SUCCESS, m_codec->SetLowBits(0x1FF));
    EXPECT_EQ(STATUS_SUCCESS, m_codec->SetEnable(TRUE));
    // Both registers are changed from their cached values: the low seven bits of 0xFFFFFF80 fill
    // up, and enabling sets bit 0 beside the 0x10 already there.
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{kLowBits, 0xFFFFFFFFu}, {kEnable, 0x11u}}),
              m_chip->AllWrites());
    m_chip->ClearLog();
    // The stall moves the stepped clock by itself, so no helper thread is needed here; 1000 units
    // of 100 ns make the 100 microseconds.
    const ULONGLONG before = KzWdmClockNow();
    EXPECT_EQ(STATUS_SUCCESS, m_codec->SetReset(TRUE));
    EXPECT_EQ(1000u, KzWdmClockNow() - before);  // the 100 microsecond stall
    EXPECT_EQ(STATUS_SUCCESS, m_codec->SetReset(FALSE));
    // Asserting the reset writes the first register with bit 31 clear, then the second; releasing
    // sets the bit again in the opposite order. The second register already had bit 31 clear in
    // its cache and is written all the same.
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{
                  {kReset1, 0x7FFFFFFFu}, {kReset2, 0x7FFFFFFFu}, {kReset2, 0xFFFFFFFFu}, {kReset1, 0xFFFFFFFFu}}),
              m_chip->AllWrites());

    m_chip->ClearLog();
    EXPECT_EQ(STATUS_UNSUCCESSFUL, m_codec->Pulse(2));
    // Pulse(1) waits on the stepped clock, so it runs on a helper thread while this one sees bit 9
    // raised (0x201) and then advances the clock by 1000000 units, 100 ms, to let the register
    // fall back to 0x1.
    CWaitingCall call([&] { m_codec->Pulse(1); });
    EXPECT_EQ((std::vector<ULONG>{0x201u}), m_chip->Writes(kPulse));
    call.Finish(100 * 10000);
    EXPECT_EQ((std::vector<ULONG>{0x201u, 0x1u}), m_chip->Writes(kPulse));
    EXPECT_EQ(2u, m_chip->ReadCount(kPulse));  // before and after
}

TEST_F(CodecChannelTest, HoldReleaseAndOverrideReachTheCaptureListener)
{
    EXPECT_EQ(STATUS_UNSUCCESSFUL, m_codec->HoldCapture());
    EXPECT_EQ(STATUS_UNSUCCESSFUL, m_codec->SetCaptureOverride(TRUE));
    m_codec->SetCapture(m_capture.get());
    // The flag changes even though the call fails for want of a listener, so a failure status here
    // does not mean that nothing happened.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, m_codec->SetCaptureOverride(FALSE));  // no listener, flag still set
    EXPECT_FALSE(m_capture->CodecOverride());
    m_capture->SetRunListener(RecordRun, nullptr);
    EXPECT_EQ(STATUS_SUCCESS, m_codec->HoldCapture());
    EXPECT_TRUE(m_capture->CodecHold());
    m_capture->StopCapture();  // held and not overridden: the listener hears 0
    EXPECT_EQ(STATUS_SUCCESS, m_codec->ReleaseCapture());
    EXPECT_FALSE(m_capture->CodecHold());
    EXPECT_EQ(STATUS_SUCCESS, m_codec->SetCaptureOverride(FALSE));  // not running
    EXPECT_EQ(STATUS_SUCCESS, m_codec->SetCaptureOverride(TRUE));
    // Four calls in order: FALSE from the stop, TRUE from the release, FALSE from switching the
    // override off although it was off already, and TRUE from switching it on. Taking the hold
    // reports nothing.
    EXPECT_EQ((std::vector<BOOLEAN>{FALSE, TRUE, FALSE, TRUE}), g_runs);
}

} // namespace
