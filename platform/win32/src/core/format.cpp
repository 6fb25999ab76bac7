// The Windows printf family over the formatting engine, with each function's own rules
// for truncation, terminators and return values.
#include "kzwin/format.h"

#include <cerrno>
#include <climits>

#include "core/format_engine.h"

using kzwin::detail::FormatOutput;

namespace {

// The two overloads let the templates below pick the narrow or wide engine by character type.
void Engine(FormatOutput<char>& out, const char* format, va_list args) { kzwin::detail::FormatNarrow(out, format, args); }
void Engine(FormatOutput<char16_t>& out, const char16_t* format, va_list args)
{
    kzwin::detail::FormatWide(out, format, args);
}

int Invalid(int error)
{
    errno = error;
    return -1;
}

// The engine counts the whole text even when it stores only part of it. With count 4, "abc" is
// terminated and returns 3, "abcd" fills the buffer without a terminator and returns 4, and
// "abcde" stores "abcd" and returns -1.
template <typename Unit>
int Bounded(Unit* buffer, size_t count, const Unit* format, va_list args)
{
    // A null buffer is accepted only with count 0, which asks for the length.
    if (!format || (!buffer && count > 0))
        return Invalid(EINVAL);
    FormatOutput<Unit> out{buffer, count};
    Engine(out, format, args);
    if (out.count > INT_MAX)
        return Invalid(EOVERFLOW);
    // Must come before the final return, which would turn a length query for any non-empty text
    // into -1.
    if (!buffer)
        return static_cast<int>(out.count);
    if (out.count < count)
        buffer[out.count] = 0;
    return out.count <= count ? static_cast<int>(out.count) : -1;
}

// Measures without a buffer. The result leaves out the terminator, so a caller allocating from it
// adds one unit.
template <typename Unit>
int Counted(const Unit* format, va_list args)
{
    if (!format)
        return Invalid(EINVAL);
    FormatOutput<Unit> out;
    Engine(out, format, args);
    return out.count > INT_MAX ? Invalid(EOVERFLOW) : static_cast<int>(out.count);
}

// Works in two modes: a count below size truncates the text, while a count of size or more demands
// that everything fits.
template <typename Unit>
int Safe(Unit* buffer, size_t size, size_t count, const Unit* format, va_list args)
{
    if (!buffer || size == 0)
        return Invalid(EINVAL);
    // Done before the format check, so a null format still leaves an empty string behind.
    buffer[0] = 0;
    if (!format)
        return Invalid(EINVAL);
    // size is nonzero here, so size - 1 cannot wrap; the unit held back is for the terminator.
    const size_t limit = count == _TRUNCATE ? size - 1 : count;
    FormatOutput<Unit> out{buffer, limit < size ? limit : size};
    Engine(out, format, args);
    if (limit >= size) {
        // The count does not bound the text: it must fit with its terminator.
        if (out.count >= size || out.count > INT_MAX) {
            // Drops the partial text, so a failed call leaves an empty string. With size 4, "abc"
            // returns 3 but "abcd" ends here.
            buffer[0] = 0;
            return Invalid(ERANGE);
        }
        buffer[out.count] = 0;
        return static_cast<int>(out.count);
    }
    // Truncation keeps the stored text and does not set errno: size 8, count 3 and "abcd" leave
    // "abc" and return -1. As limit is below size, the terminator stays inside the buffer.
    if (out.count > limit) {
        buffer[limit] = 0;
        return -1;
    }
    buffer[out.count] = 0;
    return static_cast<int>(out.count);
}

// Counts the terminator, so at most 1023 units of text are stored.
constexpr size_t kWindowManagerLimit = 1024;

// No size is passed in, so the caller's buffer must hold the text and its terminator, up to 1024
// units. Cutting is not reported: a text of 2000 units returns 1023.
template <typename Unit>
int WindowManager(Unit* buffer, const Unit* format, va_list args)
{
    if (!buffer || !format)
        return Invalid(EINVAL);
    FormatOutput<Unit> out{buffer, kWindowManagerLimit - 1};
    Engine(out, format, args);
    const size_t stored = out.count < kWindowManagerLimit - 1 ? out.count : kWindowManagerLimit - 1;
    buffer[stored] = 0;
    return static_cast<int>(stored);
}

} // namespace

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args)
{
    return Bounded(buffer, count, format, args);
}

// Variable arguments cannot be forwarded as they are, so each "..." form builds a va_list and
// calls the same template as its va_list twin; va_end must run before the return.
int _snprintf(char* buffer, size_t count, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = Bounded(buffer, count, format, args);
    va_end(args);
    return r;
}

// count is in WCHAR units, not bytes: a 64-byte array has a count of 32.
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args)
{
    return Bounded(buffer, count, format, args);
}

int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = Bounded(buffer, count, format, args);
    va_end(args);
    return r;
}

int _vscprintf(const char* format, va_list args) { return Counted(format, args); }

int _scprintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = Counted(format, args);
    va_end(args);
    return r;
}

int _vscwprintf(const WCHAR* format, va_list args) { return Counted(format, args); }

int _scwprintf(const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = Counted(format, args);
    va_end(args);
    return r;
}

// Passing size as the count as well selects the mode of Safe that fails instead of truncating.
int vsprintf_s(char* buffer, size_t size, const char* format, va_list args)
{
    return Safe(buffer, size, size, format, args);
}

int sprintf_s(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = Safe(buffer, size, size, format, args);
    va_end(args);
    return r;
}

int vswprintf_s(WCHAR* buffer, size_t size, const WCHAR* format, va_list args)
{
    return Safe(buffer, size, size, format, args);
}

int swprintf_s(WCHAR* buffer, size_t size, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = Safe(buffer, size, size, format, args);
    va_end(args);
    return r;
}

// The separate count lets the caller choose truncation, either at a given length or, with
// _TRUNCATE, at whatever fits.
int _vsnprintf_s(char* buffer, size_t size, size_t count, const char* format, va_list args)
{
    return Safe(buffer, size, count, format, args);
}

int _snprintf_s(char* buffer, size_t size, size_t count, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = Safe(buffer, size, count, format, args);
    va_end(args);
    return r;
}

int _vsnwprintf_s(WCHAR* buffer, size_t size, size_t count, const WCHAR* format, va_list args)
{
    return Safe(buffer, size, count, format, args);
}

int _snwprintf_s(WCHAR* buffer, size_t size, size_t count, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = Safe(buffer, size, count, format, args);
    va_end(args);
    return r;
}

int WINAPI wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) { return WindowManager(buffer, format, args); }

int WINAPI wsprintfA(LPSTR buffer, LPCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = WindowManager(buffer, format, args);
    va_end(args);
    return r;
}

int WINAPI wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args) { return WindowManager(buffer, format, args); }

// The limit is in units here too, so the largest output takes 2048 bytes with its terminator.
int WINAPI wsprintfW(LPWSTR buffer, LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = WindowManager(buffer, format, args);
    va_end(args);
    return r;
}
