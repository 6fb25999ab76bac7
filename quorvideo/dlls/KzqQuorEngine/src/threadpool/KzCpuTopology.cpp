#include "threadpool/KzCpuTopology.h"

#include <bit>
#include <cstdio>
#include <set>
#include <utility>

namespace {

// The processor numbers looked at for the machine's cores.
constexpr unsigned kMaximumSystemProcessors = 256;

// One value of a processor's topology directory, or -1 when it cannot be read.
long ReadTopologyValue(unsigned cpu, const char* name)
{
    char path[128];
    std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%u/topology/%s", cpu, name);
    FILE* file = std::fopen(path, "r");
    if (file == nullptr)
        return -1;
    long value = -1;
    if (std::fscanf(file, "%ld", &value) != 1)
        value = -1;
    std::fclose(file);
    return value;
}

}  // namespace

CKzCpuTopology::CKzCpuTopology()
    : m_ulLogicalProcessors(1), m_ulHyperThreadingState(keKzHyperThreadingNone), m_ulCoresTimesLogicalPerCore(1)
{
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask) || processMask == 0)
        processMask = 1;
    const ULONG processors = static_cast<ULONG>(std::popcount(static_cast<ULONGLONG>(processMask)));
    m_ulLogicalProcessors =
        processors < KZ_CPU_TOPOLOGY_MAXIMUM_PROCESSORS ? processors : KZ_CPU_TOPOLOGY_MAXIMUM_PROCESSORS;

    // The machine's cores (package and core id) and the logical processors of each, over
    // the processors the system reports; without the topology, one processor per core.
    std::set<std::pair<long, long>> cores;
    unsigned logical = 0;
    for (unsigned cpu = 0; cpu < kMaximumSystemProcessors; ++cpu) {
        const long core = ReadTopologyValue(cpu, "core_id");
        if (core < 0)
            continue;
        cores.insert({ReadTopologyValue(cpu, "physical_package_id"), core});
        ++logical;
    }
    if (cores.empty()) {
        m_ulCoresTimesLogicalPerCore = m_ulLogicalProcessors;
        return;
    }
    const ULONG perCore = static_cast<ULONG>((logical + cores.size() - 1) / cores.size());
    m_ulCoresTimesLogicalPerCore = static_cast<ULONG>(cores.size()) * perCore;
    m_ulHyperThreadingState = perCore > 1 ? keKzHyperThreadingEnabled : keKzHyperThreadingNone;
}

CKzCpuTopology::CKzCpuTopology(ULONG logicalProcessors, ULONG hyperThreadingState, ULONG coresTimesLogicalPerCore)
    : m_ulLogicalProcessors(logicalProcessors < KZ_CPU_TOPOLOGY_MAXIMUM_PROCESSORS ? logicalProcessors
                                                                                   : KZ_CPU_TOPOLOGY_MAXIMUM_PROCESSORS)
    , m_ulHyperThreadingState(hyperThreadingState)
    , m_ulCoresTimesLogicalPerCore(coresTimesLogicalPerCore)
{
}
