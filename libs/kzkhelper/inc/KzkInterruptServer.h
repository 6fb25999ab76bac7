// The bus interrupt server: connects the board's one interrupt line, reads the board's
// status registers in the service routine, maps each pending status bit to an interrupt
// source and calls the handlers registered for that source, in the service routine or in
// a DPC; the sources' bits in the board's mask registers follow the registrations. The
// board family derives its interrupt controller from it (source table, register groups,
// and the board slots 7, 8, 10 and 11). Also the register-bit pool: numbered handles on
// single bits of a shared board register.
#pragma once

#include <wdm.h>

#include "KzkBusServices.h"
#include "KzkDevice.h"
#include "KzkList.h"
#include "KzkLock.h"

// "Bus error: Invalid interrupt source"
#define kKzkStatusInvalidInterruptSource KZ_NTSTATUS(0xEBAD3007u)

// Handler kinds of RegisterHandler.
enum EKzkHandlerKind : ULONG {
    keKzkHandlerDpc = 1,
    keKzkHandlerServiceRoutine = 2,
};

// Source indexes run from 1 to the source count - 1; the per-source arrays hold 100.
constexpr ULONG kKzkMaxInterruptSources = 100;

// One status register of the board with its mask and acknowledge registers.
struct SKzkInterruptGroup {
    CKzkRegister* statusRegister;
    CKzkRegister* maskRegister;         // its cached value is the current mask
    CKzkRegister* acknowledgeRegister;  // written to clear handled status bits
    ULONG groupNumber;
    ULONG handledBits;   // the status bits that belong to sources of this server
    ULONG enableMask;    // the mask last computed; saved by MaskAll, restored by ClearAll
    volatile LONG pendingBits;  // accumulated by the service routine for the DPC
    ULONG lastStatus;    // acknowledged by the next acknowledgement
};

// The bus interrupt server's public interface.
class IKzkBusInterruptServer : public IKzkInterface {
public:
    // Registers a handler of a source (kind 1 DPC, 2 service routine). A given record
    // receives the server's interrupt block (its size word must be the block's size).
    // The handler is referenced while it is registered.
    virtual NTSTATUS RegisterHandler(ULONGLONG source, IKzkInterruptHandler* handler, ULONG kind,
                                     SKzkInterruptBlock* record) = 0;
    virtual NTSTATUS UnregisterHandler(ULONGLONG source, IKzkInterruptHandler* handler, ULONG kind) = 0;
    virtual NTSTATUS DisableSource(ULONGLONG source) = 0;
    virtual NTSTATUS EnableSource(ULONGLONG source) = 0;
    // Board slots: the source index of an identifier (0 when it names no source), and back.
    virtual ULONG SourceToIndex(ULONGLONG source) = 0;
    virtual ULONGLONG IndexToSource(ULONG index) = 0;
    // Writes the last status to the acknowledge register, then 0; reads the status once.
    virtual NTSTATUS AcknowledgeGroup(SKzkInterruptGroup* group) = 0;
    // Board slot: the events of a source from a status word; the base gives none.
    virtual NTSTATUS DecodeEvents(ULONG index, ULONG status, ULONG* events) = 0;
    // Board slot: the board's master interrupt enable.
    virtual NTSTATUS SetMasterEnable(BOOLEAN on) = 0;
};

typedef BOOLEAN (*KzkServiceCallback)(PVOID context);
typedef void (*KzkDeferredCallback)(PVOID context);

// DPC modes of the interrupt object.
enum EKzkDpcMode : ULONG {
    keKzkDpcFromService = 1,  // queued by the service routine when it claimed the interrupt
    keKzkDpcOnRequest = 2,    // queued by QueueDpc only
};

// A connected interrupt with its DPC: the service routine calls the service callback and
// queues the DPC, which calls the DPC callback.
class CKzkInterruptObject : public CKzkPoolObject {
public:
    CKzkInterruptObject(KzkServiceCallback service, KzkDeferredCallback deferred, ULONG dpcMode, PVOID context,
                        const SKzkInterruptBlock* record);
    // Disconnects when connected.
    ~CKzkInterruptObject() override;
    CKzkInterruptObject(const CKzkInterruptObject&) = delete;
    CKzkInterruptObject& operator=(const CKzkInterruptObject&) = delete;

    // IoConnectInterrupt with the record's vector, level (low byte, also the synchronise
    // level), mode, affinity, shared; the interrupt object is written to the record.
    virtual NTSTATUS Connect();
    virtual NTSTATUS Disconnect();
    // Queues the DPC in mode 2 only.
    virtual BOOLEAN QueueDpc();
    // Takes a queued DPC back and waits for a running one to finish (PASSIVE_LEVEL).
    void FlushDpc();

    PKINTERRUPT Interrupt() const { return m_interrupt; }
    bool IsConnected() const { return m_interrupt != nullptr; }
    const SKzkInterruptBlock& Record() const { return m_record; }

private:
    static BOOLEAN ServiceRoutine(PKINTERRUPT interrupt, PVOID context);
    static void DpcRoutine(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2);

    KzkServiceCallback m_service;
    KzkDeferredCallback m_deferred;
    ULONG m_dpcMode;
    PVOID m_context;
    KSPIN_LOCK m_spinLock = 0;
    KDPC m_dpc;
    SKzkInterruptBlock m_record;
    PKINTERRUPT m_interrupt = nullptr;
};

// A per-source list of handlers (nodes of 32 bytes).
class CKzkHandlerList : public CKzkPoolObject, public CKzkList<IKzkInterruptHandler*> {
public:
    explicit CKzkHandlerList(CKzkPoolAllocator& allocator) : CKzkList<IKzkInterruptHandler*>(allocator) {}
    // The node of a handler, or null.
    Node* Find(IKzkInterruptHandler* handler) const;
};

// The allocator of the service-routine lists: their nodes are changed under the interrupt
// lock, at device level, where pool cannot be allocated or freed. A node is allocated
// before the lock is taken and staged; a node removed under the lock is retired and
// freed after it.
class CKzkStagedNodeAllocator final : public CKzkPoolAllocator {
public:
    void* Allocate(SIZE_T size) override;
    void Free(void* block, SIZE_T size) override;

    // Allocates the node the next Allocate hands out; false when pool is exhausted.
    bool Stage(SIZE_T size);
    // Frees a staged node that was not used and a retired one.
    void Settle();
    // While deferring, freed nodes are retired instead of freed.
    void SetDeferring(bool deferring) { m_deferring = deferring; }

private:
    void* m_staged = nullptr;
    void* m_retired = nullptr;
    bool m_deferring = false;
};

class CKzkBusInterruptServer : public TKzkBusService<IKzkBusInterruptServer> {
public:
    // The source table holds, for group g and status bit b, entry g x 32 + b: the source
    // index of that bit (0 = none). It must hold group count x 32 entries and outlive the
    // server. Source counts above 100 are cut to 100; the video bus build fixes
    // the count at 26.
    CKzkBusInterruptServer(CKzkDebugManager* manager, const ULONG* sourceTable, ULONG groupCount,
                           ULONG sourceCount);
    // Disconnects, frees the groups and the handler lists (handlers keep the references
    // they were given).
    ~CKzkBusInterruptServer() override;

    NTSTATUS RegisterHandler(ULONGLONG source, IKzkInterruptHandler* handler, ULONG kind,
                             SKzkInterruptBlock* record) override;
    NTSTATUS UnregisterHandler(ULONGLONG source, IKzkInterruptHandler* handler, ULONG kind) override;
    NTSTATUS DisableSource(ULONGLONG source) override;
    NTSTATUS EnableSource(ULONGLONG source) override;
    // The base: the identifier is the index (0 when not below the source count).
    ULONG SourceToIndex(ULONGLONG source) override;
    ULONGLONG IndexToSource(ULONG index) override;
    NTSTATUS AcknowledgeGroup(SKzkInterruptGroup* group) override;
    NTSTATUS DecodeEvents(ULONG index, ULONG status, ULONG* events) override;
    NTSTATUS SetMasterEnable(BOOLEAN on) override;

    // Connects the interrupt of the block (PASSIVE_LEVEL), then creates the interrupt lock
    // and arms the sources registered before. A failed connection leaves the server
    // unconnected and returns the failure.
    NTSTATUS Connect(const SKzkInterruptBlock* record);
    NTSTATUS Disconnect();
    // Puts a new group at the front of the group list; STATUS_UNSUCCESSFUL when no node
    // is left, STATUS_INVALID_PARAMETER for a group number not below the group count.
    NTSTATUS AddSourceGroup(CKzkRegister* maskRegister, CKzkRegister* acknowledgeRegister,
                            CKzkRegister* statusRegister, ULONG handledBits, ULONG groupNumber);
    // Saves each group's mask and masks everything / restores the masks, clears pending
    // bits and acknowledges everything. STATUS_UNSUCCESSFUL when not connected.
    NTSTATUS MaskAll();
    NTSTATUS ClearAll();

    // The service routine's work (device level, under the interrupt lock): TRUE when a
    // group had handled bits pending.
    BOOLEAN ServiceInterrupt();
    // The DPC's work (DISPATCH_LEVEL).
    void DeferredService();

    bool IsConnected() const { return m_interruptLock != nullptr; }
    CKzkInterruptObject* InterruptObject() const { return m_interrupt; }
    ULONG GroupCount() const { return m_groupCount; }
    ULONG SourceCount() const { return m_sourceCount; }
    // The number of handlers of both kinds of one source index.
    ULONG HandlerCount(ULONG index) const;

protected:
    // Sets or clears the bits of a source index in every group's mask register (under the
    // interrupt lock when connected). kKzkStatusInvalidInterruptSource for index 0.
    NTSTATUS SetSourceEnable(ULONG index, bool on);

private:
    static BOOLEAN ServiceThunk(PVOID context);
    static void DeferredThunk(PVOID context);
    SKzkInterruptGroup* FindGroup(ULONG number) const;
    ULONG TotalHandlerCount() const;
    // The checks a registration and its removal share: below DISPATCH_LEVEL, a known source
    // (its index given back) and a known handler kind.
    NTSTATUS CheckRegistration(ULONGLONG source, ULONG kind, ULONG* index);
    // Arms a source when its first handler came (on) or disarms it when its last one left.
    NTSTATUS UpdateEnables(ULONG index, bool on);
    // Hands the events of each source behind the group's bits to the handlers of its list,
    // once a source however many bits it has; the visited marks are cleared after.
    void DispatchBits(ULONG groupNumber, ULONG bits, ULONG status, CKzkHandlerList* const* lists, UCHAR* visited,
                      NTSTATUS (IKzkInterruptHandler::*event)(ULONGLONG, ULONG));
    // A table index of a group bit, 0 when none or not below the source count.
    ULONG TableIndex(ULONG group, ULONG bit) const;

    CKzkLock m_registrationLock;
    CKzkLock m_dpcListLock;
    CKzkLock m_dpcDispatchLock;
    CKzkLock* m_interruptLock = nullptr;
    CKzkInterruptObject* m_interrupt = nullptr;
    // The group list is walked from its tail: the newest group comes first.
    CKzkStagedNodeAllocator m_groupAllocator;
    CKzkList<SKzkInterruptGroup*> m_groups;
    const ULONG* m_sourceTable;
    ULONG m_groupCount;
    ULONG m_sourceCount;
    CKzkStagedNodeAllocator m_serviceAllocator;
    CKzkHandlerList* m_dpcHandlers[kKzkMaxInterruptSources] = {};
    CKzkHandlerList* m_serviceHandlers[kKzkMaxInterruptSources] = {};
    UCHAR m_serviceVisited[kKzkMaxInterruptSources] = {};
    UCHAR m_dpcVisited[kKzkMaxInterruptSources] = {};
};

// A numbered handle on single bits of a shared board register.
class IKzkRegisterBit : public IKzkInterface {
public:
    // Writes (mask OR cached value) / (NOT mask AND cached value) to the register.
    virtual NTSTATUS SetBits() = 0;
    virtual NTSTATUS ClearBits() = 0;
    // The cached value AND the mask.
    virtual ULONG TestBits() = 0;
};

class CKzkRegisterBit : public TKzkBusService<IKzkRegisterBit> {
public:
    CKzkRegisterBit(CKzkDebugManager* manager, ULONG identifier, CKzkRegister* reg, ULONG mask);

    NTSTATUS SetBits() override;
    NTSTATUS ClearBits() override;
    ULONG TestBits() override;

    ULONG Identifier() const { return m_identifier; }
    ULONG Mask() const { return m_mask; }

private:
    CKzkRegister* m_register;
    ULONG m_mask;
    ULONG m_identifier;
};

class IKzkRegisterBitPool : public IKzkInterface {
public:
    // Moves the available handle of the identifier to the in-use list and returns it;
    // STATUS_UNSUCCESSFUL and a null handle when none is available. No reference is taken.
    virtual NTSTATUS AcquireBit(ULONG identifier, ULONG reserved, IKzkRegisterBit** handle) = 0;
    // Moves the handle back; STATUS_UNSUCCESSFUL when it is not in use.
    virtual NTSTATUS ReleaseBit(IKzkRegisterBit* handle) = 0;
};

class CKzkRegisterBitPool : public TKzkBusService<IKzkRegisterBitPool> {
public:
    explicit CKzkRegisterBitPool(CKzkDebugManager* manager);
    // Deletes every handle of both lists.
    ~CKzkRegisterBitPool() override;

    // Creates a handle and appends it to the available list; STATUS_UNSUCCESSFUL when it
    // cannot be made or listed.
    NTSTATUS AddBit(ULONG identifier, CKzkRegister* reg, ULONG mask);

    NTSTATUS AcquireBit(ULONG identifier, ULONG reserved, IKzkRegisterBit** handle) override;
    NTSTATUS ReleaseBit(IKzkRegisterBit* handle) override;

    ULONG AvailableCount() const { return m_available.Count(); }
    ULONG InUseCount() const { return m_inUse.Count(); }

private:
    CKzkDebugManager* m_manager;
    CKzkList<CKzkRegisterBit*> m_available;
    CKzkList<CKzkRegisterBit*> m_inUse;
};
