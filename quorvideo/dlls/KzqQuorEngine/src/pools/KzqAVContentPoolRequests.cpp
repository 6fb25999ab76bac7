// Requests for contents: use and unlink requests served at once from the unused list or
// queued until a content comes home, the hand-over to a receiver, and WaitForAVContent
// over the pool's own receiver.
#include "pools/KzqAVContentPoolManager.h"

#include <KzResultCodes.h>

STDMETHODIMP CKzqAVContentPoolManager::RequestToUnlinkAVContent(IKzAVContentReceiver* receiver)
{
    LogTrace("CKzqAVContentPoolManager::RequestToUnlinkAVContent \n");
    if (receiver == nullptr)
        return KZ_E_INVALID_PARAMETER;
    return RequestAVContent(1, receiver);
}

STDMETHODIMP CKzqAVContentPoolManager::RequestToUseAVContent(IKzAVContentReceiver* receiver)
{
    LogTrace("CKzqAVContentPoolManager::RequestToUseAVContent \n");
    if (receiver == nullptr)
        return KZ_E_INVALID_PARAMETER;
    return RequestAVContent(0, receiver);
}

HRESULT CKzqAVContentPoolManager::RequestAVContent(ULONG unlink, IKzAVContentReceiver* receiver)
{
    LogTrace("CKzqAVContentPoolManager::RequestAVContent \n");
    WaitPoolLock();
    // A request without a receiver is the teardown's own, which runs while closing.
    if (m_bClosing && receiver != nullptr) {
        ReleasePoolLock();
        return KZ_E_FAIL;
    }
    if (m_ulNumberOfLinkedAVContents == 0) {
        ReleasePoolLock();
        return KZ_E_OUT_OF_MEMORY;
    }
    // No release can follow this reference under the lock: it belongs to the request.
    if (receiver)
        receiver->AddRef();
    if (unlink)
        --m_ulNumberOfLinkedAVContents;
    const SKzqPendingReceiver entry = {receiver, unlink};
    if (m_deqUnusedAVContents.empty()) {
        PutInPendingReceiversList(entry);
        ReleasePoolLock();
        return S_OK;
    }
    IKzAVContent* content = GetFromUnusedAVContentsList();
    ReleasePoolLock();
    const HRESULT hr = GiveAVContentToReceiver(content, entry);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CKzqAVContentPoolManager::GiveAVContentToReceiver(IKzAVContent* content, const SKzqPendingReceiver& entry)
{
    LogTrace("CKzqAVContentPoolManager::GiveAVContentToReceiver \n");
    if (entry.ulUnlink) {
        const HRESULT hr = DetachFromPool(content);
        if (FAILED(hr)) {
            // Not unlinked after all: the content stays linked and goes home to the unused
            // list rather than staying counted out with nobody holding it; the request
            // ends with its receiver's reference.
            WaitPoolLock();
            ++m_ulNumberOfLinkedAVContents;
            PutInUnusedAVContentsList(content);
            ReleasePoolLock();
            if (entry.pReceiver)
                entry.pReceiver->Release();
            return hr;
        }
        WaitPoolLock();
        DecrementNumberOfAVContentsCurrentlyOutOfPool(content);
        ReleasePoolLock();
    } else {
        content->AddRef();
    }
    if (entry.pReceiver)
        entry.pReceiver->ReceiveAVContent(content);
    // The delivery's reference (a use request) or the former pool reference (an unlink).
    content->Release();
    if (entry.pReceiver)
        entry.pReceiver->Release();
    return S_OK;
}

void CKzqAVContentPoolManager::PutInPendingReceiversList(const SKzqPendingReceiver& entry)
{
    LogTrace("CKzqAVContentPoolManager::PutInPendingReceiversList \n");
    m_deqPendingReceiver.push_back(entry);
}

CKzqAVContentPoolManager::SKzqPendingReceiver CKzqAVContentPoolManager::GetFromPendingReceiversList()
{
    LogTrace("CKzqAVContentPoolManager::GetFromPendingReceiversList \n");
    const SKzqPendingReceiver entry = m_deqPendingReceiver.front();
    m_deqPendingReceiver.pop_front();
    return entry;
}

ULONG CKzqAVContentPoolManager::CancelRequestToUseAVContent(IKzAVContentReceiver* receiver)
{
    LogTrace("CKzqAVContentPoolManager::CancelRequestToUseAVContent \n");
    for (auto it = m_deqPendingReceiver.begin(); it != m_deqPendingReceiver.end(); ++it) {
        if (it->pReceiver == receiver) {
            m_deqPendingReceiver.erase(it);
            // The pool's own receiver is the pool: this release never ends it, because
            // its caller still holds the pool.
            receiver->Release();
            return 0;
        }
    }
    return 1;
}

IKzAVContent* CKzqAVContentPoolManager::PopWaitedAVContent()
{
    IKzAVContent* content = nullptr;
    if (!m_deqAVContentWaited.empty()) {
        LogThreadWatch("    Popping an AVContent from the queue \n");
        content = m_deqAVContentWaited.front();
        m_deqAVContentWaited.pop_front();
    }
    if (m_deqAVContentWaited.empty()) {
        LogThreadWatch("    ResetEvent(m_hEventWaitForAVContent) \n");
        ::ResetEvent(m_hEventWaitForAVContent);
    }
    return content;
}

STDMETHODIMP CKzqAVContentPoolManager::WaitForAVContent(IKzAVContent** content)
{
    return WaitForAVContent(content, INFINITE);
}

STDMETHODIMP CKzqAVContentPoolManager::WaitForAVContent(IKzAVContent** content, ULONG timeOut)
{
    LogTrace("CKzqAVContentPoolManager::WaitForAVContent \n");
    if (content == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *content = nullptr;
    IKzAVContentReceiver* const receiver = static_cast<IKzAVContentReceiver*>(this);
    const HRESULT hr = RequestToUseAVContent(receiver);
    if (FAILED(hr))
        return hr;
    for (;;) {
        LogThreadWatch("    Start wait m_hEventWaitForAVContent \n");
        const DWORD waited = ::WaitForSingleObject(m_hEventWaitForAVContent, timeOut);
        LogThreadWatch("    Stop wait m_hEventWaitForAVContent \n");
        WaitPoolLock();
        if (waited != WAIT_OBJECT_0 && m_deqAVContentWaited.empty()) {
            // Given up. The request is withdrawn when it still waits; when it was served
            // already and its content is on its way here, that delivery is marked as
            // abandoned so that the content goes home on arrival instead of waiting in
            // m_deqAVContentWaited for nobody.
            if (CancelRequestToUseAVContent(receiver) != 0)
                ++m_ulAbandonedDeliveriesDue;
            ReleasePoolLock();
            return KZ_E_TIME_OUT;
        }
        IKzAVContent* taken = PopWaitedAVContent();
        ReleasePoolLock();
        if (taken) {
            *content = taken;  // the waited reference passes to the caller
            return S_OK;
        }
    }
}

STDMETHODIMP CKzqAVContentPoolManager::ReceiveAVContent(IKzAVContent* content)
{
    LogTrace("CKzqAVContentPoolManager::ReceiveAVContent \n");
    if (content == nullptr)
        return S_OK;
    WaitPoolLock();
    if (m_ulAbandonedDeliveriesDue > 0) {
        // Its waiter has gone: the content is not kept, so the release that follows this
        // call brings it home like any other.
        --m_ulAbandonedDeliveriesDue;
        ++m_ulAbandonedDeliveries;
        ReleasePoolLock();
        LogTrace("    Delivery abandoned by its waiter, the AVContent goes home \n");
        return S_OK;
    }
    m_deqAVContentWaited.push_back(content);
    content->AddRef();
    ReleasePoolLock();
    LogThreadWatch("    SetEvent(m_hEventWaitForAVContent) \n");
    ::SetEvent(m_hEventWaitForAVContent);
    return S_OK;
}

ULONG CKzqAVContentPoolManager::GetAbandonedDeliveryCount()
{
    WaitPoolLock();
    const ULONG count = m_ulAbandonedDeliveries;
    ReleasePoolLock();
    return count;
}
