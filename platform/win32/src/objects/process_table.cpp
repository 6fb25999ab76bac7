/*
 * Keeps one record per process of the namespace and cleans up after processes that died. A record
 * and its process object point at each other by index + 1, and the object holds one reference
 * while the process runs. Death is noticed only when somebody looks, through ReclaimIfDead or
 * ReclaimDead; Reclaim then drops the holdings, ends the threads and the process object, and
 * clears the record. After a lock holder died, Recover rebuilds the counts from handles and waits
 * before it uses the normal paths again.
 */
#include "objects/process_table.h"

#include <cstring>
#include <unistd.h>

#include "objects/child_processes.h"
#include "objects/kernel_scope.h"
#include "objects/process_identity.h"

namespace kzwin::objects {

// Callers may pass a stored reference minus 1 unchecked: a reference of 0 wraps to UINT32_MAX,
// which is out of range and gives null.
ProcessRecord* ProcessTable::Get(uint32_t index)
{
    if (index >= kMaxProcesses)
        return nullptr;
    ProcessRecord& r = k_.state().processes[index];
    return r.inUse ? &r : nullptr;
}

uint32_t ProcessTable::Find(uint32_t pid, uint64_t startTime)
{
    for (uint32_t i = 0; i < kMaxProcesses; ++i) {
        const ProcessRecord& r = k_.state().processes[i];
        if (r.inUse && r.pid == pid && r.startTime == startTime)
            return i;
    }
    return kNone;
}

uint32_t ProcessTable::Add(uint32_t pid, uint64_t startTime)
{
    for (uint32_t i = 0; i < kMaxProcesses; ++i) {
        ProcessRecord& r = k_.state().processes[i];
        if (r.inUse)
            continue;
        // Allocated before the record is touched, so a full object table leaves the record free.
        uint32_t object = k_.objects().Allocate(ObjectType::Process, {});
        if (object == kNone)
            return kNone;
        ObjectSlot& o = k_.state().objects[object];
        o.id = pid;
        o.startTime = startTime;
        // With record 2 and object 10, o.process becomes 3 and r.processObject becomes 11.
        o.process = i + 1;
        o.refCount = 1; // held while the process runs
        r.inUse = 1;
        r.pid = pid;
        r.startTime = startTime;
        r.processObject = object + 1;
        r.attached = 0;
        r.handleCount = 0;
        r.handleHint = 0;
        r.handleHigh = 0;
        return i;
    }
    return kNone;
}

uint32_t ProcessTable::FindOrAdd(uint32_t pid, uint64_t startTime)
{
    uint32_t index = Find(pid, startTime);
    if (index != kNone)
        return index;
    // A record with the same pid and another start time belongs to a process that died.
    for (uint32_t i = 0; i < kMaxProcesses; ++i) {
        const ProcessRecord& r = k_.state().processes[i];
        if (r.inUse && r.pid == pid)
            ReclaimIfDead(i);
    }
    return Add(pid, startTime);
}

bool ProcessTable::IsAlive(uint32_t index)
{
    ProcessRecord* r = Get(index);
    if (!r)
        return false;
    if (index == k_.self())
        return true;
    return RecordProcessIsAlive(index, r->pid, r->startTime);
}

void ProcessTable::ReclaimIfDead(uint32_t index)
{
    if (Get(index) && !IsAlive(index))
        Reclaim(index);
}

// The order matters: the exit code is read before the process object is ended, and the record is
// cleared last because the steps before it still use its index and processObject.
void ProcessTable::Reclaim(uint32_t index)
{
    ProcessRecord* r = Get(index);
    if (!r)
        return;
    uint32_t ref = index + 1;
    DropHoldings(index);

    uint32_t exitCode = 0;
    bool known = false;
    if (ObjectSlot* p = k_.objects().FromRef(r->processObject);
        p && p->type == static_cast<uint32_t>(ObjectType::Process)) {
        exitCode = p->exitCode;
        known = p->exitCodeKnown != 0;
    }
    // The threads of a process end with it, with its exit code.
    for (uint32_t i = 0, high = k_.objects().High(); i < high; ++i) {
        ObjectSlot& o = k_.state().objects[i];
        if (o.type == static_cast<uint32_t>(ObjectType::Thread) && o.process == ref && !o.exited)
            k_.dispatcher().EndObject(i, exitCode, known);
    }
    // Looked up afresh, and matched against ref so that a slot now used for another process is not
    // ended.
    if (ObjectSlot* p = k_.objects().FromRef(r->processObject);
        p && p->type == static_cast<uint32_t>(ObjectType::Process) && p->process == ref)
        k_.dispatcher().EndObject(r->processObject - 1, 0, false);
    *r = ProcessRecord{};
}

// Leaves the record in use and the threads alone, so it serves both a dead process and one that
// carries on after an exec.
void ProcessTable::DropHoldings(uint32_t index)
{
    uint32_t ref = index + 1;
    k_.HandlesOf(index).CloseAll();
    for (uint32_t b = 0, high = k_.dispatcher().BlockHigh(); b < high; ++b) {
        WaitBlock& block = k_.state().blocks[b];
        if (block.inUse.load(std::memory_order_relaxed) && block.process == ref)
            k_.dispatcher().Dequeue(b);
    }
    k_.dispatcher().AbandonMutexes(ref, 0);
}

void ProcessTable::ReclaimDead()
{
    // Children are reaped first so that their exit codes are learnt before their records are
    // reclaimed.
    ChildProcesses::Reap(k_);
    for (uint32_t i = 0; i < kMaxProcesses; ++i)
        if (k_.state().processes[i].inUse && i != k_.self())
            ReclaimIfDead(i);
}

uint32_t ProcessTable::RegisterSelf(uint32_t pid, uint64_t startTime)
{
    ReclaimDead();
    uint32_t index = Find(pid, startTime);
    if (index == kNone) {
        index = FindOrAdd(pid, startTime);
        if (index == kNone)
            return kNone;
    } else {
        uint32_t ref = index + 1;
        DropHoldings(index);
        // Only the main thread survives an exec; its object (made by the creator) stays.
        for (uint32_t i = 0, high = k_.objects().High(); i < high; ++i) {
            // On Linux the main thread's tid equals the pid, so every other running thread of this
            // record is ended.
            ObjectSlot& o = k_.state().objects[i];
            if (o.type == static_cast<uint32_t>(ObjectType::Thread) && o.process == ref && !o.exited && o.id != pid)
                k_.dispatcher().EndObject(i, 0, false);
        }
    }
    k_.state().processes[index].attached = 1;
    return index;
}

// Ignores the stored counts and adds them up again: one for a running thread or process, one per
// valid handle, one per entry of a waiting block. An event with two handles and one wait ends up
// at 3.
void ProcessTable::RecountReferences()
{
    SharedState& s = k_.state();
    for (ObjectSlot& o : s.objects) {
        o.refCount = 0;
        bool running = o.type == static_cast<uint32_t>(ObjectType::Thread) ||
                       o.type == static_cast<uint32_t>(ObjectType::Process);
        if (running && !o.exited && Get(o.process - 1))
            o.refCount = 1;
        else if (running)
            o.process = 0;
    }
    for (uint32_t p = 0; p < kMaxProcesses; ++p) {
        ProcessRecord* r = Get(p);
        if (!r)
            continue;
        if (!k_.objects().FromRef(r->processObject))
            r->processObject = 0;
        uint32_t high = r->handleHigh < kMaxHandles ? r->handleHigh : kMaxHandles;
        r->handleCount = 0;
        for (uint32_t h = 0; h < high; ++h) {
            HandleEntry& e = s.handles[p].entries[h];
            if (e.object == 0)
                continue;
            ObjectSlot* o = k_.objects().FromRef(e.object);
            // A generation mismatch means the slot was freed after this handle was made; counting
            // it would keep an unrelated object alive.
            if (!o || o->generation != e.generation) {
                e = HandleEntry{};
                continue;
            }
            ++o->refCount;
            ++r->handleCount;
        }
        r->handleHint = 0;
    }
    for (uint32_t b = 0, high = k_.dispatcher().BlockHigh(); b < high; ++b) {
        WaitBlock& block = s.blocks[b];
        if (!block.inUse.load(std::memory_order_relaxed) ||
            block.state != static_cast<uint32_t>(BlockState::Waiting))
            continue;
        // A count above kMaxWaitObjects would run the loop below past the entries, so such a block
        // is dropped, as is one whose process has no record.
        if (!Get(block.process - 1) || block.count > kMaxWaitObjects) {
            block.state = static_cast<uint32_t>(BlockState::Free);
            block.inUse.store(0, std::memory_order_release);
            continue;
        }
        for (uint32_t i = 0; i < block.count; ++i) {
            WaitEntry& e = block.entries[i];
            // The old links may be half written; RebuildWaitLists makes them anew.
            e.prev = e.next = 0;
            if (ObjectSlot* o = k_.objects().FromRef(e.object))
                ++o->refCount;
            else
                e.object = 0;
        }
    }
    // Runs only once all counts are in, as an earlier pass would free objects whose handles or
    // waits had not been counted yet.
    for (uint32_t i = 0; i < kMaxObjects; ++i)
        if (k_.objects().Get(i) && s.objects[i].refCount == 0)
            k_.objects().Destroy(i);
}

void ProcessTable::Recover()
{
    SharedHeader& h = k_.state().header;
    // The bounds are opened to the full tables because the dead holder may not have updated them.
    // Allocate sets the type before objectHigh, so a death in between at slot 40 could leave a
    // live object at index 40 with objectHigh still 40.
    h.objectHint = 0;
    h.objectHigh = kMaxObjects;
    h.blockHigh = kMaxWaitBlocks;
    // Counts come first, since reclaiming closes handles and so lowers them; lists come next,
    // since it also dequeues waits. Waits are retried last, when abandoned mutexes and ended
    // processes may satisfy them.
    RecountReferences();
    k_.dispatcher().RebuildWaitLists();
    ReclaimDead();
    k_.dispatcher().RetryAllWaits();
}

} // namespace kzwin::objects
