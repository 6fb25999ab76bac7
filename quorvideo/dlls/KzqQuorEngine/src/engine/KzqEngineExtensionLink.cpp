/*
 * Pairs each creation notice to the extension with one destruction notice and keeps a reference on
 * the extension in between. m_bHeld carries the state: a creation notice needs it clear and a
 * destruction notice needs it set, so repeated notices are dropped.
 */
#include "engine/KzqEngineExtensionLink.h"

CKzqEngineExtensionLink::CKzqEngineExtensionLink(IKzQuorEngineExtension* extension)
    : m_pExtension(extension), m_bHeld(false)
{
}

CKzqEngineExtensionLink::~CKzqEngineExtensionLink() { Drop(); }

void CKzqEngineExtensionLink::Hold()
{
    // Needs a non-null extension; callers have checked CanNotifyCreation.
    m_pExtension->AddRef();
    m_bHeld = true;
}

void CKzqEngineExtensionLink::Drop()
{
    if (m_bHeld) {
        // Cleared before the release, so a Drop reached from within Release does not release
        // twice.
        m_bHeld = false;
        m_pExtension->Release();
    }
}

void CKzqEngineExtensionLink::NotifySurfaceCreated(IKzSurface* surface, IKzQuorEngine* engine)
{
    if (!CanNotifyCreation())
        return;
    m_pExtension->OnSurfaceCreated(surface, engine);
    Hold();
}

void CKzqEngineExtensionLink::NotifySurfaceDestroyed(IKzSurface* surface, IKzQuorEngine* engine, ULONG_PTR value)
{
    if (!m_bHeld)
        return;
    // The notice comes first, since Drop may give up the extension's last reference.
    m_pExtension->OnSurfaceDestroyed(surface, engine, value);
    Drop();
}

void CKzqEngineExtensionLink::NotifyAudioSamplesCreated(IKzAudioSamples* audioSamples, IKzQuorEngine* engine)
{
    if (!CanNotifyCreation())
        return;
    m_pExtension->OnAudioSamplesCreated(audioSamples, engine);
    Hold();
}

void CKzqEngineExtensionLink::NotifyAudioSamplesDestroyed(IKzAudioSamples* audioSamples, IKzQuorEngine* engine)
{
    if (!m_bHeld)
        return;
    m_pExtension->OnAudioSamplesDestroyed(audioSamples, engine);
    Drop();
}

void CKzqEngineExtensionLink::NotifyPoolCreated(IKzAVContentPoolManager* pool, IKzQuorEngine* engine)
{
    if (!CanNotifyCreation())
        return;
    m_pExtension->OnPoolCreated(pool, engine);
    Hold();
}

void CKzqEngineExtensionLink::NotifyPoolDestroyed(IKzAVContentPoolManager* pool, IKzQuorEngine* engine)
{
    if (!m_bHeld)
        return;
    m_pExtension->OnPoolDestroyed(pool, engine);
    Drop();
}
