// The alias pools of a component that queues work on the surfaces or audio samples its
// caller hands it: for each of the caller's contents the pool takes (or makes) an alias,
// binds it to the content, copies the polarity and time stamp, and moves the content's
// pending write to the alias, so the worker holds the alias and the caller's write is
// complete. No maximum, no waiting, no queued requests; used inside its module only,
// through its class.
#pragma once

#include <IKzAVContentPoolManager.h>
#include <IKzAudioSamples.h>
#include <IKzQuorEngine.h>
#include <IKzSurface.h>

#include "KzSmartPtr.h"
#include "KzUnknown.h"
#include "KzqAVContentReceiverLink.h"

// The characters of a pool's kind name, its terminator included.
#define KZQ_QUEUED_WORK_KIND_NAME_CHARS 255
// The engine-pool wait-thread priority of these pools.
#define KZQ_QUEUED_WORK_WAIT_PRIORITY 16

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzAvContentPool : public IUnknown
{
    // Fills aliases[0..count) with an alias of each reference, each with a reference for
    // the caller; the first failure ends the batch.
    STDMETHOD(GetSurfaceAliases)(IKzSurface* const* references, ULONG count, IKzSurface** aliases) PURE;
    STDMETHOD(GetAudioSamplesAliases)(IKzAudioSamples* const* references, ULONG count,
                                      IKzAudioSamples** aliases) PURE;
    // A new alias, linked to the pool and in the caller's hands.
    STDMETHOD(CreateAlias)(IKzAVContent** alias) PURE;
};

class CKzqAvContentPool : public IKzAvContentPool, public IKzAVContentReceiver, public CKzLightUnknown
{
public:
    // Sends every alias at home away; aliases still out are left to the engine pool's own
    // teardown, which detaches them from it.
    ~CKzqAvContentPool() override;
    CKzqAvContentPool(const CKzqAvContentPool&) = delete;
    CKzqAvContentPool& operator=(const CKzqAvContentPool&) = delete;

    KZ_DECLARE_IUNKNOWN

    // KZ_E_FAIL in the base: each kind serves its own.
    STDMETHODIMP GetSurfaceAliases(IKzSurface* const* references, ULONG count, IKzSurface** aliases) override;
    STDMETHODIMP GetAudioSamplesAliases(IKzAudioSamples* const* references, ULONG count,
                                        IKzAudioSamples** aliases) override;

    // Keeps nothing: an unlinked alias is destroyed.
    STDMETHODIMP ReceiveAVContent(IKzAVContent* content) override;

    // The aliases this pool has made.
    ULONG GetNumberOfAliasesCreated() const { return m_ulNumberOfAliasesCreated; }

protected:
    // Creates the engine pool under poolName (wait-thread priority 16, no observer); without
    // it every get answers KZ_E_NOT_INITIALIZED. The creator holds the first reference.
    CKzqAvContentPool(IKzQuorEngine* engine, const WCHAR* kindName, const WCHAR* poolName);

    // One alias at home, or a new one (counted): KZ_E_NOT_INITIALIZED without engine pool.
    HRESULT TakeAlias(IKzAVContent** alias);
    // Gives the alias the reference's time stamp and moves the reference's pending write to
    // it: the alias leaves with one write outstanding and no read.
    static HRESULT MoveWrite(IKzAVContent* alias, IUnknown* reference);
    // CreateAlias of the kind TContent (IKzSurface or IKzAudioSamples): a new alias from the
    // engine, linked into the engine pool.
    template <class TContent>
    HRESULT CreateKindAlias(IKzAVContent** alias);
    // The batch get of the kind TContent: binds an alias to each reference in turn (alias
    // reference, the reference's polarity, the moved write); stops at the first failure.
    template <class TContent>
    HRESULT BindAliases(TContent* const* references, ULONG count, TContent** aliases);

    IKzQuorEngine* m_pEngine;
    TKzSmartPtr<IKzAVContentPoolManager> m_oEnginePool;
    ULONG m_ulNumberOfAliasesCreated;
    WCHAR m_szKindName[KZQ_QUEUED_WORK_KIND_NAME_CHARS];
    TKzSmartPtr<CKzqAVContentReceiverLink> m_oReceiverLink;
};

// Surface aliases, in the engine pool "TPA Surface Alias".
class CKzqAvContentPoolSurfaceAlias : public CKzqAvContentPool
{
public:
    explicit CKzqAvContentPoolSurfaceAlias(IKzQuorEngine* engine);

    STDMETHODIMP GetSurfaceAliases(IKzSurface* const* references, ULONG count, IKzSurface** aliases) override;
    STDMETHODIMP CreateAlias(IKzAVContent** alias) override;
};

// Audio-samples aliases, in the engine pool "TPA AudioSamples Alias".
class CKzqAvContentPoolAudioSamplesAlias : public CKzqAvContentPool
{
public:
    explicit CKzqAvContentPoolAudioSamplesAlias(IKzQuorEngine* engine);

    STDMETHODIMP GetAudioSamplesAliases(IKzAudioSamples* const* references, ULONG count,
                                        IKzAudioSamples** aliases) override;
    STDMETHODIMP CreateAlias(IKzAVContent** alias) override;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
