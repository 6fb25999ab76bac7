// Narrow and wide (UTF-16) strings: the code pages the system meets (CP_ACP is UTF-8
// here) and the conversions used at the edges (file names, logging, the console).
#pragma once

#include <string>
#include <string_view>

#include "kzwin/types.h"
#include "winerror.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_COMPOSITECHECK 0x00000200
#define WC_NO_BEST_FIT_CHARS 0x00000400

// Windows conversions. CP_ACP, CP_OEMCP, CP_THREAD_ACP and CP_UTF8 all mean UTF-8.
// A source length of -1 includes the terminator; a destination size of 0 asks for the
// size needed. Failures return 0 with ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER,
// ERROR_INVALID_FLAGS or ERROR_NO_UNICODE_TRANSLATION. Invalid sequences become U+FFFD
// unless MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS asks for failure. CP_UTF8 takes no
// default character (ERROR_INVALID_PARAMETER); the ANSI pages accept one and report
// through usedDefaultChar whether a lone surrogate had to be replaced (by U+FFFD).
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dst, int dstChars);
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcChars, LPSTR dst, int dstBytes,
                               LPCSTR defaultChar, LPBOOL usedDefaultChar);

int WINAPI lstrlenA(LPCSTR s);
int WINAPI lstrlenW(LPCWSTR s);
// Ordinal comparisons (-1, 0, 1); null sorts first. The case-insensitive forms fold
// with KzWcharUpper (wide) or ASCII (narrow).
int WINAPI lstrcmpA(LPCSTR a, LPCSTR b);
int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b);
int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b);
int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b);
// Copies at most size-1 characters and always terminates (size > 0); null for a null
// pointer, dst untouched for size <= 0.
LPWSTR WINAPI lstrcpynW(LPWSTR dst, LPCWSTR src, int size);
LPSTR WINAPI lstrcpynA(LPSTR dst, LPCSTR src, int size);

// Conversions at the edges; invalid sequences become U+FFFD (or '?').
std::u16string KzUtf8ToUtf16(std::string_view text);
std::string KzUtf16ToUtf8(std::u16string_view text);
// Length of a terminated wide string; 0 for null.
size_t KzWcsLen(const WCHAR* s);
// Simple case folding of one UTF-16 code unit, as Windows compares names
// case-insensitively (registry keys, object names).
WCHAR KzWcharUpper(WCHAR c);
// Case-insensitive comparison of two wide strings (<0, 0, >0).
int KzWcsICmp(std::u16string_view a, std::u16string_view b);
// Upper-cased copy, for case-insensitive keys.
std::u16string KzWcsUpper(std::u16string_view s);
