// The abstractor factory that makes the engine's audio-samples engine.
#pragma once

#include <IKzAudioSamplesEngine.h>

interface IKzQuorEngine;

// "OrluneVideo Quor AudioSamplesEngine Abstractor Factory".
// {8A1F29DA-075D-4802-A859-E10C5B44E9C5}
KZ_DEFINE_GUID(CLSID_KzqAudioSamplesEngineAbstractorFactory, 0x8A1F29DA, 0x075D, 0x4802, 0xA8, 0x59, 0xE1, 0x0C, 0x5B,
               0x44, 0xE9, 0xC5);
// {02C0334C-421A-4BE2-9E8A-7C6C6E39B5C0}
KZ_DEFINE_GUID(IID_IKzqAudioSamplesEngineFactory, 0x02C0334C, 0x421A, 0x4BE2, 0x9E, 0x8A, 0x7C, 0x6C, 0x6E, 0x39, 0xB5,
               0xC0);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzqAudioSamplesEngineFactory : public IUnknown
{
    // One abstractor over count audio-samples engines, one per priority given.
    STDMETHOD(CreateAudioSamplesEngineAbstractor)(IKzQuorEngine* engine, ULONG count, const ULONG* priorities,
                                                  IKzAudioSamplesEngine** engineOut) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
