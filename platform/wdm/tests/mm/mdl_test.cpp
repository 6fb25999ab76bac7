// MDLs over user, pool and contiguous memory: locking, the page-frame arrays and their
// physical pages as a bus master reads them, system and user mappings as second views of
// the same pages, the probes of user addresses, contiguous memory, and the faults the
// memory manager stops on.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <wdm.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kzwdm/hardware.h"

namespace {

constexpr ULONG kTag = KZ_POOL_TAG('M', 'm', 'T', 's');

// Heap memory of the test, as user mode allocates it.
struct HeapBuffer {
    // Page-aligned, so an offset added to p is also the offset within the first page.
    // std::aligned_alloc wants a size that is a multiple of the alignment, which is why callers
    // pass whole pages or round up first.
    PUCHAR p;
    explicit HeapBuffer(size_t size) : p(static_cast<PUCHAR>(std::aligned_alloc(PAGE_SIZE, size))) {}
    ~HeapBuffer() { std::free(p); }
};

// Locks with the given mode and access, returning the raised status (STATUS_SUCCESS when
// the pages were locked).
NTSTATUS TryLock(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation)
{
    // MmProbeAndLockPages returns nothing and reports refusal by raising, so success is the value
    // that stays when the handler below does not run.
    NTSTATUS status = STATUS_SUCCESS;
    __try {
        MmProbeAndLockPages(mdl, mode, operation);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        status = GetExceptionCode();
    }
    return status;
}

// Copies the page-frame array out of the MDL, so the numbers can still be used after the pages are
// unlocked. The array is filled in by locking or by MmBuildMdlForNonPagedPool, so one of them must
// come first. The count covers each page touched: with 4 KiB pages, offset 0x123 and length 0x2040
// end at 0x2163, which makes three.
std::vector<PFN_NUMBER> Pfns(PMDL mdl)
{
    const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), MmGetMdlByteCount(mdl));
    return std::vector<PFN_NUMBER>(MmGetMdlPfnArray(mdl), MmGetMdlPfnArray(mdl) + pages);
}

// Reads a buffer through its page-frame array, as a device would.
std::vector<UCHAR> ReadThroughPfns(PMDL mdl)
{
    std::vector<UCHAR> bytes(MmGetMdlByteCount(mdl));
    const std::vector<PFN_NUMBER> pfns = Pfns(mdl);
    // The byte offset applies to the first page only; the loop clears it, and later pages are read
    // from their start.
    ULONG done = 0, offset = MmGetMdlByteOffset(mdl);
    for (size_t i = 0; done < bytes.size(); ++i) {
        // Stops at the end of the page or of the buffer, whichever is nearer. For offset 0x123 and
        // length 0x2040 the chunks are 0xEDD, 0x1000 and 0x163 bytes. A read across a page end
        // would run into a frame that need not belong to the buffer.
        const ULONG chunk = std::min<ULONG>(PAGE_SIZE - offset, static_cast<ULONG>(bytes.size()) - done);
        EXPECT_TRUE(KzWdmReadPhysical((ULONGLONG{pfns[i]} << PAGE_SHIFT) + offset, bytes.data() + done, chunk));
        done += chunk;
        offset = 0;
    }
    return bytes;
}

// Writes a pattern that goes through all 256 byte values before it repeats. Two seeds differ at
// every position, so bytes left over from an earlier fill cannot pass for the new ones.
void Fill(PUCHAR p, size_t n, UCHAR seed)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<UCHAR>(seed + i * 7);
}

// ---- Locking and mapping the three kinds of memory ---------------------------------------

enum class Memory { Heap, Pool, Contiguous };

// One buffer to test: where its memory comes from and which part of the allocation the MDL
// describes.
struct SBufferCase {
    const char* name;
    Memory memory;
    ULONG offset; // of the buffer in its first page (pool: past the block's start)
    ULONG length;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const SBufferCase& c, std::ostream* os) { *os << c.name; }

// Allocates the memory of the case, fills the buffer with a known pattern and describes it by an
// MDL. The MDL is left neither locked nor built, because the tests differ in how they fill its
// page-frame array.
class LockedBuffer : public testing::TestWithParam<SBufferCase> {
protected:
    void SetUp() override
    {
        const SBufferCase& c = GetParam();
        // Rounded up so that offset and length both fit in whole pages: 0x800 + 0x3000 = 0x3800
        // becomes 0x4000. The heap case also needs the whole pages for its aligned allocation.
        const size_t size = ROUND_TO_PAGES(c.offset + c.length);
        switch (c.memory) {
        case Memory::Heap:
            heap_ = std::make_unique<HeapBuffer>(size);
            base_ = heap_->p;
            break;
        case Memory::Pool:
            base_ = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, size, kTag));
            break;
        case Memory::Contiguous: {
            PHYSICAL_ADDRESS highest;
            // Highest acceptable physical address, which keeps the block below 4 GiB;
            // PhysicalPagesFollowTheirKindOfMemory checks the result against it.
            highest.QuadPart = 0xFFFFFFFF;
            base_ = static_cast<PUCHAR>(MmAllocateContiguousMemory(size, highest));
            break;
        }
        }
        // A fatal failure here skips the test body, but TearDown still runs, so TearDown has to
        // cope with an MDL that was never allocated.
        ASSERT_NE(base_, nullptr);
        // The buffer starts inside the allocation. base_ is kept beside it because freeing takes
        // the address that the allocator returned.
        buffer_ = base_ + c.offset;
        Fill(buffer_, c.length, 0x21);
        mdl_ = IoAllocateMdl(buffer_, c.length, FALSE, FALSE, nullptr);
        ASSERT_NE(mdl_, nullptr);
    }
    void TearDown() override
    {
        // The flag decides, since a test may have unlocked the pages itself or built the MDL
        // without a lock, and unlocking an MDL that is not locked stops the machine. The order
        // matters too: unlock, free the MDL, then free the memory it describes.
        if (mdl_ && (mdl_->MdlFlags & MDL_PAGES_LOCKED))
            MmUnlockPages(mdl_);
        if (mdl_)
            IoFreeMdl(mdl_);
        if (GetParam().memory == Memory::Pool)
            ExFreePoolWithTag(base_, kTag);
        if (GetParam().memory == Memory::Contiguous)
            MmFreeContiguousMemory(base_);
    }

    // Set for the heap case only. It frees its memory when the fixture is destroyed, which is
    // after TearDown has unlocked the pages.
    std::unique_ptr<HeapBuffer> heap_;
    PUCHAR base_ = nullptr;
    PUCHAR buffer_ = nullptr;
    PMDL mdl_ = nullptr;
};

TEST_P(LockedBuffer, SystemMappingAndPhysicalPagesShowTheBuffersBytes)
{
    const SBufferCase& c = GetParam();
    // Kernel mode, because the same lock has to work for all three kinds of memory; user mode is
    // refused on pool and contiguous memory, as the Probe cases show.
    ASSERT_EQ(TryLock(mdl_, KernelMode, IoModifyAccess), STATUS_SUCCESS);
    const ULONG offset = BYTE_OFFSET(buffer_); // pool blocks start past their header
    EXPECT_EQ(MmGetMdlVirtualAddress(mdl_), buffer_);
    EXPECT_EQ(MmGetMdlByteOffset(mdl_), offset);
    EXPECT_EQ(MmGetMdlByteCount(mdl_), c.length);

    auto* system = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(mdl_, NormalPagePriority));
    ASSERT_NE(system, nullptr);
    // Both conditions are needed: a buffer that starts on a page boundary but ends inside a page
    // still shares its last page. Of the heap cases, the one at offset 0x123 is partial and the
    // one of eight pages is whole.
    const bool wholePages = offset == 0 && c.length % PAGE_SIZE == 0;
    if (c.memory == Memory::Heap && !wholePages) {
        // A buffer that shares its edge pages with other memory is locked in place: its
        // system view is its own address.
        EXPECT_EQ(system, buffer_);
    } else {
        EXPECT_TRUE(KzWdmIsKernelAddress(system, c.length));
        if (c.memory == Memory::Heap) {
            EXPECT_NE(system, buffer_); // a second mapping of the user pages
        }
    }
    EXPECT_EQ(std::memcmp(system, buffer_, c.length), 0);
    // Writes through the system view reach the buffer, and the device's view of both.
    Fill(system, c.length, 0x5A);
    // The pattern is computed afresh in separate memory, so the buffer and the physical pages are
    // each compared with something that neither of them can have changed.
    std::vector<UCHAR> expected(c.length);
    Fill(expected.data(), c.length, 0x5A);
    EXPECT_EQ(std::memcmp(buffer_, expected.data(), c.length), 0);
    EXPECT_EQ(ReadThroughPfns(mdl_), expected);
    // The page-frame array and MmGetPhysicalAddress agree, for the buffer and its view.
    const std::vector<PFN_NUMBER> pfns = Pfns(mdl_);
    // pfns[0] gives the page and the offset gives the place in it. The buffer does not start on a
    // page boundary in each case, so the frame number alone would not match.
    EXPECT_EQ(static_cast<ULONGLONG>(MmGetPhysicalAddress(buffer_).QuadPart),
              (ULONGLONG{pfns[0]} << PAGE_SHIFT) + offset);
    EXPECT_EQ(MmGetPhysicalAddress(system).QuadPart, MmGetPhysicalAddress(buffer_).QuadPart);
    // A device writes by physical address; the processor sees it.
    const UCHAR written[3] = {1, 2, 3};
    // Writes to the start of the last page. Each case spans at least two pages, so that address
    // lies inside the buffer and not in front of it.
    ASSERT_TRUE(KzWdmWritePhysical((ULONGLONG{pfns.back()} << PAGE_SHIFT), written, sizeof written));
    // Index in the buffer of the first byte of its last page. With three pages and offset 0x123 it
    // is 0x2000 - 0x123 = 0x1EDD, which leaves 0x163 of the 0x2040 bytes, enough for the three
    // written.
    const ULONG lastPage = static_cast<ULONG>(pfns.size() - 1) * PAGE_SIZE - offset;
    EXPECT_EQ(std::memcmp(buffer_ + lastPage, written, sizeof written), 0);

    // Unlocking also ends the system mapping, as the flags checked next show, so the system
    // pointer must not be used from here on.
    MmUnlockPages(mdl_);
    EXPECT_EQ(mdl_->MdlFlags & (MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA), 0);
    if (c.memory == Memory::Heap) {
        // Unlocked user pages are no memory a device can reach.
        UCHAR byte;
        // Uses the copy of the frame numbers taken before the unlock; the MDL's own array
        // describes the pages only while they are locked.
        EXPECT_FALSE(KzWdmReadPhysical(ULONGLONG{pfns[0]} << PAGE_SHIFT, &byte, 1));
    }
}

TEST_P(LockedBuffer, PhysicalPagesFollowTheirKindOfMemory)
{
    const SBufferCase& c = GetParam();
    // User pages have to be locked to get frame numbers. Pool and contiguous memory are resident
    // already, so building the MDL fills the array without a lock, and TearDown then finds no
    // locked flag to undo.
    if (c.memory == Memory::Heap)
        ASSERT_EQ(TryLock(mdl_, UserMode, IoReadAccess), STATUS_SUCCESS);
    else
        MmBuildMdlForNonPagedPool(mdl_);
    const std::vector<PFN_NUMBER> pfns = Pfns(mdl_);
    // With a single page the loop below would compare nothing and the test would pass without
    // checking anything.
    ASSERT_GE(pfns.size(), 2u);
    // Contiguous memory must have consecutive frames. For heap and pool the opposite is required:
    // no page may be followed physically by the next one, so a transfer that runs past a page end
    // by physical address does not land in the buffer's next page.
    for (size_t i = 1; i < pfns.size(); ++i) {
        if (c.memory == Memory::Contiguous)
            EXPECT_EQ(pfns[i], pfns[i - 1] + 1) << i;
        else
            EXPECT_NE(pfns[i], pfns[i - 1] + 1) << "neighbouring pages " << i - 1 << " and " << i;
    }
    if (c.memory == Memory::Contiguous) {
        // Compares the end of the last page, not its start. Frame 0xFFFFF ends at exactly
        // 0x100000000 and is still allowed, hence less-or-equal.
        EXPECT_LE((ULONGLONG{pfns.back()} + 1) << PAGE_SHIFT, 0x100000000ull);
    }
    EXPECT_EQ(ReadThroughPfns(mdl_), std::vector<UCHAR>(buffer_, buffer_ + c.length));
}

// Each entry spans two pages or more, which both tests rely on. The two heap entries differ in
// whether the buffer shares its edge pages, and that decides between a lock in place and a second
// mapping.
const SBufferCase kBuffers[] = {
    {"heap, three pages from an offset", Memory::Heap, 0x123, 2 * PAGE_SIZE + 0x40},
    {"heap, eight whole pages", Memory::Heap, 0, 8 * PAGE_SIZE},
    {"pool, five pages", Memory::Pool, 0x10, 4 * PAGE_SIZE + 0x100},
    {"contiguous, four pages", Memory::Contiguous, 0x800, 3 * PAGE_SIZE},
};
// Runs both tests on each of the four buffers, with a new fixture each time.
INSTANTIATE_TEST_SUITE_P(Memory, LockedBuffer, testing::ValuesIn(kBuffers));

// ---- User mappings ---------------------------------------------------------------------------

TEST(UserMapping, ABufferSharingItsEdgePagesIsLockedInPlace)
{
    // The bytes around the buffer belong to other objects, which other threads may write
    // at any time: nothing of theirs may be copied or moved by the lock.
    HeapBuffer heap(3 * PAGE_SIZE);
    // Starts 0x80 bytes into the first page and is two pages long, so it ends 0x80 bytes into the
    // third. The first and the last page both hold bytes outside the buffer.
    PUCHAR buffer = heap.p + 0x80;
    const ULONG length = 2 * PAGE_SIZE;
    Fill(buffer, length, 4);
    PMDL mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, nullptr);
    ASSERT_EQ(TryLock(mdl, UserMode, IoModifyAccess), STATUS_SUCCESS);
    heap.p[0x10] = 0x77; // a neighbour on the first page, written while the pages are locked
    auto* system = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    // The same address means that no second view was made; the buffer is used where it lies.
    EXPECT_EQ(system, buffer);
    std::vector<UCHAR> expected(length);
    Fill(expected.data(), length, 4);
    EXPECT_EQ(ReadThroughPfns(mdl), expected);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    // Fails if locking had copied the page and unlocking had written the copy back, because the
    // neighbour's write happened in between.
    EXPECT_EQ(heap.p[0x10], 0x77);
    EXPECT_EQ(std::memcmp(buffer, expected.data(), length), 0);
}

TEST(UserMapping, IsASecondViewOfTheLockedPagesInTheCurrentProcess)
{
    HeapBuffer heap(2 * PAGE_SIZE);
    PUCHAR buffer = heap.p;
    const ULONG length = 2 * PAGE_SIZE;
    Fill(buffer, length, 3);
    PMDL mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, nullptr);
    ASSERT_EQ(TryLock(mdl, UserMode, IoModifyAccess), STATUS_SUCCESS);
    // A baseline, so the checks below depend on the change made by this mapping and not on how
    // many the process already has.
    const ULONG before = KzWdmQueryUserMappings(IoGetCurrentProcess());
    // The null base address leaves the choice of address to the memory manager. A user-mode
    // mapping is made in the current process, which is why the count is queried for that one.
    auto* view = static_cast<PUCHAR>(
        MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority));
    ASSERT_NE(view, nullptr);
    EXPECT_NE(view, buffer);
    EXPECT_FALSE(KzWdmIsKernelAddress(view, length));
    EXPECT_EQ(KzWdmQueryUserMappings(IoGetCurrentProcess()), before + 1);
    EXPECT_EQ(std::memcmp(view, buffer, length), 0);
    // Writes go in both directions, at the first byte, the last byte and the start of the second
    // page, so a view that is only a copy, or that covers one page only, is noticed.
    view[0] = 0xEE;
    view[length - 1] = 0xDD;
    buffer[PAGE_SIZE] = 0xCC;
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(buffer[length - 1], 0xDD);
    EXPECT_EQ(view[PAGE_SIZE], 0xCC);
    // The view is removed while the pages are still locked, because the mapping rests on the lock.
    MmUnmapLockedPages(view, mdl);
    EXPECT_EQ(KzWdmQueryUserMappings(IoGetCurrentProcess()), before);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    // The buffer keeps its contents after the pages were moved and unlocked.
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(buffer[PAGE_SIZE], 0xCC);
}

TEST(UserMapping, OfContiguousMemorySharesItsBytesAndPoolRefusesOne)
{
    PHYSICAL_ADDRESS highest;
    highest.QuadPart = 0xFFFFFFFF;
    auto* memory = static_cast<PUCHAR>(MmAllocateContiguousMemory(2 * PAGE_SIZE, highest));
    ASSERT_NE(memory, nullptr);
    PMDL mdl = IoAllocateMdl(memory, 2 * PAGE_SIZE, FALSE, FALSE, nullptr);
    // Contiguous memory is non-paged, so the MDL is built and not locked; nothing has to be
    // unlocked before IoFreeMdl.
    MmBuildMdlForNonPagedPool(mdl);
    auto* view =
        static_cast<PUCHAR>(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority));
    ASSERT_NE(view, nullptr);
    // An address on the second page, so the check also covers a mapping that spans more than one
    // page.
    memory[PAGE_SIZE + 5] = 0x77;
    EXPECT_EQ(view[PAGE_SIZE + 5], 0x77);
    MmUnmapLockedPages(view, mdl);
    IoFreeMdl(mdl);
    MmFreeContiguousMemory(memory);

    auto* pool = ExAllocatePoolWithTag(NonPagedPool, PAGE_SIZE, kTag);
    PMDL poolMdl = IoAllocateMdl(pool, PAGE_SIZE, FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(poolMdl);
    // With this flag a mapping that cannot be made returns null. Without it the same call raises,
    // which is what the second attempt below checks after clearing the flag.
    poolMdl->MdlFlags |= MDL_MAPPING_CAN_FAIL;
    EXPECT_EQ(MmMapLockedPagesSpecifyCache(poolMdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority), nullptr);
    poolMdl->MdlFlags &= ~MDL_MAPPING_CAN_FAIL;
    NTSTATUS raised = STATUS_SUCCESS;
    __try {
        MmMapLockedPagesSpecifyCache(poolMdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        raised = GetExceptionCode();
    }
    EXPECT_EQ(raised, STATUS_INSUFFICIENT_RESOURCES);
    IoFreeMdl(poolMdl);
    ExFreePoolWithTag(pool, kTag);
}

// ---- Probes and refused locks --------------------------------------------------------------

enum class Target { Pool, Contiguous, SystemView, Unmapped, ReadOnly, Heap };

// One attempt to lock an address. The expected status holds for MmProbeAndLockPages and, in user
// mode, for ProbeForRead or ProbeForWrite on the same address as well.
struct SProbeCase {
    const char* name;
    Target target;
    KPROCESSOR_MODE mode;
    LOCK_OPERATION operation;
    NTSTATUS expected;
};

void PrintTo(const SProbeCase& c, std::ostream* os) { *os << c.name; }

// Prepares an address of the kind the case names. Each kind of memory has its own member, so
// TearDown releases just what SetUp made.
class Probe : public testing::TestWithParam<SProbeCase> {
protected:
    void SetUp() override
    {
        switch (GetParam().target) {
        case Target::Pool:
            pool_ = ExAllocatePoolWithTag(NonPagedPool, PAGE_SIZE, kTag);
            address_ = pool_;
            break;
        case Target::Contiguous: {
            PHYSICAL_ADDRESS highest;
            highest.QuadPart = 0xFFFFFFFF;
            contiguous_ = MmAllocateContiguousMemory(PAGE_SIZE, highest);
            address_ = contiguous_;
            break;
        }
        case Target::SystemView:
            heap_ = std::make_unique<HeapBuffer>(PAGE_SIZE);
            // The MDL covers a whole aligned page, so its system view is a second mapping at a
            // kernel address. A partial page would be locked in place, its view would be the user
            // address itself, and the user-mode lock would have no reason to refuse it.
            heapMdl_ = IoAllocateMdl(heap_->p, PAGE_SIZE, FALSE, FALSE, nullptr);
            // The pages stay locked for the whole test, since the system view lasts only as long
            // as the lock; TearDown unlocks them before heap_ goes.
            ASSERT_EQ(TryLock(heapMdl_, UserMode, IoModifyAccess), STATUS_SUCCESS);
            address_ = MmGetSystemAddressForMdlSafe(heapMdl_, NormalPagePriority);
            break;
        case Target::Unmapped:
            // A page with no access at all, reserved for the test's length so that no other
            // thread's mapping can take its place (a page unmapped here could be reused at once).
            host_ = mmap(nullptr, PAGE_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            address_ = host_;
            break;
        case Target::ReadOnly:
            host_ = mmap(nullptr, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            address_ = host_;
            break;
        case Target::Heap:
            heap_ = std::make_unique<HeapBuffer>(PAGE_SIZE);
            address_ = heap_->p;
            break;
        }
        ASSERT_NE(address_, nullptr);
    }
    void TearDown() override
    {
        if (heapMdl_) {
            MmUnlockPages(heapMdl_);
            IoFreeMdl(heapMdl_);
        }
        if (pool_)
            ExFreePoolWithTag(pool_, kTag);
        if (contiguous_)
            MmFreeContiguousMemory(contiguous_);
        if (host_)
            munmap(host_, PAGE_SIZE);
    }

    // The address under test. It owns nothing and points into whichever of the members below was
    // set.
    PVOID address_ = nullptr;
    PVOID pool_ = nullptr;
    PVOID contiguous_ = nullptr;
    PVOID host_ = nullptr;
    std::unique_ptr<HeapBuffer> heap_;
    PMDL heapMdl_ = nullptr;
};

TEST_P(Probe, LockingAndUserProbesRaiseWhatTheModeAndAccessForbid)
{
    const SProbeCase& c = GetParam();
    PMDL mdl = IoAllocateMdl(address_, 64, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    EXPECT_EQ(TryLock(mdl, c.mode, c.operation), c.expected);
    // The flag has to agree with the status: a refused lock must leave the MDL unlocked, or the
    // IoFreeMdl below would stop the machine.
    EXPECT_EQ((mdl->MdlFlags & MDL_PAGES_LOCKED) != 0, c.expected == STATUS_SUCCESS);
    if (mdl->MdlFlags & MDL_PAGES_LOCKED)
        MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    // Kernel-mode cases skip this part, because the probe routines check user addresses only and
    // would refuse pool that a kernel-mode lock accepts.
    if (c.mode == UserMode) {
        // The probes of a user address agree with the user-mode lock.
        NTSTATUS status = STATUS_SUCCESS;
        __try {
            // Write and modify access both go to ProbeForWrite, since each of them needs the page
            // to be writable.
            if (c.operation == IoReadAccess)
                ProbeForRead(address_, 64, 4);
            else
                ProbeForWrite(address_, 64, 4);
        } __except (EXCEPTION_EXECUTE_HANDLER) {
            status = GetExceptionCode();
        }
        EXPECT_EQ(status, c.expected);
    }
}

// Several entries form pairs that differ in one thing: pool is refused in user mode and accepted
// in kernel mode, and the read-only page refuses a write but allows a read. Unmapped memory is
// refused in both modes.
const SProbeCase kProbes[] = {
    {"user mode on pool", Target::Pool, UserMode, IoReadAccess, STATUS_ACCESS_VIOLATION},
    {"user mode on contiguous memory", Target::Contiguous, UserMode, IoReadAccess, STATUS_ACCESS_VIOLATION},
    {"user mode on a system mapping", Target::SystemView, UserMode, IoWriteAccess, STATUS_ACCESS_VIOLATION},
    {"user mode on unmapped memory", Target::Unmapped, UserMode, IoReadAccess, STATUS_ACCESS_VIOLATION},
    {"kernel mode on unmapped memory", Target::Unmapped, KernelMode, IoReadAccess, STATUS_ACCESS_VIOLATION},
    {"user mode writes read-only memory", Target::ReadOnly, UserMode, IoWriteAccess, STATUS_ACCESS_VIOLATION},
    {"user mode reads read-only memory", Target::ReadOnly, UserMode, IoReadAccess, STATUS_SUCCESS},
    {"user mode modifies heap memory", Target::Heap, UserMode, IoModifyAccess, STATUS_SUCCESS},
    {"kernel mode on pool", Target::Pool, KernelMode, IoModifyAccess, STATUS_SUCCESS},
};
INSTANTIATE_TEST_SUITE_P(Targets, Probe, testing::ValuesIn(kProbes));

TEST(ProbeForRead, ChecksAlignmentAndLengthBeforeMemory)
{
    struct Case {
        const char* name;
        ULONG_PTR address;
        SIZE_T length;
        ULONG alignment;
        NTSTATUS expected;
    };
    HeapBuffer heap(PAGE_SIZE);
    const auto base = reinterpret_cast<ULONG_PTR>(heap.p);
    // Each case isolates one check. Length 0 succeeds even at address 0, so the length is looked
    // at before the address. The wrapping and null cases use alignment 1, so alignment cannot be
    // what refuses them. With 64-bit addresses the wrapping one starts at 0xFFFFFFFFFFFFFFFB, and
    // 16 bytes further on lies 0xB.
    const Case cases[] = {
        {"length 0 probes nothing", 0, 0, 4, STATUS_SUCCESS},
        {"misaligned", base + 2, 8, 4, STATUS_DATATYPE_MISALIGNMENT},
        {"wraps the address space", ~ULONG_PTR{0} - 4, 16, 1, STATUS_ACCESS_VIOLATION},
        {"null", 0, 4, 1, STATUS_ACCESS_VIOLATION},
        {"aligned heap memory", base + 8, 8, 8, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        NTSTATUS status = STATUS_SUCCESS;
        __try {
            ProbeForRead(reinterpret_cast<PVOID>(c.address), c.length, c.alignment);
        } __except (EXCEPTION_EXECUTE_HANDLER) {
            status = GetExceptionCode();
        }
        EXPECT_EQ(status, c.expected) << c.name;
    }
}

// ---- Contiguous memory -------------------------------------------------------------------

TEST(ContiguousMemory, HonoursTheAcceptableRangeAndBoundary)
{
    struct Case {
        const char* name;
        SIZE_T bytes;
        // The lowest and highest physical address accepted, and a power of two whose multiples the
        // block must not cross; 0 means no such limit.
        ULONGLONG lowest, highest, boundary;
        bool fits;
    };
    // A block of 0x6000 bytes fits between two multiples of 0x10000 if it is placed well, whereas
    // one of 0x20000 bytes crosses a multiple wherever it starts, so it has to fail.
    const Case cases[] = {
        {"below 16 MiB is not host memory", PAGE_SIZE, 0, 0xFFFFFF, 0, false},
        {"from 1 GiB up", 3 * PAGE_SIZE, 0x40000000, 0xFFFFFFFF, 0, true},
        {"inside a 64 KiB boundary", 0x6000, 0, 0xFFFFFFFF, 0x10000, true},
        {"larger than the boundary", 0x20000, 0, 0xFFFFFFFF, 0x10000, false},
        {"above 4 GiB is still below 4 GiB", PAGE_SIZE, 0, 0xFFFFFFFFFFull, 0, true},
    };
    for (const Case& c : cases) {
        PHYSICAL_ADDRESS lowest, highest, boundary;
        lowest.QuadPart = static_cast<LONGLONG>(c.lowest);
        highest.QuadPart = static_cast<LONGLONG>(c.highest);
        boundary.QuadPart = static_cast<LONGLONG>(c.boundary);
        auto* memory = static_cast<PUCHAR>(
            MmAllocateContiguousMemorySpecifyCache(c.bytes, lowest, highest, boundary, MmCached));
        EXPECT_EQ(memory != nullptr, c.fits) << c.name;
        if (!memory)
            continue;
        const auto first = static_cast<ULONGLONG>(MmGetPhysicalAddress(memory).QuadPart);
        const auto last = static_cast<ULONGLONG>(MmGetPhysicalAddress(memory + c.bytes - 1).QuadPart);
        // The physical distance between the first and last byte equals the virtual one, for
        // example 0x5FFF for 0x6000 bytes.
        EXPECT_EQ(last - first, c.bytes - 1) << c.name;
        EXPECT_GE(first, c.lowest) << c.name;
        // One bound serves all cases: it equals the highest address plus one where that is
        // 0xFFFFFFFF, and it is the stricter limit in the case that would accept addresses above 4
        // GiB.
        EXPECT_LT(last, 0x100000000ull) << c.name;
        if (c.boundary) {
            // Equal quotients mean that both ends lie between the same two multiples. A block of
            // 0x6000 bytes at 0x2000C000 would end at 0x20011FFF, giving 0x2000 and 0x2001, and
            // would fail.
            EXPECT_EQ(first / c.boundary, last / c.boundary) << c.name;
        }
        EXPECT_EQ(memory[0], 0) << c.name;
        EXPECT_EQ(memory[c.bytes - 1], 0) << c.name;
        // Leaves the block dirty before it is freed, so if a later case gets the same pages, its
        // zero checks pass only when allocation clears them.
        std::memset(memory, 0xAB, c.bytes);
        MmFreeContiguousMemory(memory);
        UCHAR byte;
        // Uses the physical address taken while the block was allocated; after the free there is
        // no virtual address left to translate.
        EXPECT_FALSE(KzWdmReadPhysical(first, &byte, 1)) << c.name << ": freed memory is not backed";
    }
}

TEST(PhysicalMemory, UnbackedRangesAreRefused)
{
    UCHAR bytes[16];
    EXPECT_FALSE(KzWdmReadPhysical(0, bytes, sizeof bytes));
    EXPECT_FALSE(KzWdmReadPhysical(0xF0000000ull, bytes, sizeof bytes));
    EXPECT_FALSE(KzWdmWritePhysical(0x01000000ull, bytes, sizeof bytes)); // contiguous, never allocated here
    // Length 0 succeeds, as there is no byte that would need backing.
    EXPECT_TRUE(KzWdmReadPhysical(0x12345678ull, bytes, 0));
}

// ---- Faults ------------------------------------------------------------------------------------

class MdlDeathTest : public testing::Test {
protected:
    // The threadsafe style starts the test program again for the child and runs this test from its
    // beginning, instead of only forking a process that may have other threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Locks the pages and frees the MDL without the unlock in between. Like the other fault routines
// here it cleans nothing up, because it is expected to end its process.
void FreeLockedMdl()
{
    static HeapBuffer heap(PAGE_SIZE);
    PMDL mdl = IoAllocateMdl(heap.p, 16, FALSE, FALSE, nullptr);
    MmProbeAndLockPages(mdl, UserMode, IoReadAccess);
    IoFreeMdl(mdl);
}

// The MDL is fresh from IoAllocateMdl, so its pages were never locked.
void UnlockUnlocked()
{
    static HeapBuffer heap(PAGE_SIZE);
    PMDL mdl = IoAllocateMdl(heap.p, 16, FALSE, FALSE, nullptr);
    MmUnlockPages(mdl);
}

void LockAtDispatch()
{
    static HeapBuffer heap(PAGE_SIZE);
    PMDL mdl = IoAllocateMdl(heap.p, 16, FALSE, FALSE, nullptr);
    KIRQL old;
    // DISPATCH_LEVEL is 2, the number in the expected message. Locking user pages may have to wait
    // for them to be paged in, which is not allowed at this level. The old level is not restored,
    // since the next call should not return.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    MmProbeAndLockPages(mdl, UserMode, IoReadAccess);
}

void BuildOverUserMemory()
{
    static HeapBuffer heap(PAGE_SIZE);
    PMDL mdl = IoAllocateMdl(heap.p, 16, FALSE, FALSE, nullptr);
    // Building takes frame numbers without locking anything, which is valid only for memory that
    // cannot be paged out; heap memory does not qualify.
    MmBuildMdlForNonPagedPool(mdl);
}

void FreeContiguousTwice()
{
    PHYSICAL_ADDRESS highest;
    highest.QuadPart = 0xFFFFFFFF;
    PVOID memory = MmAllocateContiguousMemory(PAGE_SIZE, highest);
    MmFreeContiguousMemory(memory);
    // The first free is valid. By the second, the same address no longer belongs to a contiguous
    // block.
    MmFreeContiguousMemory(memory);
}

TEST_F(MdlDeathTest, DriverFaultsStopTheMachineNamingTheRoutine)
{
    struct Fault {
        void (*run)();
        // Used by EXPECT_DEATH as a regular expression that must match somewhere in the child's
        // standard error, so each text names the routine and the reason.
        const char* message;
    };
    const Fault faults[] = {
        {FreeLockedMdl, "IoFreeMdl: freeing an MDL whose pages are still locked"},
        {UnlockUnlocked, "MmUnlockPages: unlocking an MDL whose pages are not locked"},
        {LockAtDispatch, "MmProbeAndLockPages: locking user pages at IRQL 2"},
        {BuildOverUserMemory, "MmBuildMdlForNonPagedPool: building an MDL over memory that is not non-paged"},
        {FreeContiguousTwice, "MmFreeContiguousMemory: freeing an address that is not contiguous memory"},
    };
    // Each fault runs in a child process of its own, so one stop does not keep the rest from
    // running, and a fault that fails to stop is reported without ending the loop.
    for (const Fault& fault : faults)
        EXPECT_DEATH(fault.run(), fault.message);
}

} // namespace
