// How a subject or an observer guards its lists, chosen at construction.
#pragma once

#include <windows.h>

enum ESyncMemoryAccessUsage : DWORD
{
    // No guard: the lists are not protected.
    keKzSyncMemoryAccessNone = 0,
    // One recursive process-local mutex: reads and writes exclude each other across
    // threads and nest on one thread. The default, and what every user passes.
    keKzSyncMemoryAccessSingle = 1,
    // Many readers at once, one writer alone; every value above 1 chooses it.
    keKzSyncMemoryAccessMultipleRead = 2,
};

static_assert(sizeof(ESyncMemoryAccessUsage) == 4);
