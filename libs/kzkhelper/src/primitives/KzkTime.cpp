// Sleeping, stalling and the interrupt-level class.
#include "KzkTime.h"

// Sleeps for a negative, hence relative, interval in 100 ns units (5 ms is -50000), stalls by
// spinning, and sorts interrupt levels into three classes.
void KzkSleep(ULONG milliseconds)
{
    LARGE_INTEGER interval;
    interval.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

void KzkStall(ULONG microseconds)
{
    KeStallExecutionProcessor(microseconds);
}

ULONG KzkIrqlClass()
{
    KIRQL irql = KeGetCurrentIrql();
    if (irql < DISPATCH_LEVEL)
        return 1;
    return irql == DISPATCH_LEVEL ? 2 : 3;
}
