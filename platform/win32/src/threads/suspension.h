// Suspension of threads: the suspend count of a thread's record, the wait of a thread
// created suspended, and the park signal that stops a running thread.
//
// A running thread is suspended by sending it kParkSignal; its handler sleeps on the
// record's suspend count until ResumeThread brings it to 0. A thread must never be parked
// while it holds a lock that the resumer needs, or ResumeThread would wait for ever. Code
// that holds such a lock (this layer's own locks; the object namespace's dispatcher lock)
// runs inside a SuspendShield: a park signal that arrives there is deferred until the
// outermost shield ends.
#pragma once

#include <atomic>
#include <csignal>
#include <mutex>

#include "kzwin/types.h"
#include "threads/thread_record.h"

namespace kzwin::detail {

// The real-time signal that parks a thread (SIGRTMIN + 6).
int ParkSignal();

// Parks the calling thread for a park signal deferred by a shield.
void ParkDeferred();

inline void EnterSuspendShield()
{
    ++Self().shieldDepth;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

inline void LeaveSuspendShield()
{
    ThreadSelf& self = Self();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (--self.shieldDepth > 0)
        return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (self.parkPending)
        ParkDeferred();
}

class SuspendShield {
public:
    SuspendShield() { EnterSuspendShield(); }
    ~SuspendShield() { LeaveSuspendShield(); }
    SuspendShield(const SuspendShield&) = delete;
    SuspendShield& operator=(const SuspendShield&) = delete;
};

// A record's lock, held inside a shield (the shield outlives the lock).
class RecordLock {
public:
    explicit RecordLock(ThreadRecord& record) : lock_(record.lock) {}
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

private:
    SuspendShield shield_;
    std::lock_guard<std::mutex> lock_;
};

// Run by a thread created suspended before its routine: waits until the suspend count is
// 0, then marks the thread running.
void WaitUntilResumed(ThreadRecord& record);

// SuspendThread / ResumeThread on a live record; both return the previous count or
// (DWORD)-1 with the last error set. Neither allocates, so a resumer cannot be held up by
// the heap lock of a thread parked inside the heap.
DWORD SuspendRecord(ThreadRecord& record);
DWORD ResumeRecord(ThreadRecord& record);

// Takes any park signal already sent to the calling thread (one system call: signals
// pending for a thread are delivered before it returns to user code).
void DeliverPendingSignals();

} // namespace kzwin::detail
