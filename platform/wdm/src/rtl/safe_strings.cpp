// The safe-string routines: every form checks its size, always terminates a valid
// destination and reports a cut text with STATUS_BUFFER_OVERFLOW.
#include <cstring>
#include <string>

#include "core/kernel_format.h"
#include "kzwin/strings.h"
#include "rtl/rtl_internal.h"

namespace {

template <typename Char>
size_t Length(const Char* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

template <typename Char>
bool ValidDestination(Char* destination, size_t cch)
{
    return destination && cch != 0 && cch <= NTSTRSAFE_MAX_CCH;
}

// Puts text at destination (room for cch characters with the terminator).
template <typename Char>
NTSTATUS Put(Char* destination, size_t cch, const Char* text, size_t length)
{
    NTSTATUS status = STATUS_SUCCESS;
    if (length >= cch) {
        length = cch - 1;
        status = STATUS_BUFFER_OVERFLOW;
    }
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
    return Put(destination, cch, source, Length(source));
}

template <typename Char>
NTSTATUS Cat(Char* destination, size_t cch, const Char* source)
{
    if (!ValidDestination(destination, cch))
        return STATUS_INVALID_PARAMETER;
    size_t used = 0;
    while (used < cch && destination[used])
        ++used;
    if (used == cch)
        return STATUS_INVALID_PARAMETER;
    if (!source)
        return STATUS_SUCCESS;
    return Put(destination + used, cch - used, source, Length(source));
}

template <typename Char>
NTSTATUS VPrintf(Char* destination, size_t cch, const Char* format, va_list arguments)
{
    if (!ValidDestination(destination, cch))
        return STATUS_INVALID_PARAMETER;
    if (!format) {
        destination[0] = 0;
        return STATUS_INVALID_PARAMETER;
    }
    const auto text = kzwdm::FormatKernel(format, arguments);
    return Put(destination, cch, text.data(), text.size());
}

template <typename Char>
NTSTATUS LengthOf(const Char* text, size_t cchMaximum, size_t* cchLength)
{
    if (cchLength)
        *cchLength = 0;
    if (!text || cchMaximum > NTSTRSAFE_MAX_CCH)
        return STATUS_INVALID_PARAMETER;
    size_t n = 0;
    while (n < cchMaximum && text[n])
        ++n;
    if (n == cchMaximum)
        return STATUS_INVALID_PARAMETER;
    if (cchLength)
        *cchLength = n;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS RtlStringCbPrintfW(NTSTRSAFE_PWSTR destination, size_t cbDestination, NTSTRSAFE_PCWSTR format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const NTSTATUS status = VPrintf(destination, cbDestination / sizeof(WCHAR), format, arguments);
    va_end(arguments);
    return status;
}

NTSTATUS RtlStringCchPrintfW(NTSTRSAFE_PWSTR destination, size_t cchDestination, NTSTRSAFE_PCWSTR format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const NTSTATUS status = VPrintf(destination, cchDestination, format, arguments);
    va_end(arguments);
    return status;
}

NTSTATUS RtlStringCbVPrintfW(NTSTRSAFE_PWSTR destination, size_t cbDestination, NTSTRSAFE_PCWSTR format,
                             va_list arguments)
{
    return VPrintf(destination, cbDestination / sizeof(WCHAR), format, arguments);
}

NTSTATUS RtlStringCchVPrintfW(NTSTRSAFE_PWSTR destination, size_t cchDestination, NTSTRSAFE_PCWSTR format,
                              va_list arguments)
{
    return VPrintf(destination, cchDestination, format, arguments);
}

NTSTATUS RtlStringCbCopyW(NTSTRSAFE_PWSTR destination, size_t cbDestination, NTSTRSAFE_PCWSTR source)
{
    return Copy(destination, cbDestination / sizeof(WCHAR), source);
}

NTSTATUS RtlStringCchCopyW(NTSTRSAFE_PWSTR destination, size_t cchDestination, NTSTRSAFE_PCWSTR source)
{
    return Copy(destination, cchDestination, source);
}

NTSTATUS RtlStringCbCatW(NTSTRSAFE_PWSTR destination, size_t cbDestination, NTSTRSAFE_PCWSTR source)
{
    return Cat(destination, cbDestination / sizeof(WCHAR), source);
}

NTSTATUS RtlStringCchCatW(NTSTRSAFE_PWSTR destination, size_t cchDestination, NTSTRSAFE_PCWSTR source)
{
    return Cat(destination, cchDestination, source);
}

NTSTATUS RtlStringCbLengthW(NTSTRSAFE_PCWSTR text, size_t cbMaximum, size_t* cbLength)
{
    size_t cch = 0;
    const NTSTATUS status = LengthOf(text, cbMaximum / sizeof(WCHAR), &cch);
    if (cbLength)
        *cbLength = cch * sizeof(WCHAR);
    return status;
}

NTSTATUS RtlStringCchLengthW(NTSTRSAFE_PCWSTR text, size_t cchMaximum, size_t* cchLength)
{
    return LengthOf(text, cchMaximum, cchLength);
}

NTSTATUS RtlStringCbPrintfA(NTSTRSAFE_PSTR destination, size_t cbDestination, NTSTRSAFE_PCSTR format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const NTSTATUS status = VPrintf(destination, cbDestination, format, arguments);
    va_end(arguments);
    return status;
}

NTSTATUS RtlStringCchPrintfA(NTSTRSAFE_PSTR destination, size_t cchDestination, NTSTRSAFE_PCSTR format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const NTSTATUS status = VPrintf(destination, cchDestination, format, arguments);
    va_end(arguments);
    return status;
}

NTSTATUS RtlStringCbVPrintfA(NTSTRSAFE_PSTR destination, size_t cbDestination, NTSTRSAFE_PCSTR format,
                             va_list arguments)
{
    return VPrintf(destination, cbDestination, format, arguments);
}

NTSTATUS RtlStringCchVPrintfA(NTSTRSAFE_PSTR destination, size_t cchDestination, NTSTRSAFE_PCSTR format,
                              va_list arguments)
{
    return VPrintf(destination, cchDestination, format, arguments);
}

NTSTATUS RtlStringCbCopyA(NTSTRSAFE_PSTR destination, size_t cbDestination, NTSTRSAFE_PCSTR source)
{
    return Copy(destination, cbDestination, source);
}

NTSTATUS RtlStringCchCopyA(NTSTRSAFE_PSTR destination, size_t cchDestination, NTSTRSAFE_PCSTR source)
{
    return Copy(destination, cchDestination, source);
}

NTSTATUS RtlStringCbCatA(NTSTRSAFE_PSTR destination, size_t cbDestination, NTSTRSAFE_PCSTR source)
{
    return Cat(destination, cbDestination, source);
}

NTSTATUS RtlStringCchCatA(NTSTRSAFE_PSTR destination, size_t cchDestination, NTSTRSAFE_PCSTR source)
{
    return Cat(destination, cchDestination, source);
}

NTSTATUS RtlStringCbLengthA(NTSTRSAFE_PCSTR text, size_t cbMaximum, size_t* cbLength)
{
    return LengthOf(text, cbMaximum, cbLength);
}

NTSTATUS RtlStringCchLengthA(NTSTRSAFE_PCSTR text, size_t cchMaximum, size_t* cchLength)
{
    return LengthOf(text, cchMaximum, cchLength);
}
