// Bounded 8-bit strings and the conversions to and from wide text.
#include "KzkString.h"

#include <cstdio>
#include <cstring>

// Keeps text inside a caller's buffer, cutting whatever does not fit, and converts between 8-bit
// and wide text. Attach borrows the buffer and must come first; the other methods do nothing
// without one. The capacity leaves out the terminator: size 8 allows 7 characters, while size 0
// takes the length of the text already there, which must therefore be terminated.
void CKzkStringBuffer::Attach(char* buffer, ULONG size)
{
    m_buffer = buffer;
    if (buffer == nullptr)
        m_capacity = 0;
    else if (size == 0)
        m_capacity = static_cast<ULONG>(std::strlen(buffer));
    else
        m_capacity = size - 1;
}

ULONG CKzkStringBuffer::Length() const
{
    return m_buffer == nullptr ? 0 : static_cast<ULONG>(strnlen(m_buffer, m_capacity));
}

void CKzkStringBuffer::Clear()
{
    if (m_buffer != nullptr)
        m_buffer[0] = 0;
}

void CKzkStringBuffer::Assign(const char* text)
{
    if (m_buffer == nullptr || text == m_buffer)
        return;
    if (text == nullptr) {
        Clear();
        return;
    }
    size_t length = strnlen(text, m_capacity);
    std::memmove(m_buffer, text, length);
    m_buffer[length] = 0;
}

void CKzkStringBuffer::Append(const char* text)
{
    if (m_buffer == nullptr || text == nullptr)
        return;
    ULONG length = Length();
    // Length never exceeds the capacity, so the subtraction cannot wrap: with capacity 7 and 5
    // characters present, at most 2 are added.
    size_t count = strnlen(text, m_capacity - length);
    std::memmove(m_buffer + length, text, count);
    m_buffer[length + count] = 0;
}

void CKzkStringBuffer::Format(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    FormatV(format, arguments);
    va_end(arguments);
}

void CKzkStringBuffer::FormatV(const char* format, va_list arguments)
{
    if (m_buffer == nullptr)
        return;
    if (format == nullptr) {
        Clear();
        return;
    }
    std::vsnprintf(m_buffer, static_cast<size_t>(m_capacity) + 1, format, arguments);
    m_buffer[m_capacity] = 0;
}

void CKzkStringBuffer::AppendNumber(LONG value)
{
    char number[16];
    std::snprintf(number, sizeof(number), "%d", static_cast<int>(value));
    Append(number);
}

// Stops at the capacity and then writes the terminator, so out needs capacity + 1 elements. Null
// text gives an empty result.
ULONG KzkNarrowToWide(const char* text, WCHAR* out, ULONG capacity)
{
    if (out == nullptr)
        return 0;
    ULONG count = 0;
    if (text != nullptr) {
        for (; count < capacity && text[count] != 0; ++count)
            out[count] = static_cast<WCHAR>(static_cast<unsigned char>(text[count]));
    }
    out[count] = 0;
    return count;
}

ULONG KzkNarrowToCounted(const char* text, WCHAR* out, ULONG capacity, UNICODE_STRING* counted)
{
    const ULONG length = KzkNarrowToWide(text, out, capacity);
    counted->Buffer = out;
    counted->Length = static_cast<USHORT>(length * sizeof(WCHAR));
    counted->MaximumLength = static_cast<USHORT>((capacity + 1) * sizeof(WCHAR));
    return length;
}

// Reads at most maximumCharacters, so the source may lack a terminator; out needs capacity + 1
// bytes. Characters from 0x80 up become question marks.
ULONG KzkWideToNarrow(const WCHAR* text, ULONG maximumCharacters, char* out, ULONG capacity)
{
    if (out == nullptr)
        return 0;
    ULONG count = 0;
    if (text != nullptr) {
        for (; count < capacity && count < maximumCharacters && text[count] != 0; ++count)
            out[count] = text[count] < 0x80 ? static_cast<char>(text[count]) : '?';
    }
    out[count] = 0;
    return count;
}

ULONG KzkWideLength(const WCHAR* text, ULONG maximum)
{
    ULONG count = 0;
    if (text != nullptr) {
        while (count < maximum && text[count] != 0)
            ++count;
    }
    return count;
}
