// The engine list across processes: an engine of another process holds an external box,
// and when that process is killed its entries leave the list of the survivor.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <windows.h>

#include <KzResultCodes.h>
#include <KzqRecordBuilders.h>

#include "enginelist/KzqEngineListManager.h"

namespace {

// This bounds each wait of the tests. The peer waits just as long for its exit event, so a peer
// left without a signal unregisters and ends by itself with code 6.
constexpr DWORD kWaitMs = 60000;

// A peer process that registers one engine and holds it.
class CPeer
{
public:
    // The events are created before the process starts, and the peer's CreateEventA with the same
    // names opens these same objects. Both are manual-reset, so a signal set before the other side
    // begins to wait is not lost.
    CPeer(const std::string& name, ULONG profileType, ULONG boardIndex)
        : m_hRegistered(CreateEventA(nullptr, TRUE, FALSE, (name + "-registered").c_str()))
        , m_hExit(CreateEventA(nullptr, TRUE, FALSE, (name + "-exit").c_str()))
    {
        // The program path is quoted so that a space in it does not split it. The name is not
        // quoted and must hold no space, because the peer returns 2 unless it gets exactly three
        // arguments, such as kzqEngineListPeer 21 0.
        std::string line = "\"" KZQ_ENGINE_LIST_PEER "\" " + name + " " + std::to_string(profileType) + " " +
                           std::to_string(boardIndex);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        m_bStarted = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                    &m_oInfo) != FALSE;
    }
    ~CPeer()
    {
        // This also works after Kill(): nobody reads the event any more, and a wait on an ended
        // process returns at once.
        if (m_bStarted) {
            SetEvent(m_hExit);
            // A peer that gets the event unregisters its engine before it ends, so killing is only
            // the fallback for one that hangs.
            if (WaitForSingleObject(m_oInfo.hProcess, kWaitMs) != WAIT_OBJECT_0)
                Kill();
            WaitForSingleObject(m_oInfo.hProcess, kWaitMs);
            CloseHandle(m_oInfo.hThread);
            CloseHandle(m_oInfo.hProcess);
        }
        CloseHandle(m_hRegistered);
        CloseHandle(m_hExit);
    }
    CPeer(const CPeer&) = delete;
    CPeer& operator=(const CPeer&) = delete;

    bool Started() const { return m_bStarted; }
    // The peer registered, or ended without registering (false).
    bool WaitRegistered()
    {
        // The event stands first because the lowest signalled index is reported: a peer that
        // registered and then died still counts as registered. The process handle ends the wait
        // early when the peer fails, for instance with code 5. Check Started() first, since
        // without a process this handle is null.
        HANDLE handles[] = {m_hRegistered, m_oInfo.hProcess};
        return WaitForMultipleObjects(2, handles, FALSE, kWaitMs) == WAIT_OBJECT_0;
    }
    void Kill()
    {
        // SIGKILL leaves the peer no chance to reach UnregisterEngine, so its entries are still
        // listed when it dies. The wait makes sure that the process is gone before the caller
        // looks at the list.
        kill(static_cast<pid_t>(m_oInfo.dwProcessId), SIGKILL);
        WaitForSingleObject(m_oInfo.hProcess, kWaitMs);
    }

private:
    HANDLE m_hRegistered;
    HANDLE m_hExit;
    PROCESS_INFORMATION m_oInfo{};
    bool m_bStarted = false;
};

std::vector<SKzqEngineListEntry> Entries(CKzqEngineListManager* manager)
{
    // The buffer has room for the full list and is then cut to the number GetEntries returned. The
    // result is a snapshot that does not follow later changes.
    std::vector<SKzqEngineListEntry> entries(KZQ_ENGINE_LIST_SLOTS);
    entries.resize(manager->GetEntries(entries.data(), KZQ_ENGINE_LIST_SLOTS));
    return entries;
}

// Waits until the list holds count entries; the clean-up runs on the channel's thread.
bool WaitForCount(CKzqEngineListManager* manager, size_t count)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (Entries(manager).size() != count) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(KzqEngineListProcesses, AKilledProcessLeavesTheListAndFreesItsBox)
{
    TKzSmartPtr<CKzqEngineListManager> manager = CKzqEngineListManager::GetInstance();
    ASSERT_TRUE(manager != nullptr);
    ASSERT_TRUE(manager->HasList());
    const ULONG self = manager->GetParticipantID();

    SKzHardwareProfileInformation information{};
    ULONG before = 0;
    const SKzQuorEngineCreationDescription io = KzqEngineCreationDescription(3, 0);
    ASSERT_EQ(manager->RegisterEngine(&io, &information, &before), S_OK);

    CPeer peer("kzqEngineListPeer", 21, 0);
    ASSERT_TRUE(peer.Started());
    ASSERT_TRUE(peer.WaitRegistered());

    // The peer's engine holds the box of board 0 and the GPU.
    std::vector<SKzqEngineListEntry> entries = Entries(manager);
    // Profile 3 of this process takes one entry, and the peer's profile 21 takes two, listed as
    // component types 20 and 11. The sum of 3 holds only if the list was empty at the start.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].ulComponentType, 20u);
    EXPECT_EQ(entries[2].ulComponentType, 11u);
    // Engine ids are numbered across the processes: the peer's engine follows the one registered
    // here.
    EXPECT_EQ(entries[1].ulEngineId, before + 1);
    EXPECT_NE(entries[1].ulParticipantId, self);
    EXPECT_EQ(entries[2].ulParticipantId, entries[1].ulParticipantId);
    EXPECT_EQ(entries[2].bGpuOwner, 1);
    EXPECT_FALSE(manager->IsProfileAvailable(20, 0));
    EXPECT_TRUE(manager->IsProfileAvailable(20, 1));

    // The odd start value shows that a refused registration leaves the caller's id untouched.
    ULONG refused = 0x5A5A5A5A;
    const SKzQuorEngineCreationDescription sameBox = KzqEngineCreationDescription(26, 0);
    EXPECT_EQ(manager->RegisterEngine(&sameBox, &information, &refused), KZ_E_ENGINE_ALREADY_CREATED);
    EXPECT_EQ(refused, 0x5A5A5A5Au);
    ULONG after = 0;
    const SKzQuorEngineCreationDescription le = KzqEngineCreationDescription(10, 0);
    ASSERT_EQ(manager->RegisterEngine(&le, &information, &after), S_OK);
    EXPECT_TRUE(manager->IsGpuHeldByOtherEngine(after));

    peer.Kill();
    // The peer's two entries go, and the entries of profiles 3 and 10 stay in their order.
    ASSERT_TRUE(WaitForCount(manager, 2));
    entries = Entries(manager);
    EXPECT_EQ(entries[0].ulComponentType, 3u);
    EXPECT_EQ(entries[0].ulEngineId, before);
    EXPECT_EQ(entries[1].ulComponentType, 10u);
    EXPECT_EQ(entries[1].ulEngineId, after);
    for (const SKzqEngineListEntry& entry : entries)
        EXPECT_EQ(entry.ulParticipantId, self);

    // The box and the GPU are free again.
    EXPECT_TRUE(manager->IsProfileAvailable(26, 0));
    EXPECT_FALSE(manager->IsGpuHeldByOtherEngine(after));
    ULONG box = 0;
    ASSERT_EQ(manager->RegisterEngine(&sameBox, &information, &box), S_OK);
    // Numbering goes on after the last id given out and does not fill the gap the killed peer
    // left.
    EXPECT_EQ(box, after + 1);
}

TEST(KzqEngineListProcesses, TwoProcessesOnTheGpuProfileShareOneFlag)
{
    TKzSmartPtr<CKzqEngineListManager> manager = CKzqEngineListManager::GetInstance();
    ASSERT_TRUE(manager != nullptr);
    CPeer peer("kzqEngineListGpuPeer", 9, 0);
    ASSERT_TRUE(peer.Started());
    ASSERT_TRUE(peer.WaitRegistered());

    SKzHardwareProfileInformation information{};
    ULONG mine = 0;
    const SKzQuorEngineCreationDescription belmo = KzqEngineCreationDescription(9, 1);
    ASSERT_EQ(manager->RegisterEngine(&belmo, &information, &mine), S_OK);
    const std::vector<SKzqEngineListEntry> entries = Entries(manager);
    // Each engine on profile 9 takes two entries: the peer's are 0 and 1, those of this process 2
    // and 3. The peer registered first, so its GPU entry carries the flag.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].bGpuOwner, 1);
    EXPECT_EQ(entries[3].bGpuOwner, 0);
    EXPECT_TRUE(manager->IsGpuHeldByOtherEngine(mine));
    // Asked for the owner itself, the answer is false, because no engine other than the owner
    // holds the GPU.
    EXPECT_FALSE(manager->IsGpuHeldByOtherEngine(entries[1].ulEngineId));
    EXPECT_EQ(manager->FindGpuEntry(mine), -1);
}

}  // namespace
