// One frame of work split into n slices: run by the shared thread pool (slices 1 .. n on
// its threads, waited for through their done events), run one after the other on the
// caller, and run on a std::thread per slice made and joined for every frame. The slices
// are empty (the cost of the fan-out and fan-in alone) or clear their band of a 1920 x 1080
// 4:2:2 8-bit frame. All three run in the same program run, one benchmark each.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

#include <KzResultCodes.h>

#include "KzqStubEngine.h"
#include "threadpool/KzqSharedThreadPool.h"

namespace {

constexpr size_t kLines = 1080;
constexpr size_t kPitch = 1920 * 2;

// The pool's engine: it waits as the engine does and reports n processing threads.
class CBenchEngine : public CKzqStubEngine
{
public:
    explicit CBenchEngine(ULONG threads) : CKzqStubEngine(u"BenchEngine"), m_ulThreads(threads) {}
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IKzQuorEnginePrivate))
            return KzGetInterface(static_cast<IKzQuorEngine*>(this), ppv);
        return CKzqStubEngine::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetProcessingThreads(ULONG* count, ULONG* mask) override
    {
        *count = m_ulThreads;
        *mask = 0xFFFFFFFF;
        return S_OK;
    }
    STDMETHODIMP_(DWORD) WaitForObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) override
    {
        return ::WaitForMultipleObjects(count, handles, waitAll, milliseconds);
    }

private:
    ULONG m_ulThreads;
};

struct SBand
{
    BYTE* pFirst;
    size_t cbBytes;
};

// Clears a band, or does nothing for an empty band.
HRESULT RunBand(const SBand& band)
{
    if (band.cbBytes != 0)
        std::memset(band.pFirst, 0x80, band.cbBytes);
    benchmark::DoNotOptimize(band.pFirst);
    return S_OK;
}

class CBandWork : public IKzThreadable
{
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP RunWorkFunction(void* context) override { return RunBand(*static_cast<SBand*>(context)); }
    STDMETHODIMP RunMainWorkFunction(void* context) override { return RunBand(*static_cast<SBand*>(context)); }
};

// The frame's n bands (empty ones for the empty slices).
std::vector<SBand> Bands(std::vector<BYTE>& frame, size_t slices, bool clear)
{
    std::vector<SBand> bands(slices);
    for (size_t i = 0; i < slices; ++i) {
        const size_t first = kLines * i / slices;
        const size_t last = kLines * (i + 1) / slices;
        bands[i] = SBand{frame.data() + first * kPitch, clear ? (last - first) * kPitch : 0};
    }
    return bands;
}

void Report(benchmark::State& state, size_t slices, bool clear)
{
    state.counters["slices"] = static_cast<double>(slices);
    if (clear)
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLines * kPitch));
}

void BM_Pool(benchmark::State& state, bool clear)
{
    const size_t slices = static_cast<size_t>(state.range(0));
    std::vector<BYTE> frame(kLines * kPitch);
    std::vector<SBand> bands = Bands(frame, slices, clear);
    CBenchEngine* engine = new CBenchEngine(static_cast<ULONG>(slices));
    HRESULT made = E_FAIL;
    CKzqSharedThreadPool* pool = new CKzqSharedThreadPool(engine, 15, &made);
    if (FAILED(made)) {
        state.SkipWithError("shared thread pool");
    } else {
        CBandWork work;
        std::vector<HANDLE> done(slices);
        std::vector<HRESULT> results(slices);
        for (auto _ : state) {
            for (size_t i = 0; i < slices; ++i)
                pool->RunThread(static_cast<ULONG>(i + 1), &work, &bands[i], &done[i], &results[i]);
            ::WaitForMultipleObjects(static_cast<DWORD>(slices), done.data(), TRUE, INFINITE);
            for (HRESULT result : results)
                if (FAILED(result))
                    state.SkipWithError("slice failed");
        }
    }
    pool->NonDelegatingRelease();
    engine->NonDelegatingRelease();
    Report(state, slices, clear);
}

void BM_Serial(benchmark::State& state, bool clear)
{
    const size_t slices = static_cast<size_t>(state.range(0));
    std::vector<BYTE> frame(kLines * kPitch);
    const std::vector<SBand> bands = Bands(frame, slices, clear);
    for (auto _ : state)
        for (const SBand& band : bands)
            RunBand(band);
    Report(state, slices, clear);
}

void BM_ThreadPerFrame(benchmark::State& state, bool clear)
{
    const size_t slices = static_cast<size_t>(state.range(0));
    std::vector<BYTE> frame(kLines * kPitch);
    const std::vector<SBand> bands = Bands(frame, slices, clear);
    std::vector<std::thread> threads(slices);
    for (auto _ : state) {
        for (size_t i = 0; i < slices; ++i)
            threads[i] = std::thread([&band = bands[i]] { RunBand(band); });
        for (std::thread& thread : threads)
            thread.join();
    }
    Report(state, slices, clear);
}

void Slices(benchmark::internal::Benchmark* benchmark)
{
    for (int slices : {1, 2, 4, 8, 16})
        benchmark->Arg(slices);
    benchmark->UseRealTime();
}

BENCHMARK_CAPTURE(BM_Pool, empty, false)->Apply(Slices);
BENCHMARK_CAPTURE(BM_Serial, empty, false)->Apply(Slices);
BENCHMARK_CAPTURE(BM_ThreadPerFrame, empty, false)->Apply(Slices);
BENCHMARK_CAPTURE(BM_Pool, clear_1080, true)->Apply(Slices);
BENCHMARK_CAPTURE(BM_Serial, clear_1080, true)->Apply(Slices);
BENCHMARK_CAPTURE(BM_ThreadPerFrame, clear_1080, true)->Apply(Slices);

}  // namespace

BENCHMARK_MAIN();
