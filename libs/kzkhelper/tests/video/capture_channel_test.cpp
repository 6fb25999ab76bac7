// The capture channel: the DMA, pitch and format words of each surface kind, the argument
// checks, the second window, the proc-amp, time-stamp and information registers, the status
// record, the start/stop listener and the input standard; with a timing generator, its
// restart and its own pitch and formats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KzkVideoChannel.h"
#include "KzkVideoTestBoard.h"

namespace {

enum : ULONG {
    kAddress = 0x100,
    kControl = 0x104,
    kPitch = 0x108,
    kSecondAddress = 0x10C,
    kSecondControl = 0x110,
    kProcAmp = 0x120,  // three
    kTiming = 0x140,
    kInfo = 0x150,
    kTimeLow = 0x160,
    kTimeHigh = 0x164,
    kTimeWord = 0x168,
    kStatusBase = 0x180,  // the status record's registers by role order
};

class CaptureChannelTest : public CKzkVideoChipTest {
protected:
    // Builds a channel of either class around the same registers. The fixture owns it, so a second
    // Make in one test deletes the channel of the first and leaves pointers to it dangling.
    template <typename TChannel>
    TChannel* Make()
    {
        auto* channel = new TChannel(m_manager, 256);
        m_channel.reset(channel);
        // Pitch starts with 0x1234 cached, which shows whether a write keeps old bits: the plain
        // channel overwrites them (0x168), the timed one keeps them in the low half (0x01681234).
        CKzkRegister* pitch = m_chip->AddCached(kPitch, 0x1234);
        m_chip->ClearLog();
        channel->SetCaptureRegisters(pitch, m_chip->Add(kAddress), m_chip->Add(kControl), nullptr, nullptr);
        channel->SetRegister(keKzkVideoTiming, m_chip->Add(kTiming));
        return channel;
    }
    void AddSecondWindow(ULONG cached)
    {
        // Both registers start from the same cached value; with all ones, each bit that the
        // channel clears becomes visible.
        CKzkRegister* address = m_chip->AddCached(kSecondAddress, cached);
        CKzkRegister* control = m_chip->AddCached(kSecondControl, cached);
        m_chip->ClearLog();
        m_channel->SetCaptureRegisters(m_chip->Add(kPitch), m_chip->Add(kAddress), m_chip->Add(kControl), address,
                                       control);
    }
    CKzkRegister* StatusRegister(EKzkVideoRegister role)
    {
        CKzkRegister* reg = m_chip->Add(kStatusBase + 4 * role);
        m_channel->SetRegister(role, reg);
        return reg;
    }
    ULONG StatusAddress(EKzkVideoRegister role) { return kStatusBase + 4 * role; }

    std::unique_ptr<CKzkCaptureChannel> m_channel;
};

struct SProgramCase {
    const char* name;
    bool withTiming;
    ULONG address;
    ULONG bits;
    ULONG fieldMode;
    ULONG pitch;
    ULONG kind;
    NTSTATUS status;
    // Expected address and value pairs in the order written; empty when the call must be refused
    // before touching the chip.
    std::vector<std::pair<ULONG, ULONG>> writes;
};

class ProgramCaptureTest : public CaptureChannelTest, public testing::WithParamInterface<SProgramCase> {};

TEST_P(ProgramCaptureTest, WritesAddressPitchAndControl)
{
    const SProgramCase& c = GetParam();
    IKzkCaptureChannel* channel =
        c.withTiming ? Make<CKzkCaptureCrtcChannel>()->Interface() : Make<CKzkCaptureChannel>()->Interface();
    EXPECT_EQ(c.status, channel->ProgramCapture(c.address, c.bits, 0xFFFF, c.fieldMode, c.pitch, c.kind));
    EXPECT_EQ(c.writes, m_chip->AllWrites());
}

// Pitch is written in units of four bytes: 1440 / 4 = 360 = 0x168, and the timed channel puts it
// in the high half. KindOne10Bit loses the top two address bits. In the control word bit 31 is
// set, ten bits adds bit 23 and the field mode starts at bit 24, so V210 with mode 2 gives
// 0x82900000 against 0x80100000 for 2Vuy at eight bits and mode 0. Address alignment and bit depth
// are checked before any write, but an unsupported kind is refused after address and pitch have
// gone out.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramCaptureTest,
    testing::Values(
        SProgramCase{"Yuyv", false, 0x1000, 8, 1, 1440, 5, STATUS_SUCCESS,
                     {{kAddress, 0x1000}, {kPitch, 0x168}, {kControl, 0x81000000}}},
        SProgramCase{"KindOne10Bit", false, 0xC0000100u, 10, 7, 7680, 1, STATUS_SUCCESS,
                     {{kAddress, 0x100}, {kPitch, 0x780}, {kControl, 0x87E00000}}},
        SProgramCase{"KindThree", false, 0x200, 8, 0, 64, 3, STATUS_SUCCESS,
                     {{kAddress, 0x200}, {kPitch, 0x10}, {kControl, 0x84600000}}},
        SProgramCase{"Yuayva", false, 0x200, 8, 0, 64, 6, STATUS_SUCCESS,
                     {{kAddress, 0x200}, {kPitch, 0x10}, {kControl, 0x84400000}}},
        SProgramCase{"KindTwoAfterAddressAndPitch", false, 0x200, 8, 0, 64, 2, STATUS_UNSUCCESSFUL,
                     {{kAddress, 0x200}, {kPitch, 0x10}}},
        SProgramCase{"V210WithoutTiming", false, 0x200, 10, 0, 64, 53, STATUS_UNSUCCESSFUL,
                     {{kAddress, 0x200}, {kPitch, 0x10}}},
        SProgramCase{"Unaligned", false, 0x1080, 8, 0, 64, 5, STATUS_INVALID_PARAMETER_1, {}},
        SProgramCase{"TwelveBits", false, 0x1000, 12, 0, 64, 5, STATUS_INVALID_PARAMETER_2, {}},
        SProgramCase{"TimingPitchHigh", true, 0x1000, 8, 1, 1440, 5, STATUS_SUCCESS,
                     {{kAddress, 0x1000}, {kPitch, 0x01681234}, {kControl, 0x81000000}}},
        SProgramCase{"TimingV210", true, 0x1000, 10, 2, 1440, 53, STATUS_SUCCESS,
                     {{kAddress, 0x1000}, {kPitch, 0x01681234}, {kControl, 0x82900000}}},
        SProgramCase{"Timing2Vuy", true, 0x1000, 8, 0, 1440, 54, STATUS_SUCCESS,
                     {{kAddress, 0x1000}, {kPitch, 0x01681234}, {kControl, 0x80100000}}}),
    [](const testing::TestParamInfo<SProgramCase>& info) { return std::string(info.param.name); });

TEST_F(CaptureChannelTest, SecondWindowProgramsAndDisablesOnce)
{
    IKzkCaptureChannel* channel = Make<CKzkCaptureChannel>()->Interface();
    EXPECT_EQ(STATUS_NOT_SUPPORTED, channel->ProgramSecondWindow(0x300, 10, 1, 0x41, 0x3F));
    AddSecondWindow(0xFFFFFFFFu);
    EXPECT_EQ(STATUS_SUCCESS, channel->ProgramSecondWindow(0x300, 10, 1, 0x41, 0x3F));
    // The cache starts as all ones, so 0xFDFC1FFF shows what was replaced: field mode 1 clears bit
    // 25, 0x41 is cut to six bits and leaves 1 in bits 12-17, and 0x3F fills bits 0-5. The address
    // keeps its top two cached bits, giving 0xC0000300.
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{
                  {kSecondAddress, 0xC0000300u}, {kSecondControl, 0xFDFC1FFFu}, {kSecondControl, 0xFDFC1FFFu}}),
              m_chip->AllWrites());
    m_chip->ClearLog();
    EXPECT_EQ(STATUS_SUCCESS, channel->ProgramSecondWindow(0, 0, kKzkSecondWindowDisable, 0, 0));
    EXPECT_EQ(STATUS_SUCCESS, channel->ProgramSecondWindow(0, 0, kKzkSecondWindowDisable, 0, 0));
    // Two disables, one pair of writes: the second finds the window already off. Against the last
    // control word, bits 31, 24, 23, 12 and 0-5 drop, which clears the enable, the field mode, the
    // ten-bit flag and both six-bit values.
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{kSecondAddress, 0xC0000000u}, {kSecondControl, 0x7C7C0FC0u}}),
              m_chip->AllWrites());
    m_chip->ClearLog();
    EXPECT_EQ(STATUS_INVALID_PARAMETER_1, channel->ProgramSecondWindow(0x310, 8, 0, 0, 0));
    EXPECT_EQ(STATUS_INVALID_PARAMETER_2, channel->ProgramSecondWindow(0x300, 9, 0, 0, 0));
    EXPECT_TRUE(m_chip->AllWrites().empty());
    // The refused calls enabled it again: a disable writes anew.
    EXPECT_EQ(STATUS_SUCCESS, channel->ProgramSecondWindow(0, 0, kKzkSecondWindowDisable, 0, 0));
    EXPECT_EQ(2u, m_chip->AllWrites().size());
}

TEST_F(CaptureChannelTest, ProcAmpFieldsUseArithmeticShifts)
{
    CKzkCaptureChannel* channel = Make<CKzkCaptureChannel>();
    EXPECT_EQ(STATUS_NOT_SUPPORTED, channel->SetProcAmp(0, 0, 0, 0, 0, 0));
    channel->SetProcAmpRegisters(m_chip->Add(kProcAmp), m_chip->Add(kProcAmp + 4), m_chip->Add(kProcAmp + 8));
    EXPECT_EQ(STATUS_SUCCESS, channel->Interface()->SetProcAmp(0x00100000, 0x1FFFF, -128, 0x3FF80, 256, -256));
    // The second and third registers each pack two arguments, shifted right by 7 and cut to 11
    // bits, the earlier one in the low half. In the third, 256 >> 7 = 2 and -256 >> 7 = -2, which
    // is 0x7FE in 11 bits, giving 0x07FE0002.
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{
                  {kProcAmp, 0x07FF0050u}, {kProcAmp + 4, 0x07FF07FFu}, {kProcAmp + 8, 0x07FE0002u}}),
              m_chip->AllWrites());
    // A new register set clears them.
    channel->SetCaptureRegisters(nullptr, m_chip->Add(kAddress), m_chip->Add(kControl), nullptr, nullptr);
    EXPECT_FALSE(channel->ProcAmpAvailable());
    EXPECT_EQ(STATUS_NOT_SUPPORTED, channel->SetProcAmp(0, 0, 0, 0, 0, 0));
}

TEST_F(CaptureChannelTest, InformationAndTimeStampRegisters)
{
    CKzkCaptureChannel* channel = Make<CKzkCaptureChannel>();
    IKzkCaptureChannel* face = channel->Interface();
    // Nonzero, so that the zeros below show the refused GetTimeStamp clearing its outputs instead
    // of leaving old values.
    ULONG word = 5;
    ULONGLONG stamp = 5;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, face->ReadInfoRegister(&word));
    EXPECT_EQ(STATUS_NOT_SUPPORTED, face->GetTimeStamp(&stamp, &word));
    EXPECT_EQ(0u, stamp);
    EXPECT_EQ(0u, word);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, face->GetTimeStamp(nullptr, &word));
    channel->SetRegister(keKzkVideoInfo, m_chip->Add(kInfo));
    channel->SetRegister(keKzkVideoTimeLow, m_chip->Add(kTimeLow));
    channel->SetRegister(keKzkVideoTimeHigh, m_chip->Add(kTimeHigh));
    channel->SetRegister(keKzkVideoTimeWord, m_chip->Add(kTimeWord));
    m_chip->Store(kInfo, 0xCAFE);
    m_chip->Store(kTimeLow, 0x345678);
    m_chip->Store(kTimeHigh, 0x12);
    m_chip->Store(kTimeWord, 77);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, face->ReadInfoRegister(nullptr));
    EXPECT_EQ(STATUS_SUCCESS, face->ReadInfoRegister(&word));
    EXPECT_EQ(0xCAFEu, word);
    EXPECT_EQ(STATUS_SUCCESS, face->GetTimeStamp(&stamp, &word));
    // The high register supplies bits 32 and up: 0x12 << 32 plus 0x00345678.
    EXPECT_EQ(0x1200345678ull, stamp);
    EXPECT_EQ(77u, word);
    EXPECT_EQ(STATUS_NOT_IMPLEMENTED, face->Reserved7());
}

TEST_F(CaptureChannelTest, StatusRecordReadsOnlyValidGroups)
{
    CKzkCaptureChannel* channel = Make<CKzkCaptureChannel>();
    SKzkVideoStatusRecord record{};
    record.size = sizeof(record);
    EXPECT_EQ(STATUS_NOT_SUPPORTED, channel->GetStatus(&record));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, channel->GetStatus(nullptr));

    for (EKzkVideoRegister role : {keKzkVideoGroupA1, keKzkVideoGroupA2, keKzkVideoGroupB1, keKzkVideoGroupB2,
                                   keKzkVideoGroupABStatus, keKzkVideoGroupC1, keKzkVideoGroupC2,
                                   keKzkVideoGroupCStatus, keKzkVideoLine})
        StatusRegister(role);
    m_chip->Store(StatusAddress(keKzkVideoGroupABStatus), 0x5);  // A valid; B through bit 2
    m_chip->Store(StatusAddress(keKzkVideoGroupCStatus), 0x3);   // C not valid
    m_chip->Store(StatusAddress(keKzkVideoGroupA1), 11);
    m_chip->Store(StatusAddress(keKzkVideoGroupA2), 12);
    m_chip->Store(StatusAddress(keKzkVideoGroupB1), 21);
    m_chip->Store(StatusAddress(keKzkVideoGroupB2), 22);
    m_chip->Store(StatusAddress(keKzkVideoGroupC1), 31);
    // 0x2AB lies in bits 16-27; the top nibble and the low half hold ones, which shows that
    // neither leaks into lineValue.
    m_chip->Store(StatusAddress(keKzkVideoLine), 0xF2ABFFFFu);

    record.size = 60;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, channel->GetStatus(&record));
    // The fill makes stale bytes show: the fields of a group that isn't valid must come back as 0,
    // not 0xEEEEEEEE. It overwrites size too, so size has to be set again before the call.
    std::memset(&record, 0xEE, sizeof(record));
    record.size = sizeof(record);
    ASSERT_EQ(STATUS_SUCCESS, channel->Interface()->GetStatus(&record));
    EXPECT_EQ(64u, record.size);
    EXPECT_EQ(0u, record.reserved0);
    EXPECT_EQ(1, record.groupAValid);
    EXPECT_EQ(11u, record.groupAFirst);
    EXPECT_EQ(12u, record.groupASecond);
    EXPECT_EQ(1, record.groupBValid);
    EXPECT_EQ(21u, record.groupBFirst);
    EXPECT_EQ(22u, record.groupBSecond);
    EXPECT_EQ(0, record.groupCValid);
    EXPECT_EQ(0u, record.groupCFirst);
    // 31 waits in the C register, yet a group that isn't valid is not even read. The AB status
    // register is read a single time, so A and B are judged from the same sample, and the refused
    // call above read nothing.
    EXPECT_EQ(0u, m_chip->ReadCount(StatusAddress(keKzkVideoGroupC1)));
    EXPECT_EQ(1u, m_chip->ReadCount(StatusAddress(keKzkVideoGroupABStatus)));
    EXPECT_EQ(0x2ABu, record.lineValue);
    EXPECT_EQ(1, record.lineValid);
}

struct SRunCall {
    PVOID argument;
    BOOLEAN run;
};
// Global because the listener is a plain function; it outlives a test, so the test that uses it
// clears it first.
std::vector<SRunCall> g_runCalls;

NTSTATUS RecordRun(PVOID argument, BOOLEAN run)
{
    g_runCalls.push_back({argument, run});
    return STATUS_SUCCESS;
}

TEST_F(CaptureChannelTest, StartAndStopTellTheListener)
{
    g_runCalls.clear();
    CKzkCaptureChannel* channel = Make<CKzkCaptureChannel>();
    int context = 0;
    channel->SetRunListener(RecordRun, &context);
    EXPECT_EQ(STATUS_SUCCESS, channel->Interface()->StartCapture());
    EXPECT_TRUE(channel->IsRunning());
    EXPECT_EQ(STATUS_SUCCESS, channel->Interface()->StopCapture());  // the codec overrides
    EXPECT_FALSE(channel->IsRunning());
    channel->SetCodecOverride(FALSE);
    channel->SetCodecHold(TRUE);
    EXPECT_EQ(STATUS_SUCCESS, channel->Interface()->StopCapture());
    // One start and two stops give two calls: the stop under the codec override marks the channel
    // as not running but stays silent, while the later stop, held and not overridden, reports
    // FALSE even though the channel had already stopped.
    ASSERT_EQ(2u, g_runCalls.size());
    EXPECT_EQ(&context, g_runCalls[0].argument);
    EXPECT_EQ(TRUE, g_runCalls[0].run);
    EXPECT_EQ(FALSE, g_runCalls[1].run);
}

TEST_F(CaptureChannelTest, ListenerKeepsTheInputStandardAndRestartsTheTiming)
{
    const SKzResolutionInfo hd = Standard(1920, 1080, 3, 1);  // code 3
    const SKzResolutionInfo sd = Standard(720, 576, 3, 1);    // code 17
    CKzkCaptureChannel* plain = Make<CKzkCaptureChannel>();
    IKzkStandardListener* listener = plain->ListenerInterface();
    EXPECT_EQ(STATUS_SUCCESS, listener->OnChannelStandards(kKzkChannelOutput, &hd, &sd, 1));
    // The first record is kept as the input standard even when the direction flag says output, and
    // the channel without timing programs nothing.
    EXPECT_EQ(hd, plain->InputStandard());
    EXPECT_TRUE(m_chip->AllWrites().empty());
    EXPECT_EQ(STATUS_NOT_IMPLEMENTED, listener->OnGenlockStandard(&hd, 0));

    // This deletes the channel behind plain, so listener has to be fetched again before its next
    // use.
    CKzkCaptureCrtcChannel* timed = Make<CKzkCaptureCrtcChannel>();
    listener = timed->ListenerInterface();
    EXPECT_EQ(STATUS_SUCCESS, listener->OnChannelStandards(kKzkChannelInput, &sd, &hd, 1));
    // The timing register is zeroed before it gets the new word; 0x111 holds the standard's code
    // 17, or 0x11, in its low bits.
    EXPECT_EQ((std::vector<ULONG>{0x0u, 0x111u}), m_chip->Writes(kTiming));
    timed->SetRegister(keKzkVideoTiming, nullptr);
    // Without a timing register the restart fails, but the new standard is stored all the same.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, listener->OnChannelStandards(kKzkChannelInput, &hd, &sd, 1));
    EXPECT_EQ(hd, timed->InputStandard());
    // Both interfaces are one object.
    EXPECT_EQ(1, timed->Interface()->AddRef());
    EXPECT_EQ(2, listener->AddRef());
    EXPECT_EQ(1, timed->Interface()->Release());
}

TEST_F(CaptureChannelTest, DebugSectionsCarryTheLiveCount)
{
    const LONG before = CKzkCaptureChannel::LiveCount();
    CKzkCaptureChannel* channel = Make<CKzkCaptureChannel>();
    EXPECT_EQ(before + 1, CKzkCaptureChannel::LiveCount());
    // The name ends in the live count at construction, so the expected text is built from the
    // count read above instead of a fixed number.
    const std::string number = std::to_string(before + 1);
    EXPECT_EQ("Captur_" + number, channel->Debug().Name());
    m_channel.reset();
    EXPECT_EQ(before, CKzkCaptureChannel::LiveCount());
}

} // namespace
