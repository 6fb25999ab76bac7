// The bus interrupt server and its interrupt object.
#include "KzkInterruptServer.h"

#include "KzkBusBuild.h"

#include "KzkChip.h"

// ---- Interrupt object ---------------------------------------------------------------------
CKzkInterruptObject::CKzkInterruptObject(KzkServiceCallback service, KzkDeferredCallback deferred, ULONG dpcMode,
                                         PVOID context, const SKzkInterruptBlock* record)
    : m_service(service), m_deferred(deferred), m_dpcMode(dpcMode), m_context(context), m_dpc(), m_record()
{
    // The block is copied, so the caller's may go away. Without one the zeroed record stays.
    if (record != nullptr)
        m_record = *record;
    KeInitializeSpinLock(&m_spinLock);
    // The DPC carries this object as its context, so the object must outlive a queued or running
    // DPC.
    KeInitializeDpc(&m_dpc, DpcRoutine, this);
}

CKzkInterruptObject::~CKzkInterruptObject()
{
    Disconnect();
}

// Calling it again while connected does nothing and succeeds.
NTSTATUS CKzkInterruptObject::Connect()
{
    if (m_interrupt != nullptr)
        return STATUS_SUCCESS;
    const KIRQL irql = static_cast<KIRQL>(m_record.level & 0xFF);
    KAFFINITY affinity = static_cast<KAFFINITY>(m_record.affinity);
    // An affinity of 0 in the record stands for all active processors.
    if (affinity == 0)
        affinity = KeQueryActiveProcessors();
    PKINTERRUPT interrupt = nullptr;
    // The vector is connected as shared, so ServiceRoutine must return FALSE for an interrupt that
    // is not its own. The service routine can run before this call returns, while m_interrupt is
    // still null.
    NTSTATUS status = IoConnectInterrupt(&interrupt, ServiceRoutine, this, &m_spinLock, m_record.vector, irql, irql,
                                         m_record.interruptFlags == 1 ? Latched : LevelSensitive, TRUE, affinity,
                                         FALSE);
    if (!NT_SUCCESS(status))
        return status;
    m_interrupt = interrupt;
    m_record.interruptObject = reinterpret_cast<ULONGLONG>(interrupt);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkInterruptObject::Disconnect()
{
    if (m_interrupt == nullptr)
        return STATUS_SUCCESS;
    // The interrupt goes first, so that no service routine can queue the DPC again once FlushDpc
    // has taken it out.
    IoDisconnectInterrupt(m_interrupt);
    m_interrupt = nullptr;
    m_record.interruptObject = 0;
    // No DPC of the interrupt may outlive it.
    FlushDpc();
    return STATUS_SUCCESS;
}

void CKzkInterruptObject::FlushDpc()
{
    // This takes out a DPC that is still queued. One that is already running has to be waited for,
    // which KeFlushQueuedDpcs does and which is allowed only at PASSIVE_LEVEL.
    KeRemoveQueueDpc(&m_dpc);
    if (KeGetCurrentIrql() == PASSIVE_LEVEL)
        KeFlushQueuedDpcs();
}

// Serves the on-request mode; in the from-service mode ServiceRoutine queues the DPC itself. FALSE
// is also the answer when the DPC is already queued, so several requests before it runs lead to
// one run.
BOOLEAN CKzkInterruptObject::QueueDpc()
{
    if (m_dpcMode != keKzkDpcOnRequest || m_interrupt == nullptr)
        return FALSE;
    return KeInsertQueueDpc(&m_dpc, nullptr, nullptr);
}

BOOLEAN CKzkInterruptObject::ServiceRoutine(PKINTERRUPT, PVOID context)
{
    auto* self = static_cast<CKzkInterruptObject*>(context);
    if (self->m_service == nullptr)
        return FALSE;
    BOOLEAN claimed = self->m_service(self->m_context);
    // The DPC is queued only for a claimed interrupt. Interrupts that come before it runs share
    // one DPC, so the callbacks must gather their work, as the server does in pendingBits.
    if (claimed && self->m_deferred != nullptr && self->m_dpcMode == keKzkDpcFromService)
        KeInsertQueueDpc(&self->m_dpc, nullptr, nullptr);
    return claimed;
}

void CKzkInterruptObject::DpcRoutine(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* self = static_cast<CKzkInterruptObject*>(context);
    if (self->m_deferred != nullptr)
        self->m_deferred(self->m_context);
}

// ---- Lists ------------------------------------------------------------------------------
CKzkHandlerList::Node* CKzkHandlerList::Find(IKzkInterruptHandler* handler) const
{
    // Handlers are compared by address, which is how a second registration of the same one is
    // detected.
    for (Node* node = Head(); node != nullptr; node = node->next) {
        if (node->payload == handler)
            return node;
    }
    return nullptr;
}

// Hands out the block that Stage made, once; without a new Stage the next call returns null. This
// lets a list append under the interrupt lock, where pool cannot be allocated. The size is not
// checked here, so Stage must have been given the size of the node.
void* CKzkStagedNodeAllocator::Allocate(SIZE_T)
{
    void* block = m_staged;
    m_staged = nullptr;
    return block;
}

void CKzkStagedNodeAllocator::Free(void* block, SIZE_T)
{
    // While deferring, one block is held back for Settle, which is enough for the single removal
    // made per deferral. A second block would go straight to the pool.
    if (m_deferring && m_retired == nullptr) {
        m_retired = block;
        return;
    }
    KzkFreePool(block);
}

// A block still staged is kept and reused, whatever size is asked for now, so an allocator has to
// serve nodes of one size.
bool CKzkStagedNodeAllocator::Stage(SIZE_T size)
{
    if (m_staged == nullptr)
        m_staged = KzkAllocatePool(size);
    return m_staged != nullptr;
}

// Frees a staged block that no append took and the block held back by a removal. Call it after the
// interrupt lock is released, since it returns memory to the pool.
void CKzkStagedNodeAllocator::Settle()
{
    KzkFreePool(m_staged);
    KzkFreePool(m_retired);
    m_staged = nullptr;
    m_retired = nullptr;
}

// ---- Server -------------------------------------------------------------------------------
namespace {

// Holds the interrupt lock when there is one; with none (unconnected) nothing runs the
// service routine, so the caller works alone.
class CInterruptScope {
public:
    explicit CInterruptScope(CKzkLock* lock) : m_lock(lock)
    {
        if (m_lock != nullptr)
            m_lock->Acquire(&m_handle);
    }
    ~CInterruptScope()
    {
        if (m_lock != nullptr)
            m_lock->Release(&m_handle);
    }
    // The handle belongs to one acquisition and the lock is released through it, so a copy would
    // release the lock a second time.
    CInterruptScope(const CInterruptScope&) = delete;
    CInterruptScope& operator=(const CInterruptScope&) = delete;

private:
    CKzkLock* m_lock;
    KLOCK_QUEUE_HANDLE m_handle{};
};

}  // namespace

CKzkBusInterruptServer::CKzkBusInterruptServer(CKzkDebugManager* manager, const ULONG* sourceTable,
                                               ULONG groupCount, ULONG sourceCount)
    : TKzkBusService<IKzkBusInterruptServer>(manager, "BsIntSvr", 7), m_registrationLock(keKzkLockMutex),
      m_dpcListLock(keKzkLockSpin), m_dpcDispatchLock(keKzkLockSpin), m_groups(m_groupAllocator),
      m_sourceTable(sourceTable), m_groupCount(sourceTable != nullptr ? groupCount : 0),
      m_sourceCount(sourceCount < kKzkMaxInterruptSources ? sourceCount : kKzkMaxInterruptSources)
{
    // The video bus has its sources fixed at 26, whatever its board code asks.
    if (KzkGetBusBuild() == keKzkBusBuildVideo)
        m_sourceCount = 26;
    for (ULONG index = 0; index < m_sourceCount; ++index) {
        // The DPC lists change under a spin lock, where nonpaged pool may still be allocated. The
        // service lists change under the interrupt lock and so use the staging allocator. A list
        // left null is refused by RegisterHandler and skipped by the dispatch.
        m_dpcHandlers[index] = new CKzkHandlerList(KzkNonPagedAllocator());
        m_serviceHandlers[index] = new CKzkHandlerList(m_serviceAllocator);
    }
}

CKzkBusInterruptServer::~CKzkBusInterruptServer()
{
    // The interrupt goes first, because the service routine and the DPC walk the groups and lists
    // freed below.
    Disconnect();
    // The groups were allocated by AddSourceGroup and belong to the server; the list itself holds
    // just pointers to them.
    for (auto* node = m_groups.Head(); node != nullptr; node = node->next)
        KzkFreePool(node->payload);
    // With deferring off, RemoveAll returns each node to the pool at once instead of holding one
    // back.
    m_groupAllocator.SetDeferring(false);
    m_groups.RemoveAll();
    m_serviceAllocator.SetDeferring(false);
    for (ULONG index = 0; index < kKzkMaxInterruptSources; ++index) {
        delete m_dpcHandlers[index];
        delete m_serviceHandlers[index];
        m_dpcHandlers[index] = nullptr;
        m_serviceHandlers[index] = nullptr;
    }
}

// Index 0 means no source, and a source outside the range is mapped to it. Callers treat 0 as
// invalid.
ULONG CKzkBusInterruptServer::SourceToIndex(ULONGLONG source)
{
    return source < m_sourceCount ? static_cast<ULONG>(source) : 0;
}

ULONGLONG CKzkBusInterruptServer::IndexToSource(ULONG index)
{
    return index;
}

// This body reports no event bits, and DispatchBits passes the value on to the handlers.
NTSTATUS CKzkBusInterruptServer::DecodeEvents(ULONG, ULONG, ULONG* events)
{
    if (events != nullptr)
        *events = 0;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkBusInterruptServer::SetMasterEnable(BOOLEAN)
{
    return STATUS_SUCCESS;
}

// Uses lastStatus, which ServiceInterrupt must have set for this interrupt: those bits are written
// and then 0, and the stored value is cleared. The closing read of the status register is made for
// its own sake, as its value is dropped.
NTSTATUS CKzkBusInterruptServer::AcknowledgeGroup(SKzkInterruptGroup* group)
{
    if (group == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (group->acknowledgeRegister != nullptr) {
        group->acknowledgeRegister->Write(group->lastStatus);
        group->acknowledgeRegister->Write(0);
    }
    group->lastStatus = 0;
    if (group->statusRegister != nullptr)
        group->statusRegister->Read();
    return STATUS_SUCCESS;
}

ULONG CKzkBusInterruptServer::TableIndex(ULONG group, ULONG bit) const
{
    if (group >= m_groupCount)
        return 0;
    // The table has 32 entries per group, so bit 5 of group 2 is entry 69. An entry outside the
    // source range counts as 0, no source.
    ULONG index = m_sourceTable[group * 32 + bit];
    return index < m_sourceCount ? index : 0;
}

SKzkInterruptGroup* CKzkBusInterruptServer::FindGroup(ULONG number) const
{
    // The search runs from the tail, so of two groups with the same number the one added later is
    // found.
    for (auto* node = m_groups.Tail(); node != nullptr; node = node->previous) {
        if (node->payload->groupNumber == number)
            return node->payload;
    }
    return nullptr;
}

// Counts DPC and service handlers together, because a source stays enabled as long as it has
// either kind.
ULONG CKzkBusInterruptServer::HandlerCount(ULONG index) const
{
    if (index >= m_sourceCount)
        return 0;
    ULONG count = 0;
    if (m_dpcHandlers[index] != nullptr)
        count += m_dpcHandlers[index]->Count();
    if (m_serviceHandlers[index] != nullptr)
        count += m_serviceHandlers[index]->Count();
    return count;
}

ULONG CKzkBusInterruptServer::TotalHandlerCount() const
{
    ULONG count = 0;
    for (ULONG index = 0; index < m_sourceCount; ++index)
        count += HandlerCount(index);
    return count;
}

NTSTATUS CKzkBusInterruptServer::AddSourceGroup(CKzkRegister* maskRegister, CKzkRegister* acknowledgeRegister,
                                                CKzkRegister* statusRegister, ULONG handledBits, ULONG groupNumber)
{
    // Without a source table the group count is 0, so every group is refused.
    if (groupNumber >= m_groupCount)
        return STATUS_INVALID_PARAMETER;
    auto* group = static_cast<SKzkInterruptGroup*>(KzkAllocatePool(sizeof(SKzkInterruptGroup)));
    if (group == nullptr)
        return STATUS_UNSUCCESSFUL;
    RtlZeroMemory(group, sizeof(*group));
    group->statusRegister = statusRegister;
    group->maskRegister = maskRegister;
    group->acknowledgeRegister = acknowledgeRegister;
    group->groupNumber = groupNumber;
    group->handledBits = handledBits;
    CKzkLockGuard registration(m_registrationLock);
    bool listed = false;
    if (m_groupAllocator.Stage(sizeof(CKzkList<SKzkInterruptGroup*>::Node))) {
        // The service routine walks the groups: a connected server lists under its lock.
        CInterruptScope scope(m_interruptLock);
        listed = m_groups.Append(group);
    }
    // Runs after the scope has released the interrupt lock, and frees the staged node if the
    // append did not take it.
    m_groupAllocator.Settle();
    if (!listed) {
        KzkFreePool(group);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// Runs at PASSIVE_LEVEL. When the server is already connected, the interrupt in place is kept and
// the new record is not used.
NTSTATUS CKzkBusInterruptServer::Connect(const SKzkInterruptBlock* record)
{
    if (record == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        return STATUS_UNSUCCESSFUL;
    CKzkLockGuard registration(m_registrationLock);
    if (m_interrupt == nullptr) {
        auto* interrupt = new CKzkInterruptObject(ServiceThunk, DeferredThunk, keKzkDpcFromService, this, record);
        if (interrupt == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        // The service routine may run from here on, before m_interrupt and m_interruptLock are
        // set.
        NTSTATUS status = interrupt->Connect();
        if (!NT_SUCCESS(status)) {
            m_debug.Print(1, "interrupt of vector %lu not connected (0x%08lX)",
                          static_cast<unsigned long>(record->vector), static_cast<unsigned long>(status));
            delete interrupt;
            return status;
        }
        m_interrupt = interrupt;
    }
    // The lock is built on the connected interrupt, so it comes second. If it cannot be made, the
    // interrupt is taken down again and the server is back in its unconnected state.
    if (m_interruptLock == nullptr) {
        auto* lock = new CKzkLock(keKzkLockInterrupt, m_interrupt->Interrupt());
        if (lock == nullptr) {
            delete m_interrupt;
            m_interrupt = nullptr;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        m_interruptLock = lock;
    }
    // Sources whose handlers came before the connection are armed now.
    for (ULONG index = 1; index < m_sourceCount; ++index) {
        if (HandlerCount(index) == 0)
            continue;
        // The lock is taken anew for each source, so the service routine is held off only briefly.
        CInterruptScope scope(m_interruptLock);
        SetSourceEnable(index, true);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CKzkBusInterruptServer::Disconnect()
{
    CKzkLockGuard registration(m_registrationLock);
    // The lock goes with the interrupt: nothing may take it once the interrupt is gone.
    CKzkLock* lock = m_interruptLock;
    // From here on CInterruptScope gets no lock, and MaskAll and ClearAll refuse to run.
    m_interruptLock = nullptr;
    delete m_interrupt;
    m_interrupt = nullptr;
    delete lock;
    return STATUS_SUCCESS;
}

// The caller holds the interrupt lock when there is one, since the mask is read, changed and
// written back.
NTSTATUS CKzkBusInterruptServer::SetSourceEnable(ULONG index, bool on)
{
    if (index == 0 || index >= m_sourceCount)
        return kKzkStatusInvalidInterruptSource;
    for (ULONG number = 0; number < m_groupCount; ++number) {
        SKzkInterruptGroup* group = FindGroup(number);
        // The walk ends at the first number with no group or no mask register, so groups must be
        // added without gaps in their numbers for the later ones to be reached.
        if (group == nullptr || group->maskRegister == nullptr)
            return STATUS_SUCCESS;
        for (ULONG bit = 0; bit < 32; ++bit) {
            // Several bits may belong to one source, so the search goes on after a match and
            // changes them all.
            if (m_sourceTable[number * 32 + bit] != index)
                continue;
            const ULONG cached = group->maskRegister->CachedValue();
            // Bits outside handledBits are left as they are. For bit 3, handledBits 0xFF and a
            // cached mask of 0x01, turning on gives 0x09 and turning off leaves 0x01, which needs
            // no write.
            ULONG mask = (1u << bit) & group->handledBits;
            mask = on ? (mask | cached) : (~mask & cached);
            group->enableMask = mask;
            if (mask != cached)
                group->maskRegister->Write(mask);
        }
    }
    return STATUS_SUCCESS;
}

// Shared by registration and unregistration, and run before a lock is taken. The level must be
// below DISPATCH_LEVEL, so a handler cannot register or unregister from its own interrupt or DPC
// callback.
NTSTATUS CKzkBusInterruptServer::CheckRegistration(ULONGLONG source, ULONG kind, ULONG* index)
{
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL)
        return STATUS_UNSUCCESSFUL;
    if (source == 0)
        return kKzkStatusInvalidInterruptVector;
    *index = SourceToIndex(source);
    if (*index == 0 || *index >= m_sourceCount)
        return kKzkStatusInvalidInterruptVector;
    if (kind != keKzkHandlerDpc && kind != keKzkHandlerServiceRoutine)
        return STATUS_INVALID_PARAMETER_3;
    return STATUS_SUCCESS;
}

// Called after the list has changed, with the registration lock held. The first handler of a
// source makes its count 1 and the removal of the last makes it 0; a second handler makes it 2 and
// changes nothing.
NTSTATUS CKzkBusInterruptServer::UpdateEnables(ULONG index, bool on)
{
    // The board's master enable follows the first handler of all and the last one.
    const ULONG edge = on ? 1 : 0;
    if (HandlerCount(index) != edge)
        return STATUS_SUCCESS;
    if (TotalHandlerCount() == edge) {
        NTSTATUS status = SetMasterEnable(on ? TRUE : FALSE);
        if (!NT_SUCCESS(status))
            return status;
    }
    // Without a connection the source is not touched here; Connect arms it later from the handler
    // counts.
    if (m_interruptLock != nullptr) {
        CInterruptScope scope(m_interruptLock);
        SetSourceEnable(index, on);
    }
    return STATUS_SUCCESS;
}

// The server holds a reference to each listed handler until UnregisterHandler releases it. The
// same handler may be listed once per source and kind; a second try fails.
NTSTATUS CKzkBusInterruptServer::RegisterHandler(ULONGLONG source, IKzkInterruptHandler* handler, ULONG kind,
                                                 SKzkInterruptBlock* record)
{
    ULONG index = 0;
    NTSTATUS checked = CheckRegistration(source, kind, &index);
    if (!NT_SUCCESS(checked))
        return checked;
    if (handler == nullptr || m_dpcHandlers[index] == nullptr || m_serviceHandlers[index] == nullptr)
        return STATUS_INVALID_PARAMETER;

    CKzkLockGuard registration(m_registrationLock);
    if (record != nullptr) {
        // The server's interrupt block exists only once the interrupt is connected.
        if (m_interrupt == nullptr)
            return STATUS_UNSUCCESSFUL;
        // The caller fills in size before the call, as proof that both sides use the same layout.
        if (record->size != sizeof(SKzkInterruptBlock))
            return kKzkStatusInvalidParameterSize;
        *record = m_interrupt->Record();
    }
    if (kind == keKzkHandlerDpc) {
        CKzkLockGuard lists(m_dpcListLock);
        if (m_dpcHandlers[index]->Find(handler) != nullptr)
            return STATUS_UNSUCCESSFUL;
        if (!m_dpcHandlers[index]->Append(handler))
            return STATUS_UNSUCCESSFUL;
        // The reference is taken only once the handler is listed, so a refused one keeps its
        // count.
        handler->AddRef();
    } else {
        // The node is made here, where pool may be allocated, and listed under the
        // interrupt lock; before the connection nothing runs the list.
        if (!m_serviceAllocator.Stage(sizeof(CKzkHandlerList::Node)))
            return STATUS_UNSUCCESSFUL;
        bool listed = false;
        {
            CInterruptScope scope(m_interruptLock);
            if (m_serviceHandlers[index]->Find(handler) == nullptr)
                listed = m_serviceHandlers[index]->Append(handler);
        }
        // If the handler was already listed, the staged node was not used and is freed here.
        m_serviceAllocator.Settle();
        if (!listed)
            return STATUS_UNSUCCESSFUL;
        handler->AddRef();
    }
    return UpdateEnables(index, true);
}

NTSTATUS CKzkBusInterruptServer::UnregisterHandler(ULONGLONG source, IKzkInterruptHandler* handler, ULONG kind)
{
    ULONG index = 0;
    NTSTATUS checked = CheckRegistration(source, kind, &index);
    if (!NT_SUCCESS(checked))
        return checked;
    if (m_dpcHandlers[index] == nullptr || m_serviceHandlers[index] == nullptr)
        return STATUS_UNSUCCESSFUL;

    CKzkLockGuard registration(m_registrationLock);
    bool removed = false;
    if (kind == keKzkHandlerDpc) {
        // DeferredService holds this lock while it calls the handlers, so the removal waits for a
        // running callback and none starts on this entry afterwards.
        CKzkLockGuard lists(m_dpcListLock);
        removed = m_dpcHandlers[index]->Remove(m_dpcHandlers[index]->Find(handler));
    } else {
        // A node unlinked under the interrupt lock is freed after it.
        m_serviceAllocator.SetDeferring(true);
        {
            // The service routine cannot run while this lock is held, so it does not meet a half
            // unlinked node.
            CInterruptScope scope(m_interruptLock);
            removed = m_serviceHandlers[index]->Remove(m_serviceHandlers[index]->Find(handler));
        }
        m_serviceAllocator.SetDeferring(false);
        m_serviceAllocator.Settle();
    }
    // Only a handler that was listed is released.
    if (!removed)
        return STATUS_UNSUCCESSFUL;
    // Done after the unlinking and outside the list locks, because this may be the last reference.
    handler->Release();
    return UpdateEnables(index, false);
}

NTSTATUS CKzkBusInterruptServer::EnableSource(ULONGLONG source)
{
    // Above DISPATCH_LEVEL the caller is the service routine, which holds the lock.
    CInterruptScope scope(KeGetCurrentIrql() <= DISPATCH_LEVEL ? m_interruptLock : nullptr);
    // A source out of range becomes index 0, which SetSourceEnable rejects.
    return SetSourceEnable(SourceToIndex(source), true);
}

NTSTATUS CKzkBusInterruptServer::DisableSource(ULONGLONG source)
{
    // As in EnableSource, a handler may call this from OnServiceEvent without waiting on the lock
    // its own processor holds.
    CInterruptScope scope(KeGetCurrentIrql() <= DISPATCH_LEVEL ? m_interruptLock : nullptr);
    return SetSourceEnable(SourceToIndex(source), false);
}

// Keeps each group's mask in enableMask and then writes 0. ClearAll writes the kept mask back, so
// the two work as a pair.
NTSTATUS CKzkBusInterruptServer::MaskAll()
{
    if (m_interruptLock == nullptr)
        return STATUS_UNSUCCESSFUL;
    CInterruptScope scope(m_interruptLock);
    for (auto* node = m_groups.Tail(); node != nullptr; node = node->previous) {
        SKzkInterruptGroup* group = node->payload;
        if (group->maskRegister == nullptr)
            continue;
        // The mask has to be saved before the write of 0 replaces it in the register.
        group->enableMask = group->maskRegister->CachedValue();
        group->maskRegister->Write(0);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CKzkBusInterruptServer::ClearAll()
{
    if (m_interruptLock == nullptr)
        return STATUS_UNSUCCESSFUL;
    CInterruptScope scope(m_interruptLock);
    for (auto* node = m_groups.Tail(); node != nullptr; node = node->previous) {
        SKzkInterruptGroup* group = node->payload;
        if (group->maskRegister != nullptr)
            group->maskRegister->Write(group->enableMask);
        // Bits gathered for the DPC are dropped, so one that is already queued finds no work for
        // this group.
        InterlockedExchange(&group->pendingBits, 0);
        if (group->acknowledgeRegister != nullptr) {
            group->acknowledgeRegister->Write(0xFFFFFFFFu);
            group->acknowledgeRegister->Write(0);
        }
    }
    return STATUS_SUCCESS;
}

BOOLEAN CKzkBusInterruptServer::ServiceThunk(PVOID context)
{
    return static_cast<CKzkBusInterruptServer*>(context)->ServiceInterrupt();
}

void CKzkBusInterruptServer::DeferredThunk(PVOID context)
{
    static_cast<CKzkBusInterruptServer*>(context)->DeferredService();
}

// Runs as the service routine, with the interrupt lock held by the system. TRUE claims the
// interrupt and makes the interrupt object queue the DPC; a group with no handled bit set is
// neither acknowledged nor dispatched.
BOOLEAN CKzkBusInterruptServer::ServiceInterrupt()
{
    BOOLEAN handled = FALSE;
    for (auto* node = m_groups.Tail(); node != nullptr; node = node->previous) {
        SKzkInterruptGroup* group = node->payload;
        if (group->statusRegister == nullptr)
            continue;
        const ULONG status = group->statusRegister->Read();
        const ULONG mask = group->maskRegister != nullptr ? group->maskRegister->CachedValue() : 0xFFFFFFFFu;
        // Handled bits count only when enabled, while the others pass whatever the mask. With
        // handledBits 0x0F, a mask of 0x05 and a status of 0x1F, bits is 0x15 and mine below is
        // 0x05.
        const ULONG bits = status & (mask | ~group->handledBits);
        // Handled bits add up over interrupts until the DPC takes them; the others are kept from
        // the latest status only. In the same example an earlier 0x12 leaves 0x02, and pending
        // becomes 0x17.
        const ULONG pending = (static_cast<ULONG>(group->pendingBits) & group->handledBits) | bits;
        InterlockedExchange(&group->pendingBits, static_cast<LONG>(pending));
        // AcknowledgeGroup writes this value back to the board.
        group->lastStatus = bits;
        const ULONG mine = bits & group->handledBits;
        if (mine == 0)
            continue;
        // Acknowledged before the handlers run, so the clearing cannot wipe out an event that
        // arrives while they work.
        AcknowledgeGroup(group);
        DispatchBits(group->groupNumber, mine, status, m_serviceHandlers, m_serviceVisited,
                     &IKzkInterruptHandler::OnServiceEvent);
        handled = TRUE;
    }
    return handled;
}

void CKzkBusInterruptServer::DeferredService()
{
    for (auto* node = m_groups.Tail(); node != nullptr; node = node->previous) {
        SKzkInterruptGroup* group = node->payload;
        ULONG pending;
        {
            CInterruptScope scope(m_interruptLock);
            // Taking and clearing the bits in one step gives each to one DPC run. Bits that arrive
            // later are added to an empty value, and their interrupt queues the DPC again.
            pending = static_cast<ULONG>(InterlockedExchange(&group->pendingBits, 0));
        }
        const ULONG mine = pending & group->handledBits;
        if (pending == 0 || mine == 0)
            continue;
        // The lists are walked under their own lock too, so a registration never changes
        // a list the DPC is walking.
        CKzkLockGuard dispatch(m_dpcDispatchLock);
        CKzkLockGuard lists(m_dpcListLock);
        // The handlers get events decoded from all the bits gathered since the last run, not from
        // the latest interrupt alone. The dispatch lock also keeps two runs on different
        // processors from sharing m_dpcVisited.
        DispatchBits(group->groupNumber, mine, pending, m_dpcHandlers, m_dpcVisited,
                     &IKzkInterruptHandler::OnDeferredEvent);
    }
}

// Calls each listed handler of the sources behind the set bits, through the callback chosen by the
// caller. The service routine and the DPC pass separate visited arrays, since the first can
// interrupt the second.
void CKzkBusInterruptServer::DispatchBits(ULONG groupNumber, ULONG bits, ULONG status, CKzkHandlerList* const* lists,
                                          UCHAR* visited, NTSTATUS (IKzkInterruptHandler::*event)(ULONGLONG, ULONG))
{
    for (ULONG bit = 0; bit < 32; ++bit) {
        if ((bits & (1u << bit)) == 0)
            continue;
        const ULONG index = TableIndex(groupNumber, bit);
        // A source with several bits is served once: if bits 4 and 5 both map to index 7, bit 4
        // calls its handlers and bit 5 is skipped.
        if (index == 0 || visited[index] || lists[index] == nullptr)
            continue;
        visited[index] = 1;
        ULONG events = 0;
        DecodeEvents(index, status, &events);
        const ULONGLONG source = IndexToSource(index);
        // The next node is read after the callback returns, so the list must not change during the
        // walk; the caller's lock sees to that. The status a handler returns is not used.
        for (auto* handler = lists[index]->Head(); handler != nullptr; handler = handler->next)
            (handler->payload->*event)(source, events);
    }
    // Leaves the array empty for the next group, which may hold bits of the same sources. It must
    // have kKzkMaxInterruptSources entries.
    RtlZeroMemory(visited, kKzkMaxInterruptSources);
}
