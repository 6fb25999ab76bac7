// Copy engines 3 and 6: the GPU, through the engine's 3D device, for copies of which at
// least one side lies on the GPU. The device completes the contents of the copies it is
// given. The copy follows the device that the engine hands to its copy engines.
#pragma once

#include <IKzQuor3DDevice.h>
#include <KzSmartPtr.h>

#include "copyengines/KzqCopyEngine.h"

class CKzqGraphicEngineCopy : public CKzqCopyEngine
{
public:
    // Takes the engine's 3D device, when it has one, by its private face.
    explicit CKzqGraphicEngineCopy(IKzQuorEngine* engine);

    HRESULT CopySurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, IKzSurface* destination,
                        const SKzSurfaceRectangle* destinationRectangle, ULONG option1, ULONG option2) override;
    // The device's public and private faces share one table: the device is kept as given.
    HRESULT AttachGraphicDevice(IKzQuor3DDevice* device) override;
    HRESULT DetachGraphicDevice() override;

private:
    TKzSmartPtr<IKzQuor3DDevicePrivate> m_p3DDevice;
};
