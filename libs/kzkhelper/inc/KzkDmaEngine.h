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

class CKzkDmaEngine : public IKzkInterface {
public:
    // The debug section is "DMA" and the driver-wide engine number (1 for the first,
    // wrapping from 255 to 0).
    explicit CKzkDmaEngine(CKzkDebugManager* manager);
    ~CKzkDmaEngine() override;

    NTSTATUS QueryInterface(REFGUID iid, IKzkInterface** object) override;
    LONG AddRef() override;
    // Deletes the engine when the count reaches 0; never below 0.
    LONG Release() override;

    virtual NTSTATUS MarkReady(class CKzkProcessRequest* request) = 0;
    virtual NTSTATUS Reserved() { return STATUS_SUCCESS; }
    virtual NTSTATUS MarkReadyLocked(class CKzkProcessRequest*) { return STATUS_NOT_IMPLEMENTED; }

    static void* operator new(size_t size) noexcept { return KzkAllocatePool(size); }
    static void operator delete(void* block) noexcept { KzkFreePool(block); }

    ULONG EngineNumber() const { return m_number; }
    LONG RefCount() const { return m_refCount; }
    CKzkDebugSection& Debug() { return m_debug; }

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
    volatile LONG m_refCount = 0;
    CKzkDebugSection* m_debug;
    UCHAR m_ready = 0;
    UCHAR m_active = 0;
    UCHAR m_cancelled = 0;
    CKzkProcessManager* m_manager = nullptr;
    PEPROCESS m_ownerProcess = nullptr;
    ULONG m_weight = 1;
    CKzkProcessRequest* m_next = nullptr;
};

// A request to complete, with its status and value.
struct SKzkRequestCompletion {
    CKzkProcessRequest* request;
    ULONG status;
    ULONG value;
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
    // Cancels every pending, then every active request (completed at once: the engine
    // must be stopped before its manager goes).
    ~CKzkProcessManager() override;

    NTSTATUS MarkReady(CKzkProcessRequest* request) override;
    NTSTATUS MarkReadyLocked(CKzkProcessRequest* request) override;
    virtual NTSTATUS Submit(CKzkProcessRequest* request);
    virtual NTSTATUS SubmitChain(CKzkProcessRequest* first);
    // The hardware operations of the derived engine.
    virtual NTSTATUS StartRequest(CKzkProcessRequest* request) = 0;
    virtual void CompleteRequest(CKzkProcessRequest* request, NTSTATUS status, ULONG value) = 0;
    virtual ULONG GetFreeSlots() = 0;
    virtual ULONG GetDoneCount() = 0;
    // Starts ready pending requests while there is room; start failures other than the
    // busy status come back in an array the caller frees (KzkFreePool). Lock held.
    virtual NTSTATUS Dispatch(SKzkRequestCompletion** failed, ULONG* failedCount);

    // Mode 2 while both lists are empty; STATUS_UNSUCCESSFUL otherwise.
    NTSTATUS EnablePriorityOrder();

    // Complete the selected requests with kKzSynchroStatusCancelled and value 0: pending
    // ones at once; active ones ("Queued") when the engine reports them done.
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
    typedef CKzkList<CKzkProcessRequest*>::Node Node;

    // Inserts into the pending list by the ordering mode; false without a node or with
    // an unknown mode. Lock held.
    bool InsertPending(CKzkProcessRequest* request);
    // Takes up to max done requests off the head of the active list into the records
    // (with status 0 and the value; a cancelled one with the cancelled status), then
    // activates the new head. Lock held. The number taken.
    ULONG ReapDone(ULONG max, ULONG value, SKzkRequestCompletion* records);
    void Activate(CKzkProcessRequest* request);
    void CompleteAll(SKzkRequestCompletion* records, ULONG count);
    void CancelList(CKzkList<CKzkProcessRequest*>& list, bool selectProcess, PEPROCESS process);
    void MarkActiveCancelled(bool selectProcess, PEPROCESS process);
    void TransfersDone(ULONG value);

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
    CKzkList<CKzkProcessRequest*> m_pending;
    CKzkList<CKzkProcessRequest*> m_active;
    ULONG m_orderingMode = keKzkOrderFirstCome;
};
