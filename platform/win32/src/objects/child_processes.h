// The processes this process started. Only their parent can learn how they ended, so it
// reaps them (waitpid) whenever it looks for dead processes, and stores their exit codes
// in their process objects for every process of the namespace to read.
#pragma once

#include <cstdint>

namespace kzwin::objects {

class KernelScope;

class ChildProcesses {
public:
    static void Add(uint32_t pid, uint64_t startTime);
    static bool Contains(uint32_t pid);
    // Under the dispatcher lock: reaps every child that has ended (when `wait` names one,
    // waits for that one to end first).
    static void Reap(KernelScope& k, uint32_t wait = 0);
};

} // namespace kzwin::objects
