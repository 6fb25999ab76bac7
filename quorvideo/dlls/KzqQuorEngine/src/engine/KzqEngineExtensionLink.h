// The tie of one surface, audio samples or AV-content pool to the engine's optional
// extension: the creation notice takes one reference on the extension, the destruction
// notice gives it back. Without an extension, or when the creation notice was never
// given (a construction that failed), nothing is called and nothing released.
#pragma once

#include <IKzQuorEngineExtension.h>

class CKzqEngineExtensionLink
{
public:
    // The extension of the engine, or null; no reference is taken until a creation notice.
    explicit CKzqEngineExtensionLink(IKzQuorEngineExtension* extension);
    // Gives back a reference still held (an owner that never sent its destruction notice).
    ~CKzqEngineExtensionLink();
    CKzqEngineExtensionLink(const CKzqEngineExtensionLink&) = delete;
    CKzqEngineExtensionLink& operator=(const CKzqEngineExtensionLink&) = delete;

    void NotifySurfaceCreated(IKzSurface* surface, IKzQuorEngine* engine);
    void NotifySurfaceDestroyed(IKzSurface* surface, IKzQuorEngine* engine, ULONG_PTR value);
    void NotifyAudioSamplesCreated(IKzAudioSamples* audioSamples, IKzQuorEngine* engine);
    void NotifyAudioSamplesDestroyed(IKzAudioSamples* audioSamples, IKzQuorEngine* engine);
    void NotifyPoolCreated(IKzAVContentPoolManager* pool, IKzQuorEngine* engine);
    void NotifyPoolDestroyed(IKzAVContentPoolManager* pool, IKzQuorEngine* engine);

    IKzQuorEngineExtension* GetExtension() const { return m_pExtension; }
    // True between a creation notice and the destruction notice.
    bool IsHeld() const { return m_bHeld; }

private:
    // Takes the reference after a creation notice; false when there is no extension or
    // the reference is already held (a second creation notice is not sent).
    bool CanNotifyCreation() const { return m_pExtension && !m_bHeld; }
    void Hold();
    void Drop();

    IKzQuorEngineExtension* m_pExtension;
    bool m_bHeld;
};
