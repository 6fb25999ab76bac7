#include "KzqPoolManagerUserBuffer.h"

#include <new>

#include "KzResultCodes.h"

template <class TKind>
TKzqPoolManagerUserBuffer<TKind>::TKzqPoolManagerUserBuffer(const WCHAR* name, IKzQuorEngine* engine,
                                                            ULONG initialCount, ULONG maximum, HRESULT* result)
    : CKzqAVContentPool(name, maximum, result)
{
    m_oEngine = engine;
    CreateEnginePool(engine, result);
    if (SUCCEEDED(*result))
        *result = SetNumberOfAVContents(initialCount);
}

template <class TKind>
TKzqPoolManagerUserBuffer<TKind>::~TKzqPoolManagerUserBuffer()
{
    // The engine pool goes first: its wait thread uses the engine, which this pool's
    // reference may be the last to keep.
    ClosePool();
    typename TKzqPendingRequests<SKzqUserBufferRequest>::List dropped;
    m_oPendingRequests.TakeAll(&dropped);
    dropped.clear();
    m_oEngine = nullptr;
}

template <class TKind>
STDMETHODIMP TKzqPoolManagerUserBuffer<TKind>::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, TKind::InterfaceId()) || IsEqualIID(riid, IID_IKzqAVContentPool))
        return KzGetInterface(static_cast<typename TKind::Interface*>(this), ppv);
    return CKzqAVContentPool::NonDelegatingQueryInterface(riid, ppv);
}

template <class TKind>
HRESULT TKzqPoolManagerUserBuffer<TKind>::CreateAndLinkAVContent(IKzAVContent** content)
{
    if (!EnginePool())
        return KZ_E_NOT_INITIALIZED;
    if (IsClosing())
        return KZ_E_FAIL;
    if (content == nullptr)
        return KZ_E_INVALID_POINTER;
    *content = nullptr;
    Content* made = nullptr;
    HRESULT hr = TKind::Create(m_oEngine, &made);
    if (FAILED(hr))
        return hr;
    hr = made->QueryInterface(IID_IKzAVContent, reinterpret_cast<void**>(content));
    made->Release();
    if (FAILED(hr)) {
        *content = nullptr;
        return hr;
    }
    hr = EnginePool()->LinkAVContent(*content);
    if (FAILED(hr)) {
        (*content)->Release();
        *content = nullptr;
    }
    return hr;
}

template <class TKind>
typename TKind::Content* TKzqPoolManagerUserBuffer<TKind>::Bind(IKzAVContent* content,
                                                                const Description* description)
{
    Content* bound = nullptr;
    const HRESULT hr = content->QueryInterface(TKind::ContentId(), reinterpret_cast<void**>(&bound));
    content->Release();
    if (FAILED(hr) || bound == nullptr)
        return nullptr;
    (void)bound->AssignUserBuffer(description);
    return bound;
}

template <class TKind>
HRESULT TKzqPoolManagerUserBuffer<TKind>::Get(const Description* description, Content** out)
{
    HRESULT hr = CheckOpen();
    if (FAILED(hr))
        return hr;
    if (description == nullptr || out == nullptr)
        return KZ_E_INVALID_POINTER;
    *out = nullptr;
    IKzAVContent* content = nullptr;
    hr = TakeAVContent(&content);
    if (FAILED(hr))
        return hr;
    *out = Bind(content, description);
    return *out != nullptr ? S_OK : E_NOINTERFACE;
}

template <class TKind>
HRESULT TKzqPoolManagerUserBuffer<TKind>::WaitFor(const Description* description, ULONG timeOut, Content** out)
{
    HRESULT hr = CheckOpen();
    if (FAILED(hr))
        return hr;
    if (description == nullptr || out == nullptr)
        return KZ_E_INVALID_POINTER;
    *out = nullptr;
    IKzAVContent* content = nullptr;
    hr = WaitForAVContent(timeOut, &content);
    if (FAILED(hr))
        return hr;
    *out = Bind(content, description);
    return *out != nullptr ? S_OK : E_NOINTERFACE;
}

template <class TKind>
HRESULT TKzqPoolManagerUserBuffer<TKind>::Request(const Description* description, IKzAVContentReceiver* receiver)
{
    HRESULT hr = CheckOpen();
    if (FAILED(hr))
        return hr;
    if (description == nullptr || receiver == nullptr)
        return KZ_E_INVALID_POINTER;
    IKzAVContent* content = nullptr;
    if (SUCCEEDED(TakeAVContent(&content))) {
        Content* bound = Bind(content, description);
        if (bound == nullptr)
            return E_NOINTERFACE;
        (void)receiver->ReceiveAVContent(bound);
        bound->Release();
        return S_OK;
    }
    SKzqUserBufferRequest request;
    request.receiver = receiver;
    request.description = *description;
    std::uint64_t id = 0;
    try {
        id = m_oPendingRequests.Append(request);
    } catch (const std::bad_alloc&) {
        return KZ_E_OUT_OF_MEMORY;
    }
    hr = RequestToUseAVContent();
    if (FAILED(hr)) {
        // The engine pool will never deliver for it: withdrawn and reported.
        typename TKzqPendingRequests<SKzqUserBufferRequest>::List withdrawn;
        m_oPendingRequests.Withdraw(id, &withdrawn);
        return hr;
    }
    return S_OK;
}

template <class TKind>
HRESULT TKzqPoolManagerUserBuffer<TKind>::ServeAVContent(IKzAVContent* content)
{
    typename TKzqPendingRequests<SKzqUserBufferRequest>::List taken;
    if (!m_oPendingRequests.TakeFirst(&taken))
        return KZ_E_FAIL;
    SKzqUserBufferRequest& request = taken.front().second;
    // The engine pool holds its own reference across this call.
    content->AddRef();
    Content* bound = Bind(content, &request.description);
    if (bound == nullptr)
        return E_NOINTERFACE;
    const HRESULT hr = request.receiver->ReceiveAVContent(bound);
    bound->Release();
    return hr;
}

template class TKzqPoolManagerUserBuffer<SKzqSurfaceUserBufferKind>;
template class TKzqPoolManagerUserBuffer<SKzqAudioSamplesUserBufferKind>;
