/*
 * Works out from a request's state and the tick time how often to pulse it and whether it is
 * finished, leaving pulsing and removal to the caller.
 */
#include "clock/KzqClockAdviseRequest.h"

#include <algorithm>

#include "clock/KzqClockTiming.h"

SKzqClockTickResult KzqClockTick(SKzqClockAdviseRequest& request, ULONGLONG t, bool catchUp)
{
    if (request.ullTime > t)
        return {0, false};
    if (!request.bPeriodic)
        return {1, true};
    const SKzqClockTimingRow* row = KzqClockTimingRow(request.sResolution);
    if (!row || !KzqClockHasPeriod(*row))
        return {0, false};
    const ULONGLONG last = KzqClockLastBoundaryUpTo(*row, t);
    if (!request.bScheduled)
    {
        request.ullNextBoundary = KzqClockFirstBoundaryFrom(*row, request.ullTime);
        // Catching up starts at the current boundary, not at every one since the start.
        if (catchUp)
            request.ullNextBoundary = std::max(request.ullNextBoundary, last);
        request.bScheduled = true;
    }
    if (t < KzqClockBoundary(*row, request.ullNextBoundary))
        return {0, false};
    // With next boundary 5 and last boundary 8, catching up gives 8 - 5 + 1 = 4 pulses, otherwise
    // 1; both continue at 9.
    const ULONGLONG pulses = catchUp ? last - request.ullNextBoundary + 1 : 1;
    request.ullNextBoundary = last + 1;
    return {pulses, false};
}
