/*
 * Manages a bounded pool of contents on top of an engine pool, which keeps the linked contents and
 * tracks those in use. The constructor sets up the name, event and receiver link, and
 * CreateEnginePool must follow before contents can be obtained or counted. Gets prefer an unused
 * content, then make a new one up to m_ulMaximum, then wait if the caller allows it. Contents that
 * the engine pool hands over asynchronously come through the receiver link and are handled by
 * Deliver. ClosePool raises m_lClosing, unlinks the contents one by one and then drops the engine
 * pool.
 */
#include "KzqAVContentPool.h"

#include <new>

#include "KzResultCodes.h"

// The result pointer must not be null. Construction cannot report failure otherwise, so the caller
// has to check it before using the pool.
CKzqAVContentPool::CKzqAVContentPool(const WCHAR* name, ULONG maximum, HRESULT* result)
    : CKzUnknown(name, nullptr, result)
    , m_szName{}
    , m_ulMaximum(maximum)
    , m_lClosing(0)
    , m_hUnlinkEvent(nullptr)
    , m_oDelivery(this)
    , m_bClosed(false)
{
    if (name == nullptr) {
        *result = KZ_E_INVALID_POINTER;
        return;
    }
    if (FAILED(*result))
        return;
    // Auto-reset and initially unsignalled: each successful wait in the teardown consumes one
    // delivery signal.
    m_hUnlinkEvent = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (m_hUnlinkEvent == nullptr) {
        *result = KZ_E_OUT_OF_MEMORY;
        return;
    }
    ULONG i = 0;
    // A longer name is cut to leave room for the terminator.
    for (; i + 1 < KZQ_AVCONTENT_POOL_NAME_CHARS && name[i] != 0; ++i)
        m_szName[i] = name[i];
    m_szName[i] = 0;
    CKzqAVContentReceiverLink* link = new (std::nothrow) CKzqAVContentReceiverLink(&m_oDelivery);
    if (link == nullptr) {
        *result = KZ_E_OUT_OF_MEMORY;
        return;
    }
    m_oReceiverLink = link;
    link->Release(); // the smart pointer holds the one reference
}

CKzqAVContentPool::~CKzqAVContentPool()
{
    ClosePool();
}

STDMETHODIMP CKzqAVContentPool::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzAVContentReceiver))
        return KzGetInterface(static_cast<IKzAVContentReceiver*>(this), ppv);
    return CKzUnknown::NonDelegatingQueryInterface(riid, ppv);
}

void CKzqAVContentPool::CreateEnginePool(IKzQuorEngine* engine, HRESULT* result)
{
    // An earlier failure passes through untouched, so the constructor's result can be handed
    // straight on to this call.
    if (FAILED(*result))
        return;
    if (engine == nullptr) {
        *result = KZ_E_INVALID_POINTER;
        return;
    }
    CKzqAVContentCompletionObserver* observer = new (std::nothrow) CKzqAVContentCompletionObserver();
    if (observer == nullptr) {
        *result = KZ_E_FAIL;
        return;
    }
    // The observer's count starts at 0, so this is its first reference and no Release follows,
    // unlike with the receiver link.
    m_oCompletionObserver = observer;
    *result = engine->CreateAVContentPoolManager(KZQ_AVCONTENT_POOL_WAIT_PRIORITY,
                                                 static_cast<IKzAVContentCompletionObserver*>(observer), m_szName,
                                                 &m_oEnginePool);
}

bool CKzqAVContentPool::IsClosing() const
{
    // Exchanging 0 for 0 never changes the flag; it is an atomic read with a full barrier.
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_lClosing), 0, 0) != 0;
}

// Takes over the caller's reference to the new object. On success the caller owns one reference
// through content; on failure content is null and nothing is left to release.
HRESULT KzqLinkNewAVContent(IKzAVContentPoolManager* enginePool, IUnknown* made, IKzAVContent** content)
{
    HRESULT hr = made->QueryInterface(IID_IKzAVContent, reinterpret_cast<void**>(content));
    made->Release();
    if (FAILED(hr)) {
        *content = nullptr;
        return hr;
    }
    hr = enginePool->LinkAVContent(*content);
    if (FAILED(hr)) {
        (*content)->Release();
        *content = nullptr;
    }
    return hr;
}

HRESULT CKzqAVContentPool::CheckOpen() const
{
    // Also the answer after ClosePool, which drops the engine pool.
    if (!m_oEnginePool)
        return KZ_E_NOT_INITIALIZED;
    if (IsClosing())
        return KZ_E_FAIL;
    return S_OK;
}

// ---- observers and state ----

HRESULT CKzqAVContentPool::AddCompletionObserver(IKzAVContentCompletionObserver* observer)
{
    if (!m_oCompletionObserver)
        return KZ_E_NOT_INITIALIZED;
    return m_oCompletionObserver->AddCompletionObserver(observer);
}

HRESULT CKzqAVContentPool::RemoveCompletionObserver(IKzAVContentCompletionObserver* observer)
{
    if (!m_oCompletionObserver)
        return KZ_E_NOT_INITIALIZED;
    return m_oCompletionObserver->RemoveCompletionObserver(observer);
}

HRESULT CKzqAVContentPool::GetPoolManagerStatus(ULONG* linked, ULONG* outOfPool, ULONG* unused,
                                                ULONG* pendingReceivers)
{
    if (!m_oEnginePool)
        return KZ_E_NOT_INITIALIZED;
    // The engine pool writes all four without looking.
    if (linked == nullptr || outOfPool == nullptr || unused == nullptr || pendingReceivers == nullptr)
        return KZ_E_INVALID_POINTER;
    return m_oEnginePool->GetPoolManagerStatus(linked, outOfPool, unused, pendingReceivers);
}

HRESULT CKzqAVContentPool::GetOutOfPoolAVContentNames(std::list<std::u16string>* names)
{
    if (!m_oEnginePool)
        return KZ_E_NOT_INITIALIZED;
    if (names == nullptr)
        return KZ_E_INVALID_POINTER;
    return m_oEnginePool->GetOutOfPoolAVContentNames(names);
}

HRESULT CKzqAVContentPool::GetPoolName(LPWSTR buffer, ULONG size)
{
    if (buffer == nullptr)
        return KZ_E_INVALID_POINTER;
    ULONG length = 0;
    while (m_szName[length] != 0)
        ++length;
    // The size counts characters and must include the terminator: a name of 4 characters needs 5.
    // When it is too small, the buffer is left untouched.
    if (size <= length)
        return KZ_E_FAIL;
    for (ULONG i = 0; i <= length; ++i)
        buffer[i] = m_szName[i];
    return S_OK;
}

// ---- sizing ----

HRESULT CKzqAVContentPool::SetNumberOfAVContents(ULONG count)
{
    const HRESULT open = CheckOpen();
    if (FAILED(open))
        return open;
    if (count > m_ulMaximum)
        return KZ_E_MAX_VALUE_REACHED;
    ULONG linked = 0;
    ULONG outOfPool = 0;
    ULONG unused = 0;
    ULONG pending = 0;
    {
        // Under the lock of the internal get, so that growth here and there together never
        // pass the maximum.
        CKzAutoLock lock(&m_oLock);
        const HRESULT status = m_oEnginePool->GetPoolManagerStatus(&linked, &outOfPool, &unused, &pending);
        if (count > linked) {
            const HRESULT grown = GrowTo(count, linked);
            return FAILED(grown) ? grown : status;
        }
        if (count == linked)
            return status;
    }
    const ULONG remove = linked - count;
    // Refuses before removing anything if too few contents are at home: with 8 linked, 5 out and 4
    // wanted, 4 must go but only 3 are there.
    if (linked - outOfPool < remove)
        return KZ_E_AVCONTENT_IN_USE;
    return ShrinkBy(remove);
}

HRESULT CKzqAVContentPool::GrowTo(ULONG count, ULONG linked)
{
    // Contents made before a failure stay linked.
    for (ULONG made = linked; made < count; ++made) {
        IKzAVContent* content = nullptr;
        const HRESULT hr = CreateAndLinkAVContent(&content);
        // A content that cannot be made is reported: the pool then holds fewer than asked.
        if (FAILED(hr))
            return hr;
        content->Release(); // home, unused
    }
    return S_OK;
}

HRESULT CKzqAVContentPool::ShrinkBy(ULONG remove)
{
    HRESULT hr = S_OK;
    for (ULONG removed = 0; removed < remove; ++removed) {
        // Checked on every round, because other calls can change the number of linked contents
        // after the lock was released.
        if (m_oEnginePool->GetNumberOfLinkedAVContent() == 0)
            return KZ_E_AVCONTENT_IN_USE;
        IKzAVContent* taken = nullptr;
        hr = m_oEnginePool->GetAVContent(&taken);
        if (FAILED(hr))
            return hr;
        // The engine pool detaches one content at home (or the taken one once it is home)
        // and hands it to this pool's receiver, which passes it to a queued request or lets
        // it go.
        hr = m_oEnginePool->RequestToUnlinkAVContent(m_oReceiverLink->AsReceiver());
        taken->Release();
    }
    return hr;
}

// ---- the internal get ----

HRESULT CKzqAVContentPool::ObtainAVContent(const ULONG* timeOut, IKzAVContent** content)
{
    // Held while waiting: other gets of this pool wait behind this one.
    CKzAutoLock lock(&m_oLock);
    if (!m_oEnginePool)
        return KZ_E_NOT_INITIALIZED;
    if (IsClosing())
        return KZ_E_POOL_FULL;
    if (content == nullptr)
        return KZ_E_INVALID_POINTER;
    *content = nullptr;
    ULONG linked = 0;
    ULONG outOfPool = 0;
    ULONG unused = 0;
    ULONG pending = 0;
    (void)m_oEnginePool->GetPoolManagerStatus(&linked, &outOfPool, &unused, &pending);
    if (SUCCEEDED(m_oEnginePool->GetAVContent(content)))
        return S_OK;
    // A null timeout means the caller will not wait: with the maximum reached and nothing unused,
    // the get fails at once.
    if (timeOut == nullptr)
        return linked >= m_ulMaximum ? KZ_E_MAX_VALUE_REACHED : CreateAndLinkAVContent(content);
    if (linked >= m_ulMaximum)
        return m_oEnginePool->WaitForAVContent(content, *timeOut);
    HRESULT hr = CreateAndLinkAVContent(content);
    // Waiting helps only if contents existed beforehand; with none linked, nothing could come
    // home.
    if (FAILED(hr) && linked != 0)
        hr = m_oEnginePool->WaitForAVContent(content, *timeOut);
    return hr;
}

HRESULT CKzqAVContentPool::RequestToUseAVContent()
{
    if (!m_oEnginePool)
        return KZ_E_NOT_INITIALIZED;
    // Returns without a content: the engine pool hands one to the receiver link when it can.
    return m_oEnginePool->RequestToUseAVContent(m_oReceiverLink->AsReceiver());
}

// ---- deliveries ----

STDMETHODIMP CKzqAVContentPool::ReceiveAVContent(IKzAVContent*)
{
    return KZ_E_FAIL;
}

HRESULT CKzqAVContentPool::Deliver(IKzAVContent* content)
{
    if (IsClosing()) {
        // The teardown waits for this; the content itself is let go.
        ::SetEvent(m_hUnlinkEvent);
        return S_OK;
    }
    return ServeAVContent(content);
}

HRESULT CKzqAVContentPool::ServeAVContent(IKzAVContent*)
{
    // There is no request to serve at this level, so a content arriving outside the teardown is
    // refused.
    return KZ_E_FAIL;
}

// ---- teardown ----

bool CKzqAVContentPool::UnlinkOneForTeardown()
{
    IKzAVContent* content = nullptr;
    // Waits until a content is home; it is released again at once, so that the unlink request
    // finds one to detach.
    if (FAILED(m_oEnginePool->WaitForAVContent(&content)))
        return false;
    content->Release();
    // Only the delivery of the unlink asked for here counts from now on.
    ::ResetEvent(m_hUnlinkEvent);
    if (FAILED(m_oEnginePool->RequestToUnlinkAVContent(m_oReceiverLink->AsReceiver())))
        return false;
    // The event stays signalled until a wait consumes it, so a delivery that arrives before this
    // line is not lost.
    return ::WaitForSingleObject(m_hUnlinkEvent, INFINITE) == WAIT_OBJECT_0;
}

void CKzqAVContentPool::ClosePool()
{
    if (m_bClosed)
        return;
    m_bClosed = true;
    if (m_oEnginePool) {
        {
            // A get holds this lock for its whole run, so one in progress finishes first and later
            // ones see the closing flag. The lock is released before the unlinking starts.
            CKzAutoLock lock(&m_oLock);
            InterlockedExchange(&m_lClosing, 1);
        }
        ::ResetEvent(m_hUnlinkEvent);
        while (m_oEnginePool->GetNumberOfLinkedAVContent() > 0) {
            // A failed step ends the loop, since repeating it might never bring the count to 0.
            if (!UnlinkOneForTeardown())
                break;
        }
    }
    // From here a request still queued in the engine pool reaches only the link, which
    // drops what it gets.
    if (m_oReceiverLink)
        m_oReceiverLink->Detach();
    m_oCompletionObserver = nullptr;
    // Closed only after the unlinking and the detach, because Deliver signals this handle. It is
    // null if the constructor failed early.
    if (m_hUnlinkEvent != nullptr) {
        ::CloseHandle(m_hUnlinkEvent);
        m_hUnlinkEvent = nullptr;
    }
    m_oEnginePool = nullptr;
}
