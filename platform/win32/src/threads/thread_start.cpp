// Starting and ending threads, exit codes, ids and thread handles.
//
// CreateThread starts a detached pthread that reports its Linux id and waits; the creator
// then creates the thread's object in the object namespace, registers the record and lets
// the thread go. The thread waits while it is suspended, runs the routine and, on return
// or ExitThread (pthread_exit, which unwinds the stack), retires its record and signals
// its object. The handle, not a join, tells that the thread has ended.
#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "kzwin/error.h"
#include "kzwin/thread.h"
#include "thread_object.h"
#include "threads/scheduling.h"
#include "threads/suspension.h"
#include "threads/thread_record.h"

using namespace kzwin::detail;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMinimumStack = 256 * 1024;
#else
constexpr size_t kMinimumStack = 64 * 1024;
#endif

// Handshake of a starting thread with its creator.
enum StartState : int {
    kStarting = 0, // the thread has not reported yet
    kReported = 1, // the thread has stored its id
    kGo = 2,       // the creator has registered it: run
    kAbandon = 3,  // the creator failed: end without running the routine
};

struct StartBlock {
    LPTHREAD_START_ROUTINE win32Start = nullptr;
    unsigned (*crtStart)(void*) = nullptr;
    void* parameter = nullptr;
    std::shared_ptr<ThreadRecord> record;
    std::atomic<int> state{kStarting};
    DWORD tid = 0;
};

// Ends the thread's record when the routine returns or the thread unwinds in ExitThread.
class ThreadFinisher {
public:
    explicit ThreadFinisher(std::shared_ptr<ThreadRecord> record) : record_(std::move(record)) {}
    ~ThreadFinisher() { FinishThread(record_, returned_, true); }
    ThreadFinisher(const ThreadFinisher&) = delete;
    ThreadFinisher& operator=(const ThreadFinisher&) = delete;

    void Returned(DWORD code) { returned_ = code; }
    ThreadRecord& Record() { return *record_; }

private:
    std::shared_ptr<ThreadRecord> record_;
    DWORD returned_ = 0;
};

// What the thread keeps of its start block once it runs.
struct Routine {
    LPTHREAD_START_ROUTINE win32Start;
    unsigned (*crtStart)(void*);
    void* parameter;
};

void RunThread(std::shared_ptr<ThreadRecord> record, Routine routine)
{
    ThreadFinisher finisher(std::move(record));
    ThreadRecord& self = finisher.Record();
    Self().record = &self;
    WaitUntilResumed(self);
    const DWORD code =
        routine.win32Start ? routine.win32Start(routine.parameter) : routine.crtStart(routine.parameter);
    finisher.Returned(code);
}

extern "C" void* ThreadEntry(void* argument)
{
    std::shared_ptr<StartBlock> block(std::move(*static_cast<std::shared_ptr<StartBlock>*>(argument)));
    delete static_cast<std::shared_ptr<StartBlock>*>(argument);

    ResetInheritedScheduling();
    block->tid = CurrentTid();
    block->state.store(kReported, std::memory_order_release);
    block->state.notify_all();
    int state = kReported;
    while (state == kReported) {
        block->state.wait(kReported, std::memory_order_acquire);
        state = block->state.load(std::memory_order_acquire);
    }
    if (state != kGo)
        return nullptr;
    // The block is dropped before the routine runs: once the thread's object is signalled
    // its creator may end the process, and the thread then holds nothing of its own on
    // the heap (its record is in the process table).
    std::shared_ptr<ThreadRecord> record = std::move(block->record);
    const Routine routine{block->win32Start, block->crtStart, block->parameter};
    block.reset();
    RunThread(std::move(record), routine);
    return nullptr;
}

size_t StackBytes(SIZE_T requested, bool reservation, size_t defaultBytes)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t bytes = requested > SIZE_MAX - page ? SIZE_MAX - page + 1 : (requested + page - 1) / page * page;
    // Without the reservation flag the size is only what is committed at first; the stack
    // itself is never smaller than the default.
    if (!reservation && bytes < defaultBytes)
        bytes = defaultBytes;
    if (bytes < kMinimumStack)
        bytes = kMinimumStack;
    if (bytes < static_cast<size_t>(PTHREAD_STACK_MIN))
        bytes = static_cast<size_t>(PTHREAD_STACK_MIN);
    return bytes;
}

DWORD ErrorOfPthread(int error) { return error == EINVAL ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY; }

HANDLE StartThread(SIZE_T stackSize, LPTHREAD_START_ROUTINE win32Start, unsigned (*crtStart)(void*),
                   void* parameter, DWORD flags, DWORD* threadId)
{
    if (!win32Start && !crtStart) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto block = std::make_shared<StartBlock>();
    block->win32Start = win32Start;
    block->crtStart = crtStart;
    block->parameter = parameter;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        size_t defaultBytes = 0;
        pthread_attr_getstacksize(&attr, &defaultBytes);
        const int error =
            pthread_attr_setstacksize(&attr, StackBytes(stackSize, flags & STACK_SIZE_PARAM_IS_A_RESERVATION, defaultBytes));
        if (error != 0) {
            pthread_attr_destroy(&attr);
            SetLastError(ErrorOfPthread(error));
            return nullptr;
        }
    }
    auto* argument = new std::shared_ptr<StartBlock>(block);
    pthread_t thread;
    const int error = pthread_create(&thread, &attr, ThreadEntry, argument);
    pthread_attr_destroy(&attr);
    if (error != 0) {
        delete argument;
        SetLastError(ErrorOfPthread(error));
        return nullptr;
    }

    while (block->state.load(std::memory_order_acquire) == kStarting)
        block->state.wait(kStarting, std::memory_order_acquire);
    const DWORD tid = block->tid;

    HANDLE handle = CreateThreadObject(tid);
    if (!handle) {
        const DWORD lastError = GetLastError();
        block->state.store(kAbandon, std::memory_order_release);
        block->state.notify_all();
        SetLastError(lastError != 0 ? lastError : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto record = std::make_shared<ThreadRecord>(tid);
    record->suspendCount.store(flags & CREATE_SUSPENDED ? 1 : 0, std::memory_order_relaxed);
    AddThreadRecord(record);
    block->record = std::move(record);
    block->state.store(kGo, std::memory_order_release);
    block->state.notify_all();
    if (threadId)
        *threadId = tid;
    return handle;
}

const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

} // namespace

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD creationFlags, LPDWORD threadId)
{
    return StartThread(stackSize, start, nullptr, parameter, creationFlags, threadId);
}

uintptr_t __cdecl _beginthreadex(void*, unsigned stackSize, unsigned(__stdcall* start)(void*), void* argument,
                                 unsigned initFlags, unsigned* threadId)
{
    DWORD id = 0;
    HANDLE handle = StartThread(stackSize, nullptr, start, argument, initFlags, &id);
    if (!handle) {
        errno = GetLastError() == ERROR_INVALID_PARAMETER ? EINVAL : EAGAIN;
        return 0;
    }
    if (threadId)
        *threadId = id;
    return reinterpret_cast<uintptr_t>(handle);
}

void WINAPI ExitThread(DWORD exitCode)
{
    ThreadSelf& self = Self();
    self.exitCode = exitCode;
    self.exitCodeSet = 1;
    pthread_exit(nullptr);
}

void __cdecl _endthreadex(unsigned exitCode) { ExitThread(exitCode); }

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (thread == kCurrentThread) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    bool exited = false;
    DWORD code = 0;
    if (!QueryThreadObject(thread, &exited, &code)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = exited ? code : STILL_ACTIVE;
    return TRUE;
}

DWORD WINAPI SuspendThread(HANDLE thread)
{
    ResolvedThread target = ResolveThread(thread);
    switch (target.kind) {
    case ThreadKind::Live: return SuspendRecord(*target.record);
    case ThreadKind::Invalid: SetLastError(ERROR_INVALID_HANDLE); break;
    default: SetLastError(ERROR_ACCESS_DENIED); break;
    }
    return static_cast<DWORD>(-1);
}

DWORD WINAPI ResumeThread(HANDLE thread)
{
    ResolvedThread target = ResolveThread(thread);
    switch (target.kind) {
    case ThreadKind::Live:
    case ThreadKind::Ended:
        if (target.record)
            return ResumeRecord(*target.record);
        return 0;
    case ThreadKind::Invalid: SetLastError(ERROR_INVALID_HANDLE); break;
    default: SetLastError(ERROR_ACCESS_DENIED); break;
    }
    return static_cast<DWORD>(-1);
}

HANDLE WINAPI GetCurrentThread() { return kCurrentThread; }

DWORD WINAPI GetCurrentThreadId() { return CurrentTid(); }

DWORD WINAPI GetThreadId(HANDLE thread)
{
    if (thread == kCurrentThread)
        return CurrentTid();
    const DWORD tid = ThreadIdOfHandle(thread);
    if (tid == 0)
        SetLastError(ERROR_INVALID_HANDLE);
    return tid;
}

HANDLE WINAPI OpenThread(DWORD, BOOL, DWORD threadId)
{
    if (threadId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE handle = OpenThreadObject(threadId);
    if (handle)
        return handle;
    // A thread not created here gets its object when it opens itself.
    if (threadId == CurrentTid()) {
        handle = RegisterCurrentThreadObject();
        if (handle)
            return handle;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

DWORD WINAPI GetCurrentProcessorNumber()
{
    const int cpu = sched_getcpu();
    return cpu < 0 ? 0 : static_cast<DWORD>(cpu);
}

BOOL WINAPI SwitchToThread()
{
    sched_yield();
    return TRUE;
}
