// Text helpers of the I/O manager: UTF-8 and UTF-16, case-blind comparison, counted
// strings in pool memory.

#include "io/io_internal.h"

namespace kzwdm::io {

// The lead byte decides how many bytes are taken. One that fits no pattern, or whose sequence runs
// past the end, gives U+FFFD and advances one byte, so a final E2 82 yields two of them. The
// complete E2 82 AC gives U+20AC.
std::u16string Utf8ToU16(std::string_view text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80)
            cp = c;
        else if ((c >> 5) == 6 && i + 1 < text.size())
            cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu), n = 2;
        else if ((c >> 4) == 14 && i + 2 < text.size())
            cp = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu), n = 3;
        else if ((c >> 3) == 30 && i + 3 < text.size())
            cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
                 (text[i + 3] & 0x3Fu),
            n = 4;
        i += n;
        if (cp >= 0x10000) {
            // Splits the 20 bits left after the subtraction into two halves: U+1F600 becomes
            // 0xF600, then D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string U16ToUtf8(std::u16string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate counts as half of a pair only when a low one follows; the length test
        // comes first so that text[i + 1] exists.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The low half was used up with the high one, so the loop must not see it again.
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            // A surrogate without its partner has no UTF-8 form and is written as U+FFFD, the
            // bytes EF BF BD.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // For example U+00E9 gives C3 A9: the top bits go in the lead byte and the low 6 in
            // the next.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string UpperCase(std::u16string_view text)
{
    // Mapped one UTF-16 unit at a time, so the result has the same length as the input.
    std::u16string out(text);
    for (char16_t& c : out)
        c = RtlUpcaseUnicodeChar(c);
    return out;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b)
{
    // Since case mapping works unit by unit, texts of different length can never match.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i]))
            return false;
    return true;
}

NTSTATUS AllocateCounted(std::u16string_view text, POOL_TYPE /*pool*/, PUNICODE_STRING out)
{
    // The 1 counts the terminator, so that text and terminator together fit the USHORT byte
    // counts.
    if ((text.size() + 1) * sizeof(WCHAR) > UNICODE_STRING_MAX_BYTES)
        return STATUS_INVALID_PARAMETER;
    // The run-time library's own allocation, so that RtlFreeUnicodeString frees it.
    const std::u16string terminated(text);
    // RtlCreateUnicodeString measures up to a null, which a view need not have, hence the
    // terminated copy. Text with a null inside ends at that null.
    return RtlCreateUnicodeString(out, terminated.c_str()) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

} // namespace kzwdm::io
