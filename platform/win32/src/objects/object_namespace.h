// The object namespace this process belongs to: a segment of POSIX shared memory named
// after KZ_OBJECT_NAMESPACE ("/kzobj-<name>"; unset: the machine-wide "/kzobj"), mapped
// once per process and never unmapped. File mapping memory lives in segments beside it,
// "/kzobj-<name>@<id>".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "kzwin/types.h"
#include "objects/shared_layout.h"

namespace kzwin::objects {

class ObjectNamespace {
public:
    // The namespace of this process, attached on first use (and again in the child after
    // a fork, under a new process record). Null, with the last error set, when it cannot
    // be attached.
    static ObjectNamespace* Get()
    {
        ObjectNamespace* ns = ready_.load(std::memory_order_acquire);
        return ns && !reattach_.load(std::memory_order_relaxed) ? ns : AttachOnce();
    }

    SharedState& state() { return *state_; }
    // This process's record.
    uint32_t self() const { return self_; }
    const std::string& segmentName() const { return segment_; }
    std::string MappingSegmentName(uint64_t id) const;

    // Takes the dispatcher lock; true when its previous holder died holding it (the
    // caller repairs the shared state before going on).
    bool Lock();
    void Unlock();

private:
    friend void AfterForkInChild();
    static ObjectNamespace* AttachOnce();
    static inline std::atomic<ObjectNamespace*> ready_{nullptr};
    static inline std::atomic<bool> reattach_{false};

    ObjectNamespace() = default;
    DWORD Attach();
    DWORD MapSegment(bool* created);
    DWORD Register();

    SharedState* state_ = nullptr;
    uint32_t self_ = UINT32_MAX; // no record before registering
    std::string name_;
    std::string segment_;
};

void AfterForkInChild();

// The calling thread's Linux tid (cached; refreshed in the child after a fork).
uint32_t CurrentTid();

// Counts forks of this process, so per-thread caches notice that they belong to a parent.
uint32_t ForkGeneration();

} // namespace kzwin::objects
