// The engine's copy engine manager: owns one copy engine per transfer method code and
// carries out the engine's copy, combination, extraction, scaling, de-interlacing and
// audio operations. It picks the engine (a surface's destination memory names it, audio
// follows the memory locations of both sides), clips the rectangles and calls the engine;
// an operation that stops before an engine was called completes all its contents with the
// failure (read completion of every source, write completion with the failure as last
// error of every destination) and returns it. After a successful operation into a surface
// the destination's buffer is told that its content changed.
//
// The engine table and the audio-samples engine are set once, by CreateCopyEngines, and
// only read afterwards: any thread may call the operations at the same time.
#pragma once

#include <IKzAudioSamplesEngine.h>
#include <KzSmartPtr.h>

#include "copyengines/KzqCopyEngine.h"

struct SKzAudioSamplesFormat;
struct SKzaVolumeRamp;

// Transfer method codes: the index of the engine that moves media into a memory.
enum EKzqTransferMethod : ULONG
{
    keKzqTransferNone = 0,
    keKzqTransferCPU = 1,
    keKzqTransferFXDMA = 2,
    keKzqTransferGraphicEngine = 3,
    keKzqTransferIODMA = 4,
    keKzqTransferLQScaler = 5,
    keKzqTransferGraphicEngine2 = 6,
};

constexpr ULONG KZQ_COPY_ENGINE_COUNT = 7;

class CKzqCopyEngineManager
{
public:
    CKzqCopyEngineManager();
    CKzqCopyEngineManager(const CKzqCopyEngineManager&) = delete;
    CKzqCopyEngineManager& operator=(const CKzqCopyEngineManager&) = delete;
    virtual ~CKzqCopyEngineManager();

    // Builds the engines over the engine's components (which must exist by then) and takes
    // the engine's audio-samples engine. Called once; an engine that cannot be made leaves
    // its slot empty.
    void CreateCopyEngines(IKzQuorEngine* engine);
    // Destroys the engines in index order, then lets the audio-samples engine go.
    void DestroyCopyEngines();

    // The engine of a transfer method code, or null.
    CKzqCopyEngine* GetCopyEngine(ULONG transferMethod) const;

    HRESULT ApplyVolume(IKzAudioSamples* source, IKzAudioSamples* destination, const SKzaVolumeRamp* ramps,
                        ULONG rampCount, ULONG engineIndex);
    HRESULT CopyAudioSamples(IKzAudioSamples* source, IKzAudioSamples* destination, ULONG engineIndex);
    HRESULT CopyAudioSamplesMonoToStereo(IKzAudioSamples* firstSource, IKzAudioSamples* secondSource,
                                         IKzAudioSamples* destination, ULONG engineIndex);
    HRESULT CopyAudioSamplesStereoToMono(IKzAudioSamples* source, IKzAudioSamples* firstDestination,
                                         IKzAudioSamples* secondDestination, ULONG engineIndex);
    HRESULT CopyAudioSamplesMonoToMux(IKzAudioSamples* const* sources, ULONG sourceCount,
                                      IKzAudioSamples* destination, const SKzaVolumeRamp* ramps, ULONG rampCount,
                                      ULONG engineIndex);
    HRESULT CopyAudioSamplesStereoToMux(IKzAudioSamples* const* sources, ULONG sourceCount,
                                        IKzAudioSamples* destination, const SKzaVolumeRamp* ramps, ULONG rampCount,
                                        ULONG engineIndex);
    HRESULT CopyAudioSamplesMuxToMono(IKzAudioSamples* source, IKzAudioSamples* const* destinations,
                                      ULONG destinationCount, const SKzaVolumeRamp* ramps, ULONG rampCount,
                                      ULONG engineIndex);
    HRESULT CopyAudioSamplesMuxToStereo(IKzAudioSamples* source, IKzAudioSamples* const* destinations,
                                        ULONG destinationCount, const SKzaVolumeRamp* ramps, ULONG rampCount,
                                        ULONG engineIndex);
    HRESULT CopySurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, IKzSurface* destination,
                        const SKzSurfaceRectangle* destinationRectangle, ULONG option1, ULONG option2);
    HRESULT ScaleSurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, ULONG parameter1,
                         IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle, ULONG parameter2,
                         ULONG parameter3, const ULONG* values, ULONG parameter4);
    HRESULT ScaleSurfaceWithPolarity(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                     IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle,
                                     const ULONG* values, ULONG parameter1, ULONG parameter2, ULONG parameter3,
                                     ULONG parameter4);
    HRESULT DeinterlaceSurface(IKzSurface* firstSource, IKzSurface* secondSource, ULONG parameterA,
                               IKzSurface* destination, ULONG parameterB, IUnknown* context, ULONG mode,
                               ULONG parameterC);
    HRESULT ExtractVideoAndKeySurfaces(IKzSurface* source, IKzSurface* videoDestination, IKzSurface* keyDestination,
                                       ULONG option);
    HRESULT DuplicateAudioSamples(IKzAudioSamples* source, ULONG sourceOffset, IKzAudioSamples* destination,
                                  ULONG destinationOffset, ULONG length, ULONG engineIndex);
    HRESULT SetConversionOptions(const SKzConversionOptions* options);
    HRESULT CombineVideoAndKeySurfaces(IKzSurface* videoSource, IKzSurface* keySource, IKzSurface* destination,
                                       ULONG option, BYTE flag);
    HRESULT CreateAudioResampler(const SKzAudioSamplesFormat* sourceFormat,
                                 const SKzAudioSamplesFormat* destinationFormat, IUnknown** resampler,
                                 ULONG engineIndex);
    HRESULT ProcessAudioResampler(IKzAudioSamples* source, IKzAudioSamples* destination, LONG mode,
                                  IUnknown* resampler, ULONG engineIndex);

    // Hands the 3D device to every engine, in index order, and takes it back; S_OK.
    HRESULT AttachGraphicDevice(IKzQuor3DDevice* device);
    HRESULT DetachGraphicDevice();

private:
    // The transfer method that destination gives for source, with the engine of that code.
    HRESULT FindEngine(IKzSurface* source, IKzSurface* destination, ULONG* transferMethod,
                       CKzqCopyEngine** engine) const;
    // The engine of a video transfer and a key transfer that must go the same way (each
    // method as its destination gives it for its source): KZ_E_INVALID_POINTER for a null
    // surface, KZ_E_FAIL for one without surface memory or when the two methods differ,
    // KZ_E_DEVICE_NOT_PRESENT when no engine serves them.
    HRESULT FindVideoAndKeyEngine(IKzSurface* videoSource, IKzSurface* videoDestination, IKzSurface* keySource,
                                  IKzSurface* keyDestination, CKzqCopyEngine** engine) const;
    // Tells the destination's buffer that its pixels changed; the result of the query.
    static HRESULT NotifyContentChanged(IKzSurface* destination);
    // The two memories of a scaling, and both rectangles clipped by them; the failure is
    // already signalled.
    HRESULT PrepareScale(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, IKzSurface* destination,
                         const SKzSurfaceRectangle* destinationRectangle, SKzSurfaceRectangle* clippedSource,
                         SKzSurfaceRectangle* clippedDestination);
    // The transfer method of audio between the two memory locations: 4 between on-board
    // and host memory, 1 otherwise.
    static HRESULT AudioTransferMethod(IKzAudioSamples* source, IKzAudioSamples* destination, ULONG* transferMethod);
    // The location rule of the audio-samples engine's operations: S_OK only when the engine
    // is there and the locations suit it, KZ_E_DEVICE_NOT_PRESENT without it once the
    // locations pass; the operations that take it call the engine only after its S_OK.
    HRESULT CheckHostAudio(IKzAudioSamples* source, IKzAudioSamples* destination) const;

    CKzqCopyEngine* m_apEngines[KZQ_COPY_ENGINE_COUNT];
    TKzSmartPtr<IKzAudioSamplesEngine> m_pAudioSamplesEngine;
};
