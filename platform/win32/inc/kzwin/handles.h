// Handles of the current process: closing, duplicating and handle flags.
#pragma once

#include "kzwin/types.h"
#include "winerror.h"
#include "kzwin/access.h"

#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

#define HANDLE_FLAG_INHERIT 0x00000001
#define HANDLE_FLAG_PROTECT_FROM_CLOSE 0x00000002

// Closes a handle of this process; the object dies with its last handle in any process.
// Pseudo-handles (GetCurrentProcess(), GetCurrentThread()) close as a no-op.
BOOL WINAPI CloseHandle(HANDLE object);

// Duplicates a handle within the current process (source and target process handles
// must both name the current process). A pseudo-handle as source gives a real handle to
// the current process or thread. DUPLICATE_CLOSE_SOURCE closes the source in any case.
BOOL WINAPI DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                            DWORD desiredAccess, BOOL inheritHandle, DWORD options);

BOOL WINAPI GetHandleInformation(HANDLE object, LPDWORD flags);
BOOL WINAPI SetHandleInformation(HANDLE object, DWORD mask, DWORD flags);
