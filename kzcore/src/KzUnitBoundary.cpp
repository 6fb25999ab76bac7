#include "KzUnitBoundary.h"

namespace {

// One cell of the clock timing table: a ticks per unit, c three times the tick length;
// a unit lasts a * c / 3 time units. {0, 0} has no unit length.
struct SUnitTiming
{
    ULONGLONG a;
    ULONGLONG c;
};

constexpr SUnitTiming kNone{0, 0};

// [class][scan mode 0..5][frame-rate code 0..9].
constexpr SUnitTiming kTiming[2][6][10] = {
    {
        // class 0: 486 and 576 lines
        {},
        {kNone, kNone, kNone, {4, 150000}, {4, 125000}, {4, 125125}, kNone, kNone, kNone, kNone},
        {kNone, kNone, kNone, {4, 150000}, {4, 125000}, {4, 125125}, kNone, kNone, kNone, kNone},
        {kNone, {10, 125000}, {10, 125125}, {8, 150000}, {8, 125000}, {8, 125125}, {4, 150000}, {4, 125000},
         {4, 125125}, kNone},
        {kNone, kNone, kNone, {8, 150000}, {8, 125000}, {8, 125125}, kNone, kNone, kNone, kNone},
        {kNone, kNone, kNone, {8, 150000}, {8, 125000}, {8, 125125}, kNone, kNone, kNone, kNone},
    },
    {
        // class 1: every other line count
        {},
        {kNone, {5, 125000}, {5, 125125}, {4, 150000}, {4, 125000}, {4, 125125}, kNone, kNone, kNone, kNone},
        {kNone, {5, 125000}, {5, 125125}, {4, 150000}, {4, 125000}, {4, 125125}, kNone, kNone, kNone, kNone},
        {kNone, {10, 125000}, {10, 125125}, {8, 150000}, {8, 125000}, {8, 125125}, {4, 150000}, {4, 125000},
         {4, 125125}, kNone},
        {kNone, {10, 125000}, {10, 125125}, {8, 150000}, {8, 125000}, {8, 125125}, kNone, kNone, kNone, kNone},
        {kNone, {10, 125000}, {10, 125125}, {8, 150000}, {8, 125000}, {8, 125125}, kNone, kNone, kNone, kNone},
    },
};

} // namespace

ULONGLONG KzNextUnitBoundaryTime(ULONGLONG time, const SKzResolutionInfo* resolution)
{
    if (resolution == nullptr || resolution->dwScanMode > 5 || resolution->dwFrameRate > 9)
        return 0;
    const int standardClass = (resolution->dwHeight == 486 || resolution->dwHeight == 576) ? 0 : 1;
    const SUnitTiming& row = kTiming[standardClass][resolution->dwScanMode][resolution->dwFrameRate];
    if (row.a == 0 || row.c == 0)
        return 0;
    const ULONGLONG n = 3 * time / row.c / row.a;
    const ULONGLONG m = (n + 1) * row.c * row.a;
    return m % 3 == 0 ? m / 3 : (m + 3) / 3;
}
