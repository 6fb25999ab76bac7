// Signal states and waits, under the dispatcher lock. A waiting thread owns a wait block
// whose entries sit in the wait lists of the objects it waits on; a state change walks
// the object's list oldest first and satisfies every wait it now allows, acquiring the
// objects for the waiter (an auto-reset event resets, a semaphore counts down, a mutex
// changes owner) and marking the block for a futex wake once the lock is released.
#pragma once

#include <cstdint>

#include "kzwin/types.h"
#include "objects/shared_layout.h"

namespace kzwin::objects {

class KernelScope;

class Dispatcher {
public:
    explicit Dispatcher(KernelScope& k) : k_(k) {}

    // Whether a wait by thread tid of process record `process` (+1) is satisfied by the object now.
    static bool IsSignalledFor(const ObjectSlot& object, uint32_t process, uint32_t tid);
    // Takes a signalled object for the thread; true when it was an abandoned mutex.
    static bool Acquire(ObjectSlot& object, uint32_t process, uint32_t tid);

    // Satisfies the waits that the object's new state allows.
    void Signalled(uint32_t index);

    // Completes a wait at once when it can: WAIT_OBJECT_0 + i or WAIT_ABANDONED_0 + i
    // (objects acquired), WAIT_TIMEOUT otherwise.
    DWORD TryWaitNow(const uint32_t* objects, uint32_t count, bool waitAll, uint32_t process, uint32_t tid);
    // Queues a wait; the block index, or kNone when every block is taken.
    uint32_t Enqueue(const uint32_t* objects, uint32_t count, bool waitAll, uint32_t process, uint32_t tid);
    // Takes a block out of the wait lists and frees it (time-out, or its process died).
    void Dequeue(uint32_t block);

    // Every mutex owned by the thread (tid 0: by any thread of the process) becomes
    // abandoned and free; its next waiter gets WAIT_ABANDONED and ownership.
    void AbandonMutexes(uint32_t process, uint32_t tid);
    // Ends a thread or process object: exit code, signalled, its running reference dropped.
    void EndObject(uint32_t index, uint32_t exitCode, bool exitCodeKnown);

    // Repair after a holder of the lock died: relinks every waiting block into its
    // objects' lists, then retries every wait.
    void RebuildWaitLists();
    void RetryAllWaits();

    WaitBlock* Block(uint32_t index);
    // Blocks at and past this index have never been used; scans stop there.
    uint32_t BlockHigh();

private:
    bool TrySatisfy(uint32_t block);
    void Unlink(uint32_t block);
    void LinkEntry(uint32_t block, uint32_t i);

    KernelScope& k_;
};

} // namespace kzwin::objects
