// One long-GOP group of pictures as its codec described it. Callers only hold it beside the
// compressed group and hand it back to the codec; apart from the two counts it is opaque.
#pragma once

#include <unknwn.h>

// {90539F49-DE56-46CD-810A-5C2BC669E1B4}
KZ_DEFINE_GUID(IID_IKzGroupOfPicturesDescriptor, 0x90539F49, 0xDE56, 0x46CD, 0x81, 0x0A, 0x5C, 0x2B, 0xC6, 0x69, 0xE1,
               0xB4);

// The counts of a group; the caller sets the size.
struct SKzGOPInfo
{
    DWORD dwSize;
    ULONG ulReferencePictureCount;
    ULONG ulPictureCount;
};

static_assert(sizeof(SKzGOPInfo) == 12);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzGroupOfPicturesDescriptor : public IUnknown
{
    // Writes the reference-picture and picture counts; leaves the size alone.
    STDMETHOD(GetInfo)(SKzGOPInfo* info) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
