// The kernel's printf conversions, narrow and wide: the Win32 core's conversions plus
// %wZ (a PUNICODE_STRING) and %Z (a PANSI_STRING, or with w a PUNICODE_STRING). The
// whole text is returned; callers cut it to their bounds.
#pragma once

#include <cstdarg>
#include <string>

#include "kzwdm/base.h"

namespace kzwdm {

std::string FormatKernel(const char* format, va_list arguments);
std::u16string FormatKernel(const WCHAR* format, va_list arguments);

} // namespace kzwdm
