// Copy engine 4: DMA through the two channels of the transfer driver, moving whole
// surfaces and audio buffers between host memory and on-board memory. Surface transfers
// from host memory go to channel 5, queued on the engine's processor serializer when it has
// one; transfers from on-board memory go to channel 4 on the caller's thread. Audio
// transfers are never queued.
#pragma once

#include <IKzProcessorSerializer.h>
#include <IKzqKernelDriverManager.h>
#include <KzAVContentRecords.h>
#include <KzSmartPtr.h>

#include "copyengines/KzqCopyEngine.h"
#include "copyengines/KzqSendCommandOperation.h"

class CKzqIODMACopy : public CKzqCopyEngine
{
public:
    explicit CKzqIODMACopy(IKzQuorEngine* engine);

    // Each rectangle must cover its whole surface; the options are not used.
    HRESULT CopySurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, IKzSurface* destination,
                        const SKzSurfaceRectangle* destinationRectangle, ULONG option1, ULONG option2) override;
    // The option is not used. On success the destination takes the source's valid length.
    HRESULT CopyAudioSamples(IKzAudioSamples* source, IKzAudioSamples* destination, ULONG option) override;

private:
    TKzSmartPtr<IKzqKernelDriverManager> m_pDriverManager;
    TKzSmartPtr<IKzProcessorSerializer> m_pSerializer;
    TKzSmartPtr<TKzqSendCommandPool<SKzkGPDMATxElement>> m_pPool;
};
