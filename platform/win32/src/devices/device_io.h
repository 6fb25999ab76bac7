// The device paths of CreateFile: "\\.\" and "\\?\" names go to the installed open routine.
#pragma once

#include "kzwin/types.h"

namespace kzwin::devices {

bool IsDevicePath(const char* name);
bool IsDevicePath(const char16_t* name);

HANDLE OpenDevice(const char* path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                  DWORD flagsAndAttributes);
HANDLE OpenDevice(const char16_t* path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                  DWORD flagsAndAttributes);

} // namespace kzwin::devices
