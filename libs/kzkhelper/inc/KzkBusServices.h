// The bus service objects that a board bus driver hands to its child drivers: the shape
// they all share (a public interface whose slots 0-2 forward to the reference-counted base,
// and a debug section named after the service), the handler interface of bus interrupt
// events, the FIFO DMA engine base and the host-memory transfer controller built on it.
//
// A release to 0 never deletes a service: the board object that embeds or allocated it
// runs its destructor.
#pragma once

#include <wdm.h>

#include "KzkDebug.h"
#include "KzkInterface.h"
#include "KzkPool.h"
#include "KzkStatus.h"

class CKzkRegister;
class IKzkBusInterruptServer;

// The shape of every bus service: a pool object whose public interface forwards slots
// 0-2 to its reference-counted base, with a kernel debug section. The section's name is
// fixed at construction (at most 10 characters are kept).
template <typename TInterface>
class TKzkBusService : public TKzkInterfaceObject<TInterface>, public CKzkPoolObject {
public:
    TKzkBusService(CKzkDebugManager* manager, const char* name, ULONG levelMask = kKzkDefaultLevelMask)
        : m_debug(manager, name)
    {
        m_debug.m_levelMask = levelMask;
    }
    ~TKzkBusService() override = default;
    TKzkBusService(const TKzkBusService&) = delete;
    TKzkBusService& operator=(const TKzkBusService&) = delete;

    // The service's public interface (what the bus hands out).
    TInterface* Interface() { return this; }
    CKzkDebugSection& Debug() { return m_debug; }

protected:
    CKzkKernelDebugSection m_debug;
};

// A handler of bus interrupt events, registered with the bus interrupt server: slot 3 runs
// in the interrupt service routine (at device level, must not block), slot 4 in the
// server's DPC (at DISPATCH_LEVEL). The events are the board's decoding of the source's
// status bits.
class IKzkInterruptHandler : public IKzkInterface {
public:
    virtual NTSTATUS OnServiceEvent(ULONGLONG source, ULONG events) = 0;
    virtual NTSTATUS OnDeferredEvent(ULONGLONG source, ULONG events) = 0;
};

// Counter modes of a FIFO DMA engine.
enum EKzkCounterMode : ULONG {
    keKzkCounterFromInterrupts = 1,  // completions counted from interrupt events
    keKzkCounterFromHardware = 2,    // progress and free slots read from registers
};

// The event mask that selects two-phase counting in mode 1.
constexpr ULONG kKzkCounterTwoPhaseMask = 2;

// The counter configuration that the board code passes to SetCounterSource (48 bytes).
struct SKzkCounterSource {
    ULONG mode;      // EKzkCounterMode
    ULONG capacity;  // command slots; never 0; mode 1: the initial free-slot count
    ULONG modulus;   // mode 2: modulus of the hardware progress counter
    ULONG reserved0;
    CKzkRegister* progressRegister;  // mode 2
    union {
        CKzkRegister* freeSlotRegister;           // mode 2
        IKzkBusInterruptServer* interruptServer;  // mode 1
    };
    ULONGLONG sourceId;  // mode 1: the interrupt source
    ULONG eventMask;     // mode 1: events counted; kKzkCounterTwoPhaseMask for two phases
    ULONG reserved1;
};
static_assert(sizeof(SKzkCounterSource) == 48, "counter configuration record");
static_assert(offsetof(SKzkCounterSource, progressRegister) == 16, "counter configuration record");
static_assert(offsetof(SKzkCounterSource, freeSlotRegister) == 24, "counter configuration record");
static_assert(offsetof(SKzkCounterSource, sourceId) == 32, "counter configuration record");
static_assert(offsetof(SKzkCounterSource, eventMask) == 40, "counter configuration record");

// The FIFO DMA engine's public interface.
class IKzkFifoDma : public IKzkInterruptHandler {
public:
    // The free-slot count (mode 2 reads the free-slot register first).
    virtual ULONG ReadCounter() = 0;
    virtual ULONG GetCapacity() = 0;
    // The completions since the previous call.
    virtual ULONG TakeDelta() = 0;
    // Mode 2 rereads the progress register; every mode closes an open phase. The progress
    // count.
    virtual ULONG ResetCounter() = 0;
};

// A transfer engine fed through a hardware command FIFO whose progress is followed by a
// counter: read from the hardware (mode 2) or counted from interrupt events (mode 1).
class CKzkFifoDma : public TKzkBusService<IKzkFifoDma> {
public:
    // The debug section is "FifoDMA" followed by the number of FIFO DMA objects alive,
    // this one included.
    explicit CKzkFifoDma(CKzkDebugManager* manager);
    ~CKzkFifoDma() override;

    // Copies the configuration. STATUS_INVALID_PARAMETER for capacity 0, an unknown mode,
    // or a mode without what it needs (mode 1: the source and the server; mode 2: both
    // registers). Mode 1 registers this object with the server as a service-routine
    // handler of the source and returns the registration's status.
    NTSTATUS SetCounterSource(const SKzkCounterSource* source);

    // Counts the events of one interrupt (service routine, device level); returns 0.
    NTSTATUS CountEvent(ULONGLONG source, ULONG events);

    NTSTATUS OnServiceEvent(ULONGLONG source, ULONG events) override { return CountEvent(source, events); }
    // Nothing is done in the DPC; returns 0.
    NTSTATUS OnDeferredEvent(ULONGLONG source, ULONG events) override;
    ULONG ReadCounter() override;
    ULONG GetCapacity() override;
    ULONG TakeDelta() override;
    ULONG ResetCounter() override;

    const SKzkCounterSource& CounterSource() const { return m_source; }
    ULONG ProgressCount() const { return m_progress; }
    ULONG FreeSlotCount() const { return m_freeSlots; }
    // 1 idle, 2 open (two-phase counting).
    ULONG Phase() const { return m_phase; }
    // FIFO DMA objects alive in this driver.
    static LONG LiveCount();

protected:
    // Takes one free command slot for a transfer about to be started (the service routine
    // gives it back in mode 1).
    void TakeCommandSlot() { InterlockedDecrement(&m_freeSlots); }

private:
    SKzkCounterSource m_source;
    volatile LONG m_progress = 0;
    volatile LONG m_freeSlots = 0;
    volatile LONG m_phase = 1;
};

// The transfer controller's second interface (host-memory transfers).
class IKzkTransferController : public IKzkInterface {
public:
    // Programs one transfer between host memory and on-board memory. Pitch and width 0
    // give a linear transfer; otherwise the line pitch in bytes and the line width in
    // 32-bit words. Direction 1 is host to board. STATUS_UNSUCCESSFUL when no command slot
    // is free; STATUS_INVALID_PARAMETER_1 for an on-board address that is not a multiple
    // of 32; STATUS_INVALID_PARAMETER_2 for a pitch that is not a multiple of 4.
    virtual NTSTATUS ProgramHostTransfer(ULONG onBoardAddress, ULONG pitch, ULONG width, LONG direction,
                                         ULONGLONG hostAddress, ULONG count, BOOLEAN notify) = 0;
    virtual ULONG ReadCounter() = 0;
    virtual ULONG GetCapacity() = 0;
    virtual ULONG TakeDelta() = 0;
};

// Registers of a transfer controller, in their stored order.
enum EKzkTransferRegister : ULONG {
    keKzkTransferCommand = 0,
    keKzkTransferHostLow = 1,
    keKzkTransferOnBoardAddress = 2,
    keKzkTransferHostHigh = 3,
    keKzkTransferCount = 4,
    keKzkTransferGeometry = 5,
    keKzkTransferRegisterCount = 6,
};

// Bits of the transfer command word.
constexpr ULONG kKzkTransferStart = 0x80000000u;
constexpr ULONG kKzkTransferPitched = 0x40000000u;
constexpr ULONG kKzkTransferToBoard = 0x20000000u;
constexpr ULONG kKzkTransferNotify = 0x10000000u;

// The host-memory transfer controller: a FIFO DMA engine with a second interface and six
// registers that the board code fills after construction.
class CKzkTransferController : public CKzkFifoDma, public IKzkTransferController {
public:
    // The debug section is "GTfrCtl_" followed by the number of transfer controllers
    // created so far in this driver.
    explicit CKzkTransferController(CKzkDebugManager* manager);
    ~CKzkTransferController() override;

    // Stores one register (index an EKzkTransferRegister); false for a bad index.
    bool SetRegister(ULONG index, CKzkRegister* reg);
    CKzkRegister* Register(ULONG index) const
    {
        return index < keKzkTransferRegisterCount ? m_registers[index] : nullptr;
    }

    // Both interfaces forward slots 0-2 to the one reference-counted base.
    NTSTATUS QueryInterface(REFGUID iid, IKzkInterface** object) override
    {
        return CKzkFifoDma::QueryInterface(iid, object);
    }
    LONG AddRef() override { return CKzkFifoDma::AddRef(); }
    LONG Release() override { return CKzkFifoDma::Release(); }
    ULONG ReadCounter() override { return CKzkFifoDma::ReadCounter(); }
    ULONG GetCapacity() override { return CKzkFifoDma::GetCapacity(); }
    ULONG TakeDelta() override { return CKzkFifoDma::TakeDelta(); }

    NTSTATUS ProgramHostTransfer(ULONG onBoardAddress, ULONG pitch, ULONG width, LONG direction,
                                 ULONGLONG hostAddress, ULONG count, BOOLEAN notify) override;

    IKzkFifoDma* FifoInterface() { return static_cast<IKzkFifoDma*>(this); }
    IKzkTransferController* TransferInterface() { return static_cast<IKzkTransferController*>(this); }

private:
    CKzkKernelDebugSection m_transferDebug;
    CKzkRegister* m_registers[keKzkTransferRegisterCount] = {};
};
