// The per-thread record of the thread layer and the process table that finds it by
// thread id or by handle.
//
// Lifetime: a record is owned by shared pointers. The thread it describes holds one for as
// long as it runs (the start wrapper of threads created here, a thread-local guard for
// other threads), so nothing the thread itself touches is freed under it. When a thread
// ends its record is retired: it stays findable with its last values for a while (the most
// recent kRetiredKept threads), so handles to ended threads still answer.
//
// A thread of this process that never used the layer can still be reached through a
// handle (the object layer gives any thread a real handle to itself). Its record is made
// on its behalf and stays in the table until another thread with its id replaces it; the
// thread's start time tells such a record from one left by an earlier thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kzwin/types.h"

namespace kzwin::detail {

struct ThreadRecord {
    explicit ThreadRecord(DWORD id) : tid(id) {}

    const DWORD tid;
    // Made by another thread on this one's behalf (until the thread takes it over);
    // startTime identifies the thread.
    std::atomic<bool> onBehalf{false};
    uint64_t startTime = 0;

    // Guards every field below. Taken only inside a SuspendShield (suspension.h).
    std::mutex lock;
    // The suspend count; also the futex word a suspended thread sleeps on.
    std::atomic<int> suspendCount{0};
    // The routine has begun (or, for a thread not created here, the thread exists): a
    // suspension now needs the park signal.
    bool running = false;
    // The thread has finished its routine: no more Linux calls on its id.
    bool ended = false;
    int priority = 0;
    // The affinity mask last set; 0 until first asked for.
    DWORD_PTR affinity = 0;
    std::u16string name;
};

// How a handle resolved.
enum class ThreadKind {
    Live,    // a running thread of this process; record set
    Ended,   // the thread has ended; record set while it is still retained
    Foreign, // a live thread of another process: no record here
    Invalid, // not a thread handle (last error set)
};

struct ResolvedThread {
    ThreadKind kind = ThreadKind::Invalid;
    DWORD tid = 0;
    std::shared_ptr<ThreadRecord> record;
};

inline constexpr size_t kRetiredKept = 256;

// Registers the record of a thread being created here.
void AddThreadRecord(const std::shared_ptr<ThreadRecord>& record);
// Moves a record from the live threads to the retired ones.
void RetireThreadRecord(const std::shared_ptr<ThreadRecord>& record);
// The live record of a thread id, or null.
std::shared_ptr<ThreadRecord> FindLiveRecord(DWORD tid);
// The retired record of a thread id, or null.
std::shared_ptr<ThreadRecord> FindRetiredRecord(DWORD tid);

// The calling thread's record, made (with its exit guard) on first use by a thread that
// was not created here.
std::shared_ptr<ThreadRecord> CurrentThreadRecord();
// Resolves a thread handle or the pseudo-handle GetCurrentThread().
ResolvedThread ResolveThread(HANDLE thread);

// Gives a thread not created here a waitable object (OpenThread on itself) and returns a
// new handle to it, or null with the last error.
HANDLE RegisterCurrentThreadObject();

// The calling thread's Linux id, cached.
DWORD CurrentTid();

// Per-thread state the layer reads from its park signal handler: plain data in static TLS
// (initial-exec), so the handler can touch it safely.
struct ThreadSelf {
    ThreadRecord* record;   // the calling thread's record while it runs
    int shieldDepth;        // SuspendShield nesting
    ThreadRecord* parkPending; // the record of a park signal that arrived inside a shield
    int exitCodeSet;        // ExitThread stored exitCode
    DWORD exitCode;
    DWORD tid;              // cached Linux id, 0 until first asked
};
// Static TLS (initial-exec): the park signal handler may touch it, and the object layer's
// hot paths enter and leave suspend shields through it.
extern constinit thread_local ThreadSelf gThreadSelf __attribute__((tls_model("initial-exec")));
inline ThreadSelf& Self() { return gThreadSelf; }

// Called by a thread as it ends (start wrapper or exit guard): marks the record ended,
// takes any park signal still pending, signals the thread object with the exit code
// (ExitThread's, when it was called) and retires the record.
void FinishThread(const std::shared_ptr<ThreadRecord>& record, DWORD returnedCode, bool hasObject);

} // namespace kzwin::detail
