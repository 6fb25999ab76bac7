// Bounded 8-bit strings: every operation keeps the text within the capacity and
// terminated.
#pragma once

#include <wdm.h>

class CKzkStringBuffer {
public:
    CKzkStringBuffer() = default;
    CKzkStringBuffer(char* buffer, ULONG size) { Attach(buffer, size); }

    // Size 0 takes the current string length as the capacity, size 1 gives capacity 0,
    // larger sizes give size - 1.
    void Attach(char* buffer, ULONG size);
    // Copies at most the capacity and terminates (nothing when text is the buffer itself).
    void Assign(const char* text);
    // Appends what fits; a full buffer stays unchanged.
    void Append(const char* text);
    // Formats into the buffer, cut at the capacity.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list arguments);
    // Appends the "%d" form.
    void AppendNumber(LONG value);
    ULONG Length() const;
    void Clear();
    char* GetBuffer() const { return m_buffer; }
    ULONG Capacity() const { return m_capacity; }

private:
    char* m_buffer = nullptr;
    ULONG m_capacity = 0;
};

// A string buffer with inline storage for the capacity and its terminator.
template <ULONG N = 64>
class CKzkFixedString : public CKzkStringBuffer {
public:
    CKzkFixedString() : CKzkStringBuffer(m_storage, N + 1) { m_storage[0] = 0; }
    explicit CKzkFixedString(const char* text) : CKzkFixedString() { Assign(text); }
    CKzkFixedString(const CKzkFixedString& other) : CKzkFixedString() { Assign(other.GetBuffer()); }
    CKzkFixedString& operator=(const CKzkFixedString& other)
    {
        Assign(other.GetBuffer());
        return *this;
    }

private:
    char m_storage[N + 1];
};

// Bounded conversions between 8-bit text and wide text (characters outside 7-bit ASCII
// become '?' on the way down). The destination holds capacity characters plus the
// terminator; both always end terminated. They return the characters written.
ULONG KzkNarrowToWide(const char* text, WCHAR* out, ULONG capacity);
ULONG KzkWideToNarrow(const WCHAR* text, ULONG maximumCharacters, char* out, ULONG capacity);
// KzkNarrowToWide into out, described by a counted string over out (its maximum the whole
// buffer of capacity characters plus the terminator).
ULONG KzkNarrowToCounted(const char* text, WCHAR* out, ULONG capacity, UNICODE_STRING* counted);
// Characters of a terminated wide text, at most maximum.
ULONG KzkWideLength(const WCHAR* text, ULONG maximum);
