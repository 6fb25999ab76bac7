/*
 * Reads the performance counter and converts its ticks to microseconds or nanoseconds through a
 * whole number of ticks per microsecond. The two time getters work that factor out anew on each
 * call and also store it through the caller's pointer, if there is one. KzGetTicksPerMicrosecond
 * instead keeps one factor for the module and returns its address.
 */
#include "KzTimer.h"

#include <atomic>

#include <windows.h>

namespace {

// One per module (hidden symbols); 0 until the first KzGetTicksPerMicrosecond.
ULONGLONG s_ullTicksPerMicrosecond = 0;

void Store(ULONGLONG* target, ULONGLONG value)
{
    // Relaxed order is enough: the number stands alone and no other data is published with it.
    std::atomic_ref<ULONGLONG>(*target).store(value, std::memory_order_relaxed);
}

ULONGLONG Load(ULONGLONG* source)
{
    return std::atomic_ref<ULONGLONG>(*source).load(std::memory_order_relaxed);
}

ULONGLONG Frequency()
{
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return static_cast<ULONGLONG>(frequency.QuadPart);
}

} // namespace

ULONGLONG KzTicksPerMicrosecondOfFrequency(ULONGLONG frequency)
{
    // The division drops the remainder: 3579545 Hz gives 3. Below 1 MHz it gives 0, which is
    // raised to 1 so that it can serve as a divisor.
    const ULONGLONG value = frequency / 1000000;
    return value == 0 ? 1 : value;
}

ULONGLONG KzTicksToMicroseconds(ULONGLONG ticks, ULONGLONG ticksPerMicrosecond)
{
    return ticks / (ticksPerMicrosecond == 0 ? 1 : ticksPerMicrosecond);
}

ULONGLONG KzTicksToNanoseconds(ULONGLONG ticks, ULONGLONG ticksPerMicrosecond)
{
    // A 64-bit product would overflow beyond about 1.8e16 ticks. With 10 ticks per microsecond, 25
    // ticks give 2500 ns.
    const unsigned __int128 product = static_cast<unsigned __int128>(ticks) * 1000;
    return static_cast<ULONGLONG>(product / (ticksPerMicrosecond == 0 ? 1 : ticksPerMicrosecond));
}

ULONGLONG KzGetPerformanceCounter()
{
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<ULONGLONG>(counter.QuadPart);
}

ULONGLONG KzComputeTicksPerMicrosecond(ULONGLONG* ticksPerMicrosecond)
{
    const ULONGLONG value = KzTicksPerMicrosecondOfFrequency(Frequency());
    if (ticksPerMicrosecond != nullptr)
        Store(ticksPerMicrosecond, value);
    return value;
}

ULONGLONG* KzGetTicksPerMicrosecond()
{
    if (Load(&s_ullTicksPerMicrosecond) == 0) {
        Store(&s_ullTicksPerMicrosecond, 1);
        KzComputeTicksPerMicrosecond(&s_ullTicksPerMicrosecond);
    }
    return &s_ullTicksPerMicrosecond;
}

ULONGLONG KzGetTimeMicroseconds(ULONGLONG* ticksPerMicrosecond)
{
    // The counter is read first, so that the frequency query does not add to the time returned.
    const ULONGLONG counter = KzGetPerformanceCounter();
    return KzTicksToMicroseconds(counter, KzComputeTicksPerMicrosecond(ticksPerMicrosecond));
}

ULONGLONG KzGetTimeNanoseconds(ULONGLONG* ticksPerMicrosecond)
{
    const ULONGLONG counter = KzGetPerformanceCounter();
    return KzTicksToNanoseconds(counter, KzComputeTicksPerMicrosecond(ticksPerMicrosecond));
}
