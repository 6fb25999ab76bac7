// The processing-request manager: pending and active lists of one engine under a spin
// lock, started while the hardware has room, reaped in batches when it reports them done.
//
// Requests move between the lists through their own links, so nothing is allocated under
// the lock. Every completion runs after the lock is released. A request the engine is
// running is never completed before the engine reports it done: cancelling marks it, and
// the reap completes it with the cancelled status.
#include "KzkDmaEngine.h"

// Takes processing requests from Submit, SubmitChain and MarkReady, starts the ready ones through
// Dispatch while GetFreeSlots leaves room, and hands them back through CompleteRequest. Submit and
// TransfersDone read the hardware's done count and let ReapDone take that many from the head of
// the active list, so requests must finish in the order they were started. Finished requests
// gather on a local queue under the lock; UnlockAndComplete then drops the lock and completes
// them. Helpers that take no lock themselves expect their caller to hold it.
CKzkProcessManager::CKzkProcessManager(CKzkDebugManager* manager)
    : CKzkDmaEngine(manager), m_sink(this), m_lock(keKzkLockSpin)
{
}

CKzkProcessManager::~CKzkProcessManager() = default;

// Pending and active requests are emptied in two separate lock holds, because CancelPending takes
// the spin lock itself and one thread cannot take it twice.
void CKzkProcessManager::OnLastRelease()
{
    CancelAllPending();
    // The hardware is stopped by now: what is left active is completed at once.
    CKzkRequestQueue batch;
    KLOCK_QUEUE_HANDLE handle;
    m_lock.Acquire(&handle);
    while (CKzkProcessRequest* request = m_active.PopHead()) {
        request->m_active = 0;
        request->m_completionStatus = kKzSynchroStatusCancelled;
        request->m_completionValue = 0;
        batch.Append(request);
    }
    UnlockAndComplete(&handle, &batch, nullptr, STATUS_SUCCESS);
}

// The m_active flag keeps OnActivate to one call per run. It is cleared when a start fails, so a
// request put back for a busy engine can get its hook again on a later try.
void CKzkProcessManager::Activate(CKzkProcessRequest* request)
{
    if (request != nullptr && !request->m_active) {
        request->m_active = 1;
        request->OnActivate();
    }
}

bool CKzkProcessManager::InsertPending(CKzkProcessRequest* request)
{
    if (m_orderingMode == keKzkOrderFirstCome) {
        m_pending.Append(request);
        return true;
    }
    // Any other mode refuses the request; the callers then clear m_manager and report the refusal.
    if (m_orderingMode != keKzkOrderPriority)
        return false;
    ULONG priority = request->GetPriority();
    CKzkProcessRequest* position = nullptr;
    if (priority != 0) {
        // A strictly greater number stops the search, so equal priorities keep their order of
        // arrival: with 2 and 5 waiting, a new 2 lands after the old 2 and before the 5.
        for (CKzkProcessRequest* other = m_pending.Head(); other != nullptr; other = CKzkRequestQueue::NextOf(other)) {
            if (other->GetPriority() > priority) {
                position = other;
                break;
            }
        }
    }
    m_pending.InsertBefore(position, request);
    return true;
}

// Needs the lock held. The answer is success even when starts fail, since each failed request
// carries its own status on the failed queue or, when there is none, on m_deferred.
NTSTATUS CKzkProcessManager::Dispatch(CKzkRequestQueue* failed)
{
    // A hook that readies a request from inside a dispatch (MarkReadyLocked) does not
    // dispatch again on top of this one: the pass is repeated once it is over.
    if (m_dispatching) {
        m_redispatch = 1;
        return STATUS_SUCCESS;
    }
    m_dispatching = 1;
    bool busy = false;
    do {
        m_redispatch = 0;
        // A busy engine ends the loop even when a repeat was asked for, as the next pass would
        // meet the same refusal.
        busy = DispatchPass(failed);
    } while (m_redispatch && !busy);
    m_dispatching = 0;
    m_redispatch = 0;
    return STATUS_SUCCESS;
}

bool CKzkProcessManager::DispatchPass(CKzkRequestQueue* failed)
{
    // Room and count are read once per pass. A failed start uses up an attempt but no room: with
    // room for 2 and three ready requests, a failure of the first still lets the other two start.
    ULONG room = GetFreeSlots();
    ULONG count = m_pending.Count();
    ULONG started = 0;
    for (ULONG attempt = 0; attempt < count && started < room; ++attempt) {
        // A request that is not ready is stepped over and keeps its place, so a later ready one
        // can start before it.
        CKzkProcessRequest* request = m_pending.Head();
        while (request != nullptr && !request->m_ready)
            request = CKzkRequestQueue::NextOf(request);
        if (request == nullptr)
            return false;
        // Must be tested before the request joins the active list. Requests started behind others
        // get their hook from ReapDone.
        bool first = attempt == 0 && m_active.IsEmpty();
        m_pending.Remove(request);
        // Appended in start order, which is the order ReapDone takes them in.
        m_active.Append(request);
        // Activated once it is off the pending list, so its hook sees it where it runs.
        if (first)
            Activate(request);
        NTSTATUS status = StartRequest(request);
        if (NT_SUCCESS(status)) {
            ++started;
            continue;
        }
        m_active.Remove(request);
        request->m_active = 0;
        if (status == kKzkStatusEngineBusy) {
            // The engine takes nothing now: the request stays first in line.
            m_pending.Prepend(request);
            return true;
        }
        // The status is stored in the request because its completion has to wait until the lock is
        // released.
        request->m_completionStatus = status;
        request->m_completionValue = 0;
        if (failed != nullptr)
            failed->Append(request);
        else
            m_deferred.Append(request);
    }
    return false;
}

// Moves up to max requests from the head of the active list to batch, with status and value filled
// in. A return below max tells the caller that fewer were active than were reported done.
ULONG CKzkProcessManager::ReapDone(ULONG max, ULONG value, CKzkRequestQueue* batch)
{
    ULONG taken = 0;
    while (taken < max) {
        CKzkProcessRequest* request = m_active.Head();
        if (request == nullptr)
            break;
        // A request taken later in a batch may not have had OnActivate yet; this call keeps that
        // hook ahead of OnDone.
        Activate(request);
        request->OnDone();
        request->m_active = 0;
        m_active.Remove(request);
        // The hardware did finish this request, but a cancel mark wins over its result.
        if (request->m_cancelled) {
            request->m_completionStatus = kKzSynchroStatusCancelled;
            request->m_completionValue = 0;
        } else {
            request->m_completionStatus = STATUS_SUCCESS;
            request->m_completionValue = value;
        }
        batch->Append(request);
        ++taken;
    }
    if (!m_active.IsEmpty())
        Activate(m_active.Head());
    return taken;
}

// Each completion's result replaces status, so the answer is that of the last request, or the
// status passed in when the queue is null or empty.
NTSTATUS CKzkProcessManager::CompleteQueue(CKzkRequestQueue* queue, NTSTATUS status)
{
    if (queue == nullptr)
        return status;
    // Popped and read before the call, so nothing here touches a request after its completion.
    while (CKzkProcessRequest* request = queue->PopHead())
        status = CompleteRequest(request, request->m_completionStatus, request->m_completionValue);
    return status;
}

NTSTATUS CKzkProcessManager::UnlockAndComplete(KLOCK_QUEUE_HANDLE* handle, CKzkRequestQueue* batch,
                                               CKzkRequestQueue* failed, NTSTATUS status)
{
    // The deferred list is shared, so it is emptied into a local queue while the lock is still
    // held.
    CKzkRequestQueue deferred;
    while (CKzkProcessRequest* request = m_deferred.PopHead())
        deferred.Append(request);
    m_lock.Release(handle);
    status = CompleteQueue(batch, status);
    status = CompleteQueue(failed, status);
    // Deferred failures belong to an earlier call: they do not make this call's answer.
    CompleteQueue(&deferred, status);
    return status;
}

// Both callers here come with the lock held. The failed queue decides who completes start
// failures: the caller that passed it or, when it is null, the next UnlockAndComplete.
NTSTATUS CKzkProcessManager::MarkReadyUnlocked(CKzkProcessRequest* request, CKzkRequestQueue* failed)
{
    if (request == nullptr)
        return STATUS_INVALID_PARAMETER;
    request->m_manager = this;
    request->m_ready = 1;
    return Dispatch(failed);
}

NTSTATUS CKzkProcessManager::MarkReady(CKzkProcessRequest* request)
{
    CKzkRequestQueue failed;
    KLOCK_QUEUE_HANDLE handle;
    m_lock.Acquire(&handle);
    NTSTATUS status = MarkReadyUnlocked(request, &failed);
    return UnlockAndComplete(&handle, nullptr, &failed, status);
}

// For code that already holds the lock, such as a hook, where MarkReady would deadlock.
NTSTATUS CKzkProcessManager::MarkReadyLocked(CKzkProcessRequest* request)
{
    return MarkReadyUnlocked(request, nullptr);
}

// The request may already be completed when this returns, for instance after a failed start, so
// the caller cannot count on it still being queued.
NTSTATUS CKzkProcessManager::Submit(CKzkProcessRequest* request)
{
    if (request == nullptr)
        return kKzkStatusNotQueued;
    CKzkRequestQueue batch;
    CKzkRequestQueue failed;
    KLOCK_QUEUE_HANDLE handle;
    m_lock.Acquire(&handle);
    // Read before the new request is started, so that the count covers earlier requests.
    ULONG done = GetDoneCount();
    request->m_manager = this;
    if (!InsertPending(request)) {
        request->m_manager = nullptr;
        UnlockAndComplete(&handle, nullptr, nullptr, STATUS_SUCCESS);
        return kKzkStatusNotQueued;
    }
    NTSTATUS status = Dispatch(&failed);
    // The hardware's finished requests, in batches of at most 16 per lock hold.
    bool mismatch = false;
    // With 40 done, the batches are 16, 16 and 8. With 20 done but 18 active, the second batch
    // asks for 4 and gets 2, which ends the loop with STATUS_UNSUCCESSFUL.
    ULONG batchSize = done < kKzkReapBatch ? done : kKzkReapBatch;
    ULONG taken = ReapDone(batchSize, 0, &batch);
    done -= taken;
    if (taken < batchSize)
        mismatch = true;
    status = UnlockAndComplete(&handle, &batch, &failed, status);
    while (done != 0 && !mismatch) {
        m_lock.Acquire(&handle);
        batchSize = done < kKzkReapBatch ? done : kKzkReapBatch;
        taken = ReapDone(batchSize, 0, &batch);
        done -= taken;
        if (taken < batchSize)
            mismatch = true;
        Dispatch(&failed);
        status = UnlockAndComplete(&handle, &batch, &failed, status);
    }
    // More reported done than were active: the ones taken are completed all the same.
    return mismatch ? STATUS_UNSUCCESSFUL : status;
}

NTSTATUS CKzkProcessManager::SubmitChain(CKzkProcessRequest* first)
{
    CKzkRequestQueue failed;
    KLOCK_QUEUE_HANDLE handle;
    m_lock.Acquire(&handle);
    for (CKzkProcessRequest* request = first; request != nullptr; request = request->m_next) {
        request->m_manager = this;
        // The refusal depends on the ordering mode alone, which cannot change under the lock, so
        // it strikes the first request and none of the chain is queued.
        if (!InsertPending(request)) {
            request->m_manager = nullptr;
            UnlockAndComplete(&handle, nullptr, nullptr, STATUS_SUCCESS);
            return STATUS_UNSUCCESSFUL;
        }
    }
    NTSTATUS status = Dispatch(&failed);
    // The start failures are completed once the lock is released; the chain's answer is
    // the dispatch's.
    UnlockAndComplete(&handle, nullptr, &failed, status);
    return status;
}

// The same value goes to each request reaped in this call that was not cancelled. The done count
// is read once and worked off batch by batch.
void CKzkProcessManager::TransfersDone(ULONG value)
{
    CKzkRequestQueue batch;
    CKzkRequestQueue failed;
    KLOCK_QUEUE_HANDLE handle;
    m_lock.Acquire(&handle);
    ULONG done = GetDoneCount();
    for (;;) {
        ULONG batchSize = done < kKzkReapBatch ? done : kKzkReapBatch;
        ULONG taken = ReapDone(batchSize, value, &batch);
        done -= taken;
        // Runs in every lock hold, even when nothing was reaped, so waiting requests get their
        // chance before the lock drops.
        Dispatch(&failed);
        UnlockAndComplete(&handle, &batch, &failed, STATUS_SUCCESS);
        if (taken == 0 || done == 0)
            return;
        m_lock.Acquire(&handle);
    }
}

// Allowed only while both lists are empty, so no list holds requests placed under two different
// orders.
NTSTATUS CKzkProcessManager::EnablePriorityOrder()
{
    CKzkLockGuard guard(m_lock);
    if (!m_pending.IsEmpty() || !m_active.IsEmpty())
        return STATUS_UNSUCCESSFUL;
    m_orderingMode = keKzkOrderPriority;
    return STATUS_SUCCESS;
}

void CKzkProcessManager::CancelPending(bool selectProcess, PEPROCESS process)
{
    CKzkRequestQueue batch;
    KLOCK_QUEUE_HANDLE handle;
    m_lock.Acquire(&handle);
    CKzkProcessRequest* request = m_pending.Head();
    while (request != nullptr) {
        // Fetched before the request can move to batch, since that move changes its links.
        CKzkProcessRequest* next = CKzkRequestQueue::NextOf(request);
        // A request without an owner process is not matched by a per-process cancel; only the
        // cancel of all reaches it.
        if (!selectProcess || (request->m_ownerProcess != nullptr && request->m_ownerProcess == process)) {
            m_pending.Remove(request);
            request->m_completionStatus = kKzSynchroStatusCancelled;
            request->m_completionValue = 0;
            batch.Append(request);
        }
        request = next;
    }
    UnlockAndComplete(&handle, &batch, nullptr, STATUS_SUCCESS);
}

// Sets the mark and completes nothing: ReapDone turns it into the cancelled status later.
void CKzkProcessManager::MarkActiveCancelled(bool selectProcess, PEPROCESS process)
{
    CKzkLockGuard guard(m_lock);
    for (CKzkProcessRequest* request = m_active.Head(); request != nullptr; request = CKzkRequestQueue::NextOf(request)) {
        if (!selectProcess || (request->m_ownerProcess != nullptr && request->m_ownerProcess == process))
            request->m_cancelled = 1;
    }
}

void CKzkProcessManager::CancelAllPending()
{
    CancelPending(false, nullptr);
}

void CKzkProcessManager::CancelPendingOf(PEPROCESS process)
{
    CancelPending(true, process);
}

// Acts on the active list alone; waiting requests need CancelAllPending.
void CKzkProcessManager::CancelAllQueued()
{
    MarkActiveCancelled(false, nullptr);
}

void CKzkProcessManager::CancelQueuedOf(PEPROCESS process)
{
    MarkActiveCancelled(true, process);
}

ULONG CKzkProcessManager::PendingCount()
{
    CKzkLockGuard guard(m_lock);
    return m_pending.Count();
}

ULONG CKzkProcessManager::ActiveCount()
{
    CKzkLockGuard guard(m_lock);
    return m_active.Count();
}

namespace {

// A null out array makes this a plain count, still limited by capacity. The caller holds the lock.
ULONG Snapshot(const CKzkRequestQueue& queue, CKzkProcessRequest** out, ULONG capacity)
{
    ULONG count = 0;
    for (CKzkProcessRequest* request = queue.Head(); request != nullptr && count < capacity;
         request = CKzkRequestQueue::NextOf(request)) {
        if (out != nullptr)
            out[count] = request;
        ++count;
    }
    return count;
}

} // namespace

// The pointers are copied without a reference being taken here, so a request may be completed as
// soon as the lock is dropped.
ULONG CKzkProcessManager::SnapshotPending(CKzkProcessRequest** out, ULONG capacity)
{
    CKzkLockGuard guard(m_lock);
    return Snapshot(m_pending, out, capacity);
}

ULONG CKzkProcessManager::SnapshotActive(CKzkProcessRequest** out, ULONG capacity)
{
    CKzkLockGuard guard(m_lock);
    return Snapshot(m_active, out, capacity);
}
