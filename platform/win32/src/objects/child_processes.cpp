/*
 * Keeps a list of the children this process has started and collects their exit status. Add
 * records a child by pid and start time; Reap polls them with waitpid, drops the ended ones,
 * writes their exit codes into matching process objects and reclaims their records. One mutex
 * guards the list. CreateProcess takes the kernel scope first and this mutex second; the reverse
 * order elsewhere could deadlock.
 */
#include "objects/child_processes.h"

#include <mutex>
#include <sys/wait.h>
#include <vector>

#include "objects/kernel_scope.h"

namespace kzwin::objects {

namespace {

struct Child {
    uint32_t pid;
    uint64_t startTime;
};

struct Children {
    std::mutex mutex;
    std::vector<Child> list;
    uint32_t forkGeneration = 0;

    // The list of this process (a forked child starts with none).
    std::vector<Child>& Current()
    {
        // A fork copies the list, but the new process cannot wait for its parent's children, so
        // the first use after a fork empties it.
        if (forkGeneration != ForkGeneration()) {
            forkGeneration = ForkGeneration();
            list.clear();
        }
        return list;
    }
};

Children& TheChildren()
{
    static Children* children = new Children; // lives until exit, past static destructors
    return *children;
}

// A death by signal becomes 128 plus the signal number, as shells report it: SIGKILL (9) gives
// 137.
uint32_t ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return static_cast<uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return 128u + static_cast<uint32_t>(WTERMSIG(status));
    return 0;
}

} // namespace

void ChildProcesses::Add(uint32_t pid, uint64_t startTime)
{
    Children& c = TheChildren();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.Current().push_back(Child{pid, startTime});
}

bool ChildProcesses::Contains(uint32_t pid)
{
    Children& c = TheChildren();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (const Child& child : c.Current())
        if (child.pid == pid)
            return true;
    return false;
}

void ChildProcesses::Reap(KernelScope& k, uint32_t wait)
{
    Children& c = TheChildren();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::vector<Child>& list = c.Current();
    for (size_t i = 0; i < list.size();) {
        Child child = list[i];
        int status = 0;
        pid_t r;
        // Only the child named by wait blocks; the others give 0 while they run. A signal can
        // interrupt the blocking call, hence the retry.
        do
            r = waitpid(static_cast<pid_t>(child.pid), &status, child.pid == wait ? 0 : WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == 0) {
            ++i;
            continue;
        }
        // The next child moves into this place, so i stays as it is.
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        if (r < 0)
            continue; // reaped elsewhere: nothing more to learn
        uint32_t exitCode = ExitCodeOf(status);
        // Pid and start time are matched together because a reaped pid can be used again.
        uint32_t record = k.processes().Find(child.pid, child.startTime);
        for (uint32_t o = 0, high = k.objects().High(); o < high; ++o) {
            ObjectSlot& slot = k.state().objects[o];
            if (slot.type == static_cast<uint32_t>(ObjectType::Process) && slot.id == child.pid &&
                slot.startTime == child.startTime && !slot.exitCodeKnown) {
                slot.exitCode = exitCode;
                slot.exitCodeKnown = 1;
            }
        }
        if (record != kNone)
            k.processes().Reclaim(record);
    }
}

} // namespace kzwin::objects
