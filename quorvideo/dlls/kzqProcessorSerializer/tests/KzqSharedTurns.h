// The record that the serializer tests and their peer process share in a named mapping to
// see whether operations of the two processes ever ran at the same time.
#pragma once

#include <windows.h>

struct SKzqSharedTurns
{
    volatile LONG lRunning;
    volatile LONG lOverlaps;
    volatile LONG lExecuted;
};

// One turn: counts an overlap when another operation is inside, stays a little.
inline void KzqTakeTurn(SKzqSharedTurns* turns)
{
    if (InterlockedIncrement(&turns->lRunning) != 1)
        InterlockedIncrement(&turns->lOverlaps);
    Sleep(2);
    InterlockedDecrement(&turns->lRunning);
    InterlockedIncrement(&turns->lExecuted);
}
