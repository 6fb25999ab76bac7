// Code-page conversions and the lstr* functions. Every narrow code page the system
// names is UTF-8 here, so all conversions are UTF-8 <-> UTF-16 with Windows' rules for
// lengths, size queries, flags and invalid input.
#include "kzwin/strings.h"

#include <climits>

#include "core/utf.h"
#include "kzwin/error.h"

using kzwin::detail::DecodeUtf16;
using kzwin::detail::DecodeUtf8;
using kzwin::detail::EncodeUtf16;
using kzwin::detail::EncodeUtf8;
using kzwin::detail::kInvalidCodePoint;
using kzwin::detail::kReplacementChar;

namespace {

// A page outside this set, such as 1252, makes both conversions fail with ERROR_INVALID_PARAMETER
// instead of being misread as UTF-8.
bool IsUtf8CodePage(UINT codePage)
{
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

// Output that either counts (no buffer) or writes within a capacity.
template <typename Unit>
struct Sink {
    // Null selects counting: Put then ignores the capacity, and count grows to the full length
    // needed.
    Unit* buffer;
    size_t capacity;
    // Units accepted so far, which is also the index of the next write.
    size_t count = 0;
    bool overflow = false;

    // Takes the units of one code point whole or not at all, so the end of the buffer cannot split
    // a surrogate pair or a byte sequence. With capacity 4 and count 3, a pair sets overflow and
    // count stays 3.
    void Put(const Unit* units, size_t n)
    {
        if (buffer) {
            if (count + n > capacity) {
                overflow = true;
                return;
            }
            for (size_t i = 0; i < n; ++i)
                buffer[count + i] = units[i];
        }
        count += n;
    }
};

// Converts and returns false on an invalid sequence when strict; the sink reports
// overflow. Each invalid sequence otherwise becomes U+FFFD.
bool Utf8ToUtf16(const unsigned char* src, size_t n, bool strict, Sink<char16_t>& out)
{
    size_t i = 0;
    // Overflow ends the loop with a true result, so a caller with a bounded buffer must test
    // out.overflow as well. An invalid sequence past that point is not met, even when strict.
    while (i < n && !out.overflow) {
        char32_t cp;
        i += DecodeUtf8(src + i, n - i, &cp);
        if (cp == kInvalidCodePoint) {
            if (strict)
                return false;
            cp = kReplacementChar;
        }
        char16_t units[2];
        out.Put(units, EncodeUtf16(cp, units));
    }
    return true;
}

// Works like Utf8ToUtf16 in the other direction. *replaced is set but not cleared here, so the
// caller must start it at false.
bool Utf16ToUtf8(const char16_t* src, size_t n, bool strict, Sink<char>& out, bool* replaced = nullptr)
{
    size_t i = 0;
    while (i < n && !out.overflow) {
        char32_t cp;
        i += DecodeUtf16(src + i, n - i, &cp);
        if (cp == kInvalidCodePoint) {
            if (strict)
                return false;
            cp = kReplacementChar;
            if (replaced)
                *replaced = true;
        }
        char bytes[4];
        out.Put(bytes, EncodeUtf8(cp, bytes));
    }
    return true;
}

// Zero is unambiguous as the failure result of both conversions: empty input is refused, and each
// decoded code point yields at least one unit.
int Fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

} // namespace

// A dstChars of 0 asks for the size and writes nothing. A srcBytes of -1 reads up to the
// terminator and converts it too: the bytes 68 C3 A9 00 give n = 4 and a result of 3. With an
// explicit length, a terminator is written only if the input contains one.
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dst, int dstChars)
{
    if (!IsUtf8CodePage(codePage) || !src || srcBytes == 0 || srcBytes < -1 || dstChars < 0 ||
        (dstChars > 0 && !dst))
        return Fail(ERROR_INVALID_PARAMETER);
    // UTF-8 takes no flag but MB_ERR_INVALID_CHARS; the ANSI page also takes
    // MB_PRECOMPOSED (text is left as it is either way).
    const DWORD allowed = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : (MB_ERR_INVALID_CHARS | MB_PRECOMPOSED);
    if (flags & ~allowed)
        return Fail(ERROR_INVALID_FLAGS);

    const size_t n = srcBytes == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcBytes);
    Sink<char16_t> out{dstChars > 0 ? dst : nullptr, static_cast<size_t>(dstChars)};
    if (!Utf8ToUtf16(reinterpret_cast<const unsigned char*>(src), n, (flags & MB_ERR_INVALID_CHARS) != 0, out))
        return Fail(ERROR_NO_UNICODE_TRANSLATION);
    if (out.overflow)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    // Reached only by a size query with srcBytes of -1 on a very long string, since UTF-16 needs
    // no more units than UTF-8 has bytes.
    if (out.count > INT_MAX)
        return Fail(ERROR_ARITHMETIC_OVERFLOW);
    return static_cast<int>(out.count);
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcChars, LPSTR dst, int dstBytes,
                               LPCSTR defaultChar, LPBOOL usedDefaultChar)
{
    if (!IsUtf8CodePage(codePage) || !src || srcChars == 0 || srcChars < -1 || dstBytes < 0 ||
        (dstBytes > 0 && !dst))
        return Fail(ERROR_INVALID_PARAMETER);
    // UTF-8 refuses a default character (every character has a form); the ANSI page,
    // UTF-8 here too, accepts the ANSI flags and reports through usedDefaultChar whether
    // a lone surrogate had to be replaced (by U+FFFD, as UTF-8 does).
    if (codePage == CP_UTF8) {
        if (defaultChar || usedDefaultChar)
            return Fail(ERROR_INVALID_PARAMETER);
        if (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS))
            return Fail(ERROR_INVALID_FLAGS);
    } else if (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS | WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS |
                                          WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS)) {
        return Fail(ERROR_INVALID_FLAGS);
    }

    // The added 1 carries the terminator through the conversion, so it is counted in the result.
    const size_t n = srcChars == -1 ? KzWcsLen(src) + 1 : static_cast<size_t>(srcChars);
    Sink<char> out{dstBytes > 0 ? dst : nullptr, static_cast<size_t>(dstBytes)};
    bool replaced = false;
    if (!Utf16ToUtf8(src, n, (flags & WC_ERR_INVALID_CHARS) != 0, out, &replaced))
        return Fail(ERROR_NO_UNICODE_TRANSLATION);
    if (out.overflow)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    // A unit can grow to three bytes, so a size query can pass INT_MAX with srcChars in range:
    // 800,000,000 units of U+20AC need 2,400,000,000 bytes.
    if (out.count > INT_MAX)
        return Fail(ERROR_ARITHMETIC_OVERFLOW);
    // Written on success only; a failed call leaves the caller's value as it was.
    if (usedDefaultChar)
        *usedDefaultChar = replaced ? TRUE : FALSE;
    return static_cast<int>(out.count);
}

int WINAPI lstrlenA(LPCSTR s) { return s ? static_cast<int>(std::strlen(s)) : 0; }

// KzWcsLen does the null check, so null gives 0 as in lstrlenA.
int WINAPI lstrlenW(LPCWSTR s) { return static_cast<int>(KzWcsLen(s)); }

namespace {

// Null sorts before every string, as lstrcmp does.
template <typename Unit, typename Map>
int CompareTerminated(const Unit* a, const Unit* b, Map map)
{
    if (!a || !b)
        return a ? 1 : (b ? -1 : 0);
    // The map must send zero, and no other unit, to zero. Otherwise the loop would run past the
    // terminators or stop early.
    for (;; ++a, ++b) {
        const auto ca = map(*a), cb = map(*b);
        // A shorter string loses here by its terminator: "ab" against "abc" compares 0 with 'c'
        // and gives -1.
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

// Copies at most size - 1 units and then terminates, so "hello" with size 4 becomes "hel". The
// rest of the buffer is left untouched.
template <typename Unit>
Unit* CopyBounded(Unit* dst, const Unit* src, int size)
{
    if (!dst || !src)
        return nullptr;
    // There is no room even for the terminator, so dst is returned unwritten.
    if (size <= 0)
        return dst;
    int i = 0;
    for (; i < size - 1 && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

// Folds a to z and leaves bytes from 0x80 up alone, so multi-byte UTF-8 characters stay
// case-sensitive in lstrcmpiA.
unsigned char AsciiUpper(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 32) : u;
}

} // namespace

// Bytes compare as unsigned, so those from 0x80 up sort after ASCII even where char is signed.
int WINAPI lstrcmpA(LPCSTR a, LPCSTR b)
{
    return CompareTerminated(a, b, [](char c) { return static_cast<unsigned char>(c); });
}

// The order is that of the code unit values, not of a language: 'Z' (0x5A) sorts before 'a'
// (0x61).
int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b)
{
    return CompareTerminated(a, b, [](WCHAR c) { return c; });
}

int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) { return CompareTerminated(a, b, AsciiUpper); }

int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b) { return CompareTerminated(a, b, KzWcharUpper); }

LPWSTR WINAPI lstrcpynW(LPWSTR dst, LPCWSTR src, int size) { return CopyBounded(dst, src, size); }

LPSTR WINAPI lstrcpynA(LPSTR dst, LPCSTR src, int size) { return CopyBounded(dst, src, size); }

// Runs the conversion twice, first to count and then to fill a string of exactly that size, so the
// second pass cannot overflow. Invalid sequences become U+FFFD, and embedded zeros are converted
// like other text.
std::u16string KzUtf8ToUtf16(std::string_view text)
{
    Sink<char16_t> count{nullptr, 0};
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    Utf8ToUtf16(bytes, text.size(), false, count);
    std::u16string out(count.count, u'\0');
    Sink<char16_t> write{out.data(), out.size()};
    Utf8ToUtf16(bytes, text.size(), false, write);
    return out;
}

// Uses the same count-then-fill passes as KzUtf8ToUtf16; a lone surrogate becomes the three bytes
// of U+FFFD.
std::string KzUtf16ToUtf8(std::u16string_view text)
{
    Sink<char> count{nullptr, 0};
    Utf16ToUtf8(text.data(), text.size(), false, count);
    std::string out(count.count, '\0');
    Sink<char> write{out.data(), out.size()};
    Utf16ToUtf8(text.data(), text.size(), false, write);
    return out;
}

size_t KzWcsLen(const WCHAR* s)
{
    if (!s)
        return 0;
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// Compares by length rather than by terminator, so embedded zeros take part, unlike in lstrcmpiW.
int KzWcsICmp(std::u16string_view a, std::u16string_view b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const WCHAR ca = KzWcharUpper(a[i]), cb = KzWcharUpper(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // The common part is equal, so the shorter text sorts first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Maps unit by unit, so the length does not change.
std::u16string KzWcsUpper(std::u16string_view s)
{
    std::u16string out(s);
    for (auto& c : out)
        c = KzWcharUpper(c);
    return out;
}
