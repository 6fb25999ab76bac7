// The memory manager's own records: the simulated physical address space (host memory in
// three ranges, board windows elsewhere), the shared-memory file behind contiguous memory
// and locked user pages, and the views (system-space and user mappings, I/O-space
// mappings) that the kernel made.
#pragma once

#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "kzwdm/hardware.h"
#include "kzwdm/mm.h"

namespace kzwdm::mm {

// Bug checks of the memory manager.
constexpr ULONG kNoMoreSystemPtes = 0x3Fu;

// ---- The physical address space -------------------------------------------------------
constexpr ULONGLONG kContiguousBase = 0x01000000ull;
constexpr ULONGLONG kContiguousEnd = 0xC0000000ull;
constexpr ULONGLONG kPoolBase = 0x100000000ull;
constexpr ULONGLONG kPoolPages = 1ull << 22; // the 16 GiB arena
constexpr ULONGLONG kPoolEnd = kPoolBase + (kPoolPages << PAGE_SHIFT);
constexpr ULONGLONG kUserBase = 0x800000000ull;
constexpr ULONGLONG kUserPages = 1ull << 23;
constexpr ULONGLONG kUserEnd = kUserBase + (kUserPages << PAGE_SHIFT);

// Whether [base, base + length) touches host memory.
bool OverlapsHostMemory(ULONGLONG base, ULONGLONG length);

// Pages spread over the range so that consecutive indexes never land on neighbouring
// physical pages: an odd multiplier modulo the range's power of two.
ULONGLONG ScramblePool(ULONGLONG index);
ULONGLONG UnscramblePool(ULONGLONG page);
ULONGLONG ScrambleUser(ULONGLONG index);
ULONGLONG UnscrambleUser(ULONGLONG page);

// ---- The shared-memory file -----------------------------------------------------------
// Contiguous memory occupies file offsets [0, kContiguousEnd - kContiguousBase) at the
// same distance as its physical pages; user frames follow from kUserFileBase, frame i at
// kUserFileBase + i pages (its physical page is ScrambleUser(i)).
constexpr ULONGLONG kUserFileBase = kContiguousEnd - kContiguousBase;
int SharedFile();
// The inode of the shared file, to recognise its mappings in the host's map.
unsigned long SharedFileInode();

// ---- The global lock ------------------------------------------------------------------
// Guards the frame tables, the views, the windows and the contiguous allocator. Readers
// (address lookups, physical reads) share it.
std::shared_mutex& Lock();

// ---- Views -----------------------------------------------------------------------------
enum class ViewKind {
    Contiguous,  // a contiguous allocation's system address
    System,      // MmMapLockedPagesSpecifyCache to KernelMode
    User,        // MmMapLockedPagesSpecifyCache to UserMode
    IoSpace,     // MmMapIoSpace
};

struct View {
    ULONG_PTR start = 0;
    SIZE_T length = 0;      // whole pages
    ViewKind kind = ViewKind::System;
    bool reserved = false;  // the emulation mapped the range itself (munmap when it ends)
    PEPROCESS process = nullptr; // User views: the process they were made for
    PMDL mdl = nullptr;     // System and User views: the MDL they were made from
    // Physical pages of the view, page by page (Contiguous: the first only, the rest follow).
    std::vector<ULONGLONG> pages;
    // Register windows: the window, its base and the view's offset in it.
    IKzWdmBusWindow* window = nullptr;
    ULONGLONG windowBase = 0;
    ULONGLONG windowOffset = 0;
    bool registers = false;
    // IoSpace views over the same range share one record.
    ULONG references = 1;
    // A view at memory's own address (a window over other memory): its bytes follow the
    // physical range from linearBase one to one, whatever their page offsets.
    bool linear = false;
    ULONGLONG linearBase = 0;
};

// Under Lock() held exclusively.
void AddView(View view);
// Under Lock() held exclusively: the view starting at start, or null.
View* ViewAt(ULONG_PTR start);
bool RemoveView(ULONG_PTR start, View* removed);
// Under Lock() exclusively: views made from the MDL no longer refer to it.
void ForgetMdl(PMDL mdl);
// Under Lock() held at least shared: the view holding the address, or null.
const View* FindView(ULONG_PTR address);
// Whether any byte of the range lies in a kernel view.
bool InKernelView(ULONG_PTR start, SIZE_T length);
// User views of the process (any when null).
std::vector<ULONG_PTR> UserViewsOf(PEPROCESS process);

// The physical address of a byte inside a view (0 when none).
ULONGLONG PhysicalOfView(const View& view, ULONG_PTR address);

// ---- Bus windows ------------------------------------------------------------------------
struct Window {
    ULONGLONG base = 0;
    ULONGLONG length = 0;
    IKzWdmBusWindow* window = nullptr;
};
// Under Lock(): the window holding [base, base + length), or false.
bool FindWindow(ULONGLONG base, ULONGLONG length, Window* found);
// Under Lock(): whether the window is still attached at its base.
bool WindowAttached(ULONGLONG base, IKzWdmBusWindow* window);

// The file offset of board memory (KzWdmAllocateBoardMemory) at the address.
bool BoardMemoryOffset(const VOID* address, ULONGLONG* offset);

// ---- Contiguous memory -----------------------------------------------------------------
// Allocates whole pages of contiguous memory inside [lowest, highest] (inclusive), not
// crossing a multiple of boundary (0: any); maps them and records the view. Returns the
// system address and the first physical address; null when none fits. Takes the lock.
PVOID AllocateContiguous(SIZE_T bytes, ULONGLONG lowest, ULONGLONG highest, ULONGLONG boundary,
                         ULONGLONG* physical);
// Frees an allocation made above; false for an address that is not the start of one.
bool FreeContiguous(PVOID address);
// Under Lock(): whether the physical range lies inside live contiguous allocations.
bool ContiguousBacked(ULONGLONG physical, ULONGLONG length);

// ---- Pool -------------------------------------------------------------------------------
// The pool arena (implemented with the pool): its base and the bytes carved so far.
void PoolArena(PUCHAR* base, SIZE_T* used);
// The physical address of a pool byte (0 when the address is not in the arena).
ULONGLONG PoolPhysical(ULONG_PTR address);

// ---- Locked user frames -------------------------------------------------------------------
// Under Lock() exclusively: one more lock of the user frame; the frame's host address is
// recorded for frames that are not in the shared file.
void LockUserFrame(ULONGLONG frame, PUCHAR hostPage, bool inFile);
void UnlockUserFrame(ULONGLONG frame);
// Whether the frame is locked; host receives its host address (null for frames in the file).
bool LockedUserFrameHost(ULONGLONG frame, PUCHAR* host);
// The locked frame that names a page locked in place by its host address.
bool LockedFrameOfHost(const UCHAR* hostPage, ULONGLONG* frame);
// A run of free frame indexes (the shared file's pages there are empty); false when the
// frame space is exhausted.
bool AllocateUserFrames(ULONGLONG count, ULONGLONG* first);
// Frames that no mapping and no lock refers to any more go back (their file pages are
// released). Under Lock() exclusively.
void CollectUserFrames();

// ---- Copies of memory the sanitizer does not watch ----------------------------------------
// Copies host memory regardless of the sanitizer's marks (a page of a user buffer also
// holds its neighbours' guard bytes).
void CopyPages(void* to, const void* from, SIZE_T bytes);

// ---- The host's map of the address space ------------------------------------------------
struct HostMapping {
    ULONG_PTR start = 0;
    ULONG_PTR end = 0;
    bool read = false;
    bool write = false;
    bool shared = false;
    ULONGLONG offset = 0;
    unsigned long inode = 0;
};
// The host mappings covering [start, end), in order; false when a byte is not mapped.
bool HostMappings(ULONG_PTR start, ULONG_PTR end, std::vector<HostMapping>* mappings);

// ---- Processes ----------------------------------------------------------------------------
PEPROCESS InitialProcess();
PEPROCESS SystemProcess();

} // namespace kzwdm::mm
