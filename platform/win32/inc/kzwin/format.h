// Bounded Windows-style formatting, narrow and wide, with the Windows conversions:
//   narrow formats: %s narrow, %ls/%ws/%S wide, %hs narrow; %c narrow, %lc/%wc/%C wide
//   wide formats:   %s wide, %hs/%S narrow, %ls/%ws wide; %c wide, %hc/%C narrow
//   integers: %d %i %o %u %x %X with h, hh, l (32-bit: LONG and DWORD), ll, I32, I64,
//   I (pointer-sized), j, z, t; floating %e %f %g %a (and capitals) with L for long
//   double; %p as 16 upper-case hex digits; flags - + space 0 #, width and precision,
//   both also as '*'.
// A conversion that is not supported (or a '%' that ends the format) is copied to the
// output as written; %n stores nothing. Wide text in narrow output is UTF-8 and the
// reverse, as everywhere at the edges.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "kzwin/types.h"
#include "winerror.h"

#define _TRUNCATE (static_cast<size_t>(-1))

// Writes at most count characters. Returns the length when it fits: terminated when
// shorter than count, not terminated when exactly count. Returns -1 when the text was
// cut to count characters (no terminator). A null buffer with count 0 returns the length
// needed. A null format, or a null buffer with count > 0, returns -1 (errno EINVAL).
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
int _snprintf(char* buffer, size_t count, const char* format, ...);
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);

// The length the text needs, without the terminator; -1 for a null format.
int _vscprintf(const char* format, va_list args);
int _scprintf(const char* format, ...);
int _vscwprintf(const WCHAR* format, va_list args);
int _scwprintf(const WCHAR* format, ...);

// The safe forms: the text and its terminator must fit in size, otherwise the buffer
// becomes an empty string and -1 is returned (errno ERANGE; EINVAL for null arguments).
// Windows would also call the invalid-parameter handler, which by default ends the
// process; here the caller gets the error instead.
int vsprintf_s(char* buffer, size_t size, const char* format, va_list args);
int sprintf_s(char* buffer, size_t size, const char* format, ...);
int vswprintf_s(WCHAR* buffer, size_t size, const WCHAR* format, va_list args);
int swprintf_s(WCHAR* buffer, size_t size, const WCHAR* format, ...);

// Writes at most count characters (as many as fit for _TRUNCATE) and always terminates;
// -1 when the text was cut. A count that does not fit in size is an error as in
// sprintf_s when the text does not fit either.
int _vsnprintf_s(char* buffer, size_t size, size_t count, const char* format, va_list args);
int _snprintf_s(char* buffer, size_t size, size_t count, const char* format, ...);
int _vsnwprintf_s(WCHAR* buffer, size_t size, size_t count, const WCHAR* format, va_list args);
int _snwprintf_s(WCHAR* buffer, size_t size, size_t count, const WCHAR* format, ...);

// The window-manager forms: at most 1024 characters including the terminator, which is
// always written; return the characters stored without the terminator.
int WINAPI wvsprintfA(LPSTR buffer, LPCSTR format, va_list args);
int WINAPI wsprintfA(LPSTR buffer, LPCSTR format, ...);
int WINAPI wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args);
int WINAPI wsprintfW(LPWSTR buffer, LPCWSTR format, ...);

// The array forms Windows offers to C++ callers: the size is the array's.
template <size_t N, typename... Args>
int sprintf_s(char (&buffer)[N], const char* format, Args... args)
{
    return sprintf_s(buffer, N, format, args...);
}
template <size_t N, typename... Args>
int swprintf_s(WCHAR (&buffer)[N], const WCHAR* format, Args... args)
{
    return swprintf_s(buffer, N, format, args...);
}
template <size_t N, typename... Args>
int _snprintf_s(char (&buffer)[N], size_t count, const char* format, Args... args)
{
    return _snprintf_s(buffer, N, count, format, args...);
}
template <size_t N, typename... Args>
int _snwprintf_s(WCHAR (&buffer)[N], size_t count, const WCHAR* format, Args... args)
{
    return _snwprintf_s(buffer, N, count, format, args...);
}
