/*
 * Keeps a last-error code per thread, which reading does not clear.
 */
#include "kzwin/error.h"

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD WINAPI GetLastError() { return t_lastError; }

void WINAPI SetLastError(DWORD error) { t_lastError = error; }
