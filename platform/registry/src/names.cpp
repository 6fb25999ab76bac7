/*
 * Converts names between the callers' UTF-16 or UTF-8 and the UTF-8 of the store, and upper-cases
 * them for lookups. Incoming paths are split into levels, and each level is checked for length and
 * valid UTF-16 before it is folded and converted. Outgoing names go through one bounded copy
 * shared by both character types. The functions keep no state.
 */
#include "names.h"

#include <cstring>

#include "kzwin/strings.h"

namespace kzreg {

namespace {

// A high surrogate must be followed at once by a low one, and a low one may not stand alone. The
// pair is skipped as a unit.
bool IsValidUtf16(std::u16string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

template <class Char>
LONG CopyText(std::basic_string_view<Char> text, Char* buffer, LPDWORD size)
{
    // The size counts the terminator on the way in but not on the way out: "Run" needs 4 and
    // reports 3.
    if (text.size() + 1 > *size)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
    buffer[text.size()] = 0;
    *size = static_cast<DWORD>(text.size());
    return ERROR_SUCCESS;
}

}  // namespace

// Folded UTF-8 of a name; plain ASCII (the common case) is folded in place.
std::string Fold(std::u16string_view name)
{
    std::string out(name.size(), '\0');
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] >= 0x80)
            return KzUtf16ToUtf8(KzWcsUpper(name));
        out[i] = static_cast<char>(KzWcharUpper(name[i]));
    }
    return out;
}

// Leaves out.text as it was, so the result must not be used to store a name.
LONG MakeLookupName(std::u16string_view name, size_t maxChars, Name& out)
{
    if (name.size() > maxChars || !IsValidUtf16(name))
        return ERROR_INVALID_PARAMETER;
    out.folded = Fold(name);
    return ERROR_SUCCESS;
}

LONG MakeName(std::u16string_view name, size_t maxChars, Name& out)
{
    const LONG status = MakeLookupName(name, maxChars, out);
    if (status == ERROR_SUCCESS)
        out.text = KzUtf16ToUtf8(name);
    return status;
}

LONG SplitPath(const WCHAR* path, std::vector<Name>& out)
{
    out.clear();
    const std::u16string_view text = WideView(path);
    size_t start = 0;
    // Start may equal the length, as after the separator in "a\"; that last empty level is skipped
    // and start then passes the end.
    while (start <= text.size()) {
        size_t end = text.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = text.size();
        if (end > start) {
            Name level;
            const LONG status = MakeName(text.substr(start, end - start), kMaxKeyNameChars, level);
            if (status != ERROR_SUCCESS)
                return status;
            out.push_back(std::move(level));
        }
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

std::u16string_view WideView(const WCHAR* text) { return text ? std::u16string_view(text) : std::u16string_view(); }

std::u16string Widen(const char* text) { return text ? KzUtf8ToUtf16(text) : std::u16string(); }

LONG CopyName(std::string_view name, char* buffer, LPDWORD size) { return CopyText(name, buffer, size); }

LONG CopyName(std::string_view name, WCHAR* buffer, LPDWORD size)
{
    const std::u16string wide = KzUtf8ToUtf16(name);
    return CopyText(std::u16string_view(wide), buffer, size);
}

// The ValueSummary statement in the store lists the same three numbers, so both must change
// together.
bool IsStringType(DWORD type) { return type == 1 || type == 2 || type == 7; }  // SZ, EXPAND_SZ, MULTI_SZ

std::string NarrowStringData(const BYTE* data, size_t size)
{
    std::u16string wide(size / 2, u'\0');
    if (!wide.empty())
        std::memcpy(wide.data(), data, wide.size() * 2);
    return KzUtf16ToUtf8(wide);
}

}  // namespace kzreg
