// Linux scheduling for the thread layer: priority levels as nice values and SCHED_FIFO,
// processor masks as CPU sets.
#pragma once

#include "kzwin/types.h"

namespace kzwin::detail {

// The nice value a Windows level maps to, relative to the nice value the process started
// with (normal): +19 idle, +10 lowest, +5 below normal, -5 above normal, -10 highest, -20
// time-critical, the levels between spread over the gaps, clamped to Linux's -20..19.
int NiceForPriority(int level);

// Applies a level to a thread: SCHED_FIFO (lowest real-time priority) for time-critical
// when permitted and not turned off by KZ_THREAD_NO_REALTIME, the nice value otherwise.
// Best effort: returns whether Linux accepted the change.
bool ApplyPriority(DWORD tid, int level);

// Run by a new thread on itself: Windows threads start at normal priority on every
// processor of the process, whatever their creator's settings (Linux threads inherit them).
void ResetInheritedScheduling();

// Processors 0..63 the process may use (as it started) and the processors of the machine.
DWORD_PTR ProcessAffinity();
DWORD_PTR SystemAffinity();

// The current mask of a thread (processors 0..63), 0 when Linux cannot tell.
DWORD_PTR ThreadAffinity(DWORD tid);
// Binds a thread; returns 0 or the Win32 error.
DWORD ApplyAffinity(DWORD tid, DWORD_PTR mask);

} // namespace kzwin::detail
