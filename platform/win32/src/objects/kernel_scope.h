// One stretch of work under the dispatcher lock of a namespace, with the helpers that
// operate on the shared state. The lock is taken on construction (repairing the state
// when its last holder died holding it) and released on destruction, after which the
// threads whose waits were satisfied are woken.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/dispatcher.h"
#include "objects/handle_table.h"
#include "objects/object_namespace.h"
#include "objects/object_table.h"
#include "objects/process_table.h"
#include "objects/thread_objects.h"

namespace kzwin::objects {

class KernelScope {
public:
    explicit KernelScope(ObjectNamespace& ns);
    ~KernelScope();
    KernelScope(const KernelScope&) = delete;
    KernelScope& operator=(const KernelScope&) = delete;

    ObjectNamespace& ns() { return ns_; }
    SharedState& state() { return state_; }
    uint32_t self() const { return ns_.self(); }
    // This process's record reference (index + 1), as stored in owners and waits.
    uint32_t selfRef() const { return ns_.self() + 1; }

    ObjectTable& objects() { return objects_; }
    Dispatcher& dispatcher() { return dispatcher_; }
    HandleTable& handles() { return handles_; }
    // The handles of another process record.
    HandleTable HandlesOf(uint32_t record) { return HandleTable(*this, state_, objects_, record); }
    ProcessTable& processes() { return processes_; }
    ThreadObjects& threads() { return threads_; }

    // Wakes the waiter of a satisfied block once the lock is released.
    void Wake(uint32_t block);
    // Drops a local object once the lock is released (its destructor may call back in).
    void ReleaseLocalAfterUnlock(uint32_t id);

private:
    ObjectNamespace& ns_;
    SharedState& state_;
    ObjectTable objects_;
    Dispatcher dispatcher_;
    HandleTable handles_;
    ProcessTable processes_;
    ThreadObjects threads_;
    static constexpr uint32_t kInlineWakes = 16;
    uint32_t wakes_[kInlineWakes];
    uint32_t wakeCount_ = 0;
    bool wakeAll_ = false;
    uint32_t wakeAllHigh_ = 0;
    std::vector<uint32_t> localReleases_;
};

} // namespace kzwin::objects
