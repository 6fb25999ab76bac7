// The base serializer: which operation runs next, waiting operations, many waiting
// operations in several chunks, the executor's priority and destruction with operations
// still queued.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include <IKzProcessorSerializer.h>
#include <KzResultCodes.h>

#include "KzqProcessorSerializerBase.h"
#include "KzqSerializerTestSupport.h"

namespace {

// Time-critical executors stay within normal scheduling in the tests.
const int kNoRealTime = setenv("KZ_THREAD_NO_REALTIME", "1", 1);

class ProcessorSerializerBase : public CKzqSerializerTest
{
protected:
    void SetUp() override
    {
        CKzqSerializerTest::SetUp();
        ASSERT_EQ(CKzqProcessorSerializerBase::Create(0, &m_pSerializer), S_OK);
        ASSERT_TRUE(m_pSerializer != nullptr);
    }
    void TearDown() override
    {
        OpenGate();
        m_pSerializer = nullptr;
        CKzqSerializerTest::TearDown();
    }

    TKzSmartPtr<IKzProcessorSerializer> m_pSerializer;
};

TEST_F(ProcessorSerializerBase, ReadyOperationsRunByUnsignedKeyAndEqualKeysInCueOrder)
{
    CueGate(m_pSerializer);
    // Cued in this order while the executor is held; the key-one-greater neighbour of the
    // equal keys is queued before them.
    const struct
    {
        ULONGLONG key;
        const char* name;
    } cued[] = {{6, "six"},          {5, "five-1"}, {~0ull, "all-ones"}, {5, "five-2"}, {1ull << 63, "top-bit"},
                {0, "zero"},         {5, "five-3"}, {4, "four"},       {5, "five-4"}, {~0ull - 1, "all-ones-less-1"},
                {~0ull, "all-ones-2"}};
    for (const auto& c : cued)
        Cue(m_pSerializer, c.key, c.name);
    OpenGate();
    ASSERT_TRUE(m_pJournal->WaitForCount(1 + std::size(cued)));
    const std::vector<std::string> expected = {"gate",   "zero",    "four",    "five-1",          "five-2",
                                               "five-3", "five-4",  "six",     "top-bit",         "all-ones-less-1",
                                               "all-ones", "all-ones-2"};
    EXPECT_EQ(m_pJournal->Names(), expected);
}

TEST_F(ProcessorSerializerBase, OperationsCuedFromSeveralThreadsRunOneAtATimeOnTheExecutor)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<CKzqTestOperation::SState>> states(kThreads * kPerThread);
    std::set<DWORD> cueing;
    std::mutex cueingLock;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            {
                std::lock_guard<std::mutex> lock(cueingLock);
                cueing.insert(GetCurrentThreadId());
            }
            std::mt19937_64 random(t);
            for (int i = 0; i < kPerThread; ++i)
                states[t * kPerThread + i] = Cue(m_pSerializer, random() % 16, "op" + std::to_string(t));
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(m_pJournal->WaitForCount(kThreads * kPerThread));
    EXPECT_FALSE(m_pJournal->Overlapped());
    const std::vector<DWORD> ran = m_pJournal->Threads();
    EXPECT_EQ(std::set<DWORD>(ran.begin(), ran.end()).size(), 1u);
    EXPECT_EQ(cueing.count(ran.front()), 0u);
    EXPECT_NE(ran.front(), GetCurrentThreadId());
    // Once the executor has ended, the serializer has let go of every operation it ran.
    m_pSerializer = nullptr;
    for (const auto& state : states) {
        EXPECT_EQ(state->executions, 1);
        EXPECT_TRUE(state->destroyed);
    }
}

TEST_F(ProcessorSerializerBase, AnOperationWaitingForItsInputDoesNotHoldBackALargerReadyKey)
{
    CKzqTestEvent input;
    CueGate(m_pSerializer);
    auto waiting = Cue(m_pSerializer, 1, "waiting", input.Get());
    auto ready = Cue(m_pSerializer, 2, "ready");
    OpenGate();
    ASSERT_TRUE(m_pJournal->WaitForCount(2));
    EXPECT_EQ(waiting->executions, 0);
    EXPECT_FALSE(waiting->destroyed);

    // Cued later with a larger key, ready at once: it runs while the first still waits.
    auto later = Cue(m_pSerializer, 3, "later");
    ASSERT_TRUE(m_pJournal->WaitForCount(3));
    EXPECT_EQ(waiting->executions, 0);

    input.Set();
    ASSERT_TRUE(m_pJournal->WaitForCount(4));
    EXPECT_EQ(m_pJournal->Names(), (std::vector<std::string>{"gate", "ready", "later", "waiting"}));
}

TEST_F(ProcessorSerializerBase, AnEmptyQueueWaitsAndTheNextCueRuns)
{
    auto first = Cue(m_pSerializer, 7, "first");
    ASSERT_TRUE(m_pJournal->WaitForCount(1));
    auto second = Cue(m_pSerializer, 3, "second");
    ASSERT_TRUE(m_pJournal->WaitForCount(2));
    EXPECT_EQ(m_pJournal->Names(), (std::vector<std::string>{"first", "second"}));
}

// Entry 0 of the wait list is the wake event, so the operation of key k waits at entry k:
// chunk 0 holds keys 1 to 63, chunk 1 keys 64 to 127, and so on.
TEST_F(ProcessorSerializerBase, WaitingOperationsInEveryChunkRunWhenTheirInputArrives)
{
    constexpr ULONGLONG kWaiting = 200;
    std::vector<std::unique_ptr<CKzqTestEvent>> inputs;
    std::vector<std::shared_ptr<CKzqTestOperation::SState>> states;
    for (ULONGLONG key = 1; key <= kWaiting; ++key) {
        inputs.push_back(std::make_unique<CKzqTestEvent>());
        states.push_back(Cue(m_pSerializer, key, "k" + std::to_string(key), inputs.back()->Get()));
    }
    const ULONGLONG signalled[] = {150, 63, 64, 200, 128, 127, 1, 192, 65};
    size_t done = 0;
    for (ULONGLONG key : signalled) {
        inputs[key - 1]->Set();
        ASSERT_TRUE(m_pJournal->WaitForCount(++done)) << key;
        EXPECT_EQ(m_pJournal->Names().back(), "k" + std::to_string(key));
    }
    for (ULONGLONG key = 1; key <= kWaiting; ++key) {
        const bool ran = std::find(std::begin(signalled), std::end(signalled), key) != std::end(signalled);
        EXPECT_EQ(states[key - 1]->executions, ran ? 1 : 0) << key;
    }
}

TEST_F(ProcessorSerializerBase, ANullOperationIsRefusedAndOnlyTheSerializerInterfaceIsAnswered)
{
    EXPECT_EQ(m_pSerializer->CueOperation(nullptr), KZ_E_INVALID_PARAMETER);
    const struct
    {
        const IID* iid;
        HRESULT expected;
    } cases[] = {{&IID_IUnknown, S_OK},
                 {&IID_IKzProcessorSerializer, S_OK},
                 {&IID_IKzProcessorSerializer2, E_NOINTERFACE},
                 {&IID_IKzProcessorSerializerFactory, E_NOINTERFACE}};
    for (const auto& c : cases) {
        IUnknown* answer = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(m_pSerializer->QueryInterface(*c.iid, reinterpret_cast<void**>(&answer)), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(answer, nullptr);
            answer->Release();
        }
        else {
            EXPECT_EQ(answer, nullptr);
        }
    }
    // The queue was not touched: the next operation is the first to run.
    Cue(m_pSerializer, 1, "after");
    ASSERT_TRUE(m_pJournal->WaitForCount(1));
    EXPECT_EQ(m_pJournal->Names(), std::vector<std::string>{"after"});
}

TEST_F(ProcessorSerializerBase, DestroyingFinishesTheRunningOperationAndDropsTheQueuedOnes)
{
    CKzqTestEvent never;
    CueGate(m_pSerializer);
    auto first = Cue(m_pSerializer, 1, "first", never.Get());
    auto second = Cue(m_pSerializer, 2, "second", never.Get());
    std::thread releaser([this] { m_pSerializer = nullptr; });
    OpenGate();
    releaser.join();
    // The gate had run to its end before the release returned.
    EXPECT_EQ(m_pJournal->Names(), std::vector<std::string>{"gate"});
    EXPECT_FALSE(m_pJournal->Overlapped());
    for (const auto& state : {first, second}) {
        EXPECT_EQ(state->executions, 0);
        EXPECT_TRUE(state->destroyed);
    }
}

// An operation that lets go of the last reference to the serializer from its Execute: the
// serializer goes once that operation is done, on its own thread, instead of waiting there
// for its own end.
TEST_F(ProcessorSerializerBase, TheLastReleaseFromInsideAnOperationDestroysTheSerializerAfterIt)
{
    CKzqTestEvent never;
    auto waiting = Cue(m_pSerializer, 1, "waiting", never.Get());
    CKzqTestOperation* last = CKzqTestOperation::Make(m_pJournal, 2, "last");
    IKzProcessorSerializer* serializer = m_pSerializer;
    serializer->AddRef();
    m_pSerializer = nullptr;  // the operation holds the one reference left
    last->SetAction([serializer] { serializer->Release(); });
    auto lastState = last->State();
    ASSERT_EQ(serializer->CueOperation(last), S_OK);
    last->Release();
    for (int i = 0; i < 6000 && !waiting->destroyed; ++i)
        Sleep(10);
    EXPECT_TRUE(waiting->destroyed);
    EXPECT_EQ(waiting->executions, 0);
    EXPECT_EQ(lastState->executions, 1);
    for (int i = 0; i < 6000 && !lastState->destroyed; ++i)
        Sleep(10);
    EXPECT_TRUE(lastState->destroyed);
}

TEST_F(ProcessorSerializerBase, AnOperationCanCueFurtherOperationsFromItsExecute)
{
    CKzqTestOperation* parent = CKzqTestOperation::Make(m_pJournal, 10, "parent");
    IKzProcessorSerializer* serializer = m_pSerializer;
    std::shared_ptr<CKzqTestJournal> journal = m_pJournal;
    parent->SetAction([serializer, journal] {
        for (ULONGLONG key : {12, 11}) {
            CKzqTestOperation* child = CKzqTestOperation::Make(journal, key, "child" + std::to_string(key));
            EXPECT_EQ(serializer->CueOperation(child), S_OK);
            child->Release();
        }
    });
    ASSERT_EQ(m_pSerializer->CueOperation(parent), S_OK);
    parent->Release();
    ASSERT_TRUE(m_pJournal->WaitForCount(3));
    EXPECT_EQ(m_pJournal->Names(), (std::vector<std::string>{"parent", "child11", "child12"}));
}

// The executor asks the engine for a real-time priority from level 15 (taken unsigned); the
// engine refuses levels past 31, and the executor then keeps its normal priority.
TEST(ProcessorSerializerPriority, TheExecutorRunsTimeCriticalForLevels15To31)
{
    ASSERT_EQ(kNoRealTime, 0);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const struct
    {
        LONG level;
        int priority;
    } cases[] = {{0, THREAD_PRIORITY_NORMAL},         {14, THREAD_PRIORITY_NORMAL},
                 {15, THREAD_PRIORITY_TIME_CRITICAL}, {16, THREAD_PRIORITY_TIME_CRITICAL},
                 {31, THREAD_PRIORITY_TIME_CRITICAL}, {32, THREAD_PRIORITY_NORMAL},
                 {-1, THREAD_PRIORITY_NORMAL}};
    for (const auto& c : cases) {
        TKzSmartPtr<IKzProcessorSerializer> serializer;
        ASSERT_EQ(CKzqProcessorSerializerBase::Create(c.level, &serializer), S_OK);
        auto journal = std::make_shared<CKzqTestJournal>();
        CKzqTestOperation* operation = CKzqTestOperation::Make(journal, 0, "priority");
        std::atomic<int> seen{-100};
        operation->SetAction([&seen] { seen = GetThreadPriority(GetCurrentThread()); });
        ASSERT_EQ(serializer->CueOperation(operation), S_OK);
        operation->Release();
        ASSERT_TRUE(journal->WaitForCount(1));
        EXPECT_EQ(seen, c.priority) << c.level;
    }
    CoUninitialize();
}

}  // namespace
