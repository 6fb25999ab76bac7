// The DMA engine base and the processing-request manager: requests of one engine wait in
// a pending list, are started while the hardware has room and stay in the active list,
// in start order, until the hardware reports them done. The derived engine of a driver
// supplies the hardware operations.
//
// Cancelling never takes a request off the hardware: pending requests are completed at
// once, active ones are marked cancelled and complete (with the cancelled status) when
// the engine reports them done, so their buffers and locked pages outlive the transfer.
// Completions always run after the queue lock is released.
#pragma once

#include <wdm.h>

#include "KzkDebug.h"
#include "KzkInterface.h"
#include "KzkList.h"
#include "KzkLock.h"
#include "KzkPool.h"

class CKzkProcessManager;

// "Sync: Output dropped a buffer, cancelled"
#define kKzSynchroStatusCancelled KZ_NTSTATUS(0xE306F000u)
// The engine cannot take the request now; it goes back to the head of the pending list.
#define kKzkStatusEngineBusy KZ_NTSTATUS(0xE31A0001u)

constexpr ULONG kKzkReapBatch = 16;

enum EKzkOrderingMode : ULONG {
    keKzkOrderFirstCome = 1,
    keKzkOrderPriority = 2,
};

// Microseconds of performance-counter ticks.
ULONGLONG KzkTicksToMicroseconds(ULONGLONG ticks);

class CKzkProcessRequest;

class CKzkDmaEngine : public IKzkInterface {
public:
    // The debug section is "DMA" and the driver-wide engine number (1 for the first,
    // wrapping from 255 to 0).
    explicit CKzkDmaEngine(CKzkDebugManager* manager);
    ~CKzkDmaEngine() override;

    NTSTATUS QueryInterface(REFGUID iid, IKzkInterface** object) override;
    LONG AddRef() override;
    // At 0 the engine's last-release hook runs (the derived engine still whole), then the
    // engine is deleted; never below 0.
    LONG Release() override;

    virtual NTSTATUS MarkReady(CKzkProcessRequest* request) = 0;
    virtual NTSTATUS Reserved() { return STATUS_SUCCESS; }
    virtual NTSTATUS MarkReadyLocked(CKzkProcessRequest*) { return STATUS_NOT_IMPLEMENTED; }

    static void* operator new(size_t size) noexcept { return KzkAllocatePool(size); }
    static void operator delete(void* block) noexcept { KzkFreePool(block); }

    ULONG EngineNumber() const { return m_number; }
    LONG RefCount() const { return m_refCount; }
    CKzkDebugSection& Debug() { return m_debug; }

protected:
    virtual void OnLastRelease() {}

private:
    volatile LONG m_refCount = 0;
    IKzkInterface* m_outer;
    ULONG m_number;
    CKzkKernelDebugSection m_debug;
};

class CKzkProcessRequest : public IKzkInterface {
public:
    // The owner process is the creating one unless recordOwner is false (then no
    // process-selective cancellation picks the request).
    explicit CKzkProcessRequest(CKzkDebugSection* debug, bool recordOwner = true);
    ~CKzkProcessRequest() override = default;

    NTSTATUS QueryInterface(REFGUID iid, IKzkInterface** object) override;
    LONG AddRef() override;
    // Deletes the request at 0; never below 0.
    LONG Release() override;

    // With a manager: its MarkReady; otherwise the ready flag is set.
    virtual NTSTATUS SetReady();
    // Called under the queue lock, at DISPATCH_LEVEL.
    virtual NTSTATUS OnActivate() { return STATUS_SUCCESS; }
    virtual NTSTATUS OnDone() { return STATUS_SUCCESS; }
    virtual ULONG GetWeight() { return m_weight; }
    // The driver's work.
    virtual NTSTATUS Execute() = 0;
    virtual ULONG GetPriority() { return 0; }

    static void* operator new(size_t size) noexcept { return KzkAllocatePool(size); }
    static void operator delete(void* block) noexcept { KzkFreePool(block); }

    bool IsReady() const { return m_ready != 0; }
    bool IsActive() const { return m_active != 0; }
    // Set when the request was cancelled while the engine ran it.
    bool IsCancelled() const { return m_cancelled != 0; }
    CKzkProcessManager* Manager() const { return m_manager; }
    PEPROCESS OwnerProcess() const { return m_ownerProcess; }
    CKzkProcessRequest* Next() const { return m_next; }
    void SetNext(CKzkProcessRequest* next) { m_next = next; }
    LONG RefCount() const { return m_refCount; }
    CKzkDebugSection* Debug() const { return m_debug; }

private:
    friend class CKzkProcessManager;
    friend class CKzkRequestQueue;
    volatile LONG m_refCount = 0;
    CKzkDebugSection* m_debug;
    UCHAR m_ready = 0;
    UCHAR m_active = 0;
    UCHAR m_cancelled = 0;
    CKzkProcessManager* m_manager = nullptr;
    PEPROCESS m_ownerProcess = nullptr;
    ULONG m_weight = 1;
    CKzkProcessRequest* m_next = nullptr;
    // The links of the one manager queue the request is in (pending, active, or a batch
    // to complete), and the status and value it completes with.
    CKzkProcessRequest* m_queueNext = nullptr;
    CKzkProcessRequest* m_queuePrevious = nullptr;
    NTSTATUS m_completionStatus = STATUS_SUCCESS;
    ULONG m_completionValue = 0;
};

// A queue of requests linked through the requests themselves: moving a request between
// queues under the spin lock never allocates and never fails.
class CKzkRequestQueue {
public:
    void Append(CKzkProcessRequest* request);
    void Prepend(CKzkProcessRequest* request);
    // Before the position; at the tail when the position is null.
    void InsertBefore(CKzkProcessRequest* position, CKzkProcessRequest* request);
    void Remove(CKzkProcessRequest* request);
    // Takes the head off; null when empty.
    CKzkProcessRequest* PopHead();
    CKzkProcessRequest* Head() const { return m_head; }
    static CKzkProcessRequest* NextOf(CKzkProcessRequest* request) { return request->m_queueNext; }
    ULONG Count() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }

private:
    CKzkProcessRequest* m_head = nullptr;
    CKzkProcessRequest* m_tail = nullptr;
    ULONG m_count = 0;
};

// Through which the hardware side (the driver's DPC) reports finished transfers.
class IKzkTransferSink {
public:
    virtual NTSTATUS QueryInterface(REFGUID iid, IKzkInterface** object) = 0;
    virtual LONG AddRef() = 0;
    virtual LONG Release() = 0;
    virtual NTSTATUS Reserved() = 0;
    virtual void OnTransfersDone(ULONG value) = 0;

protected:
    ~IKzkTransferSink() = default;
};

class CKzkProcessManager : public CKzkDmaEngine {
public:
    explicit CKzkProcessManager(CKzkDebugManager* manager);
    ~CKzkProcessManager() override;

    NTSTATUS MarkReady(CKzkProcessRequest* request) override;
    // The caller holds the queue lock (an activation or done hook): start failures are
    // completed by the next call that releases the lock.
    NTSTATUS MarkReadyLocked(CKzkProcessRequest* request) override;
    virtual NTSTATUS Submit(CKzkProcessRequest* request);
    virtual NTSTATUS SubmitChain(CKzkProcessRequest* first);
    // The hardware operations of the derived engine.
    virtual NTSTATUS StartRequest(CKzkProcessRequest* request) = 0;
    virtual NTSTATUS CompleteRequest(CKzkProcessRequest* request, NTSTATUS status, ULONG value) = 0;
    virtual ULONG GetFreeSlots() = 0;
    virtual ULONG GetDoneCount() = 0;
    // Starts ready pending requests while there is room; start failures other than the
    // busy status are taken off both lists into the failed queue with their status.
    // Lock held.
    virtual NTSTATUS Dispatch(CKzkRequestQueue* failed);

    // Mode 2 while both lists are empty; STATUS_UNSUCCESSFUL otherwise.
    NTSTATUS EnablePriorityOrder();

    // Complete the selected requests with kKzSynchroStatusCancelled and value 0: pending
    // ones at once; active ones ("Queued") when the engine reports them done, so no
    // buffer of a running transfer is released early.
    void CancelAllPending();
    void CancelPendingOf(PEPROCESS process);
    void CancelAllQueued();
    void CancelQueuedOf(PEPROCESS process);

    IKzkTransferSink* Sink() { return &m_sink; }
    ULONG OrderingMode() const { return m_orderingMode; }
    ULONG PendingCount();
    ULONG ActiveCount();
    // The requests of a list in order, up to capacity; the number copied.
    ULONG SnapshotPending(CKzkProcessRequest** out, ULONG capacity);
    ULONG SnapshotActive(CKzkProcessRequest** out, ULONG capacity);

protected:
    // The engine's last reference is gone while the derived engine still exists: every
    // request left is completed as cancelled (the hardware must be stopped by then).
    void OnLastRelease() override;

    // Inserts into the pending list by the ordering mode; false with an unknown mode.
    bool InsertPending(CKzkProcessRequest* request);
    // One pass of Dispatch; true when the engine answered busy.
    bool DispatchPass(CKzkRequestQueue* failed);
    // Takes up to max requests off the head of the active list into the batch, then
    // activates the new head. Lock held. The number taken.
    ULONG ReapDone(ULONG max, ULONG value, CKzkRequestQueue* batch);
    void Activate(CKzkProcessRequest* request);
    // Completes and empties the queues, in order; the status of the last completion.
    NTSTATUS CompleteQueue(CKzkRequestQueue* queue, NTSTATUS status);
    // Releases the lock, then completes the batch, the failures and the deferred ones.
    NTSTATUS UnlockAndComplete(KLOCK_QUEUE_HANDLE* handle, CKzkRequestQueue* batch, CKzkRequestQueue* failed,
                               NTSTATUS status);
    void CancelPending(bool selectProcess, PEPROCESS process);
    void MarkActiveCancelled(bool selectProcess, PEPROCESS process);
    void TransfersDone(ULONG value);
    NTSTATUS MarkReadyUnlocked(CKzkProcessRequest* request, CKzkRequestQueue* failed);

    class CSink : public IKzkTransferSink {
    public:
        explicit CSink(CKzkProcessManager* owner) : m_owner(owner) {}
        NTSTATUS QueryInterface(REFGUID iid, IKzkInterface** object) override
        {
            return m_owner->QueryInterface(iid, object);
        }
        LONG AddRef() override { return m_owner->AddRef(); }
        LONG Release() override { return m_owner->Release(); }
        NTSTATUS Reserved() override { return STATUS_SUCCESS; }
        void OnTransfersDone(ULONG value) override { m_owner->TransfersDone(value); }

    private:
        CKzkProcessManager* m_owner;
    };

    CSink m_sink;
    CKzkLock m_lock;
    CKzkRequestQueue m_pending;
    CKzkRequestQueue m_active;
    // Start failures of MarkReadyLocked, completed when the lock is next released.
    CKzkRequestQueue m_deferred;
    ULONG m_orderingMode = keKzkOrderFirstCome;
    // Set while a dispatch runs (lock held), and when a hook asked for another pass.
    UCHAR m_dispatching = 0;
    UCHAR m_redispatch = 0;
};
