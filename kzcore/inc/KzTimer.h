// Time from the performance counter, in microseconds or nanoseconds. The scale is a
// whole number of counter ticks per microsecond (the frequency divided by 1,000,000, at
// least 1), so a frequency that is not a multiple of 1 MHz gives proportionally scaled
// times; intervals are differences of two readings.
//
// Each module keeps one process-wide ticks-per-microsecond value, computed on first use;
// callers may keep their own. Every function may be called from any thread: the value is
// read and written with atomic accesses, and racing writers store the same number.
#pragma once

#include <kzwin/types.h>

// The current QueryPerformanceCounter value.
ULONGLONG KzGetPerformanceCounter();

// Stores QueryPerformanceFrequency / 1,000,000 (1 when that is 0) through the pointer
// and returns it. A null pointer only returns the value.
ULONGLONG KzComputeTicksPerMicrosecond(ULONGLONG* ticksPerMicrosecond);

// The module's process-wide value; the first call computes it.
ULONGLONG* KzGetTicksPerMicrosecond();

// Read the counter, recompute the caller's value as KzComputeTicksPerMicrosecond does,
// and return the counter in microseconds or nanoseconds of that scale.
ULONGLONG KzGetTimeMicroseconds(ULONGLONG* ticksPerMicrosecond);
ULONGLONG KzGetTimeNanoseconds(ULONGLONG* ticksPerMicrosecond);

// The arithmetic of the functions above for a given frequency and counter reading. A
// scale of 0 counts as 1. The nanosecond product and quotient are taken in 128 bits, so
// the time does not wrap when the counter passes 2^64 / 1000 ticks; only a time beyond
// 2^64 nanoseconds (some 584 years) would.
ULONGLONG KzTicksPerMicrosecondOfFrequency(ULONGLONG frequency);
ULONGLONG KzTicksToMicroseconds(ULONGLONG ticks, ULONGLONG ticksPerMicrosecond);
ULONGLONG KzTicksToNanoseconds(ULONGLONG ticks, ULONGLONG ticksPerMicrosecond);
