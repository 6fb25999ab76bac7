// The processes of a namespace: one record per process (its handles, its process
// object), keyed by pid and start time so that a later process with a reused pid is not
// taken for an earlier one. Records of processes that died, however they died, are
// reclaimed lazily: their handles close, their waits end, their mutexes are abandoned,
// their thread objects and process object are signalled.
#pragma once

#include <cstdint>

#include "objects/shared_layout.h"

namespace kzwin::objects {

class KernelScope;

class ProcessTable {
public:
    explicit ProcessTable(KernelScope& k) : k_(k) {}

    // The record in use at an index, or null.
    ProcessRecord* Get(uint32_t index);
    uint32_t Find(uint32_t pid, uint64_t startTime);
    // A record (new or existing) for a running process; kNone when no such process runs
    // or the tables are full.
    uint32_t FindOrAdd(uint32_t pid, uint64_t startTime);

    bool IsAlive(uint32_t index);
    void Reclaim(uint32_t index);
    void ReclaimIfDead(uint32_t index);
    // Reaps this process's children and reclaims every record whose process has died.
    void ReclaimDead();

    // The record of the calling process when it attaches: an existing one (made by the
    // process that created it, or left by the program it replaced through exec) is taken
    // over without the handles of the replaced program.
    uint32_t RegisterSelf(uint32_t pid, uint64_t startTime);

    // Repairs the shared state after a holder of the dispatcher lock died: recounts every
    // reference, frees unreferenced objects, relinks the waits and retries them.
    void Recover();

private:
    uint32_t Add(uint32_t pid, uint64_t startTime);
    // Closes a record's handles, ends its waits and abandons the mutexes it owns.
    void DropHoldings(uint32_t index);
    void RecountReferences();

    KernelScope& k_;
};

} // namespace kzwin::objects
