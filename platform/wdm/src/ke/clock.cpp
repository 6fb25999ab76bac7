// The virtual clock. Threaded, it follows the host's monotonic clock; stepped, it moves
// only when a test advances it, and every step fires the timers that fall due on the way.
#include <sched.h>

#include <ctime>
#include <thread>

#include "ke/kernel.h"
#include "kzwdm/clock.h"

namespace kzwdm {
namespace {

// Time is kept as 100 ns units since the kernel record was first created, and NowLocked is the one
// place that turns the current mode into a reading. Timeouts, the driver-facing time queries and
// KzWdmClockAdvance all build on it, so they agree in both modes. Functions whose names end in
// Locked, and the deadline helpers that call NowLocked, expect the caller to hold the kernel lock.
// The public functions take that lock themselves and so must not be called with it held.
LONGLONG HostMonotonic()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<LONGLONG>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

LONGLONG HostSystemTime()
{
    constexpr LONGLONG kSecondsFrom1601To1970 = 11644473600LL;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Shifts the Unix epoch to 1601: Unix time 0 becomes 116444736000000000.
    return (static_cast<LONGLONG>(now.tv_sec) + kSecondsFrom1601To1970) * 10000000 + now.tv_nsec / 100;
}

ULONG HostProcessors()
{
    const unsigned count = std::thread::hardware_concurrency();
    // The library returns 0 when it cannot tell. The upper bound of 64 matches the number of bits
    // in the affinity mask.
    return count == 0 ? 1 : (count > 64 ? 64 : count);
}

} // namespace

Kernel& TheKernel()
{
    static Kernel* kernel = [] {
        Kernel* k = new Kernel;
        k->bootMonotonic = HostMonotonic();
        k->bootSystemTime = HostSystemTime();
        InitializeListHead(&k->timers);
        k->processorCount = HostProcessors();
        return k;
    }();
    return *kernel;
}

LONGLONG NowLocked(Kernel& k)
{
    if (k.mode.load() == KzWdmClockStepped)
        return k.steppedNow;
    return HostMonotonic() - k.bootMonotonic + k.threadedOffset;
}

// Turns a virtual deadline into a host time for a timed wait: 30 units ahead is 3000 ns from now,
// and a deadline already past gives the present moment.
std::chrono::steady_clock::time_point HostTimeOf(Kernel& k, LONGLONG deadline)
{
    const LONGLONG remaining = deadline - NowLocked(k);
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(remaining > 0 ? remaining * 100 : 0);
}

// No timeout means no deadline. Zero or a negative value is relative: at reading 1000000, -50000
// gives 1050000, which is 5 ms later. A positive value is a system time, rebased to the boot time
// and raised to now if it has passed.
LONGLONG DeadlineOf(Kernel& k, const LARGE_INTEGER* timeout)
{
    if (!timeout)
        return kNoDeadline;
    const LONGLONG now = NowLocked(k);
    if (timeout->QuadPart <= 0)
        return now - timeout->QuadPart;
    // An absolute system time.
    const LONGLONG at = timeout->QuadPart - k.bootSystemTime;
    return at < now ? now : at;
}

} // namespace kzwdm

using kzwdm::TheKernel;

void KzWdmClockSetMode(KZ_WDM_CLOCK_MODE mode)
{
    auto& k = TheKernel();
    {
        std::lock_guard<std::mutex> guard(k.lock);
        // The reading carries over: a stepped clock starts where the threaded one was,
        // a threaded one continues from the stepped reading.
        const LONGLONG now = kzwdm::NowLocked(k);
        k.mode = mode;
        if (mode == KzWdmClockStepped)
            k.steppedNow = now;
        else
            k.threadedOffset += now - kzwdm::NowLocked(k);
    }
    k.changed.notify_all();
    kzwdm::NotifyDpcModeChanged();
}

KZ_WDM_CLOCK_MODE KzWdmClockGetMode() { return static_cast<KZ_WDM_CLOCK_MODE>(TheKernel().mode.load()); }

ULONGLONG KzWdmClockNow()
{
    auto& k = TheKernel();
    std::lock_guard<std::mutex> guard(k.lock);
    return static_cast<ULONGLONG>(kzwdm::NowLocked(k));
}

// Has no effect on a threaded clock. From 100, an advance of 50 with a timer due at 120 stops at
// 120 to fire it, then ends at 150.
void KzWdmClockAdvance(ULONGLONG units)
{
    auto& k = TheKernel();
    {
        std::lock_guard<std::mutex> guard(k.lock);
        if (k.mode.load() != KzWdmClockStepped)
            return;
        const LONGLONG target = k.steppedNow + static_cast<LONGLONG>(units);
        for (;;) {
            // Asked anew in each round, so a timer queued again for a time up to target fires in
            // the same call. Firing must remove or move on the due timers, or the loop would not
            // end.
            const LONGLONG due = kzwdm::EarliestTimerLocked(k);
            if (due == kzwdm::kNoDeadline || due > target)
                break;
            // A timer may already be overdue; it fires at the present reading, and the clock does
            // not run backwards.
            if (due > k.steppedNow)
                k.steppedNow = due;
            kzwdm::FireDueTimersLocked(k, k.steppedNow);
        }
        k.steppedNow = target;
    }
    k.changed.notify_all();
}

// Lets a caller make sure that threads have begun to wait before it advances the clock. A count of
// 0 returns at once.
void KzWdmWaitForWaiters(ULONG count)
{
    auto& k = TheKernel();
    std::unique_lock<std::mutex> guard(k.lock);
    k.waitersChanged.wait(guard, [&] { return k.waiters >= count; });
}

ULONG KzWdmWaiterCount()
{
    auto& k = TheKernel();
    std::lock_guard<std::mutex> guard(k.lock);
    return k.waiters;
}

void KzWdmSetProcessorCount(ULONG count)
{
    TheKernel().processorCount = count < 1 ? 1 : (count > 64 ? 64 : count);
}

// ---- Time as drivers read it ----------------------------------------------------------

ULONGLONG NTAPI KeQueryInterruptTime() { return KzWdmClockNow(); }

ULONGLONG NTAPI KeQueryInterruptTimePrecise(PULONG64 qpcTimeStamp)
{
    const ULONGLONG now = KzWdmClockNow();
    if (qpcTimeStamp)
        *qpcTimeStamp = now;
    return now;
}

ULONGLONG NTAPI KeQueryUnbiasedInterruptTime() { return KzWdmClockNow(); }

LARGE_INTEGER NTAPI KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency)
{
    // 10,000,000 counts a second, since the counter is the clock's own 100 ns reading.
    if (performanceFrequency)
        performanceFrequency->QuadPart = 10000000;
    LARGE_INTEGER counter;
    counter.QuadPart = static_cast<LONGLONG>(KzWdmClockNow());
    return counter;
}

void NTAPI KeQuerySystemTime(PLARGE_INTEGER currentTime)
{
    // Built on the boot time, not read from the host again, so in stepped mode system time moves
    // only with the clock.
    currentTime->QuadPart = TheKernel().bootSystemTime + static_cast<LONGLONG>(KzWdmClockNow());
}

void NTAPI KeQuerySystemTimePrecise(PLARGE_INTEGER currentTime) { KeQuerySystemTime(currentTime); }

ULONG NTAPI KeQueryTimeIncrement() { return 156250; }

void NTAPI KeQueryTickCount(PLARGE_INTEGER tickCount)
{
    // Whole ticks only: 1,000,000 units divided by 156,250 gives 6.
    tickCount->QuadPart = static_cast<LONGLONG>(KzWdmClockNow() / KeQueryTimeIncrement());
}

void NTAPI KeStallExecutionProcessor(ULONG microseconds)
{
    auto& k = TheKernel();
    const ULONGLONG units = static_cast<ULONGLONG>(microseconds) * 10;
    // A stepped clock would stand still during the busy loop below, so the stall moves it instead,
    // firing timers that fall due.
    if (k.mode.load() == KzWdmClockStepped) {
        KzWdmClockAdvance(units);
        return;
    }
    const ULONGLONG end = KzWdmClockNow() + units;
    while (KzWdmClockNow() < end)
        YieldProcessor();
}

// ---- Processors -----------------------------------------------------------------------

ULONG NTAPI KeQueryActiveProcessorCount(PKAFFINITY activeProcessors)
{
    const ULONG count = TheKernel().processorCount.load();
    if (activeProcessors)
        *activeProcessors = KeQueryActiveProcessors();
    return count;
}

KAFFINITY NTAPI KeQueryActiveProcessors()
{
    const ULONG count = TheKernel().processorCount.load();
    // Shifting a 64-bit value by 64 is undefined, hence the separate case. A count of 4 gives the
    // mask 0xF.
    return count >= 64 ? ~static_cast<KAFFINITY>(0) : ((static_cast<KAFFINITY>(1) << count) - 1);
}

ULONG NTAPI KeGetCurrentProcessorNumber()
{
    const int cpu = sched_getcpu();
    const ULONG count = TheKernel().processorCount.load();
    // The host may have more processors than are reported: host processor 10 with a count of 4
    // becomes 2.
    return cpu < 0 ? 0 : static_cast<ULONG>(cpu) % count;
}
