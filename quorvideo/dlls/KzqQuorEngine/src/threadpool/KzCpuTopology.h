// The processors of the machine as the engine's thread users see them, measured once at
// construction: the logical processor count (at most 16), the hyper-threading state and
// the count of cores times logical processors per core.
#pragma once

#include <windows.h>

// The logical processors counted at most.
constexpr ULONG KZ_CPU_TOPOLOGY_MAXIMUM_PROCESSORS = 16;

// Hyper-threading states.
enum EKzHyperThreadingState : ULONG
{
    keKzHyperThreadingNone = 0,  // one logical processor per core
    keKzHyperThreadingEnabled = 1,  // several logical processors per core
};

class CKzCpuTopology
{
public:
    // Measures the machine: the processors of the process affinity mask and, from the
    // system's processor topology, the cores and the logical processors of each.
    CKzCpuTopology();
    // A topology given whole, for callers that choose the processors themselves.
    CKzCpuTopology(ULONG logicalProcessors, ULONG hyperThreadingState, ULONG coresTimesLogicalPerCore);

    ULONG GetLogicalProcessorCount() const { return m_ulLogicalProcessors; }
    ULONG GetHyperThreadingState() const { return m_ulHyperThreadingState; }
    ULONG GetCoresTimesLogicalPerCore() const { return m_ulCoresTimesLogicalPerCore; }

private:
    ULONG m_ulLogicalProcessors;
    ULONG m_ulHyperThreadingState;
    ULONG m_ulCoresTimesLogicalPerCore;
};
