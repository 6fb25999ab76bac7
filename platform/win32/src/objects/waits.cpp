// Waits on any mix of events, mutexes, semaphores, threads and processes of any process
// of the namespace. A wait that cannot complete at once queues a wait block and sleeps
// on its futex until a state change satisfies it or the time-out passes. Waits that a
// process death could end (process and thread objects of other processes, mutexes)
// also look for dead processes now and then, since nobody signals for a process that
// was killed: first after 1 ms, then less often, up to every 50 ms.
#include <ctime>

#include "kzwin/error.h"
#include "kzwin/sync.h"
#include "objects/futex.h"
#include "objects/kernel_scope.h"

using namespace kzwin::objects;

namespace {

constexpr int64_t kFirstPollNs = 1'000'000;
constexpr int64_t kMaxPollNs = 50'000'000;

// The monotonic clock keeps deadlines and poll times unaffected by changes to the system time.
int64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

DWORD WaitFailed(DWORD error)
{
    SetLastError(error);
    return WAIT_FAILED;
}

// The signalling half of SignalObjectAndWait.
DWORD SignalForWait(KernelScope& k, HANDLE toSignal)
{
    uint32_t index = 0;
    constexpr uint32_t kinds = TypeBit(ObjectType::Event) | TypeBit(ObjectType::Mutex) | TypeBit(ObjectType::Semaphore);
    if (DWORD error = k.handles().Resolve(toSignal, kinds, 0, &index))
        return error;
    ObjectSlot& o = k.state().objects[index];
    HandleEntry* entry = k.handles().Entry(toSignal);
    // The right needed depends on the object's type, so Resolve is asked for none and the cases
    // below check it themselves.
    uint32_t access = entry ? entry->access : 0;
    switch (static_cast<ObjectType>(o.type)) {
    case ObjectType::Event:
        if (!(access & EVENT_MODIFY_STATE))
            return ERROR_ACCESS_DENIED;
        o.signalled = 1;
        break;
    case ObjectType::Semaphore:
        if (!(access & SEMAPHORE_MODIFY_STATE))
            return ERROR_ACCESS_DENIED;
        if (o.count >= o.maximum)
            return ERROR_TOO_MANY_POSTS;
        ++o.count;
        break;
    default:
        // Only mutexes get here, as the type filter above admits just three kinds. Ownership is
        // what counts, not the access of the handle.
        if (o.ownerTid != CurrentTid() || o.ownerProcess != k.selfRef() || o.recursion == 0)
            return ERROR_NOT_OWNER;
        // A nested hold just gets shallower: from 2 to 1 the mutex stays owned, nobody is woken,
        // and the caller still goes on to its wait.
        if (--o.recursion != 0)
            return 0;
        o.ownerTid = 0;
        o.ownerProcess = 0;
        break;
    }
    k.dispatcher().Signalled(index);
    return 0;
}

// Whether a process death can end this wait without anybody signalling.
bool DeathCanSatisfy(KernelScope& k, const ObjectSlot& o)
{
    switch (static_cast<ObjectType>(o.type)) {
    case ObjectType::Mutex:
        return true;
    case ObjectType::Thread:
    case ObjectType::Process:
        // The waiter's own process cannot die while the wait goes on, and an object that has
        // exited needs no death to end the wait.
        return !o.exited && o.process != k.selfRef();
    default:
        return false;
    }
}

// Works in two stages. Under one KernelScope it resolves the handles, signals if asked to, tries
// the wait and queues a block; then it sleeps outside the scope until the block's futex word
// becomes nonzero or the deadline passes.
DWORD WaitObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, HANDLE toSignal)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles)
        return WaitFailed(ERROR_INVALID_PARAMETER);
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return WAIT_FAILED;
    // The widening comes before the multiplication: the longest finite time-out, 4294967294 ms, is
    // about 4.3e15 ns and fits easily. An infinite wait gets a deadline that is never reached.
    const int64_t deadline = milliseconds == INFINITE ? INT64_MAX : NowNs() + int64_t{milliseconds} * 1'000'000;
    const uint32_t tid = CurrentTid();
    uint32_t objects[MAXIMUM_WAIT_OBJECTS];
    bool poll = false;
    bool mutexes = false;
    uint32_t block = kNone;
    {
        KernelScope k(*ns);
        for (DWORD i = 0; i < count; ++i) {
            if (DWORD error = k.handles().Resolve(handles[i], kWaitableTypes, SYNCHRONIZE, &objects[i]))
                return WaitFailed(error);
            const ObjectSlot& o = k.state().objects[objects[i]];
            mutexes |= o.type == static_cast<uint32_t>(ObjectType::Mutex);
            if (DeathCanSatisfy(k, o)) {
                poll = true;
                // A process that is already gone ends the wait at once.
                uint32_t record = o.type == static_cast<uint32_t>(ObjectType::Mutex) ? o.ownerProcess : o.process;
                // Both fields hold the record plus one, so 0 is an unowned mutex or no process,
                // and 3 leads to record 2.
                if (record != 0 && record != k.selfRef())
                    k.processes().ReclaimIfDead(record - 1);
            }
        }
        if (waitAll) {
            // Compares resolved objects rather than handles, so two handles to one object count as
            // a duplicate. It runs before the signalling step, so a rejected call leaves toSignal
            // untouched.
            for (DWORD i = 0; i < count; ++i)
                for (DWORD j = i + 1; j < count; ++j)
                    if (objects[i] == objects[j])
                        return WaitFailed(ERROR_INVALID_PARAMETER);
        }
        // Shares the scope with the wait attempt and the queueing, so no other scope holder can
        // act between signal and wait. The signal stands even if the wait then times out.
        if (toSignal) {
            if (DWORD error = SignalForWait(k, toSignal))
                return WaitFailed(error);
        }
        DWORD result = k.dispatcher().TryWaitNow(objects, count, waitAll, k.selfRef(), tid);
        if (result != WAIT_TIMEOUT || milliseconds == 0) {
            if (mutexes && result != WAIT_TIMEOUT)
                ArmMutexAbandonAtThreadExit();
            return result;
        }
        // Has to happen in the same scope as the failed attempt; a state change between the two
        // would otherwise find no block to complete, and the thread would sleep through it.
        block = k.dispatcher().Enqueue(objects, count, waitAll, k.selfRef(), tid);
        if (block == kNone)
            return WaitFailed(ERROR_NOT_ENOUGH_MEMORY);
    }

    WaitBlock& b = ns->state().blocks[block];
    int64_t pollInterval = kFirstPollNs;
    int64_t nextPoll = NowNs() + pollInterval;
    for (;;) {
        if (b.futex.load(std::memory_order_acquire) != 0)
            break;
        int64_t now = NowNs();
        if (now >= deadline) {
            KernelScope k(*ns);
            // The block may have been completed between the check above and entry into the scope.
            // Returning a time-out then would lose a wait that had already been satisfied.
            if (b.futex.load(std::memory_order_acquire) != 0)
                break; // satisfied just in time
            k.dispatcher().Dequeue(block);
            return WAIT_TIMEOUT;
        }
        if (poll && now >= nextPoll) {
            {
                KernelScope k(*ns);
                k.processes().ReclaimDead();
            }
            // The gaps between polls run 1, 2, 4, 8, 16, 32 and then 50 ms, since doubling 32
            // would pass the limit.
            pollInterval = pollInterval * 2 < kMaxPollNs ? pollInterval * 2 : kMaxPollNs;
            nextPoll = now + pollInterval;
            // Reclaiming a dead process may have completed this very wait, so the futex word is
            // read again before any sleep.
            continue;
        }
        // Sleeps until the nearer of deadline and next poll: with 30 ms left and a poll due in 8
        // ms, the slice is 8 ms.
        int64_t slice = deadline - now;
        if (poll && nextPoll - now < slice)
            slice = nextPoll - now;
        timespec ts{static_cast<time_t>(slice / 1'000'000'000), static_cast<long>(slice % 1'000'000'000)};
        // The kernel sleeps only while the word is still 0, so a wake that comes after the check
        // above is not missed. Early returns just go round the loop again.
        FutexWait(&b.futex, 0, &ts);
    }
    // The result must be copied before inUse is cleared, because from then on the block can be
    // taken by another wait.
    DWORD result = b.result;
    b.inUse.store(0, std::memory_order_release);
    if (mutexes)
        ArmMutexAbandonAtThreadExit();
    return result;
}

} // namespace

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    return WaitObjects(1, &object, false, milliseconds, nullptr);
}

// The last argument is ignored, so this acts exactly like WaitForSingleObject.
DWORD WINAPI WaitForSingleObjectEx(HANDLE object, DWORD milliseconds, BOOL)
{
    return WaitObjects(1, &object, false, milliseconds, nullptr);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    return WaitObjects(count, handles, waitAll != 0, milliseconds, nullptr);
}

DWORD WINAPI WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, BOOL)
{
    return WaitObjects(count, handles, waitAll != 0, milliseconds, nullptr);
}

DWORD WINAPI SignalObjectAndWait(HANDLE toSignal, HANDLE toWaitOn, DWORD milliseconds, BOOL)
{
    // Checked here because WaitObjects takes a null toSignal to mean that nothing is to be
    // signalled.
    if (!toSignal)
        return WaitFailed(ERROR_INVALID_HANDLE);
    return WaitObjects(1, &toWaitOn, false, milliseconds, toSignal);
}
