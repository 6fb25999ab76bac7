// What the client-pool tests share: an engine on the software-only profile (the contents
// and engine pools the client pools wrap are the engine's own), host contents to bind
// aliases to, and a receiver and an observer that record what reaches them.
#pragma once

#include <memory>

#include "KzqStandInComponents.h"

#include <mutex>
#include <vector>

#include <IKzAVContentPoolManager.h>
#include <IKzAudioSamples.h>
#include <IKzQuorEngine.h>
#include <IKzSurface.h>
#include <IKzqAVContentPool.h>
#include <KzResultCodes.h>
#include <KzSync.h>
#include <KzUnknown.h>

// An engine on the software-only profile (1920 x 1080, 25 frames, scan mode 1), released
// at the end of its scope unless released earlier.
class CKzqClientPoolTestEngine
{
public:
    CKzqClientPoolTestEngine();
    ~CKzqClientPoolTestEngine();
    CKzqClientPoolTestEngine(const CKzqClientPoolTestEngine&) = delete;
    CKzqClientPoolTestEngine& operator=(const CKzqClientPoolTestEngine&) = delete;

    HRESULT Result() const { return m_hrConstruction; }
    IKzQuorEngine* Get() const { return m_pEngine; }
    IKzQuorEngine* operator->() const { return m_pEngine; }
    // Drops the test's reference now.
    void Release();

private:
    // The reserved profile's required components; gone after the engine.
    std::unique_ptr<CKzqStandInRegistry> m_pStandIns;
    IKzQuorEngine* m_pEngine;
    HRESULT m_hrConstruction;
};

// A host surface, format 5 (8 bits), 720 x 486, polarity 4; null on failure.
IKzSurface* KzqMakeHostSurface(IKzQuorEngine* engine);
// Host audio samples, 2 channels of 16-bit PCM at 48 kHz, 1920 samples, polarity 4.
IKzAudioSamples* KzqMakeHostAudioSamples(IKzQuorEngine* engine);

// Counts and descriptions read back from a content (-100 when the read fails).
LONG KzqReadCountOf(IKzAVContent* content);
LONG KzqWriteCountOf(IKzAVContent* content);
ULONG KzqPolarityOf(IKzSurface* surface);
ULONG KzqScanModeOf(IKzSurface* surface);
ULONGLONG KzqBufferAddressOf(IKzSurface* surface);
// True when the content is an alias whose reference is `reference`.
bool KzqIsAliasOf(IKzAVContent* content, IUnknown* reference);
// The object's count (an AddRef and Release pair).
ULONG KzqRefCountOf(IUnknown* object);

// What a receiver saw of one delivery, read during the call.
struct SKzqDelivery
{
    IKzAVContent* content;
    bool boundToExpected;
    ULONG polarity;
    ULONGLONG bufferAddress;
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Keeps a reference on every content it receives until Drop; the reference it expects
// the surfaces to be bound to is set by the test.
class CKzqTestReceiver : public CKzLightUnknown, public IKzAVContentReceiver
{
public:
    CKzqTestReceiver();
    ~CKzqTestReceiver() override;

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP ReceiveAVContent(IKzAVContent* content) override;

    void Expect(IUnknown* reference) { m_pExpected = reference; }
    // When false, the receiver looks at the content and keeps nothing.
    void KeepContents(bool keep) { m_bKeep = keep; }
    // Waits (10 s at most) until count deliveries arrived.
    bool WaitForDeliveries(size_t count);
    std::vector<SKzqDelivery> Deliveries();
    // Releases every content kept.
    void Drop();

private:
    std::mutex m_oMutex;
    CKzEvent m_oArrived;
    std::vector<SKzqDelivery> m_oDeliveries;
    IUnknown* m_pExpected;
    bool m_bKeep;
};

// Counts the completions it hears, per content, and appends its own address to a shared
// log so tests see the calling order; it may hold a pool it reads during each call.
class CKzqTestObserver : public CKzLightUnknown, public IKzAVContentCompletionObserver
{
public:
    explicit CKzqTestObserver(std::vector<void*>* log = nullptr);

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP OnAVContentCompletion(IKzAVContent* content) override;

    IKzAVContentCompletionObserver* Face() { return static_cast<IKzAVContentCompletionObserver*>(this); }
    ULONG Calls();
    ULONG CallsFor(IKzAVContent* content);
    // The out-of-pool count of the watched pool at the last call.
    void Watch(IKzqAVContentPool* pool) { m_pWatched = pool; }
    ULONG OutOfPoolAtLastCall();

private:
    std::mutex m_oMutex;
    std::vector<void*>* m_pLog;
    std::vector<IKzAVContent*> m_oContents;
    IKzqAVContentPool* m_pWatched;
    ULONG m_ulOutOfPool;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
