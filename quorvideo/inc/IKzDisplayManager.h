// The display manager of the profiles with display outputs; its private interface takes
// the engine once the engine's components exist.
#pragma once

#include <unknwn.h>

interface IKzQuorEngine;

// {3F527B8A-E12A-45C9-984B-F615ABD88BAC}
KZ_DEFINE_GUID(CLSID_KzDisplayManager, 0x3F527B8A, 0xE12A, 0x45C9, 0x98, 0x4B, 0xF6, 0x15, 0xAB, 0xD8, 0x8B, 0xAC);
// {D1CB959D-1248-4634-A44A-E814ECDC6B86}
KZ_DEFINE_GUID(IID_IKzDisplayManager, 0xD1CB959D, 0x1248, 0x4634, 0xA4, 0x4A, 0xE8, 0x14, 0xEC, 0xDC, 0x6B, 0x86);
// {38397E85-D585-443B-ABDD-0B77293F9BA3}
KZ_DEFINE_GUID(IID_IKzDisplayManagerPrivate, 0x38397E85, 0xD585, 0x443B, 0xAB, 0xDD, 0x0B, 0x77, 0x29, 0x3F, 0x9B,
               0xA3);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzDisplayManager : public IUnknown
{
};

interface IKzDisplayManagerPrivate : public IUnknown
{
    // Operations the engine does not call.
    STDMETHOD(Reserved3)() PURE;
    STDMETHOD(Reserved4)() PURE;
    STDMETHOD(Reserved5)() PURE;
    STDMETHOD(Reserved6)() PURE;
    STDMETHOD(SetEngine)(IKzQuorEngine* engine) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
