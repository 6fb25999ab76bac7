// The formatting engine behind the Windows printf family: parses the format itself and
// hands each conversion, with an argument of the right type, to the C library.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace kzwin::detail {

// Collects output: counts every unit and stores those that fit in the capacity (none
// without a buffer).
template <typename Unit>
struct FormatOutput {
    Unit* buffer = nullptr;
    size_t capacity = 0;
    size_t count = 0;

    void Put(const Unit* units, size_t n)
    {
        if (buffer && count < capacity) {
            const size_t room = capacity - count;
            const size_t take = n < room ? n : room;
            for (size_t i = 0; i < take; ++i)
                buffer[count + i] = units[i];
        }
        count += n;
    }
    void Fill(Unit unit, size_t n)
    {
        if (buffer) {
            for (size_t i = count; i < capacity && i < count + n; ++i)
                buffer[i] = unit;
        }
        count += n;
    }
};

// Formats into out; the argument list is consumed.
void FormatNarrow(FormatOutput<char>& out, const char* format, va_list args);
void FormatWide(FormatOutput<char16_t>& out, const char16_t* format, va_list args);

} // namespace kzwin::detail
