// Sleeping, stalling and the interrupt-level class the debug prefixes report.
#pragma once

#include <wdm.h>

// Relative kernel-mode wait of the given number of milliseconds, not alertable.
void KzkSleep(ULONG milliseconds);
// Busy wait of the given number of microseconds.
void KzkStall(ULONG microseconds);
// 1 below DISPATCH_LEVEL, 2 at DISPATCH_LEVEL, 3 above.
ULONG KzkIrqlClass();
