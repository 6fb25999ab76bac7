/*
 * Passes surface copies to the private interface of a 3D device, which is held from construction
 * or AttachGraphicDevice until DetachGraphicDevice. CopySurface checks the device first, then the
 * two pointers, then that both surfaces have a memory buffer. A failure in these checks is
 * signalled on both surfaces before it is returned, while the device's own result is passed back
 * without a signal here.
 */
#include "copyengines/KzqGraphicEngineCopy.h"

#include <IKzQuorEngine.h>
#include <IKzSurface.h>
#include <KzResultCodes.h>

namespace {

constexpr ULONG kBufferStateConverting = 2;

}  // namespace

CKzqGraphicEngineCopy::CKzqGraphicEngineCopy(IKzQuorEngine* engine) : CKzqCopyEngine(engine)
{
    if (engine == nullptr)
        return;
    TKzSmartPtr<IKzQuor3DDevice> device;
    if (SUCCEEDED(engine->Get3DDevice(&device)) && device)
        device->QueryInterface(IID_IKzQuor3DDevicePrivate, reinterpret_cast<void**>(&m_p3DDevice));
}

HRESULT CKzqGraphicEngineCopy::AttachGraphicDevice(IKzQuor3DDevice* device)
{
    // The cast is unchecked: the caller must pass an object that implements the private interface,
    // or null, which leaves no device.
    m_p3DDevice = static_cast<IKzQuor3DDevicePrivate*>(device);
    return S_OK;
}

HRESULT CKzqGraphicEngineCopy::DetachGraphicDevice()
{
    m_p3DDevice = nullptr;
    return S_OK;
}

HRESULT CKzqGraphicEngineCopy::CopySurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                           IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle,
                                           ULONG option1, ULONG option2)
{
    if (!m_p3DDevice) {
        SignalCopyCompletion(source, destination, KZ_E_DEVICE_NOT_PRESENT);
        return KZ_E_DEVICE_NOT_PRESENT;
    }
    if (source == nullptr || destination == nullptr) {
        SignalCopyCompletion(source, destination, KZ_E_INVALID_POINTER);
        return KZ_E_INVALID_POINTER;
    }
    TKzSmartPtr<IKzSurfaceMemoryBuffer> sourceBuffer;
    TKzSmartPtr<IKzSurfaceMemoryBuffer> destinationBuffer;
    HRESULT hr = source->QueryInterface(IID_IKzSurfaceMemoryBuffer, reinterpret_cast<void**>(&sourceBuffer));
    if (SUCCEEDED(hr))
        hr = destination->QueryInterface(IID_IKzSurfaceMemoryBuffer, reinterpret_cast<void**>(&destinationBuffer));
    if (SUCCEEDED(hr) && (!sourceBuffer || !destinationBuffer))
        hr = KZ_E_FAIL;
    if (FAILED(hr)) {
        SignalCopyCompletion(source, destination, hr);
        return hr;
    }
    // The converting state is copied to the destination before the device is called. If the
    // source's state cannot be read or has another value, the destination's state is left alone
    // and the copy still goes ahead.
    ULONG state = 0;
    if (SUCCEEDED(sourceBuffer->GetBufferState(&state)) && state == kBufferStateConverting)
        destinationBuffer->SetBufferState(kBufferStateConverting);
    return m_p3DDevice->CopyGPUSurface(source, sourceRectangle, destination, destinationRectangle, option1, option2);
}
