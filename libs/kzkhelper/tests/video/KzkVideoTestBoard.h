// What the video tests share: video standard records, recording callbacks of the timing
// objects, a wait on the virtual clock run on a helper thread, and a booted kernel with a
// simulated board that carries timing generators and video channels, its registers reached
// through a mapping of its register window.
#pragma once

#include <wdm.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "KzkIoSpaceMapping.h"
#include "KzkServiceTestBoard.h"
#include "KzkServiceTestChip.h"
#include "KzkTimingGenerator.h"
#include "kzsim/pci_board.h"

bool operator==(const SKzResolutionInfo& a, const SKzResolutionInfo& b);
std::ostream& operator<<(std::ostream& out, const SKzResolutionInfo& s);

inline SKzResolutionInfo Standard(ULONG width, ULONG height, ULONG frameRate, ULONG scanMode)
{
    return {28, width, height, 8, 1, frameRate, scanMode};
}

// Records what the timing objects call.
class CRecordingCallbacks : public IKzkChannelCallback,
                            public IKzkGenlockFollower,
                            public TKzkInterfaceObject<IKzkOutputStandardService> {
public:
    struct SChannelCall {
        ULONG directions;
        SKzResolutionInfo input;
        SKzResolutionInfo output;
        ULONG channel;
    };
    NTSTATUS OnChannelStandards(ULONG directions, const SKzResolutionInfo* input, const SKzResolutionInfo* output,
                                ULONG channel) override
    {
        channelCalls.push_back({directions, *input, *output, channel});
        return STATUS_UNSUCCESSFUL;  // ignored by the timing objects
    }
    NTSTATUS FollowGenlock(const SKzResolutionInfo* standard, ULONG argument) override
    {
        followed.push_back(*standard);
        followArguments.push_back(argument);
        return followResult;
    }
    NTSTATUS OnOutputStandard(const SKzResolutionInfo* output, ULONG reserved, ULONG channel) override
    {
        outputCalls.push_back({reserved, *output, *output, channel});
        return STATUS_UNSUCCESSFUL;  // ignored too
    }

    std::vector<SChannelCall> channelCalls;
    std::vector<SChannelCall> outputCalls;  // directions holds the reserved argument
    std::vector<SKzResolutionInfo> followed;
    std::vector<ULONG> followArguments;
    NTSTATUS followResult = STATUS_SUCCESS;
};

// Runs the call on a thread of its own and returns once it waits in the kernel (the clock
// is stepped): the caller checks the state, then finishes it with Finish.
class CWaitingCall {
public:
    explicit CWaitingCall(std::function<void()> call);
    ~CWaitingCall();
    // Advances the clock by the units and waits for the call to end.
    void Finish(ULONGLONG units);
    bool Ended() const { return m_ended; }

private:
    std::unique_ptr<std::thread> m_thread;
    std::atomic<bool> m_ended{false};
};

// The scripted chip's fixture on the stepped clock.
class CKzkVideoChipTest : public CKzkServiceTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

constexpr ULONGLONG kVideoBoardRegisterBase = 0xF6000000ull;
constexpr ULONG kVideoBoardRegisterSize = 0x4000;
constexpr ULONGLONG kVideoBoardMemoryBase = 0xE6000000ull;
constexpr ULONG kVideoBoardMemorySize = 0x100000;

// A booted kernel on the stepped clock with the board attached and its register window
// mapped; m_window's registers are the board's, by byte offset.
class CKzkVideoBoardTest : public CKzkServiceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    void Step(ULONGLONG units);
    // The board's interrupt status bits among those given.
    ULONG Pending(ULONG bits);
    void ClearPending();

    std::unique_ptr<CKzSimPciBoard> m_board;
    CKzkIoSpaceMapping* m_registers = nullptr;
    CKzkWindowChip* m_window = nullptr;
};
