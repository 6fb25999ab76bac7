// The common library's hot paths against the standard primitives they stand for,
// measured side by side in the same run:
//  - a working pool: GetElement and the element's release, on 1 and 8 threads sharing
//    one pool, against a std::mutex and a std::vector free list of objects of the same
//    class;
//  - CKzAutoLock over CKzCriticalSection against std::lock_guard over std::recursive_mutex;
//  - AddRef and Release of a CKzLightUnknown object against std::atomic fetch_add and
//    fetch_sub.
// On several threads every thread runs its measured batch together with the others, then
// its reference batch together with the others, so each side meets only its own kind of
// contention.
#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KzPoolManager.h"
#include "KzSync.h"
#include "KzUnknown.h"
#include "side_by_side.h"

namespace {

// A pooled class as the system builds them: one interface of its own.
interface IKzBenchItem : public IUnknown
{
    STDMETHOD_(ULONG, Touch)() PURE;
};

// {5E0C6F1A-2B7D-4C39-9A8E-1F4D2C6B7A90}
KZ_DEFINE_GUID(IID_IKzBenchItem, 0x5E0C6F1A, 0x2B7D, 0x4C39, 0x9A, 0x8E, 0x1F, 0x4D, 0x2C, 0x6B, 0x7A, 0x90);

class CBenchItem : public CKzPoolElement, public IKzBenchItem
{
public:
    CBenchItem() : CKzPoolElement(u"CBenchItem", nullptr) {}

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IKzBenchItem))
            return KzGetInterface(static_cast<IKzBenchItem*>(this), ppv);
        return CKzPoolElement::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) Touch() override { return ++m_uses; }

private:
    ULONG m_uses = 0;
};

// The reference: the same objects on a free list under a standard mutex.
class CStdFreeList
{
public:
    explicit CStdFreeList(size_t count)
    {
        m_free.reserve(count);
        for (size_t i = 0; i < count; ++i)
            m_free.push_back(new CBenchItem());
    }
    ~CStdFreeList()
    {
        for (CBenchItem* item : m_free)
            item->NonDelegatingRelease();
    }
    CStdFreeList(const CStdFreeList&) = delete;
    CStdFreeList& operator=(const CStdFreeList&) = delete;

    CBenchItem* Get()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CBenchItem* item = m_free.back();
        m_free.pop_back();
        return item;
    }
    void Put(CBenchItem* item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(item);
    }

private:
    std::mutex m_mutex;
    std::vector<CBenchItem*> m_free;
};

[[noreturn]] void Die(const char* what)
{
    std::fprintf(stderr, "pool_bench: %s\n", what);
    std::exit(1);
}

// KzSideBySide for a benchmark run on several threads: the threads pass a barrier before
// each batch, so all of them time the same side at once. Each thread reports its own
// figures; the run shows their average.
template <class Measured, class Reference>
void SideBySideInStep(benchmark::State& state, std::barrier<>& barrier, const char* measuredName,
                      const char* referenceName, int batch, Measured measured, Reference reference)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration a{}, b{};
    for (auto _ : state) {
        barrier.arrive_and_wait();
        const auto t0 = Clock::now();
        for (int k = 0; k < batch; ++k)
            measured();
        const auto t1 = Clock::now();
        barrier.arrive_and_wait();
        const auto t2 = Clock::now();
        for (int k = 0; k < batch; ++k)
            reference();
        const auto t3 = Clock::now();
        a += t1 - t0;
        b += t3 - t2;
    }
    const double operations = static_cast<double>(state.iterations()) * batch;
    const double measuredNs = std::chrono::duration<double, std::nano>(a).count() / operations;
    const double referenceNs = std::chrono::duration<double, std::nano>(b).count() / operations;
    const auto average = benchmark::Counter::kAvgThreads;
    state.counters[std::string(measuredName) + "_ns"] = benchmark::Counter(measuredNs, average);
    state.counters[std::string(referenceName) + "_ns"] = benchmark::Counter(referenceNs, average);
    state.counters["ratio"] = benchmark::Counter(referenceNs > 0 ? measuredNs / referenceNs : 0, average);
}

// What the threads of one run share: the pool, the reference list (one element per
// thread in each) and the barrier. Every thread finds it before the run starts; the
// first thread removes it after the run, when every thread has left its loop.
struct SPoolRun
{
    explicit SPoolRun(int threads)
        : allocator(new TKzqPoolAllocator<CBenchItem>())
        , pool(new TKzqPoolManager<CBenchItem>(u"Bench pool", static_cast<ULONG>(threads), allocator, true))
        , reference(static_cast<size_t>(threads))
        , barrier(threads)
    {
        allocator->Release();
    }
    ~SPoolRun() { pool->Release(); }
    SPoolRun(const SPoolRun&) = delete;
    SPoolRun& operator=(const SPoolRun&) = delete;

    TKzqPoolAllocator<CBenchItem>* allocator;
    TKzqPoolManager<CBenchItem>* pool;
    CStdFreeList reference;
    std::barrier<> barrier;
};

std::mutex g_runsMutex;
std::map<int, std::unique_ptr<SPoolRun>> g_runs;

SPoolRun* RunFor(int threads)
{
    std::lock_guard<std::mutex> lock(g_runsMutex);
    std::unique_ptr<SPoolRun>& run = g_runs[threads];
    if (!run)
        run = std::make_unique<SPoolRun>(threads);
    return run.get();
}

void EndRun(int threads)
{
    std::lock_guard<std::mutex> lock(g_runsMutex);
    g_runs.erase(threads);
}

// One operation: an element out of the pool and back (GetElement and its release)
// against an object off the free list and back.
void BM_PoolGetReleaseVsMutexFreeList(benchmark::State& state)
{
    SPoolRun* run = RunFor(state.threads());
    SideBySideInStep(
        state, run->barrier, "pool", "mutex_vector", 256,
        [run] {
            IUnknown* element = nullptr;
            if (FAILED(run->pool->GetElement(&element)))
                Die("GetElement failed");
            benchmark::DoNotOptimize(element);
            element->Release();
        },
        [run] {
            CBenchItem* item = run->reference.Get();
            benchmark::DoNotOptimize(item);
            run->reference.Put(item);
        });
    if (state.thread_index() == 0) {
        if (run->pool->GetNumberOfElementsInUse() != 0 ||
            run->pool->GetNumberOfFreeElements() != static_cast<ULONG>(state.threads()))
            Die("the pool lost count of its elements");
        EndRun(state.threads());
    }
}
BENCHMARK(BM_PoolGetReleaseVsMutexFreeList)->Threads(1)->Threads(8)->UseRealTime();

// One operation: the lock taken and left around one increment.
void BM_AutoLockVsLockGuard(benchmark::State& state)
{
    CKzCriticalSection section;
    std::recursive_mutex mutex;
    ULONG guarded = 0;
    KzSideBySide(
        state, "CKzAutoLock", "lock_guard", 256,
        [&](size_t) {
            CKzAutoLock lock(&section);
            ++guarded;
            benchmark::DoNotOptimize(guarded);
        },
        [&](size_t) {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            ++guarded;
            benchmark::DoNotOptimize(guarded);
        });
}
BENCHMARK(BM_AutoLockVsLockGuard);

class CBenchObject : public CKzLightUnknown
{
public:
    CBenchObject() : CKzLightUnknown(u"CBenchObject", nullptr) {}
};

// One operation: a reference taken and dropped through IUnknown against an atomic
// increment and decrement.
void BM_AddRefReleaseVsAtomic(benchmark::State& state)
{
    CBenchObject* object = new CBenchObject();
    IUnknown* unknown = KzAsUnknown(object);
    benchmark::DoNotOptimize(unknown);
    std::atomic<LONG> count{1};
    KzSideBySide(
        state, "AddRef_Release", "atomic", 256,
        [unknown](size_t) {
            benchmark::DoNotOptimize(unknown->AddRef());
            benchmark::DoNotOptimize(unknown->Release());
        },
        [&count](size_t) {
            benchmark::DoNotOptimize(count.fetch_add(1) + 1);
            benchmark::DoNotOptimize(count.fetch_sub(1) - 1);
        });
    unknown->Release();
}
BENCHMARK(BM_AddRefReleaseVsAtomic);

} // namespace

BENCHMARK_MAIN();
