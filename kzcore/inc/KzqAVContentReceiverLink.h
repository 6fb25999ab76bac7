// The receiver that a client pool hands to its engine pool's requests. The engine pool
// keeps a reference on it for every request it queues, so it is a small object of its own
// rather than the client pool: a queued request then never keeps the client pool alive,
// and once the client pool has detached the link, a content delivered late (a request
// still queued when the client pool went away) reaches no freed memory; the link drops it.
#pragma once

#include <IKzAVContentPoolManager.h>

#include "KzSync.h"
#include "KzUnknown.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

class CKzqAVContentReceiverLink : public CKzLightUnknown, public IKzAVContentReceiver
{
public:
    // Forwards to target (no reference held) until Detach.
    explicit CKzqAVContentReceiverLink(IKzAVContentReceiver* target);
    CKzqAVContentReceiverLink(const CKzqAVContentReceiverLink&) = delete;
    CKzqAVContentReceiverLink& operator=(const CKzqAVContentReceiverLink&) = delete;

    KZ_DECLARE_IUNKNOWN
    // IID_IUnknown and IID_IKzAVContentReceiver.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The target's answer while attached; once detached S_OK, keeping nothing (a use
    // request's content then goes home, an unlinked one is destroyed).
    STDMETHODIMP ReceiveAVContent(IKzAVContent* content) override;

    // Stops forwarding; returns once no delivery is still running in the target.
    void Detach();

    IKzAVContentReceiver* AsReceiver() { return static_cast<IKzAVContentReceiver*>(this); }

private:
    // Held across each delivery, so Detach waits for the ones under way. It is recursive:
    // a delivery that sends another content home on the same thread passes again.
    CKzCriticalSection m_oLock;
    IKzAVContentReceiver* m_pTarget;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
