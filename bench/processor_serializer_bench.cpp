// The base serializer measured from outside:
// - CueToExecute: cueing a ready operation that does nothing and waiting until it has run,
//   side by side with the same hand-off to a worker thread over a std::mutex and a
//   std::condition_variable;
// - QueueScan/N: the same cycle while N operations that are not ready (each polls its event
//   with a zero time-out, as queued operations do) sit before it in key order, so that every
//   pass walks them and the executor waits on their handles;
// - IdleWakeups: the executor's voluntary context switches over one second with nothing
//   queued, reported as wake-ups per second.
// The serializer's engine is created through COM, from the build's registry.
#include <benchmark/benchmark.h>

#include <objbase.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <KzSmartPtr.h>

#include "com_bench_main.h"
#include "KzqProcessorSerializerBase.h"
#include "side_by_side.h"

namespace {

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// An operation that lives as long as the benchmark: references are counted but never free it.
class CBenchOperation : public IKzSerializedOperation
{
public:
    CBenchOperation(ULONGLONG key, HANDLE input) : m_ullKey(key), m_hInput(input) {}

    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }
    STDMETHODIMP Execute() override
    {
        m_lThread = static_cast<long>(syscall(SYS_gettid));
        {
            std::lock_guard<std::mutex> lock(m_oLock);
            m_bDone = true;
        }
        m_oDone.notify_one();
        return S_OK;
    }
    STDMETHODIMP_(ULONGLONG) GetKey() override { return m_ullKey; }
    STDMETHODIMP_(HANDLE) GetWaitHandle() override
    {
        if (!m_hInput || WaitForSingleObject(m_hInput, 0) == WAIT_OBJECT_0)
            return INVALID_HANDLE_VALUE;
        return m_hInput;
    }
    STDMETHODIMP_(int) GetName(LPSTR buffer, ULONG size) override
    {
        return buffer ? _snprintf(buffer, size, "bench") : 0;
    }

    // Cues the operation and waits until it has run.
    void RunOn(IKzProcessorSerializer* serializer)
    {
        {
            std::lock_guard<std::mutex> lock(m_oLock);
            m_bDone = false;
        }
        serializer->CueOperation(this);
        std::unique_lock<std::mutex> lock(m_oLock);
        m_oDone.wait(lock, [this] { return m_bDone; });
    }
    long Thread() const { return m_lThread; }

private:
    std::atomic<ULONG> m_cRef{1};
    ULONGLONG m_ullKey;
    HANDLE m_hInput;
    std::mutex m_oLock;
    std::condition_variable m_oDone;
    bool m_bDone = false;
    std::atomic<long> m_lThread{0};
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// The reference: one worker thread handed one empty task at a time.
class CHandOff
{
public:
    CHandOff() : m_oWorker([this] { Work(); }) {}
    ~CHandOff()
    {
        {
            std::lock_guard<std::mutex> lock(m_oLock);
            m_bStop = true;
        }
        m_oChanged.notify_all();
        m_oWorker.join();
    }
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_oLock);
        m_bPending = true;
        m_oChanged.notify_all();
        m_oChanged.wait(lock, [this] { return !m_bPending; });
    }

private:
    void Work()
    {
        std::unique_lock<std::mutex> lock(m_oLock);
        for (;;) {
            m_oChanged.wait(lock, [this] { return m_bPending || m_bStop; });
            if (m_bStop)
                return;
            m_bPending = false;
            m_oChanged.notify_all();
        }
    }

    std::mutex m_oLock;
    std::condition_variable m_oChanged;
    bool m_bPending = false;
    bool m_bStop = false;
    std::thread m_oWorker;
};

TKzSmartPtr<IKzProcessorSerializer> MakeSerializer(benchmark::State& state)
{
    TKzSmartPtr<IKzProcessorSerializer> serializer;
    if (FAILED(CKzqProcessorSerializerBase::Create(0, &serializer)))
        state.SkipWithError("the serializer could not be created (is the engine registered?)");
    return serializer;
}

void BM_CueToExecute(benchmark::State& state)
{
    TKzSmartPtr<IKzProcessorSerializer> serializer = MakeSerializer(state);
    if (!serializer)
        return;
    CBenchOperation operation(1, nullptr);
    CHandOff handOff;
    KzSideBySide(
        state, "serializer", "condvar_handoff", 64, [&](size_t) { operation.RunOn(serializer); },
        [&](size_t) { handOff.Run(); });
}
BENCHMARK(BM_CueToExecute)->UseRealTime();

void BM_QueueScan(benchmark::State& state)
{
    TKzSmartPtr<IKzProcessorSerializer> serializer = MakeSerializer(state);
    if (!serializer)
        return;
    const int waiting = static_cast<int>(state.range(0));
    std::vector<HANDLE> inputs;
    std::vector<std::unique_ptr<CBenchOperation>> queued;
    for (int i = 0; i < waiting; ++i) {
        inputs.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        queued.push_back(std::make_unique<CBenchOperation>(static_cast<ULONGLONG>(i), inputs.back()));
        serializer->CueOperation(queued.back().get());
    }
    CBenchOperation ready(~0ull, nullptr);
    for (auto _ : state)
        ready.RunOn(serializer);
    state.counters["not_ready"] = waiting;
    // The waiting operations run once their events are set, before the serializer goes.
    for (HANDLE input : inputs)
        SetEvent(input);
    serializer = nullptr;
    for (HANDLE input : inputs)
        CloseHandle(input);
}
BENCHMARK(BM_QueueScan)->Arg(0)->Arg(63)->Arg(200)->UseRealTime();

long VoluntarySwitches(long thread)
{
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

void BM_IdleWakeups(benchmark::State& state)
{
    TKzSmartPtr<IKzProcessorSerializer> serializer = MakeSerializer(state);
    if (!serializer)
        return;
    CBenchOperation probe(0, nullptr);
    probe.RunOn(serializer);
    const long executor = probe.Thread();
    double perSecond = 0;
    for (auto _ : state) {
        const long before = VoluntarySwitches(executor);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long after = VoluntarySwitches(executor);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        perSecond = before < 0 || after < 0 ? -1 : static_cast<double>(after - before) / seconds;
    }
    state.counters["wakeups_per_s"] = perSecond;
}
BENCHMARK(BM_IdleWakeups)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return KzComBenchMain(argc, argv, KZ_BENCH_REGISTRY);
}
