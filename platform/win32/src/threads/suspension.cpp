// Suspend counts, the wait of threads created suspended, and the signal that parks a
// running thread.
#include "threads/suspension.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kzwin/error.h"
#include "kzwin/thread.h"

namespace kzwin::detail {

namespace {

constexpr DWORD kFailed = static_cast<DWORD>(-1);

int* FutexWord(std::atomic<int>& word) { return reinterpret_cast<int*>(&word); }

void FutexWait(std::atomic<int>& word, int expected)
{
    syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeAll(std::atomic<int>& word)
{
    syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps while the count is above 0. Async-signal-safe: atomics and the futex call only.
void Park(std::atomic<int>& count)
{
    const int savedErrno = errno;
    for (;;) {
        const int value = count.load(std::memory_order_acquire);
        if (value <= 0)
            break;
        FutexWait(count, value);
    }
    errno = savedErrno;
}

// The record comes with the signal: a thread whose record was made on its behalf does not
// know it. Only a signal queued by this process is taken (another process allowed to
// signal this one runs as the same user, who could as well debug it).
void OnParkSignal(int, siginfo_t* info, void*)
{
    ThreadSelf& self = Self();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ThreadRecord* record = self.record;
    if (!record && info && info->si_code == SI_QUEUE && info->si_pid == getpid())
        record = static_cast<ThreadRecord*>(info->si_value.sival_ptr);
    if (!record)
        return;
    if (self.shieldDepth > 0) {
        self.parkPending = record;
        return;
    }
    Park(record->suspendCount);
}

void InstallParkHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnParkSignal;
        action.sa_flags = SA_RESTART | SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(ParkSignal(), &action, nullptr);
    });
}

// Queues the park signal to a thread of this process with its record.
void SendParkSignal(ThreadRecord& record)
{
    siginfo_t info{};
    info.si_signo = ParkSignal();
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_value.sival_ptr = &record;
    // EAGAIN (signal queue full) leaves an earlier signal pending, which parks the thread
    // just as well.
    syscall(SYS_rt_tgsigqueueinfo, getpid(), static_cast<pid_t>(record.tid), ParkSignal(), &info);
}

} // namespace

int ParkSignal() { return SIGRTMIN + 6; }

void ParkDeferred()
{
    ThreadSelf& self = Self();
    if (ThreadRecord* record = self.parkPending) {
        self.parkPending = nullptr;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        Park(record->suspendCount);
    }
}

void WaitUntilResumed(ThreadRecord& record)
{
    for (;;) {
        int count;
        {
            RecordLock lock(record);
            count = record.suspendCount.load(std::memory_order_acquire);
            if (count == 0) {
                record.running = true;
                return;
            }
        }
        FutexWait(record.suspendCount, count);
    }
}

DWORD SuspendRecord(ThreadRecord& record)
{
    const bool self = record.tid == CurrentTid();
    int previous;
    {
        RecordLock lock(record);
        if (record.ended) {
            SetLastError(ERROR_ACCESS_DENIED);
            return kFailed;
        }
        previous = record.suspendCount.load(std::memory_order_relaxed);
        if (previous >= MAXIMUM_SUSPEND_COUNT) {
            SetLastError(ERROR_SIGNAL_REFCOUNT_EXCEEDED);
            return kFailed;
        }
        record.suspendCount.store(previous + 1, std::memory_order_release);
        if (previous == 0 && record.running && !self) {
            InstallParkHandler();
            SendParkSignal(record);
        }
    }
    if (self && record.running)
        Park(record.suspendCount);
    return static_cast<DWORD>(previous);
}

DWORD ResumeRecord(ThreadRecord& record)
{
    RecordLock lock(record);
    const int previous = record.suspendCount.load(std::memory_order_relaxed);
    if (previous > 0) {
        record.suspendCount.store(previous - 1, std::memory_order_release);
        if (previous == 1)
            FutexWakeAll(record.suspendCount);
    }
    return static_cast<DWORD>(previous);
}

void DeliverPendingSignals()
{
    sigset_t pending;
    sigpending(&pending);
}

} // namespace kzwin::detail
