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

void OnParkSignal(int)
{
    ThreadSelf& self = Self();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!self.record)
        return;
    if (self.shieldDepth > 0) {
        self.parkPending = 1;
        return;
    }
    Park(self.record->suspendCount);
}

void InstallParkHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = OnParkSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(ParkSignal(), &action, nullptr);
    });
}

} // namespace

int ParkSignal() { return SIGRTMIN + 6; }

void EnterSuspendShield()
{
    ThreadSelf& self = Self();
    ++self.shieldDepth;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void LeaveSuspendShield()
{
    ThreadSelf& self = Self();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (--self.shieldDepth > 0)
        return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (self.parkPending) {
        self.parkPending = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (self.record)
            Park(self.record->suspendCount);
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
            // EAGAIN (signal queue full) leaves an earlier signal pending, which parks the
            // thread just as well.
            syscall(SYS_tgkill, getpid(), static_cast<pid_t>(record.tid), ParkSignal());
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
