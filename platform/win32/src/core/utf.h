// UTF-8 and UTF-16 code units, one code point at a time. Shared by the code-page
// conversions and the formatting of wide strings.
#pragma once

#include <cstddef>

namespace kzwin::detail {

inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFFu;
inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one code point from n > 0 bytes and returns the bytes consumed. A malformed
// sequence yields kInvalidCodePoint and consumes its maximal ill-formed prefix (at least
// one byte), so each bad prefix becomes one replacement character. Overlong forms,
// encoded surrogates and values above U+10FFFF are malformed.
size_t DecodeUtf8(const unsigned char* p, size_t n, char32_t* cp);

// Decodes one code point from n > 0 UTF-16 units and returns the units consumed; a lone
// surrogate yields kInvalidCodePoint and consumes one unit.
size_t DecodeUtf16(const char16_t* p, size_t n, char32_t* cp);

// Encodes a valid code point; returns the units written (1..4 bytes, 1..2 units).
size_t EncodeUtf8(char32_t cp, char* out);
size_t EncodeUtf16(char32_t cp, char16_t* out);

} // namespace kzwin::detail
