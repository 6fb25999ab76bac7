// The engine's play-list creator; its own operations come with it.
#pragma once

#include <unknwn.h>

// {A6BEDDE1-1BAE-4F6F-98C2-10B95EF38D81}
KZ_DEFINE_GUID(CLSID_KzPlayListCreator, 0xA6BEDDE1, 0x1BAE, 0x4F6F, 0x98, 0xC2, 0x10, 0xB9, 0x5E, 0xF3, 0x8D, 0x81);
// {ABD16B9F-50DD-4AF0-9575-0BF4CD6823DC}
KZ_DEFINE_GUID(IID_IKzPlayListCreator, 0xABD16B9F, 0x50DD, 0x4AF0, 0x95, 0x75, 0x0B, 0xF4, 0xCD, 0x68, 0x23, 0xDC);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzPlayListCreator : public IUnknown
{
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
