#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <KzResultCodes.h>
#include <KzTestLog.h>

#include "KzqStubEngine.h"
#include "threadpool/KzqSharedThreadPool.h"

namespace {

// An engine that waits as the engine does, reports its processing threads when asked to,
// and on request turns every wait's answer into a failure once the real wait returned.
class CThreadEngine : public CKzqStubEngine
{
public:
    CThreadEngine(bool reportsThreads, ULONG threads, ULONG mask)
        : CKzqStubEngine(u"ThreadEngine"), m_bReportsThreads(reportsThreads), m_ulThreads(threads), m_ulMask(mask)
    {
    }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (m_bReportsThreads && (IsEqualIID(riid, IID_IKzQuorEnginePrivate) || IsEqualIID(riid, IID_IKzQuorEngine)))
            return KzGetInterface(static_cast<IKzQuorEngine*>(this), ppv);
        return CKzqStubEngine::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetProcessingThreads(ULONG* count, ULONG* mask) override
    {
        *count = m_ulThreads;
        *mask = m_ulMask;
        return S_OK;
    }
    STDMETHODIMP SetRealTimeThreadPriority(ULONG level) override
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_aulPriorities.push_back(level);
        return S_OK;
    }
    STDMETHODIMP_(DWORD) WaitForObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) override
    {
        const DWORD waited = ::WaitForMultipleObjects(count, handles, waitAll, milliseconds);
        m_lWaits.fetch_add(1);
        if (!m_bFailWaits.load())
            return waited;
        ::SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }

    void FailWaits() { m_bFailWaits = true; }
    LONG Waits() const { return m_lWaits.load(); }
    std::vector<ULONG> Priorities()
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        return m_aulPriorities;
    }

private:
    bool m_bReportsThreads;
    ULONG m_ulThreads;
    ULONG m_ulMask;
    std::atomic<bool> m_bFailWaits{false};
    std::atomic<LONG> m_lWaits{0};
    std::mutex m_oLock;
    std::vector<ULONG> m_aulPriorities;
};

// One slice of a frame: which thread ran it, with which function, and the band of lines
// it filled.
struct SSlice
{
    ULONG ulIndex = 0;
    std::atomic<DWORD> dwThread{0};
    std::atomic<int> iRuns{0};
    std::atomic<int> iMainRuns{0};
    HRESULT hrAnswer = S_OK;
    BYTE* pBand = nullptr;
    size_t cbBand = 0;
    cpu_set_t sCpus{};
};

// Fills each slice's band with its index; a slice may answer a failure.
class CBandFiller : public IKzThreadable
{
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP RunWorkFunction(void* context) override { return Run(static_cast<SSlice*>(context), false); }
    STDMETHODIMP RunMainWorkFunction(void* context) override { return Run(static_cast<SSlice*>(context), true); }

private:
    static HRESULT Run(SSlice* slice, bool main)
    {
        slice->dwThread = ::GetCurrentThreadId();
        (main ? slice->iMainRuns : slice->iRuns).fetch_add(1);
        sched_getaffinity(0, sizeof slice->sCpus, &slice->sCpus);
        for (size_t i = 0; i < slice->cbBand; ++i)
            slice->pBand[i] = static_cast<BYTE>(slice->ulIndex);
        return slice->hrAnswer;
    }
};

// A run that holds its thread until the test lets it go.
class CGate : public IKzThreadable
{
public:
    CGate() : m_hStarted(::CreateEventA(nullptr, TRUE, FALSE, nullptr)), m_hOpen(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~CGate()
    {
        ::CloseHandle(m_hStarted);
        ::CloseHandle(m_hOpen);
    }
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP RunWorkFunction(void* context) override
    {
        const int order = m_iStarted.fetch_add(1);
        std::atomic<int>* finishedBefore = static_cast<std::atomic<int>*>(context);
        finishedBefore->store(m_iFinished.load());
        if (order == 0) {
            ::SetEvent(m_hStarted);
            ::WaitForSingleObject(m_hOpen, INFINITE);
        }
        m_iFinished.fetch_add(1);
        return static_cast<HRESULT>(0x100 + order);
    }
    STDMETHODIMP RunMainWorkFunction(void*) override { return E_UNEXPECTED; }

    void WaitStarted() { ::WaitForSingleObject(m_hStarted, INFINITE); }
    void Open() { ::SetEvent(m_hOpen); }
    int Finished() const { return m_iFinished.load(); }

private:
    HANDLE m_hStarted;
    HANDLE m_hOpen;
    std::atomic<int> m_iStarted{0};
    std::atomic<int> m_iFinished{0};
};

// A topology without hyper-threading: every thread gets the whole mask.
const CKzCpuTopology kPlainTopology(8, keKzHyperThreadingNone, 8);

struct SPool
{
    CThreadEngine* pEngine;
    CKzqSharedThreadPool* pPool;
    HRESULT hrMade;

    SPool(ULONG priority, const CKzCpuTopology& topology, bool reportsThreads, ULONG threads, ULONG mask)
        : pEngine(new CThreadEngine(reportsThreads, threads, mask)), pPool(nullptr), hrMade(E_FAIL)
    {
        pPool = new CKzqSharedThreadPool(pEngine, priority, topology, &hrMade);
    }
    ~SPool()
    {
        if (pPool)
            pPool->NonDelegatingRelease();
        pEngine->NonDelegatingRelease();
    }
};

}  // namespace

// Work split over n slices runs each slice once, on thread 1 .. n of the pool, never on
// the caller; the main share runs on thread 0; every result is its slice's, and a slice
// that fails is the one reported.
TEST(SharedThreadPool, SlicesRunOnTheirThreadsAndAFailedSliceIsReported)
{
    struct SCase
    {
        ULONG ulSlices;
        ULONG ulFailing;  // 0: none
    };
    const SCase cases[] = {{1, 0}, {2, 0}, {3, 2}, {4, 0}, {7, 7}, {8, 0}, {15, 1}, {16, 0}, {16, 9}};
    SPool pool(15, kPlainTopology, true, 16, 0xFFFF);
    ASSERT_EQ(pool.hrMade, S_OK);
    ASSERT_EQ(pool.pPool->GetThreadCount(), 17u);
    constexpr size_t kLines = 1080;
    constexpr size_t kPitch = 64;
    std::vector<BYTE> frame(kLines * kPitch);
    CBandFiller filler;
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ulSlices << " slices, failing " << c.ulFailing);
        std::fill(frame.begin(), frame.end(), 0xEE);
        std::vector<SSlice> slices(c.ulSlices + 1);
        std::vector<HANDLE> done(c.ulSlices + 1);
        std::vector<HRESULT> results(c.ulSlices + 1, E_PENDING);
        // Slice 0 is the main share; each slice takes its band of lines.
        for (ULONG i = 0; i <= c.ulSlices; ++i) {
            const size_t first = kLines * i / (c.ulSlices + 1);
            const size_t last = kLines * (i + 1) / (c.ulSlices + 1);
            slices[i].ulIndex = i + 1;
            slices[i].pBand = frame.data() + first * kPitch;
            slices[i].cbBand = (last - first) * kPitch;
            slices[i].hrAnswer = i == c.ulFailing && i != 0 ? KZ_E_FAIL : S_OK;
        }
        for (ULONG i = 1; i <= c.ulSlices; ++i)
            ASSERT_EQ(pool.pPool->RunThread(i, &filler, &slices[i], &done[i], &results[i]), S_OK);
        ASSERT_EQ(pool.pPool->RunMainThread(&filler, &slices[0], &done[0], &results[0]), S_OK);
        ASSERT_EQ(::WaitForMultipleObjects(c.ulSlices + 1, done.data(), TRUE, INFINITE), WAIT_OBJECT_0);

        std::set<DWORD> threads;
        for (ULONG i = 0; i <= c.ulSlices; ++i) {
            EXPECT_EQ(results[i], slices[i].hrAnswer) << "slice " << i;
            EXPECT_EQ(slices[i].iRuns.load(), i == 0 ? 0 : 1) << "slice " << i;
            EXPECT_EQ(slices[i].iMainRuns.load(), i == 0 ? 1 : 0) << "slice " << i;
            EXPECT_NE(slices[i].dwThread.load(), ::GetCurrentThreadId());
            threads.insert(slices[i].dwThread.load());
        }
        EXPECT_EQ(threads.size(), c.ulSlices + 1u);
        // Every line of the frame was written by exactly its slice.
        for (ULONG i = 0; i <= c.ulSlices; ++i)
            for (size_t b = 0; b < slices[i].cbBand; ++b)
                ASSERT_EQ(slices[i].pBand[b], i + 1) << "slice " << i;
        size_t failed = 0;
        for (HRESULT result : results)
            failed += FAILED(result) ? 1 : 0;
        EXPECT_EQ(failed, c.ulFailing == 0 ? 0u : 1u);
    }
}

// The pool has the engine's processing threads plus the main share's thread, or the
// topology's logical processors plus one for an engine that does not report them; each
// worker asks the engine for the pool's real-time priority.
TEST(SharedThreadPool, ThreadCountFollowsTheEngineOrTheTopology)
{
    struct SCase
    {
        bool bReports;
        ULONG ulEngineThreads;
        ULONG ulLogical;
        ULONG ulExpected;
    };
    const SCase cases[] = {{true, 4, 8, 5}, {true, 1, 8, 2}, {false, 4, 6, 7}, {false, 0, 40, 17}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "engine threads " << c.ulEngineThreads << ", logical " << c.ulLogical);
        SPool pool(20, CKzCpuTopology(c.ulLogical, keKzHyperThreadingNone, c.ulLogical), c.bReports,
                   c.ulEngineThreads, 0xFF);
        ASSERT_EQ(pool.hrMade, S_OK);
        EXPECT_EQ(pool.pPool->GetPriority(), 20u);
        EXPECT_EQ(pool.pPool->GetThreadCount(), c.ulExpected);
        for (ULONG index = 0; index < c.ulExpected; ++index)
            EXPECT_NE(pool.pPool->GetThread(index), nullptr) << index;
        // An index beyond the pool is refused and runs nothing.
        CBandFiller filler;
        SSlice slice;
        HANDLE done = nullptr;
        HRESULT result = E_PENDING;
        EXPECT_EQ(pool.pPool->RunThread(c.ulExpected, &filler, &slice, &done, &result), KZ_E_NOT_FOUND);
        EXPECT_EQ(done, nullptr);
        // A run of every thread makes sure each has started and asked for its priority.
        for (ULONG index = 1; index < c.ulExpected; ++index) {
            ASSERT_EQ(pool.pPool->RunThread(index, &filler, &slice, &done, &result), S_OK);
            ASSERT_EQ(::WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
        }
        ASSERT_EQ(pool.pPool->RunMainThread(&filler, &slice, &done, &result), S_OK);
        ASSERT_EQ(::WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(slice.iRuns.load(), static_cast<int>(c.ulExpected - 1));
        EXPECT_EQ(pool.pEngine->Priorities(), std::vector<ULONG>(c.ulExpected, 20u));
    }
}

// One-processor mode binds each thread to the next processor of the mask, in turn and
// wrapping past bit 31; otherwise every thread gets the whole mask.
TEST(SharedThreadPool, AffinityTakesTheMaskBitsInTurnInOneProcessorMode)
{
    struct SCase
    {
        CKzCpuTopology oTopology;
        ULONG ulCount;
        DWORD dwMask;
        std::vector<DWORD> adwExpected;
    };
    const SCase cases[] = {
        {CKzCpuTopology(8, 1, 8), 5, 0x5, {0x1, 0x4, 0x1, 0x4, 0x1}},
        {CKzCpuTopology(8, 2, 8), 4, 0x80000002, {0x2, 0x80000000, 0x2, 0x80000000}},
        {CKzCpuTopology(4, 2, 8), 3, 0xF0, {0x10, 0x20, 0x40}},
        // Hyper-threading state 1 with fewer logical processors than cores times logical
        // processors per core, and no hyper-threading: the whole mask.
        {CKzCpuTopology(4, 1, 8), 3, 0x5, {0x5, 0x5, 0x5}},
        {CKzCpuTopology(8, 0, 8), 2, 0xFFFFFFFF, {0xFFFFFFFF, 0xFFFFFFFF}},
        // No processor in the mask: nothing to bind to.
        {CKzCpuTopology(8, 1, 8), 2, 0, {0, 0}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << c.dwMask);
        EXPECT_EQ(KzqSharedThreadAffinities(c.oTopology, c.ulCount, c.dwMask), c.adwExpected);
    }
}

// The workers really run on the processors they were bound to.
TEST(SharedThreadPool, WorkersRunOnTheirProcessors)
{
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask));
    if ((processMask & 0x3) != 0x3)
        GTEST_SKIP() << "processors 0 and 1 are not both available";
    SPool pool(15, CKzCpuTopology(8, 1, 8), true, 4, 0x3);
    ASSERT_EQ(pool.hrMade, S_OK);
    CBandFiller filler;
    std::vector<SSlice> slices(5);
    std::vector<HANDLE> done(5);
    std::vector<HRESULT> results(5);
    for (ULONG i = 1; i <= 4; ++i)
        ASSERT_EQ(pool.pPool->RunThread(i, &filler, &slices[i], &done[i], &results[i]), S_OK);
    ASSERT_EQ(pool.pPool->RunMainThread(&filler, &slices[0], &done[0], &results[0]), S_OK);
    ASSERT_EQ(::WaitForMultipleObjects(5, done.data(), TRUE, INFINITE), WAIT_OBJECT_0);
    for (ULONG i = 0; i <= 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pool.pPool->GetThread(i)->GetAffinity(), i % 2 == 0 ? 0x1u : 0x2u);
        EXPECT_EQ(CPU_COUNT(&slices[i].sCpus), 1);
        EXPECT_TRUE(CPU_ISSET(i % 2, &slices[i].sCpus));
    }
}

// A second request on a busy thread waits for the running one: its Done reset and its
// run come after the first run has finished and stored its result, and both requests
// give the same Done event.
TEST(SharedThreadPool, SecondRequestOnOneThreadRunsAfterTheFirst)
{
    SPool pool(15, kPlainTopology, true, 2, 0xFF);
    ASSERT_EQ(pool.hrMade, S_OK);
    CGate gate;
    std::atomic<int> firstSaw{-1};
    std::atomic<int> secondSaw{-1};
    HANDLE firstDone = nullptr;
    HANDLE secondDone = nullptr;
    HRESULT firstResult = E_PENDING;
    HRESULT secondResult = E_PENDING;
    ASSERT_EQ(pool.pPool->RunThread(1, &gate, &firstSaw, &firstDone, &firstResult), S_OK);
    gate.WaitStarted();
    HRESULT secondAnswer = E_PENDING;
    int finishedWhenSecondReturned = -1;
    HRESULT firstResultWhenSecondReturned = E_PENDING;
    std::thread second([&] {
        secondAnswer = pool.pPool->RunThread(1, &gate, &secondSaw, &secondDone, &secondResult);
        finishedWhenSecondReturned = gate.Finished();
        firstResultWhenSecondReturned = firstResult;
    });
    gate.Open();
    second.join();
    ASSERT_EQ(secondAnswer, S_OK);
    EXPECT_GE(finishedWhenSecondReturned, 1);
    EXPECT_EQ(firstResultWhenSecondReturned, static_cast<HRESULT>(0x100));
    EXPECT_EQ(firstDone, secondDone);
    ASSERT_EQ(::WaitForSingleObject(secondDone, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(firstSaw.load(), 0);
    EXPECT_EQ(secondSaw.load(), 1);
    EXPECT_EQ(secondResult, static_cast<HRESULT>(0x101));
}

// Releasing the pool while a worker runs waits for that run to end.
TEST(SharedThreadPool, ReleaseDuringARunWaitsForIt)
{
    CThreadEngine* engine = new CThreadEngine(true, 2, 0xFF);
    HRESULT made = E_FAIL;
    CKzqSharedThreadPool* pool = new CKzqSharedThreadPool(engine, 15, kPlainTopology, &made);
    ASSERT_EQ(made, S_OK);
    CGate gate;
    std::atomic<int> saw{-1};
    HANDLE done = nullptr;
    HRESULT result = E_PENDING;
    ASSERT_EQ(pool->RunThread(2, &gate, &saw, &done, &result), S_OK);
    gate.WaitStarted();
    int finishedWhenReleased = -1;
    std::thread releaser([&] {
        pool->NonDelegatingRelease();
        finishedWhenReleased = gate.Finished();
    });
    gate.Open();
    releaser.join();
    EXPECT_EQ(finishedWhenReleased, 1);
    EXPECT_EQ(result, static_cast<HRESULT>(0x100));
    engine->NonDelegatingRelease();
}

class SharedThreadPoolLog : public CKzTestLogTest
{
protected:
    bool Logged(const std::string& text) const
    {
        for (const SKzTestLogRecord& record : Records())
            if (record.text == text)
                return true;
        return false;
    }
};

// A null threadable or context is refused with its log line and signals nothing; a null
// output is refused too.
TEST_F(SharedThreadPoolLog, NullWorkIsRefusedAndNothingRuns)
{
    SPool pool(15, kPlainTopology, true, 2, 0xFF);
    ASSERT_EQ(pool.hrMade, S_OK);
    CBandFiller filler;
    SSlice slice;
    HANDLE done = nullptr;
    HRESULT result = E_PENDING;
    EXPECT_EQ(pool.pPool->RunThread(1, nullptr, &slice, &done, &result), KZ_E_FAIL);
    EXPECT_TRUE(Logged("CKzqSharedThread::SetThreadable -> Error in_pIThreadable is null"));
    EXPECT_EQ(pool.pPool->RunMainThread(&filler, nullptr, &done, &result), KZ_E_FAIL);
    EXPECT_TRUE(Logged("CKzqSharedThread::SetContext -> Error in_poContext is null"));
    EXPECT_EQ(pool.pPool->RunThread(1, &filler, &slice, nullptr, &result), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(pool.pPool->RunThread(1, &filler, &slice, &done, nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(done, nullptr);
    EXPECT_EQ(pool.pPool->RunThread(9, &filler, &slice, &done, &result), KZ_E_NOT_FOUND);
    EXPECT_TRUE(Logged("CKzqSharedThreadManager::GetSharedThread -> Thread cpu index ( 9 ) not found\n"));
    // The threads are idle: a run now is the first any of them made.
    ASSERT_EQ(pool.pPool->RunThread(1, &filler, &slice, &done, &result), S_OK);
    ASSERT_EQ(::WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(slice.iRuns.load(), 1);
    EXPECT_EQ(slice.iMainRuns.load(), 0);
    EXPECT_EQ(result, S_OK);
}

// A failed wait ends the worker's loop instead of waiting again at once: the run already
// signalled is answered with KZ_E_FAIL and its Done, the thread refuses later work, and
// each worker waited exactly once.
TEST_F(SharedThreadPoolLog, FailedWaitLeavesTheLoop)
{
    SPool pool(15, kPlainTopology, true, 2, 0xFF);
    ASSERT_EQ(pool.hrMade, S_OK);
    pool.pEngine->FailWaits();
    CBandFiller filler;
    SSlice slice;
    HANDLE done = nullptr;
    HRESULT result = E_PENDING;
    ASSERT_EQ(pool.pPool->RunThread(1, &filler, &slice, &done, &result), S_OK);
    ASSERT_EQ(::WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(result, KZ_E_FAIL);
    EXPECT_EQ(slice.iRuns.load(), 0);
    EXPECT_TRUE(Logged("CKzqSharedThread::AsyncThreadFunction -> WaitResult returned ERROR = 6\n"));
    EXPECT_EQ(pool.pPool->RunThread(1, &filler, &slice, &done, &result), KZ_E_FAIL);
    pool.pPool->NonDelegatingRelease();
    pool.pPool = nullptr;
    EXPECT_EQ(pool.pEngine->Waits(), 3);
}

// The manager keeps one thread per CPU index and finds them by it.
TEST(SharedThreadManager, AttachRefusesNullAndADuplicateIndex)
{
    CThreadEngine* engine = new CThreadEngine(false, 0, 0);
    {
        CKzqSharedThreadManager manager;
        HRESULT hr = E_FAIL;
        CKzqSharedThread* first = new CKzqSharedThread(engine, 15, 3, 0, &hr);
        ASSERT_EQ(hr, S_OK);
        CKzqSharedThread* duplicate = new CKzqSharedThread(engine, 15, 3, 0, &hr);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(manager.AttachSharedThread(nullptr), KZ_E_FAIL);
        EXPECT_EQ(manager.AttachSharedThread(first), S_OK);
        EXPECT_EQ(manager.AttachSharedThread(duplicate), KZ_E_ALREADY_ATTACHED);
        delete duplicate;
        CKzqSharedThread* found = nullptr;
        EXPECT_EQ(manager.GetSharedThread(3, &found), S_OK);
        EXPECT_EQ(found, first);
        EXPECT_EQ(manager.GetSharedThread(0, &found), KZ_E_NOT_FOUND);
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(manager.GetCount(), 1u);
    }
    engine->NonDelegatingRelease();
}
