// Counted strings: initialising, copying, appending, comparing, number conversions and
// the conversions between ANSI (UTF-8 here) and UTF-16 text.
#include <cstring>

#include "ke/irql.h"
#include "kzwin/strings.h"
#include "rtl/rtl_internal.h"

using kzwdm::View;

namespace {

// Works on strings that carry their byte length and capacity, so text need not be terminated and a
// terminator is added only where room is left. Append, Compare and the fold helpers hold the
// shared logic, and the public routines mostly turn their arguments into views and call them.
// Lengths are 16-bit, so sizes are computed in a wider type and checked or clamped before they are
// stored. The Init routines only point at the caller's text, while the allocating ones create pool
// buffers that the matching Free routine must release.
constexpr SIZE_T kMaximumBytes = UNICODE_STRING_MAX_BYTES;

// Terminates a counted string when its buffer has room after the text.
void TerminateIfRoom(PUNICODE_STRING s)
{
    // With Length 6 and MaximumLength 8 the zero goes to index 3; with MaximumLength 7 nothing is
    // written.
    if (s->Length + sizeof(WCHAR) <= s->MaximumLength)
        s->Buffer[s->Length / sizeof(WCHAR)] = 0;
}

NTSTATUS Append(PUNICODE_STRING destination, std::u16string_view text)
{
    const SIZE_T bytes = text.size() * sizeof(WCHAR);
    // Appending is all or nothing: when the text does not fit, the destination keeps its old
    // contents and length.
    if (destination->Length + bytes > destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    std::memmove(reinterpret_cast<PUCHAR>(destination->Buffer) + destination->Length, text.data(), bytes);
    destination->Length = static_cast<USHORT>(destination->Length + bytes);
    TerminateIfRoom(destination);
    return STATUS_SUCCESS;
}

template <typename Char, typename Fold>
LONG Compare(std::basic_string_view<Char> a, std::basic_string_view<Char> b, Fold fold)
{
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        const LONG x = fold(a[i]);
        const LONG y = fold(b[i]);
        if (x != y)
            return x - y;
    }
    // When one string is the start of the other, the shorter sorts first: "ab" against "abc" gives
    // -1.
    return static_cast<LONG>(a.size()) - static_cast<LONG>(b.size());
}

LONG FoldWide(WCHAR c, bool caseInSensitive) { return caseInSensitive ? KzWcharUpper(c) : c; }

LONG FoldAnsi(CHAR c, bool caseInSensitive)
{
    // Going through UCHAR keeps bytes from 0x80 up positive, so they sort after ASCII. Only a to z
    // are folded; the bytes of other UTF-8 characters compare as they are.
    const auto u = static_cast<UCHAR>(c);
    return caseInSensitive && u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u;
}

int DigitValue(WCHAR c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // Larger than any accepted base, so the caller's single digit >= base test also rejects
    // characters that are not digits at all.
    return 99;
}

// Cuts UTF-8 text to at most bytes without splitting a character.
size_t CutUtf8(const std::string& text, size_t bytes)
{
    if (bytes >= text.size())
        return text.size();
    // text[bytes] is the first byte to be dropped; if it is a continuation byte, the cut lies
    // inside a character and moves back. For the bytes 61 C3 A9 and a limit of 2, A9 moves the cut
    // to 1, where the lead byte C3 ends the loop.
    while (bytes > 0 && (static_cast<UCHAR>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return bytes;
}

} // namespace

void NTAPI RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source)
{
    destination->Buffer = const_cast<PWSTR>(source);
    SIZE_T bytes = source ? KzWcsLen(source) * sizeof(WCHAR) : 0;
    // Longer text is clamped so that the length plus its terminator still fits the limit; the
    // string then covers only the beginning of source.
    if (bytes > kMaximumBytes - sizeof(WCHAR))
        bytes = kMaximumBytes - sizeof(WCHAR);
    destination->Length = static_cast<USHORT>(bytes);
    destination->MaximumLength = static_cast<USHORT>(source ? bytes + sizeof(WCHAR) : 0);
}

void NTAPI RtlInitAnsiString(PANSI_STRING destination, PCSZ source)
{
    destination->Buffer = const_cast<PCHAR>(source);
    SIZE_T bytes = source ? std::strlen(source) : 0;
    // One below the 16-bit maximum, which leaves room to count the terminator in MaximumLength.
    if (bytes > 0xFFFE)
        bytes = 0xFFFE;
    destination->Length = static_cast<USHORT>(bytes);
    destination->MaximumLength = static_cast<USHORT>(source ? bytes + 1 : 0);
}

void NTAPI RtlInitString(PSTRING destination, PCSZ source) { RtlInitAnsiString(destination, source); }

void NTAPI RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source)
{
    if (!source || !source->Buffer) {
        destination->Length = 0;
        return;
    }
    // Text that does not fit is cut without any report, since the routine returns nothing. A
    // 10-byte source and a MaximumLength of 7 give 7, rounded down to 6 so that no half character
    // is counted, and no terminator fits.
    const USHORT bytes = source->Length < destination->MaximumLength ? source->Length : destination->MaximumLength;
    std::memmove(destination->Buffer, source->Buffer, bytes & ~1u);
    destination->Length = static_cast<USHORT>(bytes & ~1u);
    TerminateIfRoom(destination);
}

NTSTATUS NTAPI RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source)
{
    if (!source)
        return STATUS_SUCCESS;
    return Append(destination, std::u16string_view(source, KzWcsLen(source)));
}

NTSTATUS NTAPI RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source)
{
    // A null source or buffer becomes an empty view, so it appends nothing and succeeds.
    return Append(destination, View(source));
}

LONG NTAPI RtlCompareUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInSensitive)
{
    return Compare(View(string1), View(string2), [&](WCHAR c) { return FoldWide(c, caseInSensitive); });
}

BOOLEAN NTAPI RtlEqualUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInSensitive)
{
    // The cheap length test settles most mismatches before any character is folded.
    return View(string1).size() == View(string2).size() && RtlCompareUnicodeString(string1, string2, caseInSensitive) == 0;
}

BOOLEAN NTAPI RtlPrefixUnicodeString(PCUNICODE_STRING prefix, PCUNICODE_STRING string, BOOLEAN caseInSensitive)
{
    const auto p = View(prefix);
    const auto s = View(string);
    if (p.size() > s.size())
        return FALSE;
    // Both views now have the same length, so the result depends on the characters alone. An empty
    // prefix matches any string.
    return Compare(p, s.substr(0, p.size()), [&](WCHAR c) { return FoldWide(c, caseInSensitive); }) == 0;
}

LONG NTAPI RtlCompareString(PCSTRING string1, PCSTRING string2, BOOLEAN caseInSensitive)
{
    return Compare(View(string1), View(string2), [&](CHAR c) { return FoldAnsi(c, caseInSensitive); });
}

BOOLEAN NTAPI RtlEqualString(PCSTRING string1, PCSTRING string2, BOOLEAN caseInSensitive)
{
    return View(string1).size() == View(string2).size() && RtlCompareString(string1, string2, caseInSensitive) == 0;
}

WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR source) { return KzWcharUpper(source); }

NTSTATUS NTAPI RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string)
{
    if (base == 0)
        base = 10;
    if (base != 2 && base != 8 && base != 10 && base != 16)
        return STATUS_INVALID_PARAMETER;
    // Base 2 needs the most digits, 32 for a full ULONG.
    WCHAR digits[33];
    int count = 0;
    // Digits come out lowest first and are reversed when stored: 26 in base 16 yields A, then 1,
    // and is written as "1A". Testing at the end makes 0 produce one digit.
    do {
        const ULONG digit = value % base;
        digits[count++] = static_cast<WCHAR>(digit < 10 ? '0' + digit : 'A' + digit - 10);
        value /= base;
    } while (value != 0);
    // Only the digits have to fit, as the terminator is optional. On failure the string is left
    // untouched.
    if (static_cast<SIZE_T>(count) * sizeof(WCHAR) > string->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    for (int i = 0; i < count; ++i)
        string->Buffer[i] = digits[count - 1 - i];
    string->Length = static_cast<USHORT>(count * sizeof(WCHAR));
    TerminateIfRoom(string);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI RtlUnicodeStringToInteger(PCUNICODE_STRING string, ULONG base, PULONG value)
{
    if (!value)
        return STATUS_INVALID_PARAMETER;
    if (base != 0 && base != 2 && base != 8 && base != 10 && base != 16)
        return STATUS_INVALID_PARAMETER;
    const auto text = View(string);
    size_t i = 0;
    while (i < text.size() && text[i] <= ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // A prefix is recognised only when base is 0. With base 16 given, "0x1F" stops at the x and
    // yields 0.
    if (base == 0) {
        base = 10;
        if (i + 1 < text.size() && text[i] == '0') {
            const WCHAR kind = text[i + 1];
            if (kind == 'x' || kind == 'X')
                base = 16, i += 2;
            else if (kind == 'o' || kind == 'O')
                base = 8, i += 2;
            else if (kind == 'b' || kind == 'B')
                base = 2, i += 2;
        }
    }
    ULONG result = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i]);
        // Parsing ends quietly at the first character that is no digit of the base, so "12ab" in
        // base 10 gives 12 and a text without digits gives 0, both with success.
        if (digit >= static_cast<int>(base))
            break;
        // Overflow wraps modulo 2^32 and is not reported. A minus sign negates in the same
        // arithmetic, so "-1" becomes 0xFFFFFFFF.
        result = result * base + static_cast<ULONG>(digit);
    }
    *value = negative ? static_cast<ULONG>(0u - result) : result;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source,
                                            BOOLEAN allocateDestinationString)
{
    const std::u16string text = KzUtf8ToUtf16(View(source));
    SIZE_T bytes = text.size() * sizeof(WCHAR);
    if (allocateDestinationString) {
        // The terminator is part of the allocation and of MaximumLength, so it has to fit the
        // limit as well.
        if (bytes + sizeof(WCHAR) > kMaximumBytes)
            return STATUS_INVALID_PARAMETER_2;
        kzwdm::RequireIrqlAtMost(APC_LEVEL, "RtlAnsiStringToUnicodeString", "allocating paged pool");
        destination->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kzwdm::kStringTag));
        if (!destination->Buffer)
            return STATUS_NO_MEMORY;
        destination->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    }
    NTSTATUS status = STATUS_SUCCESS;
    // Reached only with a caller's buffer, because an allocated one was sized for the text. The
    // part that fits is still stored, in whole UTF-16 units.
    if (bytes > destination->MaximumLength) {
        bytes = destination->MaximumLength & ~1u;
        status = STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(destination->Buffer, text.data(), bytes);
    destination->Length = static_cast<USHORT>(bytes);
    TerminateIfRoom(destination);
    return status;
}

NTSTATUS NTAPI RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source,
                                            BOOLEAN allocateDestinationString)
{
    const std::string text = KzUtf16ToUtf8(View(source));
    SIZE_T bytes = text.size();
    if (allocateDestinationString) {
        if (bytes + 1 > 0xFFFF)
            return STATUS_INVALID_PARAMETER_2;
        kzwdm::RequireIrqlAtMost(APC_LEVEL, "RtlUnicodeStringToAnsiString", "allocating paged pool");
        destination->Buffer = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, bytes + 1, kzwdm::kStringTag));
        if (!destination->Buffer)
            return STATUS_NO_MEMORY;
        destination->MaximumLength = static_cast<USHORT>(bytes + 1);
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (bytes > destination->MaximumLength) {
        // Cutting at a character boundary can leave a few bytes unused, and the terminator then
        // goes into the first of them.
        bytes = CutUtf8(text, destination->MaximumLength);
        status = STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(destination->Buffer, text.data(), bytes);
    destination->Length = static_cast<USHORT>(bytes);
    if (bytes < destination->MaximumLength)
        destination->Buffer[bytes] = 0;
    return status;
}

void NTAPI RtlFreeUnicodeString(PUNICODE_STRING unicodeString)
{
    // The buffer must come from the pool under the string tag, so a string set up by
    // RtlInitUnicodeString does not belong here. Clearing the structure afterwards makes a second
    // call harmless.
    if (unicodeString->Buffer)
        ExFreePoolWithTag(unicodeString->Buffer, kzwdm::kStringTag);
    *unicodeString = UNICODE_STRING{};
}

void NTAPI RtlFreeAnsiString(PANSI_STRING ansiString)
{
    if (ansiString->Buffer)
        ExFreePoolWithTag(ansiString->Buffer, kzwdm::kStringTag);
    *ansiString = ANSI_STRING{};
}

BOOLEAN NTAPI RtlCreateUnicodeString(PUNICODE_STRING destination, PCWSTR source)
{
    // Counts the terminator, so the copy below brings it along. The source is measured without a
    // null check and must be a terminated string.
    const SIZE_T bytes = (KzWcsLen(source) + 1) * sizeof(WCHAR);
    if (bytes > kMaximumBytes)
        return FALSE;
    destination->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, kzwdm::kStringTag));
    if (!destination->Buffer)
        return FALSE;
    std::memcpy(destination->Buffer, source, bytes);
    destination->Length = static_cast<USHORT>(bytes - sizeof(WCHAR));
    destination->MaximumLength = static_cast<USHORT>(bytes);
    return TRUE;
}
