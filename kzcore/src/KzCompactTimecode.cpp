#include "KzCompactTimecode.h"

namespace {

// Bits [first, first + count) of value moved to start at bit to.
constexpr ULONGLONG Move(ULONGLONG value, unsigned first, unsigned count, unsigned to)
{
    return ((value >> first) & ((1ULL << count) - 1)) << to;
}

} // namespace

HRESULT KzCompactToPackedTimecode(ULONGLONG compact, ULONGLONG* packed)
{
    if (packed == nullptr)
        return E_POINTER;
    *packed = Move(compact, 0, 6, 0)  // frames
              | Move(compact, 6, 7, 8)  // seconds
              | Move(compact, 13, 7, 16)  // minutes
              | Move(compact, 20, 6, 24)  // hours
              | Move(compact, 26, 2, 6)  // drop-frame flag and the flag of bit 7
              | Move(compact, 28, 1, 15) | Move(compact, 29, 1, 23) | (compact & ~((1ULL << 30) - 1));
    return S_OK;
}
