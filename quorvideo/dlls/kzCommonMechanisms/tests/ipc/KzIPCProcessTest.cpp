// Three processes on one channel: this one and two peers (kzcm_ipc_peer). Posts arrive
// in order, a send returns once every other participant has handled it, and a peer
// killed with SIGKILL, whether it had taken the message or not, is reported as departed
// by every survivor and keeps no sender waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "KzIPCPeerCodes.h"
#include "KzIPCTestParticipant.h"

namespace {

using Kind = SKzIPCRecord::EKind;
using Clock = std::chrono::steady_clock;

// The acknowledgement limit of a send. A send that returns in less than half of it did
// not run into it: a sanity bound only, the proof is in the callbacks' order.
constexpr long long kSendLimitMs = 25000;

class CPeerProcess
{
public:
    CPeerProcess(const std::string& channel, const std::string& name)
        : m_hExit(CreateEventA(nullptr, TRUE, FALSE, (name + "-exit").c_str()))
        , m_hHandled(CreateSemaphoreA(nullptr, 0, 1000, (name + "-handled").c_str()))
        , m_hOrdered(CreateSemaphoreA(nullptr, 0, 1000, (name + "-ordered").c_str()))
        , m_hHolding(CreateEventA(nullptr, TRUE, FALSE, (name + "-holding").c_str()))
    {
        std::string line = "\"" KZCM_IPC_PEER "\" " + channel + " " + name;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        m_bStarted = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                    &m_oInfo) != FALSE;
    }
    ~CPeerProcess()
    {
        if (m_bStarted) {
            SetEvent(m_hExit);
            if (WaitForSingleObject(m_oInfo.hProcess, kKzIPCTestWaitMs) != WAIT_OBJECT_0)
                TerminateProcess(m_oInfo.hProcess, 99);
            WaitForSingleObject(m_oInfo.hProcess, kKzIPCTestWaitMs);
            CloseHandle(m_oInfo.hThread);
            CloseHandle(m_oInfo.hProcess);
        }
        for (HANDLE handle : {m_hExit, m_hHandled, m_hOrdered, m_hHolding})
            CloseHandle(handle);
    }
    CPeerProcess(const CPeerProcess&) = delete;
    CPeerProcess& operator=(const CPeerProcess&) = delete;

    bool Started() const { return m_bStarted; }
    DWORD Pid() const { return m_oInfo.dwProcessId; }
    void Kill() { kill(static_cast<pid_t>(m_oInfo.dwProcessId), SIGKILL); }
    // The exit code once the peer has been told to end and has ended.
    DWORD Finish()
    {
        SetEvent(m_hExit);
        if (WaitForSingleObject(m_oInfo.hProcess, kKzIPCTestWaitMs) != WAIT_OBJECT_0)
            return 0xFFFFFFFF;
        DWORD code = 0;
        GetExitCodeProcess(m_oInfo.hProcess, &code);
        return code;
    }
    // Whether the peer has released the semaphore once more (taken here, no waiting).
    bool Handled() { return WaitForSingleObject(m_hHandled, 0) == WAIT_OBJECT_0; }
    bool Ordered() { return WaitForSingleObject(m_hOrdered, 0) == WAIT_OBJECT_0; }
    bool WaitHolding() { return WaitForSingleObject(m_hHolding, kKzIPCTestWaitMs) == WAIT_OBJECT_0; }

private:
    HANDLE m_hExit;
    HANDLE m_hHandled;
    HANDLE m_hOrdered;
    HANDLE m_hHolding;
    PROCESS_INFORMATION m_oInfo{};
    bool m_bStarted = false;
};

// This process's participant with the two peers joined.
class KzIPCThreeProcesses : public testing::Test
{
protected:
    KzIPCThreeProcesses() : m_oSelf("ThreeProcesses") {}

    void SetUp() override
    {
        m_oSelf.InitializeParticipant();
        m_pB = std::make_unique<CPeerProcess>("ThreeProcesses", "peerB");
        m_pC = std::make_unique<CPeerProcess>("ThreeProcesses", "peerC");
        ASSERT_TRUE(m_pB->Started());
        ASSERT_TRUE(m_pC->Started());
        ASSERT_TRUE(m_oSelf.WaitForCount(Kind::Async, 2, kKzIPCPeerHello));
        for (const SKzIPCRecord& hello : m_oSelf.Records(Kind::Async, kKzIPCPeerHello))
            m_oIDs[static_cast<DWORD>(hello.parameter)] = hello.id;
        ASSERT_EQ(m_oIDs.count(m_pB->Pid()), 1u);
        ASSERT_EQ(m_oIDs.count(m_pC->Pid()), 1u);
        m_ulB = m_oIDs[m_pB->Pid()];
        m_ulC = m_oIDs[m_pC->Pid()];
        for (ULONG id : {m_ulB, m_ulC}) {
            bool joined = false;
            for (const SKzIPCRecord& record : m_oSelf.Records(Kind::Join))
                joined = joined || (record.id == id && record.joinedNow);
            EXPECT_TRUE(joined);
        }
    }
    void TearDown() override
    {
        m_pB.reset();
        m_pC.reset();
        m_oSelf.UninitializeParticipant();
    }

    // Sends from another thread, as a caller of the participant would; the milliseconds
    // the send took go to elapsedMs.
    std::thread SendFromAnotherThread(ULONG code, ULONGLONG parameter, bool* result, long long* elapsedMs)
    {
        return std::thread([=, this] {
            const auto start = Clock::now();
            *result = m_oSelf.SendIPMessage(0, nullptr, code, parameter);
            *elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        });
    }

    // Every survivor reports the departure: this participant through OnQuit, peer B
    // through its kKzIPCPeerQuitSeen post.
    void ExpectDepartureSeenByEverySurvivor(ULONG departed)
    {
        ASSERT_TRUE(m_oSelf.WaitFor([departed](const std::vector<SKzIPCRecord>& records) {
            bool quit = false, seenByB = false;
            for (const SKzIPCRecord& record : records) {
                quit = quit || (record.kind == Kind::Quit && record.id == departed);
                seenByB = seenByB || (record.kind == Kind::Async && record.code == kKzIPCPeerQuitSeen &&
                                      record.parameter == departed);
            }
            return quit && seenByB;
        }));
        EXPECT_FALSE(m_oSelf.PostIPMessage(1, &departed, kKzIPCPeerHandled, 0));
    }

    // A later send reaches only the survivor and returns on its acknowledgement.
    void ExpectALaterSendToReachOnlyB()
    {
        bool sent = false;
        long long elapsedMs = 0;
        SendFromAnotherThread(kKzIPCPeerHandled, 0, &sent, &elapsedMs).join();
        EXPECT_TRUE(sent);
        EXPECT_TRUE(m_pB->Handled());
        EXPECT_LT(elapsedMs, kSendLimitMs / 2);
    }

    CKzIPCTestParticipant m_oSelf;
    std::unique_ptr<CPeerProcess> m_pB, m_pC;
    std::map<DWORD, ULONG> m_oIDs;
    ULONG m_ulB = 0, m_ulC = 0;
};

TEST_F(KzIPCThreeProcesses, PostsArriveInOrderAndASendReturnsOnceEveryOtherHasHandledIt)
{
    const ULONGLONG count = 40;
    ASSERT_TRUE(m_oSelf.PostIPMessage(0, nullptr, kKzIPCPeerPostSequence, count));
    ASSERT_TRUE(m_oSelf.WaitForCount(Kind::Async, 2 * count, kKzIPCPeerSequence));
    std::map<ULONG, ULONGLONG> next;
    for (const SKzIPCRecord& record : m_oSelf.Records(Kind::Async, kKzIPCPeerSequence))
        EXPECT_EQ(record.parameter, next[record.id]++) << "from " << record.id;
    EXPECT_EQ(next[m_ulB], count);
    EXPECT_EQ(next[m_ulC], count);

    // Each peer has had every post of the other before this send: one sender, count each.
    ASSERT_TRUE(m_oSelf.SendIPMessage(0, nullptr, kKzIPCPeerReportOrder, (1ull << 32) | count));
    EXPECT_TRUE(m_pB->Ordered());
    EXPECT_TRUE(m_pC->Ordered());

    ASSERT_TRUE(m_oSelf.SendIPMessage(0, nullptr, kKzIPCPeerHandled, 0));
    EXPECT_TRUE(m_pB->Handled());
    EXPECT_TRUE(m_pC->Handled());
    EXPECT_EQ(m_pB->Finish(), 0u);
    EXPECT_EQ(m_pC->Finish(), 0u);
}

// C dies inside its callback for the message: its taken entry is finished by the
// survivor that removes it, which releases the sender.
TEST_F(KzIPCThreeProcesses, APeerKilledWhileHandlingASentMessageIsDepartedAndReleasesTheSender)
{
    bool sent = false;
    long long elapsedMs = 0;
    std::thread sender = SendFromAnotherThread(kKzIPCPeerHoldInSync, m_pC->Pid(), &sent, &elapsedMs);
    const bool holding = m_pC->WaitHolding();
    m_pC->Kill();
    sender.join();
    ASSERT_TRUE(holding);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(m_pB->Handled());
    EXPECT_LT(elapsedMs, kSendLimitMs / 2);
    ExpectDepartureSeenByEverySurvivor(m_ulC);
    ExpectALaterSendToReachOnlyB();
    EXPECT_EQ(m_pB->Finish(), 0u);
}

// C is stuck in an earlier callback and has not taken the message when it is killed.
TEST_F(KzIPCThreeProcesses, APeerKilledBeforeTakingASentMessageReleasesTheSender)
{
    ASSERT_TRUE(m_oSelf.PostIPMessage(0, nullptr, kKzIPCPeerBlock, m_pC->Pid()));
    ASSERT_TRUE(m_pC->WaitHolding());
    bool sent = false;
    long long elapsedMs = 0;
    std::thread sender = SendFromAnotherThread(kKzIPCPeerHandled, 0, &sent, &elapsedMs);
    m_pC->Kill();
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(m_pB->Handled());
    EXPECT_LT(elapsedMs, kSendLimitMs / 2);
    ExpectDepartureSeenByEverySurvivor(m_ulC);
    ExpectALaterSendToReachOnlyB();
    EXPECT_EQ(m_pB->Finish(), 0u);
}

} // namespace
