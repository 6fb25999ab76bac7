// Copy engine 1: the CPU, through the engine's host buffer engine (surfaces, their
// combination and extraction, the conversion options) and audio-samples engine (audio).
// Both take the operations with their arguments unchanged and complete the contents
// themselves; without them the operations answer KZ_E_DEVICE_NOT_PRESENT.
#pragma once

#include <IKzAudioSamplesEngine.h>
#include <IKzHostBufferEngine.h>
#include <KzSmartPtr.h>

#include "copyengines/KzqCopyEngine.h"

class CKzqCPUCopy : public CKzqCopyEngine
{
public:
    // Takes the engine's host buffer engine and audio-samples engine, either possibly absent.
    explicit CKzqCPUCopy(IKzQuorEngine* engine);

    HRESULT CopySurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, IKzSurface* destination,
                        const SKzSurfaceRectangle* destinationRectangle, ULONG option1, ULONG option2) override;
    HRESULT CombineVideoAndKeySurfaces(IKzSurface* videoSource, IKzSurface* keySource, IKzSurface* destination,
                                       ULONG option, BYTE flag) override;
    HRESULT ExtractVideoAndKeySurfaces(IKzSurface* source, IKzSurface* videoDestination, IKzSurface* keyDestination,
                                       ULONG option) override;
    HRESULT CopyAudioSamples(IKzAudioSamples* source, IKzAudioSamples* destination, ULONG option) override;
    HRESULT SetConversionOptions(const SKzConversionOptions* options) override;

private:
    // The source's client data and its first records go to the destination.
    static void CopyClientData(IKzSurface* source, IKzSurface* destination);
    // A host surface of format 5 going into a Direct3D surface of format 3 marks the
    // destination buffer as waiting for its conversion (state 2).
    static HRESULT MarkConversion(IKzSurface* source, IKzSurface* destination);

    TKzSmartPtr<IKzHostBufferEngine> m_pHostBufferEngine;
    TKzSmartPtr<IKzAudioSamplesEngine> m_pAudioSamplesEngine;
};
