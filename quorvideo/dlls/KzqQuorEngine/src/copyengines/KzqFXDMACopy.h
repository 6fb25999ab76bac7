// Copy engine 2: DMA through the effects card, moving whole surfaces between host memory
// and GPU memory (the card radudirs the host formats into the GPU's). Transfers from host
// memory are queued on the engine's processor serializer when it has one, so that they
// start on its thread once the source has been written; the others are sent on the
// caller's thread. On profiles without the card the driver manager answers
// KZ_E_DEVICE_NOT_PRESENT.
#pragma once

#include <IKzProcessorSerializer.h>
#include <IKzqKernelDriverManager.h>
#include <KzAVContentRecords.h>
#include <KzSmartPtr.h>

#include "copyengines/KzqCopyEngine.h"
#include "copyengines/KzqSendCommandOperation.h"

class CKzqFXDMACopy : public CKzqCopyEngine
{
public:
    // Takes the engine's driver manager and processor serializer; with a serializer, the
    // pool of queued requests.
    explicit CKzqFXDMACopy(IKzQuorEngine* engine);

    // Ignores both rectangles and both options.
    HRESULT CopySurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, IKzSurface* destination,
                        const SKzSurfaceRectangle* destinationRectangle, ULONG option1, ULONG option2) override;

private:
    TKzSmartPtr<IKzqKernelDriverManager> m_pDriverManager;
    TKzSmartPtr<IKzProcessorSerializer> m_pSerializer;
    TKzSmartPtr<TKzqSendCommandPool<SKzkFxTransferData>> m_pPool;
};
