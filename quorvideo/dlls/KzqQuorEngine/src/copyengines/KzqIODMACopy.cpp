/*
 * Builds one driver record from the buffer descriptions of a source and a destination and sends it
 * to one of two transfer devices, chosen by where the source lies. Surfaces and audio buffers
 * share the lookup of their memory interfaces but use different records and control codes. A
 * surface in host memory is queued when the constructor obtained both a serializer and a pool;
 * other requests are sent directly. Failures found while the record is being built are signalled
 * on both contents before they are returned.
 */
#include "copyengines/KzqIODMACopy.h"

#include <IKzAudioSamples.h>
#include <IKzSurface.h>
#include <KzResultCodes.h>

#include "copyengines/KzqDMATransfer.h"

namespace {

// A rectangle that covers the whole surface described; null stands for the whole surface.
bool CoversWholeSurface(const SKzSurfaceRectangle* rectangle, const SKzSurfaceDescription& description)
{
    if (rectangle == nullptr)
        return true;
    // Both sides are widened to 64 bits so that a negative edge cannot equal a large unsigned
    // size. For a 1920 by 1080 surface, 0, 0, 1920, 1080 passes, while a bottom of 1079 is
    // refused.
    return rectangle->left == 0 && rectangle->top == 0 &&
           static_cast<LONGLONG>(rectangle->right) == static_cast<LONGLONG>(description.ulWidth) &&
           static_cast<LONGLONG>(rectangle->bottom) == static_cast<LONGLONG>(description.ulHeight);
}

// The memory face of a destination, then of a source: the destination's failure is its
// own, a source without one gives KZ_E_FAIL.
template <class Memory, class Content>
HRESULT QueryMemories(Content* source, Content* destination, REFIID riid, TKzSmartPtr<Memory>& sourceMemory,
                      TKzSmartPtr<Memory>& destinationMemory)
{
    // The destination is asked first, so its code is the one returned when both contents lack the
    // interface.
    HRESULT hr = destination->QueryInterface(riid, reinterpret_cast<void**>(&destinationMemory));
    if (SUCCEEDED(hr) && !destinationMemory)
        hr = KZ_E_FAIL;
    if (FAILED(hr))
        return hr;
    if (FAILED(source->QueryInterface(riid, reinterpret_cast<void**>(&sourceMemory))) || !sourceMemory)
        return KZ_E_FAIL;
    return S_OK;
}

}  // namespace

CKzqIODMACopy::CKzqIODMACopy(IKzQuorEngine* engine) : CKzqCopyEngine(engine)
{
    KzqTakeDMAServices(engine, m_pDriverManager, m_pSerializer);
    // The serializer is kept only together with a pool. CopySurface relies on this, since
    // KzqCueSendCommand uses the pool without a null check.
    if (m_pSerializer) {
        *&m_pPool = KzqCreateSendCommandPool<SKzkGPDMATxElement>();  // takes the creation reference
        // Without its pool the copy sends every request on the caller's thread.
        if (!m_pPool)
            m_pSerializer = nullptr;
    }
}

HRESULT CKzqIODMACopy::CopySurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                   IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle, ULONG,
                                   ULONG)
{
    if (source == nullptr || destination == nullptr) {
        SignalCopyCompletion(source, destination, KZ_E_INVALID_POINTER);
        return KZ_E_INVALID_POINTER;
    }
    TKzSmartPtr<IKzSurfaceMemoryPrivate> sourceMemory;
    TKzSmartPtr<IKzSurfaceMemoryPrivate> destinationMemory;
    HRESULT hr = QueryMemories(source, destination, IID_IKzSurfaceMemoryPrivate, sourceMemory, destinationMemory);
    SKzkGPDMATxElement record{};
    if (SUCCEEDED(hr))
        hr = KzqReadBufferDescription(sourceMemory, &record.sSource);
    if (SUCCEEDED(hr))
        hr = KzqReadBufferDescription(destinationMemory, &record.sDestination);
    // The record has no place filled from the rectangles, so a partial one has to be refused here;
    // otherwise the request would go out for the whole surface.
    if (SUCCEEDED(hr) && (!CoversWholeSurface(sourceRectangle, record.sSource.sDescription) ||
                          !CoversWholeSurface(destinationRectangle, record.sDestination.sDescription)))
        hr = KZ_E_INVALID_PARAMETER;
    if (FAILED(hr)) {
        SignalCopyCompletion(source, destination, hr);
        return hr;
    }

    // The source's location alone decides the route; the destination's location is not examined.
    if (!KzqIsHostLocation(record.sSource.sDescription.ulMemoryLocation))
        return KzqSendTransfer(m_pDriverManager, keKzqDriverTransfer0, KZ_IOCTL_GPDMA_SURFACE_TRANSFER, &record,
                               sizeof(record), source, destination);
    // A missing driver manager also takes the direct path, because the queued operation would
    // refuse a null one with KZ_E_INVALID_POINTER.
    if (!m_pSerializer || !m_pDriverManager)
        return KzqSendTransfer(m_pDriverManager, keKzqDriverTransfer1, KZ_IOCTL_GPDMA_SURFACE_TRANSFER, &record,
                               sizeof(record), source, destination);
    // Success means that the request was queued, not that the driver accepted it: a later refusal
    // reaches the surfaces through the operation's Execute. The operation copies the record, so
    // the local one may go out of scope.
    return KzqCueSendCommand<SKzkGPDMATxElement>(m_pPool, m_pSerializer, source, destination, keKzqDriverTransfer1,
                                                 KZ_IOCTL_GPDMA_SURFACE_TRANSFER, &record, m_pDriverManager);
}

HRESULT CKzqIODMACopy::CopyAudioSamples(IKzAudioSamples* source, IKzAudioSamples* destination, ULONG)
{
    if (source == nullptr || destination == nullptr) {
        SignalCopyCompletion(source, destination, KZ_E_INVALID_POINTER);
        return KZ_E_INVALID_POINTER;
    }
    TKzSmartPtr<IKzAudioSamplesMemoryPrivate> sourceMemory;
    TKzSmartPtr<IKzAudioSamplesMemoryPrivate> destinationMemory;
    HRESULT hr =
        QueryMemories(source, destination, IID_IKzAudioSamplesMemoryPrivate, sourceMemory, destinationMemory);
    SKzkGPDMAAudioTxElement record{};
    record.sSource.dwSize = sizeof(SKzAudioSamplesBufferDescription);
    record.sDestination.dwSize = sizeof(SKzAudioSamplesBufferDescription);
    if (SUCCEEDED(hr))
        hr = sourceMemory->GetBufferDescription(&record.sSource);
    if (SUCCEEDED(hr))
        hr = destinationMemory->GetBufferDescription(&record.sDestination);
    if (FAILED(hr)) {
        SignalCopyCompletion(source, destination, hr);
        return hr;
    }
    const ULONG device = KzqIsHostLocation(record.sSource.sDescription.ulMemoryLocation) ? keKzqDriverTransfer1
                                                                                          : keKzqDriverTransfer0;
    hr = KzqSendTransfer(m_pDriverManager, device, KZ_IOCTL_GPDMA_AUDIO_TRANSFER, &record, sizeof(record), source,
                         destination);
    if (FAILED(hr))
        return hr;
    // The length is the one read into the record before the transfer, not asked of the source
    // again. A failed request returns earlier and leaves the destination's length unchanged.
    destination->SetValidLength(record.sSource.ulValidLength);
    return S_OK;
}
