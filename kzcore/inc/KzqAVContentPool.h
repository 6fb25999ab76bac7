// The shared base of the client-side pools over one engine AV-content pool (the alias
// surface pool and the user-buffer pools): the engine pool itself, the maximum number of
// contents, the sizing rules, the internal get that grows the pool on demand, the
// registration of completion observers and the teardown, which waits for every content to
// come home. A derived pool creates the contents (CreateAndLinkAVContent), prepares each
// one for its caller and serves its queued requests (ServeAVContent).
#pragma once

#include <cstdint>
#include <list>
#include <new>
#include <string>

#include <IKzAVContentPoolManager.h>
#include <IKzQuorEngine.h>

#include "KzResultCodes.h"
#include "KzSmartPtr.h"
#include "KzSync.h"
#include "KzUnknown.h"
#include "KzqAVContentCompletionObserver.h"
#include "KzqAVContentReceiverLink.h"

// The characters of a client pool's name, its terminator included.
#define KZQ_AVCONTENT_POOL_NAME_CHARS 255
// The engine-pool wait-thread priority of the client pools.
#define KZQ_AVCONTENT_POOL_WAIT_PRIORITY 18

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

template <class TRecord>
class TKzqPendingRequests;

// Links a content just made by the engine to the engine pool, into *content (its
// IKzAVContent); the creation reference is consumed. A content that cannot be linked is
// destroyed rather than handed out half-made, and *content is null.
HRESULT KzqLinkNewAVContent(IKzAVContentPoolManager* enginePool, IUnknown* made, IKzAVContent** content);

class CKzqAVContentPool : public CKzUnknown, public IKzAVContentReceiver
{
public:
    // Keeps the maximum; copies the name (at most 254 characters are kept) and creates the
    // unlink event while *result is a success. A null name gives KZ_E_INVALID_POINTER.
    CKzqAVContentPool(const WCHAR* name, ULONG maximum, HRESULT* result);
    // The teardown (ClosePool), when the derived pool has not run it already.
    ~CKzqAVContentPool() override;
    CKzqAVContentPool(const CKzqAVContentPool&) = delete;
    CKzqAVContentPool& operator=(const CKzqAVContentPool&) = delete;

    KZ_DECLARE_IUNKNOWN
    // IID_IUnknown and IID_IKzAVContentReceiver.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The operations of IKzqAVContentPool, which the derived pools expose.
    virtual HRESULT AddCompletionObserver(IKzAVContentCompletionObserver* observer);
    virtual HRESULT RemoveCompletionObserver(IKzAVContentCompletionObserver* observer);
    virtual HRESULT SetNumberOfAVContents(ULONG count);
    virtual HRESULT GetPoolManagerStatus(ULONG* linked, ULONG* outOfPool, ULONG* unused, ULONG* pendingReceivers);
    virtual HRESULT GetOutOfPoolAVContentNames(std::list<std::u16string>* names);
    virtual HRESULT GetPoolName(LPWSTR buffer, ULONG size);
    // Creates one content, links it to the engine pool and stores it (with the caller's
    // reference, the content counted out of the pool) in *content.
    virtual HRESULT CreateAndLinkAVContent(IKzAVContent** content) = 0;

    // IKzAVContentReceiver. The engine pool delivers through a channel of its own (the
    // receiver link), so a content arriving here comes from elsewhere: it is refused
    // (KZ_E_FAIL) and no queued request is spent on it.
    STDMETHODIMP ReceiveAVContent(IKzAVContent* content) override;

protected:
    // Creates the completion observer and the engine pool (wait-thread priority 18, the
    // observer, the pool's name); the result becomes *result. Called by the derived
    // constructor while *result is a success.
    void CreateEnginePool(IKzQuorEngine* engine, HRESULT* result);

    // The internal get, under the pool lock: one content at home, or a new one below the
    // maximum. The waiting form waits up to timeOut milliseconds at the maximum, and also
    // when a new content cannot be made while others are linked.
    HRESULT TakeAVContent(IKzAVContent** content) { return ObtainAVContent(nullptr, content); }
    HRESULT WaitForAVContent(ULONG timeOut, IKzAVContent** content) { return ObtainAVContent(&timeOut, content); }
    // Both forms: the waiting one with a time-out, the other with none.
    HRESULT ObtainAVContent(const ULONG* timeOut, IKzAVContent** content);

    // Asks the engine pool to deliver the next content that comes home to this pool, for
    // its oldest queued request (ServeAVContent).
    HRESULT RequestToUseAVContent();

    // A content for the oldest queued request of the derived pool: KZ_E_FAIL when none is
    // queued. Not called once the pool closes.
    virtual HRESULT ServeAVContent(IKzAVContent* content);

    // The teardown: marks the pool closing, waits for every linked content to come home
    // and unlinks it, then detaches the receiver and releases the observer and the engine
    // pool. Derived pools run it first in their destructors, so that the engine pool goes
    // away before what it may still use (the engine) and no queued request reaches a
    // half-destroyed pool; it runs once.
    void ClosePool();

    bool IsClosing() const;
    IKzAVContentPoolManager* EnginePool() const { return m_oEnginePool; }
    // Pre-check of the public get and request operations: KZ_E_NOT_INITIALIZED without an
    // engine pool, KZ_E_FAIL while closing, S_OK otherwise.
    HRESULT CheckOpen() const;

    // CreateAndLinkAVContent of a derived pool, for a content of interface TContent that
    // make(TContent**) creates: KZ_E_NOT_INITIALIZED, KZ_E_FAIL while closing, or the
    // content made and linked.
    template <class TContent, class TMake>
    HRESULT CreateAndLink(IKzAVContent** content, TMake make)
    {
        HRESULT hr = CheckOpen();
        if (FAILED(hr))
            return hr;
        if (content == nullptr)
            return KZ_E_INVALID_POINTER;
        *content = nullptr;
        TContent* made = nullptr;
        hr = make(&made);
        if (FAILED(hr))
            return hr;
        return KzqLinkNewAVContent(m_oEnginePool, made, content);
    }
    // The get and the waiting get of a derived pool (the waiting one up to *timeOut):
    // KZ_E_INVALID_POINTER without the caller's argument or out pointer, otherwise the
    // content obtained as bind(content) makes it (with the content's reference; null when it
    // is not of the kind: E_NOINTERFACE).
    template <class TBound, class TBind>
    HRESULT ObtainBound(bool argumentGiven, const ULONG* timeOut, TBound** out, TBind bind)
    {
        HRESULT hr = CheckOpen();
        if (FAILED(hr))
            return hr;
        if (!argumentGiven || out == nullptr)
            return KZ_E_INVALID_POINTER;
        *out = nullptr;
        IKzAVContent* content = nullptr;
        hr = ObtainAVContent(timeOut, &content);
        if (FAILED(hr))
            return hr;
        *out = bind(content);
        return *out != nullptr ? S_OK : E_NOINTERFACE;
    }
    // The request of a derived pool: KZ_E_INVALID_POINTER without the caller's argument or
    // receiver; a content at home goes to the receiver before the call returns, as
    // bind(content) makes it (its answer not looked at); otherwise the record that
    // makeRecord() gives is queued (QueueRequest).
    template <class TRecord, class TBind, class TMakeRecord>
    HRESULT RequestBound(bool argumentGiven, IKzAVContentReceiver* receiver, TKzqPendingRequests<TRecord>* pending,
                         TBind bind, TMakeRecord makeRecord)
    {
        const HRESULT hr = CheckOpen();
        if (FAILED(hr))
            return hr;
        if (!argumentGiven || receiver == nullptr)
            return KZ_E_INVALID_POINTER;
        IKzAVContent* content = nullptr;
        if (SUCCEEDED(TakeAVContent(&content))) {
            auto* bound = bind(content);
            if (bound == nullptr)
                return E_NOINTERFACE;
            (void)receiver->ReceiveAVContent(bound);
            bound->Release();
            return S_OK;
        }
        return QueueRequest(pending, makeRecord());
    }
    // Queues the request and asks the engine pool for the next content home. The engine
    // pool will never deliver for it when that fails (nothing linked, or closing): the
    // request is withdrawn and the failure reported rather than left waiting forever.
    template <class TRecord>
    HRESULT QueueRequest(TKzqPendingRequests<TRecord>* pending, const TRecord& record);
    // ServeAVContent of a derived pool: the oldest queued request (KZ_E_FAIL when none) gets
    // the content as bind(content, request) makes it (with the content's reference; null
    // when it is not of the kind: E_NOINTERFACE); the receiver's answer is returned.
    template <class TRecord, class TBind>
    HRESULT ServeFirstRequest(TKzqPendingRequests<TRecord>* pending, IKzAVContent* content, TBind bind);

private:
    // The receiver the link forwards to: a content from the engine pool for a queued
    // request of this pool; while the pool closes it only wakes the teardown. Not a COM
    // object: it lives and dies with the pool, and the link is detached before that.
    class CKzqEnginePoolDelivery : public IKzAVContentReceiver
    {
    public:
        explicit CKzqEnginePoolDelivery(CKzqAVContentPool* pool) : m_pPool(pool) {}
        STDMETHODIMP QueryInterface(REFIID, void** ppv) override
        {
            if (ppv != nullptr)
                *ppv = nullptr;
            return E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return 1; }
        STDMETHODIMP_(ULONG) Release() override { return 1; }
        STDMETHODIMP ReceiveAVContent(IKzAVContent* content) override { return m_pPool->Deliver(content); }

    private:
        CKzqAVContentPool* m_pPool;
    };

    HRESULT Deliver(IKzAVContent* content);
    // Creates count minus linked contents, each sent home unused at once.
    HRESULT GrowTo(ULONG count, ULONG linked);
    // Unlinks `remove` contents at home.
    HRESULT ShrinkBy(ULONG remove);
    // One waited content sent home and unlinked; false when the loop must end.
    bool UnlinkOneForTeardown();

    WCHAR m_szName[KZQ_AVCONTENT_POOL_NAME_CHARS];
    TKzSmartPtr<IKzAVContentPoolManager> m_oEnginePool;
    ULONG m_ulMaximum;
    CKzCriticalSection m_oLock;
    TKzSmartPtr<CKzqAVContentCompletionObserver> m_oCompletionObserver;
    volatile LONG m_lClosing;
    HANDLE m_hUnlinkEvent;
    CKzqEnginePoolDelivery m_oDelivery;
    TKzSmartPtr<CKzqAVContentReceiverLink> m_oReceiverLink;
    bool m_bClosed;
};

// The queued requests of a derived pool, first in, first out. Its own lock is held only
// while a record is appended or taken off; a record taken off is handed over whole, so its
// references are dropped outside the lock.
template <class TRecord>
class TKzqPendingRequests
{
public:
    using List = std::list<std::pair<std::uint64_t, TRecord>>;

    TKzqPendingRequests() : m_ui64Next(1) {}

    // Appends the record; its identifier for Withdraw. Throws std::bad_alloc.
    std::uint64_t Append(const TRecord& record)
    {
        List node;
        node.emplace_back(0, record);
        CKzAutoLock lock(&m_oLock);
        node.front().first = m_ui64Next++;
        const std::uint64_t id = node.front().first;
        m_oRequests.splice(m_oRequests.end(), node);
        return id;
    }
    // Moves the oldest record into *taken (emptied first); false when none is queued.
    bool TakeFirst(List* taken)
    {
        CKzAutoLock lock(&m_oLock);
        if (m_oRequests.empty())
            return false;
        taken->splice(taken->end(), m_oRequests, m_oRequests.begin());
        return true;
    }
    // Moves the record of that identifier into *taken when it is still queued.
    bool Withdraw(std::uint64_t id, List* taken)
    {
        CKzAutoLock lock(&m_oLock);
        for (auto it = m_oRequests.begin(); it != m_oRequests.end(); ++it) {
            if (it->first == id) {
                taken->splice(taken->end(), m_oRequests, it);
                return true;
            }
        }
        return false;
    }
    // Moves every record into *taken.
    void TakeAll(List* taken)
    {
        CKzAutoLock lock(&m_oLock);
        taken->splice(taken->end(), m_oRequests);
    }

private:
    CKzCriticalSection m_oLock;
    List m_oRequests;
    std::uint64_t m_ui64Next;
};

template <class TRecord>
HRESULT CKzqAVContentPool::QueueRequest(TKzqPendingRequests<TRecord>* pending, const TRecord& record)
{
    std::uint64_t id = 0;
    try {
        id = pending->Append(record);
    } catch (const std::bad_alloc&) {
        return KZ_E_OUT_OF_MEMORY;
    }
    const HRESULT hr = RequestToUseAVContent();
    if (FAILED(hr)) {
        typename TKzqPendingRequests<TRecord>::List withdrawn;
        pending->Withdraw(id, &withdrawn);
        return hr;
    }
    return S_OK;
}

template <class TRecord, class TBind>
HRESULT CKzqAVContentPool::ServeFirstRequest(TKzqPendingRequests<TRecord>* pending, IKzAVContent* content,
                                             TBind bind)
{
    typename TKzqPendingRequests<TRecord>::List taken;
    if (!pending->TakeFirst(&taken))
        return KZ_E_FAIL;
    TRecord& request = taken.front().second;
    // The engine pool holds its own reference across this call.
    content->AddRef();
    auto* bound = bind(content, request);
    if (bound == nullptr)
        return E_NOINTERFACE;
    const HRESULT hr = request.receiver->ReceiveAVContent(bound);
    bound->Release();
    return hr;
}

// The six operations of IKzqAVContentPool in a derived pool, served by the base.
#define KZQ_DECLARE_AVCONTENT_POOL_OPERATIONS                                                                          \
    STDMETHODIMP SetNumberOfAVContents(ULONG count) override                                                           \
    {                                                                                                                  \
        return CKzqAVContentPool::SetNumberOfAVContents(count);                                                        \
    }                                                                                                                  \
    STDMETHODIMP AddCompletionObserver(IKzAVContentCompletionObserver* observer) override                              \
    {                                                                                                                  \
        return CKzqAVContentPool::AddCompletionObserver(observer);                                                     \
    }                                                                                                                  \
    STDMETHODIMP RemoveCompletionObserver(IKzAVContentCompletionObserver* observer) override                           \
    {                                                                                                                  \
        return CKzqAVContentPool::RemoveCompletionObserver(observer);                                                  \
    }                                                                                                                  \
    STDMETHODIMP GetPoolManagerStatus(ULONG* linked, ULONG* outOfPool, ULONG* unused, ULONG* pendingReceivers)         \
        override                                                                                                       \
    {                                                                                                                  \
        return CKzqAVContentPool::GetPoolManagerStatus(linked, outOfPool, unused, pendingReceivers);                   \
    }                                                                                                                  \
    STDMETHODIMP GetOutOfPoolAVContentNames(std::list<std::u16string>* names) override                                 \
    {                                                                                                                  \
        return CKzqAVContentPool::GetOutOfPoolAVContentNames(names);                                                   \
    }                                                                                                                  \
    STDMETHODIMP GetPoolName(LPWSTR buffer, ULONG size) override                                                       \
    {                                                                                                                  \
        return CKzqAVContentPool::GetPoolName(buffer, size);                                                           \
    }

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
