// Object names as callers give them, reduced to the name inside the namespace:
// "Global\X", "Local\X", "\BaseNamedObjects\X" (also "\BaseNamedObjects\Global\X") and
// "X" all name X, a single session being all there is. Names are case-sensitive, as on
// Windows; the prefixes are recognised in any case. An empty name means unnamed.
#pragma once

#include <string>
#include <string_view>

#include "kzwin/types.h"

namespace kzwin::objects {

// 0, or ERROR_PATH_NOT_FOUND (a backslash left in the name), ERROR_FILENAME_EXCED_RANGE
// (too long) or ERROR_INVALID_NAME (a prefix with nothing after it).
DWORD NormalizeName(std::string_view raw, std::string* name);
DWORD NormalizeName(const char* raw, std::string* name);
DWORD NormalizeName(const WCHAR* raw, std::string* name);

} // namespace kzwin::objects
