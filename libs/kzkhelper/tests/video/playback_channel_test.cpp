// The playback channel: the DMA words of each surface kind and the argument checks, the
// progress object's calls, field playback with its vertical offset, colours, modes,
// counters and ancillary windows; with a timing generator, the output's timing (plain and
// scaled), blanking and the listener.
#include <gtest/gtest.h>

#include <cstring>

#include "KzkVideoChannel.h"
#include "KzkVideoTestBoard.h"
#include "kzwdm/clock.h"

namespace {

// Each role has an address of its own, so a logged write identifies the register it went to. The
// eight timing registers sit four bytes apart from 0x240 to 0x25C, which leaves them clear of the
// ancillary range.
enum : ULONG {
    kAddress = 0x200,
    kControl = 0x204,
    kColour1 = 0x208,
    kColour2 = 0x20C,
    kExtra1 = 0x210,
    kExtra2 = 0x214,
    kVertical = 0x218,
    kCounter1 = 0x21C,
    kCounter2 = 0x220,
    kTimingBase = 0x240,  // the timing register and the seven, in role order
    kAncillaryBase = 0x280,
};

// Turns every call into one line of text in a single list, so a test can compare the order across
// methods as well as the arguments. The channel is given the plain address of this object, so the
// object has to live for as long as it is set there.
class CRecordingProgress : public IKzkPlaybackProgress {
public:
    NTSTATUS Arm(BOOLEAN fieldPlayback, ULONG mode, ULONG fieldMode) override
    {
        // A BOOLEAN is promoted to int here, so TRUE is recorded as "1" and not as a character.
        calls.push_back("arm " + std::to_string(fieldPlayback) + " " + std::to_string(mode) + " " +
                        std::to_string(fieldMode));
        return STATUS_SUCCESS;
    }
    // Hands out whatever the test stored in next. With next left null, the caller gets a null
    // buffer and STATUS_NOT_SUPPORTED, so a test that expects a buffer sets next before it
    // programs the channel.
    NTSTATUS NextBuffer(PVOID* buffer, ULONG mode) override
    {
        calls.push_back("next " + std::to_string(mode));
        *buffer = next;
        return next != nullptr ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
    }
    NTSTATUS Position(ULONG argument, ULONG mode) override
    {
        calls.push_back("position " + std::to_string(argument) + " " + std::to_string(mode));
        return STATUS_SUCCESS;
    }
    // Records the width of the standard as proof of which one the channel passed. It reads through
    // the pointer, so a test gives the channel an output standard before it reports a position.
    NTSTATUS Report(ULONG first, ULONG second, const SKzResolutionInfo* standard, ULONG mode) override
    {
        calls.push_back("report " + std::to_string(first) + " " + std::to_string(second) + " " +
                        std::to_string(standard->dwWidth) + " " + std::to_string(mode));
        // STATUS_ALERTED is a success code other than STATUS_SUCCESS, so a test can see that the
        // channel returns this very status and not one of its own.
        return STATUS_ALERTED;
    }
    std::vector<std::string> calls;
    PVOID next = nullptr;
};

// Holds one channel and wires it to registers on the recording chip. Make has to come first,
// because Register and AddTimingRegisters attach registers to the channel it creates.
class PlaybackChannelTest : public CKzkVideoChipTest {
protected:
    // The template parameter lets a derived fixture build a derived channel with the same wiring.
    // The fixture keeps ownership; the returned pointer gives access to the derived type's methods
    // and ends with the fixture or the next Make.
    template <typename TChannel = CKzkPlaybackChannel>
    TChannel* Make(ULONG cached = 0)
    {
        auto* channel = new TChannel(m_manager, 256);
        m_channel.reset(channel);
        // The address register starts with just the top two bits of the cached value. With
        // 0xFFFFFFFF it starts at 0xC0000000, so address 0x1000 is expected on the chip as
        // 0xC0001000.
        Register(keKzkVideoAddress, kAddress, cached & 0xC0000000u);
        Register(keKzkVideoControl, kControl, cached);
        Register(keKzkVideoColour1, kColour1, cached);
        Register(keKzkVideoColour2, kColour2, cached);
        // Emptying the log last means that the first logged write comes from the call under test
        // and not from the setup.
        m_chip->ClearLog();
        return channel;
    }
    // Adds a register with a chosen cached value and attaches it under the given role. Registers
    // added after Make leave the log as it is, so tests that compare the full write list clear it
    // again.
    CKzkRegister* Register(EKzkVideoRegister role, ULONG address, ULONG cached = 0)
    {
        CKzkRegister* reg = m_chip->AddCached(address, cached);
        m_channel->SetRegister(role, reg);
        return reg;
    }
    // Walks the roles from the timing register to the total register, which relies on their enum
    // values being consecutive. The cached value goes to the timing register, and the other seven
    // start at zero.
    void AddTimingRegisters(ULONG cached)
    {
        for (ULONG role = keKzkVideoTiming; role <= keKzkVideoTimingTotal; ++role)
            Register(static_cast<EKzkVideoRegister>(role), kTimingBase + 4 * (role - keKzkVideoTiming),
                     role == keKzkVideoTiming ? cached : 0);
        m_chip->ClearLog();
    }
    // Uses the same formula as AddTimingRegisters, so an expected address and the registered one
    // cannot drift apart.
    static ULONG TimingAddress(EKzkVideoRegister role) { return kTimingBase + 4 * (role - keKzkVideoTiming); }

    std::unique_ptr<CKzkPlaybackChannel> m_channel;
};

// One ProgramPlayback call with its expected status and its writes in order. An empty list means
// that the call is refused before it touches a register.
struct SPlaybackCase {
    const char* name;
    ULONG address;
    ULONG bits;
    ULONG fieldMode;
    ULONG pitch;
    ULONG kind;
    BOOLEAN flag;
    NTSTATUS status;
    std::vector<std::pair<ULONG, ULONG>> writes;
};

class ProgramPlaybackTest : public PlaybackChannelTest, public testing::WithParamInterface<SPlaybackCase> {};

// Starts from a cache of all ones, so each zero in an expected control word marks a bit that the
// call cleared.
TEST_P(ProgramPlaybackTest, WritesAddressAndControl)
{
    const SPlaybackCase& c = GetParam();
    Make(0xFFFFFFFFu);
    // The variable starts with its own address, a value that is not null, so the later check
    // proves that the channel itself cleared it.
    PVOID next = &next;
    EXPECT_EQ(c.status, m_channel->Interface()->ProgramPlayback(c.address, c.bits, c.fieldMode, c.pitch, c.kind, &next,
                                                                0, c.flag));
    EXPECT_EQ(c.writes, m_chip->AllWrites());
    if (NT_SUCCESS(c.status)) {
        EXPECT_EQ(nullptr, next);  // no progress object: no next buffer
    }
}

// In 0xBD0FF968, bits 24-25 hold field mode 1 and the low bits hold the pitch in units of four:
// 1440 / 4 = 360 = 0x168. A pitch of 64 gives 0x010 in the same place. Bit 30 follows the flag:
// set in 0xFECFF810, clear in 0xBD0FF968 and 0xBC9FF800. Bits 20-23 differ by kind: 0 for 5, 0xC
// for 6 and 9 for 53. Kind 1 is refused after the address has gone out, whereas the address 0x1010
// and nine bits are refused before any write.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramPlaybackTest,
    testing::Values(
        SPlaybackCase{"Yuyv", 0x1000, 8, 1, 1440, 5, FALSE, STATUS_SUCCESS,
                      {{kAddress, 0xC0001000u}, {kControl, 0xBD0FF968u}}},
        SPlaybackCase{"Yuayva10BitFlag", 0x100, 10, 2, 64, 6, TRUE, STATUS_SUCCESS,
                      {{kAddress, 0xC0000100u}, {kControl, 0xFECFF810u}}},
        SPlaybackCase{"V210", 0x100, 10, 0, 0, 53, FALSE, STATUS_SUCCESS,
                      {{kAddress, 0xC0000100u}, {kControl, 0xBC9FF800u}}},
        SPlaybackCase{"OtherKindAfterAddress", 0x100, 8, 0, 0, 1, FALSE, STATUS_INVALID_PARAMETER_5,
                      {{kAddress, 0xC0000100u}}},
        SPlaybackCase{"Unaligned", 0x1010, 8, 0, 0, 5, FALSE, STATUS_INVALID_PARAMETER_1, {}},
        SPlaybackCase{"NineBits", 0x1000, 9, 0, 0, 5, FALSE, STATUS_INVALID_PARAMETER_2, {}}),
    [](const testing::TestParamInfo<SPlaybackCase>& info) { return std::string(info.param.name); });

// Fixes the order of the calls for one buffer: arm, then position, then next. The position carries
// the seventh argument of ProgramPlayback, and all three carry the channel's mode, here 2.
TEST_F(PlaybackChannelTest, ProgressObjectIsArmedAndGivesTheNextBuffer)
{
    Make();
    CRecordingProgress progress;
    int buffer = 0;
    progress.next = &buffer;
    m_channel->SetProgress(&progress);
    ASSERT_EQ(STATUS_SUCCESS, m_channel->SetMode(2));
    PVOID next = nullptr;
    // The first arm already reports field playback as 1, although SetFieldPlayback has not been
    // called yet.
    EXPECT_EQ(STATUS_SUCCESS, m_channel->ProgramPlayback(0x100, 8, 3, 64, 6, &next, 9, FALSE));
    EXPECT_EQ(&buffer, next);
    m_channel->SetFieldPlayback(TRUE);
    EXPECT_EQ(STATUS_SUCCESS, m_channel->ProgramPlayback(0x100, 8, 1, 64, 5, &next, 4, FALSE));
    EXPECT_EQ((std::vector<std::string>{"arm 1 2 3", "position 9 2", "next 2", "arm 1 2 1", "position 4 2",
                                        "next 2"}),
              progress.calls);
    m_channel->SetFieldPlayback(FALSE);
    progress.calls.clear();
    EXPECT_EQ(STATUS_SUCCESS, m_channel->ProgramPlayback(0x100, 8, 0, 64, 5, &next, 4, FALSE));
    EXPECT_EQ("arm 0 2 0", progress.calls[0]);

    const SKzResolutionInfo hd = Standard(1920, 1080, 3, 1);
    // ReportPosition passes on the output standard, which reaches the channel through its
    // listener; the 1920 in the recorded line comes from here.
    m_channel->ListenerInterface()->OnChannelStandards(kKzkChannelOutput, &hd, &hd, 1);
    EXPECT_EQ(STATUS_ALERTED, m_channel->ReportPosition(5, 6));
    EXPECT_EQ("report 5 6 1920 2", progress.calls.back());
    // The progress object is local to the test while the channel belongs to the fixture and
    // outlives it, so it is detached before it goes away. Without it, a report fails.
    m_channel->SetProgress(nullptr);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, m_channel->ReportPosition(5, 6));
}

// Builds the channel without Make, so no role has a register.
TEST_F(PlaybackChannelTest, MissingRegistersAreAnInvalidState)
{
    m_channel = std::make_unique<CKzkPlaybackChannel>(m_manager, 256);
    PVOID next = nullptr;
    // Address 0x1010 is also misaligned, yet the answer is the device state and not
    // STATUS_INVALID_PARAMETER_1: the registers are checked before the arguments.
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, m_channel->ProgramPlayback(0x1010, 8, 0, 0, 5, &next, 0, FALSE));
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, m_channel->ProgramSecondWindow(0x100, 8, 0, 0, 0));
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, m_channel->SetMode(1));
    SKzkVideoStatusRecord record{};
    record.size = sizeof(record);
    // Ancillary windows answer STATUS_NOT_SUPPORTED here, unlike the other calls, so a caller can
    // tell an absent feature from a channel that is not set up.
    EXPECT_EQ(STATUS_NOT_SUPPORTED, m_channel->SetAncillaryWindows(&record));
    EXPECT_TRUE(m_chip->AllWrites().empty());
}

// Input and expected registers of one field playback call. The line counts and the offset are
// signed, which is why negative counts can reach the check in FieldPlaybackRefusesEmptyFrames.
struct SFieldCase {
    const char* name;
    ULONG fieldMode;
    BOOLEAN fieldFlag;
    LONG sourceLines;
    LONG destinationLines;
    LONG offset;
    ULONG programmedMode;  // bits 24-25 of the control word
    // The low half is half the destination lines in these cases, 486 / 2 = 243 and 200 / 2 = 100;
    // the high half is the vertical offset worked out in the case's comment.
    ULONG vertical;
};

class FieldPlaybackTest : public PlaybackChannelTest, public testing::WithParamInterface<SFieldCase> {};

TEST_P(FieldPlaybackTest, ProgramsTheFieldAndItsVerticalOffset)
{
    const SFieldCase& c = GetParam();
    Make();
    Register(keKzkVideoVerticalOffset, kVertical);
    m_chip->ClearLog();
    PVOID next = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, m_channel->ProgramFieldPlayback(0x100, 8, c.fieldMode, 64, 5, &next, 0, FALSE,
                                                              c.fieldFlag, c.sourceLines, c.destinationLines,
                                                              c.offset));
    // Asserts the count first because the next line indexes the list; with no control write, index
    // 0 would be out of range.
    ASSERT_EQ(1u, m_chip->Writes(kControl).size());
    // Shifts the field mode down from bits 24-25. It can differ from the mode passed in:
    // OddOffsetModeOne asks for mode 1 and gets 0.
    EXPECT_EQ(c.programmedMode, (m_chip->Writes(kControl)[0] >> 24) & 3);
    EXPECT_EQ((std::vector<ULONG>{c.vertical}), m_chip->Writes(kVertical));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldPlaybackTest,
    testing::Values(
        // o = 242, t = 243, r = 121, k = 0: m even, stays 0 in mode 0; offset 242 - 121.
        SFieldCase{"FrameIntoFields", 0, FALSE, 486, 486, 0, 0, (121u << 16) | 243u},
        // Mode 2 halves the offset of a field: m = 5, r = 50, t = (99 - 49) / 2 - 5.
        SFieldCase{"ModeTwoField", 2, TRUE, 100, 200, 10, 2, (20u << 16) | 100u},
        // Odd offset in mode 1: m = 3 (k = 1 for 485 lines), r = 122 >= 2: m = 4 / 2 - 1, mode 0.
        SFieldCase{"OddOffsetModeOne", 1, FALSE, 485, 486, 2, 0, (120u << 16) | 243u}),
    [](const testing::TestParamInfo<SFieldCase>& info) { return std::string(info.param.name); });

// A source of 0 lines and a destination of -1 lines are both refused before the address or control
// word is written.
TEST_F(PlaybackChannelTest, FieldPlaybackRefusesEmptyFrames)
{
    Make();
    PVOID next = nullptr;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, m_channel->ProgramFieldPlayback(0x100, 8, 0, 64, 5, &next, 0, FALSE, FALSE,
                                                                         0, 486, 0));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, m_channel->ProgramFieldPlayback(0x100, 8, 0, 64, 5, &next, 0, FALSE, FALSE,
                                                                         486, -1, 0));
    EXPECT_TRUE(m_chip->AllWrites().empty());
}

// One colour mode with its status and its writes in order, where an empty list stands for a
// refused mode.
struct SColourCase {
    ULONG mode;
    NTSTATUS status;
    std::vector<std::pair<ULONG, ULONG>> writes;
};

// Both extra colour registers are attached for each case, so a mode that should leave them alone
// would show up in the log.
class ColourModeTest : public PlaybackChannelTest, public testing::WithParamInterface<SColourCase> {};

TEST_P(ColourModeTest, WritesTheModesColours)
{
    const SColourCase& c = GetParam();
    Make();
    Register(keKzkVideoExtraColour1, kExtra1);
    Register(keKzkVideoExtraColour2, kExtra2);
    m_chip->ClearLog();
    EXPECT_EQ(c.status, m_channel->SetColourMode(c.mode));
    EXPECT_EQ(c.writes, m_chip->AllWrites());
    // OverrideActive gives a BOOLEAN, and comparing it with FALSE makes a bool. Mode 2 has to
    // switch the override on, and the other modes in the table leave it off.
    EXPECT_EQ(c.mode == 2, m_channel->OverrideActive() != FALSE);
}

// Mode 1 clears all four registers, the second colour before the first. Mode 2 writes both main
// registers, while 3, 4 and 8 write the first alone. Modes 0 and 9 are refused without a write.
INSTANTIATE_TEST_SUITE_P(
    Modes, ColourModeTest,
    testing::Values(SColourCase{1, STATUS_SUCCESS, {{kColour2, 0}, {kColour1, 0}, {kExtra1, 0}, {kExtra2, 0}}},
                    SColourCase{2, STATUS_SUCCESS, {{kColour1, 0x82008200u}, {kColour2, 0x80008040u}}},
                    SColourCase{3, STATUS_SUCCESS, {{kColour1, 0x82448040u}}},
                    SColourCase{4, STATUS_SUCCESS, {{kColour1, 0x81BC83C0u}}},
                    SColourCase{8, STATUS_SUCCESS, {{kColour1, 0x808880D8u}}},
                    SColourCase{9, STATUS_INVALID_PARAMETER, {}}, SColourCase{0, STATUS_INVALID_PARAMETER, {}}));

// A colour set while the override is off is kept, along with its mask, and goes out once mode 2 is
// chosen.
TEST_F(PlaybackChannelTest, OverrideColourIsWrittenUnderItsMask)
{
    Make(0x12341234u);
    m_channel->SetOverrideColour(4, TRUE, TRUE, FALSE);  // not active: stored only
    EXPECT_TRUE(m_chip->AllWrites().empty());
    EXPECT_EQ(7u, m_channel->ColourMask());
    // The mask is 7, without bit 3 for D, so the upper half of the second register stays at the
    // cached 0x1234 and the lower half becomes 0x8144.
    EXPECT_EQ(STATUS_SUCCESS, m_channel->SetColourMode(2));
    // D keeps the second register's upper half from the cache.
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{kColour1, 0x83C0816Cu}, {kColour2, 0x12348144u}}),
              m_chip->AllWrites());
    m_chip->ClearLog();
    // The mask grows from 7 to 15. Both registers are written again: the first repeats 0x83C0816C
    // from colour 4, and in the second just the upper half changes, from 0x1234 to 0x83FF.
    m_channel->SetOverrideColour(0, FALSE, TRUE, TRUE);  // D alone, written at once
    EXPECT_EQ(15u, m_channel->ColourMask());
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{kColour1, 0x83C0816Cu}, {kColour2, 0x83FF8144u}}),
              m_chip->AllWrites());
}

TEST_F(PlaybackChannelTest, ModeBitsCountersAndAncillaryWindows)
{
    Make(0xFFFFFFFFu);
    EXPECT_EQ(STATUS_SUCCESS, m_channel->SetMode(1));
    EXPECT_EQ(STATUS_SUCCESS, m_channel->SetMode(2));
    EXPECT_EQ(STATUS_SUCCESS, m_channel->SetMode(3));
    EXPECT_EQ(STATUS_INVALID_PARAMETER_1, m_channel->SetMode(4));
    // Bits 28-29 take the mode and bit 31 is cleared, while bit 30 and the rest stay: all ones
    // become 0x5FFFFFFF, 0x6FFFFFFF and 0x7FFFFFFF. The refused mode 4 adds no write and leaves
    // the mode at 3.
    EXPECT_EQ((std::vector<ULONG>{0x5FFFFFFFu, 0x6FFFFFFFu, 0x7FFFFFFFu}), m_chip->Writes(kControl));
    EXPECT_EQ(3u, m_channel->Mode());

    ULONG first = 0;
    ULONG second = 0;
    // The first pointer is mandatory, and this is reported even though no counter register is
    // attached yet.
    EXPECT_EQ(STATUS_INVALID_PARAMETER_1, m_channel->GetCounters(nullptr, &second));
    Register(keKzkVideoCounter1, kCounter1);
    m_chip->Store(kCounter1, 0xABCD1234u);
    // Asking for the second counter without its register is an error, but a null pointer skips it,
    // as the next call shows.
    EXPECT_EQ(STATUS_INVALID_PARAMETER_2, m_channel->GetCounters(&first, &second));
    EXPECT_EQ(STATUS_SUCCESS, m_channel->GetCounters(&first, nullptr));
    // A counter is the low 16 bits of its register, so 0xABCD1234 reads as 0x1234, and 0x0001FFFF
    // further down as 0xFFFF.
    EXPECT_EQ(0x1234u, first);
    Register(keKzkVideoCounter2, kCounter2);
    m_chip->Store(kCounter2, 0x0001FFFFu);
    EXPECT_EQ(STATUS_SUCCESS, m_channel->GetCounters(&first, &second));
    EXPECT_EQ(0xFFFFu, second);

    SKzkVideoStatusRecord record{};
    record.size = sizeof(record);
    EXPECT_EQ(STATUS_NOT_SUPPORTED, m_channel->SetAncillaryWindows(&record));
    // The windows need these five registers; before they are attached, a well-formed record is
    // answered with STATUS_NOT_SUPPORTED. The status register starts at 0xF2 to show which bits
    // survive.
    for (EKzkVideoRegister role :
         {keKzkVideoGroupA1, keKzkVideoGroupA2, keKzkVideoGroupB1, keKzkVideoGroupB2, keKzkVideoGroupABStatus})
        Register(role, kAncillaryBase + 4 * role, role == keKzkVideoGroupABStatus ? 0xF2u : 0u);
    m_chip->ClearLog();
    record.size = 63;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, m_channel->SetAncillaryWindows(&record));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, m_channel->SetAncillaryWindows(nullptr));
    record.size = sizeof(record);
    record.groupAValid = 1;
    record.groupAFirst = 7;
    record.groupASecond = 8;
    record.groupBFirst = 9;  // not valid: zeros go out
    EXPECT_EQ(STATUS_SUCCESS, m_channel->SetAncillaryWindows(&record));
    // The status register is written last, after the four window values. 0xF2 becomes 0xF1: bit 0
    // is set for the valid group A, bit 1 is cleared for group B, and the upper four bits are
    // kept.
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{kAncillaryBase + 4 * keKzkVideoGroupA1, 7},
                                                    {kAncillaryBase + 4 * keKzkVideoGroupA2, 8},
                                                    {kAncillaryBase + 4 * keKzkVideoGroupB1, 0},
                                                    {kAncillaryBase + 4 * keKzkVideoGroupB2, 0},
                                                    {kAncillaryBase + 4 * keKzkVideoGroupABStatus, 0xF1}}),
              m_chip->AllWrites());
}

// The expected scaled geometry of one standard. The field computed tells whether the padding came
// from the calculation or is the fixed start value for wide standards.
struct SScaledCase {
    SKzResolutionInfo standard;
    ULONG lines;
    ULONG width;
    ULONG padding;
    BOOLEAN computed;
};

class ScaledTimingTest : public testing::TestWithParam<SScaledCase> {};

TEST_P(ScaledTimingTest, LinesWidthAndPadding)
{
    const SScaledCase& c = GetParam();
    SKzkScaledTiming t{};
    KzkComputeScaledTiming(&c.standard, &t);
    EXPECT_EQ(c.lines, t.scaledLines);
    EXPECT_EQ(c.width, t.scaledWidth);
    EXPECT_EQ(c.padding, t.padding);
    EXPECT_EQ(c.computed, t.paddingComputed);
    // The packed words follow from the parts. For 720x486 the total is (243 + 24) << 16 with 720 +
    // 224 + 4 = 948 in the low half, and the padding word is 224 under a fixed 22 in the high
    // half.
    EXPECT_EQ(((c.lines + 24) << 16) | (c.width + c.padding + 4), t.total);
    EXPECT_EQ((c.lines << 16) | c.width, t.scaledSize);
    EXPECT_EQ(c.padding | 0x160000u, t.paddingWord);
}

// Interlaced standards count the lines of one field and then round up to a multiple of 16, so 1080
// gives 540 and then 544, while progressive 1080 gives 1088. Width 2048 is capped at 1920. Growth
// in tens takes 60 steps from 404 to 1004 and 28 steps from 524 to 804.
INSTANTIATE_TEST_SUITE_P(
    Standards, ScaledTimingTest,
    testing::Values(
        // 486 lines keep the field's 243 unaligned; the padding of 720 pixels is 224 and fits.
        SScaledCase{Standard(720, 486, 5, 1), 243, 720, 224, TRUE},
        // 240 lines are not below 176: the field's 120 rounds up to 128; the padding of 480
        // pixels starts at 404 and grows by 10 until the 74.25 MHz clock gives at most 333
        // fields a second.
        SScaledCase{Standard(352, 240, 5, 1), 128, 480, 1004, TRUE},
        // Below 176 lines: 176; the narrowest width; padding from 524 to 804.
        SScaledCase{Standard(160, 120, 3, 3), 176, 320, 804, TRUE},
        // Wide standards start at 122, which is enough.
        SScaledCase{Standard(1920, 1080, 3, 1), 544, 1920, 122, FALSE},
        SScaledCase{Standard(1920, 1080, 3, 3), 1088, 1920, 122, FALSE},
        SScaledCase{Standard(2048, 1080, 3, 3), 1088, 1920, 122, FALSE}));

class PlaybackTimingTest : public PlaybackChannelTest {
protected:
    // The cached value goes to the timing register; the address, control and colour registers
    // start at zero.
    CKzkPlaybackCrtcChannel* MakeTimed(ULONG cached)
    {
        CKzkPlaybackCrtcChannel* channel = Make<CKzkPlaybackCrtcChannel>();
        AddTimingRegisters(cached);
        return channel;
    }
};

// The generator is stopped first by clearing bit 0, 0x31 to 0x30, then the seven registers are
// loaded, and the last write, 0x101F1, starts it with custom timing.
TEST_F(PlaybackTimingTest, ScaledTimingWritesTheSevenRegistersAndShowsThePadding)
{
    CKzkPlaybackCrtcChannel* channel = MakeTimed(0x00000031u);
    const SKzResolutionInfo sd = Standard(720, 486, 5, 1);
    // Clears the debug text so that the padding line found below must come from this call.
    KzWdmDebugLogClear();
    EXPECT_EQ(STATUS_SUCCESS, channel->SetOutputTiming(&sd, TRUE));
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{
                  {TimingAddress(keKzkVideoTiming), 0x30u},
                  {TimingAddress(keKzkVideoTimingSize), (486u << 15) | 720u},
                  {TimingAddress(keKzkVideoTimingActive), (486u << 15) | 720u},
                  {TimingAddress(keKzkVideoTimingOffset), 0u},
                  {TimingAddress(keKzkVideoTimingScaledSize), (243u << 16) | 720u},
                  {TimingAddress(keKzkVideoTimingPadding), 224u | 0x160000u},
                  {TimingAddress(keKzkVideoTimingSync), 0x20004u},
                  {TimingAddress(keKzkVideoTimingTotal), (720u + 224 + 4) | ((243u + 24) << 16)},
                  {TimingAddress(keKzkVideoTiming), 0x101F1u}}),
              m_chip->AllWrites());
    EXPECT_NE(std::string::npos, KzWdmDebugLogText().find("Calculated Values -> HPadding[224]"));

    m_chip->ClearLog();
    const SKzResolutionInfo hd = Standard(1920, 1080, 3, 1);  // code 3
    EXPECT_EQ(STATUS_SUCCESS, channel->SetOutputTiming(&hd, FALSE));
    // Plain timing stops the generator with its old bits, 0x101F0, and then writes code 3 and the
    // run bit together: 3 << 4 | 1 = 0x31. The count of two proves that the seven registers stay
    // untouched.
    EXPECT_EQ((std::vector<ULONG>{0x101F0u, 0x31u}), m_chip->Writes(TimingAddress(keKzkVideoTiming)));
    EXPECT_EQ(2u, m_chip->AllWrites().size());

    SKzResolutionInfo bad = hd;
    // The record's first field holds its size, 28, so 27 makes it invalid.
    bad.dwSize = 27;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, channel->SetOutputTiming(&bad, FALSE));
    // One absent timing register is enough to refuse the call, even for plain timing, which would
    // not write to it.
    channel->SetRegister(keKzkVideoTimingSync, nullptr);
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, channel->SetOutputTiming(&hd, FALSE));
}

TEST_F(PlaybackTimingTest, ListenerRestartsTheOutputWithItsCode)
{
    CKzkPlaybackCrtcChannel* channel = MakeTimed(0x000101F1u);
    const SKzResolutionInfo p720 = Standard(1280, 720, 8, 3);  // code 6
    IKzkStandardListener* listener = channel->ListenerInterface();
    // The channel drives an output, so a change on the input side succeeds without a write.
    EXPECT_EQ(STATUS_SUCCESS, listener->OnChannelStandards(kKzkChannelInput, &p720, &p720, 2));
    EXPECT_TRUE(m_chip->AllWrites().empty());
    EXPECT_EQ(STATUS_SUCCESS, listener->OnChannelStandards(kKzkChannelOutput, &p720, &p720, 2));
    // Unlike SetOutputTiming, the restart takes three steps: stop, load code 6 with the run bit
    // still clear (0x60), then run (0x61).
    EXPECT_EQ((std::vector<ULONG>{0x101F0u, 0x60u, 0x61u}), m_chip->Writes(TimingAddress(keKzkVideoTiming)));
    EXPECT_EQ(p720, channel->OutputStandard());
    channel->SetRegister(keKzkVideoTiming, nullptr);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, listener->OnChannelStandards(kKzkChannelOutput, &p720, &p720, 2));
}

// Each step builds on the register values and flags left by the one before, so the order of the
// calls matters. The standard and mode 3 are set first, because Blank has to bring both back.
TEST_F(PlaybackTimingTest, BlankingFollowsTheClientAndFamilyFlags)
{
    CKzkPlaybackCrtcChannel* channel = MakeTimed(0x00000001u);
    const SKzResolutionInfo hd = Standard(1920, 1080, 3, 1);  // code 3
    channel->ListenerInterface()->OnChannelStandards(kKzkChannelOutput, &hd, &hd, 1);
    ASSERT_EQ(STATUS_SUCCESS, channel->SetMode(3));
    m_chip->ClearLog();

    // Unblank with the family's blank set and keep clear: custom timing, bit 29 cleared.
    channel->SetFamilyFlags(TRUE, FALSE);
    EXPECT_EQ(STATUS_SUCCESS, channel->Interface()->Unblank());
    EXPECT_EQ((std::vector<ULONG>{0x30u, 0x101F0u, 0x101F1u}), m_chip->Writes(TimingAddress(keKzkVideoTiming)));
    EXPECT_EQ((std::vector<ULONG>{0x10000000u}), m_chip->Writes(kControl));
    m_chip->ClearLog();
    // Blank while the family blanks does nothing.
    EXPECT_EQ(STATUS_SUCCESS, channel->Interface()->Blank());
    EXPECT_TRUE(m_chip->AllWrites().empty());
    EXPECT_FALSE(channel->ClientHold());
    // Otherwise the client holds the path: the mode and the output's code come back.
    channel->SetFamilyFlags(FALSE, FALSE);
    // Blank undoes what Unblank changed: the control word returns from 0x10000000 to 0x30000000,
    // mode 3, and the generator from custom timing to code 3.
    EXPECT_EQ(STATUS_SUCCESS, channel->Interface()->Blank());
    EXPECT_TRUE(channel->ClientHold());
    EXPECT_EQ((std::vector<ULONG>{0x101F0u, 0x30u, 0x31u}), m_chip->Writes(TimingAddress(keKzkVideoTiming)));
    EXPECT_EQ((std::vector<ULONG>{0x30000000u}), m_chip->Writes(kControl));
    // While held the family's colours are not written.
    m_chip->ClearLog();
    channel->SetColours(1, TRUE, FALSE, FALSE, 1);
    EXPECT_TRUE(m_chip->AllWrites().empty());
    // This Unblank ends the hold. With the family's blank clear it writes nothing, as the list
    // below holds just the three writes of SetColours.
    EXPECT_EQ(STATUS_SUCCESS, channel->Interface()->Unblank());
    channel->SetColours(1, TRUE, FALSE, FALSE, 1);
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{
                  {kColour1, 0x82008200u}, {kColour2, 0x00008040u}, {kControl, 0xF0000000u}}),
              m_chip->AllWrites());
    m_chip->ClearLog();
    // The output's code is kept, so a restart is just bit 0 going off and on again.
    channel->RestartTiming();
    EXPECT_EQ((std::vector<ULONG>{0x30u, 0x31u}), m_chip->Writes(TimingAddress(keKzkVideoTiming)));
}

} // namespace
