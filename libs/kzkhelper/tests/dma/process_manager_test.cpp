// The processing-request manager over a fake engine whose room, done count and start
// answers a test sets: ordering, readiness, the busy answer, start failures, reaping in
// batches, cancellation by process and the engine's numbering.
#include <functional>
#include <string>
#include <vector>

#include "KzkDmaEngine.h"
#include "KzkTestMachine.h"

namespace {

// Exercises the request manager without hardware: a fake engine answers starts, free slots and
// done counts from fields the test sets, and records what it starts and completes. Submitted
// requests move from the pending list to the active one as room allows, and a done count takes
// them off the head of the active list into CompleteRequest. The recorded IRQL tells work done
// under the queue lock, at DISPATCH_LEVEL, from completions made after its release, at
// PASSIVE_LEVEL. The fixture owns the requests and must release the engine before deleting them.
struct SCompletion {
    ULONG id;
    NTSTATUS status;
    ULONG value;
    KIRQL irql;
};

class CTestRequest : public CKzkProcessRequest {
public:
    // With recordOwner false the request belongs to no process. Otherwise the tests construct and
    // submit it inside a KzWdmProcessScope when its owner matters.
    CTestRequest(ULONG id, ULONG priority, bool recordOwner = true)
        : CKzkProcessRequest(nullptr, recordOwner), m_id(id), m_priority(priority)
    {
    }
    NTSTATUS Execute() override { return STATUS_SUCCESS; }
    ULONG GetPriority() override { return m_priority; }
    // Runs when the request becomes the head of the active list, with the queue lock held. A
    // callback set here must therefore use the locked calls, such as MarkReadyLocked.
    NTSTATUS OnActivate() override
    {
        ++m_activations;
        m_hookIrql = KeGetCurrentIrql();
        if (m_onActivate)
            m_onActivate();
        return STATUS_SUCCESS;
    }
    NTSTATUS OnDone() override
    {
        ++m_dones;
        return STATUS_SUCCESS;
    }

    ULONG m_id;
    ULONG m_priority;
    ULONG m_activations = 0;
    ULONG m_dones = 0;
    KIRQL m_hookIrql = PASSIVE_LEVEL;
    std::function<void()> m_onActivate;
};

class CFakeEngine : public CKzkProcessManager {
public:
    CFakeEngine() : CKzkProcessManager(nullptr) {}
    // Counts through a pointer so that a test can read the result after the engine is gone.
    ~CFakeEngine() override { ++*m_deletions; }

    // The three answers lead to different ends: busy leaves the request pending, a failure has it
    // completed with that status, and success makes it active.
    NTSTATUS StartRequest(CKzkProcessRequest* request) override
    {
        auto* test = static_cast<CTestRequest*>(request);
        if (test->m_id == m_busyId)
            return kKzkStatusEngineBusy;
        if (test->m_id == m_failId)
            return STATUS_IO_DEVICE_ERROR;
        m_started.push_back(test->m_id);
        return STATUS_SUCCESS;
    }
    NTSTATUS CompleteRequest(CKzkProcessRequest* request, NTSTATUS status, ULONG value) override
    {
        // The IRQL is taken at the moment of the call, which shows whether the manager still held
        // its lock.
        SCompletion completion{static_cast<CTestRequest*>(request)->m_id, status, value, KeGetCurrentIrql()};
        m_completions.push_back(completion);
        if (m_record != nullptr)
            m_record->push_back(completion);
        return status;
    }
    // Room shrinks with every start, as a hardware queue fills.
    ULONG GetFreeSlots() override { return m_room > m_started.size() ? m_room - static_cast<ULONG>(m_started.size()) : 0; }
    ULONG GetDoneCount() override
    {
        // Reading clears the count, so each finished transfer is reported once; otherwise the next
        // reap would take requests that are still running.
        ULONG done = m_done;
        m_done = 0;
        return done;
    }

    // Returns the ids in list order, which is what the ordering tests compare. It sees at most 64
    // requests.
    std::vector<ULONG> Ids(bool pending)
    {
        CKzkProcessRequest* requests[64];
        ULONG count = pending ? SnapshotPending(requests, 64) : SnapshotActive(requests, 64);
        std::vector<ULONG> ids;
        for (ULONG i = 0; i < count; ++i)
            ids.push_back(static_cast<CTestRequest*>(requests[i])->m_id);
        return ids;
    }

    // The number of starts allowed over the engine's whole life, not at one time, because
    // m_started never shrinks. After two starts, raising it to 4 opens two slots even if nothing
    // has finished.
    ULONG m_room = 0;
    ULONG m_done = 0;
    // The default matches no id used in these tests, so nothing is refused until a test picks a
    // request.
    ULONG m_busyId = 0xFFFFFFFFu;
    ULONG m_failId = 0xFFFFFFFFu;
    std::vector<ULONG> m_started;
    std::vector<SCompletion> m_completions;
    // Outlives the engine, for what its last release does.
    std::vector<SCompletion>* m_record = nullptr;
    ULONG m_ownDeletions = 0;
    // Points to the engine's own counter by default, so an engine made without the fixture still
    // has a valid one to increment in its destructor.
    ULONG* m_deletions = &m_ownDeletions;
};

class ProcessManagerTest : public CKzkMachineTest {
protected:
    void SetUp() override
    {
        CKzkMachineTest::SetUp();
        Boot();
        m_engine = new CFakeEngine();
        m_engine->m_deletions = &m_deletions;
        // A new engine holds no reference yet; this one is the fixture's and is given up in
        // TearDown.
        m_engine->AddRef();
    }
    void TearDown() override
    {
        // The last release cancels what is still queued and so touches the requests, which is why
        // they are deleted afterwards. The pointer is null when the test has already released the
        // engine.
        if (m_engine != nullptr)
            m_engine->Release();
        for (CTestRequest* request : m_requests)
            delete request;
        CKzkMachineTest::TearDown();
    }

    // Requests are kept in the order they are made, so m_requests[1] is the second one whatever
    // its id. One made with ready false is held back by the manager until SetReady or
    // MarkReadyLocked.
    CTestRequest* Make(ULONG id, ULONG priority = 0, bool ready = true)
    {
        auto* request = new CTestRequest(id, priority);
        if (ready)
            request->SetReady();
        m_requests.push_back(request);
        return request;
    }

    CFakeEngine* m_engine = nullptr;
    ULONG m_deletions = 0;
    std::vector<CTestRequest*> m_requests;
};

TEST_F(ProcessManagerTest, PriorityModeOrdersThePendingList)
{
    ASSERT_EQ(m_engine->EnablePriorityOrder(), STATUS_SUCCESS);
    for (ULONG priority : {3u, 1u, 2u, 0u})
        EXPECT_EQ(m_engine->Submit(Make(priority, priority)), STATUS_SUCCESS);
    // Lower numbers go first, but 0 goes behind all others: 3, 1, 2, 0 become 1, 2, 3, 0. The room
    // is 0, so nothing leaves the pending list.
    EXPECT_EQ(m_engine->Ids(true), (std::vector<ULONG>{1, 2, 3, 0}));
    // Not while requests are queued.
    EXPECT_EQ(m_engine->EnablePriorityOrder(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_engine->OrderingMode(), static_cast<ULONG>(keKzkOrderPriority));
}

TEST_F(ProcessManagerTest, RequestNotReadyWaitsWhileLaterOnesStart)
{
    m_engine->m_room = 3;
    CTestRequest* waiting = Make(1, 0, false);
    ASSERT_EQ(m_engine->Submit(waiting), STATUS_SUCCESS);
    ASSERT_EQ(m_engine->Submit(Make(2)), STATUS_SUCCESS);
    ASSERT_EQ(m_engine->Submit(Make(3)), STATUS_SUCCESS);
    EXPECT_EQ(m_engine->m_started, (std::vector<ULONG>{2, 3}));
    EXPECT_EQ(m_engine->Ids(true), (std::vector<ULONG>{1}));
    // The first started request became the head and was activated, under the lock.
    EXPECT_EQ(m_requests[1]->m_activations, 1u);
    EXPECT_EQ(m_requests[1]->m_hookIrql, DISPATCH_LEVEL);
    // Request 3 runs behind request 2; activation is for the head alone.
    EXPECT_EQ(m_requests[2]->m_activations, 0u);

    // Readying a request that is already submitted dispatches it at once, into the one slot left
    // of three. The active list follows the order of starting, so it ends up last.
    EXPECT_EQ(waiting->SetReady(), STATUS_SUCCESS);
    EXPECT_EQ(m_engine->m_started, (std::vector<ULONG>{2, 3, 1}));
    EXPECT_EQ(m_engine->Ids(false), (std::vector<ULONG>{2, 3, 1}));
    EXPECT_TRUE(m_engine->Ids(true).empty());
}

TEST_F(ProcessManagerTest, BusyEngineKeepsTheRequestFirstAndStartsNothingAfterIt)
{
    m_engine->m_busyId = 2;
    m_engine->Submit(Make(1));
    m_engine->Submit(Make(2));
    m_engine->Submit(Make(3));
    // The first three were submitted with no room and are all pending. The fourth submission
    // triggers the dispatch, which starts 1, meets busy at 2 and stops with two slots still free.
    m_engine->m_room = 3;
    m_engine->Submit(Make(4));
    EXPECT_EQ(m_engine->m_started, (std::vector<ULONG>{1}));
    EXPECT_EQ(m_engine->Ids(true), (std::vector<ULONG>{2, 3, 4}));
    EXPECT_TRUE(m_engine->m_completions.empty());
}

TEST_F(ProcessManagerTest, StartFailuresAreCompletedAfterTheLockWithTheirStatus)
{
    m_engine->m_room = 4;
    m_engine->m_failId = 2;
    CTestRequest* chain = Make(1);
    CTestRequest* second = Make(2);
    CTestRequest* third = Make(3);
    chain->SetNext(second);
    second->SetNext(third);
    EXPECT_EQ(m_engine->SubmitChain(chain), STATUS_SUCCESS);
    // Unlike a busy answer, a failed start does not stop the dispatch: 3 still starts.
    EXPECT_EQ(m_engine->m_started, (std::vector<ULONG>{1, 3}));
    ASSERT_EQ(m_engine->m_completions.size(), 1u);
    EXPECT_EQ(m_engine->m_completions[0].id, 2u);
    EXPECT_EQ(m_engine->m_completions[0].status, STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(m_engine->m_completions[0].irql, PASSIVE_LEVEL);
    EXPECT_EQ(m_engine->Ids(false), (std::vector<ULONG>{1, 3}));
}

// Hooks run under the queue lock; one that readies another request uses the locked form.
TEST_F(ProcessManagerTest, HooksThatReadyRequestsStartThemOnceAndCompleteFailuresUnlocked)
{
    m_engine->m_room = 4;
    m_engine->m_failId = 3;
    CTestRequest* follower = Make(2, 0, false);
    ASSERT_EQ(m_engine->Submit(follower), STATUS_SUCCESS);
    CTestRequest* leader = Make(1);
    // Readied from the leader's activation, inside the dispatch that starts the leader.
    leader->m_onActivate = [&] { EXPECT_EQ(m_engine->MarkReadyLocked(follower), STATUS_SUCCESS); };
    // A single dispatch does it all: the leader starts and becomes head, its hook readies the
    // follower, and the follower starts in turn. Two entries in m_started show that neither was
    // started twice.
    ASSERT_EQ(m_engine->Submit(leader), STATUS_SUCCESS);
    EXPECT_EQ(m_engine->m_started, (std::vector<ULONG>{1, 2}));
    EXPECT_EQ(m_engine->Ids(false), (std::vector<ULONG>{1, 2}));

    // Readied from the new head's activation while the finished ones are reaped: its start
    // fails, and the failure is completed once the lock is released.
    CTestRequest* failing = Make(3, 0, false);
    ASSERT_EQ(m_engine->Submit(failing), STATUS_SUCCESS);
    // m_requests[0] is the follower, id 2, which becomes head once request 1 is reaped.
    m_requests[0]->m_onActivate = [&] { EXPECT_EQ(m_engine->MarkReadyLocked(failing), STATUS_SUCCESS); };
    m_engine->m_done = 1;
    m_engine->Sink()->OnTransfersDone(0);
    ASSERT_EQ(m_engine->m_completions.size(), 2u);
    EXPECT_EQ(m_engine->m_completions[0].id, 1u);
    EXPECT_EQ(m_engine->m_completions[1].id, 3u);
    EXPECT_EQ(m_engine->m_completions[1].status, STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(m_engine->m_completions[1].irql, PASSIVE_LEVEL);
    EXPECT_TRUE(m_engine->Ids(true).empty());
    EXPECT_EQ(m_engine->Ids(false), (std::vector<ULONG>{2}));
}

TEST_F(ProcessManagerTest, DoneTransfersAreReapedInOrderAcrossBatches)
{
    m_engine->m_room = 40;
    for (ULONG id = 0; id < 20; ++id)
        m_engine->Submit(Make(id));
    ASSERT_EQ(m_engine->ActiveCount(), 20u);
    m_engine->m_done = 20;
    // The sink's argument reaches each completion of this reap as its value.
    m_engine->Sink()->OnTransfersDone(0x55);
    ASSERT_EQ(m_engine->m_completions.size(), 20u);
    for (ULONG id = 0; id < 20; ++id) {
        EXPECT_EQ(m_engine->m_completions[id].id, id);
        EXPECT_EQ(m_engine->m_completions[id].status, STATUS_SUCCESS);
        EXPECT_EQ(m_engine->m_completions[id].value, 0x55u);
        EXPECT_EQ(m_engine->m_completions[id].irql, PASSIVE_LEVEL);
        // Each request became head in its turn and was activated once, including those whose
        // predecessor finished in the same reap.
        EXPECT_EQ(m_requests[id]->m_activations, 1u);
        EXPECT_EQ(m_requests[id]->m_dones, 1u);
    }
    EXPECT_EQ(m_engine->ActiveCount(), 0u);
}

TEST_F(ProcessManagerTest, SubmitReapsWhatTheEngineFinishedAndReportsAMismatch)
{
    m_engine->m_room = 8;
    m_engine->Submit(Make(1));
    m_engine->Submit(Make(2));
    // The engine has finished one transfer but no done call is made; the next Submit has to notice
    // it.
    m_engine->m_done = 1;
    EXPECT_EQ(m_engine->Submit(Make(3)), STATUS_SUCCESS);
    ASSERT_EQ(m_engine->m_completions.size(), 1u);
    EXPECT_EQ(m_engine->m_completions[0].id, 1u);
    // The new head was activated when the old one left.
    EXPECT_EQ(m_requests[1]->m_activations, 1u);

    // More done than active: the ones there are still completed.
    m_engine->m_done = 5;
    // Five are reported but only 2, 3 and 4 are active. Submit returns the mismatch, yet completes
    // all three; request 4 was started before the reap and leaves with the others.
    EXPECT_EQ(m_engine->Submit(Make(4)), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_engine->m_completions.size(), 4u);
    EXPECT_EQ(m_engine->ActiveCount(), 0u);
}

TEST_F(ProcessManagerTest, CancellingOneProcessLeavesTheOthersInOrderAndDrainsRunningOnes)
{
    PEPROCESS first = nullptr;
    PEPROCESS second = nullptr;
    ASSERT_EQ(KzWdmCreateProcess("first", &first), STATUS_SUCCESS);
    ASSERT_EQ(KzWdmCreateProcess("second", &second), STATUS_SUCCESS);
    m_engine->m_room = 2;
    // Running: 1 (first), 2 (second). Pending: 3 (first), 4 (second), 5 (first), 6 (second).
    for (ULONG id = 1; id <= 6; ++id) {
        KzWdmProcessScope scope(id % 2 == 1 ? first : second);
        m_engine->Submit(Make(id));
    }
    ASSERT_EQ(m_engine->Ids(false), (std::vector<ULONG>{1, 2}));

    m_engine->CancelPendingOf(first);
    // Between them the two calls complete 3 and 5 at once and leave 1 active but marked, so that
    // it ends as cancelled when the engine is done with it.
    m_engine->CancelQueuedOf(first);
    EXPECT_EQ(m_engine->Ids(true), (std::vector<ULONG>{4, 6}));
    // The running request of the first process stays on the engine until it is done.
    EXPECT_EQ(m_engine->Ids(false), (std::vector<ULONG>{1, 2}));
    ASSERT_EQ(m_engine->m_completions.size(), 2u);
    EXPECT_EQ(m_engine->m_completions[0].id, 3u);
    EXPECT_EQ(m_engine->m_completions[1].id, 5u);
    for (const SCompletion& completion : m_engine->m_completions) {
        EXPECT_EQ(completion.status, kKzSynchroStatusCancelled);
        EXPECT_EQ(completion.irql, PASSIVE_LEVEL);
    }

    m_engine->m_done = 2;
    // Two starts are already counted, so a room of 4 gives requests 4 and 6 the slots they need
    // during the reap.
    m_engine->m_room = 4;
    m_engine->Sink()->OnTransfersDone(7);
    ASSERT_EQ(m_engine->m_completions.size(), 4u);
    EXPECT_EQ(m_engine->m_completions[2].id, 1u);
    EXPECT_EQ(m_engine->m_completions[2].status, kKzSynchroStatusCancelled);
    EXPECT_EQ(m_engine->m_completions[3].id, 2u);
    EXPECT_EQ(m_engine->m_completions[3].status, STATUS_SUCCESS);
    EXPECT_EQ(m_engine->m_completions[3].value, 7u);
    // The second process's pending requests went on to the engine.
    EXPECT_EQ(m_engine->Ids(false), (std::vector<ULONG>{4, 6}));

    // A request without an owner is never picked by a process's cancellation.
    auto* anonymous = new CTestRequest(9, 0, false);
    m_requests.push_back(anonymous);
    anonymous->SetReady();
    m_engine->m_room = 0;
    m_engine->Submit(anonymous);
    // A null process must not match the missing owner of request 9.
    m_engine->CancelPendingOf(nullptr);
    EXPECT_EQ(m_engine->Ids(true), (std::vector<ULONG>{9}));
    KzWdmDeleteProcess(first);
    KzWdmDeleteProcess(second);
}

// Cancelling has to happen before destruction begins: from the base class's destructor, the
// virtual CompleteRequest would no longer reach CFakeEngine.
TEST_F(ProcessManagerTest, LastReleaseCancelsEverythingWhileTheEngineIsWhole)
{
    // Lives outside the engine, whose own m_completions is destroyed with it.
    std::vector<SCompletion> record;
    m_engine->m_record = &record;
    m_engine->m_room = 1;
    m_engine->Submit(Make(1));
    m_engine->Submit(Make(2));
    m_engine->AddRef();
    EXPECT_EQ(m_engine->Release(), 1);
    EXPECT_TRUE(record.empty());
    EXPECT_EQ(m_engine->Release(), 0);
    // Keeps TearDown from releasing the deleted engine again.
    m_engine = nullptr;
    EXPECT_EQ(m_deletions, 1u);
    // The derived engine completed both: the pending one, then the one it was running.
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].id, 2u);
    EXPECT_EQ(record[1].id, 1u);
    for (const SCompletion& completion : record) {
        EXPECT_EQ(completion.status, kKzSynchroStatusCancelled);
        EXPECT_EQ(completion.irql, PASSIVE_LEVEL);
    }
}

TEST_F(ProcessManagerTest, EnginesAreNumberedDriverWideAndWrapAfter255)
{
    std::vector<CFakeEngine*> engines;
    // With numbers taken modulo 256, 257 engines in a row contain the step from 255 to 0 whatever
    // the first number is. Starting at 0, only the last pair shows it.
    for (ULONG i = 0; i < 257; ++i)
        engines.push_back(new CFakeEngine());
    ULONG first = engines[0]->EngineNumber();
    for (ULONG i = 0; i < engines.size(); ++i)
        EXPECT_EQ(engines[i]->EngineNumber(), (first + i) & 0xFFu);
    // One of them took 0, right after one that took 255.
    bool wrapped = false;
    for (ULONG i = 1; i < engines.size(); ++i)
        wrapped = wrapped || (engines[i]->EngineNumber() == 0 && engines[i - 1]->EngineNumber() == 255);
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(std::string(engines[0]->Debug().Name()), "DMA" + std::to_string(first));
    for (CFakeEngine* engine : engines) {
        // An engine without references is deleted by taking one and giving it back.
        engine->AddRef();
        EXPECT_EQ(engine->Release(), 0);
    }
}

TEST_F(ProcessManagerTest, TicksBecomeMicrosecondsOfTheCounterFrequency)
{
    LARGE_INTEGER frequency;
    KeQueryPerformanceCounter(&frequency);
    ULONGLONG perMicrosecond = static_cast<ULONGLONG>(frequency.QuadPart) / 1000000u;
    ASSERT_GT(perMicrosecond, 0u);
    // Adds all but one tick of the next microsecond to check rounding down: at 10 ticks per
    // microsecond, 19 ticks are still 1.
    for (ULONGLONG microseconds : {0ull, 1ull, 1234567ull})
        EXPECT_EQ(KzkTicksToMicroseconds(microseconds * perMicrosecond + perMicrosecond - 1), microseconds);
}

} // namespace
