// Bounded offset write.
#include "KzOffsetWrite.h"

#include <cstring>

#include "KzResultCodes.h"

HRESULT KzWriteAtOffset(BYTE* buffer, DWORD bufferSize, DWORD offset, DWORD length, const void* source)
{
    if (buffer == nullptr || (source == nullptr && length != 0)) {
        return E_POINTER;
    }
    // In 64 bits, so that offset + length cannot wrap below the size.
    if (static_cast<ULONGLONG>(offset) + length > bufferSize) {
        return KZ_E_OUT_OF_RANGE;
    }
    if (length != 0) {
        std::memmove(buffer + offset, source, length);
    }
    return S_OK;
}
