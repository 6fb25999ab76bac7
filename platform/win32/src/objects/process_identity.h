// What Linux tells about a process: whether it exists, whether it has ended (a zombie
// has), and its start time, which tells a process from a later one with the same pid.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace kzwin::objects {

struct ProcessStat {
    bool exists = false;
    bool ended = false;        // zombie or dead
    uint64_t startTime = 0;    // clock ticks since boot
};

ProcessStat ReadProcessStat(pid_t pid);

// Whether the process with this pid and start time still runs.
bool ProcessIsAlive(uint32_t pid, uint64_t startTime);

// The same for the process of a namespace record, answered from a pidfd kept per record
// once the process has been identified (one poll instead of reading /proc each time).
bool RecordProcessIsAlive(uint32_t record, uint32_t pid, uint64_t startTime);

} // namespace kzwin::objects
