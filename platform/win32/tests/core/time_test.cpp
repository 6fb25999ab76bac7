/*
 * Checks the Win32 clock calls against Linux sources: the performance counter against
 * CLOCK_MONOTONIC, the tick count against /proc/uptime, the system time against CLOCK_REALTIME.
 * For the first and the last, the reading under test is taken between two reference readings, so a
 * pause between the calls widens the bounds instead of failing the test. Qpc supplies the counter
 * readings for the first two tests.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "kzwin/error.h"
#include "kzwin/time.h"

namespace {

LONGLONG Qpc()
{
    LARGE_INTEGER c;
    EXPECT_TRUE(QueryPerformanceCounter(&c));
    return c.QuadPart;
}

TEST(Time, PerformanceCounterRunsAtTenMegahertzAndNeverGoesBack)
{
    LARGE_INTEGER f;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 10000000);

    LONGLONG last = Qpc();
    for (int i = 0; i < 100000; ++i) {
        const LONGLONG now = Qpc();
        ASSERT_GE(now, last);
        last = now;
    }

    // The counter is the monotonic clock in 100-ns units.
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    const LONGLONG c = Qpc();
    clock_gettime(CLOCK_MONOTONIC, &after);
    // Integer division rounds both bounds down: 1 s and 250 ns give 10000002 units.
    EXPECT_GE(c, (before.tv_sec * 1000000000LL + before.tv_nsec) / 100);
    EXPECT_LE(c, (after.tv_sec * 1000000000LL + after.tv_nsec) / 100);

    SetLastError(0);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

TEST(Time, SleepWaitsAtLeastTheTimeAskedAndTickCountsAgree)
{
    const LONGLONG q0 = Qpc();
    const ULONGLONG t0 = GetTickCount64();
    Sleep(120);
    const ULONGLONG t1 = GetTickCount64();
    const LONGLONG q1 = Qpc();

    // 10000 units of 100 ns make a millisecond, so 120 ms are 1200000 units.
    const LONGLONG sleptMs = (q1 - q0) / 10000;
    EXPECT_GE(sleptMs, 120);
    // The tick readings lie inside the counter readings (1 ms granularity each side).
    EXPECT_GE(t1 - t0, 119u);
    EXPECT_LE(static_cast<LONGLONG>(t1 - t0), sleptMs + 2);

    // Zero means the interval ran out; an alertable sleep ended by an APC returns
    // WAIT_IO_COMPLETION instead.
    EXPECT_EQ(SleepEx(10, TRUE), 0u);
    Sleep(0);
    EXPECT_LE(static_cast<DWORD>(GetTickCount64()) - GetTickCount(), 1000u) << "low 32 bits of the 64-bit count";
}

TEST(Time, TickCountIsTheTimeSinceBoot)
{
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    ASSERT_GT(uptime, 0);
    const double ticks = static_cast<double>(GetTickCount64()) / 1000.0;
    EXPECT_NEAR(ticks, uptime, 2.0);
}

TEST(Time, SystemTimeCountsFrom1601)
{
    FILETIME ft;
    // time() may read a coarse clock that lags the precise one by a tick; compare with
    // the precise clock on both sides.
    const auto now = [] {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    const time_t before = now();
    GetSystemTimeAsFileTime(&ft);
    const time_t after = now();
    const uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // 1601-01-01 to 1970-01-01: 369 years with 89 leap days.
    const int64_t epochSeconds = (369LL * 365 + 89) * 86400;
    const int64_t unixSeconds = static_cast<int64_t>(t / 10000000) - epochSeconds;
    EXPECT_GE(unixSeconds, before);
    EXPECT_LE(unixSeconds, after);
    // Passes if the call merely returns: a null pointer must not be written through.
    GetSystemTimeAsFileTime(nullptr);
}

} // namespace
