// The scaler card as the engine makes it: created with its private interface,
// initialised with the engine, then asked for its public face.
#pragma once

#include <unknwn.h>

interface IKzQuorEngine;

// "Quor GlentHD".
// {AA31C487-D671-4F73-93DC-9A067EEA7664}
KZ_DEFINE_GUID(CLSID_KzQuorGlentHD, 0xAA31C487, 0xD671, 0x4F73, 0x93, 0xDC, 0x9A, 0x06, 0x7E, 0xEA, 0x76, 0x64);
// {D6BA6F8C-766B-4913-B6EA-956628DA7A55}
KZ_DEFINE_GUID(IID_IKzGlentHDPrivate, 0xD6BA6F8C, 0x766B, 0x4913, 0xB6, 0xEA, 0x95, 0x66, 0x28, 0xDA, 0x7A, 0x55);
// {B389E3E3-FF1E-4EF9-97D9-EEDED1B82BB7}
KZ_DEFINE_GUID(IID_IKzGlentHD, 0xB389E3E3, 0xFF1E, 0x4EF9, 0x97, 0xD9, 0xEE, 0xDE, 0xD1, 0xB8, 0x2B, 0xB7);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzGlentHD : public IUnknown
{
};

interface IKzGlentHDPrivate : public IUnknown
{
    STDMETHOD(Initialize)(IKzQuorEngine* engine) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
