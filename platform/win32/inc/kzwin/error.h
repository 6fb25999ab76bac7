// The calling thread's last Win32 error.
#pragma once

#include "kzwin/types.h"
#include "winerror.h"

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);
