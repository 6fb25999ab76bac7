// Bounded write into a buffer at an offset: the index tables of the ISO base media writer
// put a table's box header into their current media chunk with it once the entries are
// known. A write that would pass the buffer's end is refused, never clipped.
#pragma once

#include <winerror.h>

// Copies length bytes from source to buffer + offset, where buffer holds bufferSize bytes.
// S_OK; E_POINTER for a null buffer, or a null source with a non-zero length;
// KZ_E_OUT_OF_RANGE when offset + length passes bufferSize. Nothing is written on failure.
HRESULT KzWriteAtOffset(BYTE* buffer, DWORD bufferSize, DWORD offset, DWORD length, const void* source);
