/*
 * Pools surface aliases, each bound on its way out to a reference surface that the caller names.
 * The get and wait methods all lead to Obtain and differ only in scan mode and wait time, while
 * requests go through RequestBound and are served later by ServeAVContent from m_oPendingRequests.
 * Each of these paths hands Bind to the base class as the step that turns a pooled content into a
 * bound alias. The alias type is fixed at construction; polarity, scan mode and reference come
 * with each call.
 */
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
    // Contents are made only once the engine pool exists. A constructor returns nothing, so a
    // failure is reported through *result.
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
    // The requests must be gone before the engine pointer is cleared, and dropped itself would
    // live on to the end of the scope.
    dropped.clear();
    m_oEngine = nullptr;
}

STDMETHODIMP CKzqSurfacePoolManagerAlias::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // Both ids are answered with the same IKzqSurfacePoolManagerAlias pointer; other ids are left
    // to the base class.
    if (IsEqualIID(riid, IID_IKzqSurfacePoolManagerAlias) || IsEqualIID(riid, IID_IKzqAVContentPool))
        return KzGetInterface(static_cast<IKzqSurfacePoolManagerAlias*>(this), ppv);
    return CKzqAVContentPool::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CKzqSurfacePoolManagerAlias::CreateAndLinkAVContent(IKzAVContent** content)
{
    return CreateAndLink<IKzSurface>(content,
                                     [this](IKzSurface** made) { return m_oEngine->CreateSurfaceAlias(made); });
}

// Uses up the caller's reference on content and returns an alias with a reference of its own, or
// null when the content gives no surface interface.
IKzSurface* CKzqSurfacePoolManagerAlias::Bind(IKzAVContent* content, IKzSurface* reference, ULONG polarity,
                                              ULONG scanMode)
{
    IKzSurface* alias = nullptr;
    const HRESULT hr = content->QueryInterface(IID_IKzSurface, reinterpret_cast<void**>(&alias));
    content->Release();
    if (FAILED(hr) || alias == nullptr)
        return nullptr;
    // Scan mode 0 stands for none given. The overloads without the parameter pass 0 and get the
    // shorter assignment, while a scan mode of 2 goes on as the third argument. An explicit 0
    // therefore acts like leaving it out.
    if (scanMode == 0)
        (void)alias->AssignAliasReference(reference, m_ulAliasType);
    else
        (void)alias->AssignAliasReference(reference, m_ulAliasType, scanMode);
    (void)alias->SetPolarity(polarity);
    return alias;
}

HRESULT CKzqSurfacePoolManagerAlias::Obtain(ULONG polarity, ULONG scanMode, IKzSurface* reference,
                                            const ULONG* timeOut, IKzSurface** surface)
{
    return ObtainBound(reference != nullptr, timeOut, surface,
                       [&](IKzAVContent* content) { return Bind(content, reference, polarity, scanMode); });
}

STDMETHODIMP CKzqSurfacePoolManagerAlias::GetSurface(ULONG polarity, IKzSurface* reference, IKzSurface** surface)
{
    return Obtain(polarity, 0, reference, nullptr, surface);
}

STDMETHODIMP CKzqSurfacePoolManagerAlias::GetSurface(ULONG polarity, ULONG scanMode, IKzSurface* reference,
                                                     IKzSurface** surface)
{
    return Obtain(polarity, scanMode, reference, nullptr, surface);
}

STDMETHODIMP CKzqSurfacePoolManagerAlias::WaitForSurface(ULONG polarity, IKzSurface* reference, ULONG timeOut,
                                                         IKzSurface** surface)
{
    // The pointer keeps a wait of 0 apart from no wait time at all, for which GetSurface passes
    // null.
    return Obtain(polarity, 0, reference, &timeOut, surface);
}

STDMETHODIMP CKzqSurfacePoolManagerAlias::WaitForSurface(ULONG polarity, ULONG scanMode, IKzSurface* reference,
                                                         ULONG timeOut, IKzSurface** surface)
{
    return Obtain(polarity, scanMode, reference, &timeOut, surface);
}

STDMETHODIMP CKzqSurfacePoolManagerAlias::RequestSurface(ULONG polarity, IKzSurface* reference,
                                                         IKzAVContentReceiver* receiver)
{
    return RequestSurface(polarity, 0, reference, receiver);
}

STDMETHODIMP CKzqSurfacePoolManagerAlias::RequestSurface(ULONG polarity, ULONG scanMode, IKzSurface* reference,
                                                         IKzAVContentReceiver* receiver)
{
    return RequestBound(
        reference != nullptr, receiver, &m_oPendingRequests,
        [&](IKzAVContent* content) { return Bind(content, reference, polarity, scanMode); },
        [&] {
            SKzqAliasRequest request;
            request.receiver = receiver;
            request.reference = reference;
            request.polarity = polarity;
            request.scanMode = scanMode;
            return request;
        });
}

HRESULT CKzqSurfacePoolManagerAlias::ServeAVContent(IKzAVContent* content)
{
    return ServeFirstRequest(&m_oPendingRequests, content, [this](IKzAVContent* c, SKzqAliasRequest& request) {
        // Binds with the values saved in the request, so an alias asked for with polarity 1 gets
        // polarity 1 whatever other calls came in between.
        return Bind(c, request.reference, request.polarity, request.scanMode);
    });
}
