// Effects as the engine creates them: an effect class serves a renderer factory that
// describes the effect and makes its renderer for an engine. Only what the engine calls is
// declared: the factory's creation and description, the effect's filtering and the pool of
// its settings objects.
#pragma once

#include <cstddef>

#include <unknwn.h>

interface IKzQuorEngine;
interface IKzSurface;

// {E9615F53-9222-4254-ADD7-7DB710543AD0}
KZ_DEFINE_GUID(IID_IKzEffectSettingsPool, 0xE9615F53, 0x9222, 0x4254, 0xAD, 0xD7, 0x7D, 0xB7, 0x10, 0x54, 0x3A, 0xD0);
// {3A2EF766-312B-41BA-AE35-0220D4314415}
KZ_DEFINE_GUID(IID_IKzEffectRendererFactory, 0x3A2EF766, 0x312B, 0x41BA, 0xAE, 0x35, 0x02, 0x20, 0xD4, 0x31, 0x44,
               0x15);

constexpr ULONG KZ_EFFECT_NAME_CHARACTERS = 64;

// The description of an effect, 164 bytes, its size set by the caller.
struct SKzEffectInfo
{
    DWORD dwSize;  // 164
    CLSID clsidEffect;
    WCHAR szName[KZ_EFFECT_NAME_CHARACTERS];
    BYTE abFlags[6];  // from byte 148
    BYTE bHasCpuRenderer;  // byte 154
    BYTE bHasGpuRenderer;  // byte 155
    BYTE abReserved[8];
};

static_assert(sizeof(SKzEffectInfo) == 164);
static_assert(offsetof(SKzEffectInfo, clsidEffect) == 4);
static_assert(offsetof(SKzEffectInfo, szName) == 20);
static_assert(offsetof(SKzEffectInfo, abFlags) == 148);
static_assert(offsetof(SKzEffectInfo, bHasCpuRenderer) == 154);
static_assert(offsetof(SKzEffectInfo, bHasGpuRenderer) == 155);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// One set of an effect's settings; each effect answers its own settings interface.
interface IKzEffectSettings : public IUnknown
{
};

// The settings objects of an effect, queried from the effect.
interface IKzEffectSettingsPool : public IUnknown
{
    // A settings object with a new reference.
    STDMETHOD(GetSettings)(IKzEffectSettings** settings) PURE;
};

interface IKzEffect : public IUnknown
{
    // Renders the sources into the destination with the settings.
    STDMETHOD(UpstreamFilter)(IKzSurface* destination, ULONG sourceCount, IKzSurface* const* sources,
                              IKzEffectSettings* settings, ULONG reserved, LONG last) PURE;
};

interface IKzEffectRendererFactory : public IUnknown
{
    // A renderer of the effect for the engine, its threads at the priorities given; may
    // answer KZ_E_HW_RENDERER_CREATION_FAILED with an effect that renders without the GPU.
    STDMETHOD(CreateEffect)(IKzQuorEngine* engine, ULONG priorityCount, const ULONG* priorities,
                            IKzEffect** effect) PURE;
    // Fills the description whose size field the caller set to 164.
    STDMETHOD(GetEffectInfo)(IKzQuorEngine* engine, SKzEffectInfo* information) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
