// Internal contract between the thread layer (src/threads) and the object namespace
// (src/objects): a thread's waitable object lives in the shared namespace, so thread
// handles can be waited for by any process, alone or mixed with other objects.
#pragma once

#include "kzwin/types.h"

namespace kzwin::detail {

// Creates the waitable object of the calling or a new thread with the given system-wide
// id (the Linux tid), not signalled, and returns a new handle to it in this process.
HANDLE CreateThreadObject(DWORD threadId);

// Called on a thread as it ends (or by its creator when it could not start): stores the
// exit code, signals the object (waking every waiter in any process) and abandons every
// mutex the thread still owns.
void SignalThreadObject(DWORD threadId, DWORD exitCode);

// The id of the thread a handle refers to; 0 (last error ERROR_INVALID_HANDLE) when the
// handle is not a thread handle.
DWORD ThreadIdOfHandle(HANDLE thread);

// Whether the thread of a thread handle has ended, and its exit code once it has.
bool QueryThreadObject(HANDLE thread, bool* exited, DWORD* exitCode);

// Opens a new handle to the object of a thread that has one (OpenThread); null with
// ERROR_INVALID_PARAMETER when no such thread is known.
HANDLE OpenThreadObject(DWORD threadId);

} // namespace kzwin::detail
