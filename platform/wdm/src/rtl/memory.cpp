// Memory comparison and a clearing that the compiler may not drop.
#include "kzwdm/rtl.h"

SIZE_T NTAPI RtlCompareMemory(const VOID* source1, const VOID* source2, SIZE_T length)
{
    const auto* a = static_cast<const UCHAR*>(source1);
    const auto* b = static_cast<const UCHAR*>(source2);
    SIZE_T equal = 0;
    while (equal < length && a[equal] == b[equal])
        ++equal;
    return equal;
}

PVOID KzRtlSecureZeroMemory(PVOID destination, SIZE_T length)
{
    volatile UCHAR* p = static_cast<volatile UCHAR*>(destination);
    for (SIZE_T i = 0; i < length; ++i)
        p[i] = 0;
    return destination;
}
