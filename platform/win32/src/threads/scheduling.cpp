// Priority levels and processor masks on Linux scheduling.
#include "threads/scheduling.h"

#include <cerrno>
#include <cstdlib>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "kzwin/thread.h"
#include "winerror.h"

namespace kzwin::detail {

namespace {

constexpr int kMaskBits = 64;

// The full set keeps processors above 63 as well, which the two 64-bit masks cannot show;
// ResetInheritedScheduling restores from the set.
struct ProcessCpus {
    cpu_set_t set;
    DWORD_PTR mask = 0;
    DWORD_PTR system = 0;
};

DWORD_PTR MaskOf(const cpu_set_t& set)
{
    DWORD_PTR mask = 0;
    for (int cpu = 0; cpu < kMaskBits; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            mask |= DWORD_PTR{1} << cpu;
    }
    return mask;
}

const ProcessCpus& Cpus()
{
    static const ProcessCpus cpus = [] {
        ProcessCpus c;
        CPU_ZERO(&c.set);
        if (sched_getaffinity(getpid(), sizeof(c.set), &c.set) != 0) {
            // If Linux gives no answer, every processor is assumed usable, which makes the mask
            // all ones.
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                CPU_SET(cpu, &c.set);
        }
        c.mask = MaskOf(c.set);
        const long configured = sysconf(_SC_NPROCESSORS_CONF);
        const int count = configured <= 0 ? 1 : configured >= kMaskBits ? kMaskBits : static_cast<int>(configured);
        // 8 processors give 0xFF. 64 is handled apart because shifting a 64-bit value by 64 is
        // undefined.
        c.system = count == kMaskBits ? ~DWORD_PTR{0} : (DWORD_PTR{1} << count) - 1;
        // Keeps the process mask a subset of the system mask even when processor numbers have
        // gaps.
        c.system |= c.mask;
        return c;
    }();
    return cpus;
}

// Read while the process starts, before any thread has been re-bound.
[[maybe_unused]] const ProcessCpus& kCpusAtLoad = Cpus();

// The nice value the process started with: the one THREAD_PRIORITY_NORMAL stands for, so
// a program started under nice keeps its place relative to the rest of the machine.
int BaseNice()
{
    static const int base = [] {
        // getpriority can return -1 as a real nice value, so only errno tells a failure apart.
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
        return errno != 0 ? 0 : nice;
    }();
    return base;
}

// Read at load, so later priority changes cannot shift the base.
[[maybe_unused]] const int kBaseNiceAtLoad = BaseNice();

bool RealtimeAllowed()
{
    // The variable's presence is what counts, whatever its value, and it is looked up only once.
    static const bool allowed = std::getenv("KZ_THREAD_NO_REALTIME") == nullptr;
    return allowed;
}

bool SetPolicy(pid_t tid, int policy, int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(tid, policy, &param) == 0;
}

} // namespace

int NiceForPriority(int level)
{
    // In the default case, adding 11 before dividing by 12 rounds up: level -3 gives 10 + 19 / 12
    // = 11, and level -14 gives 10 + 107 / 12 = 18. The positive side mirrors this.
    int offset;
    switch (level) {
    case THREAD_PRIORITY_IDLE: offset = 19; break;
    case THREAD_PRIORITY_LOWEST: offset = 10; break;
    case THREAD_PRIORITY_BELOW_NORMAL: offset = 5; break;
    case THREAD_PRIORITY_NORMAL: offset = 0; break;
    case THREAD_PRIORITY_ABOVE_NORMAL: offset = -5; break;
    case THREAD_PRIORITY_HIGHEST: offset = -10; break;
    case THREAD_PRIORITY_TIME_CRITICAL: offset = -20; break;
    default:
        // -14..-3 over 11..18, 3..14 over -11..-18.
        offset = level < 0 ? 10 + ((-2 - level) * 8 + 11) / 12 : -10 - ((level - 2) * 8 + 11) / 12;
        break;
    }
    const int nice = BaseNice() + offset;
    // With a base of 10, idle would be 29 and becomes 19.
    return nice < -20 ? -20 : nice > 19 ? 19 : nice;
}

bool ApplyPriority(DWORD tid, int level)
{
    const auto id = static_cast<pid_t>(tid);
    // When real time is refused or turned off, the level falls through to the nice value below.
    if (level == THREAD_PRIORITY_TIME_CRITICAL && RealtimeAllowed() && SetPolicy(id, SCHED_FIFO, 1))
        return true;
    // Linux ignores nice values for real-time threads, so a thread leaving the time-critical level
    // must return to the normal policy first.
    if (sched_getscheduler(id) != SCHED_OTHER)
        SetPolicy(id, SCHED_OTHER, 0);
    return setpriority(PRIO_PROCESS, static_cast<id_t>(id), NiceForPriority(level)) == 0;
}

void ResetInheritedScheduling()
{
    // An id of 0 means the calling thread in all these calls, so this has to run on the new thread
    // itself.
    if (sched_getscheduler(0) != SCHED_OTHER)
        SetPolicy(0, SCHED_OTHER, 0);
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && nice != BaseNice())
        setpriority(PRIO_PROCESS, 0, BaseNice());
    cpu_set_t current;
    CPU_ZERO(&current);
    // Compares whole sets, so processors above 63 are restored too.
    if (sched_getaffinity(0, sizeof(current), &current) == 0 && !CPU_EQUAL(&current, &Cpus().set))
        sched_setaffinity(0, sizeof(Cpus().set), &Cpus().set);
}

DWORD_PTR ProcessAffinity() { return Cpus().mask; }

DWORD_PTR SystemAffinity() { return Cpus().system; }

DWORD_PTR ThreadAffinity(DWORD tid)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // 0 is also the answer for a thread bound only to processors above 63.
    if (sched_getaffinity(static_cast<pid_t>(tid), sizeof(set), &set) != 0)
        return 0;
    return MaskOf(set);
}

DWORD ApplyAffinity(DWORD tid, DWORD_PTR mask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < kMaskBits; ++cpu) {
        if (mask & (DWORD_PTR{1} << cpu))
            CPU_SET(cpu, &set);
    }
    if (sched_setaffinity(static_cast<pid_t>(tid), sizeof(set), &set) == 0)
        return 0;
    // An empty mask, or one with no usable processor, is refused by Linux with EINVAL and reported
    // as an invalid parameter, as is a thread that no longer exists.
    return errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
}

} // namespace kzwin::detail
