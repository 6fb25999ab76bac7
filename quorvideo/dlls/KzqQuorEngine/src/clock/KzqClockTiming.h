// The clock timing table and the boundary arithmetic of periodic advise requests. A row
// gives, for a video standard, the ticks per period a and three times the tick length c
// (100-nanosecond units); boundary k of a standard lies at ceil(k * a * c / 3).
#pragma once

#include <windows.h>

#include <KzResolutionInfo.h>

struct SKzqClockTimingRow
{
    ULONG ulTicksPerPeriod;  // a
    ULONG ulUnused;  // carried in the table, not used by the clock
    ULONG ulTripleTickLength;  // c
};

// 2 standard classes x 6 scan modes x 10 frame-rate codes.
constexpr ULONG KZQ_CLOCK_TIMING_ROWS = 120;

// The row of the resolution: class 0 for 486 or 576 lines, class 1 otherwise; null when the
// frame-rate code is above 9 or the scan mode above 5 (no row).
const SKzqClockTimingRow* KzqClockTimingRow(const SKzResolutionInfo& resolution);
// True when the row has a period (a and c not 0).
bool KzqClockHasPeriod(const SKzqClockTimingRow& row);
// The time of boundary k (the row has a period).
ULONGLONG KzqClockBoundary(const SKzqClockTimingRow& row, ULONGLONG index);
// The index of the first boundary at or after time.
ULONGLONG KzqClockFirstBoundaryFrom(const SKzqClockTimingRow& row, ULONGLONG time);
// The index of the last boundary at or before time.
ULONGLONG KzqClockLastBoundaryUpTo(const SKzqClockTimingRow& row, ULONGLONG time);
