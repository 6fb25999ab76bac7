// Two processes on "SettingsManagerChannel": a setting written in one reaches an observer
// in the other; a synchronous write returns only after every other process acknowledged.
// The other process is the settings peer program (SettingsPeer.cpp).
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "KzResultCodes.h"
#include "KzSettingsTestSupport.h"
#include "KzTestProcess.h"

namespace {

constexpr char kPath[] = "Peer";
constexpr char kName[] = "Value";

// Plays this process's side of each test: the manager has joined the channel, one observer watches
// the single entry, and named events carry signals between the two processes.
class SettingsCrossProcess : public CKzSettingsTest
{
protected:
    void SetUp() override
    {
        CKzSettingsTest::SetUp();
        // Manual-reset and initially unset, so a signal stays visible however late it is looked
        // at. All four exist before a peer is started.
        m_hRemoteSeen = CreateEventA(nullptr, TRUE, FALSE, "SettingsPeerRemoteSeen");
        m_hSeen = CreateEventA(nullptr, TRUE, FALSE, "SettingsPeerSeen");
        m_hReady = CreateEventA(nullptr, TRUE, FALSE, "SettingsPeerReady");
        m_hDone = CreateEventA(nullptr, TRUE, FALSE, "SettingsPeerDone");
        ASSERT_TRUE(m_hRemoteSeen && m_hSeen && m_hReady && m_hDone);
        m_pSettings = Face<IKzSettingsManager>(IID_IKzSettingsManager);
        ASSERT_EQ(Initialize(), S_OK);
        ASSERT_EQ(m_observer.AddObservedEntry(kPath, kName), S_OK);
        // Runs inside OnEntryChanged, so the event means this process has been told. It is set
        // before attaching because calls may come from the receive thread.
        m_observer.m_reaction = [this] { SetEvent(m_hRemoteSeen); };
        ASSERT_EQ(m_pSettings->AttachObserver(&m_observer), S_OK);
    }

    void TearDown() override
    {
        // Null when SetUp stopped early. Detaching precedes closing the handles because the
        // observer's reaction sets one of them.
        if (m_pSettings)
            m_pSettings->DetachObserver(&m_observer);
        for (HANDLE event : {m_hRemoteSeen, m_hSeen, m_hReady, m_hDone}) {
            if (event)
                CloseHandle(event);
        }
        CKzSettingsTest::TearDown();
    }

    static SKzChildResult RunPeer(const char* mode)
    {
        return KzRunProgram({KzTestSettingsPeerPath(), mode, kPath, kName}, {});
    }

    void ExpectToldOnceFromElsewhere()
    {
        // Read without waiting: the call must already be recorded when the peer program has ended.
        const auto calls = m_observer.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].path, kPath);
        EXPECT_EQ(calls[0].name, kName);
        EXPECT_EQ(calls[0].local, 0);
        // Starts at 0, so reading 7 shows that the peer's write is visible here.
        ULONG value = 0;
        EXPECT_EQ(m_pSettings->GetULong(kPath, kName, &value, 0), S_OK);
        EXPECT_EQ(value, 7u);
    }

    IKzSettingsManager* m_pSettings = nullptr;
    CKzTestObserver m_observer;
    HANDLE m_hRemoteSeen = nullptr;
    HANDLE m_hSeen = nullptr;
    HANDLE m_hReady = nullptr;
    HANDLE m_hDone = nullptr;
};

TEST_F(SettingsCrossProcess, ASynchronousWriteElsewhereReturnsAfterThisProcessWasTold)
{
    const SKzChildResult peer = RunPeer("write-sync");
    ASSERT_FALSE(peer.timedOut);
    EXPECT_EQ(peer.exitCode, 0) << peer.output;
    ExpectToldOnceFromElsewhere();
}

TEST_F(SettingsCrossProcess, AnAsynchronousWriteElsewhereIsToldFromItsReceiveThread)
{
    const SKzChildResult peer = RunPeer("write-async");
    ASSERT_FALSE(peer.timedOut);
    EXPECT_EQ(peer.exitCode, 0) << peer.output;
    ExpectToldOnceFromElsewhere();
}

TEST_F(SettingsCrossProcess, ASynchronousWriteHereReturnsAfterTheOtherProcessWasTold)
{
    SKzChildResult peer;
    // RunPeer blocks until the peer ends, so it needs its own thread while this one writes. The
    // result may be read only after the join.
    std::thread runner([&] { peer = RunPeer("observe"); });
    const bool ready = WaitForSingleObject(m_hReady, 30000) == WAIT_OBJECT_0;
    EXPECT_TRUE(ready) << "the peer never joined";
    if (ready) {
        EXPECT_EQ(m_pSettings->SetULong(kPath, kName, 7, false), S_OK);
        // A zero timeout only looks at the event: it must already be set when the synchronous
        // write returns.
        EXPECT_EQ(WaitForSingleObject(m_hSeen, 0), static_cast<DWORD>(WAIT_OBJECT_0))
            << "the write returned before the other process was told";
        const auto calls = m_observer.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].local, 1);
    }
    // Set even if the peer never became ready, and before the join, so that a peer waiting for it
    // can finish.
    SetEvent(m_hDone);
    runner.join();
    EXPECT_FALSE(peer.timedOut);
    EXPECT_EQ(peer.exitCode, 0) << peer.output;
}

} // namespace
