/*
 * Copies a surface by handing the kernel driver one record that holds the buffer descriptions of
 * both sides. Services and the command pool are taken at construction. Each copy then gathers the
 * descriptions, marks the destination buffer when a format conversion is due, and either cues the
 * request through the serializer or sends it on the caller's thread.
 */
#include "copyengines/KzqFXDMACopy.h"

#include <IKzSurface.h>
#include <KzResultCodes.h>

#include "copyengines/KzqDMATransfer.h"

namespace {

constexpr ULONG kHostSurfaceFormat = 5;
constexpr ULONG kGraphicSurfaceFormat = 3;
constexpr ULONG kBufferStateConverting = 2;

// A range test, which relies on the graphic location codes being consecutive.
bool IsGraphicLocation(ULONG location)
{
    return location >= keKzMemoryGraphic1 && location <= keKzMemoryGraphic3;
}

}  // namespace

CKzqFXDMACopy::CKzqFXDMACopy(IKzQuorEngine* engine) : CKzqCopyEngine(engine)
{
    KzqTakeDMAServices(engine, m_pDriverManager, m_pSerializer);
    if (m_pSerializer) {
        *&m_pPool = KzqCreateSendCommandPool<SKzkFxTransferData>();  // takes the creation reference
        // Without its pool the copy sends every request on the caller's thread.
        if (!m_pPool)
            m_pSerializer = nullptr;
    }
}

// The rectangles and options are ignored; the record carries only the two buffer descriptions.
HRESULT CKzqFXDMACopy::CopySurface(IKzSurface* source, const SKzSurfaceRectangle*, IKzSurface* destination,
                                   const SKzSurfaceRectangle*, ULONG, ULONG)
{
    if (source == nullptr || destination == nullptr) {
        SignalCopyCompletion(source, destination, KZ_E_INVALID_POINTER);
        return KZ_E_INVALID_POINTER;
    }
    TKzSmartPtr<IKzSurfaceMemoryPrivate> destinationMemory;
    TKzSmartPtr<IKzSurfaceMemoryPrivate> sourceMemory;
    HRESULT hr =
        destination->QueryInterface(IID_IKzSurfaceMemoryPrivate, reinterpret_cast<void**>(&destinationMemory));
    if (SUCCEEDED(hr))
        hr = source->QueryInterface(IID_IKzSurfaceMemoryPrivate, reinterpret_cast<void**>(&sourceMemory));
    // A query that succeeds but leaves a null pointer is made a failure here, before either memory
    // is used.
    if (SUCCEEDED(hr) && (!destinationMemory || !sourceMemory))
        hr = KZ_E_FAIL;

    SKzkFxTransferData record{};
    record.dwSize = sizeof(record);
    if (SUCCEEDED(hr))
        hr = KzqReadBufferDescription(sourceMemory, &record.sSource);
    if (SUCCEEDED(hr))
        hr = KzqReadBufferDescription(destinationMemory, &record.sDestination);

    const SKzSurfaceDescription& from = record.sSource.sDescription;
    const SKzSurfaceDescription& to = record.sDestination.sDescription;
    // Only a host-side source of format 5 going to a graphic destination of format 3 marks the
    // buffer; other pairs skip this step.
    if (SUCCEEDED(hr) && from.ulSurfaceFormat == kHostSurfaceFormat && to.ulSurfaceFormat == kGraphicSurfaceFormat &&
        KzqIsHostLocation(from.ulMemoryLocation) && IsGraphicLocation(to.ulMemoryLocation)) {
        TKzSmartPtr<IKzSurfaceMemoryBuffer> buffer;
        hr = destination->QueryInterface(IID_IKzSurfaceMemoryBuffer, reinterpret_cast<void**>(&buffer));
        if (SUCCEEDED(hr) && !buffer)
            hr = KZ_E_FAIL;
        // Set before the request goes out, so the state is in place when the transfer can start.
        if (SUCCEEDED(hr))
            buffer->SetBufferState(kBufferStateConverting);
    }
    // Failures from all the steps above meet here. Nothing has been sent yet, so both contents are
    // completed once.
    if (FAILED(hr)) {
        SignalCopyCompletion(source, destination, hr);
        return hr;
    }

    // A source outside host memory is sent directly even when the serializer exists. A null driver
    // manager also comes this way, and KzqSendTransfer then completes both contents with
    // KZ_E_DEVICE_NOT_PRESENT.
    if (!m_pSerializer || !m_pDriverManager || !KzqIsHostLocation(from.ulMemoryLocation))
        return KzqSendTransfer(m_pDriverManager, keKzqDriverCoprocessor, KZ_IOCTL_FX_TRANSFER, &record, sizeof(record),
                               source, destination);
    return KzqCueSendCommand<SKzkFxTransferData>(m_pPool, m_pSerializer, source, destination, keKzqDriverCoprocessor,
                                                 KZ_IOCTL_FX_TRANSFER, &record, m_pDriverManager);
}
