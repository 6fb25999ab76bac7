// Key and value names as the store keeps them: UTF-8 as given (case preserved) and
// upper-cased for lookups (case-insensitive).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kzwin/types.h"
#include "winerror.h"

namespace kzreg {

// Longest key name (one path level) and value name, in UTF-16 characters.
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;

struct Name {
    std::string text;    // as given
    std::string folded;  // for lookups
};

// Builds a name; ERROR_INVALID_PARAMETER when it is too long or not valid UTF-16.
LONG MakeName(std::u16string_view name, size_t maxChars, Name& out);
// The same for a lookup, which needs only the folded form.
LONG MakeLookupName(std::u16string_view name, size_t maxChars, Name& out);
// Splits a subkey path at '\'. Empty levels (a leading, trailing or doubled separator)
// are skipped, so a null or empty path names the key itself.
LONG SplitPath(const WCHAR* path, std::vector<Name>& out);

// Terminated wide text as a view; empty for null.
std::u16string_view WideView(const WCHAR* text);
// Narrow (UTF-8) text, as the A functions take it, in UTF-16.
std::u16string Widen(const char* text);

// Copies a stored (UTF-8) name into a caller's buffer of *size characters, as UTF-8 for
// the A functions and UTF-16 for the W functions: on success *size is the length
// without the terminator; a buffer too small gives ERROR_MORE_DATA and leaves *size as
// it was.
LONG CopyName(std::string_view name, char* buffer, LPDWORD size);
LONG CopyName(std::string_view name, WCHAR* buffer, LPDWORD size);

// Whether a value type holds strings, which the A functions convert.
bool IsStringType(DWORD type);
// Stored UTF-16 string data as the UTF-8 bytes the A functions hand out (a trailing odd
// byte is dropped).
std::string NarrowStringData(const BYTE* data, size_t size);

}  // namespace kzreg
