// A simulated PCI board plugged into the emulated machine. Built from a model description
// (kzsim/board_model.h), it carries:
//   - a PCI function: the identity and a 4 KiB configuration space (standard header, BARs,
//     interrupt line and pin, a PCI Express capability with a settable link width), answering
//     the IRP_MN_READ_CONFIG / IRP_MN_WRITE_CONFIG requests that reach the device's PDO; the
//     kernel gives the device the hardware IDs of this identity;
//   - a register window (a bus window with behaviour): the core blocks of
//     kzsim/board_registers.h (identification, clock counter, interrupt controller, DMA
//     engine) and the model's own register table;
//   - an on-board memory window (a bus window with plain memory behind it);
//   - one shared level-sensitive interrupt line, driven by the interrupt controller.
//
// Attaching claims the windows at the device's memory resources and puts the PCI function
// behind its instance path, before or after KzMachineBoot. The board must be detached (or
// destroyed, which detaches) before the kernel is shut down and brought up again only if the
// same addresses are to be claimed anew; a detached board can be attached again.
//
// The board is safe to use from several threads: every access runs under the board's lock.
// The DMA engine moves data on the kernel's virtual clock: in stepped mode progress happens
// as the clock is advanced (the board runs on a kernel timer, whose DPC KzWdmRunPendingDpcs
// runs); in threaded mode in real time.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kzsim/board_model.h"
#include "kzsim/board_registers.h"
#include "kzwdm/hardware.h"
#include "kzwdm/machine.h"

// Where a board is attached. A length of 0 takes the model's window size.
struct KzSimBoardPlacement {
    ULONGLONG registerBase = 0;
    ULONG registerLength = 0;
    ULONGLONG memoryBase = 0;
    ULONG memoryLength = 0;
    ULONG vector = 0;
};

class CKzSimPciBoard
{
public:
    // Checks the model (window sizes powers of two of at least 4 KiB, channel count, clock
    // frequency, link widths, register offsets aligned, in the window, above the core blocks
    // and not repeated; STATUS_INVALID_PARAMETER otherwise) and takes the on-board memory from
    // the kernel's board memory (STATUS_INSUFFICIENT_RESOURCES when there is none).
    static NTSTATUS Create(const KzSimBoardModel& model, std::unique_ptr<CKzSimPciBoard>* board);
    ~CKzSimPciBoard();
    CKzSimPciBoard(const CKzSimPciBoard&) = delete;
    CKzSimPciBoard& operator=(const CKzSimPciBoard&) = delete;

    // Claims the windows and attaches the PCI function. A window may be given smaller than the
    // model's, in whole pages, never larger (STATUS_INVALID_PARAMETER). STATUS_DEVICE_BUSY when
    // attached already; the claims' status (STATUS_CONFLICTING_ADDRESSES) when a window cannot
    // be placed, with nothing left claimed.
    NTSTATUS Attach(std::string_view instancePath, const KzSimBoardPlacement& placement);
    // The same from a machine configuration's device: its first memory resource is the
    // register window, its second the on-board memory window, its interrupt resource's
    // vector the line. STATUS_INVALID_PARAMETER when it lacks two memory resources or an
    // interrupt.
    NTSTATUS Attach(const KzMachineDevice& device);
    // Releases the windows and the PCI function and drops the line; running transfers stop.
    void Detach();
    bool IsAttached() const;
    std::string InstancePath() const;
    KzSimBoardPlacement Placement() const;

    // ---- Identity ------------------------------------------------------------------------
    const KzSimBoardModel& Model() const;
    // "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssSSSS&REV_rr" (subsystem ID then subsystem vendor,
    // upper-case hexadecimal).
    std::string HardwareId() const;
    // The hardware IDs the kernel reports, most specific first: the full form, then without
    // the revision. Compatible IDs: "PCI\VEN_vvvv&DEV_dddd&REV_rr", "PCI\VEN_vvvv&DEV_dddd".
    std::vector<std::string> HardwareIds() const;
    std::vector<std::string> CompatibleIds() const;

    // ---- The board's side ----------------------------------------------------------------
    // What the hardware itself does to its registers, for the model's callbacks and for tests
    // (none of these follow the access kinds).
    ULONG RegisterValue(ULONG offset) const; // the stored value (0 for no register)
    void SetRegisterValue(ULONG offset, ULONG value); // sets a stored value
    void SetRegisterBits(ULONG offset, ULONG bits); // ORs bits into a stored value
    // Sets interrupt status bits (the model's own sources from KZSIM_INT_BOARD_FIRST_BIT).
    void RaiseInterrupt(ULONG sources);
    bool InterruptAsserted() const;
    ULONG InterruptVector() const;
    // The on-board memory (as large as the memory window; valid while the board lives).
    PUCHAR BoardMemory();
    ULONG BoardMemorySize() const;
    // The negotiated PCI Express link width (1 to the model's maximum), as the link status
    // word reports it.
    void SetLinkWidth(UCHAR width);
    // The clock counter's reading now.
    ULONGLONG ClockCounter() const;

    // The board's functional blocks (the model's factories, in order), for tests to reach
    // with a dynamic_cast; nullptr past the end. Valid while the board lives.
    size_t BlockCount() const;
    CKzSimBoardBlock* Block(size_t index) const;
    // The first block of the given type, or nullptr.
    template <class T> T* FindBlock() const
    {
        for (size_t i = 0; i < BlockCount(); ++i)
            if (auto* block = dynamic_cast<T*>(Block(i)))
                return block;
        return nullptr;
    }
    // Brings the DMA engine and the blocks up to the clock's reading now and arms the board's
    // timer for their next step; blocks call it when a write starts timed work.
    void Reschedule();
    // The board's lock (recursive), for tests that use a block's own methods.
    std::unique_lock<std::recursive_mutex> Lock() const;

    // ---- The driver's side ---------------------------------------------------------------
    // One 4-byte access to the register window, as through a mapping (tests without one).
    ULONG ReadRegister(ULONG offset);
    void WriteRegister(ULONG offset, ULONG value);
    // The PCI function the kernel reaches (its configuration space).
    IKzWdmPciFunction* PciFunction();

    struct State;

private:
    explicit CKzSimPciBoard(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};
