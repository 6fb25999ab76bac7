#include "KzqSurfacePoolManagerAlias.h"

#include <new>

#include "KzResultCodes.h"

CKzqSurfacePoolManagerAlias::CKzqSurfacePoolManagerAlias(const WCHAR* name, IKzQuorEngine* engine, ULONG initialCount,
                                                         ULONG maximum, ULONG aliasType, HRESULT* result)
    : CKzqAVContentPool(name, maximum, result)
    , m_ulAliasType(aliasType)
{
    m_oEngine = engine;
    CreateEnginePool(engine, result);
    if (SUCCEEDED(*result))
        *result = SetNumberOfAVContents(initialCount);
}

CKzqSurfacePoolManagerAlias::~CKzqSurfacePoolManagerAlias()
{
    // The engine pool goes first: its wait thread uses the engine, which this pool's
    // reference may be the last to keep.
    ClosePool();
    TKzqPendingRequests<SKzqAliasRequest>::List dropped;
    m_oPendingRequests.TakeAll(&dropped);
    dropped.clear();
    m_oEngine = nullptr;
}

STDMETHODIMP CKzqSurfacePoolManagerAlias::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzqSurfacePoolManagerAlias) || IsEqualIID(riid, IID_IKzqAVContentPool))
        return KzGetInterface(static_cast<IKzqSurfacePoolManagerAlias*>(this), ppv);
    return CKzqAVContentPool::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CKzqSurfacePoolManagerAlias::CreateAndLinkAVContent(IKzAVContent** content)
{
    if (!EnginePool())
        return KZ_E_NOT_INITIALIZED;
    if (IsClosing())
        return KZ_E_FAIL;
    if (content == nullptr)
        return KZ_E_INVALID_POINTER;
    *content = nullptr;
    IKzSurface* alias = nullptr;
    HRESULT hr = m_oEngine->CreateSurfaceAlias(&alias);
    if (FAILED(hr))
        return hr;
    hr = alias->QueryInterface(IID_IKzAVContent, reinterpret_cast<void**>(content));
    alias->Release();
    if (FAILED(hr)) {
        *content = nullptr;
        return hr;
    }
    hr = EnginePool()->LinkAVContent(*content);
    if (FAILED(hr)) {
        // Not linked: the alias is destroyed rather than handed out half-made.
        (*content)->Release();
        *content = nullptr;
    }
    return hr;
}

IKzSurface* CKzqSurfacePoolManagerAlias::Bind(IKzAVContent* content, IKzSurface* reference, ULONG polarity,
                                              ULONG scanMode)
{
    IKzSurface* alias = nullptr;
    const HRESULT hr = content->QueryInterface(IID_IKzSurface, reinterpret_cast<void**>(&alias));
    content->Release();
    if (FAILED(hr) || alias == nullptr)
        return nullptr;
    if (scanMode == 0)
        (void)alias->AssignAliasReference(reference, m_ulAliasType);
    else
        (void)alias->AssignAliasReference(reference, m_ulAliasType, scanMode);
    (void)alias->SetPolarity(polarity);
    return alias;
}

HRESULT CKzqSurfacePoolManagerAlias::HandOut(IKzAVContent* content, IKzSurface* reference, ULONG polarity,
                                             ULONG scanMode, IKzSurface** surface)
{
    *surface = Bind(content, reference, polarity, scanMode);
    return *surface != nullptr ? S_OK : E_NOINTERFACE;
}

STDMETHODIMP CKzqSurfacePoolManagerAlias::GetSurface(ULONG polarity, IKzSurface* reference, IKzSurface** surface)
{
    return GetSurface(polarity, 0, reference, surface);
}

STDMETHODIMP CKzqSurfacePoolManagerAlias::GetSurface(ULONG polarity, ULONG scanMode, IKzSurface* reference,
                                                     IKzSurface** surface)
{
    HRESULT hr = CheckOpen();
    if (FAILED(hr))
        return hr;
    if (reference == nullptr || surface == nullptr)
        return KZ_E_INVALID_POINTER;
    *surface = nullptr;
    IKzAVContent* content = nullptr;
    hr = TakeAVContent(&content);
    if (FAILED(hr))
        return hr;
    return HandOut(content, reference, polarity, scanMode, surface);
}

STDMETHODIMP CKzqSurfacePoolManagerAlias::WaitForSurface(ULONG polarity, IKzSurface* reference, ULONG timeOut,
                                                         IKzSurface** surface)
{
    return WaitForSurface(polarity, 0, reference, timeOut, surface);
}

STDMETHODIMP CKzqSurfacePoolManagerAlias::WaitForSurface(ULONG polarity, ULONG scanMode, IKzSurface* reference,
                                                         ULONG timeOut, IKzSurface** surface)
{
    HRESULT hr = CheckOpen();
    if (FAILED(hr))
        return hr;
    if (reference == nullptr || surface == nullptr)
        return KZ_E_INVALID_POINTER;
    *surface = nullptr;
    IKzAVContent* content = nullptr;
    hr = WaitForAVContent(timeOut, &content);
    if (FAILED(hr))
        return hr;
    return HandOut(content, reference, polarity, scanMode, surface);
}

STDMETHODIMP CKzqSurfacePoolManagerAlias::RequestSurface(ULONG polarity, IKzSurface* reference,
                                                         IKzAVContentReceiver* receiver)
{
    return RequestSurface(polarity, 0, reference, receiver);
}

STDMETHODIMP CKzqSurfacePoolManagerAlias::RequestSurface(ULONG polarity, ULONG scanMode, IKzSurface* reference,
                                                         IKzAVContentReceiver* receiver)
{
    HRESULT hr = CheckOpen();
    if (FAILED(hr))
        return hr;
    if (reference == nullptr || receiver == nullptr)
        return KZ_E_INVALID_POINTER;
    IKzAVContent* content = nullptr;
    if (SUCCEEDED(TakeAVContent(&content))) {
        IKzSurface* alias = Bind(content, reference, polarity, scanMode);
        if (alias == nullptr)
            return E_NOINTERFACE;
        (void)receiver->ReceiveAVContent(alias);
        alias->Release();
        return S_OK;
    }
    SKzqAliasRequest request;
    request.receiver = receiver;
    request.reference = reference;
    request.polarity = polarity;
    request.scanMode = scanMode;
    std::uint64_t id = 0;
    try {
        id = m_oPendingRequests.Append(request);
    } catch (const std::bad_alloc&) {
        return KZ_E_OUT_OF_MEMORY;
    }
    hr = RequestToUseAVContent();
    if (FAILED(hr)) {
        // The engine pool will never deliver for it (nothing linked, or closing): the
        // request is withdrawn and the failure reported rather than left waiting forever.
        TKzqPendingRequests<SKzqAliasRequest>::List withdrawn;
        m_oPendingRequests.Withdraw(id, &withdrawn);
        return hr;
    }
    return S_OK;
}

HRESULT CKzqSurfacePoolManagerAlias::ServeAVContent(IKzAVContent* content)
{
    TKzqPendingRequests<SKzqAliasRequest>::List taken;
    if (!m_oPendingRequests.TakeFirst(&taken))
        return KZ_E_FAIL;
    SKzqAliasRequest& request = taken.front().second;
    // The engine pool holds its own reference across this call.
    content->AddRef();
    IKzSurface* alias = Bind(content, request.reference, request.polarity, request.scanMode);
    if (alias == nullptr)
        return E_NOINTERFACE;
    const HRESULT hr = request.receiver->ReceiveAVContent(alias);
    alias->Release();
    return hr;
}
