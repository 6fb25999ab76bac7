// The process table of thread records, handle resolution and the end of a thread.
#include "threads/thread_record.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include "kzwin/error.h"
#include "kzwin/thread.h"
#include "thread_object.h"
#include "threads/suspension.h"

namespace kzwin::detail {

namespace {

// Live records by thread id, and the most recently retired ones.
class ThreadTable {
public:
    static ThreadTable& Instance()
    {
        // Never destroyed: detached threads may still end while the process exits.
        static ThreadTable* table = new ThreadTable();
        return *table;
    }

    void Add(const std::shared_ptr<ThreadRecord>& record)
    {
        SuspendShield shield;
        std::lock_guard<std::mutex> lock(mutex_);
        live_[record->tid] = record;
    }

    // Adds a record made on a thread's behalf unless the table holds a record of the same
    // thread (same start time) already; returns the record in the table.
    std::shared_ptr<ThreadRecord> AddOnBehalf(const std::shared_ptr<ThreadRecord>& record)
    {
        SuspendShield shield;
        std::lock_guard<std::mutex> lock(mutex_);
        std::shared_ptr<ThreadRecord>& slot = live_[record->tid];
        if (!slot || (slot->onBehalf && slot->startTime != record->startTime))
            slot = record;
        return slot;
    }

    void Retire(const std::shared_ptr<ThreadRecord>& record)
    {
        SuspendShield shield;
        std::lock_guard<std::mutex> lock(mutex_);
        // Kept in the retired map before it leaves the live one, so that the record is
        // always reachable from the table, also while a process exits under this thread.
        const uint64_t sequence = ++retiredSequence_;
        retired_[record->tid] = RetiredEntry{record, sequence};
        auto it = live_.find(record->tid);
        if (it != live_.end() && it->second == record)
            live_.erase(it);
        order_.push_back({record->tid, sequence});
        while (order_.size() > kRetiredKept) {
            const auto [oldTid, oldSequence] = order_.front();
            order_.pop_front();
            // A reused id may have been retired again since; only its latest entry counts.
            auto old = retired_.find(oldTid);
            if (old != retired_.end() && old->second.sequence == oldSequence)
                retired_.erase(old);
        }
    }

    std::shared_ptr<ThreadRecord> Live(DWORD tid)
    {
        SuspendShield shield;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = live_.find(tid);
        return it == live_.end() ? nullptr : it->second;
    }

    std::shared_ptr<ThreadRecord> Retired(DWORD tid)
    {
        SuspendShield shield;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = retired_.find(tid);
        return it == retired_.end() ? nullptr : it->second.record;
    }

    // fork: the child has one thread, whose id has changed, and none of the parent's
    // other threads.
    void LockForFork() { mutex_.lock(); }
    void UnlockAfterFork() { mutex_.unlock(); }
    void ResetInChild()
    {
        // The parent's records are left alone (their locks may be held by threads that do
        // not exist here); the child starts an empty table.
        static auto* parentLive = new decltype(live_)();
        static auto* parentRetired = new decltype(retired_)();
        parentLive->merge(live_);
        parentRetired->merge(retired_);
        live_.clear();
        retired_.clear();
        order_.clear();
        mutex_.unlock();
    }

private:
    std::mutex mutex_;
    std::unordered_map<DWORD, std::shared_ptr<ThreadRecord>> live_;
    struct RetiredEntry {
        std::shared_ptr<ThreadRecord> record;
        uint64_t sequence;
    };
    std::unordered_map<DWORD, RetiredEntry> retired_;
    std::deque<std::pair<DWORD, uint64_t>> order_;
    uint64_t retiredSequence_ = 0;
};

// Ends the record of a thread not created here when the thread exits.
class ExitGuard {
public:
    ~ExitGuard()
    {
        if (record_)
            FinishThread(record_, 0, hasObject_);
    }

    void Attach(const std::shared_ptr<ThreadRecord>& record) { record_ = record; }
    // fork: the child's thread is not the thread the record describes.
    void Detach()
    {
        record_.reset();
        hasObject_ = false;
    }
    bool Owns() const { return record_ != nullptr; }
    bool HasObject() const { return hasObject_; }
    void SetHasObject() { hasObject_ = true; }

private:
    std::shared_ptr<ThreadRecord> record_;
    bool hasObject_ = false;
};

thread_local ExitGuard tExitGuard;

void PrepareFork() { ThreadTable::Instance().LockForFork(); }
void ParentAfterFork() { ThreadTable::Instance().UnlockAfterFork(); }
void ChildAfterFork()
{
    gThreadSelf.record = nullptr;
    gThreadSelf.tid = 0;
    gThreadSelf.shieldDepth = 0;
    gThreadSelf.parkPending = nullptr;
    tExitGuard.Detach();
    ThreadTable::Instance().ResetInChild();
}

[[maybe_unused]] const int kForkHandlers = pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork);

const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

} // namespace

constinit thread_local ThreadSelf gThreadSelf __attribute__((tls_model("initial-exec"))) = {};

DWORD CurrentTid()
{
    if (gThreadSelf.tid == 0)
        gThreadSelf.tid = static_cast<DWORD>(gettid());
    return gThreadSelf.tid;
}

void AddThreadRecord(const std::shared_ptr<ThreadRecord>& record) { ThreadTable::Instance().Add(record); }

void RetireThreadRecord(const std::shared_ptr<ThreadRecord>& record) { ThreadTable::Instance().Retire(record); }

std::shared_ptr<ThreadRecord> FindLiveRecord(DWORD tid) { return ThreadTable::Instance().Live(tid); }

std::shared_ptr<ThreadRecord> FindRetiredRecord(DWORD tid) { return ThreadTable::Instance().Retired(tid); }

static uint64_t ThreadStartTime(DWORD tid)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%u/stat", tid);
    std::FILE* file = std::fopen(path, "re");
    if (!file)
        return 0;
    char text[1024];
    const size_t length = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    text[length] = '\0';
    // The name in parentheses may hold spaces; the fields after it are plain. The start
    // time is field 22, the 20th after the name.
    const char* field = std::strrchr(text, ')');
    for (int i = 0; field && i < 20; ++i)
        field = std::strchr(field + 1, ' ');
    return field ? std::strtoull(field + 1, nullptr, 10) : 0;
}

std::shared_ptr<ThreadRecord> CurrentThreadRecord()
{
    if (gThreadSelf.record) {
        std::shared_ptr<ThreadRecord> record = FindLiveRecord(gThreadSelf.record->tid);
        if (record)
            return record;
    }
    std::shared_ptr<ThreadRecord> record = FindLiveRecord(CurrentTid());
    if (record && record->onBehalf && record->startTime == ThreadStartTime(record->tid)) {
        // Made for this thread by another one: the thread takes it over.
        RecordLock lock(*record);
        record->onBehalf = false;
    } else {
        record = std::make_shared<ThreadRecord>(CurrentTid());
        record->running = true;
        ThreadTable::Instance().Add(record);
    }
    tExitGuard.Attach(record);
    gThreadSelf.record = record.get();
    return record;
}

namespace {

// The record of a running thread of this process that has a thread object but no record
// of its own; null when the id is no thread of this process.
std::shared_ptr<ThreadRecord> RecordOnBehalf(DWORD tid, std::shared_ptr<ThreadRecord> existing)
{
    if (syscall(SYS_tgkill, getpid(), static_cast<pid_t>(tid), 0) != 0)
        return nullptr;
    const uint64_t startTime = ThreadStartTime(tid);
    if (existing && (!existing->onBehalf || existing->startTime == startTime))
        return existing;
    auto record = std::make_shared<ThreadRecord>(tid);
    record->onBehalf = true;
    record->startTime = startTime;
    record->running = true;
    return ThreadTable::Instance().AddOnBehalf(record);
}

} // namespace

HANDLE RegisterCurrentThreadObject()
{
    // Threads created here and threads that registered before already have an object.
    if ((gThreadSelf.record && !tExitGuard.Owns()) || tExitGuard.HasObject()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<ThreadRecord> record = CurrentThreadRecord();
    HANDLE handle = CreateThreadObject(record->tid);
    if (handle)
        tExitGuard.SetHasObject();
    return handle;
}

ResolvedThread ResolveThread(HANDLE thread)
{
    ResolvedThread out;
    if (thread == kCurrentThreadPseudoHandle) {
        out.record = CurrentThreadRecord();
        out.tid = out.record->tid;
        out.kind = ThreadKind::Live;
        return out;
    }
    const DWORD tid = ThreadIdOfHandle(thread);
    bool exited = false;
    DWORD code = 0;
    if (tid == 0 || !QueryThreadObject(thread, &exited, &code)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return out;
    }
    out.tid = tid;
    std::shared_ptr<ThreadRecord> live = FindLiveRecord(tid);
    if (exited) {
        // The thread signals its object before it retires its record, so a live record
        // marked ended is its own; a live record that is not ended belongs to a later
        // thread that reused the id.
        out.kind = ThreadKind::Ended;
        bool liveIsOwn = false;
        if (live) {
            RecordLock lock(*live);
            liveIsOwn = live->ended;
        }
        out.record = liveIsOwn ? std::move(live) : FindRetiredRecord(tid);
        return out;
    }
    if (live && !live->onBehalf) {
        out.record = std::move(live);
        out.kind = ThreadKind::Live;
        return out;
    }
    // A running thread without a record of its own: one that never used this layer, or
    // one of another process.
    out.record = RecordOnBehalf(tid, std::move(live));
    out.kind = out.record ? ThreadKind::Live : ThreadKind::Foreign;
    return out;
}

void FinishThread(const std::shared_ptr<ThreadRecord>& record, DWORD returnedCode, bool hasObject)
{
    const DWORD code = gThreadSelf.exitCodeSet ? gThreadSelf.exitCode : returnedCode;
    {
        RecordLock lock(*record);
        record->ended = true;
    }
    // No park signal is sent once the record is ended; take any sent before.
    DeliverPendingSignals();
    // Signalled before the record leaves the live table, so that a running thread object
    // without a live record always means a thread that has none (see ResolveThread). The
    // table is never destroyed, so a process that exits once it sees the signal does not
    // pull it from under this thread.
    if (hasObject)
        SignalThreadObject(record->tid, code);
    RetireThreadRecord(record);
    gThreadSelf.record = nullptr;
}

} // namespace kzwin::detail
