// The user-buffer pools of a client module: pools of surfaces and of audio samples without
// memory of their own, each content handed out pointing at the caller's memory through the
// caller's user-buffer description. Sizing, waiting, queued requests, observers and
// teardown are those of the alias surface pool (CKzqAVContentPool).
#pragma once

#include <IKzqPoolManagerUserBuffer.h>

#include "KzqAVContentPool.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// What is shared by the two kinds; TKind gives the content interface (Content), its
// description (Description), the interfaces the pool answers and the engine's create
// operation. Instantiated for the two kinds below only.
template <class TKind>
class TKzqPoolManagerUserBuffer : public CKzqAVContentPool, public TKind::Interface
{
public:
    using Content = typename TKind::Content;
    using Description = typename TKind::Description;

    // The creator allocates the pool with new and takes the first reference; *result tells
    // whether it is usable.
    TKzqPoolManagerUserBuffer(const WCHAR* name, IKzQuorEngine* engine, ULONG initialCount, ULONG maximum,
                              HRESULT* result);
    // The pool's teardown (it waits for every content to come home), then the queued
    // requests are dropped without a call to their receivers, and the engine released.
    ~TKzqPoolManagerUserBuffer() override;

    KZ_DECLARE_IUNKNOWN
    // IID_IUnknown, IID_IKzAVContentReceiver, and the pool's own interface and
    // IID_IKzqAVContentPool with the same pointer.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    KZQ_DECLARE_AVCONTENT_POOL_OPERATIONS

    // A new memoryless content from the engine, linked to the engine pool.
    HRESULT CreateAndLinkAVContent(IKzAVContent** content) override;

protected:
    // The get, the waiting get and the request of the pool's interface. A null
    // description, out pointer or receiver gives KZ_E_INVALID_POINTER.
    HRESULT Get(const Description* description, Content** content) { return Obtain(description, nullptr, content); }
    HRESULT WaitFor(const Description* description, ULONG timeOut, Content** content)
    {
        return Obtain(description, &timeOut, content);
    }
    HRESULT Request(const Description* description, IKzAVContentReceiver* receiver);

    HRESULT ServeAVContent(IKzAVContent* content) override;

private:
    struct SKzqUserBufferRequest
    {
        TKzSmartPtr<IKzAVContentReceiver> receiver;
        Description description; // the caller's, copied at request time
    };

    // Gives the content the caller's buffer (result not looked at) and its interface, with
    // the content's reference passed on; null when the content is not of the kind.
    Content* Bind(IKzAVContent* content, const Description* description);
    // Get and WaitFor: the waiting form with a time-out, the other with none.
    HRESULT Obtain(const Description* description, const ULONG* timeOut, Content** content);

    TKzSmartPtr<IKzQuorEngine> m_oEngine;
    TKzqPendingRequests<SKzqUserBufferRequest> m_oPendingRequests;
};

struct SKzqSurfaceUserBufferKind
{
    using Interface = IKzqSurfacePoolManagerUserBuffer;
    using Content = IKzSurface;
    using Description = SKzUserSurfaceDescription;
    static const IID& InterfaceId() { return IID_IKzqSurfacePoolManagerUserBuffer; }
    static const IID& ContentId() { return IID_IKzSurface; }
    static HRESULT Create(IKzQuorEngine* engine, IKzSurface** surface)
    {
        return engine->CreateSurfaceForUserBuffer(surface);
    }
};

struct SKzqAudioSamplesUserBufferKind
{
    using Interface = IKzqAudioSamplesPoolManagerUserBuffer;
    using Content = IKzAudioSamples;
    using Description = SKzUserAudioSamplesDescription;
    static const IID& InterfaceId() { return IID_IKzqAudioSamplesPoolManagerUserBuffer; }
    static const IID& ContentId() { return IID_IKzAudioSamples; }
    static HRESULT Create(IKzQuorEngine* engine, IKzAudioSamples** audioSamples)
    {
        return engine->CreateAudioSamplesForUserBuffer(audioSamples);
    }
};

extern template class TKzqPoolManagerUserBuffer<SKzqSurfaceUserBufferKind>;
extern template class TKzqPoolManagerUserBuffer<SKzqAudioSamplesUserBufferKind>;

// Surfaces of the caller's memory (88-byte SKzUserSurfaceDescription).
class CKzqSurfacePoolManagerUserBuffer : public TKzqPoolManagerUserBuffer<SKzqSurfaceUserBufferKind>
{
public:
    CKzqSurfacePoolManagerUserBuffer(const WCHAR* name, IKzQuorEngine* engine, ULONG initialCount, ULONG maximum,
                                     HRESULT* result)
        : TKzqPoolManagerUserBuffer(name, engine, initialCount, maximum, result)
    {
    }
    ~CKzqSurfacePoolManagerUserBuffer() override = default;

    STDMETHODIMP GetSurface(const SKzUserSurfaceDescription* description, IKzSurface** surface) override
    {
        return Get(description, surface);
    }
    STDMETHODIMP WaitForSurface(const SKzUserSurfaceDescription* description, ULONG timeOut,
                                IKzSurface** surface) override
    {
        return WaitFor(description, timeOut, surface);
    }
    STDMETHODIMP RequestSurface(const SKzUserSurfaceDescription* description, IKzAVContentReceiver* receiver) override
    {
        return Request(description, receiver);
    }
};

// Audio samples of the caller's memory (56-byte SKzUserAudioSamplesDescription).
class CKzqAudioSamplesPoolManagerUserBuffer : public TKzqPoolManagerUserBuffer<SKzqAudioSamplesUserBufferKind>
{
public:
    CKzqAudioSamplesPoolManagerUserBuffer(const WCHAR* name, IKzQuorEngine* engine, ULONG initialCount,
                                          ULONG maximum, HRESULT* result)
        : TKzqPoolManagerUserBuffer(name, engine, initialCount, maximum, result)
    {
    }
    ~CKzqAudioSamplesPoolManagerUserBuffer() override = default;

    STDMETHODIMP GetAudioSamples(const SKzUserAudioSamplesDescription* description,
                                 IKzAudioSamples** audioSamples) override
    {
        return Get(description, audioSamples);
    }
    STDMETHODIMP WaitForAudioSamples(const SKzUserAudioSamplesDescription* description, ULONG timeOut,
                                     IKzAudioSamples** audioSamples) override
    {
        return WaitFor(description, timeOut, audioSamples);
    }
    STDMETHODIMP RequestAudioSamples(const SKzUserAudioSamplesDescription* description,
                                     IKzAVContentReceiver* receiver) override
    {
        return Request(description, receiver);
    }
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
