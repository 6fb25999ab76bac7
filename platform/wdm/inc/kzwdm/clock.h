// Controls of the emulated kernel for tests and host programs (drivers never include
// this): the virtual clock and its mode, pending DPCs, the processor count and the
// debug log.
//
// The clock is threaded by default: it follows CLOCK_MONOTONIC, a DPC thread runs
// queued DPCs and a timer thread fires due timers, so drivers and programs run without
// anyone stepping it. In stepped mode time stands still until a test advances it;
// advancing fires the timers that fall due (signalling them and queueing their DPCs)
// and wakes the waits whose time-out has passed; queued DPCs run only when the test
// runs them. Switching modes keeps the clock's current reading.
#pragma once

#include <string>

#include "kzwdm/base.h"

typedef enum _KZ_WDM_CLOCK_MODE { KzWdmClockThreaded, KzWdmClockStepped } KZ_WDM_CLOCK_MODE;

void KzWdmClockSetMode(KZ_WDM_CLOCK_MODE mode);
KZ_WDM_CLOCK_MODE KzWdmClockGetMode();
// The interrupt time: 100 ns units since the kernel started.
ULONGLONG KzWdmClockNow();
// Stepped mode only (ignored when threaded): moves the clock on by the given 100 ns
// units, firing due timers in the order they fall due.
void KzWdmClockAdvance(ULONGLONG units);

// Runs the DPCs queued now (and those they queue) on the calling thread at
// DISPATCH_LEVEL; returns how many ran. Pending interrupts are serviced first, and again
// before each DPC (KzWdmRunPendingInterrupts, kzwdm/hardware.h). In threaded mode the DPC
// thread does this.
ULONG KzWdmRunPendingDpcs();
ULONG KzWdmPendingDpcCount();

// Blocks (in real time) until at least count threads are waiting in the kernel (waits
// and delays), so a test can advance the clock once they are parked.
void KzWdmWaitForWaiters(ULONG count);
ULONG KzWdmWaiterCount();

// The number of emulated processors (1 to 64), as KeQueryActiveProcessors reports.
void KzWdmSetProcessorCount(ULONG count);

// The kernel's debug log: every DbgPrint text since the start or the last clear.
std::string KzWdmDebugLogText();
void KzWdmDebugLogClear();
