// The safe-string routines: every form checks its size, always terminates a valid
// destination and reports a cut text with STATUS_BUFFER_OVERFLOW.
#include <cstring>
#include <string>

#include "core/kernel_format.h"
#include "kzwin/strings.h"
#include "rtl/rtl_internal.h"

namespace {

// Implements bounded copy, append, format and length operations once as templates over the
// character type, then stamps out the public wide and narrow functions with a macro. Sizes inside
// the templates are in characters and include the terminator; the byte-based wrappers convert
// before calling. Copy, Cat and VPrintf check the destination first and then leave the writing to
// Put, which alone decides whether the text is cut. A rejected destination is not written to.
template <typename Char>
size_t Length(const Char* text)
{
    // The scan has no limit, so the text must be terminated. Only source strings are measured this
    // way; destinations and the texts given to LengthOf are scanned with a bound.
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

template <typename Char>
bool ValidDestination(Char* destination, size_t cch)
{
    // A size of zero is refused because not even the terminator would fit, and Put would compute
    // cch - 1 from it. The upper limit catches sizes that are really negative numbers turned
    // unsigned.
    return destination && cch != 0 && cch <= NTSTRSAFE_MAX_CCH;
}

// Puts text at destination (room for cch characters with the terminator).
template <typename Char>
NTSTATUS Put(Char* destination, size_t cch, const Char* text, size_t length)
{
    NTSTATUS status = STATUS_SUCCESS;
    // A length equal to cch is already too long, as the terminator needs a place. With cch 4 and
    // "hello", length 5 becomes 3, the buffer ends up holding "hel" and its terminator, and the
    // status reports the cut.
    if (length >= cch) {
        length = cch - 1;
        status = STATUS_BUFFER_OVERFLOW;
    }
    // Source and destination may overlap, which memcpy would not allow. The terminator is written
    // only after the move, so it cannot overwrite source characters that are still to be read.
    std::memmove(destination, text, length * sizeof(Char));
    destination[length] = 0;
    return status;
}

template <typename Char>
NTSTATUS Copy(Char* destination, size_t cch, const Char* source)
{
    if (!ValidDestination(destination, cch))
        return STATUS_INVALID_PARAMETER;
    // A null source copies as an empty text.
    if (!source) {
        destination[0] = 0;
        return STATUS_SUCCESS;
    }
    // A source that is too long is still copied as far as it fits, so a caller that sees
    // STATUS_BUFFER_OVERFLOW has a usable, shortened text.
    return Put(destination, cch, source, Length(source));
}

template <typename Char>
NTSTATUS Cat(Char* destination, size_t cch, const Char* source)
{
    if (!ValidDestination(destination, cch))
        return STATUS_INVALID_PARAMETER;
    size_t used = 0;
    // The search for the end of the existing text stops at cch, so a destination without a
    // terminator is never read past its stated size.
    while (used < cch && destination[used])
        ++used;
    // No terminator was found within the buffer, so there is no known place to append at. The
    // destination is left as it was.
    if (used == cch)
        return STATUS_INVALID_PARAMETER;
    // Appending a null source succeeds and changes nothing, but only after the destination has
    // proved to be terminated.
    if (!source)
        return STATUS_SUCCESS;
    // Put sees only the free tail, whose first character is the old terminator. With cch 8 and
    // "abc" in place, used is 3 and 5 characters remain, so 4 more can be added before the text is
    // cut.
    return Put(destination + used, cch - used, source, Length(source));
}

template <typename Char>
NTSTATUS VPrintf(Char* destination, size_t cch, const Char* format, va_list arguments)
{
    if (!ValidDestination(destination, cch))
        return STATUS_INVALID_PARAMETER;
    // Unlike a null source in Copy, a null format is an error, yet the destination is still
    // emptied so that the caller does not go on to use old contents.
    if (!format) {
        destination[0] = 0;
        return STATUS_INVALID_PARAMETER;
    }
    // The whole text is formatted before its length is compared with the buffer, so a result that
    // is too long is cut by the same rule as in Copy.
    const auto text = kzwdm::FormatKernel(format, arguments);
    return Put(destination, cch, text.data(), text.size());
}

template <typename Char>
NTSTATUS LengthOf(const Char* text, size_t cchMaximum, size_t* cchLength)
{
    // Cleared before the checks, so each failure reports a length of 0. The pointer is optional,
    // and a caller may use the function only to test for termination.
    if (cchLength)
        *cchLength = 0;
    if (!text || cchMaximum > NTSTRSAFE_MAX_CCH)
        return STATUS_INVALID_PARAMETER;
    size_t n = 0;
    while (n < cchMaximum && text[n])
        ++n;
    // The terminator must lie within the limit. "abc" passes with a maximum of 4, while with 3 the
    // loop ends at n = 3 without having seen it and the text is refused.
    if (n == cchMaximum)
        return STATUS_INVALID_PARAMETER;
    if (cchLength)
        *cchLength = n;
    return STATUS_SUCCESS;
}

} // namespace

// The Cb forms take the destination's size in bytes, the Cch forms in characters; the
// wide and narrow sets differ only in the character type.
#define KZ_SAFE_STRING_ROUTINES(S, Char, PStr, PCStr)                                                        \
    NTSTATUS RtlStringCb##Printf##S(PStr destination, size_t cbDestination, PCStr format, ...)              \
    {                                                                                                        \
        va_list arguments;                                                                                   \
        va_start(arguments, format);                                                                         \
        const NTSTATUS status = VPrintf(destination, cbDestination / sizeof(Char), format, arguments);       \
        va_end(arguments);                                                                                   \
        return status;                                                                                       \
    }                                                                                                        \
    NTSTATUS RtlStringCch##Printf##S(PStr destination, size_t cchDestination, PCStr format, ...)            \
    {                                                                                                        \
        va_list arguments;                                                                                   \
        va_start(arguments, format);                                                                         \
        const NTSTATUS status = VPrintf(destination, cchDestination, format, arguments);                     \
        va_end(arguments);                                                                                   \
        return status;                                                                                       \
    }                                                                                                        \
    NTSTATUS RtlStringCb##VPrintf##S(PStr destination, size_t cbDestination, PCStr format, va_list arguments) \
    {                                                                                                        \
        return VPrintf(destination, cbDestination / sizeof(Char), format, arguments);                        \
    }                                                                                                        \
    NTSTATUS RtlStringCch##VPrintf##S(PStr destination, size_t cchDestination, PCStr format,                 \
                                      va_list arguments)                                                     \
    {                                                                                                        \
        return VPrintf(destination, cchDestination, format, arguments);                                      \
    }                                                                                                        \
    NTSTATUS RtlStringCb##Copy##S(PStr destination, size_t cbDestination, PCStr source)                      \
    {                                                                                                        \
        return Copy(destination, cbDestination / sizeof(Char), source);                                      \
    }                                                                                                        \
    NTSTATUS RtlStringCch##Copy##S(PStr destination, size_t cchDestination, PCStr source)                    \
    {                                                                                                        \
        return Copy(destination, cchDestination, source);                                                    \
    }                                                                                                        \
    NTSTATUS RtlStringCb##Cat##S(PStr destination, size_t cbDestination, PCStr source)                       \
    {                                                                                                        \
        return Cat(destination, cbDestination / sizeof(Char), source);                                       \
    }                                                                                                        \
    NTSTATUS RtlStringCch##Cat##S(PStr destination, size_t cchDestination, PCStr source)                     \
    {                                                                                                        \
        return Cat(destination, cchDestination, source);                                                     \
    }                                                                                                        \
    NTSTATUS RtlStringCb##Length##S(PCStr text, size_t cbMaximum, size_t* cbLength)                          \
    {                                                                                                        \
        size_t cch = 0;                                                                                      \
        const NTSTATUS status = LengthOf(text, cbMaximum / sizeof(Char), &cch);                              \
        if (cbLength)                                                                                        \
            *cbLength = cch * sizeof(Char);                                                                  \
        return status;                                                                                       \
    }                                                                                                        \
    NTSTATUS RtlStringCch##Length##S(PCStr text, size_t cchMaximum, size_t* cchLength)                       \
    {                                                                                                        \
        return LengthOf(text, cchMaximum, cchLength);                                                        \
    }

// For the wide set the byte-based forms divide by the size of WCHAR and round down: 7 bytes count
// as 3 characters, and 1 byte becomes 0 and is refused. RtlStringCbLengthW multiplies the length
// back into bytes, without the terminator.
KZ_SAFE_STRING_ROUTINES(W, WCHAR, NTSTRSAFE_PWSTR, NTSTRSAFE_PCWSTR)
KZ_SAFE_STRING_ROUTINES(A, char, NTSTRSAFE_PSTR, NTSTRSAFE_PCSTR)

#undef KZ_SAFE_STRING_ROUTINES
