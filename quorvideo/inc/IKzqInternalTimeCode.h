// The internal timecode that the file writer generates for a frame and attaches to the
// frame's surface as a custom object, under the interface's own identifier.
#pragma once

#include <cstddef>

#include <unknwn.h>

// {DDE26E5E-E9AF-446D-B620-1701262BFED8}: the interface, and the custom-object GUID under
// which the file writer attaches the object to a surface.
KZ_DEFINE_GUID(IID_IKzqInternalTimeCode, 0xDDE26E5E, 0xE9AF, 0x446D, 0xB6, 0x20, 0x17, 0x01, 0x26, 0x2B, 0xFE, 0xD8);

struct SKzqInternalTimeCodeInfo
{
    DWORD dwSize;  // 24
    DWORD dwReserved;
    ULONGLONG ui64TimeCode;  // a compact timecode word
    BYTE bStart;
    BYTE bSecond;
    BYTE abUnused[6];
};

static_assert(sizeof(SKzqInternalTimeCodeInfo) == 24);
static_assert(offsetof(SKzqInternalTimeCodeInfo, ui64TimeCode) == 8);
static_assert(offsetof(SKzqInternalTimeCodeInfo, bStart) == 16);
static_assert(offsetof(SKzqInternalTimeCodeInfo, bSecond) == 17);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzqInternalTimeCode : public IUnknown
{
    // Copies the object's whole record, whatever the caller's size word.
    STDMETHOD(GetTimeCodeInfo)(SKzqInternalTimeCodeInfo* info) PURE;
    // Copies the caller's 24 bytes into the object.
    STDMETHOD(SetTimeCodeInfo)(const SKzqInternalTimeCodeInfo* info) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
