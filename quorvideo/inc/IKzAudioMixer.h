// The engine's audio mixer and the factory the engine makes it with. The mixer's own
// operations come with the audio mixer; the engine only holds it and hands it out.
#pragma once

#include <unknwn.h>

interface IKzQuorEngine;

// {992CACF6-9CBF-4E86-8F7F-04A7D264BCE9}
KZ_DEFINE_GUID(CLSID_KzqAudioMixerFactory, 0x992CACF6, 0x9CBF, 0x4E86, 0x8F, 0x7F, 0x04, 0xA7, 0xD2, 0x64, 0xBC, 0xE9);
// {B0967084-4C5D-4D13-BD6F-C06691F0FAFD}
KZ_DEFINE_GUID(IID_IKzqAudioMixerFactory, 0xB0967084, 0x4C5D, 0x4D13, 0xBD, 0x6F, 0xC0, 0x66, 0x91, 0xF0, 0xFA, 0xFD);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzAudioMixer : public IUnknown
{
};

interface IKzqAudioMixerFactory : public IUnknown
{
    // A mixer for the engine whose workers run at the count priorities given.
    STDMETHOD(CreateAudioMixer)(IKzQuorEngine* engine, ULONG count, const ULONG* priorities,
                                IKzAudioMixer** mixer) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
