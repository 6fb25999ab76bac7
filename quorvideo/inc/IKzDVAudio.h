// The engine's DV audio and frame properties, two faces of one component, and the
// abstractor factory the engine makes them with. Their own operations come with the DV
// audio abstractor.
#pragma once

#include <unknwn.h>

interface IKzQuorEngine;

// "OrluneVideo Quor DVAudio Abstractor Factory".
// {91AF13EC-CA5E-41E3-89C0-E9593DDD4004}
KZ_DEFINE_GUID(CLSID_KzqDVAudioAbstractorFactory, 0x91AF13EC, 0xCA5E, 0x41E3, 0x89, 0xC0, 0xE9, 0x59, 0x3D, 0xDD, 0x40,
               0x04);
// {F1A74092-7B48-4CC4-BEA0-05653D648857}
KZ_DEFINE_GUID(IID_IKzDVAudioAbstractorFactory, 0xF1A74092, 0x7B48, 0x4CC4, 0xBE, 0xA0, 0x05, 0x65, 0x3D, 0x64, 0x88,
               0x57);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzDVAudio : public IUnknown
{
};

interface IKzFrameProperties : public IUnknown
{
};

interface IKzDVAudioAbstractorFactory : public IUnknown
{
    // Both faces of one abstractor over count DV audio services, each with its own
    // reference.
    STDMETHOD(CreateDVAudioAbstractor)(IKzQuorEngine* engine, ULONG count, const ULONG* priorities,
                                       IKzDVAudio** dvAudio, IKzFrameProperties** frameProperties) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
