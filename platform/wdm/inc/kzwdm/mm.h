// The memory manager as drivers meet it: memory descriptor lists (MDLs) over user and
// kernel buffers, probing and locking of pages, mappings of locked pages into system
// space and into a user process, physical addresses, contiguous memory, the probes of
// user addresses, raised statuses with their handler form, and processes.
//
// Simulated physical memory: every page of non-paged pool, of contiguous memory and of
// locked user memory has a physical address; neighbouring virtual pages have physical
// pages that are not contiguous (contiguous memory excepted, which also lies below
// 4 GiB). A bus master reaches host memory by these addresses only (kzwdm/hardware.h).
//
// Host memory in the physical address space: contiguous memory in
// [0x01000000, 0xC0000000), non-paged pool in [0x100000000, 0x500000000), locked user
// pages in [0x800000000, 0x1000000000). Everything else is free for board windows.
//
// Second mappings: locked user pages and contiguous memory are backed by shared memory,
// so a mapping made by MmMapLockedPagesSpecifyCache (to system space or into a user
// process) is a second real mapping of the same pages: writes through one view are seen
// through the other. A user buffer made of whole pages moves to shared memory (same
// addresses, same contents) when it is first locked, and stays there until its memory is
// given back to the host; a write the buffer's own owner makes to it while it moves may be
// lost (a buffer handed to a driver is not written meanwhile). A buffer that shares its
// first or last page with other memory is never moved, since other threads may be writing
// their own bytes of those pages; nor are pages near the locking thread's stack pointer,
// or shared memory of another kind. Those are locked where they are: their physical pages
// work as any, but their mappings are the buffer's own address. Pool pages are private to the kernel: mapping
// them into a user process fails (share memory with user mode through contiguous memory
// or the caller's own buffer). In the sanitizer build, a device read of freed pool fails.
#pragma once

#include "kzwdm/base.h"
#include "kzwdm/ke.h"
#include "kzwdm/io.h"

// ---- Raised statuses and their handlers ---------------------------------------------------
// Routines that raise on failure (MmProbeAndLockPages, ProbeForRead, ProbeForWrite, a
// user mapping without MDL_MAPPING_CAN_FAIL, ExRaiseStatus) throw a KzWdmRaisedStatus.
// Drivers catch it with the usual form:
//
//     __try {
//         MmProbeAndLockPages(mdl, UserMode, IoModifyAccess);
//     } __except (EXCEPTION_EXECUTE_HANDLER) {
//         status = GetExceptionCode();
//     }
//
// __try is try; __except(filter) catches a raised status whatever the filter says (the
// filter is not evaluated, so filters that decline are not emulated); GetExceptionCode()
// is the caught status inside the handler. Faults of the host (a touch of an unmapped or
// register address) are not raised statuses: they stop the process, as an unhandled
// kernel-mode fault stops the machine. A raised status nobody catches ends the process
// through std::terminate.
struct KzWdmRaisedStatus {
    NTSTATUS Status;
};

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

#ifndef __try
#define __try try
#endif
#define __except(filter) catch (const KzWdmRaisedStatus& kzWdmRaisedStatus)
#define GetExceptionCode() (kzWdmRaisedStatus.Status)

DECLSPEC_NORETURN void NTAPI ExRaiseStatus(NTSTATUS status);

// ---- Memory descriptor lists --------------------------------------------------------------
typedef ULONG_PTR PFN_NUMBER, *PPFN_NUMBER;

// The page-frame array (one PFN_NUMBER per page the buffer spans) follows the header.
struct _MDL {
    struct _MDL* Next;
    CSHORT Size; // header plus the page-frame array, in bytes
    CSHORT MdlFlags;
    PEPROCESS Process;  // the process whose user pages are locked, null for system memory
    PVOID MappedSystemVa; // valid with MDL_MAPPED_TO_SYSTEM_VA or MDL_SOURCE_IS_NONPAGED_POOL
    PVOID StartVa;      // the buffer's start rounded down to its page
    ULONG ByteCount;
    ULONG ByteOffset;   // of the buffer's start in its first page
};

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004
#define MDL_ALLOCATED_FIXED_SIZE 0x0008
#define MDL_PARTIAL 0x0010
#define MDL_PARTIAL_HAS_BEEN_MAPPED 0x0020
#define MDL_IO_PAGE_READ 0x0040
#define MDL_WRITE_OPERATION 0x0080
#define MDL_LOCKED_PAGE_TABLES 0x0100
#define MDL_IO_SPACE 0x0800
#define MDL_MAPPING_CAN_FAIL 0x2000
#define MDL_ALLOCATED_MUST_SUCCEED 0x4000

#define PAGE_ALIGN(va) (reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(va) & ~static_cast<ULONG_PTR>(PAGE_SIZE - 1)))
#define BYTE_OFFSET(va) (static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(va) & (PAGE_SIZE - 1)))
#define ADDRESS_AND_SIZE_TO_SPAN_PAGES(va, size) \
    (static_cast<ULONG>(BYTES_TO_PAGES(BYTE_OFFSET(va) + static_cast<ULONG_PTR>(size))))

inline PVOID MmGetMdlVirtualAddress(const MDL* mdl)
{
    return static_cast<PCHAR>(mdl->StartVa) + mdl->ByteOffset;
}
inline ULONG MmGetMdlByteCount(const MDL* mdl) { return mdl->ByteCount; }
inline ULONG MmGetMdlByteOffset(const MDL* mdl) { return mdl->ByteOffset; }
inline PPFN_NUMBER MmGetMdlPfnArray(PMDL mdl) { return reinterpret_cast<PPFN_NUMBER>(mdl + 1); }

// An MDL for [VirtualAddress, VirtualAddress + Length) from non-paged pool (its pages not
// yet locked). Null for a length of 0, for more than 4 GiB less a page, or when the pool
// is exhausted. With an IRP, the MDL becomes the IRP's MdlAddress (or, with
// SecondaryBuffer, the last of its chain). Callable up to DISPATCH_LEVEL.
PMDL NTAPI IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota, PIRP Irp);
// Stops the machine when the MDL still has locked pages or a system mapping it made.
void NTAPI IoFreeMdl(PMDL Mdl);

typedef enum _LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 } LOCK_OPERATION;

// Locks the pages the MDL describes and fills its page-frame array. UserMode: the range
// must be user memory of the current process, mapped, and writable for write and modify
// access; otherwise raises STATUS_ACCESS_VIOLATION (a kernel address raises it too).
// KernelMode: kernel or user memory, mapped. User memory at most at APC_LEVEL, kernel
// memory up to DISPATCH_LEVEL. Locking an MDL whose pages are locked or built already
// stops the machine.
void NTAPI MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation);
// Unlocks the pages; a system mapping made through the MDL is unmapped first. Up to
// DISPATCH_LEVEL.
void NTAPI MmUnlockPages(PMDL MemoryDescriptorList);
// Fills the page-frame array of an MDL over non-paged pool, contiguous memory or mapped
// I/O space (MDL_IO_SPACE); MappedSystemVa is the buffer itself. Other memory stops the
// machine.
void NTAPI MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList);

typedef enum _MEMORY_CACHING_TYPE {
    MmNonCached = 0,
    MmCached = 1,
    MmWriteCombined = 2,
    MmHardwareCoherentCached = 3,
    MmNonCachedUnordered = 4,
    MmUSWCCached = 5,
    MmMaximumCacheType = 6,
    MmNotMapped = -1
} MEMORY_CACHING_TYPE;

typedef enum _MM_PAGE_PRIORITY {
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32
} MM_PAGE_PRIORITY;
// Flags ORed into the priority.
#define MdlMappingNoWrite 0x80000000u
#define MdlMappingNoExecute 0x40000000u

// Maps the locked pages (or the built pages of pool, contiguous memory and I/O space).
// KernelMode: a system-space address (up to DISPATCH_LEVEL); null on failure, or a stop
// when BugCheckOnFailure is set. UserMode: a mapping into the current process, below
// DISPATCH_LEVEL; on failure raises STATUS_INSUFFICIENT_RESOURCES, or returns null when
// the MDL has MDL_MAPPING_CAN_FAIL. RequestedAddress must be null (any address). Cache
// types are recorded only. Either view is a second real mapping of the same pages
// (register windows: an address that faults when touched, served by the register
// accessors).
PVOID NTAPI MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                         MEMORY_CACHING_TYPE CacheType, PVOID RequestedAddress,
                                         ULONG BugCheckOnFailure, ULONG Priority);
PVOID NTAPI MmMapLockedPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode);
// Ends a mapping made by MmMapLockedPagesSpecifyCache (a user mapping by the process it
// was made for). An address that is no such mapping stops the machine.
void NTAPI MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList);

// The system-space address of the MDL's buffer: the pool or mapped address it already
// has, or a new system mapping kept with the MDL until it is unlocked or freed; null on
// failure.
PVOID NTAPI MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority);
#define MmGetSystemAddressForMdl(mdl) MmGetSystemAddressForMdlSafe(mdl, HighPagePriority)

// The physical address of a byte of non-paged pool, contiguous memory, mapped I/O space or
// locked user memory (and of its system mapping); 0 for other addresses.
PHYSICAL_ADDRESS NTAPI MmGetPhysicalAddress(PVOID BaseAddress);
// Whether the address is backed by a page now.
BOOLEAN NTAPI MmIsAddressValid(PVOID VirtualAddress);

// Physically contiguous memory at most HighestAcceptableAddress (and, for the specify-
// cache form, at least LowestAcceptableAddress, not crossing a multiple of
// BoundaryAddressMultiple when that is not 0), page aligned and zeroed, below 4 GiB
// whatever is asked. Null when none fits. Below DISPATCH_LEVEL.
PVOID NTAPI MmAllocateContiguousMemory(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS HighestAcceptableAddress);
PVOID NTAPI MmAllocateContiguousMemorySpecifyCache(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS LowestAcceptableAddress,
                                                   PHYSICAL_ADDRESS HighestAcceptableAddress,
                                                   PHYSICAL_ADDRESS BoundaryAddressMultiple,
                                                   MEMORY_CACHING_TYPE CacheType);
// Stops the machine for an address that is not the start of a contiguous allocation.
void NTAPI MmFreeContiguousMemory(PVOID BaseAddress);
void NTAPI MmFreeContiguousMemorySpecifyCache(PVOID BaseAddress, SIZE_T NumberOfBytes, MEMORY_CACHING_TYPE CacheType);

// ---- Probes of user addresses -------------------------------------------------------------
// Raise STATUS_DATATYPE_MISALIGNMENT when the address is not a multiple of Alignment,
// STATUS_ACCESS_VIOLATION when the range is null, wraps, reaches kernel memory or another
// process's user mapping, or (the emulation checks what the host can tell) is not mapped,
// or for ProbeForWrite not writable. A length of 0 probes nothing. An alignment other than
// 1, 2, 4, 8 or 16 stops the machine. Below DISPATCH_LEVEL.
#define STATUS_DATATYPE_MISALIGNMENT KZ_NTSTATUS(0x80000002u)
void NTAPI ProbeForRead(const volatile VOID* Address, SIZE_T Length, ULONG Alignment);
void NTAPI ProbeForWrite(volatile VOID* Address, SIZE_T Length, ULONG Alignment);

// ---- Processes ----------------------------------------------------------------------------
// Several emulated processes live in the one host process. Every thread runs "in" one:
// the initial process (the host process's own id) unless a test puts it in another.
// Driver code sees them through the routines below; IRPs built by the user-mode I/O calls
// carry the calling thread's process (IoGetRequestorProcess).
PEPROCESS NTAPI IoGetCurrentProcess();
#define PsGetCurrentProcess() IoGetCurrentProcess()
HANDLE NTAPI PsGetProcessId(PEPROCESS Process);
// The process that issued the IRP (its thread's process for IRPs built inside the kernel).
PEPROCESS NTAPI IoGetRequestorProcess(PIRP Irp);
ULONG NTAPI IoGetRequestorProcessId(PIRP Irp);
// The system process, where system threads belong.
extern PEPROCESS PsInitialSystemProcess;

#define INVALID_PROCESS_ATTACH_ATTEMPT 0x00000005u
#define INVALID_PROCESS_DETACH_ATTEMPT 0x00000006u

// Attaching runs the calling thread in another process's address space until detached:
// IoGetCurrentProcess answers the attached process meanwhile. Below DISPATCH_LEVEL.
typedef struct _KAPC_STATE {
    PEPROCESS SavedProcess;
    PEPROCESS AttachedProcess;
    ULONG_PTR Reserved[4];
} KAPC_STATE, *PKAPC_STATE, *PRKAPC_STATE;
void NTAPI KeStackAttachProcess(PEPROCESS Process, PRKAPC_STATE ApcState);
void NTAPI KeUnstackDetachProcess(PRKAPC_STATE ApcState);

// ---- The emulation's processes, for tests and hosts ---------------------------------------
// A new emulated process with its own id (a multiple of 4, never the host's id), named for
// the debug log. The process object is referenced once; KzWdmDeleteProcess ends it: its
// remaining user mappings are removed and the reference is dropped (its threads, and IRPs
// it issued, must be done with it by then).
NTSTATUS KzWdmCreateProcess(const char* name, PEPROCESS* process);
void KzWdmDeleteProcess(PEPROCESS process);
// Puts the calling thread in the process (null: the initial process); returns the
// previous one.
PEPROCESS KzWdmSetCurrentProcess(PEPROCESS process);
// The number of user mappings that exist for the process.
ULONG KzWdmQueryUserMappings(PEPROCESS process);

// Runs the calling thread in a process for a scope.
class KzWdmProcessScope
{
public:
    explicit KzWdmProcessScope(PEPROCESS process) : m_previous(KzWdmSetCurrentProcess(process)) {}
    ~KzWdmProcessScope() { KzWdmSetCurrentProcess(m_previous); }
    KzWdmProcessScope(const KzWdmProcessScope&) = delete;
    KzWdmProcessScope& operator=(const KzWdmProcessScope&) = delete;

private:
    PEPROCESS m_previous;
};
