// Universal-label comparison.
#include "KzUniversalLabel.h"

namespace {

// Index of the byte left out of the comparison: labels of eight or more bytes that differ only
// here compare equal.
constexpr DWORD kVersionByte = 7;

int CompareBytes(const BYTE* first, const BYTE* second, DWORD from, DWORD to)
{
    for (DWORD i = from; i < to; ++i) {
        if (first[i] != second[i]) {
            // The bytes are widened to int before subtracting, so 0x01 against 0xFF gives -254, a
            // correct sign.
            return static_cast<int>(first[i]) - static_cast<int>(second[i]);
        }
    }
    return 0;
}

}  // namespace

int KzCompareUniversalLabel(const BYTE* first, const BYTE* second, DWORD length)
{
    if (length == 0 || first == second) {
        return 0;
    }
    // Two null pointers were already equal above; a single null sorts first.
    if (first == nullptr || second == nullptr) {
        return first == nullptr ? -1 : 1;
    }
    if (length <= kVersionByte) {
        return CompareBytes(first, second, 0, length);
    }
    const int head = CompareBytes(first, second, 0, kVersionByte);
    if (head != 0) {
        return head;
    }
    return CompareBytes(first, second, kVersionByte + 1, length);
}
