// The way a released content travels home: ReturnAVContent and Complete decide whether it
// must still wait for its reads or writes, the wait thread watches the done events of the
// waiting contents, the completion observer sees each content once per cycle, and
// Recycle hands it to the oldest request or files it as unused.
#include "pools/KzqAVContentPoolManager.h"

#include <KzResultCodes.h>

namespace {

// The two control handles ahead of the done events in the wait thread's array.
constexpr DWORD kControlHandles = 2;
// MAXIMUM_WAIT_OBJECTS is 64, so at most 62 contents are watched at a time; those further back in
// the list get their turn as earlier entries leave.
constexpr DWORD kMaximumWatchedContents = MAXIMUM_WAIT_OBJECTS - kControlHandles;
// For this alias type a write count of zero is not enough: the write completion flag is asked as
// well.
constexpr ULONG kReadOnlyAlias = 2;

}  // namespace

STDMETHODIMP CKzqAVContentPoolManager::ReturnAVContent(IKzAVContent* content)
{
    LogTrace("CKzqAVContentPoolManager::ReturnAVContent \n");
    if (content == nullptr)
        return KZ_E_INVALID_PARAMETER;
    return Complete(content);
}

// Reads are asked first and hide pending writes. A content with both is queued on its read event,
// and Complete asks again once that fires, which queues it a second time on its write event. False
// means that nothing holds the content back.
bool CKzqAVContentPoolManager::FindPendingEvent(IKzAVContent* content, HANDLE* doneEvent)
{
    LONG reads = 0;
    content->GetReadCount(&reads);
    if (reads != 0) {
        content->GetReadCompletionEvent(doneEvent);
        return true;
    }
    LONG writes = 0;
    ULONG aliasType = 0;
    content->GetWriteCount(&writes);
    content->GetAliasType(&aliasType);
    bool writePending = false;
    if (aliasType == kReadOnlyAlias && !content->IsWriteCompleted()) {
        IKzAVContent* reference = nullptr;
        if (SUCCEEDED(content->GetAliasReference(&reference)) && reference) {
            // What counts is whether a reference exists, so the one just received is given back at
            // once.
            reference->Release();
            LogTrace("ReadAlias write done not set\n");
            writePending = true;
        }
    }
    if (writes != 0 || writePending) {
        content->GetWriteCompletionEvent(doneEvent);
        return true;
    }
    return false;
}

// Runs on the returning caller's thread and, for contents that had to wait, on the wait thread.
// With an observer a content meets the mark twice: the first pass inserts it and calls the
// observer, the second erases it and goes on to Flush and Recycle.
HRESULT CKzqAVContentPoolManager::Complete(IKzAVContent* content)
{
    LogTrace("CKzqAVContentPoolManager::Complete \n");
    HANDLE doneEvent = nullptr;
    if (FindPendingEvent(content, &doneEvent))
        return PutInAVContentsPendingWaitList(content, doneEvent);

    if (m_oCompletionObserver) {
        m_oCritSectNotifiedAVContents.Wait(INFINITE);
        const auto found = m_setNotifiedAVContents.find(content);
        const bool notified = found != m_setNotifiedAVContents.end();
        if (notified)
            m_setNotifiedAVContents.erase(found);
        else
            m_setNotifiedAVContents.insert(content);
        // The lock goes before the observer is called: the content may come back during that call,
        // and Complete would then take this lock again.
        m_oCritSectNotifiedAVContents.Release();
        if (!notified) {
            // The content leaves the cycle here; the release of the observer's last
            // reference brings it back through ReturnAVContent, which finds the mark.
            content->AddRef();
            const HRESULT hr = m_oCompletionObserver->OnAVContentCompletion(content);
            content->Release();
            return hr;
        }
    }

    const HRESULT flushed = content->Flush();
    if (FAILED(flushed))
        return DeleteAfterFlushFailure(content, flushed);
    return Recycle(content);
}

HRESULT CKzqAVContentPoolManager::DeleteAfterFlushFailure(IKzAVContent* content, HRESULT failure)
{
    ReportCriticalError("AVContentPoolManager: Critical error: Flush failed, deleting AVContent.", __LINE__);
    LogTrace("CRITICAL ERROR \n");
    // Detached first, so that dropping the pool reference below cannot bring the content back to
    // this pool.
    DetachFromPool(content);
    WaitPoolLock();
    DecrementNumberOfAVContentsCurrentlyOutOfPool(content);
    if (m_ulNumberOfLinkedAVContents > 0)
        --m_ulNumberOfLinkedAVContents;
    ReleasePoolLock();
    content->Release();  // the pool reference
    return failure;
}

HRESULT CKzqAVContentPoolManager::PutInAVContentsPendingWaitList(IKzAVContent* content, HANDLE doneEvent)
{
    LogTrace("CKzqAVContentPoolManager::PutInAVContentsPendingWaitList \n");
    LogThreadWatch("    m_oCritSectAVContentsPendingWaitList.Wait() \n");
    m_oCritSectAVContentsPendingWaitList.Wait(INFINITE);
    // The entry takes no reference of its own. New entries go to the back, which leaves the
    // positions of earlier ones unchanged for TakePendingWaitEntry.
    m_lstAVContentsPendingWait.push_back(SKzqPendingWait{content, doneEvent});
    LogThreadWatch("    m_oCritSectAVContentsPendingWaitList.Release() \n");
    m_oCritSectAVContentsPendingWaitList.Release();
    LogThreadWatch("    SetEvent(m_hEventAVContentPendingWait) \n");
    // Wakes the wait thread so that it gathers its handles again; until then it does not watch the
    // new done event.
    m_hEventAVContentPendingWait->Set();
    return S_OK;
}

HRESULT CKzqAVContentPoolManager::Recycle(IKzAVContent* content)
{
    LogTrace("CKzqAVContentPoolManager::Recycle \n");
    WaitPoolLock();
    if (!m_deqPendingReceiver.empty()) {
        // The content goes straight to the next user without being filed as unused, so the
        // out-of-pool count is left alone here. The receiver is served after the lock is released.
        const SKzqPendingReceiver entry = GetFromPendingReceiversList();
        ReleasePoolLock();
        const HRESULT hr = GiveAVContentToReceiver(content, entry);
        return FAILED(hr) ? hr : S_OK;
    }
    PutInUnusedAVContentsList(content);
    ReleasePoolLock();
    return S_OK;
}

// Slots 0 and 1 belong to the control handles, so list position n lands in slot n + 2: three
// waiting contents fill slots 2 to 4 and give a count of 5.
DWORD CKzqAVContentPoolManager::CollectWaitHandles(HANDLE* handles)
{
    LogThreadWatch("    m_oCritSectAVContentsPendingWaitList.Wait() \n");
    m_oCritSectAVContentsPendingWaitList.Wait(INFINITE);
    DWORD count = kControlHandles;
    for (auto it = m_lstAVContentsPendingWait.begin();
         it != m_lstAVContentsPendingWait.end() && count < kControlHandles + kMaximumWatchedContents; ++it)
        handles[count++] = it->hDoneEvent;
    LogThreadWatch("    m_oCritSectAVContentsPendingWaitList.Release() \n");
    m_oCritSectAVContentsPendingWaitList.Release();
    return count;
}

IKzAVContent* CKzqAVContentPoolManager::TakePendingWaitEntry(DWORD position)
{
    IKzAVContent* content = nullptr;
    LogThreadWatch("    m_oCritSectAVContentsPendingWaitList.Wait() \n");
    m_oCritSectAVContentsPendingWaitList.Wait(INFINITE);
    // Only this thread removes entries, so the position taken with the handles still holds.
    auto it = m_lstAVContentsPendingWait.begin();
    for (DWORD i = 0; i < position && it != m_lstAVContentsPendingWait.end(); ++i)
        ++it;
    if (it != m_lstAVContentsPendingWait.end()) {
        content = it->pContent;
        m_lstAVContentsPendingWait.erase(it);
    }
    LogThreadWatch("    m_oCritSectAVContentsPendingWaitList.Release() \n");
    m_oCritSectAVContentsPendingWaitList.Release();
    return content;
}

DWORD CKzqAVContentPoolManager::WaitThread()
{
    LogTrace("CKzqAVContentPoolManager::WaitThread \n");
    HANDLE handles[MAXIMUM_WAIT_OBJECTS] = {};
    handles[0] = m_hEventExitThread->GetHandle();
    handles[1] = m_hEventAVContentPendingWait->GetHandle();

    // On failure the started event stays unset, so StartWaitThread runs out its timeout and fails;
    // the two events set instead keep the destructor from waiting on a thread that is gone.
    if (FAILED(m_pEngine->SetRealTimeThreadPriority(m_ulThreadPriority))) {
        ReportCriticalError(
            "AVContentPoolManager: Critical error: Unable to set the thread priority of the working thread.", __LINE__);
        LogTrace("    SetThreadPriority failed. \n");
        ::SetEvent(m_hEventThreadStopped);
        ::SetEvent(m_hEventAllAVContentsAreHome);
        return 0;
    }
    ::SetEvent(m_hEventThreadStarted);

    for (;;) {
        // Gathered anew in each round, because entries are added by other threads and removed by
        // this one.
        const DWORD count = CollectWaitHandles(handles);
        LogThreadWatch("    Start WaitForMultipleObjects \n");
        const DWORD result = m_pEngine->WaitForObjects(count, handles, FALSE, INFINITE);
        LogThreadWatch("    Stop WaitForMultipleObjects \n");
        if (result == WAIT_OBJECT_0) {
            LogThreadWatch("    The waiting thread woke up because of m_hEventExitThread \n");
            break;
        }
        if (result == WAIT_OBJECT_0 + 1) {
            LogThreadWatch("    The waiting thread woke up because of m_hEventAVContentPendingWait \n");
            continue;
        }
        if (result >= WAIT_OBJECT_0 + kControlHandles && result < WAIT_OBJECT_0 + count) {
            LogThreadWatch("    The waiting thread woke up because of a ReadDone or WriteDone event \n");
            // With a count of 5, the result WAIT_OBJECT_0 + 4 gives position 2, the third entry.
            // Complete runs without the list lock, since it may put the same content back into the
            // list.
            if (IKzAVContent* content = TakePendingWaitEntry(result - WAIT_OBJECT_0 - kControlHandles))
                Complete(content);
            continue;
        }
        LogThreadWatch("    The waiting thread woke up because of an invalid event \n");
        // A failed wait (a done event closed under it) would fail again at once.
        if (result == WAIT_FAILED)
            ::Sleep(1);
    }
    LogThreadWatch("    SetEvent(m_hEventThreadStopped) \n");
    ::SetEvent(m_hEventThreadStopped);
    return 0;
}
