/*
 * Builds the table of tick counts and tick lengths at compile time and converts between times and
 * boundary indexes. Each boundary is computed from its index in units of a third, in integers, so
 * rounding does not add up over time.
 */
#include "clock/KzqClockTiming.h"

#include <array>

namespace
{
struct SCell
{
    ULONG a;
    ULONG c;
};

// The non-zero cells of one class and scan mode group, by frame-rate code 1 to 8.
using CRates = std::array<SCell, 8>;

constexpr CRates kInterlacedSD = {{{0, 0}, {0, 0}, {4, 150000}, {4, 125000}, {4, 125125}, {0, 0}, {0, 0}, {0, 0}}};
constexpr CRates kProgressive = {
    {{10, 125000}, {10, 125125}, {8, 150000}, {8, 125000}, {8, 125125}, {4, 150000}, {4, 125000}, {4, 125125}}};
constexpr CRates kFrameSD = {{{0, 0}, {0, 0}, {8, 150000}, {8, 125000}, {8, 125125}, {0, 0}, {0, 0}, {0, 0}}};
constexpr CRates kInterlacedHD = {
    {{5, 125000}, {5, 125125}, {4, 150000}, {4, 125000}, {4, 125125}, {0, 0}, {0, 0}, {0, 0}}};
constexpr CRates kFrameHD = {{{10, 125000}, {10, 125125}, {8, 150000}, {8, 125000}, {8, 125125}, {0, 0}, {0, 0}, {0, 0}}};

constexpr const CRates* GroupOf(ULONG standardClass, ULONG scanMode)
{
    switch (scanMode)
    {
    case 1:
    case 2:
        return standardClass == 0 ? &kInterlacedSD : &kInterlacedHD;
    case 3:
        return &kProgressive;
    case 4:
    case 5:
        return standardClass == 0 ? &kFrameSD : &kFrameHD;
    default:
        return nullptr;
    }
}

// Row 60 x class + 10 x scan mode + frame-rate code.
constexpr std::array<SKzqClockTimingRow, KZQ_CLOCK_TIMING_ROWS> BuildTable()
{
    std::array<SKzqClockTimingRow, KZQ_CLOCK_TIMING_ROWS> table{};
    for (ULONG standardClass = 0; standardClass < 2; ++standardClass)
        for (ULONG scanMode = 0; scanMode < 6; ++scanMode)
        {
            const CRates* group = GroupOf(standardClass, scanMode);
            if (!group)
                continue;
            // Codes 0 and 9 and scan mode 0 keep all-zero rows, which KzqClockHasPeriod reports as
            // having no period.
            for (ULONG code = 1; code <= 8; ++code)
            {
                const SCell& cell = (*group)[code - 1];
                table[60 * standardClass + 10 * scanMode + code] = {cell.a, cell.a * cell.c / 3, cell.c};
            }
        }
    return table;
}

constexpr std::array<SKzqClockTimingRow, KZQ_CLOCK_TIMING_ROWS> kTable = BuildTable();

// The 128-bit type leaves room for the later product with a 64-bit index.
unsigned __int128 PeriodTimesThree(const SKzqClockTimingRow& row)
{
    return static_cast<unsigned __int128>(row.ulTicksPerPeriod) * row.ulTripleTickLength;
}
}  // namespace

const SKzqClockTimingRow* KzqClockTimingRow(const SKzResolutionInfo& resolution)
{
    // The limits keep the index inside the table: the largest is 60 + 50 + 9 = 119.
    if (resolution.dwFrameRate > 9 || resolution.dwScanMode > 5)
        return nullptr;
    const ULONG standardClass = (resolution.dwHeight == 486 || resolution.dwHeight == 576) ? 0 : 1;
    return &kTable[60 * standardClass + 10 * resolution.dwScanMode + resolution.dwFrameRate];
}

bool KzqClockHasPeriod(const SKzqClockTimingRow& row)
{
    return row.ulTicksPerPeriod != 0 && row.ulTripleTickLength != 0;
}

// Adding 2 before dividing by 3 rounds up. With a = 4 and c = 125125, boundaries 1, 2 and 3 lie at
// 166834, 333667 and 500500.
ULONGLONG KzqClockBoundary(const SKzqClockTimingRow& row, ULONGLONG index)
{
    const unsigned __int128 scaled = index * PeriodTimesThree(row);
    return static_cast<ULONGLONG>((scaled + 2) / 3);
}

// With that row, time 166834 gives 500499 / 500500 + 1 = 1, and 166835 gives 500502 / 500500 + 1 =
// 2. Time 0 is handled apart because time - 1 would wrap. The row must have a period, or the
// division is by zero.
ULONGLONG KzqClockFirstBoundaryFrom(const SKzqClockTimingRow& row, ULONGLONG time)
{
    // ceil(k * p / 3) >= time exactly when k * p > 3 * (time - 1).
    if (time == 0)
        return 0;
    return static_cast<ULONGLONG>(3 * static_cast<unsigned __int128>(time - 1) / PeriodTimesThree(row)) + 1;
}

// For the same row, time 166833 gives index 0 and 166834 gives 1.
ULONGLONG KzqClockLastBoundaryUpTo(const SKzqClockTimingRow& row, ULONGLONG time)
{
    // ceil(k * p / 3) <= time exactly when k * p <= 3 * time.
    return static_cast<ULONGLONG>(3 * static_cast<unsigned __int128>(time) / PeriodTimesThree(row));
}
