#include "KzqClientPoolTestSupport.h"

#include <algorithm>
#include <cstdlib>

#include <KzAVContentRecords.h>
#include <KzSmartPtr.h>
#include <KzqRecordBuilders.h>

#include "engine/KzqQuorEngine.h"

CKzqClientPoolTestEngine::CKzqClientPoolTestEngine()
    : m_pStandIns(std::make_unique<CKzqStandInRegistry>())
    , m_pEngine(nullptr)
    , m_hrConstruction(KZ_E_FAIL)
{
    // The engine pools' wait threads ask for real-time levels the test machine may refuse.
    setenv("KZ_THREAD_NO_REALTIME", "1", 0);
    const SKzQuorEngineCreationDescription description = KzqSoftwareOnlyEngineDescription();
    m_pEngine = new CKzqQuorEngine(&description, nullptr, false, &m_hrConstruction);
}

CKzqClientPoolTestEngine::~CKzqClientPoolTestEngine()
{
    Release();
}

void CKzqClientPoolTestEngine::Release()
{
    if (m_pEngine)
        m_pEngine->Release();
    // Null after the first call, so an early Release followed by the destructor drops the
    // reference once.
    m_pEngine = nullptr;
}

IKzSurface* KzqMakeHostSurface(IKzQuorEngine* engine)
{
    const SKzCreateSurfaceDescription description = KzqHostSurfaceDescription(720, 486);
    IKzSurface* surface = nullptr;
    if (FAILED(engine->CreateSurface(&description, &surface)))
        return nullptr;
    return surface;
}

IKzAudioSamples* KzqMakeHostAudioSamples(IKzQuorEngine* engine)
{
    const SKzCreateAudioSamplesDescription description = KzqHostAudioSamplesDescription();
    IKzAudioSamples* samples = nullptr;
    if (FAILED(engine->CreateAudioSamples(&description, &samples)))
        return nullptr;
    return samples;
}

LONG KzqReadCountOf(IKzAVContent* content)
{
    // The call's result is ignored: -100 stays when nothing is written, and it matches none of the
    // counts the tests expect.
    LONG count = -100;
    content->GetReadCount(&count);
    return count;
}

LONG KzqWriteCountOf(IKzAVContent* content)
{
    LONG count = -100;
    content->GetWriteCount(&count);
    return count;
}

ULONG KzqPolarityOf(IKzSurface* surface)
{
    SKzSurfaceDescription description{};
    description.dwSize = sizeof(description);
    surface->GetSurfaceDescription(&description);
    return description.ulPolarity;
}

ULONG KzqScanModeOf(IKzSurface* surface)
{
    TKzSmartPtr<IKzSurfaceMemoryPrivate> memory;
    if (FAILED(surface->QueryInterface(IID_IKzSurfaceMemoryPrivate, reinterpret_cast<void**>(&memory))) || !memory)
        return 0;
    ULONG scanMode = 0;
    memory->GetScanMode(&scanMode);
    return scanMode;
}

ULONGLONG KzqBufferAddressOf(IKzSurface* surface)
{
    SKzSurfaceBufferInfo info{};
    info.dwSize = sizeof(info);
    if (FAILED(surface->GetBufferInfo(0, 0, &info)))
        return 0;
    // Gives back what GetBufferInfo took. The address is compared by the tests, not dereferenced.
    surface->ReleaseBufferInfo(0, 0);
    return info.ui64Address;
}

bool KzqIsAliasOf(IKzAVContent* content, IUnknown* reference)
{
    TKzSmartPtr<IKzAVContent> bound;
    if (FAILED(content->GetAliasReference(&bound)) || !bound)
        return false;
    // The reference may arrive through another interface at a different address, so both sides are
    // compared as IKzAVContent.
    TKzSmartPtr<IKzAVContent> expected;
    if (FAILED(reference->QueryInterface(IID_IKzAVContent, reinterpret_cast<void**>(&expected))))
        return false;
    return static_cast<IKzAVContent*>(bound) == static_cast<IKzAVContent*>(expected);
}

// Release returns the count that is left: with one holder it goes 1, 2, 1 and the answer is 1. The
// caller must hold a reference, or this Release destroys the object.
ULONG KzqRefCountOf(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// ---- receiver ----

CKzqTestReceiver::CKzqTestReceiver()
    : CKzLightUnknown(u"CKzqTestReceiver", nullptr)
    , m_oArrived(false)
    , m_pExpected(nullptr)
    , m_bKeep(true)
{
}

CKzqTestReceiver::~CKzqTestReceiver()
{
    Drop();
}

STDMETHODIMP CKzqTestReceiver::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzAVContentReceiver))
        return KzGetInterface(static_cast<IKzAVContentReceiver*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzqTestReceiver::ReceiveAVContent(IKzAVContent* content)
{
    SKzqDelivery delivery{content, false, 0, 0};
    TKzSmartPtr<IKzSurface> surface;
    if (SUCCEEDED(content->QueryInterface(IID_IKzSurface, reinterpret_cast<void**>(&surface))) && surface) {
        delivery.polarity = KzqPolarityOf(surface);
        delivery.bufferAddress = KzqBufferAddressOf(surface);
    }
    delivery.boundToExpected = m_pExpected != nullptr && KzqIsAliasOf(content, m_pExpected);
    {
        // When no reference is taken the stored pointer becomes null, so a non-null entry is one
        // the receiver holds.
        std::lock_guard<std::mutex> lock(m_oMutex);
        if (m_bKeep)
            content->AddRef();
        else
            delivery.content = nullptr;
        m_oDeliveries.push_back(delivery);
    }
    m_oArrived.Set();
    return S_OK;
}

bool CKzqTestReceiver::WaitForDeliveries(size_t count)
{
    // Each round rechecks the list, so a signal left over from an earlier delivery just costs
    // another round.
    for (int rounds = 0; rounds < 100; ++rounds) {
        {
            std::lock_guard<std::mutex> lock(m_oMutex);
            if (m_oDeliveries.size() >= count)
                return true;
        }
        m_oArrived.Wait(100);
    }
    return false;
}

std::vector<SKzqDelivery> CKzqTestReceiver::Deliveries()
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    return m_oDeliveries;
}

void CKzqTestReceiver::Drop()
{
    // Releasing a content can send it home and make the pool deliver to this same receiver, which
    // locks m_oMutex again. So the pointers are collected under the lock and released after it.
    // The entries stay in the list, which keeps the delivery count.
    std::vector<IKzAVContent*> kept;
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        for (SKzqDelivery& delivery : m_oDeliveries) {
            if (delivery.content != nullptr)
                kept.push_back(delivery.content);
            delivery.content = nullptr;
        }
    }
    for (IKzAVContent* content : kept)
        content->Release();
}

// ---- observer ----

CKzqTestObserver::CKzqTestObserver(std::vector<void*>* log)
    : CKzLightUnknown(u"CKzqTestObserver", nullptr)
    , m_pLog(log)
    , m_pWatched(nullptr)
    , m_ulOutOfPool(0)
{
}

STDMETHODIMP CKzqTestObserver::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzAVContentCompletionObserver))
        return KzGetInterface(static_cast<IKzAVContentCompletionObserver*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzqTestObserver::OnAVContentCompletion(IKzAVContent* content)
{
    ULONG outOfPool = 0;
    // The pool is asked before m_oMutex is taken, so this observer's lock is not held during a
    // call into the pool.
    if (m_pWatched != nullptr) {
        ULONG linked = 0, unused = 0, pending = 0;
        m_pWatched->GetPoolManagerStatus(&linked, &outOfPool, &unused, &pending);
    }
    std::lock_guard<std::mutex> lock(m_oMutex);
    // Stored as an address without a reference. A content completed twice appears twice, which is
    // what CallsFor counts.
    m_oContents.push_back(content);
    m_ulOutOfPool = outOfPool;
    if (m_pLog != nullptr)
        m_pLog->push_back(this);
    return S_OK;
}

ULONG CKzqTestObserver::Calls()
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    return static_cast<ULONG>(m_oContents.size());
}

ULONG CKzqTestObserver::CallsFor(IKzAVContent* content)
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    return static_cast<ULONG>(std::count(m_oContents.begin(), m_oContents.end(), content));
}

ULONG CKzqTestObserver::OutOfPoolAtLastCall()
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    return m_ulOutOfPool;
}
