// Pools of surfaces and audio samples without memory of their own: each content handed out
// points at the caller's memory, given as a user-buffer description, until it comes home.
// The caller keeps that memory valid until the content's reads and writes are done and it
// has come home.
#pragma once

#include "IKzAudioSamples.h"
#include "IKzSurface.h"
#include "IKzqAVContentPool.h"

// {50B9887D-0E11-4B28-9DCF-CF1DA75E09B5}
KZ_DEFINE_GUID(IID_IKzqSurfacePoolManagerUserBuffer, 0x50B9887D, 0x0E11, 0x4B28, 0x9D, 0xCF, 0xCF, 0x1D, 0xA7, 0x5E,
               0x09, 0xB5);
// {D107D077-1CB3-4C07-BC72-4D3D9DF924BB}
KZ_DEFINE_GUID(IID_IKzqAudioSamplesPoolManagerUserBuffer, 0xD107D077, 0x1CB3, 0x4C07, 0xBC, 0x72, 0x4D, 0x3D, 0x9D,
               0xF9, 0x24, 0xBB);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// A request keeps a copy of the description: it is served with the description given at
// request time.
interface IKzqSurfacePoolManagerUserBuffer : public IKzqAVContentPool
{
    STDMETHOD(GetSurface)(const SKzUserSurfaceDescription* description, IKzSurface** surface) PURE;
    STDMETHOD(WaitForSurface)(const SKzUserSurfaceDescription* description, ULONG timeOut,
                              IKzSurface** surface) PURE;
    STDMETHOD(RequestSurface)(const SKzUserSurfaceDescription* description, IKzAVContentReceiver* receiver) PURE;
};

interface IKzqAudioSamplesPoolManagerUserBuffer : public IKzqAVContentPool
{
    STDMETHOD(GetAudioSamples)(const SKzUserAudioSamplesDescription* description,
                               IKzAudioSamples** audioSamples) PURE;
    STDMETHOD(WaitForAudioSamples)(const SKzUserAudioSamplesDescription* description, ULONG timeOut,
                                   IKzAudioSamples** audioSamples) PURE;
    STDMETHOD(RequestAudioSamples)(const SKzUserAudioSamplesDescription* description,
                                   IKzAVContentReceiver* receiver) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
