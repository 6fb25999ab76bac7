/*
 * Decides when waits on shared objects are met and hands the objects over. TryWaitNow tests and
 * takes objects without blocking; Enqueue sets up a blocking wait as a wait block whose entries
 * are linked into a list on each object. When an object changes, Signalled walks its list, and
 * TrySatisfy takes the objects for the waiter, stores the result and wakes it. Dequeue then frees
 * the block. The state is shared between processes, so links are indices, checked against their
 * range before use.
 */
#include "objects/dispatcher.h"

#include "kzwin/sync.h"
#include "objects/kernel_scope.h"

namespace kzwin::objects {

namespace {
// The number of wait entries in all blocks, and so the longest possible list. Walks stop there, so
// that a damaged list forming a loop cannot run forever.
constexpr uint32_t kMaxListSteps = kMaxWaitBlocks * kMaxWaitObjects;
}

WaitBlock* Dispatcher::Block(uint32_t index)
{
    return index < kMaxWaitBlocks ? &k_.state().blocks[index] : nullptr;
}

uint32_t Dispatcher::BlockHigh()
{
    uint32_t high = k_.state().header.blockHigh;
    return high < kMaxWaitBlocks ? high : kMaxWaitBlocks;
}

// Changes nothing. A mutex also counts as signalled for the thread that owns it, which lets a
// recursive wait succeed.
bool Dispatcher::IsSignalledFor(const ObjectSlot& object, uint32_t process, uint32_t tid)
{
    switch (static_cast<ObjectType>(object.type)) {
    case ObjectType::Event:
        return object.signalled != 0;
    case ObjectType::Semaphore:
        return object.count > 0;
    case ObjectType::Mutex:
        return object.ownerTid == 0 || (object.ownerTid == tid && object.ownerProcess == process);
    case ObjectType::Thread:
    case ObjectType::Process:
        return object.exited != 0;
    default:
        return false;
    }
}

// Needs a prior IsSignalledFor for the same thread, because an owned mutex is taken to be the
// caller's and only gains a level. Returns true just for a mutex marked abandoned, and clears the
// mark, so that one waiter is told.
bool Dispatcher::Acquire(ObjectSlot& object, uint32_t process, uint32_t tid)
{
    switch (static_cast<ObjectType>(object.type)) {
    case ObjectType::Event:
        if (!object.manualReset)
            object.signalled = 0;
        return false;
    case ObjectType::Semaphore:
        --object.count;
        return false;
    case ObjectType::Mutex:
        if (object.ownerTid != 0) {
            ++object.recursion;
            return false;
        } else {
            object.ownerTid = tid;
            object.ownerProcess = process;
            object.recursion = 1;
            bool abandoned = object.abandoned != 0;
            object.abandoned = 0;
            return abandoned;
        }
    default:
        return false;
    }
}

DWORD Dispatcher::TryWaitNow(const uint32_t* objects, uint32_t count, bool waitAll, uint32_t process, uint32_t tid)
{
    ObjectTable& table = k_.objects();
    // Nothing is taken until every object has passed, so a failed wait for all changes nothing.
    // The first abandoned mutex sets the result: index 2 gives WAIT_ABANDONED_0 + 2, or 0x82.
    if (waitAll) {
        for (uint32_t i = 0; i < count; ++i) {
            ObjectSlot* o = table.Get(objects[i]);
            if (!o || !IsSignalledFor(*o, process, tid))
                return WAIT_TIMEOUT;
        }
        DWORD result = WAIT_OBJECT_0;
        for (uint32_t i = 0; i < count; ++i) {
            if (Acquire(*table.Get(objects[i]), process, tid) && result == WAIT_OBJECT_0)
                result = WAIT_ABANDONED_0 + i;
        }
        return result;
    }
    for (uint32_t i = 0; i < count; ++i) {
        ObjectSlot* o = table.Get(objects[i]);
        if (o && IsSignalledFor(*o, process, tid))
            return Acquire(*o, process, tid) ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
    }
    return WAIT_TIMEOUT;
}

uint32_t Dispatcher::Enqueue(const uint32_t* objects, uint32_t count, bool waitAll, uint32_t process, uint32_t tid)
{
    if (count == 0 || count > kMaxWaitObjects)
        return kNone;
    // The lowest free block is taken, so that the blocks in use stay packed at the start.
    SharedHeader& header = k_.state().header;
    for (uint32_t index = 0; index < kMaxWaitBlocks; ++index) {
        WaitBlock& b = k_.state().blocks[index];
        if (b.inUse.load(std::memory_order_acquire) != 0)
            continue;
        b.inUse.store(1, std::memory_order_relaxed);
        if (header.blockHigh <= index)
            header.blockHigh = index + 1;
        b.futex.store(0, std::memory_order_relaxed);
        b.state = static_cast<uint32_t>(BlockState::Waiting);
        b.process = process;
        b.tid = tid;
        b.waitAll = waitAll ? 1 : 0;
        b.count = count;
        b.result = WAIT_FAILED;
        for (uint32_t i = 0; i < count; ++i) {
            // Entries store index + 1, so that 0 means no object. The reference taken here lasts
            // until Unlink gives it back.
            b.entries[i] = WaitEntry{objects[i] + 1, 0, 0, 0};
            k_.objects().AddRef(objects[i]);
            LinkEntry(index, i);
        }
        return index;
    }
    return kNone;
}

// Appends the entry at the tail, so that a walk from the head meets older waits first. Links are
// entry ids plus one, with 0 for none: if a block had 64 entries, entry 3 of block 2 would have id
// 131 and be stored as 132.
void Dispatcher::LinkEntry(uint32_t block, uint32_t i)
{
    WaitBlock& b = k_.state().blocks[block];
    WaitEntry& e = b.entries[i];
    ObjectSlot* o = k_.objects().FromRef(e.object);
    if (!o) {
        e.object = 0;
        return;
    }
    uint32_t id = EntryId(block, i) + 1;
    e.next = 0;
    e.prev = o->waitTail;
    WaitEntry* tail = nullptr;
    if (o->waitTail != 0 && o->waitTail <= kMaxWaitBlocks * kMaxWaitObjects) {
        uint32_t t = o->waitTail - 1;
        tail = &k_.state().blocks[t / kMaxWaitObjects].entries[t % kMaxWaitObjects];
    }
    if (tail)
        tail->next = id;
    else {
        e.prev = 0;
        o->waitHead = id;
    }
    o->waitTail = id;
}

// Takes the block's entries out of their lists. An entry without a neighbour on one side was the
// head or tail, so the object's own link moves instead.
void Dispatcher::Unlink(uint32_t block)
{
    WaitBlock& b = k_.state().blocks[block];
    uint32_t count = b.count <= kMaxWaitObjects ? b.count : kMaxWaitObjects;
    auto entryAt = [this](uint32_t ref) -> WaitEntry* {
        if (ref == 0 || ref > kMaxWaitBlocks * kMaxWaitObjects)
            return nullptr;
        uint32_t id = ref - 1;
        return &k_.state().blocks[id / kMaxWaitObjects].entries[id % kMaxWaitObjects];
    };
    for (uint32_t i = 0; i < count; ++i) {
        WaitEntry& e = b.entries[i];
        ObjectSlot* o = k_.objects().FromRef(e.object);
        if (o) {
            if (WaitEntry* prev = entryAt(e.prev))
                prev->next = e.next;
            else
                o->waitHead = e.next;
            if (WaitEntry* next = entryAt(e.next))
                next->prev = e.prev;
            else
                o->waitTail = e.prev;
            // The index is saved before the entry is cleared. Release comes last, since o must not
            // be used once the reference is gone.
            uint32_t index = e.object - 1;
            e = WaitEntry{};
            k_.objects().Release(index);
        } else {
            e = WaitEntry{};
        }
    }
}

bool Dispatcher::TrySatisfy(uint32_t block)
{
    WaitBlock& b = k_.state().blocks[block];
    if (b.inUse.load(std::memory_order_relaxed) == 0 || b.state != static_cast<uint32_t>(BlockState::Waiting))
        return false;
    uint32_t count = b.count <= kMaxWaitObjects ? b.count : kMaxWaitObjects;
    uint32_t objects[kMaxWaitObjects];
    for (uint32_t i = 0; i < count; ++i)
        objects[i] = b.entries[i].object != 0 ? b.entries[i].object - 1 : kNone;
    // Runs with the waiter's process and thread, not the caller's, so that a mutex goes to the
    // thread that waits.
    DWORD result = TryWaitNow(objects, count, b.waitAll != 0, b.process, b.tid);
    if (result == WAIT_TIMEOUT)
        return false;
    // Unlink clears the entries, so it has to follow the attempt that reads them. Result and state
    // are written before the release store, so that a waiter reading 1 with acquire order sees
    // both.
    Unlink(block);
    b.result = result;
    b.state = static_cast<uint32_t>(BlockState::Satisfied);
    b.futex.store(1, std::memory_order_release);
    k_.Wake(block);
    return true;
}

void Dispatcher::Signalled(uint32_t index)
{
    // Each round looks the object up afresh and starts at the head, because a satisfied wait has
    // left the list and may have used up the signal. A semaphore with count 2 and three single
    // waits satisfies one in each of two rounds; the third finds count 0 and stops.
    for (uint32_t round = 0; round < kMaxListSteps; ++round) {
        ObjectSlot* o = k_.objects().Get(index);
        if (!o)
            return;
        bool progressed = false;
        uint32_t steps = 0;
        for (uint32_t ref = o->waitHead; ref != 0 && ref <= kMaxListSteps && steps < kMaxListSteps; ++steps) {
            uint32_t id = ref - 1;
            uint32_t block = id / kMaxWaitObjects;
            WaitBlock& b = k_.state().blocks[block];
            ref = b.entries[id % kMaxWaitObjects].next;
            if (b.state == static_cast<uint32_t>(BlockState::Waiting) && IsSignalledFor(*o, b.process, b.tid) &&
                TrySatisfy(block)) {
                progressed = true;
                break;
            }
        }
        if (!progressed)
            return;
    }
}

void Dispatcher::Dequeue(uint32_t block)
{
    WaitBlock* b = Block(block);
    if (!b || b->inUse.load(std::memory_order_relaxed) == 0)
        return;
    // A block still waiting has to leave the lists first; a satisfied one was unlinked by
    // TrySatisfy. inUse is cleared last, as Enqueue may take the block once it reads 0.
    if (b->state == static_cast<uint32_t>(BlockState::Waiting))
        Unlink(block);
    b->state = static_cast<uint32_t>(BlockState::Free);
    b->inUse.store(0, std::memory_order_release);
}

// A tid of 0 covers every thread of the process. The owner is cleared before Signalled, since
// other threads' waits cannot pass while it is set.
void Dispatcher::AbandonMutexes(uint32_t process, uint32_t tid)
{
    for (uint32_t i = 0, high = k_.objects().High(); i < high; ++i) {
        ObjectSlot& o = k_.state().objects[i];
        if (o.type != static_cast<uint32_t>(ObjectType::Mutex) || o.ownerTid == 0 || o.ownerProcess != process ||
            (tid != 0 && o.ownerTid != tid))
            continue;
        o.ownerTid = 0;
        o.ownerProcess = 0;
        o.recursion = 0;
        o.abandoned = 1;
        Signalled(i);
    }
}

// The exited test lets this happen once, so that the reference is not dropped twice. An exit code
// already known, such as one Reap stored, is kept. Waiters are served before the reference goes.
void Dispatcher::EndObject(uint32_t index, uint32_t exitCode, bool exitCodeKnown)
{
    ObjectSlot* o = k_.objects().Get(index);
    if (!o || o->exited)
        return;
    o->exited = 1;
    o->process = 0;
    if (!o->exitCodeKnown) {
        o->exitCode = exitCode;
        o->exitCodeKnown = exitCodeKnown ? 1 : 0;
    }
    Signalled(index);
    k_.objects().Release(index);
}

// Builds the lists anew from the waiting blocks. LinkEntry overwrites the old links and takes no
// new reference. Waiters end up in block order, whatever their order was before.
void Dispatcher::RebuildWaitLists()
{
    for (ObjectSlot& o : k_.state().objects) {
        o.waitHead = 0;
        o.waitTail = 0;
    }
    for (uint32_t block = 0, high = BlockHigh(); block < high; ++block) {
        WaitBlock& b = k_.state().blocks[block];
        if (b.inUse.load(std::memory_order_relaxed) == 0 || b.state != static_cast<uint32_t>(BlockState::Waiting))
            continue;
        if (b.count > kMaxWaitObjects)
            b.count = kMaxWaitObjects;
        for (uint32_t i = 0; i < b.count; ++i)
            LinkEntry(block, i);
    }
}

// Goes by block and not by object, so it needs no intact wait list to find the waits that can now
// be met.
void Dispatcher::RetryAllWaits()
{
    for (uint32_t block = 0, high = BlockHigh(); block < high; ++block)
        TrySatisfy(block);
}

} // namespace kzwin::objects
