// The next field or frame boundary of a video standard on the 100-nanosecond time line.
// Stateless; safe on any thread.
#pragma once

#include <kzwin/types.h>

#include "KzResolutionInfo.h"

// The start of the first unit (a field in scan modes 1 and 2, a frame in scan modes 3 to
// 5) that begins strictly after time. Unit k begins at ceil(k * a * c / 3), a and c being
// the clock timing row of the record's line count class (486 or 576 lines: class 0,
// others 1), scan mode and frame-rate code; only those three words are read. 0 for a null
// record and for a standard without a unit length: frame-rate code 0, 9 or above 9, scan
// mode 0 or above 5, or an empty cell of the table.
ULONGLONG KzNextUnitBoundaryTime(ULONGLONG time, const SKzResolutionInfo* resolution);
