// The engine's compositor and the renderer factory the engine makes it with. The
// compositor's own operations come with it.
#pragma once

#include <unknwn.h>

interface IKzQuorEngine;

// {F405C842-B680-496D-96B0-79F90B766EB4}
KZ_DEFINE_GUID(CLSID_KzCompositorRendererFactory, 0xF405C842, 0xB680, 0x496D, 0x96, 0xB0, 0x79, 0xF9, 0x0B, 0x76, 0x6E,
               0xB4);
// {3BC681AE-4087-40D7-8CA7-53AFE7C7D3A6}
KZ_DEFINE_GUID(IID_IKzCompositorRendererFactory, 0x3BC681AE, 0x4087, 0x40D7, 0x8C, 0xA7, 0x53, 0xAF, 0xE7, 0xC7, 0xD3,
               0xA6);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzCompositor : public IUnknown
{
};

interface IKzCompositorRendererFactory : public IUnknown
{
    // The engine passes 1 and 1 first. May answer KZ_E_HW_RENDERER_CREATION_FAILED
    // together with a compositor that renders without the GPU.
    STDMETHOD(CreateCompositorRenderer)(ULONG first, ULONG second, IKzQuorEngine* engine, ULONG count,
                                        const ULONG* priorities, IKzCompositor** compositor) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
