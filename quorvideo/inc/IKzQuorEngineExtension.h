// The engine's optional extension: an object of a class that no deliverable of the system
// serves, which the engine creates by class identifier when it is installed and gives the
// engine once. Surfaces, audio samples and AV-content pools tell it of their creation and
// destruction; every caller tests for it and does nothing when it is absent.
#pragma once

#include <unknwn.h>

// {19A020FD-5684-40E7-884D-604FFB2BEC37}
KZ_DEFINE_GUID(CLSID_KzQuorEngineExtension, 0x19A020FD, 0x5684, 0x40E7, 0x88, 0x4D, 0x60, 0x4F, 0xFB, 0x2B, 0xEC, 0x37);
// {BAC87EA1-28AB-4A1D-96AC-E060B339F2FD}
KZ_DEFINE_GUID(IID_IKzQuorEngineExtension, 0xBAC87EA1, 0x28AB, 0x4A1D, 0x96, 0xAC, 0xE0, 0x60, 0xB3, 0x39, 0xF2, 0xFD);

interface IKzQuorEngine;
interface IKzAVContentPoolManager;
interface IKzSurface;
interface IKzAudioSamples;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// The engine does not use the results of the notices (operations 3 to 8).
interface IKzQuorEngineExtension : public IUnknown
{
    // Called by the engine once after it created the extension.
    STDMETHOD(SetEngine)(IKzQuorEngine* engine) PURE;
    // Called by the engine at its teardown, before it releases the extension.
    STDMETHOD(OnEngineDestroyed)(IKzQuorEngine* engine) PURE;
    // At the end of a pool manager's construction; the pool then holds one reference.
    STDMETHOD(OnPoolCreated)(IKzAVContentPoolManager* pool, IKzQuorEngine* engine) PURE;
    // When the pool manager is torn down; the pool then releases its reference.
    STDMETHOD(OnPoolDestroyed)(IKzAVContentPoolManager* pool, IKzQuorEngine* engine) PURE;
    // Once a surface is fully built; the surface then holds one reference.
    STDMETHOD(OnSurfaceCreated)(IKzSurface* surface, IKzQuorEngine* engine) PURE;
    // When the surface is destroyed, with a value the surface passes through; the surface
    // then releases its reference.
    STDMETHOD(OnSurfaceDestroyed)(IKzSurface* surface, IKzQuorEngine* engine, ULONG_PTR value) PURE;
    // Once audio samples are built; they then hold one reference.
    STDMETHOD(OnAudioSamplesCreated)(IKzAudioSamples* audioSamples, IKzQuorEngine* engine) PURE;
    // When the audio samples are destroyed; they then release their reference.
    STDMETHOD(OnAudioSamplesDestroyed)(IKzAudioSamples* audioSamples, IKzQuorEngine* engine) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
