// The state of the one kernel of the process: the dispatcher lock that guards every
// dispatcher object, the clock and the timer list, and the condition that waiting
// threads sleep on. It is made on first use and never destroyed, since kernel threads
// may outlive static destruction.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kzwdm/clock.h"
#include "kzwdm/ke.h"

namespace kzwdm {

struct Kernel {
    // Guards dispatcher objects, the clock readings and the timer list.
    std::mutex lock;
    // Broadcast on every change a waiter may care about (signals, clock steps, timers).
    std::condition_variable changed;

    std::atomic<int> mode{KzWdmClockThreaded};
    LONGLONG bootMonotonic = 0;  // host monotonic time at start, 100 ns units
    LONGLONG bootSystemTime = 0; // host system time at start, 100 ns units since 1601
    LONGLONG steppedNow = 0;     // the reading while stepped
    LONGLONG threadedOffset = 0; // added to the host's elapsed time while threaded

    LIST_ENTRY timers;
    bool timerThreadStarted = false;

    ULONG waiters = 0;
    std::condition_variable waitersChanged;

    std::atomic<ULONG> processorCount{1};
};

Kernel& TheKernel();

// The interrupt time, under the kernel lock.
LONGLONG NowLocked(Kernel& k);
// The host time point at which the threaded clock reads deadline.
std::chrono::steady_clock::time_point HostTimeOf(Kernel& k, LONGLONG deadline);
// A wait's deadline in interrupt time from a kernel time-out (null: none, so -1).
LONGLONG DeadlineOf(Kernel& k, const LARGE_INTEGER* timeout);
constexpr LONGLONG kNoDeadline = -1;

// Fires every timer due by now; the caller then broadcasts.
void FireDueTimersLocked(Kernel& k, LONGLONG now);
// The earliest due time of a set timer, kNoDeadline when none is set.
LONGLONG EarliestTimerLocked(Kernel& k);
void StartTimerThreadLocked(Kernel& k);

// Sleeps on the kernel's condition until woken, the deadline passes (threaded clock) or
// pollInterval passes in host time (waits on shared objects). Counts the waiter.
void SleepLocked(Kernel& k, std::unique_lock<std::mutex>& guard, LONGLONG deadline, bool poll);

// Wakes the DPC thread after a change of clock mode.
void NotifyDpcModeChanged();

} // namespace kzwdm
