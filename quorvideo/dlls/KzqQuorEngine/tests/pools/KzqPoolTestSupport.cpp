/*
 * Lets tests drive a pool from the outside and watch what it does. The test content goes home by
 * itself once its count falls to 1; receivers and observers record what the pool hands them; the
 * fixture makes pools and contents and reads the counts. Each receiver or observer guards its
 * lists with its own mutex and releases contents only outside it, since a release can call into
 * the pool.
 */
#include "KzqPoolTestSupport.h"

#include <cstdlib>
#include <ostream>

#include <KzResultCodes.h>

// --- the poolable test content ---

CKzqPoolTestContent::CKzqPoolTestContent(IKzQuorEngine* engine, std::atomic<int>* destroyed)
    : CKzLightUnknown(u"PoolTestContent", nullptr)
    , m_hrConstruction(S_OK)
    , m_oCore(engine, 1, &m_hrConstruction)
    , m_pDestroyed(destroyed)
{
}

CKzqPoolTestContent::~CKzqPoolTestContent()
{
    if (m_pDestroyed)
        ++*m_pDestroyed;
}

STDMETHODIMP CKzqPoolTestContent::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IKzAVContent)
        return KzGetInterface(static_cast<IKzAVContent*>(this), ppv);
    if (riid == IID_IKzAVContentPrivate && !m_bRefusePrivate)
        return KzGetInterface(static_cast<IKzAVContentPrivate*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CKzqPoolTestContent::NonDelegatingAddRef()
{
    // Swapped out before it runs, so an AddRef made inside the hook does not start it again. The
    // hook runs before the count rises.
    if (m_onNextAddRef) {
        std::function<void()> hook;
        hook.swap(m_onNextAddRef);
        hook();
    }
    return CKzLightUnknown::NonDelegatingAddRef();
}

STDMETHODIMP_(ULONG) CKzqPoolTestContent::NonDelegatingRelease()
{
    // Only the returned count is tested, because at 0 the object is already destroyed. A linked
    // content held by the pool and one test goes from 2 to 1 and returns home; one without an
    // owner pool just stays at 1.
    const ULONG remaining = CKzLightUnknown::NonDelegatingRelease();
    if (remaining == 1) {
        if (IKzAVContentPoolManagerPrivate* pool = m_oCore.GetOwnerPool())
            pool->ReturnAVContent(static_cast<IKzAVContent*>(this));
    }
    return remaining;
}

STDMETHODIMP CKzqPoolTestContent::Flush()
{
    ++m_ulFlushes;
    // Read once, so the test and the returned code agree even if another thread changes the
    // switch. A code other than S_OK skips the core's flush, but the call is still counted.
    const HRESULT answer = m_hrFlush;
    return answer == S_OK ? m_oCore.Flush() : answer;
}

// --- receivers and observers ---

STDMETHODIMP CKzqTestReceiver::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IKzAVContentReceiver)
        return KzGetInterface(static_cast<IKzAVContentReceiver*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzqTestReceiver::ReceiveAVContent(IKzAVContent* content)
{
    IKzAVContentPrivate* contentPrivate = nullptr;
    IKzAVContentPoolManagerPrivate* owner = nullptr;
    if (SUCCEEDED(content->QueryInterface(IID_IKzAVContentPrivate, reinterpret_cast<void**>(&contentPrivate)))) {
        // The downcast requires that each content delivered here is a CKzqPoolTestContent. The
        // owner stays null when the private interface is refused.
        owner = static_cast<CKzqPoolTestContent*>(static_cast<IKzAVContentPrivate*>(contentPrivate))->OwnerPool();
        // Cleared here only when the content is detached: releasing the query's reference
        // must not bring it home in the middle of its delivery.
        contentPrivate->Release();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // ReleaseAll empties m_received but not m_owners: after two deliveries, a ReleaseAll and a
    // third delivery, Received()[0] belongs to OwnersOnArrival()[2].
    m_owners.push_back(owner);
    m_received.push_back(content);
    if (m_bKeep)
        content->AddRef();
    return S_OK;
}

std::vector<IKzAVContent*> CKzqTestReceiver::Received()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The copy carries no references; its pointers are borrowed from the receiver.
    return m_received;
}

std::vector<IKzAVContentPoolManagerPrivate*> CKzqTestReceiver::OwnersOnArrival()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_owners;
}

void CKzqTestReceiver::ReleaseAll()
{
    // Released after the lock is dropped: a content going home could be delivered to this same
    // receiver, whose ReceiveAVContent would block on m_mutex.
    std::vector<IKzAVContent*> kept;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bKeep)
            kept.swap(m_received);
        m_received.clear();
    }
    for (IKzAVContent* content : kept)
        content->Release();
}

STDMETHODIMP CKzqTestObserver::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IKzAVContentCompletionObserver)
        return KzGetInterface(static_cast<IKzAVContentCompletionObserver*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzqTestObserver::OnAVContentCompletion(IKzAVContent* content)
{
    ++m_ulCalls;
    if (m_bKeep) {
        // Taken before the pointer is stored, so a concurrent ReleaseKept cannot drop a reference
        // not yet added.
        content->AddRef();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_kept.push_back(content);
    }
    return S_OK;
}

void CKzqTestObserver::ReleaseKept()
{
    std::vector<IKzAVContent*> kept;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Leaves m_kept empty, so the destructor's call after an explicit one releases nothing
        // twice.
        kept.swap(m_kept);
    }
    for (IKzAVContent* content : kept)
        content->Release();
}

// --- inspector ---

CKzqAVContentPoolManager* CKzqAVContentPoolManagerInspector::Of(IKzAVContentPoolManager* pool)
{
    // Unchecked cast that adds no reference, so the pool's last release still starts its teardown.
    return static_cast<CKzqAVContentPoolManager*>(pool);
}

bool CKzqAVContentPoolManagerInspector::AllHome(IKzAVContentPoolManager* pool)
{
    return WaitForSingleObject(Of(pool)->m_hEventAllAVContentsAreHome, 0) == WAIT_OBJECT_0;
}

ULONG CKzqAVContentPoolManagerInspector::AbandonedDeliveries(IKzAVContentPoolManager* pool)
{
    return Of(pool)->GetAbandonedDeliveryCount();
}

// --- fixture ---

void PrintTo(const SKzqPoolCounts& c, std::ostream* os)
{
    *os << "{linked " << c.linked << ", out " << c.outOfPool << ", pendingWait " << c.pendingWait << ", unused "
        << c.unused << ", pendingReceivers " << c.pendingReceivers << "}";
}

bool KzqWaitUntil(const std::function<bool()>& condition)
{
    // 10000 sleeps of 1 ms make about 10 s, plus the time the condition itself takes. The
    // condition must bear being called repeatedly; the check after the loop catches a change
    // during the last sleep.
    for (int i = 0; i < 10000; ++i) {
        if (condition())
            return true;
        Sleep(1);
    }
    return condition();
}

void CKzqPoolTest::SetUpTestSuite()
{
    // The wait threads' time-critical level stays within normal scheduling in tests.
    setenv("KZ_THREAD_NO_REALTIME", "1", 0);
}

void CKzqPoolTest::SetUp()
{
    ASSERT_EQ(m_engine.Result(), S_OK);
}

void CKzqPoolTest::TearDown() {}

IKzAVContentPoolManager* CKzqPoolTest::MakePool(IKzAVContentCompletionObserver* observer, const char16_t* name)
{
    IKzAVContentPoolManager* pool = nullptr;
    // EXPECT, because ASSERT needs a void function: a failure is recorded and the caller must
    // check the pointer.
    EXPECT_EQ(m_engine->CreateAVContentPoolManager(18, observer, name, &pool), S_OK);
    return pool;
}

CKzqPoolTestContent* CKzqPoolTest::MakeContent()
{
    CKzqPoolTestContent* content = new CKzqPoolTestContent(m_engine.Get(), &m_destroyed);
    EXPECT_EQ(content->Result(), S_OK);
    return content;
}

CKzqPoolTestContent* CKzqPoolTest::MakeLinkedContent(IKzAVContentPoolManager* pool)
{
    CKzqPoolTestContent* content = MakeContent();
    // The pool now holds a reference too, so the test's single Release sends the content home.
    EXPECT_EQ(pool->LinkAVContent(content), S_OK);
    return content;
}

SKzqPoolCounts CKzqPoolTest::Counts(IKzAVContentPoolManager* pool)
{
    // Stays all zeros if the query below fails.
    SKzqPoolCounts counts;
    IKzAVContentPoolManagerPrivate* poolPrivate = nullptr;
    if (SUCCEEDED(pool->QueryInterface(IID_IKzAVContentPoolManagerPrivate, reinterpret_cast<void**>(&poolPrivate)))) {
        poolPrivate->GetPoolManagerMetrics(&counts.linked, &counts.outOfPool, &counts.pendingWait, &counts.unused,
                                           &counts.pendingReceivers);
        poolPrivate->Release();
    }
    return counts;
}

bool CKzqPoolTest::WaitForCounts(IKzAVContentPoolManager* pool, const SKzqPoolCounts& expected)
{
    // Succeeds at the first match; a state that comes and goes between two polls is missed.
    return KzqWaitUntil([&] { return Counts(pool) == expected; });
}
