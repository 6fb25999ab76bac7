/*
 * Reports Linux clocks in Windows units and sleeps for a given time. The functions that read a
 * time go through ClockNs and differ in the clock they name: the performance counter is monotonic,
 * the tick count also runs during suspend, and file time follows the wall clock. Their values must
 * therefore not be mixed.
 */
#include "kzwin/time.h"

#include <cerrno>
#include <ctime>
#include <sched.h>

#include "kzwin/error.h"

namespace {

// GetSystemTimeAsFileTime divides by this too, so its unit is 100 ns only while the frequency is
// 10,000,000.
constexpr int64_t kNsPerTick = 1000000000LL / KZ_PERFORMANCE_FREQUENCY;
// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

int64_t ClockNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

} // namespace

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    count->QuadPart = ClockNs(CLOCK_MONOTONIC) / kNsPerTick;
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    frequency->QuadPart = KZ_PERFORMANCE_FREQUENCY;
    return TRUE;
}

void WINAPI Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) {
            timespec day{86400, 0};
            nanosleep(&day, nullptr);
        }
    }
    // An absolute deadline, so signals that interrupt the sleep do not stretch it.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // One carry is enough, as both parts are below a second: 2,700 ms from 0.5 s gives 2 s and
    // 1,200,000,000 ns, which becomes 3 s and 200,000,000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

DWORD WINAPI SleepEx(DWORD milliseconds, BOOL /*alertable*/)
{
    Sleep(milliseconds);
    return 0;
}

// Keeps the low 32 bits, so the value wraps to zero about every 49.7 days.
DWORD WINAPI GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

ULONGLONG WINAPI GetTickCount64() { return static_cast<ULONGLONG>(ClockNs(CLOCK_BOOTTIME) / 1000000LL); }

void WINAPI GetSystemTimeAsFileTime(LPFILETIME systemTime)
{
    if (!systemTime)
        return;
    const uint64_t t = static_cast<uint64_t>(ClockNs(CLOCK_REALTIME) / kNsPerTick + kUnixEpochAsFileTime);
    systemTime->dwLowDateTime = static_cast<DWORD>(t);
    systemTime->dwHighDateTime = static_cast<DWORD>(t >> 32);
}
