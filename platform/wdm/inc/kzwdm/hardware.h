// The hardware side of the emulated machine: what simulated boards (platform/sim) plug
// into. Drivers never include this; they reach the hardware through the kernel's own
// routines (MmMapIoSpace and the READ_REGISTER_/WRITE_REGISTER_ accessors, IoGetDmaAdapter
// and scatter-gather lists, IoConnectInterrupt, IRP_MN_READ_CONFIG/IRP_MN_WRITE_CONFIG).
//
// Physical addresses: every page of pool, contiguous and locked user memory carries a
// simulated physical address, deliberately not contiguous from one page to the next
// (contiguous allocations excepted, which lie below 4 GiB). A bus master (a simulated DMA
// engine) reaches host memory only by physical address through the routines below.
//
// Bus windows: a board claims ranges of the physical address space for its memory
// resources. A register window has no memory behind it: MmMapIoSpace over it returns an
// address that faults when touched directly, and the register accessors route each access
// to the window's Read and Write. A memory window (on-board memory) has plain memory
// behind it, which both the mapping and the accessors reach.
//
// Interrupt lines: level-sensitive and shareable. While a line is asserted, the kernel
// calls the service routines connected to its vector (in connection order, each at its
// level under its lock) until one claims it; the board deasserts the line when the
// driver clears its status. In stepped clock mode the routines run when a test calls
// KzWdmRunPendingInterrupts (or KzWdmRunPendingDpcs, which runs interrupts first); in
// threaded mode an interrupt thread runs them.
//
// PCI functions: a board attached to a device instance answers the configuration-space
// reads and writes that the bus driver above the device sends (IRP_MN_READ_CONFIG,
// IRP_MN_WRITE_CONFIG) and gives the device its hardware IDs.
#pragma once

#include "kzwdm/base.h"

#ifndef STATUS_CONFLICTING_ADDRESSES
#define STATUS_CONFLICTING_ADDRESSES KZ_NTSTATUS(0xC0000018u)
#endif

// ---- Physical memory as a bus master sees it ---------------------------------------------
// Copies between host memory, named by physical address, and a buffer of the caller; the
// range may cross pages that are not contiguous. FALSE when any byte of the range is not
// backed (freed, never allocated, unlocked user memory).
BOOLEAN KzWdmReadPhysical(ULONGLONG physicalAddress, PVOID buffer, SIZE_T length);
BOOLEAN KzWdmWritePhysical(ULONGLONG physicalAddress, const VOID* buffer, SIZE_T length);

// ---- Bus windows -------------------------------------------------------------------------
class IKzWdmBusWindow
{
public:
    // One access of 1, 2 or 4 bytes (8 for 64-bit accessors) at a byte offset in the window.
    virtual ULONGLONG Read(ULONGLONG offset, ULONG width) = 0;
    virtual void Write(ULONGLONG offset, ULONGLONG value, ULONG width) = 0;
    // The memory behind a memory window (length bytes); null for a register window. The
    // kernel asks it while it holds its memory lock: it only returns the pointer.
    virtual PVOID Memory() = 0;

protected:
    ~IKzWdmBusWindow() = default;
};

// Claims [base, base + length) for the window, which must outlive the claim.
// STATUS_CONFLICTING_ADDRESSES when the range overlaps a claimed one or host memory
// (kzwdm/mm.h gives the host ranges; 0xC0000000 to 4 GiB and above 64 GiB are free);
// STATUS_INVALID_PARAMETER for a null window, a length of 0 or a range that wraps.
NTSTATUS KzWdmAttachBusWindow(ULONGLONG base, ULONGLONG length, IKzWdmBusWindow* window);
// Memory for a memory window (zeroed, page aligned) that mappings of the window can map a
// second time, so a user mapping of on-board memory is a real second view of it. A window
// whose Memory() is other memory is mapped by that memory's own address instead (keep its
// page offsets those of the physical range, or the window's MDLs name its pages loosely).
PVOID KzWdmAllocateBoardMemory(SIZE_T length);
void KzWdmFreeBoardMemory(PVOID memory, SIZE_T length);
// Gives the range up; register accesses through mappings still made over it stop the
// machine from then on (a memory window's mapping keeps pointing at its memory).
void KzWdmDetachBusWindow(ULONGLONG base);

// ---- Interrupt lines ---------------------------------------------------------------------
// A board reports each change of its own level on the line of an interrupt vector: TRUE
// when it starts asserting it, FALSE when it stops (once each). The line is asserted while
// any of its sources asserts it, as a shared line is wired together; a FALSE from no
// asserting source is ignored. A line left asserted that no routine claims (or whose
// routine keeps claiming while it never drops) is left alone until it changes or a routine
// is connected, so a faulty device cannot hold the kernel.
void KzWdmSetInterruptLine(ULONG vector, BOOLEAN asserted);
// Stepped mode: services every asserted line now (each until no routine claims it or the
// line drops), then returns how many service routines claimed an interrupt.
ULONG KzWdmRunPendingInterrupts();

// ---- PCI functions -----------------------------------------------------------------------
class IKzWdmPciFunction
{
public:
    // Configuration space: bytes at an offset (0 to 4095); the number of bytes done.
    virtual ULONG ReadConfig(ULONG offset, PVOID buffer, ULONG length) = 0;
    virtual ULONG WriteConfig(ULONG offset, const VOID* buffer, ULONG length) = 0;

protected:
    ~IKzWdmPciFunction() = default;
};

// Puts the function behind a device instance of the machine configuration (by instance
// path, before or after boot); the function must outlive the attachment.
NTSTATUS KzWdmAttachPciFunction(const char* instancePath, IKzWdmPciFunction* function);
void KzWdmDetachPciFunction(const char* instancePath);
