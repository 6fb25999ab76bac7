// The pool of alias surfaces of a client module: it grows its engine pool of aliases on
// demand up to a maximum and hands out each alias already bound to the caller's reference
// surface, with the polarity and scan mode asked for, at once, after a wait, or later
// through a receiver.
#pragma once

#include <IKzqSurfacePoolManagerAlias.h>

#include "KzqAVContentPool.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

class CKzqSurfacePoolManagerAlias : public CKzqAVContentPool, public IKzqSurfacePoolManagerAlias
{
public:
    // The creator allocates the pool with new and takes the first reference; *result tells
    // whether it is usable. aliasType goes to every AssignAliasReference (1 read and
    // write, 2 read only).
    CKzqSurfacePoolManagerAlias(const WCHAR* name, IKzQuorEngine* engine, ULONG initialCount, ULONG maximum,
                                ULONG aliasType, HRESULT* result);
    // The pool's teardown (it waits for every alias to come home), then the queued
    // requests are dropped without a call to their receivers, and the engine released.
    ~CKzqSurfacePoolManagerAlias() override;

    KZ_DECLARE_IUNKNOWN
    // IID_IUnknown, IID_IKzAVContentReceiver, and IID_IKzqSurfacePoolManagerAlias and
    // IID_IKzqAVContentPool with the same pointer.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    KZQ_DECLARE_AVCONTENT_POOL_OPERATIONS

    STDMETHODIMP GetSurface(ULONG polarity, IKzSurface* reference, IKzSurface** surface) override;
    STDMETHODIMP GetSurface(ULONG polarity, ULONG scanMode, IKzSurface* reference, IKzSurface** surface) override;
    STDMETHODIMP WaitForSurface(ULONG polarity, IKzSurface* reference, ULONG timeOut, IKzSurface** surface) override;
    STDMETHODIMP WaitForSurface(ULONG polarity, ULONG scanMode, IKzSurface* reference, ULONG timeOut,
                                IKzSurface** surface) override;
    STDMETHODIMP RequestSurface(ULONG polarity, IKzSurface* reference, IKzAVContentReceiver* receiver) override;
    STDMETHODIMP RequestSurface(ULONG polarity, ULONG scanMode, IKzSurface* reference,
                                IKzAVContentReceiver* receiver) override;

    // A new alias surface from the engine, linked to the engine pool.
    HRESULT CreateAndLinkAVContent(IKzAVContent** content) override;

protected:
    HRESULT ServeAVContent(IKzAVContent* content) override;

private:
    struct SKzqAliasRequest
    {
        TKzSmartPtr<IKzAVContentReceiver> receiver;
        TKzSmartPtr<IKzSurface> reference;
        ULONG polarity;
        ULONG scanMode;
    };

    // Binds the alias to the reference (results not looked at) and gives its IKzSurface,
    // with the content's reference passed on; null when the content is no surface.
    IKzSurface* Bind(IKzAVContent* content, IKzSurface* reference, ULONG polarity, ULONG scanMode);
    // GetSurface and WaitForSurface: the waiting form with a time-out, the other with none.
    HRESULT Obtain(ULONG polarity, ULONG scanMode, IKzSurface* reference, const ULONG* timeOut,
                   IKzSurface** surface);

    TKzSmartPtr<IKzQuorEngine> m_oEngine;
    ULONG m_ulAliasType;
    TKzqPendingRequests<SKzqAliasRequest> m_oPendingRequests;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
