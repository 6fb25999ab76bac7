// One advise request of the clock adviser, and what one clock tick does to it.
#pragma once

#include <windows.h>

#include <KzResolutionInfo.h>

struct SKzqClockAdviseRequest
{
    // The signalling time of a one-shot request, the start time of a periodic one.
    ULONGLONG ullTime = 0;
    BYTE bPeriodic = 0;
    // The caller's resolution for a periodic request (size field 28), else zero but the size.
    SKzResolutionInfo sResolution = {sizeof(SKzResolutionInfo), 0, 0, 0, 0, 0, 0};
    // Identifies the request for Unadvise; never signalled.
    HANDLE hCallerHandle = nullptr;
    // The duplicate that the adviser pulses and closes.
    HANDLE hEvent = nullptr;
    // Periodic: the index of the next boundary to pulse, set at the first due tick.
    ULONGLONG ullNextBoundary = 0;
    bool bScheduled = false;
};

// What a tick at time t does to a request.
struct SKzqClockTickResult
{
    ULONGLONG ullPulses;  // how many times to pulse the request's event
    bool bRemove;  // a one-shot request is done
};

// Due one-shot requests fire once and go. A due periodic request fires when t has reached
// its next boundary, then waits for the first boundary after t; a boundary skipped by a
// late tick fires once at that tick (catchUp false) or once for every boundary passed
// since the last pulse (catchUp true). Rows without a period never fire.
SKzqClockTickResult KzqClockTick(SKzqClockAdviseRequest& request, ULONGLONG t, bool catchUp);
