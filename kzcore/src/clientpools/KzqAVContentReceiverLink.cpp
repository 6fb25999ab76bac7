/*
 * Passes received contents on to a target until Detach clears the pointer. One lock covers both
 * the forward and the clearing, so Detach called from another thread waits for a forward in
 * progress, and no later one reaches the target.
 */
#include "KzqAVContentReceiverLink.h"

#include "KzResultCodes.h"

CKzqAVContentReceiverLink::CKzqAVContentReceiverLink(IKzAVContentReceiver* target)
    : CKzLightUnknown(u"CKzqAVContentReceiverLink", nullptr)
    , m_pTarget(target)
{
}

STDMETHODIMP CKzqAVContentReceiverLink::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzAVContentReceiver))
        return KzGetInterface(static_cast<IKzAVContentReceiver*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzqAVContentReceiverLink::ReceiveAVContent(IKzAVContent* content)
{
    try {
        CKzAutoLock lock(&m_oLock);
        // After Detach a content is accepted and ignored, not refused.
        if (m_pTarget == nullptr)
            return S_OK;
        return m_pTarget->ReceiveAVContent(content);
    } catch (const CKzBaseException&) {
        return KZ_E_FAIL;
    }
}

void CKzqAVContentReceiverLink::Detach()
{
    CKzAutoLock lock(&m_oLock);
    m_pTarget = nullptr;
}
