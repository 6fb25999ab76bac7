// Waits on dispatcher objects. Every waiter sleeps on the kernel's one condition and
// re-examines its objects when anything changes; objects whose state lives in the
// shared namespace are polled every millisecond of host time. Time-outs count on the
// virtual clock.
#include <vector>

#include "ke/dispatcher.h"
#include "ke/irql.h"
#include "ke/kernel.h"
#include "ke/thread.h"
#include "kzwin/sync.h"

namespace kzwdm {

// The caller must hold k.lock through guard. The wait releases it while asleep and holds it again
// on return. It can wake for an unrelated change, for a time limit or for nothing, so callers loop
// and test their own condition again. The waiter count changes only under the lock, and both
// changes are announced on waitersChanged.
void SleepLocked(Kernel& k, std::unique_lock<std::mutex>& guard, LONGLONG deadline, bool poll)
{
    ++k.waiters;
    k.waitersChanged.notify_all();
    const bool stepped = k.mode.load() == KzWdmClockStepped;
    // Shared objects can change without a notification on k.changed, so this sleep lasts at most a
    // millisecond, or less if the deadline comes first.
    if (poll) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        if (deadline != kNoDeadline && !stepped)
            until = std::min(until, HostTimeOf(k, deadline));
        // With a stepped clock the deadline has no host time to wait for, so it is left out here
        // and only a notification ends the sleep.
        k.changed.wait_until(guard, until);
    } else if (deadline == kNoDeadline || stepped) {
        k.changed.wait(guard);
    } else {
        k.changed.wait_until(guard, HostTimeOf(k, deadline));
    }
    --k.waiters;
    k.waitersChanged.notify_all();
}

// All waiters share one condition, so all must wake: waking just one could pick a thread whose
// objects did not change.
void SignalChanged() { TheKernel().changed.notify_all(); }

namespace {

// The lowest index wins. With objects 1 and 2 ready and 0 not, the status is STATUS_WAIT_0 + 1 and
// object 2 is left untouched. TryAcquireShared tests and takes in one call, so AcquireLocked
// follows only for local objects.
bool TrySatisfyAnyLocked(ULONG count, DISPATCHER_HEADER* const* headers, PKTHREAD self, NTSTATUS* status)
{
    for (ULONG i = 0; i < count; ++i) {
        DISPATCHER_HEADER* header = headers[i];
        if (IsShared(header) ? TryAcquireShared(header) : IsSignalledLocked(header, self)) {
            if (!IsShared(header))
                AcquireLocked(header, self);
            *status = STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
            return true;
        }
    }
    return false;
}

// Nothing is taken until all can be. Local objects are only tested in the first pass, and k.lock,
// held throughout, keeps that result true until the last loop acquires them.
bool TrySatisfyAllLocked(ULONG count, DISPATCHER_HEADER* const* headers, PKTHREAD self)
{
    std::vector<HANDLE> shared;
    for (ULONG i = 0; i < count; ++i) {
        if (IsShared(headers[i]))
            shared.push_back(static_cast<HANDLE>(headers[i]->Shared));
        else if (!IsSignalledLocked(headers[i], self))
            return false;
    }
    // The shared objects are acquired together, in one step of their namespace.
    if (!shared.empty() &&
        WaitForMultipleObjects(static_cast<DWORD>(shared.size()), shared.data(), TRUE, 0) != WAIT_OBJECT_0)
        return false;
    for (ULONG i = 0; i < count; ++i)
        if (!IsShared(headers[i]))
            AcquireLocked(headers[i], self);
    return true;
}

NTSTATUS Wait(const char* routine, ULONG count, DISPATCHER_HEADER* const* headers, WAIT_TYPE waitType,
              PLARGE_INTEGER timeout)
{
    // A null time-out means waiting without limit, so it falls under the same rule as a non-zero
    // one.
    if (!timeout || timeout->QuadPart != 0)
        RequireIrqlAtMost(APC_LEVEL, routine, "waiting with a non-zero time-out");
    bool anyShared = false;
    for (ULONG i = 0; i < count; ++i)
        anyShared = anyShared || IsShared(headers[i]);
    PKTHREAD self = KeGetCurrentThread();
    Kernel& k = TheKernel();
    std::unique_lock<std::mutex> guard(k.lock);
    // The deadline is fixed once, before the loop, so repeated wake-ups cannot stretch a relative
    // time-out.
    const LONGLONG deadline = DeadlineOf(k, timeout);
    for (;;) {
        NTSTATUS status = STATUS_WAIT_0;
        const bool satisfied = waitType == WaitAll ? TrySatisfyAllLocked(count, headers, self)
                                                   : TrySatisfyAnyLocked(count, headers, self, &status);
        if (satisfied)
            return status;
        // Tested after the objects, so a wait whose deadline has already passed still gets one
        // try, and a ready object wins over the time-out.
        if (deadline != kNoDeadline && NowLocked(k) >= deadline)
            return STATUS_TIMEOUT;
        SleepLocked(k, guard, deadline, anyShared);
    }
}

} // namespace
} // namespace kzwdm

NTSTATUS NTAPI KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout)
{
    if (!object)
        KzWdmRuleViolation("KeWaitForSingleObject", "waiting on a null object", KMODE_EXCEPTION_NOT_HANDLED);
    DISPATCHER_HEADER* header = static_cast<DISPATCHER_HEADER*>(object);
    return kzwdm::Wait("KeWaitForSingleObject", 1, &header, WaitAny, timeout);
}

// The wait blocks are only checked for presence when count exceeds THREAD_WAIT_OBJECTS; the wait
// itself never uses them.
NTSTATUS NTAPI KeWaitForMultipleObjects(ULONG count, PVOID object[], WAIT_TYPE waitType, KWAIT_REASON,
                                        KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout, PKWAIT_BLOCK waitBlockArray)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !object)
        KzWdmRuleViolation("KeWaitForMultipleObjects", "object count outside 1 to MAXIMUM_WAIT_OBJECTS",
                           MAXIMUM_WAIT_OBJECTS_EXCEEDED, count);
    if (count > THREAD_WAIT_OBJECTS && !waitBlockArray)
        KzWdmRuleViolation("KeWaitForMultipleObjects", "more than THREAD_WAIT_OBJECTS objects without wait blocks",
                           MAXIMUM_WAIT_OBJECTS_EXCEEDED, count);
    if (waitType != WaitAll && waitType != WaitAny)
        KzWdmRuleViolation("KeWaitForMultipleObjects", "wait type neither WaitAll nor WaitAny",
                           KMODE_EXCEPTION_NOT_HANDLED, waitType);
    std::vector<DISPATCHER_HEADER*> headers(count);
    for (ULONG i = 0; i < count; ++i) {
        if (!object[i])
            KzWdmRuleViolation("KeWaitForMultipleObjects", "waiting on a null object", KMODE_EXCEPTION_NOT_HANDLED);
        headers[i] = static_cast<DISPATCHER_HEADER*>(object[i]);
    }
    return kzwdm::Wait("KeWaitForMultipleObjects", count, headers.data(), waitType, timeout);
}

NTSTATUS NTAPI KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval)
{
    kzwdm::RequireIrqlAtMost(APC_LEVEL, "KeDelayExecutionThread", "delaying");
    if (!interval)
        return STATUS_INVALID_PARAMETER;
    kzwdm::Kernel& k = kzwdm::TheKernel();
    std::unique_lock<std::mutex> guard(k.lock);
    const LONGLONG deadline = kzwdm::DeadlineOf(k, interval);
    // The loop is needed because any signalled object wakes the sleeper early. No objects are
    // involved, so there is no polling.
    while (kzwdm::NowLocked(k) < deadline)
        kzwdm::SleepLocked(k, guard, deadline, false);
    return STATUS_SUCCESS;
}
