/*
 * Carries out surface and audio copies by handing them to two components of the engine, fetched
 * once at construction. A surface copy first passes the client data on and marks a destination
 * that needs conversion, then gives the unchanged arguments to the host buffer engine.
 * Combination, extraction and audio go straight to their component. When a call stops before that
 * hand-over, its contents are completed here with the failure; after it, the component's result is
 * returned and nothing is signalled here, so that contents are not completed twice.
 */
#include "copyengines/KzqCPUCopy.h"

#include <IKzQuorEngine.h>
#include <IKzAudioSamples.h>
#include <IKzSurface.h>
#include <KzResultCodes.h>

#include "contents/KzqSurfaceDescriptions.h"

namespace {

constexpr ULONG kHostSurfaceFormat = 5;
constexpr ULONG kGraphicSurfaceFormat = 3;
constexpr ULONG kBufferStateConverting = 2;

// Memory allocated by the engine and a caller's own memory count alike as the source of a
// conversion.
bool IsHostLocation(ULONG location)
{
    return location == keKzMemoryHost || location == keKzMemoryUser;
}

}  // namespace

CKzqCPUCopy::CKzqCPUCopy(IKzQuorEngine* engine) : CKzqCopyEngine(engine)
{
    // A getter of an absent component leaves its member empty.
    if (engine == nullptr)
        return;
    // Both components are asked for only here, so one that appears later is not picked up by this
    // object.
    engine->GetHostBufferEngine(&m_pHostBufferEngine);
    engine->GetAudioSamplesEngine(&m_pAudioSamplesEngine);
}

void CKzqCPUCopy::CopyClientData(IKzSurface* source, IKzSurface* destination)
{
    ULONGLONG value = 0;
    ULONG length = 0;
    // A length of 0 means there is nothing to hand on, and the destination then keeps the client
    // data it had. The upper limit protects the fixed array below: a length equal to
    // KZ_MAX_SURFACE_CLIENT_RECORDS fills it exactly, one more would write past its end.
    if (FAILED(source->GetClientData(&value, &length)) || length < 1 || length > KZ_MAX_SURFACE_CLIENT_RECORDS)
        return;
    SKzSurfaceClientRecord records[KZ_MAX_SURFACE_CLIENT_RECORDS];
    const HRESULT read = source->GetClientRecords(records, length);
    destination->SetClientData(value, length);
    // Records that could not be read are not handed on.
    if (SUCCEEDED(read))
        destination->SetClientRecords(records, length);
}

HRESULT CKzqCPUCopy::MarkConversion(IKzSurface* source, IKzSurface* destination)
{
    SKzSurfaceDescription from;
    SKzSurfaceDescription to;
    HRESULT hr = KzqDescribeSurfacePair(source, destination, &from, &to);
    if (FAILED(hr))
        return hr;
    // All four conditions must hold. Format 5 in user memory going to format 3 in
    // keKzMemoryGraphicDX1 is marked; the same source going to a destination of format 5 is not,
    // and the copy proceeds unmarked with S_OK.
    if (from.ulSurfaceFormat != kHostSurfaceFormat || to.ulSurfaceFormat != kGraphicSurfaceFormat ||
        !IsHostLocation(from.ulMemoryLocation) || to.ulMemoryLocation != keKzMemoryGraphicDX1)
        return S_OK;
    TKzSmartPtr<IKzSurfaceMemoryBuffer> buffer;
    hr = destination->QueryInterface(IID_IKzSurfaceMemoryBuffer, reinterpret_cast<void**>(&buffer));
    if (FAILED(hr))
        return hr;
    if (!buffer)
        return KZ_E_FAIL;
    buffer->SetBufferState(kBufferStateConverting);
    return S_OK;
}

HRESULT CKzqCPUCopy::CopySurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                 IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle,
                                 ULONG option1, ULONG option2)
{
    // The component is checked before the pointers, so a null surface without a host buffer engine
    // answers KZ_E_DEVICE_NOT_PRESENT, not KZ_E_INVALID_POINTER.
    if (!m_pHostBufferEngine) {
        SignalCopyCompletion(source, destination, KZ_E_DEVICE_NOT_PRESENT);
        return KZ_E_DEVICE_NOT_PRESENT;
    }
    if (source == nullptr || destination == nullptr) {
        SignalCopyCompletion(source, destination, KZ_E_INVALID_POINTER);
        return KZ_E_INVALID_POINTER;
    }
    // Client data and buffer state are set before the hand-over, so they are in place by the time
    // the copy can complete and wake a waiting party.
    CopyClientData(source, destination);
    const HRESULT hr = MarkConversion(source, destination);
    if (FAILED(hr)) {
        SignalCopyCompletion(source, destination, hr);
        return hr;
    }
    return m_pHostBufferEngine->CopySurface(source, sourceRectangle, destination, destinationRectangle, option1,
                                            option2);
}

HRESULT CKzqCPUCopy::CombineVideoAndKeySurfaces(IKzSurface* videoSource, IKzSurface* keySource,
                                                IKzSurface* destination, ULONG option, BYTE flag)
{
    if (!m_pHostBufferEngine) {
        SignalCombineCompletion(videoSource, keySource, destination, KZ_E_DEVICE_NOT_PRESENT);
        return KZ_E_DEVICE_NOT_PRESENT;
    }
    // Unlike CopySurface, no client data is passed on and no buffer is marked; the surfaces reach
    // the component without a null check here.
    return m_pHostBufferEngine->CombineVideoAndKeySurfaces(videoSource, keySource, destination, option, flag);
}

HRESULT CKzqCPUCopy::ExtractVideoAndKeySurfaces(IKzSurface* source, IKzSurface* videoDestination,
                                                IKzSurface* keyDestination, ULONG option)
{
    if (!m_pHostBufferEngine) {
        SignalExtractCompletion(source, videoDestination, keyDestination, KZ_E_DEVICE_NOT_PRESENT);
        return KZ_E_DEVICE_NOT_PRESENT;
    }
    return m_pHostBufferEngine->ExtractVideoAndKeySurfaces(source, videoDestination, keyDestination, option);
}

HRESULT CKzqCPUCopy::CopyAudioSamples(IKzAudioSamples* source, IKzAudioSamples* destination, ULONG option)
{
    if (!m_pAudioSamplesEngine) {
        SignalCopyCompletion(source, destination, KZ_E_DEVICE_NOT_PRESENT);
        return KZ_E_DEVICE_NOT_PRESENT;
    }
    return m_pAudioSamplesEngine->CopyAudioSamples(source, destination, option);
}

HRESULT CKzqCPUCopy::SetConversionOptions(const SKzConversionOptions* options)
{
    // No contents take part in this call, so a missing component is reported by the result alone.
    if (!m_pHostBufferEngine)
        return KZ_E_DEVICE_NOT_PRESENT;
    return m_pHostBufferEngine->SetConversionOptions(options);
}
