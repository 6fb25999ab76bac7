// The pool's construction, teardown, linking, taking without waiting and the counting of
// contents out of and back into the pool.
#include "pools/KzqAVContentPoolManager.h"

#include <cstring>
#include <new>
#include <vector>

#include <KzExceptions.h>
#include <KzResultCodes.h>

namespace {

constexpr DWORD kThreadStartTimeoutMs = 5000;
// Applies to two waits in turn, the contents coming home and the thread stopping, so teardown can
// spend 20 seconds in them before it waits for the thread without a limit.
constexpr DWORD kTeardownTimeoutMs = 10000;
// 524288 bytes, or 512 KB.
constexpr DWORD kWaitThreadStackBytes = 0x80000;

// Makes an unnamed auto-reset or manual-reset event; null when it cannot be made.
HANDLE MakeEvent(BOOL manualReset, BOOL initialState)
{
    return ::CreateEventW(nullptr, manualReset, initialState, nullptr);
}

// Clearing the handle makes a second call harmless, and handles that were never made are skipped.
void CloseIfOpen(HANDLE* handle)
{
    if (*handle) {
        ::CloseHandle(*handle);
        *handle = nullptr;
    }
}

}  // namespace

// A constructor cannot return a result, so it reports through hr, while failed allocations and
// locks arrive as exceptions. The caller's pointer is cleared first and filled only on success, so
// it is null after a failure unless it was null itself.
HRESULT KzqCreateAVContentPoolManager(ULONG waitThreadPriority, IKzAVContentCompletionObserver* observer,
                                      IKzQuorEngine* engine, IKzQuorEngineExtension* extension, LPCWSTR name,
                                      IKzAVContentPoolManager** pool)
{
    if (pool == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *pool = nullptr;
    // The wait thread runs and waits through the engine.
    if (engine == nullptr)
        return KZ_E_INVALID_PARAMETER;
    HRESULT hr = KZ_E_OUT_OF_MEMORY;
    CKzqAVContentPoolManager* made = nullptr;
    try {
        made = new CKzqAVContentPoolManager(waitThreadPriority, observer, engine, extension, name, &hr);
    } catch (const std::bad_alloc&) {
        return KZ_E_OUT_OF_MEMORY;
    } catch (const CKzBaseException&) {
        return KZ_E_FAIL;  // a lock of the pool could not be made
    }
    if (FAILED(hr)) {
        // The object exists although its construction failed; dropping the creation reference is
        // what gets rid of it and of the events made so far.
        made->NonDelegatingRelease();
        return hr;
    }
    // The creation reference passes to the caller.
    *pool = static_cast<IKzAVContentPoolManager*>(made);
    return S_OK;
}

// A null name gives an empty pool name, and a null observer means that Complete skips the
// notification. The body leaves its failure in the result and does not throw for it, so the object
// stays whole and its destructor can clean up.
CKzqAVContentPoolManager::CKzqAVContentPoolManager(ULONG waitThreadPriority,
                                                   IKzAVContentCompletionObserver* observer, IKzQuorEngine* engine,
                                                   IKzQuorEngineExtension* extension, LPCWSTR name, HRESULT* result)
    : CKzLightUnknown(u"AVContentPoolManager", nullptr)
    , m_pEngine(engine)
    , m_oExtension(extension)
    , m_bClosing(false)
    , m_bDetailedLogging(false)
    , m_hEventAVContentPendingWait(nullptr)
    , m_hEventExitThread(nullptr)
    , m_hEventThreadStopped(nullptr)
    , m_hEventWaitForAVContent(nullptr)
    , m_hEventAllAVContentsAreHome(nullptr)
    , m_hWaitThread(nullptr)
    , m_hEventThreadStarted(nullptr)
    , m_ulNumberOfAVContentsCurrentlyOutOfPool(0)
    , m_ulNumberOfLinkedAVContents(0)
    , m_ulThreadPriority(waitThreadPriority)
    , m_sPoolName(name ? name : u"")
    , m_bThreadCreated(false)
    , m_ulAbandonedDeliveriesDue(0)
    , m_ulAbandonedDeliveries(0)
    , m_mapAVContentsOutOfPool(TAllocator<ContentNameMap::value_type>(&m_oOutOfPoolStore))
    , m_deqPendingReceiver(TAllocator<SKzqPendingReceiver>(&m_oPendingReceiverStore))
    , m_deqUnusedAVContents(TAllocator<IKzAVContent*>(&m_oUnusedStore))
    , m_lstAVContentsPendingWait(TAllocator<SKzqPendingWait>(&m_oPendingWaitStore))
    , m_setNotifiedAVContents(TAllocator<IKzAVContent*>(&m_oNotifiedStore))
    , m_deqAVContentWaited(TAllocator<IKzAVContent*>(&m_oWaitedStore))
{
    // Set before Construct, because the wait thread started there reads the observer in Complete.
    m_oCompletionObserver = observer;
    const HRESULT hr = Construct();
    if (result)
        *result = hr;
}

// The events come first: the wait thread reads their handles as soon as it runs. If one is
// missing, no thread is started.
HRESULT CKzqAVContentPoolManager::Construct()
{
    LogTrace("CKzqAVContentPoolManager::CKzqAVContentPoolManager \n");
    HRESULT hr = CreateEvents();
    if (FAILED(hr))
        return hr;
    hr = StartWaitThread();
    // The extension hears of the pool whatever the start gave: the destructor tells it
    // of the pool's end in either case.
    m_oExtension.NotifyPoolCreated(static_cast<IKzAVContentPoolManager*>(this), m_pEngine);
    return hr;
}

// Creation goes on after a failure and the check comes once at the end; CloseEvents later copes
// with any mixture of made and missing events.
HRESULT CKzqAVContentPoolManager::CreateEvents()
{
    HRESULT pendingWait = S_OK;
    HRESULT exitThread = S_OK;
    m_hEventAVContentPendingWait = new (std::nothrow) CKzSystemEvent(nullptr, FALSE, FALSE, nullptr, &pendingWait, nullptr);
    m_hEventThreadStarted = MakeEvent(FALSE, FALSE);
    m_hEventExitThread = new (std::nothrow) CKzSystemEvent(nullptr, FALSE, FALSE, nullptr, &exitThread, nullptr);
    m_hEventThreadStopped = MakeEvent(FALSE, FALSE);
    m_hEventWaitForAVContent = MakeEvent(TRUE, FALSE);
    // Starts signalled because no content is out yet, so a pool that never linked one is torn down
    // without waiting. Manual reset keeps it signalled until a content leaves.
    m_hEventAllAVContentsAreHome = MakeEvent(TRUE, TRUE);
    if (!m_hEventAVContentPendingWait || !m_hEventExitThread || FAILED(pendingWait) || FAILED(exitThread) ||
        !m_hEventThreadStarted || !m_hEventThreadStopped || !m_hEventWaitForAVContent || !m_hEventAllAVContentsAreHome)
        return KZ_E_OUT_OF_MEMORY;
    return S_OK;
}

// Success means that the thread has set its priority and signalled the started event. A thread
// that fails at its priority never signals it, so the call returns KZ_E_FAIL after the full 5000
// ms.
HRESULT CKzqAVContentPoolManager::StartWaitThread()
{
    try {
        m_oWaitThread.Create(this, &CKzqAVContentPoolManager::WaitThread, false, kWaitThreadStackBytes);
    } catch (const CKzThreadException&) {
        return KZ_E_FAIL;
    }
    // Set before the start is confirmed, so that the destructor also stops a thread that came up
    // too late.
    m_bThreadCreated = true;
    // A separate handle with the right to wait, which StopWaitThread uses to see whether the
    // thread has already ended.
    m_hWaitThread = ::OpenThread(SYNCHRONIZE, FALSE, ::GetThreadId(m_oWaitThread.GetHandle()));
    return ::WaitForSingleObject(m_hEventThreadStarted, kThreadStartTimeoutMs) == WAIT_OBJECT_0 ? S_OK : KZ_E_FAIL;
}

// The order matters: new requests are shut out, contents come home while the wait thread can still
// complete them, the thread is stopped, the unused contents are let go, stragglers are detached,
// and the events are closed last.
CKzqAVContentPoolManager::~CKzqAVContentPoolManager()
{
    LogTrace("CKzqAVContentPoolManager::~CKzqAVContentPoolManager() \n");
    m_oExtension.NotifyPoolDestroyed(static_cast<IKzAVContentPoolManager*>(this), m_pEngine);

    LogThreadWatch("    m_oCritSectPool.Wait \n");
    m_oCritSectPool.Wait(INFINITE);
    // From here LinkAVContent and GetAVContent fail. Recycle does not look at the flag, so
    // contents still out can be returned and bring the count down.
    m_bClosing = true;
    LogThreadWatch("    m_oCritSectPool.Release \n");
    m_oCritSectPool.Release();

    if (m_hEventAllAVContentsAreHome) {
        LogThreadWatch("    Start wait m_hEventAllAVContentsAreHome \n");
        // The wait thread must still be running here, as contents with pending reads or writes get
        // home through it. After a timeout the teardown goes on, and DetachContentsLeftOut deals
        // with those still outside.
        const DWORD home = ::WaitForSingleObject(m_hEventAllAVContentsAreHome, kTeardownTimeoutMs);
        LogThreadWatch("    Sop wait m_hEventAllAVContentsAreHome \n");
        if (home != WAIT_OBJECT_0)
            ReportCriticalError(
                "AVContentPoolManager: Critical error: Timeout in the destructor while waiting for the AVContent to return home.",
                __LINE__);
    }
    StopWaitThread();

    // The unused contents are unlinked and their pool references released.
    for (;;) {
        // The lock covers just the look at the queue and is released before the request. A failed
        // request ends the loop, so that it cannot spin on a content that will not go;
        // DetachContentsLeftOut takes what is left.
        m_oCritSectPool.Wait(INFINITE);
        const bool empty = m_deqUnusedAVContents.empty();
        m_oCritSectPool.Release();
        if (empty || FAILED(RequestAVContent(1, nullptr)))
            break;
    }

    if (!m_deqAVContentWaited.empty())
        LogTrace("m_deqAVContentWaited is not empty");
    if (!m_lstAVContentsPendingWait.empty())
        LogTrace("m_lstAVContentsPendingWait is not empty");
    if (!m_deqPendingReceiver.empty())
        LogTrace("m_deqPendingReceiver is not empty");
    DetachContentsLeftOut();

    CloseEvents();
    LogThreadWatch("   Destruction completed \n");
}

void CKzqAVContentPoolManager::StopWaitThread()
{
    // A pool whose construction stopped before the thread started has none to stop.
    if (!m_bThreadCreated)
        return;
    m_oCritSectPool.Wait(INFINITE);
    // A wait of zero that times out means the thread is alive. Without the handle it is taken to
    // be running; if it had in fact failed at its priority, its stopped event is already set and
    // the wait below passes at once.
    const bool running = m_hWaitThread == nullptr || ::WaitForSingleObject(m_hWaitThread, 0) == WAIT_TIMEOUT;
    m_oCritSectPool.Release();
    if (running) {
        LogThreadWatch("    SetEvent(m_hEventExitThread) \n");
        m_hEventExitThread->Set();
        LogThreadWatch("    Start wait m_hEventThreadStopped \n");
        const DWORD stopped = ::WaitForSingleObject(m_hEventThreadStopped, kTeardownTimeoutMs);
        LogThreadWatch("    Stop wait m_hEventThreadStopped \n");
        // The report does not end the matter: the unlimited wait below still follows.
        if (stopped != WAIT_OBJECT_0)
            ReportCriticalError(
                "AVContentPoolManager: Critical error: Timeout in the destructor while waiting for the thread to stop.",
                __LINE__);
    }
    // The thread reads the lists and the events: nothing of them is taken apart before it
    // has ended (the thread object would wait for it the same way, only later).
    if (m_oWaitThread.GetHandle())
        ::WaitForSingleObject(m_oWaitThread.GetHandle(), INFINITE);
}

// Works in two stages: under the locks the containers are copied and emptied, then the copies are
// detached and released with no lock held, since a release may run code of the contents and
// receivers.
void CKzqAVContentPoolManager::DetachContentsLeftOut()
{
    std::vector<IKzAVContent*> outside;
    std::vector<IKzAVContent*> waited;
    std::vector<IKzAVContentReceiver*> receivers;
    m_oCritSectPool.Wait(INFINITE);
    for (const auto& entry : m_mapAVContentsOutOfPool)
        outside.push_back(entry.first);
    // Unused contents are normally unlinked already; any left still hold a pool reference.
    outside.insert(outside.end(), m_deqUnusedAVContents.begin(), m_deqUnusedAVContents.end());
    // An entry here carries a reference of its own, besides the pool reference of the same
    // content.
    waited.assign(m_deqAVContentWaited.begin(), m_deqAVContentWaited.end());
    for (const SKzqPendingReceiver& entry : m_deqPendingReceiver)
        if (entry.pReceiver)
            receivers.push_back(entry.pReceiver);
    m_mapAVContentsOutOfPool.clear();
    m_deqUnusedAVContents.clear();
    m_deqAVContentWaited.clear();
    m_deqPendingReceiver.clear();
    m_ulNumberOfLinkedAVContents = 0;
    m_ulNumberOfAVContentsCurrentlyOutOfPool = 0;
    m_oCritSectPool.Release();
    // The three locks are taken one after the other and not nested, so no lock order is involved.
    m_oCritSectAVContentsPendingWaitList.Wait(INFINITE);
    m_lstAVContentsPendingWait.clear();
    m_oCritSectAVContentsPendingWaitList.Release();
    m_oCritSectNotifiedAVContents.Wait(INFINITE);
    m_setNotifiedAVContents.clear();
    m_oCritSectNotifiedAVContents.Release();

    // Each content forgets the pool before any reference of the pool goes, so that no
    // release reaches it any more; then the waited references and the pool references are
    // dropped: a content that only the pool held is destroyed, any other lives on with its
    // holders and is destroyed by their last release. A content that cannot be detached
    // keeps its references: releasing them could bring it back to the destroyed pool.
    std::vector<bool> detached(outside.size());
    for (size_t i = 0; i < outside.size(); ++i)
        detached[i] = SUCCEEDED(DetachFromPool(outside[i]));
    for (IKzAVContent* content : waited) {
        for (size_t i = 0; i < outside.size(); ++i) {
            // The search shows whether this waited content was detached; if not, its reference is
            // kept like its pool reference.
            if (outside[i] == content && detached[i]) {
                content->Release();
                break;
            }
        }
    }
    // The pool references go last, so a content is not destroyed while its waited reference is
    // still to be released.
    for (size_t i = 0; i < outside.size(); ++i)
        if (detached[i])
            outside[i]->Release();
    for (IKzAVContentReceiver* receiver : receivers)
        receiver->Release();
}

// Must not run before the wait thread has ended, since the thread waits on two of these events and
// signals others.
void CKzqAVContentPoolManager::CloseEvents()
{
    delete m_hEventAVContentPendingWait;
    m_hEventAVContentPendingWait = nullptr;
    delete m_hEventExitThread;
    m_hEventExitThread = nullptr;
    CloseIfOpen(&m_hEventThreadStopped);
    CloseIfOpen(&m_hEventThreadStarted);
    CloseIfOpen(&m_hEventWaitForAVContent);
    CloseIfOpen(&m_hEventAllAVContentsAreHome);
    CloseIfOpen(&m_hWaitThread);
}

// Each cast picks the part of the object that belongs to the interface asked for; other
// identifiers are left to the base class.
STDMETHODIMP CKzqAVContentPoolManager::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IKzAVContentPoolManager))
        return KzGetInterface(static_cast<IKzAVContentPoolManager*>(this), ppv);
    if (IsEqualIID(riid, IID_IKzAVContentPoolManagerPrivate))
        return KzGetInterface(static_cast<IKzAVContentPoolManagerPrivate*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// --- linking and taking ---

STDMETHODIMP CKzqAVContentPoolManager::LinkAVContent(IKzAVContent* content)
{
    LogTrace("CKzqAVContentPoolManager::LinkAVContent \n");
    if (content == nullptr)
        return KZ_E_INVALID_PARAMETER;
    // A newly linked content counts as out of the pool, because its caller still has it. After
    // linking one content there are 1 linked and 1 outside; once it is returned with no request
    // waiting, 1 linked and 1 unused.
    WaitPoolLock(true);
    if (m_bClosing) {
        ReleasePoolLock(true);
        return KZ_E_FAIL;
    }
    ++m_ulNumberOfLinkedAVContents;
    IncrementNumberOfAVContentsCurrentlyOutOfPool(content);
    ReleasePoolLock(true);

    IKzAVContentPrivate* contentPrivate = nullptr;
    const HRESULT hr = content->QueryInterface(IID_IKzAVContentPrivate, reinterpret_cast<void**>(&contentPrivate));
    if (FAILED(hr) || contentPrivate == nullptr) {
        // The query ran without the lock, so it is taken again to undo both counts; no owner was
        // set and no pool reference taken yet.
        WaitPoolLock(true);
        --m_ulNumberOfLinkedAVContents;
        DecrementNumberOfAVContentsCurrentlyOutOfPool(content);
        ReleasePoolLock(true);
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    contentPrivate->SetOwnerPool(static_cast<IKzAVContentPoolManagerPrivate*>(this));
    // Held for as long as the content is linked, whether it is unused or outside.
    // DeleteAfterFlushFailure and DetachContentsLeftOut release it.
    content->AddRef();  // the pool reference
    contentPrivate->Release();
    return S_OK;
}

// Does not wait: a pool with nothing linked and a pool whose contents are all in use both answer
// KZ_E_OUT_OF_MEMORY.
STDMETHODIMP CKzqAVContentPoolManager::GetAVContent(IKzAVContent** content)
{
    LogTrace("CKzqAVContentPoolManager::GetAVContent \n");
    if (content == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *content = nullptr;
    WaitPoolLock();
    if (m_bClosing) {
        ReleasePoolLock();
        return KZ_E_FAIL;
    }
    if (m_ulNumberOfLinkedAVContents == 0 || m_deqUnusedAVContents.empty()) {
        ReleasePoolLock();
        return KZ_E_OUT_OF_MEMORY;
    }
    IKzAVContent* taken = GetFromUnusedAVContentsList();
    ReleasePoolLock();
    // The caller's own reference, on top of the pool reference. It can be added after the lock is
    // released, because the content has left the unused queue and no other caller can take it.
    taken->AddRef();
    *content = taken;
    return S_OK;
}

STDMETHODIMP_(ULONG) CKzqAVContentPoolManager::GetNumberOfLinkedAVContent()
{
    LogTrace("CKzqAVContentPoolManager::GetNumberOfLinkedAVContent \n");
    WaitPoolLock();
    const ULONG linked = m_ulNumberOfLinkedAVContents;
    ReleasePoolLock();
    return linked;
}

STDMETHODIMP CKzqAVContentPoolManager::GetPoolManagerStatus(ULONG* linked, ULONG* outOfPool, ULONG* unused,
                                                            ULONG* pendingReceivers)
{
    LogTrace("CKzqAVContentPoolManager::GetPoolManagerStatus \n\n");
    if (!linked || !outOfPool || !unused || !pendingReceivers)
        return KZ_E_INVALID_PARAMETER;
    // The four values are read under one lock and so belong to the same moment.
    WaitPoolLock();
    *linked = m_ulNumberOfLinkedAVContents;
    *outOfPool = m_ulNumberOfAVContentsCurrentlyOutOfPool;
    *unused = static_cast<ULONG>(m_deqUnusedAVContents.size());
    *pendingReceivers = static_cast<ULONG>(m_deqPendingReceiver.size());
    ReleasePoolLock();
    return S_OK;
}

STDMETHODIMP CKzqAVContentPoolManager::GetPoolName(LPWSTR buffer, ULONG size)
{
    if (buffer == nullptr)
        return KZ_E_INVALID_POINTER;
    // The size counts characters with the terminator: a pool named with 3 characters needs 4. A
    // size of 3 gives an empty string and the error, a size of 0 leaves the buffer untouched. The
    // 64-bit sum cannot wrap.
    if (static_cast<ULONGLONG>(m_sPoolName.size()) + 1 > size) {
        if (size > 0)
            buffer[0] = u'\0';
        return KZ_E_DESTINATION_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, m_sPoolName.c_str(), (m_sPoolName.size() + 1) * sizeof(WCHAR));
    return S_OK;
}

// --- counting out and in ---

void CKzqAVContentPoolManager::IncrementNumberOfAVContentsCurrentlyOutOfPool(IKzAVContent* content)
{
    // The caller holds the pool lock, which guards the count, the map and the state of the home
    // event together.
    ++m_ulNumberOfAVContentsCurrentlyOutOfPool;
    SKzqContentName name;
    if (FAILED(content->GetName(name.szName, KZQ_POOL_CONTENT_NAME_CHARS)))
        name.szName[0] = u'\0';
    // Ends the name even if it filled the whole buffer.
    name.szName[KZQ_POOL_CONTENT_NAME_CHARS - 1] = u'\0';
    if (m_bDetailedLogging)
        LogContentMove(content, name.szName, true);
    // The name is kept with the content so that its return and the list of names need not ask the
    // content again.
    m_mapAVContentsOutOfPool.emplace(content, name);
    LogThreadWatch("    ResetEvent(m_hEventAllAVContentsAreHome) \n");
    ::ResetEvent(m_hEventAllAVContentsAreHome);
}

void CKzqAVContentPoolManager::DecrementNumberOfAVContentsCurrentlyOutOfPool(IKzAVContent* content)
{
    // The count is unsigned, so taking one from zero would wrap to a huge number and the home
    // event would not be set.
    if (m_ulNumberOfAVContentsCurrentlyOutOfPool > 0)
        --m_ulNumberOfAVContentsCurrentlyOutOfPool;
    const auto found = m_mapAVContentsOutOfPool.find(content);
    if (found != m_mapAVContentsOutOfPool.end()) {
        if (m_bDetailedLogging)
            LogContentMove(content, found->second.szName, false);
        m_mapAVContentsOutOfPool.erase(found);
    }
    // The last content home wakes the destructor; with 2 outside, the first return leaves 1 and
    // sets nothing, the second reaches 0.
    if (m_ulNumberOfAVContentsCurrentlyOutOfPool == 0) {
        LogThreadWatch("    SetEvent(m_hEventAllAVContentsAreHome) \n");
        ::SetEvent(m_hEventAllAVContentsAreHome);
    }
}

// The queue must not be empty, and the caller holds the pool lock. The pool reference stays with
// the pool, so a caller that passes the content on adds its own.
IKzAVContent* CKzqAVContentPoolManager::GetFromUnusedAVContentsList()
{
    IKzAVContent* content = m_deqUnusedAVContents.front();
    m_deqUnusedAVContents.pop_front();
    IncrementNumberOfAVContentsCurrentlyOutOfPool(content);
    return content;
}

void CKzqAVContentPoolManager::PutInUnusedAVContentsList(IKzAVContent* content)
{
    // Filed at the front, where GetFromUnusedAVContentsList also takes, so the content returned
    // last is used again first. It is in the queue before the count can reach zero and signal that
    // the contents are home.
    m_deqUnusedAVContents.push_front(content);
    DecrementNumberOfAVContentsCurrentlyOutOfPool(content);
}

// Cuts just the content's link back to the pool. The pool reference, the counts and the lists are
// left to the caller, who should release the pool reference only after this succeeds.
HRESULT CKzqAVContentPoolManager::DetachFromPool(IKzAVContent* content)
{
    if (content == nullptr)
        return E_POINTER;
    IKzAVContentPrivate* contentPrivate = nullptr;
    const HRESULT hr = content->QueryInterface(IID_IKzAVContentPrivate, reinterpret_cast<void**>(&contentPrivate));
    if (FAILED(hr) || contentPrivate == nullptr)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    // Cleared before the query's reference goes: that release must not return the content.
    contentPrivate->SetOwnerPool(nullptr);
    contentPrivate->Release();
    return S_OK;
}
