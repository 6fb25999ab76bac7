#include "objects/kernel_scope.h"

#include "objects/futex.h"
#include "objects/local_handles.h"
#include "threads/suspension.h"

namespace kzwin::objects {

KernelScope::KernelScope(ObjectNamespace& ns)
    : ns_(ns), state_(ns.state()), objects_(*this, ns.state()), dispatcher_(*this), handles_(*this, ns.state(), objects_, ns.self()),
      processes_(*this), threads_(*this)
{
    // A thread suspended while it holds the dispatcher lock would stop every process of
    // the namespace: a suspension that arrives in here takes effect when the scope ends.
    kzwin::detail::EnterSuspendShield();
    if (ns_.Lock())
        processes_.Recover();
}

KernelScope::~KernelScope()
{
    ns_.Unlock();
    // Woken after unlocking so that the waiter does not block on the lock at once. A block
    // freed and reused in between only sees a spurious wake-up, which waits tolerate.
    if (wakeAll_) {
        for (uint32_t i = 0; i < wakeAllHigh_; ++i)
            if (state_.blocks[i].futex.load(std::memory_order_relaxed) != 0)
                FutexWake(&state_.blocks[i].futex, 1);
    } else {
        for (uint32_t i = 0; i < wakeCount_; ++i)
            FutexWake(&state_.blocks[wakes_[i]].futex, 1);
    }
    kzwin::detail::LeaveSuspendShield();
    for (uint32_t id : localReleases_)
        LocalObjects::Take(id); // the object is dropped here, unlocked
}

void KernelScope::ReleaseLocalAfterUnlock(uint32_t id) { localReleases_.push_back(id); }

void KernelScope::Wake(uint32_t block)
{
    if (wakeCount_ < kInlineWakes)
        wakes_[wakeCount_++] = block;
    else {
        wakeAll_ = true;
        wakeAllHigh_ = dispatcher_.BlockHigh();
    }
}

} // namespace kzwin::objects
