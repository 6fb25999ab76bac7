// The timing objects: the register sequences of a standard change on each variant, the
// calls to the follower, the chained callback and the output dependent service, the wait
// after a genlock change, and the missing registers.
#include <gtest/gtest.h>

#include "KzkVideoTestBoard.h"
#include "kzwdm/clock.h"

namespace {

constexpr ULONG kOutput = 0x10;
constexpr ULONG kInput = 0x20;
constexpr ULONG kPulse = 0x30;
constexpr ULONG kInputStandard = 0x34;
constexpr ULONG kGenlock = 0x40;
constexpr ULONG kDelay = 0x44;
constexpr ULONG kMode = 0x48;
// Kernel time counts in units of 100 nanoseconds, so one millisecond is 10000 units.
constexpr ULONGLONG kSettle = kKzkGenlockSettleMilliseconds * 10000ull;

const SKzResolutionInfo kHd25 = Standard(1920, 1080, 3, 1);   // code 3
const SKzResolutionInfo kSd = Standard(720, 486, 5, 1);       // code 16
const SKzResolutionInfo k720p = Standard(1280, 720, 7, 3);    // code 6

using TimingObjectsTest = CKzkVideoChipTest;

// The output standard, the third argument, selects the code: kHd25 gives 3 << 4 = 0x30. The input
// standard kSd just travels on to the callback.
TEST_F(TimingObjectsTest, OutputRestartStopsProgramsAndStartsTheGenerator)
{
    CRecordingCallbacks callbacks;
    CKzkIoCallbackCrtc crtc(m_manager);
    CKzkRegister* output = m_chip->AddCached(kOutput, 0);
    output->Write(0xA0000E01u);  // running code 0 with other bits
    m_chip->ClearLog();
    crtc.SetOutputControlRegister(output);
    crtc.SetCallback(&callbacks);
    crtc.SetOutputService(&callbacks);

    IKzkStandardListener* listener = crtc.Interface();
    EXPECT_EQ(STATUS_SUCCESS, listener->OnChannelStandards(kKzkChannelOutput, &kSd, &kHd25, 2));
    // Stop, load the code, run. Bits outside the code and the run bit, here 0xA0000E00, have to
    // survive all three writes.
    EXPECT_EQ((std::vector<ULONG>{0xA0000E00u, 0xA0000E30u, 0xA0000E31u}), m_chip->Writes(kOutput));
    ASSERT_EQ(1u, callbacks.outputCalls.size());
    EXPECT_EQ(kHd25, callbacks.outputCalls[0].output);
    EXPECT_EQ(0u, callbacks.outputCalls[0].directions);
    EXPECT_EQ(2u, callbacks.outputCalls[0].channel);
    ASSERT_EQ(1u, callbacks.channelCalls.size());
    EXPECT_EQ(kSd, callbacks.channelCalls[0].input);
    EXPECT_EQ(STATUS_NOT_IMPLEMENTED, listener->OnGenlockStandard(&kHd25, 0));

    // The input direction alone only reaches the callback.
    m_chip->ClearLog();
    EXPECT_EQ(STATUS_SUCCESS, listener->OnChannelStandards(kKzkChannelInput, &kSd, &kHd25, 2));
    EXPECT_TRUE(m_chip->AllWrites().empty());
    EXPECT_EQ(2u, callbacks.channelCalls.size());
    EXPECT_EQ(1u, callbacks.outputCalls.size());

    crtc.SetOutputControlRegister(nullptr);
    // Without the output register the change fails before the callback is reached, so its count
    // stays at 2.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, listener->OnChannelStandards(kKzkChannelOutput, &kSd, &kHd25, 2));
    EXPECT_EQ(2u, callbacks.channelCalls.size());
}

TEST_F(TimingObjectsTest, IoGeneratorsAreNumberedPerVariant)
{
    // The live count is compared with its starting value, and the inner scope destroys the
    // generators so that the count has to return to it. The lock variant keeps a count of its own,
    // so it takes no number from the other two.
    const LONG before = CKzkIoCallbackCrtc::LiveCount();
    {
        CKzkIoCallbackCrtc first(m_manager);
        CKzkIoCallbackCrtc second(m_manager);
        CKzkIoLockCrtc locked(m_manager);
        EXPECT_EQ(before + 2, CKzkIoCallbackCrtc::LiveCount());
        EXPECT_STREQ("IOCrtc_1", first.CrtcDebug().Name());
        EXPECT_STREQ("IOCrtc_2", second.CrtcDebug().Name());
        EXPECT_EQ(1, CKzkIoLockCrtc::LiveCount());
    }
    EXPECT_EQ(before, CKzkIoCallbackCrtc::LiveCount());
    EXPECT_EQ(0, CKzkIoLockCrtc::LiveCount());
}

// With no registers attached, each direction fails on its own.
TEST_F(TimingObjectsTest, GeneratorWithLockProgramsInputAndOutput)
{
    CKzkIoLockCrtc crtc(m_manager);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, crtc.OnChannelStandards(kKzkChannelInput, &kSd, &kHd25, 1));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, crtc.OnChannelStandards(kKzkChannelOutput, &kSd, &kHd25, 1));
    crtc.SetRegisters(m_chip->Add(kOutput), m_chip->Add(kInput));
    EXPECT_EQ(STATUS_SUCCESS,
              crtc.OnChannelStandards(kKzkChannelInput | kKzkChannelOutput, &k720p, &kSd, 1));
    // The input goes straight from stop to 0x61, while the output also loads its code with the run
    // bit clear: 16 << 4 = 0x100, then 0x101.
    EXPECT_EQ((std::vector<ULONG>{0x0u, 0x61u}), m_chip->Writes(kInput));
    EXPECT_EQ((std::vector<ULONG>{0x0u, 0x100u, 0x101u}), m_chip->Writes(kOutput));
    m_chip->ClearLog();
    // Reuses the code already in the register, so no standard is needed.
    crtc.RestartOutput();
    EXPECT_EQ((std::vector<ULONG>{0x100u, 0x101u}), m_chip->Writes(kOutput));
}

TEST_F(TimingObjectsTest, FullAndInputGeneratorsLoadTheInputStandardAndPulse)
{
    CRecordingCallbacks callbacks;
    CKzkIoFullCrtc full(m_manager);
    CKzkRegister* pulse = m_chip->Add(kPulse);
    full.SetRegisters(m_chip->Add(kOutput), pulse, m_chip->Add(kInputStandard));
    full.SetCallback(&callbacks);
    full.SetOutputService(&callbacks);
    EXPECT_EQ(STATUS_SUCCESS, full.OnChannelStandards(kKzkChannelInput | kKzkChannelOutput, &k720p, &kHd25, 3));
    // The input code is loaded before the pulse, and the output starts last. The pulse writes 0
    // and then 1, so there is a rising edge even when the register was left at 1.
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{
                  {kInputStandard, 6}, {kPulse, 0}, {kPulse, 1}, {kOutput, 0}, {kOutput, 0x30}, {kOutput, 0x31}}),
              m_chip->AllWrites());
    EXPECT_EQ(1u, callbacks.outputCalls.size());
    EXPECT_EQ(1u, callbacks.channelCalls.size());

    m_chip->ClearLog();
    CKzkInputCrtc input(m_manager, "InCrtc");
    input.SetCallback(&callbacks);
    // Missing registers are no error for the input generator: it skips the writes and still calls
    // the callback, which makes the total of 3 below.
    EXPECT_EQ(STATUS_SUCCESS, input.OnChannelStandards(kKzkChannelInput, &kSd, &kHd25, 3));  // no registers
    input.SetRegisters(pulse, nullptr);
    EXPECT_EQ(STATUS_SUCCESS, input.OnChannelStandards(kKzkChannelInput | kKzkChannelOutput, &kSd, &kHd25, 3));
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{kPulse, 0}, {kPulse, 1}}), m_chip->AllWrites());
    EXPECT_EQ(3u, callbacks.channelCalls.size());
    EXPECT_EQ(STATUS_NOT_IMPLEMENTED, input.OnGenlockStandard(&kSd, 0));
}

struct SGenlockCase {
    SKzResolutionInfo standard;
    ULONG cached;
    ULONG written;
};

class GenlockTest : public TimingObjectsTest, public testing::WithParamInterface<SGenlockCase> {};

// Runs the call inside a waiting helper, so the control word can be checked while the call is
// still waiting. This shows that the write comes before the wait.
TEST_P(GenlockTest, ControlWordCarriesCodeAndRateThenTheReferenceSettles)
{
    const SGenlockCase& c = GetParam();
    CKzkGenlockCrtc crtc(m_manager);
    CKzkRegister* control = m_chip->AddCached(kGenlock, c.cached);
    crtc.SetControlRegister(control);
    NTSTATUS status = STATUS_PENDING;
    CWaitingCall call([&] { status = crtc.Interface()->OnGenlockStandard(&c.standard, 0); });
    EXPECT_EQ((std::vector<ULONG>{c.written}), m_chip->Writes(kGenlock));
    // Stops one unit short of the settling time, where the call must still be waiting; the last
    // unit then releases it.
    KzWdmClockAdvance(kSettle - 1);
    EXPECT_FALSE(call.Ended());
    call.Finish(1);
    EXPECT_EQ(STATUS_SUCCESS, status);
}

// The code goes to bits 8-12 and the integer-rate flag to bit 0; other bits are kept. From all
// ones, code 16 at rate 5 gives 0xFFFFF0FE, with bit 0 cleared. At rate 4 the flag is 1, so zero
// becomes 0x1001. Code 12 at rate 8 turns 0x00010001 into 0x00010C00.
INSTANTIATE_TEST_SUITE_P(Rates, GenlockTest,
                         testing::Values(SGenlockCase{Standard(720, 486, 5, 1), 0xFFFFFFFFu, 0xFFFFF0FEu},
                                         SGenlockCase{Standard(720, 486, 4, 1), 0x00000000u, 0x00001001u},
                                         SGenlockCase{Standard(1920, 1080, 8, 3), 0x00010001u, 0x00010C00u},
                                         SGenlockCase{Standard(1280, 720, 6, 3), 0x00000800u, 0x00000801u}));

TEST_F(TimingObjectsTest, GenlockFailuresSkipTheWait)
{
    CRecordingCallbacks callbacks;
    // Each call ends without waiting in the kernel.
    auto withoutWait = [](const std::function<NTSTATUS()>& call) {
        NTSTATUS status = STATUS_PENDING;
        CWaitingCall waiting([&] { status = call(); });
        EXPECT_TRUE(waiting.Ended());
        // If the call is waiting after all, the clock is moved on by the full time, so the test
        // reports a failure and does not hang.
        waiting.Finish(waiting.Ended() ? 0 : kSettle);
        return status;
    };
    CKzkGenlockCrtc plain(m_manager);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, withoutWait([&] { return plain.OnGenlockStandard(&kHd25, 0); }));
    CKzkReadOnlyRegister readOnly(m_chip, kGenlock, 4, nullptr);  // its write fails
    plain.SetControlRegister(&readOnly);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, withoutWait([&] { return plain.OnGenlockStandard(&kHd25, 0); }));

    CKzkGenlockFollowCrtc follow(m_manager);
    // Without a control register the follower is not called either, which is why just one followed
    // call is recorded below.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, withoutWait([&] { return follow.OnGenlockStandard(&kHd25, 7); }));
    follow.SetControlRegister(m_chip->Add(kGenlock));
    follow.SetFollower(&callbacks);
    // The follower's own error is not passed on: the generator answers STATUS_UNSUCCESSFUL and
    // skips the wait.
    callbacks.followResult = STATUS_INVALID_PARAMETER;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, withoutWait([&] { return follow.OnGenlockStandard(&kHd25, 7); }));
    ASSERT_EQ(1u, callbacks.followed.size());
    EXPECT_EQ(kHd25, callbacks.followed[0]);
    EXPECT_EQ(7u, callbacks.followArguments[0]);
    EXPECT_EQ(STATUS_NOT_IMPLEMENTED, follow.OnChannelStandards(kKzkChannelOutput, &kHd25, &kHd25, 1));
}

TEST_F(TimingObjectsTest, DelayGeneratorWritesModeOnlyForTheStandardDefinitionCodes)
{
    CRecordingCallbacks callbacks;
    CKzkGenlockDelayCrtc crtc(m_manager, "GenDly");
    EXPECT_EQ(STATUS_UNSUCCESSFUL, crtc.OnGenlockStandard(&kSd, 0));
    CKzkRegister* mode = m_chip->Add(kMode);
    crtc.SetRegisters(mode, m_chip->Add(kDelay), m_chip->Add(kGenlock));
    crtc.SetFollower(&callbacks);
    // Gives the mode register an old value, so the write of 16 shows that bit 16 does not survive.
    mode->Write(0x10000u);
    m_chip->ClearLog();
    {
        CWaitingCall call([&] { crtc.OnGenlockStandard(&kSd, 0); });
        call.Finish(kSettle);
    }
    // Code 16 goes to mode and delay as it is, and to the genlock word as 16 << 8 = 0x1000, with
    // bit 0 clear for rate 5.
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{kMode, 16}, {kDelay, 16}, {kGenlock, 0x1000}}),
              m_chip->AllWrites());
    m_chip->ClearLog();
    NTSTATUS status = STATUS_PENDING;
    {
        CWaitingCall call([&] { status = crtc.OnGenlockStandard(&kHd25, 5); });
        call.Finish(kSettle);
    }
    EXPECT_EQ(STATUS_SUCCESS, status);
    // Code 3 leaves the mode register alone. The genlock word is 3 << 8 with the integer-rate
    // flag, 0x301, so the earlier code 16 has been cleared.
    EXPECT_EQ((std::vector<std::pair<ULONG, ULONG>>{{kDelay, 3}, {kGenlock, 0x301}}), m_chip->AllWrites());
    EXPECT_EQ(2u, callbacks.followed.size());
}

} // namespace
