// The upscale effect that the engine's UpscaleSurface runs: its class and the settings
// that the engine sets before each run.
#pragma once

#include <unknwn.h>

#include "IKzEffect.h"

// {45173E3B-7A94-4AB3-A83D-D043D7ADB7C4}
KZ_DEFINE_GUID(CLSID_KzcUpscaleToHDEffect, 0x45173E3B, 0x7A94, 0x4AB3, 0xA8, 0x3D, 0xD0, 0x43, 0xD7, 0xAD, 0xB7, 0xC4);
// {AC42519E-5F34-46A1-BD80-BD38085B6B19}
KZ_DEFINE_GUID(IID_IkzcUpscaleToHDEffectSettings, 0xAC42519E, 0x5F34, 0x46A1, 0xBD, 0x80, 0xBD, 0x38, 0x08, 0x5B, 0x6B,
               0x19);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IkzcUpscaleToHDEffectSettings : public IUnknown
{
    // The mode, second value and third value of the engine's UpscaleSurface.
    STDMETHOD(SetMode)(ULONG mode) PURE;
    STDMETHOD(SetSecondValue)(ULONG value) PURE;
    STDMETHOD(SetThirdValue)(ULONG value) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
