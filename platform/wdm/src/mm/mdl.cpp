// Memory descriptor lists: allocation, probing and locking of user and kernel pages, their
// page-frame arrays, and mappings of the described pages into system space and into a
// user process.
//
// Locking a user page that is private host memory moves it into the shared-memory file
// (the same address and contents, now a shared mapping of a run of user frames), so that
// later mappings of the page are real second views of it. Pages near the calling thread's
// stack pointer stay where they are (moving them would lose the call's own stack writes):
// they are locked by their host address and their mappings are the buffer itself.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "ke/irql.h"
#include "mm/memory.h"

namespace kzwdm::mm {
namespace {

// Carries an MDL through its life over a simulated physical address space. IoAllocateMdl records
// only the buffer's address and length; MmProbeAndLockPages or MmBuildMdlForNonPagedPool then
// fills the page-frame array behind the header, and MmMapLockedPagesSpecifyCache turns that array
// into an address by asking SourceOf where each page lives and letting MapPages build the view.
// MmUnmapLockedPages and MmUnlockPages undo those steps, and an MDL must be unlocked before
// IoFreeMdl takes it. MdlFlags, MappedSystemVa and Process carry the state between the calls,
// while Lock() guards the frame locks and view records they share.
constexpr ULONG kMdlTag = KZ_POOL_TAG('M', 'd', 'l', ' ');
// Distance kept on both sides of the current stack frame, 256 KiB, within which LockUserPages
// leaves pages in place.
constexpr ULONG_PTR kStackGuard = 256 * 1024;

// Counts the pages the buffer touches, which depends on its offset as well as its length: 2 bytes
// at page offset 4095 span two pages. The page-frame array has this many entries.
ULONG PageCount(const MDL* mdl)
{
    return ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
}

// Turns a frame index into a page number, not an address. The index is scrambled first, so
// consecutive frames do not get consecutive physical pages.
ULONGLONG UserPhysicalPage(ULONGLONG frame) { return (kUserBase >> PAGE_SHIFT) + ScrambleUser(frame); }

// With 4 KiB pages the range is 0x800000 up to, but not including, 0x1000000. Frame locks exist
// only for page numbers in it, so the unlocking code filters with this test.
bool IsUserPhysical(ULONGLONG page)
{
    return page >= (kUserBase >> PAGE_SHIFT) && page < (kUserEnd >> PAGE_SHIFT);
}

// Inverse of UserPhysicalPage. The page must have passed IsUserPhysical, since the unsigned
// subtraction would wrap for a lower one.
ULONGLONG FrameOf(ULONGLONG page) { return UnscrambleUser(page - (kUserBase >> PAGE_SHIFT)); }

// Raised statuses are C++ exceptions, so lock guards held by the raising function are released as
// the stack unwinds.
[[noreturn]] void Raise(NTSTATUS status) { throw KzWdmRaisedStatus{status}; }

// The physical page of a kernel address (pool or a kernel view), 0 when none. Under Lock().
ULONGLONG KernelPhysicalPage(ULONG_PTR address)
{
    // A view first: an I/O-space mapping of a window whose memory is pool names the
    // window's pages, not the pool's.
    ULONGLONG physical = 0;
    const View* view = FindView(address);
    if (view && view->kind != ViewKind::User)
        physical = PhysicalOfView(*view, address);
    if (!physical)
        physical = PoolPhysical(address);
    // Callers store page numbers, so the byte offset is dropped here; 0 stays 0 and still means no
    // page.
    return physical >> PAGE_SHIFT;
}

// Moves private host pages [start, start + length) into a run of user frames; returns the
// first frame. The pages keep their address, contents and protection.
bool MoveToSharedFile(ULONG_PTR start, SIZE_T length, const HostMapping& mapping, ULONGLONG* first)
{
    const ULONGLONG pages = length >> PAGE_SHIFT;
    if (!AllocateUserFrames(pages, first))
        return false;
    // The new frames are mapped at a temporary address first, so the old pages stay readable at
    // start until their contents have been copied.
    void* staging = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, SharedFile(),
                         static_cast<off_t>(kUserFileBase + (*first << PAGE_SHIFT)));
    if (staging == MAP_FAILED)
        return false;
    CopyPages(staging, reinterpret_cast<const void*>(start), length);
    // MREMAP_FIXED replaces the private pages at start with the filled shared mapping, so pointers
    // into the buffer stay valid and now reach the file.
    if (mremap(staging, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(start)) == MAP_FAILED) {
        munmap(staging, length);
        return false;
    }
    // The staging mapping had to be writable for the copy, so write access is taken away again if
    // the original lacked it. Read access can be assumed because LockUserPages refuses unreadable
    // mappings earlier.
    int protection = PROT_READ;
    if (mapping.write)
        protection |= PROT_WRITE;
    if (protection != (PROT_READ | PROT_WRITE))
        mprotect(reinterpret_cast<void*>(start), length, protection);
    return true;
}

// Locks the user pages of [start, end) into frames, filling pfns. wholePages says that the
// buffer covers every byte of those pages: only then may they move into the shared file
// (moving copies them, and a write another thread makes meanwhile to a neighbour sharing
// an edge page would be lost); a buffer that shares its edge pages is locked in place.
// Under Lock() exclusively.
NTSTATUS LockUserPages(ULONG_PTR start, ULONG_PTR end, bool wholePages, bool write, PPFN_NUMBER pfns)
{
    std::vector<HostMapping> mappings;
    if (!HostMappings(start, end, &mappings))
        return STATUS_ACCESS_VIOLATION;
    // The whole range is checked before the first frame is locked, so an access violation leaves
    // nothing to undo.
    for (const HostMapping& m : mappings)
        if (!m.read || (write && !m.write))
            return STATUS_ACCESS_VIOLATION;
    // The address of this function's own frame stands for the calling thread's stack position.
    const auto stack = reinterpret_cast<ULONG_PTR>(__builtin_frame_address(0));
    ULONG index = 0;
    for (const HostMapping& m : mappings) {
        // A host mapping may reach beyond the buffer on either side, so only the part inside
        // [start, end) is handled.
        const ULONG_PTR from = std::max(start, m.start);
        const ULONG_PTR to = std::min(end, m.end);
        const ULONGLONG pages = (to - from) >> PAGE_SHIFT;
        // True when the range, widened by the guard on both sides, contains the stack position. A
        // range ending 200 KiB below it counts as near; one starting 300 KiB above it does not.
        const bool nearStack = from < stack + kStackGuard && stack < to + kStackGuard;
        // These pages are in the shared file already, either as contiguous memory or as user
        // frames moved by an earlier lock, so they need no copy and keep their identity.
        if (m.inode == SharedFileInode() && m.shared) {
            for (ULONGLONG i = 0; i < pages; ++i) {
                const ULONGLONG offset = m.offset + (from - m.start) + (i << PAGE_SHIFT);
                if (offset < kUserFileBase) {
                    // Contiguous memory has a fixed physical address and takes no frame lock: file
                    // offset 0x5000 is physical 0x01005000, page number 0x1005.
                    pfns[index++] = (kContiguousBase + offset) >> PAGE_SHIFT;
                } else {
                    const ULONGLONG frame = (offset - kUserFileBase) >> PAGE_SHIFT;
                    // Adds a lock to the existing frame, so overlapping MDLs over one page name
                    // the same frame and each must unlock it.
                    LockUserFrame(frame, nullptr, true);
                    pfns[index++] = UserPhysicalPage(frame);
                }
            }
        } else if (m.shared || nearStack || !wholePages) {
            // Memory the emulation may not move: frames named by its host address.
            for (ULONGLONG i = 0; i < pages; ++i) {
                ULONGLONG frame;
                // Frames are taken one at a time, as pages mapped through their host address need
                // no run in the file. On failure, the entries already written to pfns tell the
                // caller which frames to release.
                if (!AllocateUserFrames(1, &frame))
                    return STATUS_INSUFFICIENT_RESOURCES;
                LockUserFrame(frame, reinterpret_cast<PUCHAR>(from + (i << PAGE_SHIFT)), false);
                pfns[index++] = UserPhysicalPage(frame);
            }
        } else {
            ULONGLONG first;
            // One run of frames per host mapping, because the protection to restore belongs to
            // that mapping.
            if (!MoveToSharedFile(from, to - from, m, &first))
                return STATUS_INSUFFICIENT_RESOURCES;
            for (ULONGLONG i = 0; i < pages; ++i) {
                LockUserFrame(first + i, nullptr, true);
                pfns[index++] = UserPhysicalPage(first + i);
            }
        }
    }
    return STATUS_SUCCESS;
}

// Drops one lock for each user frame in the array. Page numbers of contiguous memory, pool or
// windows are skipped, since locking them took no frame lock. The caller holds Lock() exclusively.
void UnlockFrames(PMDL mdl)
{
    PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
    for (ULONG i = 0; i < PageCount(mdl); ++i)
        if (IsUserPhysical(pfns[i]))
            UnlockUserFrame(FrameOf(pfns[i]));
}

// Where a physical page can be mapped from: a file offset, a register window, or nowhere.
struct PageSource {
    // Says how to reach the page and which of the other fields to read. It stays None for a page
    // that SourceOf cannot place.
    enum { None, File, Registers, Alias } kind = None;
    // Position in the shared file, used when kind is File.
    ULONGLONG offset = 0;
    // Filled when the page was found through a bus window; MapPages reads it for Registers.
    Window window;
    // The page's existing host address, used when kind is Alias.
    PUCHAR alias = nullptr;
};

// Under Lock().
PageSource SourceOf(ULONGLONG page)
{
    PageSource source;
    const ULONGLONG address = page << PAGE_SHIFT;
    // Contiguous memory lies in the file at the same distance from its base as in physical space,
    // so 0x01005000 gives offset 0x5000.
    if (address >= kContiguousBase && address < kContiguousEnd) {
        source.kind = PageSource::File;
        source.offset = address - kContiguousBase;
    } else if (IsUserPhysical(page)) {
        // A locked frame outside the file is mapped by its host address.
        PUCHAR host = nullptr;
        // A user page whose frame is not locked keeps kind None and so cannot be mapped.
        if (LockedUserFrameHost(FrameOf(page), &host)) {
            source.kind = host ? PageSource::Alias : PageSource::File;
            source.alias = host;
            // The file is laid out by frame index, not by physical page, so the page number has to
            // be unscrambled first.
            source.offset = kUserFileBase + (FrameOf(page) << PAGE_SHIFT);
        }
    } else if (FindWindow(address, PAGE_SIZE, &source.window) || FindWindow(address, 1, &source.window)) {
        // A window shorter than a page fails the whole-page lookup and is found by the page's
        // first byte instead. A window without host memory behind it is a register window.
        PUCHAR memory = static_cast<PUCHAR>(source.window.window->Memory());
        if (!memory) {
            source.kind = PageSource::Registers;
        } else {
            source.kind = PageSource::Alias;
            source.alias = memory + (address - source.window.base);
            ULONGLONG offset;
            // Board memory lives in the shared file, so it can get a real second view; other
            // window memory can only be reached at its own address.
            if (BoardMemoryOffset(source.alias, &offset)) {
                source.kind = PageSource::File;
                source.offset = offset;
            }
        }
    }
    return source;
}

// Maps the MDL's pages: a new view, or the alias address the pages already have. Null
// when they cannot be mapped. Under Lock() exclusively.
PVOID MapPages(PMDL mdl, ViewKind kind, bool readOnly, PEPROCESS process)
{
    const ULONG count = PageCount(mdl);
    PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
    std::vector<PageSource> sources;
    sources.reserve(count);
    for (ULONG i = 0; i < count; ++i)
        sources.push_back(SourceOf(pfns[i]));
    // Reading the first entry relies on a count of at least one, which IoAllocateMdl ensures by
    // refusing a zero length. A single view cannot mix kinds, so a differing page makes the
    // mapping fail.
    const auto kindOfAll = sources[0].kind;
    for (const PageSource& s : sources)
        if (s.kind != kindOfAll)
            return nullptr;
    if (kindOfAll == PageSource::None)
        return nullptr;
    // Nothing is mapped for aliases, so the pages must already follow one another in host memory.
    // The result is the existing address and no view is recorded, which is why the unmapping and
    // freeing code has to cope with a mapping that has no view.
    if (kindOfAll == PageSource::Alias) {
        for (ULONG i = 1; i < count; ++i)
            if (sources[i].alias != sources[0].alias + (ULONG_PTR{i} << PAGE_SHIFT))
                return nullptr;
        return sources[0].alias + mdl->ByteOffset;
    }
    const SIZE_T length = SIZE_T{count} << PAGE_SHIFT;
    // Reserves the whole range without access, so that separate file runs can be placed side by
    // side in it. Register views keep it that way: a direct access faults instead of reaching
    // ordinary memory.
    void* reserve = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserve == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<ULONG_PTR>(reserve);
    View view;
    view.start = start;
    view.length = length;
    view.kind = kind;
    view.reserved = true;
    // Ties the view to its MDL; IoFreeMdl, MmUnlockPages and MmUnmapLockedPages compare it to tell
    // whose mapping this is.
    view.mdl = mdl;
    view.process = kind == ViewKind::User ? process : nullptr;
    // A copy of the page numbers, so the view can still be translated after the MDL has been
    // freed.
    view.pages.assign(pfns, pfns + count);
    // A view stores one window and one starting offset, so register pages must share a window and
    // be physically consecutive.
    if (kindOfAll == PageSource::Registers) {
        for (ULONG i = 1; i < count; ++i)
            if (sources[i].window.window != sources[0].window.window || pfns[i] != pfns[0] + i) {
                munmap(reserve, length);
                return nullptr;
            }
        view.registers = true;
        view.window = sources[0].window.window;
        view.windowBase = sources[0].window.base;
        // Offset of the view's first page in the window: page 0xD0002 in a window based at
        // 0xD0000000 gives 0x2000.
        view.windowOffset = (pfns[0] << PAGE_SHIFT) - sources[0].window.base;
    } else {
        const int protection = readOnly ? PROT_READ : PROT_READ | PROT_WRITE;
        ULONG i = 0;
        while (i < count) {
            // Pages that are adjacent in the file share one mmap call. File offsets 0x5000, 0x6000
            // and 0x9000 give a run of two pages and then a run of one.
            ULONG run = 1;
            while (i + run < count && sources[i + run].offset == sources[i].offset + (ULONGLONG{run} << PAGE_SHIFT))
                ++run;
            if (mmap(reinterpret_cast<void*>(start + (ULONG_PTR{i} << PAGE_SHIFT)), SIZE_T{run} << PAGE_SHIFT,
                     protection, MAP_SHARED | MAP_FIXED, SharedFile(), static_cast<off_t>(sources[i].offset)) ==
                MAP_FAILED) {
                // Unmapping the reservation also removes the runs already placed inside it.
                munmap(reserve, length);
                return nullptr;
            }
            i += run;
        }
    }
    // Recorded only after the mapping is complete, so the failure returns above leave no record
    // behind.
    AddView(std::move(view));
    // The view is page-aligned, so the buffer's offset in its first page is added back.
    return reinterpret_cast<PUCHAR>(reserve) + mdl->ByteOffset;
}

// Each of these flags is set only after the page-frame array has been filled, so one of them is
// enough for mapping.
bool MdlPagesReady(const MDL* mdl)
{
    return (mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL | MDL_IO_SPACE)) != 0;
}

} // namespace

// Translates a pool address by its page index in the arena. The byte at arena offset 0x2010 has
// index 2, and its physical address is kPoolBase + ScramblePool(2) pages + 0x10. Addresses past
// the part carved so far give 0, as do those outside the arena. It reads no views, so callers that
// care about views look them up separately.
ULONGLONG PoolPhysical(ULONG_PTR address)
{
    PUCHAR base;
    SIZE_T used;
    PoolArena(&base, &used);
    const auto start = reinterpret_cast<ULONG_PTR>(base);
    if (!base || address < start || address - start >= used)
        return 0;
    const ULONGLONG index = (address - start) >> PAGE_SHIFT;
    return kPoolBase + (ScramblePool(index) << PAGE_SHIFT) + (address & (PAGE_SIZE - 1));
}

} // namespace kzwdm::mm

using namespace kzwdm::mm;

PMDL NTAPI IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN, PIRP Irp)
{
    kzwdm::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateMdl", "allocating an MDL");
    // The upper limit, 0xFFFFEFFF with 4 KiB pages, leaves room to add a page offset to the length
    // without overflowing 32 bits.
    if (Length == 0 || Length > 0xFFFFFFFFu - PAGE_SIZE)
        return nullptr;
    const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(VirtualAddress, Length);
    // The page-frame array follows the header directly. A length of 0x1800 at page offset 0xC00
    // ends at 0x2400 and needs three entries.
    const SIZE_T size = sizeof(MDL) + SIZE_T{pages} * sizeof(PFN_NUMBER);
    auto* mdl = static_cast<PMDL>(ExAllocatePoolZero(NonPagedPool, size, kMdlTag));
    if (!mdl)
        return nullptr;
    // Size is a 16-bit field, so the value is capped for large MDLs and cannot be relied on as
    // their allocation size.
    mdl->Size = static_cast<CSHORT>(static_cast<USHORT>(std::min<SIZE_T>(size, 0xFFFF)));
    mdl->MdlFlags = MDL_ALLOCATED_FIXED_SIZE;
    // The address is split into page base and offset; MmGetMdlVirtualAddress puts the two together
    // again.
    mdl->StartVa = PAGE_ALIGN(VirtualAddress);
    mdl->ByteOffset = BYTE_OFFSET(VirtualAddress);
    mdl->ByteCount = Length;
    if (Irp) {
        // A primary buffer takes over Irp->MdlAddress, as does a secondary one when the IRP has no
        // MDL yet. Other secondary buffers go to the end of the chain, which the zeroed Next of
        // the new MDL terminates.
        if (!SecondaryBuffer || !Irp->MdlAddress) {
            Irp->MdlAddress = mdl;
        } else {
            PMDL last = Irp->MdlAddress;
            while (last->Next)
                last = last->Next;
            last->Next = mdl;
        }
    }
    return mdl;
}

void NTAPI IoFreeMdl(PMDL Mdl)
{
    kzwdm::RequireIrqlAtMost(DISPATCH_LEVEL, "IoFreeMdl", "freeing an MDL");
    if (!Mdl)
        KzWdmRuleViolation("IoFreeMdl", "freeing a null MDL", BAD_POOL_CALLER);
    // Freeing now would lose the array that says which frames to unlock.
    if (Mdl->MdlFlags & MDL_PAGES_LOCKED)
        KzWdmRuleViolation("IoFreeMdl", "freeing an MDL whose pages are still locked",
                           DRIVER_VERIFIER_DETECTED_VIOLATION, reinterpret_cast<ULONG_PTR>(Mdl));
    {
        std::unique_lock<std::shared_mutex> guard(Lock());
        if ((Mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)) {
            // The flag alone does not prove that a view exists, because an alias mapping sets it
            // too. Only a system view made from this very MDL counts as a leftover mapping.
            const View* view = FindView(reinterpret_cast<ULONG_PTR>(Mdl->MappedSystemVa));
            if (view && view->kind == ViewKind::System && view->mdl == Mdl)
                KzWdmRuleViolation("IoFreeMdl", "freeing an MDL whose system mapping still exists",
                                   DRIVER_VERIFIER_DETECTED_VIOLATION, reinterpret_cast<ULONG_PTR>(Mdl));
        }
        // User mappings made through the MDL outlive it; they end with their process.
        ForgetMdl(Mdl);
    }
    // Frees this MDL alone; others linked through Next stay allocated. The lock has been released
    // by now.
    ExFreePoolWithTag(Mdl, kMdlTag);
}

void NTAPI MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation)
{
    PMDL mdl = MemoryDescriptorList;
    if (!mdl)
        KzWdmRuleViolation("MmProbeAndLockPages", "a null MDL", DRIVER_VERIFIER_DETECTED_VIOLATION);
    // Locking again would overwrite the page-frame array and with it the record of frames to
    // unlock.
    if (mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL))
        KzWdmRuleViolation("MmProbeAndLockPages", "locking the pages of an MDL that are locked or built already",
                           DRIVER_VERIFIER_DETECTED_VIOLATION, reinterpret_cast<ULONG_PTR>(mdl));
    const auto address = reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(mdl));
    const ULONG_PTR start = reinterpret_cast<ULONG_PTR>(mdl->StartVa);
    const ULONG_PTR end = start + (ULONG_PTR{PageCount(mdl)} << PAGE_SHIFT);
    // Rejects buffers that wrap around the end of the address space, which would defeat the page
    // loops below.
    if (address + mdl->ByteCount < address || end < start)
        Raise(STATUS_ACCESS_VIOLATION);
    // Modify access needs writable pages just as write access does.
    const bool write = Operation != IoReadAccess;
    PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
    if (KzWdmIsKernelAddress(reinterpret_cast<PVOID>(address), mdl->ByteCount)) {
        kzwdm::RequireIrqlAtMost(DISPATCH_LEVEL, "MmProbeAndLockPages", "locking kernel pages");
        if (AccessMode == UserMode)
            Raise(STATUS_ACCESS_VIOLATION);
        // Shared access is enough here, since this path only looks addresses up and changes no
        // frame or view.
        std::shared_lock<std::shared_mutex> guard(Lock());
        bool ioSpace = false;
        for (ULONG i = 0; i < PageCount(mdl); ++i) {
            // The first page by the buffer's first byte (a view may start inside it).
            const ULONG_PTR page = i == 0 ? address : start + (ULONG_PTR{i} << PAGE_SHIFT);
            const ULONGLONG physical = KernelPhysicalPage(page);
            if (!physical)
                Raise(STATUS_ACCESS_VIOLATION);
            const View* view = FindView(page);
            ioSpace = ioSpace || (view && view->kind == ViewKind::IoSpace);
            pfns[i] = physical;
        }
        mdl->Process = nullptr;
        // Kernel memory already has a system address, the buffer itself. With
        // MDL_SOURCE_IS_NONPAGED_POOL set, later kernel mapping requests return it without making
        // a view.
        mdl->MappedSystemVa = reinterpret_cast<PVOID>(address);
        mdl->MdlFlags |= MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL | (write ? MDL_WRITE_OPERATION : 0) |
                         (ioSpace ? MDL_IO_SPACE : 0);
        return;
    }
    kzwdm::RequireIrqlAtMost(APC_LEVEL, "MmProbeAndLockPages", "locking user pages");
    const PEPROCESS current = IoGetCurrentProcess();
    {
        // Exclusive, because locking changes the frame table and may replace the pages of the
        // buffer.
        std::unique_lock<std::shared_mutex> guard(Lock());
        // A user mapping belongs to the process it was made for.
        for (ULONG_PTR page = start; page < end; page += PAGE_SIZE) {
            const View* view = FindView(page);
            if (view && view->kind == ViewKind::User && view->process != current)
                Raise(STATUS_ACCESS_VIOLATION);
        }
        // Page numbers are collected here first, so a failed lock leaves the MDL's own array
        // untouched. The zeros it starts with mark pages that were not reached.
        std::vector<PFN_NUMBER> locked(PageCount(mdl));
        // Both address and length must be page multiples. 0x1000 bytes at a page start qualify;
        // the same length at offset 0x10 shares two edge pages with neighbours and does not.
        const bool wholePages = (address & (PAGE_SIZE - 1)) == 0 && (mdl->ByteCount & (PAGE_SIZE - 1)) == 0;
        const NTSTATUS status = LockUserPages(start, end, wholePages, write, locked.data());
        if (!NT_SUCCESS(status)) {
            // Undoes the locks taken before the failure. Entries for contiguous memory are
            // skipped, as no frame lock was taken for them.
            for (PFN_NUMBER page : locked)
                if (page && IsUserPhysical(page))
                    UnlockUserFrame(FrameOf(page));
            Raise(status);
        }
        std::copy(locked.begin(), locked.end(), pfns);
    }
    // A non-null process marks a user lock; MmUnlockPages reads it to decide which flags to clear.
    mdl->Process = current;
    mdl->MdlFlags |= MDL_PAGES_LOCKED | (write ? MDL_WRITE_OPERATION : 0);
}

void NTAPI MmUnlockPages(PMDL MemoryDescriptorList)
{
    PMDL mdl = MemoryDescriptorList;
    kzwdm::RequireIrqlAtMost(DISPATCH_LEVEL, "MmUnlockPages", "unlocking pages");
    if (!mdl || !(mdl->MdlFlags & MDL_PAGES_LOCKED))
        KzWdmRuleViolation("MmUnlockPages", "unlocking an MDL whose pages are not locked",
                           DRIVER_VERIFIER_DETECTED_VIOLATION, reinterpret_cast<ULONG_PTR>(mdl));
    std::unique_lock<std::shared_mutex> guard(Lock());
    // The system view goes before its frames are unlocked, so it does not outlast the locks. User
    // views are left alone.
    if (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) {
        const ULONG_PTR start = reinterpret_cast<ULONG_PTR>(PAGE_ALIGN(mdl->MappedSystemVa));
        const View* view = FindView(start);
        // An alias mapping fails this test because no view was recorded for it; then only the flag
        // and address are cleared and the buffer's memory stays mapped.
        if (view && view->start == start && view->kind == ViewKind::System && view->mdl == mdl) {
            View removed;
            RemoveView(start, &removed);
            munmap(reinterpret_cast<void*>(removed.start), removed.length);
        }
        mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
        mdl->MappedSystemVa = nullptr;
    }
    UnlockFrames(mdl);
    // No process means kernel pages: MappedSystemVa was the buffer itself, and the source flags
    // must go too so that the MDL can be locked again.
    if (!mdl->Process) {
        mdl->MdlFlags &= ~(MDL_SOURCE_IS_NONPAGED_POOL | MDL_IO_SPACE);
        mdl->MappedSystemVa = nullptr;
    }
    mdl->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_WRITE_OPERATION);
    mdl->Process = nullptr;
}

// Fills the page-frame array for system memory without locking anything. Since MDL_PAGES_LOCKED
// stays clear, such an MDL goes straight to IoFreeMdl, and MmUnlockPages would reject it.
void NTAPI MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList)
{
    PMDL mdl = MemoryDescriptorList;
    if (!mdl)
        KzWdmRuleViolation("MmBuildMdlForNonPagedPool", "a null MDL", DRIVER_VERIFIER_DETECTED_VIOLATION);
    PVOID address = MmGetMdlVirtualAddress(mdl);
    if (!KzWdmIsKernelAddress(address, mdl->ByteCount))
        KzWdmRuleViolation("MmBuildMdlForNonPagedPool", "building an MDL over memory that is not non-paged system memory",
                           DRIVER_VERIFIER_DETECTED_VIOLATION, reinterpret_cast<ULONG_PTR>(address));
    std::shared_lock<std::shared_mutex> guard(Lock());
    const auto start = reinterpret_cast<ULONG_PTR>(mdl->StartVa);
    PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
    bool ioSpace = false;
    for (ULONG i = 0; i < PageCount(mdl); ++i) {
        // The first page by the buffer's first byte (a view may start inside it).
        const ULONG_PTR page = i == 0 ? reinterpret_cast<ULONG_PTR>(address) : start + (ULONG_PTR{i} << PAGE_SHIFT);
        const ULONGLONG physical = KernelPhysicalPage(page);
        if (!physical)
            KzWdmRuleViolation("MmBuildMdlForNonPagedPool", "building an MDL over unbacked system memory",
                               DRIVER_VERIFIER_DETECTED_VIOLATION, page);
        const View* view = FindView(page);
        ioSpace = ioSpace || (view && view->kind == ViewKind::IoSpace);
        pfns[i] = physical;
    }
    // The buffer's own address serves as its system mapping, so later kernel mapping requests
    // return it.
    mdl->MappedSystemVa = address;
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL | (ioSpace ? MDL_IO_SPACE : 0);
}

PVOID NTAPI MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, MEMORY_CACHING_TYPE,
                                         PVOID RequestedAddress, ULONG BugCheckOnFailure, ULONG Priority)
{
    PMDL mdl = MemoryDescriptorList;
    const bool user = AccessMode == UserMode;
    if (user)
        kzwdm::RequireIrqlAtMost(APC_LEVEL, "MmMapLockedPagesSpecifyCache", "mapping pages into a user process");
    else
        kzwdm::RequireIrqlAtMost(DISPATCH_LEVEL, "MmMapLockedPagesSpecifyCache", "mapping pages into system space");
    if (!mdl || !MdlPagesReady(mdl))
        KzWdmRuleViolation("MmMapLockedPagesSpecifyCache", "mapping an MDL whose pages are neither locked nor built",
                           DRIVER_VERIFIER_DETECTED_VIOLATION, reinterpret_cast<ULONG_PTR>(mdl));
    PVOID mapped = nullptr;
    // Kernel callers share a single system address per MDL, so a repeated request gives the same
    // result. User requests go on to MapPages each time.
    if (!user && (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)))
        return mdl->MappedSystemVa;
    // A request for a particular address skips MapPages and takes the failure path below with
    // mapped still null.
    if (!RequestedAddress) {
        const PEPROCESS process = IoGetCurrentProcess();
        std::unique_lock<std::shared_mutex> guard(Lock());
        mapped = MapPages(mdl, user ? ViewKind::User : ViewKind::System, (Priority & MdlMappingNoWrite) != 0, process);
    }
    if (!mapped) {
        // A failed user mapping raises a status unless the MDL says that it may fail, in which
        // case the caller must check for null. Kernel callers choose between a bug check and null
        // through BugCheckOnFailure.
        if (user) {
            if (mdl->MdlFlags & MDL_MAPPING_CAN_FAIL)
                return nullptr;
            Raise(STATUS_INSUFFICIENT_RESOURCES);
        }
        if (BugCheckOnFailure)
            KzWdmRuleViolation("MmMapLockedPagesSpecifyCache", "no system mapping for the pages", kNoMoreSystemPtes,
                               reinterpret_cast<ULONG_PTR>(mdl));
        return nullptr;
    }
    // Only the system mapping is remembered in the MDL. A user caller must keep the returned
    // address to unmap it later.
    if (!user && !(mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)) {
        mdl->MappedSystemVa = mapped;
        mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    }
    return mapped;
}

PVOID NTAPI MmMapLockedPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode)
{
    // Kernel callers ask for a bug check on failure instead of a null result; for user callers a
    // failure is raised as a status.
    return MmMapLockedPagesSpecifyCache(MemoryDescriptorList, AccessMode, MmCached, nullptr, AccessMode == KernelMode,
                                        NormalPagePriority);
}

void NTAPI MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList)
{
    PMDL mdl = MemoryDescriptorList;
    // Views start on a page boundary, while the address handed out includes the buffer's byte
    // offset.
    const auto start = reinterpret_cast<ULONG_PTR>(PAGE_ALIGN(BaseAddress));
    const PEPROCESS current = IoGetCurrentProcess();
    std::unique_lock<std::shared_mutex> guard(Lock());
    const View* view = FindView(start);
    if (!view || view->start != start || (view->kind != ViewKind::System && view->kind != ViewKind::User)) {
        // A mapping that is the pages' own address (memory the emulation cannot map twice).
        if (mdl && (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) && mdl->MappedSystemVa == BaseAddress) {
            mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
            mdl->MappedSystemVa = nullptr;
            return;
        }
        // An alias given to a user caller left no trace in the MDL or the views, so it is accepted
        // as long as the address is neither pool nor inside a kernel view.
        if (mdl && view == nullptr && !PoolPhysical(start) && !InKernelView(start, 1))
            return; // a user mapping that was the buffer itself
        KzWdmRuleViolation("MmUnmapLockedPages", "unmapping an address that is no mapping of locked pages",
                           DRIVER_VERIFIER_DETECTED_VIOLATION, reinterpret_cast<ULONG_PTR>(BaseAddress));
    }
    if (view->kind == ViewKind::User) {
        kzwdm::RequireIrqlAtMost(APC_LEVEL, "MmUnmapLockedPages", "unmapping pages from a user process");
        if (view->process != current)
            KzWdmRuleViolation("MmUnmapLockedPages", "unmapping a user mapping from another process",
                               DRIVER_VERIFIER_DETECTED_VIOLATION, reinterpret_cast<ULONG_PTR>(BaseAddress));
    } else {
        kzwdm::RequireIrqlAtMost(DISPATCH_LEVEL, "MmUnmapLockedPages", "unmapping pages from system space");
    }
    // A view whose MDL was freed first has no MDL recorded any more, so it can be unmapped
    // whatever MDL is passed.
    if (view->mdl && view->mdl != mdl)
        KzWdmRuleViolation("MmUnmapLockedPages", "unmapping a mapping with another MDL than it was made from",
                           DRIVER_VERIFIER_DETECTED_VIOLATION, reinterpret_cast<ULONG_PTR>(BaseAddress));
    // RemoveView hands the record back by value, so the code below works from this copy and no
    // longer uses view.
    View removed;
    RemoveView(start, &removed);
    munmap(reinterpret_cast<void*>(removed.start), removed.length);
    if (removed.kind == ViewKind::System && mdl && mdl->MappedSystemVa == BaseAddress) {
        mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
        mdl->MappedSystemVa = nullptr;
    }
}

// Reuses the existing system address or makes one. Because it passes FALSE for BugCheckOnFailure,
// a failed mapping comes back as null and callers must check for it. A null MDL falls through to
// the rule check in the mapping routine.
PVOID NTAPI MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority)
{
    if (Mdl && (Mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)))
        return Mdl->MappedSystemVa;
    return MmMapLockedPagesSpecifyCache(Mdl, KernelMode, MmCached, nullptr, FALSE, Priority);
}

PHYSICAL_ADDRESS NTAPI MmGetPhysicalAddress(PVOID BaseAddress)
{
    PHYSICAL_ADDRESS result{};
    const auto address = reinterpret_cast<ULONG_PTR>(BaseAddress);
    std::shared_lock<std::shared_mutex> guard(Lock());
    ULONGLONG physical = 0;
    // Views come before the pool, in the same order as KernelPhysicalPage, so a window view over
    // pool memory reports the window's address.
    if (const View* view = FindView(address))
        physical = PhysicalOfView(*view, address);
    if (!physical)
        physical = PoolPhysical(address);
    // A user buffer that was moved into the shared file is mapped there without a view record, so
    // the host's own map is consulted.
    if (!physical) {
        std::vector<HostMapping> mappings;
        if (HostMappings(address, address + 1, &mappings) && mappings[0].inode == SharedFileInode() &&
            mappings[0].shared) {
            const ULONGLONG offset = mappings[0].offset + (address - mappings[0].start);
            // Below kUserFileBase the offset is contiguous memory. Above it, an offset of
            // kUserFileBase + 0x3010 means frame 3, and the result is that frame's scrambled
            // physical page plus 0x10.
            physical = offset < kUserFileBase
                           ? kContiguousBase + offset
                           : (UserPhysicalPage((offset - kUserFileBase) >> PAGE_SHIFT) << PAGE_SHIFT) +
                                 (address & (PAGE_SIZE - 1));
        }
    }
    ULONGLONG frame;
    // Pages locked in place are recorded by their page-aligned host address, so the offset is
    // masked off for the lookup and added back afterwards.
    if (!physical && LockedFrameOfHost(reinterpret_cast<const UCHAR*>(address & ~ULONG_PTR{PAGE_SIZE - 1}), &frame))
        physical = (UserPhysicalPage(frame) << PAGE_SHIFT) + (address & (PAGE_SIZE - 1));
    // Stays 0 when none of the lookups knows the address.
    result.QuadPart = static_cast<LONGLONG>(physical);
    return result;
}

BOOLEAN NTAPI MmIsAddressValid(PVOID VirtualAddress)
{
    const auto address = reinterpret_cast<ULONG_PTR>(VirtualAddress);
    std::shared_lock<std::shared_mutex> guard(Lock());
    if (PoolPhysical(address))
        return TRUE;
    // Register views are reserved without access, so an ordinary read there would fault and the
    // address does not count as valid.
    if (const View* view = FindView(address))
        return view->registers ? FALSE : TRUE;
    std::vector<HostMapping> mappings;
    // For other addresses, user memory included, being readable in the host's map is enough.
    return HostMappings(address, address + 1, &mappings) && mappings[0].read ? TRUE : FALSE;
}
