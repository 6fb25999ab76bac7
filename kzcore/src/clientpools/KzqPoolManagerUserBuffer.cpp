/*
 * Pools contents whose memory the caller describes: a content is taken from the base pool and then
 * given the caller's buffer description. One template serves surfaces and audio samples, with
 * TKind supplying the interface, the content type and the engine call. Bind is the step shared by
 * direct gets, by requests and by ServeAVContent, which takes its descriptions from the requests
 * in m_oPendingRequests.
 */
#include "KzqPoolManagerUserBuffer.h"

#include <new>

#include "KzResultCodes.h"

template <class TKind>
TKzqPoolManagerUserBuffer<TKind>::TKzqPoolManagerUserBuffer(const WCHAR* name, IKzQuorEngine* engine,
                                                            ULONG initialCount, ULONG maximum, HRESULT* result)
    : CKzqAVContentPool(name, maximum, result)
{
    // CreateAndLinkAVContent reads m_oEngine, so it is set before any step that may make contents.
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
    // Destroys the requests while m_oEngine is still set; left to the end of the scope, they would
    // go after it was cleared.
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
    return CreateAndLink<Content>(content, [this](Content** made) { return TKind::Create(m_oEngine, made); });
}

template <class TKind>
typename TKind::Content* TKzqPoolManagerUserBuffer<TKind>::Bind(IKzAVContent* content,
                                                                const Description* description)
{
    Content* bound = nullptr;
    const HRESULT hr = content->QueryInterface(TKind::ContentId(), reinterpret_cast<void**>(&bound));
    // The query gave bound its own reference, so the one passed in is given back here on success
    // and failure alike. Callers must not use content after Bind.
    content->Release();
    if (FAILED(hr) || bound == nullptr)
        return nullptr;
    (void)bound->AssignUserBuffer(description);
    return bound;
}

template <class TKind>
HRESULT TKzqPoolManagerUserBuffer<TKind>::Obtain(const Description* description, const ULONG* timeOut, Content** out)
{
    return ObtainBound(description != nullptr, timeOut, out,
                       [&](IKzAVContent* content) { return Bind(content, description); });
}

template <class TKind>
HRESULT TKzqPoolManagerUserBuffer<TKind>::Request(const Description* description, IKzAVContentReceiver* receiver)
{
    return RequestBound(
        description != nullptr, receiver, &m_oPendingRequests,
        [&](IKzAVContent* content) { return Bind(content, description); },
        [&] {
            SKzqUserBufferRequest request;
            request.receiver = receiver;
            // Copied by value, so a request that waits does not depend on the caller's description
            // staying alive.
            request.description = *description;
            return request;
        });
}

template <class TKind>
HRESULT TKzqPoolManagerUserBuffer<TKind>::ServeAVContent(IKzAVContent* content)
{
    return ServeFirstRequest(&m_oPendingRequests, content, [this](IKzAVContent* c, SKzqUserBufferRequest& request) {
        return Bind(c, &request.description);
    });
}

// The member definitions are in this source file, so a new kind needs its own instantiation line
// here to link.
template class TKzqPoolManagerUserBuffer<SKzqSurfaceUserBufferKind>;
template class TKzqPoolManagerUserBuffer<SKzqAudioSamplesUserBufferKind>;
