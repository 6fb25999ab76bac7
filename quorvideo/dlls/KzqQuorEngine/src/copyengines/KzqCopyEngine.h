// The base of the engine's copy engines: one means of moving media between memories (the
// CPU, DMA through the effects card or the transfer driver, the 3D device, the LQ scaler
// and de-interlacer). Each engine implements the operations its means can carry out; the
// others answer KZ_E_NOT_IMPLEMENTED.
//
// Completion contract: an engine that cannot start an operation completes its contents
// with the routines below (read completion of every source, write completion with the
// failure as last error of every destination) and returns the failure; once a driver or a
// component has accepted a transfer, that party completes the contents.
#pragma once

#include <unknwn.h>

interface IKzQuorEngine;
interface IKzQuor3DDevice;
interface IKzSurface;
interface IKzAudioSamples;
struct SKzSurfaceRectangle;
struct SKzConversionOptions;

class CKzqCopyEngine
{
public:
    // The engine is kept without a reference: the engine owns its copy engines.
    explicit CKzqCopyEngine(IKzQuorEngine* engine) : m_pEngine(engine) {}
    CKzqCopyEngine(const CKzqCopyEngine&) = delete;
    CKzqCopyEngine& operator=(const CKzqCopyEngine&) = delete;
    virtual ~CKzqCopyEngine() = default;

    virtual HRESULT CopySurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle,
                                ULONG option1, ULONG option2);
    virtual HRESULT CombineVideoAndKeySurfaces(IKzSurface* videoSource, IKzSurface* keySource,
                                               IKzSurface* destination, ULONG option, BYTE flag);
    virtual HRESULT ExtractVideoAndKeySurfaces(IKzSurface* source, IKzSurface* videoDestination,
                                               IKzSurface* keyDestination, ULONG option);
    virtual HRESULT CopyAudioSamples(IKzAudioSamples* source, IKzAudioSamples* destination, ULONG option);
    virtual HRESULT ScaleSurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, ULONG parameter1,
                                 IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle,
                                 ULONG parameter2, ULONG parameter3, const ULONG* values, ULONG parameter4);
    virtual HRESULT DeinterlaceSurface(IKzSurface* firstSource, IKzSurface* secondSource, ULONG parameterA,
                                       IKzSurface* destination, ULONG parameterB, IUnknown* context, ULONG mode,
                                       ULONG parameterC);
    virtual HRESULT ScaleSurfaceWithPolarity(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                             IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle,
                                             const ULONG* values, ULONG parameter1, ULONG parameter2,
                                             ULONG parameter3, ULONG parameter4);
    virtual HRESULT SetConversionOptions(const SKzConversionOptions* options);
    // S_OK without effect unless the engine works through the 3D device.
    virtual HRESULT AttachGraphicDevice(IKzQuor3DDevice* device);
    virtual HRESULT DetachGraphicDevice();

    // The completion routines of the operations that stop before anyone took charge of
    // their contents. Each content is asked for IKzAVContent; null contents are skipped.
    // A destination takes the code as its last error before its write completion, so
    // that a party woken by the completion finds the error.
    static void SignalCopyCompletion(IUnknown* source, IUnknown* destination, HRESULT code);
    static void SignalCombineCompletion(IUnknown* videoSource, IUnknown* keySource, IUnknown* destination,
                                        HRESULT code);
    static void SignalExtractCompletion(IUnknown* source, IUnknown* videoDestination, IUnknown* keyDestination,
                                        HRESULT code);
    static void SignalReadCompletion(IUnknown* source);
    static void SignalWriteFailure(IUnknown* destination, HRESULT code);

protected:
    IKzQuorEngine* GetEngine() const { return m_pEngine; }

private:
    IKzQuorEngine* const m_pEngine;
};
