// Named objects against the primitives they are built from, measured in the same run:
//  - wake latency: a ping-pong between two threads (in process) or two processes, one
//    round trip per iteration, by SetEvent/WaitForSingleObject on auto-reset events,
//    by a condition variable, and by a raw futex;
//  - uncontended acquire/release: a named mutex (WaitForSingleObject + ReleaseMutex)
//    against pthread_mutex_lock/unlock, and SetEvent with no waiter.
#include <benchmark/benchmark.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <linux/futex.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "windows.h"

namespace {

// State shared by both sides of a ping-pong; lives in shared anonymous memory so that a
// forked partner sees it too.
struct Shared {
    std::atomic<uint32_t> turn{0}; // futex word: 1 = partner's move, 0 = ours
    std::atomic<bool> stop{false};
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int condTurn = 0;
};

Shared* NewShared()
{
    void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    auto* s = new (p) Shared;
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(&s->mutex, &ma);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
    pthread_cond_init(&s->cond, &ca);
    return s;
}

void FreeShared(Shared* s)
{
    pthread_cond_destroy(&s->cond);
    pthread_mutex_destroy(&s->mutex);
    munmap(s, sizeof(Shared));
}

void FutexWait(std::atomic<uint32_t>* w, uint32_t v)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), FUTEX_WAIT, v, nullptr, nullptr, 0);
}
void FutexWake(std::atomic<uint32_t>* w)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(w), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// One side of each mechanism. Ping: hand the move to the partner and wait for it back.
// Pong (the partner): wait for a move and hand it back. Finish: unblock the partner.
struct FutexPingPong {
    Shared* s;
    void Ping()
    {
        s->turn.store(1, std::memory_order_release);
        FutexWake(&s->turn);
        while (s->turn.load(std::memory_order_acquire) != 0)
            FutexWait(&s->turn, 1);
    }
    bool Pong()
    {
        while (s->turn.load(std::memory_order_acquire) != 1) {
            if (s->stop.load())
                return false;
            FutexWait(&s->turn, 0);
        }
        if (s->stop.load())
            return false;
        s->turn.store(0, std::memory_order_release);
        FutexWake(&s->turn);
        return true;
    }
    void Finish()
    {
        s->stop = true;
        s->turn.store(1);
        FutexWake(&s->turn);
    }
};

struct CondPingPong {
    Shared* s;
    void Ping()
    {
        pthread_mutex_lock(&s->mutex);
        s->condTurn = 1;
        pthread_cond_broadcast(&s->cond);
        while (s->condTurn != 0)
            pthread_cond_wait(&s->cond, &s->mutex);
        pthread_mutex_unlock(&s->mutex);
    }
    bool Pong()
    {
        pthread_mutex_lock(&s->mutex);
        while (s->condTurn != 1 && !s->stop)
            pthread_cond_wait(&s->cond, &s->mutex);
        bool go = !s->stop;
        s->condTurn = 0;
        pthread_cond_broadcast(&s->cond);
        pthread_mutex_unlock(&s->mutex);
        return go;
    }
    void Finish()
    {
        pthread_mutex_lock(&s->mutex);
        s->stop = true;
        pthread_cond_broadcast(&s->cond);
        pthread_mutex_unlock(&s->mutex);
    }
};

struct EventPingPong {
    Shared* s;
    HANDLE ping = nullptr;
    HANDLE pong = nullptr;
    // The partner process opens the events by name (it gets its own handles).
    void Open()
    {
        ping = OpenEventA(EVENT_ALL_ACCESS, FALSE, "kzbench-ping");
        pong = OpenEventA(EVENT_ALL_ACCESS, FALSE, "kzbench-pong");
    }
    void Ping()
    {
        SetEvent(ping);
        WaitForSingleObject(pong, INFINITE);
    }
    bool Pong()
    {
        WaitForSingleObject(ping, INFINITE);
        if (s->stop)
            return false;
        SetEvent(pong);
        return true;
    }
    void Finish()
    {
        s->stop = true;
        SetEvent(ping);
    }
};

template <typename Mechanism>
void Partner(Mechanism m)
{
    while (m.Pong()) {
    }
}

template <typename Mechanism>
void PingPong(benchmark::State& state, bool acrossProcesses)
{
    Shared* s = NewShared();
    Mechanism m{s};
    HANDLE ping = nullptr;
    HANDLE pong = nullptr;
    if constexpr (std::is_same_v<Mechanism, EventPingPong>) {
        ping = CreateEventA(nullptr, FALSE, FALSE, "kzbench-ping");
        pong = CreateEventA(nullptr, FALSE, FALSE, "kzbench-pong");
        m.ping = ping;
        m.pong = pong;
    }
    std::thread partnerThread;
    pid_t child = -1;
    if (acrossProcesses) {
        child = fork();
        if (child == 0) {
            Mechanism mine{s};
            if constexpr (std::is_same_v<Mechanism, EventPingPong>)
                mine.Open();
            Partner(mine);
            _exit(0);
        }
    } else {
        partnerThread = std::thread([m] { Partner(m); });
    }
    for (auto _ : state)
        m.Ping();
    m.Finish();
    if (partnerThread.joinable())
        partnerThread.join();
    if (child > 0)
        waitpid(child, nullptr, 0);
    if (ping) {
        CloseHandle(ping);
        CloseHandle(pong);
    }
    FreeShared(s);
    state.SetLabel("round trip");
}

void BM_Wake_InProcess_SetEvent(benchmark::State& s) { PingPong<EventPingPong>(s, false); }
void BM_Wake_InProcess_CondVar(benchmark::State& s) { PingPong<CondPingPong>(s, false); }
void BM_Wake_InProcess_Futex(benchmark::State& s) { PingPong<FutexPingPong>(s, false); }
void BM_Wake_CrossProcess_SetEvent(benchmark::State& s) { PingPong<EventPingPong>(s, true); }
void BM_Wake_CrossProcess_CondVar(benchmark::State& s) { PingPong<CondPingPong>(s, true); }
void BM_Wake_CrossProcess_Futex(benchmark::State& s) { PingPong<FutexPingPong>(s, true); }

BENCHMARK(BM_Wake_InProcess_SetEvent)->UseRealTime();
BENCHMARK(BM_Wake_InProcess_CondVar)->UseRealTime();
BENCHMARK(BM_Wake_InProcess_Futex)->UseRealTime();
BENCHMARK(BM_Wake_CrossProcess_SetEvent)->UseRealTime();
BENCHMARK(BM_Wake_CrossProcess_CondVar)->UseRealTime();
BENCHMARK(BM_Wake_CrossProcess_Futex)->UseRealTime();

void BM_Uncontended_NamedMutex(benchmark::State& state)
{
    HANDLE m = CreateMutexA(nullptr, FALSE, "kzbench-mutex");
    for (auto _ : state) {
        WaitForSingleObject(m, INFINITE);
        ReleaseMutex(m);
    }
    CloseHandle(m);
}

void BM_Uncontended_PthreadMutex(benchmark::State& state)
{
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state) {
        pthread_mutex_lock(&m);
        benchmark::ClobberMemory();
        pthread_mutex_unlock(&m);
    }
}

void BM_Uncontended_CriticalSection(benchmark::State& state)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    for (auto _ : state) {
        EnterCriticalSection(&cs);
        benchmark::ClobberMemory();
        LeaveCriticalSection(&cs);
    }
    DeleteCriticalSection(&cs);
}

void BM_SetEvent_NoWaiter(benchmark::State& state)
{
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    for (auto _ : state)
        SetEvent(e);
    CloseHandle(e);
}

BENCHMARK(BM_Uncontended_NamedMutex);
BENCHMARK(BM_Uncontended_PthreadMutex);
BENCHMARK(BM_Uncontended_CriticalSection);
BENCHMARK(BM_SetEvent_NoWaiter);

} // namespace

// A private namespace, so that concurrent runs and other programs never meet its names.
int main(int argc, char** argv)
{
    std::string name = "kzbench-" + std::to_string(getpid());
    setenv("KZ_OBJECT_NAMESPACE", name.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
