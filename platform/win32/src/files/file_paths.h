// File names as callers give them, made Linux paths, and the Win32 errors of failed file
// calls.
#pragma once

#include <string>

#include "kzwin/types.h"

namespace kzwin::files {

// The path of a narrow (UTF-8) or wide (UTF-16) name with "\" turned into "/": 0, or
// ERROR_INVALID_PARAMETER (null), ERROR_PATH_NOT_FOUND (empty) or ERROR_INVALID_NAME (a
// wide name that is not UTF-16).
DWORD PathOf(const char* name, std::string* path);
DWORD PathOf(const WCHAR* name, std::string* path);

// The Win32 error of a failed call on a handle.
DWORD ErrorOfErrno(int error);
// The same for a call on a path: a missing entry is ERROR_FILE_NOT_FOUND when its folder
// exists and ERROR_PATH_NOT_FOUND when not.
DWORD ErrorOfErrno(int error, const std::string& path);

// FALSE with the last error set.
BOOL Fail(DWORD error);

} // namespace kzwin::files
