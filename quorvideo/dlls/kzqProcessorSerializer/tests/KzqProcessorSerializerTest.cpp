// The processor serializer: one per process, and its executions under the named mutex that
// it shares with the processor serializers of other processes, also when one of them dies
// holding it.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <KzResultCodes.h>

#include "KzqProcessorSerializer.h"
#include "KzqProcessorSerializerBase.h"
#include "KzqSerializerTestSupport.h"
#include "KzqSharedTurns.h"

namespace {

// The executor thread of a serializer, as an operation sees it.
DWORD ExecutorOf(IKzProcessorSerializer* serializer)
{
    auto journal = std::make_shared<CKzqTestJournal>();
    CKzqTestOperation* operation = CKzqTestOperation::Make(journal, 0, "where");
    EXPECT_EQ(serializer->CueOperation(operation), S_OK);
    operation->Release();
    EXPECT_TRUE(journal->WaitForCount(1));
    const std::vector<DWORD> threads = journal->Threads();
    return threads.empty() ? 0 : threads.front();
}

// The peer process, ended (killed if need be) when the object goes.
class CKzqPeer
{
public:
    explicit CKzqPeer(const std::string& arguments)
    {
        std::string line = "\"" KZQ_PROCESSOR_SERIALIZER_PEER "\" " + arguments;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        m_bStarted = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                    &m_oInfo) != FALSE;
    }
    ~CKzqPeer()
    {
        if (!m_bStarted)
            return;
        if (WaitForSingleObject(m_oInfo.hProcess, kKzqTestWaitMs) != WAIT_OBJECT_0)
            Kill();
        CloseHandle(m_oInfo.hThread);
        CloseHandle(m_oInfo.hProcess);
    }
    CKzqPeer(const CKzqPeer&) = delete;
    CKzqPeer& operator=(const CKzqPeer&) = delete;

    bool Started() const { return m_bStarted; }
    HANDLE Process() const { return m_oInfo.hProcess; }
    void Kill()
    {
        kill(static_cast<pid_t>(m_oInfo.dwProcessId), SIGKILL);
        WaitForSingleObject(m_oInfo.hProcess, kKzqTestWaitMs);
    }
    // The exit code once ended, -1 when it did not end in time.
    int ExitCode()
    {
        if (WaitForSingleObject(m_oInfo.hProcess, kKzqTestWaitMs) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(m_oInfo.hProcess, &code);
        return static_cast<int>(code);
    }

private:
    PROCESS_INFORMATION m_oInfo{};
    bool m_bStarted = false;
};

// Waits for event, or for the peer to end first (false).
bool WaitForPeerEvent(HANDLE event, const CKzqPeer& peer)
{
    HANDLE handles[] = {event, peer.Process()};
    return WaitForMultipleObjects(2, handles, FALSE, kKzqTestWaitMs) == WAIT_OBJECT_0;
}

class ProcessorSerializer : public CKzqSerializerTest
{
protected:
    void SetUp() override
    {
        CKzqSerializerTest::SetUp();
        m_hMutex = CreateMutexA(nullptr, FALSE, KZQ_PROCESSOR_SERIALIZER_MUTEX_NAME);
        ASSERT_NE(m_hMutex, nullptr);
    }
    void TearDown() override
    {
        OpenGate();
        CloseHandle(m_hMutex);
        CKzqSerializerTest::TearDown();
    }

    // What another thread gets from a wait on the mutex while an operation of the serializer
    // executes (the mutex is given back at once when obtained).
    DWORD MutexStateDuringExecution(IKzProcessorSerializer* serializer, DWORD waitMs)
    {
        auto journal = std::make_shared<CKzqTestJournal>();
        CKzqTestOperation* operation = CKzqTestOperation::Make(journal, 0, "probe");
        std::atomic<DWORD> seen{0xFFFF};
        HANDLE mutex = m_hMutex;
        operation->SetAction([mutex, &seen, waitMs] {
            std::thread other([mutex, &seen, waitMs] {
                seen = WaitForSingleObject(mutex, waitMs);
                if (seen == WAIT_OBJECT_0 || seen == WAIT_ABANDONED)
                    ReleaseMutex(mutex);
            });
            other.join();
        });
        EXPECT_EQ(serializer->CueOperation(operation), S_OK);
        operation->Release();
        EXPECT_TRUE(journal->WaitForCount(1));
        return seen;
    }

    HANDLE m_hMutex = nullptr;
};

TEST_F(ProcessorSerializer, TheProcessHasOneUntilItsLastReferenceGoes)
{
    TKzSmartPtr<IKzProcessorSerializer> first;
    TKzSmartPtr<IKzProcessorSerializer> second;
    ASSERT_EQ(CKzqProcessorSerializer::Create(16, &first), S_OK);
    ASSERT_EQ(CKzqProcessorSerializer::Create(3, &second), S_OK);
    EXPECT_EQ(static_cast<IKzProcessorSerializer*>(first), static_cast<IKzProcessorSerializer*>(second));
    // The second request's priority was not taken: the executor is still time-critical.
    std::atomic<int> priority{0};
    CKzqTestOperation* operation = CKzqTestOperation::Make(m_pJournal, 0, "priority");
    operation->SetAction([&priority] { priority = GetThreadPriority(GetCurrentThread()); });
    ASSERT_EQ(second->CueOperation(operation), S_OK);
    operation->Release();
    ASSERT_TRUE(m_pJournal->WaitForCount(1));
    EXPECT_EQ(priority, THREAD_PRIORITY_TIME_CRITICAL);

    const DWORD executor = ExecutorOf(first);
    first = nullptr;
    EXPECT_EQ(ExecutorOf(second), executor);  // still alive on the second reference
    second = nullptr;

    TKzSmartPtr<IKzProcessorSerializer> third;
    ASSERT_EQ(CKzqProcessorSerializer::Create(3, &third), S_OK);
    EXPECT_NE(ExecutorOf(third), executor);
    EXPECT_EQ(CKzqProcessorSerializer::Create(3, nullptr), KZ_E_INVALID_PARAMETER);
}

TEST_F(ProcessorSerializer, OnlyTheProcessorSerializerExecutesUnderTheNamedMutex)
{
    TKzSmartPtr<IKzProcessorSerializer> processor;
    TKzSmartPtr<IKzProcessorSerializer> base;
    ASSERT_EQ(CKzqProcessorSerializer::Create(0, &processor), S_OK);
    ASSERT_EQ(CKzqProcessorSerializerBase::Create(0, &base), S_OK);
    EXPECT_EQ(MutexStateDuringExecution(processor, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The processor serializer gives the mutex back after its execution; the base serializer's
    // operation runs meanwhile and after, without it.
    EXPECT_EQ(MutexStateDuringExecution(base, kKzqTestWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(m_hMutex, kKzqTestWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
    ReleaseMutex(m_hMutex);
}

TEST_F(ProcessorSerializer, OperationsOfTwoProcessesNeverRunAtTheSameTime)
{
    constexpr int kEach = 40;
    const std::string mappingName = "kzq-serializer-turns";
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(SKzqSharedTurns),
                                        mappingName.c_str());
    ASSERT_NE(mapping, nullptr);
    auto* turns = static_cast<SKzqSharedTurns*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(turns, nullptr);
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "kzq-serializer-go");

    TKzSmartPtr<IKzProcessorSerializer> serializer;
    ASSERT_EQ(CKzqProcessorSerializer::Create(0, &serializer), S_OK);
    {
        CKzqPeer peer("turns kzq-serializer-go " + mappingName + " " + std::to_string(kEach));
        ASSERT_TRUE(peer.Started());
        SetEvent(go);
        for (int i = 0; i < kEach; ++i) {
            CKzqTestOperation* operation = CKzqTestOperation::Make(m_pJournal, i, "turn");
            operation->SetAction([turns] { KzqTakeTurn(turns); });
            ASSERT_EQ(serializer->CueOperation(operation), S_OK);
            operation->Release();
        }
        ASSERT_TRUE(m_pJournal->WaitForCount(kEach));
        EXPECT_EQ(peer.ExitCode(), 0);
    }
    EXPECT_EQ(turns->lExecuted, 2 * kEach);
    EXPECT_EQ(turns->lOverlaps, 0);
    UnmapViewOfFile(turns);
    CloseHandle(mapping);
    CloseHandle(go);
}

// While another process holds the mutex, an operation waits 1000 ms and runs anyway; once
// that process is killed, the next operation takes the abandoned mutex and gives it back.
TEST_F(ProcessorSerializer, AHolderInAnotherProcessDelaysButNeverStopsExecution)
{
    HANDLE holding = CreateEventA(nullptr, TRUE, FALSE, "kzq-serializer-holding");
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "kzq-serializer-release");
    TKzSmartPtr<IKzProcessorSerializer> serializer;
    ASSERT_EQ(CKzqProcessorSerializer::Create(0, &serializer), S_OK);
    {
        CKzqPeer peer("hold kzq-serializer-holding kzq-serializer-release");
        ASSERT_TRUE(peer.Started());
        ASSERT_TRUE(WaitForPeerEvent(holding, peer));

        const auto cued = std::chrono::steady_clock::now();
        std::atomic<std::chrono::steady_clock::duration> started{};
        CKzqTestOperation* delayed = CKzqTestOperation::Make(m_pJournal, 0, "delayed");
        delayed->SetAction([&started, cued] { started = std::chrono::steady_clock::now() - cued; });
        ASSERT_EQ(serializer->CueOperation(delayed), S_OK);
        delayed->Release();
        ASSERT_TRUE(m_pJournal->WaitForCount(1));
        EXPECT_GE(started.load(), std::chrono::milliseconds(CKzqProcessorSerializer::kMutexWaitMs));
        EXPECT_EQ(WaitForSingleObject(peer.Process(), 0), static_cast<DWORD>(WAIT_TIMEOUT));  // still holding

        peer.Kill();
        Cue(serializer, 0, "after the holder died");
        ASSERT_TRUE(m_pJournal->WaitForCount(2));
    }
    // Taken over abandoned and given back: obtained, and no longer abandoned.
    EXPECT_EQ(WaitForSingleObject(m_hMutex, kKzqTestWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
    ReleaseMutex(m_hMutex);
    CloseHandle(holding);
    CloseHandle(release);
}

}  // namespace
