// Narrow-to-wide conversion.
#include "KzNarrowToWide.h"

#include <cstdlib>
#include <vector>

// Decodes by the current C locale and stops at the first zero byte in the text; a byte sequence
// invalid in that locale makes the whole result empty.
std::u16string KzNarrowToWide(std::string text)
{
    // At most one wide character per byte; the extra element holds the terminator.
    std::vector<wchar_t> wide(text.size() + 1, L'\0');
    const size_t count = std::mbstowcs(wide.data(), text.c_str(), text.size());
    if (count == static_cast<size_t>(-1)) {
        return {};
    }

    std::u16string result;
    result.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const char32_t c = static_cast<char32_t>(wide[i]);
        // A character above 0xFFFF becomes a surrogate pair: 0x1F600 gives 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            result.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(c));
        }
    }
    return result;
}
