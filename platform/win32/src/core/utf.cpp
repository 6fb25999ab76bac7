/*
 * Converts single code points to and from UTF-8 and UTF-16. The decoders check their input and
 * report how much they consumed, at least one unit, so a caller's loop always advances. The
 * encoders check nothing: the caller must first replace kInvalidCodePoint and provide room for
 * four bytes or two units.
 */
#include "core/utf.h"

namespace kzwin::detail {

size_t DecodeUtf8(const unsigned char* p, size_t n, char32_t* cp)
{
    const unsigned b0 = p[0];
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    // Lead bytes and the allowed range of the first continuation byte, which excludes
    // overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
    size_t need;
    char32_t c;
    unsigned lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        *cp = kInvalidCodePoint;
        return 1;
    }
    size_t i = 1;
    for (; i <= need; ++i) {
        // The offending byte is not consumed, so decoding resumes at it: E2 82 41 gives one
        // invalid result of two bytes, then 'A'.
        if (i >= n || p[i] < lo || p[i] > hi) {
            *cp = kInvalidCodePoint;
            return i;
        }
        // Only the first continuation byte has a narrowed range.
        lo = 0x80;
        hi = 0xBF;
        // For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (p[i] & 0x3F);
    }
    *cp = c;
    return i;
}

size_t DecodeUtf16(const char16_t* p, size_t n, char32_t* cp)
{
    const char16_t u = p[0];
    if (u < 0xD800 || u > 0xDFFF) {
        *cp = u;
        return 1;
    }
    // D83D DE00 gives 0x10000 + (0x3D << 10 | 0x200) = 0x1F600.
    if (u <= 0xDBFF && n > 1 && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
        *cp = 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (p[1] - 0xDC00));
        return 2;
    }
    *cp = kInvalidCodePoint;
    return 1;
}

size_t EncodeUtf8(char32_t cp, char* out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

size_t EncodeUtf16(char32_t cp, char16_t* out)
{
    if (cp < 0x10000) {
        out[0] = static_cast<char16_t>(cp);
        return 1;
    }
    // The 20 bits left are split in halves: 0x1F600 becomes 0xF600, then D83D and DE00.
    cp -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    return 2;
}

} // namespace kzwin::detail
