// Task memory: the allocator that COM callers and servers share for memory handed
// across an interface (strings from StringFromCLSID, out-parameters).
#include <cstdlib>

#include "objbase.h"

LPVOID WINAPI CoTaskMemAlloc(SIZE_T size)
{
    // A zero-byte request still gets a distinct block, as on Windows.
    return std::malloc(size ? size : 1);
}

LPVOID WINAPI CoTaskMemRealloc(LPVOID memory, SIZE_T size)
{
    if (!memory)
        return CoTaskMemAlloc(size);
    if (size == 0) {
        std::free(memory);
        return nullptr;
    }
    return std::realloc(memory, size);
}

void WINAPI CoTaskMemFree(LPVOID memory)
{
    std::free(memory);
}
