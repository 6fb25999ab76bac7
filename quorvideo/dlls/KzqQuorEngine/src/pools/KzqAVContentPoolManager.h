// One AV-content pool of the engine: contents linked to it are handed out, come home when
// their last client reference goes, wait there for their reads and writes on the pool's
// wait thread, and are recycled to the oldest waiting request or the unused list.
//
// The pool holds one reference on every linked content; a content keeps a plain pointer
// to the pool (its owning pool) and calls ReturnAVContent when only that reference is
// left. Locks: m_oCritSectPool guards the counts, the out-of-pool record, the pending
// receivers, the unused list, the waited contents and the closing flag;
// m_oCritSectAVContentsPendingWaitList the pending-wait list (taken after the pool lock
// when both are held); m_oCritSectNotifiedAVContents the notified set, alone. No lock is
// held while a receiver, the completion observer or a content's Flush is called, or
// while a content reference is released.
//
// The code is split by concern: construction, teardown, linking and counting here
// (KzqAVContentPoolManager.cpp), requests and waits (KzqAVContentPoolRequests.cpp), the
// way home (KzqAVContentPoolCompletion.cpp), diagnostics and logging
// (KzqAVContentPoolDiagnostics.cpp).
#pragma once

#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <string>

#include <IKzAVContentPoolManager.h>
#include <IKzQuorEngine.h>
#include <IKzQuorEngineExtension.h>
#include <KzSmartPtr.h>
#include <KzSync.h>
#include <KzThread.h>
#include <KzUnknown.h>

#include "engine/KzqEngineExtensionLink.h"
#include "pools/KzqRecyclingAllocator.h"

// The characters of a content name that the out-of-pool record keeps.
#define KZQ_POOL_CONTENT_NAME_CHARS 260

// Builds a pool for the engine; on failure the half-built pool is released and *pool is
// left null.
HRESULT KzqCreateAVContentPoolManager(ULONG waitThreadPriority, IKzAVContentCompletionObserver* observer,
                                      IKzQuorEngine* engine, IKzQuorEngineExtension* extension, LPCWSTR name,
                                      IKzAVContentPoolManager** pool);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

class CKzqAVContentPoolManager : public CKzLightUnknown,
                                 public IKzAVContentPoolManager,
                                 public IKzAVContentPoolManagerPrivate,
                                 public IKzAVContentReceiver
{
public:
    // The wait-thread priority goes to the engine's SetRealTimeThreadPriority; observer and
    // extension may be null. *result: S_OK, KZ_E_OUT_OF_MEMORY (an event could not be
    // made) or KZ_E_FAIL (the wait thread did not start within 5000 ms).
    CKzqAVContentPoolManager(ULONG waitThreadPriority, IKzAVContentCompletionObserver* observer,
                             IKzQuorEngine* engine, IKzQuorEngineExtension* extension, LPCWSTR name,
                             HRESULT* result);
    ~CKzqAVContentPoolManager() override;
    CKzqAVContentPoolManager(const CKzqAVContentPoolManager&) = delete;
    CKzqAVContentPoolManager& operator=(const CKzqAVContentPoolManager&) = delete;

    KZ_DECLARE_IUNKNOWN
    // IID_IUnknown, IKzAVContentPoolManager and IKzAVContentPoolManagerPrivate; the
    // receiver face is the pool's own.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IKzAVContentPoolManager
    STDMETHODIMP LinkAVContent(IKzAVContent* content) override;
    STDMETHODIMP GetAVContent(IKzAVContent** content) override;
    STDMETHODIMP WaitForAVContent(IKzAVContent** content) override;
    STDMETHODIMP RequestToUnlinkAVContent(IKzAVContentReceiver* receiver) override;
    STDMETHODIMP RequestToUseAVContent(IKzAVContentReceiver* receiver) override;
    STDMETHODIMP_(ULONG) GetNumberOfLinkedAVContent() override;
    STDMETHODIMP LogInformation() override;
    STDMETHODIMP GetPoolManagerStatus(ULONG* linked, ULONG* outOfPool, ULONG* unused,
                                      ULONG* pendingReceivers) override;
    STDMETHODIMP GetOutOfPoolAVContentNames(std::list<std::u16string>* names) override;
    STDMETHODIMP WaitForAVContent(IKzAVContent** content, ULONG timeOut) override;
    STDMETHODIMP EnableDetailedLogging(bool enable) override;

    // IKzAVContentPoolManagerPrivate
    STDMETHODIMP ReturnAVContent(IKzAVContent* content) override;
    STDMETHODIMP GetPoolManagerMetrics(ULONG* linked, ULONG* outOfPool, ULONG* pendingWait, ULONG* unused,
                                       ULONG* pendingReceivers) override;
    // KZ_E_INVALID_POINTER for a null buffer; a buffer too small for the name and its
    // terminator gives KZ_E_DESTINATION_BUFFER_TOO_SMALL and (when it has room for one)
    // an empty string.
    STDMETHODIMP GetPoolName(LPWSTR buffer, ULONG size) override;
    STDMETHODIMP GetAVContentsListsState(std::list<IKzAVContent*>* outOfPool,
                                         std::list<IKzAVContent*>* unused) override;

    // IKzAVContentReceiver: the pool's own receiver for WaitForAVContent.
    STDMETHODIMP ReceiveAVContent(IKzAVContent* content) override;

private:
    // The unit tests' view of the events and counters that no interface shows.
    friend class CKzqAVContentPoolManagerInspector;

    // A request waiting for a content: the receiver (with one reference) or null for the
    // pool's own teardown; unlink 1 for an unlink request, 0 for a use request.
    struct SKzqPendingReceiver
    {
        IKzAVContentReceiver* pReceiver;
        ULONG ulUnlink;
    };
    // A returned content and the done event the wait thread watches for it.
    struct SKzqPendingWait
    {
        IKzAVContent* pContent;
        HANDLE hDoneEvent;
    };
    // The name a content had when it left the pool.
    struct SKzqContentName
    {
        WCHAR szName[KZQ_POOL_CONTENT_NAME_CHARS];
    };

    template <class T>
    using TAllocator = TKzqRecyclingAllocator<T>;
    using ContentNameMap = std::map<IKzAVContent*, SKzqContentName, std::less<IKzAVContent*>,
                                    TAllocator<std::pair<IKzAVContent* const, SKzqContentName>>>;
    using PendingReceiverQueue = std::deque<SKzqPendingReceiver, TAllocator<SKzqPendingReceiver>>;
    using ContentQueue = std::deque<IKzAVContent*, TAllocator<IKzAVContent*>>;
    using PendingWaitList = std::list<SKzqPendingWait, TAllocator<SKzqPendingWait>>;
    using ContentSet = std::set<IKzAVContent*, std::less<IKzAVContent*>, TAllocator<IKzAVContent*>>;

    // --- construction and teardown (KzqAVContentPoolManager.cpp) ---
    HRESULT Construct();
    HRESULT CreateEvents();
    HRESULT StartWaitThread();
    void StopWaitThread();
    // Unlinks every content that has not come home by the end of teardown, so that none
    // can reach the destroyed pool, and drops the references the lists still hold.
    void DetachContentsLeftOut();
    void CloseEvents();

    // --- counting (KzqAVContentPoolManager.cpp; m_oCritSectPool held) ---
    void IncrementNumberOfAVContentsCurrentlyOutOfPool(IKzAVContent* content);
    void DecrementNumberOfAVContentsCurrentlyOutOfPool(IKzAVContent* content);
    // Front of the unused list, counted out; the list must not be empty.
    IKzAVContent* GetFromUnusedAVContentsList();
    void PutInUnusedAVContentsList(IKzAVContent* content);
    // Clears a content's owning pool; the query's failure, or E_POINTER for null.
    static HRESULT DetachFromPool(IKzAVContent* content);

    // --- requests (KzqAVContentPoolRequests.cpp) ---
    // Deliveries to the pool's own receiver whose waiter had already given up (it timed
    // out while the content was on its way); each went home again.
    ULONG GetAbandonedDeliveryCount();
    HRESULT RequestAVContent(ULONG unlink, IKzAVContentReceiver* receiver);
    HRESULT GiveAVContentToReceiver(IKzAVContent* content, const SKzqPendingReceiver& entry);
    void PutInPendingReceiversList(const SKzqPendingReceiver& entry);
    SKzqPendingReceiver GetFromPendingReceiversList();
    // m_oCritSectPool held: 0 when the receiver's first entry was withdrawn, 1 when none.
    ULONG CancelRequestToUseAVContent(IKzAVContentReceiver* receiver);
    // m_oCritSectPool held: the front waited content (its reference passes on), or null.
    IKzAVContent* PopWaitedAVContent();

    // --- completion (KzqAVContentPoolCompletion.cpp) ---
    HRESULT Complete(IKzAVContent* content);
    // True when the content must still wait; *doneEvent is the event to watch.
    bool FindPendingEvent(IKzAVContent* content, HANDLE* doneEvent);
    HRESULT PutInAVContentsPendingWaitList(IKzAVContent* content, HANDLE doneEvent);
    HRESULT Recycle(IKzAVContent* content);
    HRESULT DeleteAfterFlushFailure(IKzAVContent* content, HRESULT failure);
    DWORD WaitThread();
    // Under the pending-wait lock: copies the first done events behind the two control
    // handles; the number of handles to wait on.
    DWORD CollectWaitHandles(HANDLE* handles);
    IKzAVContent* TakePendingWaitEntry(DWORD position);

    // --- diagnostics and logging (KzqAVContentPoolDiagnostics.cpp) ---
    void LogTrace(const char* message);
    void LogThreadWatch(const char* message);
    void LogCount(const char* format, ULONG count);
    void LogDetail(const char* format, ...);
    void LogContentMove(IKzAVContent* content, const WCHAR* name, bool leaving);
    void LogOutOfPoolContents();
    // The critical error posted to the message manager (kind 0, interpretation 2,
    // KZ_E_FAIL, module 3003, area 1).
    void ReportCriticalError(const char* text, int line);
    // The pending-wait entries, under their lock.
    ULONG CountPendingWait();
    bool IsPendingWait(IKzAVContent* content);
    void WaitPoolLock(bool linkForm = false);
    void ReleasePoolLock(bool linkForm = false);

    TKzSmartPtr<IKzAVContentCompletionObserver> m_oCompletionObserver;
    IKzQuorEngine* m_pEngine;
    CKzqEngineExtensionLink m_oExtension;
    bool m_bClosing;
    // Read without a lock by every thread that counts contents out and in.
    std::atomic<bool> m_bDetailedLogging;
    CKzCriticalSection m_oCritSectAVContentsPendingWaitList;
    CKzCriticalSection m_oCritSectNotifiedAVContents;
    CKzCriticalSection m_oCritSectPool;
    CKzSystemEvent* m_hEventAVContentPendingWait;
    CKzSystemEvent* m_hEventExitThread;
    HANDLE m_hEventThreadStopped;
    HANDLE m_hEventWaitForAVContent;
    HANDLE m_hEventAllAVContentsAreHome;
    HANDLE m_hWaitThread;
    HANDLE m_hEventThreadStarted;
    ULONG m_ulNumberOfAVContentsCurrentlyOutOfPool;
    ULONG m_ulNumberOfLinkedAVContents;
    ULONG m_ulThreadPriority;
    std::u16string m_sPoolName;
    CKzThreadRedirector<CKzqAVContentPoolManager> m_oWaitThread;
    // True once the wait thread was started (teardown stops only a thread that exists).
    bool m_bThreadCreated;
    // Waiters that gave up while their content was being delivered, and how many such
    // deliveries were sent home (m_oCritSectPool).
    ULONG m_ulAbandonedDeliveriesDue;
    ULONG m_ulAbandonedDeliveries;

    // Each container has its own storage, used only under the container's lock.
    CKzqRecyclingStore m_oOutOfPoolStore;
    CKzqRecyclingStore m_oPendingReceiverStore;
    CKzqRecyclingStore m_oUnusedStore;
    CKzqRecyclingStore m_oPendingWaitStore;
    CKzqRecyclingStore m_oNotifiedStore;
    CKzqRecyclingStore m_oWaitedStore;
    ContentNameMap m_mapAVContentsOutOfPool;
    PendingReceiverQueue m_deqPendingReceiver;
    ContentQueue m_deqUnusedAVContents;
    PendingWaitList m_lstAVContentsPendingWait;
    ContentSet m_setNotifiedAVContents;
    ContentQueue m_deqAVContentWaited;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
