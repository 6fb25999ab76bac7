/*
 * Hands out aliases, contents that refer to a caller's surface or audio samples. BindAliases does
 * the work for both derived classes: for each reference it takes an alias through TakeAlias, which
 * reuses one from the engine pool or calls the derived CreateAlias, then binds it, copies the
 * polarity and lets MoveWrite carry over the time stamp and the write. The base class answers both
 * gets with KZ_E_FAIL, and each derived class overrides the one for its kind. The engine pool
 * reports unlinked contents to a separate link object, which the destructor detaches.
 */
#include "KzqQueuedWorkAliasPool.h"

#include <new>

#include "KzResultCodes.h"
#include "KzqAVContentPool.h"

namespace {
// The alias type of every binding: the worker reads and writes through the alias.
constexpr ULONG kReadWriteAlias = 1;

// What differs between the two kinds of alias: the interface, how the engine makes one and
// where the reference keeps its polarity.
template <class TContent>
struct SKzqAliasKind;

template <>
struct SKzqAliasKind<IKzSurface>
{
    static REFIID Iid() { return IID_IKzSurface; }
    static HRESULT Create(IKzQuorEngine* engine, IKzSurface** made) { return engine->CreateSurfaceAlias(made); }
    static HRESULT Polarity(IKzSurface* reference, ULONG* polarity)
    {
        // Zeroed first, so the polarity reads 0 if the call fails without writing; BindAliases
        // tests hr before it uses the value.
        SKzSurfaceDescription description{};
        description.dwSize = sizeof(description);
        const HRESULT hr = reference->GetSurfaceDescription(&description);
        *polarity = description.ulPolarity;
        return hr;
    }
};

template <>
struct SKzqAliasKind<IKzAudioSamples>
{
    static REFIID Iid() { return IID_IKzAudioSamples; }
    static HRESULT Create(IKzQuorEngine* engine, IKzAudioSamples** made)
    {
        return engine->CreateAudioSamplesAlias(made);
    }
    static HRESULT Polarity(IKzAudioSamples* reference, ULONG* polarity)
    {
        SKzAudioSamplesDescription description{};
        description.dwSize = sizeof(description);
        const HRESULT hr = reference->GetDescription(&description);
        *polarity = description.ulPolarity;
        return hr;
    }
};
} // namespace

CKzqAvContentPool::CKzqAvContentPool(IKzQuorEngine* engine, const WCHAR* kindName, const WCHAR* poolName)
    : CKzLightUnknown(u"CKzqAvContentPool", nullptr)
    , m_pEngine(engine)
    , m_ulNumberOfAliasesCreated(0)
    , m_szKindName{}
{
    ULONG i = 0;
    // Copies at most KZQ_QUEUED_WORK_KIND_NAME_CHARS - 1 characters, so the terminator below still
    // fits and a longer name is cut. "SurfaceAlias" has 12 characters and needs 13 places to be
    // kept whole.
    for (; i + 1 < KZQ_QUEUED_WORK_KIND_NAME_CHARS && kindName[i] != 0; ++i)
        m_szKindName[i] = kindName[i];
    m_szKindName[i] = 0;
    CKzqAVContentReceiverLink* link =
        new (std::nothrow) CKzqAVContentReceiverLink(static_cast<IKzAVContentReceiver*>(this));
    if (link == nullptr)
        return; // no engine pool: every get answers KZ_E_NOT_INITIALIZED
    m_oReceiverLink = link;
    // Gives back the reference from creation; m_oReceiverLink keeps the link alive until the
    // destructor is done with it.
    link->Release();
    if (engine != nullptr)
        (void)engine->CreateAVContentPoolManager(KZQ_QUEUED_WORK_WAIT_PRIORITY, nullptr, poolName, &m_oEnginePool);
}

CKzqAvContentPool::~CKzqAvContentPool()
{
    if (m_oEnginePool) {
        // The loop ends when no content is linked, when none can be taken, or when an unlink
        // request is refused.
        while (m_oEnginePool->GetNumberOfLinkedAVContent() > 0) {
            IKzAVContent* alias = nullptr;
            // KZ_E_OUT_OF_MEMORY: nothing at home; the aliases still out stay with the
            // engine pool.
            if (FAILED(m_oEnginePool->GetAVContent(&alias)))
                break;
            // The get only shows that an alias is at home. It goes back before the unlink request,
            // so that the request can find it idle.
            alias->Release();
            if (FAILED(m_oEnginePool->RequestToUnlinkAVContent(m_oReceiverLink->AsReceiver())))
                break;
        }
    }
    m_ulNumberOfAliasesCreated = 0;
    m_pEngine = nullptr;
    // An unlink still queued in the engine pool reaches only the detached link.
    if (m_oReceiverLink)
        m_oReceiverLink->Detach();
    m_oEnginePool = nullptr;
}

STDMETHODIMP CKzqAvContentPool::GetSurfaceAliases(IKzSurface* const*, ULONG, IKzSurface**)
{
    return KZ_E_FAIL;
}

STDMETHODIMP CKzqAvContentPool::GetAudioSamplesAliases(IKzAudioSamples* const*, ULONG, IKzAudioSamples**)
{
    return KZ_E_FAIL;
}

STDMETHODIMP CKzqAvContentPool::ReceiveAVContent(IKzAVContent*)
{
    // Reached through the link that the destructor passes to RequestToUnlinkAVContent. An unlinked
    // alias needs no more work, and no reference to it is taken.
    return S_OK;
}

HRESULT CKzqAvContentPool::TakeAlias(IKzAVContent** alias)
{
    if (!m_oEnginePool)
        return KZ_E_NOT_INITIALIZED;
    *alias = nullptr;
    // Whatever the reason a get fails, a new alias is made, so the pool grows with demand: with
    // two aliases out and none idle, the next call makes a third.
    if (SUCCEEDED(m_oEnginePool->GetAVContent(alias)))
        return S_OK;
    *alias = nullptr;
    const HRESULT hr = CreateAlias(alias);
    if (SUCCEEDED(hr))
        ++m_ulNumberOfAliasesCreated;
    return hr;
}

// Moves one pending write from the reference to the alias. The alias's write count goes up before
// the reference's write is signalled complete, so between the two steps the write is never missing
// from both. If an earlier step fails, the reference's write stays unsignalled.
HRESULT CKzqAvContentPool::MoveWrite(IKzAVContent* alias, IUnknown* reference)
{
    IKzAVContent* content = nullptr;
    HRESULT hr = reference->QueryInterface(IID_IKzAVContent, reinterpret_cast<void**>(&content));
    if (FAILED(hr))
        return hr;
    ULONGLONG timeStamp = 0;
    hr = content->GetTimeStamp(&timeStamp);
    if (SUCCEEDED(hr))
        hr = alias->SetTimeStamp(&timeStamp);
    if (SUCCEEDED(hr))
        hr = alias->IncrementWriteCount();
    if (FAILED(hr)) {
        content->Release();
        return hr;
    }
    // Raised and completed at once, so this pair leaves no read outstanding on the alias.
    hr = alias->IncrementReadCount();
    if (SUCCEEDED(hr))
        hr = alias->SignalReadCompletion();
    if (SUCCEEDED(hr))
        hr = content->SignalWriteCompletion();
    content->Release();
    return hr;
}

template <class TContent>
HRESULT CKzqAvContentPool::CreateKindAlias(IKzAVContent** alias)
{
    if (!m_oEnginePool)
        return KZ_E_NOT_INITIALIZED;
    if (alias == nullptr)
        return KZ_E_INVALID_POINTER;
    *alias = nullptr;
    TContent* made = nullptr;
    const HRESULT hr = SKzqAliasKind<TContent>::Create(m_pEngine, &made);
    if (FAILED(hr))
        return hr;
    // Linking puts the new alias under the engine pool's care, where a later TakeAlias can find it
    // once it is idle.
    return KzqLinkNewAVContent(m_oEnginePool, made, alias);
}

// Works through the references in order and stops at the first failure. With three references of
// which the last is null, the first two aliases are already stored and belong to the caller, the
// third entry is untouched, and the result is KZ_E_INVALID_POINTER.
template <class TContent>
HRESULT CKzqAvContentPool::BindAliases(TContent* const* references, ULONG count, TContent** aliases)
{
    if (count == 0)
        return S_OK;
    if (references == nullptr || aliases == nullptr)
        return KZ_E_INVALID_POINTER;
    for (ULONG i = 0; i < count; ++i) {
        if (!m_oEnginePool)
            return KZ_E_NOT_INITIALIZED;
        TContent* reference = references[i];
        if (reference == nullptr)
            return KZ_E_INVALID_POINTER;
        IKzAVContent* content = nullptr;
        HRESULT hr = TakeAlias(&content);
        if (FAILED(hr))
            return hr;
        TContent* alias = nullptr;
        hr = content->QueryInterface(SKzqAliasKind<TContent>::Iid(), reinterpret_cast<void**>(&alias));
        // The typed pointer has its own reference from the query, so this one is not needed
        // whether the query worked or not.
        content->Release();
        if (FAILED(hr))
            return hr;
        hr = alias->AssignAliasReference(reference, kReadWriteAlias);
        ULONG polarity = 0;
        if (SUCCEEDED(hr))
            hr = SKzqAliasKind<TContent>::Polarity(reference, &polarity);
        if (SUCCEEDED(hr))
            hr = alias->SetPolarity(polarity);
        if (SUCCEEDED(hr))
            hr = MoveWrite(alias, reference);
        if (FAILED(hr)) {
            alias->Release(); // home again once its holds are given back
            return hr;
        }
        // The reference from the query passes to the caller with the pointer.
        aliases[i] = alias;
    }
    return S_OK;
}

// ---- surface aliases ----

CKzqAvContentPoolSurfaceAlias::CKzqAvContentPoolSurfaceAlias(IKzQuorEngine* engine)
    : CKzqAvContentPool(engine, u"SurfaceAlias", u"TPA Surface Alias")
{
}

STDMETHODIMP CKzqAvContentPoolSurfaceAlias::CreateAlias(IKzAVContent** alias)
{
    // The type named here must match the one BindAliases deduces from its arguments, since every
    // alias taken from the pool is queried for that type.
    return CreateKindAlias<IKzSurface>(alias);
}

STDMETHODIMP CKzqAvContentPoolSurfaceAlias::GetSurfaceAliases(IKzSurface* const* references, ULONG count,
                                                              IKzSurface** aliases)
{
    return BindAliases(references, count, aliases);
}

// ---- audio-samples aliases ----

CKzqAvContentPoolAudioSamplesAlias::CKzqAvContentPoolAudioSamplesAlias(IKzQuorEngine* engine)
    : CKzqAvContentPool(engine, u"AudioSamplesAlias", u"TPA AudioSamples Alias")
{
}

STDMETHODIMP CKzqAvContentPoolAudioSamplesAlias::CreateAlias(IKzAVContent** alias)
{
    return CreateKindAlias<IKzAudioSamples>(alias);
}

STDMETHODIMP CKzqAvContentPoolAudioSamplesAlias::GetAudioSamplesAliases(IKzAudioSamples* const* references,
                                                                        ULONG count, IKzAudioSamples** aliases)
{
    return BindAliases(references, count, aliases);
}
