// Time: the performance counter (100-ns ticks of the monotonic clock), sleeps, tick
// counts since boot and the system time as a FILETIME.
#pragma once

#include "kzwin/types.h"
#include "winerror.h"

// Ticks per second of QueryPerformanceCounter.
#define KZ_PERFORMANCE_FREQUENCY 10000000LL

// Both fail (FALSE, ERROR_INVALID_PARAMETER) only for a null pointer.
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Milliseconds; 0 gives up the rest of the time slice, INFINITE never returns.
void WINAPI Sleep(DWORD milliseconds);
// No alertable I/O yet: sleeps as Sleep does and returns 0.
DWORD WINAPI SleepEx(DWORD milliseconds, BOOL alertable);

// Milliseconds since boot (including time suspended); the 32-bit form wraps after
// 49.7 days.
DWORD WINAPI GetTickCount();
ULONGLONG WINAPI GetTickCount64();

// 100-ns intervals since 1601-01-01 UTC.
void WINAPI GetSystemTimeAsFileTime(LPFILETIME systemTime);
