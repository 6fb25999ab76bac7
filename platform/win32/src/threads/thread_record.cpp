// The process table of thread records, handle resolution and the end of a thread.
#include "threads/thread_record.h"

#include <cstdint>
#include <deque>
#include <pthread.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include "kzwin/error.h"
#include "kzwin/thread.h"
#include "thread_object.h"
#include "threads/suspension.h"

namespace kzwin::detail {

namespace {

constinit thread_local ThreadSelf tSelf __attribute__((tls_model("initial-exec"))) = {};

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

    void Retire(const std::shared_ptr<ThreadRecord>& record)
    {
        SuspendShield shield;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = live_.find(record->tid);
        if (it != live_.end() && it->second == record)
            live_.erase(it);
        const uint64_t sequence = ++retiredSequence_;
        retired_[record->tid] = RetiredEntry{record, sequence};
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
    tSelf.record = nullptr;
    tSelf.tid = 0;
    tSelf.shieldDepth = 0;
    tSelf.parkPending = 0;
    tExitGuard.Detach();
    ThreadTable::Instance().ResetInChild();
}

[[maybe_unused]] const int kForkHandlers = pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork);

const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

} // namespace

ThreadSelf& Self() { return tSelf; }

DWORD CurrentTid()
{
    if (tSelf.tid == 0)
        tSelf.tid = static_cast<DWORD>(gettid());
    return tSelf.tid;
}

void AddThreadRecord(const std::shared_ptr<ThreadRecord>& record) { ThreadTable::Instance().Add(record); }

void RetireThreadRecord(const std::shared_ptr<ThreadRecord>& record) { ThreadTable::Instance().Retire(record); }

std::shared_ptr<ThreadRecord> FindLiveRecord(DWORD tid) { return ThreadTable::Instance().Live(tid); }

std::shared_ptr<ThreadRecord> FindRetiredRecord(DWORD tid) { return ThreadTable::Instance().Retired(tid); }

std::shared_ptr<ThreadRecord> CurrentThreadRecord()
{
    if (tSelf.record) {
        std::shared_ptr<ThreadRecord> record = FindLiveRecord(tSelf.record->tid);
        if (record)
            return record;
    }
    auto record = std::make_shared<ThreadRecord>(CurrentTid());
    record->running = true;
    ThreadTable::Instance().Add(record);
    tExitGuard.Attach(record);
    tSelf.record = record.get();
    return record;
}

HANDLE RegisterCurrentThreadObject()
{
    // Threads created here and threads that registered before already have an object.
    if ((tSelf.record && !tExitGuard.Owns()) || tExitGuard.HasObject()) {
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
    if (exited) {
        // A live record with this id belongs to a later thread that reused the id.
        out.kind = ThreadKind::Ended;
        out.record = FindRetiredRecord(tid);
        return out;
    }
    out.record = FindLiveRecord(tid);
    if (!out.record) {
        // The object says running, but the thread has just retired its record: it ended.
        out.record = FindRetiredRecord(tid);
        out.kind = out.record ? ThreadKind::Ended : ThreadKind::Foreign;
        return out;
    }
    out.kind = ThreadKind::Live;
    return out;
}

void FinishThread(const std::shared_ptr<ThreadRecord>& record, DWORD returnedCode, bool hasObject)
{
    const DWORD code = tSelf.exitCodeSet ? tSelf.exitCode : returnedCode;
    {
        RecordLock lock(*record);
        record->ended = true;
    }
    // No park signal is sent once the record is ended; take any sent before.
    DeliverPendingSignals();
    RetireThreadRecord(record);
    tSelf.record = nullptr;
    if (hasObject)
        SignalThreadObject(record->tid, code);
}

} // namespace kzwin::detail
