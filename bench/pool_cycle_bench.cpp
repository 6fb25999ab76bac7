// The frame cycle of an AV-content pool against a minimal pool of the standard primitives
// that does the same bookkeeping, measured side by side in the same run.
//
// One cycle: take a 1920x1080 host surface with WaitForAVContent, raise and complete its
// write, raise its read, release it (it returns to the pool with the read outstanding),
// complete the read; the pool's wait thread sees the read-done event, flushes the surface
// and files it as unused, and the next WaitForAVContent takes it. The pool holds one
// surface, so every cycle waits for the wait thread. The reference keeps the same counts,
// a pending-wait list, a last-in first-out unused list and out-of-pool count under one
// std::mutex, with a waiting thread woken by a std::condition_variable.
//
// Reported: each cycle in nanoseconds and the ratio, the frames per second of both, and
// the latency from the last completion (the read completion) to the surface being taken
// again, with its ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <IKzAVContentPoolManager.h>
#include <IKzSurface.h>
#include <KzQuorEngineRecords.h>
#include <KzqRecordBuilders.h>
#include <KzqStandInComponents.h>

#include "engine/KzqQuorEngine.h"
#include "side_by_side.h"

namespace {

using Clock = std::chrono::steady_clock;

// --- the reference pool ---

class CStdPool
{
public:
    struct SItem
    {
        int reads = 0;
        int writes = 0;
        bool returned = false;
    };

    CStdPool() : m_waiter([this] { WaitLoop(); }) {}
    ~CStdPool()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_pending.notify_all();
        m_waiter.join();
    }

    void Link(SItem* item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_linked;
        m_unused.push_back(item);
    }
    SItem* Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_home.wait(lock, [this] { return !m_unused.empty(); });
        SItem* item = m_unused.back();
        m_unused.pop_back();
        ++m_out;
        return item;
    }
    void IncrementWriteCount(SItem* item) { Change(item, &SItem::writes, 1); }
    void SignalWriteCompletion(SItem* item) { Change(item, &SItem::writes, -1); }
    void IncrementReadCount(SItem* item) { Change(item, &SItem::reads, 1); }
    void SignalReadCompletion(SItem* item) { Change(item, &SItem::reads, -1); }
    void Release(SItem* item)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (item->reads == 0 && item->writes == 0) {
            Recycle(item);
            return;
        }
        item->returned = true;
        m_pendingWait.push_back(item);
    }

private:
    void Change(SItem* item, int SItem::*count, int by)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        item->*count += by;
        if (item->returned && item->reads == 0 && item->writes == 0)
            m_pending.notify_one();
    }
    // m_mutex held.
    void Recycle(SItem* item)
    {
        item->returned = false;
        m_unused.push_back(item);
        --m_out;
        m_home.notify_one();
    }
    void WaitLoop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_pending.wait(lock, [this] { return m_stop || HasCompleted(); });
            if (m_stop)
                return;
            for (auto it = m_pendingWait.begin(); it != m_pendingWait.end();) {
                if ((*it)->reads == 0 && (*it)->writes == 0) {
                    SItem* item = *it;
                    it = m_pendingWait.erase(it);
                    Recycle(item);
                } else {
                    ++it;
                }
            }
        }
    }
    bool HasCompleted() const
    {
        for (const SItem* item : m_pendingWait)
            if (item->reads == 0 && item->writes == 0)
                return true;
        return false;
    }

    std::mutex m_mutex;
    std::condition_variable m_home;
    std::condition_variable m_pending;
    std::vector<SItem*> m_unused;
    std::deque<SItem*> m_pendingWait;
    int m_linked = 0;
    int m_out = 0;
    bool m_stop = false;
    std::thread m_waiter;
};

// --- the engine's pool ---

void BM_PoolFrameCycle(benchmark::State& state)
{
    // The wait thread's time-critical level stays within normal scheduling, as the
    // reference's waiting thread does.
    setenv("KZ_THREAD_NO_REALTIME", "1", 0);
    // The engine's required components come from the stand-in components.
    const CKzqStandInRegistry standIns;
    HRESULT hr = E_FAIL;
    const SKzQuorEngineCreationDescription engineDescription = KzqSoftwareOnlyEngineDescription();
    IKzQuorEngine* engine = new CKzqQuorEngine(&engineDescription, nullptr, false, &hr);
    IKzAVContentPoolManager* pool = nullptr;
    if (SUCCEEDED(hr))
        hr = engine->CreateAVContentPoolManager(18, nullptr, u"Frame cycle", &pool);
    if (SUCCEEDED(hr)) {
        const SKzCreateSurfaceDescription description = KzqHostSurfaceDescription(1920, 1080);
        IKzSurface* surface = nullptr;
        hr = engine->CreateSurface(&description, &surface);
        if (SUCCEEDED(hr)) {
            hr = pool->LinkAVContent(surface);
            surface->Release();  // home: the pool's reference is left
        }
    }
    if (FAILED(hr)) {
        state.SkipWithError("the engine, its pool or the surface could not be created");
    } else {
        CStdPool reference;
        CStdPool::SItem item;
        reference.Link(&item);
        Clock::duration poolLatency{}, referenceLatency{};
        bool failed = false;
        KzSideBySide(
            state, "pool", "mutex_condvar", 64,
            [&](size_t) {
                IKzAVContent* content = nullptr;
                if (FAILED(pool->WaitForAVContent(&content, 10000))) {
                    failed = true;
                    return;
                }
                content->IncrementWriteCount();
                content->SignalWriteCompletion();
                content->IncrementReadCount();
                content->Release();
                const auto completed = Clock::now();
                content->SignalReadCompletion();
                IKzAVContent* again = nullptr;
                if (FAILED(pool->WaitForAVContent(&again, 10000))) {
                    failed = true;
                    return;
                }
                poolLatency += Clock::now() - completed;
                again->Release();  // nothing pending: straight home
            },
            [&](size_t) {
                CStdPool::SItem* taken = reference.Wait();
                reference.IncrementWriteCount(taken);
                reference.SignalWriteCompletion(taken);
                reference.IncrementReadCount(taken);
                reference.Release(taken);
                const auto completed = Clock::now();
                reference.SignalReadCompletion(taken);
                CStdPool::SItem* again = reference.Wait();
                referenceLatency += Clock::now() - completed;
                reference.Release(again);
            });
        if (failed)
            state.SkipWithError("a surface did not come home");
        const double cycles = static_cast<double>(state.iterations()) * 64;
        const double poolNs = state.counters["pool_ns"];
        const double referenceNs = state.counters["mutex_condvar_ns"];
        state.counters["pool_fps"] = poolNs > 0 ? 1e9 / poolNs : 0;
        state.counters["mutex_condvar_fps"] = referenceNs > 0 ? 1e9 / referenceNs : 0;
        const double poolLatencyNs = std::chrono::duration<double, std::nano>(poolLatency).count() / cycles;
        const double referenceLatencyNs = std::chrono::duration<double, std::nano>(referenceLatency).count() / cycles;
        state.counters["pool_latency_ns"] = poolLatencyNs;
        state.counters["mutex_condvar_latency_ns"] = referenceLatencyNs;
        state.counters["latency_ratio"] = referenceLatencyNs > 0 ? poolLatencyNs / referenceLatencyNs : 0;
    }
    if (pool)
        pool->Release();
    if (engine)
        engine->Release();
}
BENCHMARK(BM_PoolFrameCycle)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
