// Contiguous memory: runs of physical pages below 4 GiB, kept in the shared-memory file
// (so user mappings of them are real second mappings) and mapped once into system space.
#include <fcntl.h>
#include <sys/mman.h>

#include <map>

#include "ke/irql.h"
#include "mm/memory.h"

namespace kzwdm::mm {
namespace {

// Keeps the page count because callers free by address alone, and both the unmapping and the
// return of the pages need the length.
struct Allocation {
    ULONGLONG firstPage; // physical page number
    ULONGLONG pages;
};

// A page run is either in free or in backed, and an entry in live has its partner in backed.
// Neighbouring free runs are kept merged, so a large request is not refused because of an old
// split.
struct Allocator {
    std::map<ULONGLONG, ULONGLONG> free; // physical page -> count
    std::map<ULONG_PTR, Allocation> live; // system address -> allocation
    std::map<ULONGLONG, ULONGLONG> backed; // physical page -> count, of live allocations
};

// Under Lock().
Allocator& TheAllocator()
{
    static Allocator* allocator = [] {
        auto* a = new Allocator;
        // At first the whole range is a single free run.
        a->free[kContiguousBase >> PAGE_SHIFT] = (kContiguousEnd - kContiguousBase) >> PAGE_SHIFT;
        return a;
    }();
    return *allocator;
}

// Joins the returned run with free neighbours on both sides. With free runs of 2 pages at 10 and 5
// pages at 15, releasing 3 pages at 12 first joins to 5 pages at 10, then to 10 pages at 10.
// Erasing the previous entry leaves next valid, as std::map guarantees.
void Release(Allocator& a, ULONGLONG first, ULONGLONG count)
{
    auto next = a.free.lower_bound(first);
    if (next != a.free.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second == first) {
            first = previous->first;
            count += previous->second;
            a.free.erase(previous);
        }
    }
    if (next != a.free.end() && first + count == next->first) {
        count += next->second;
        a.free.erase(next);
    }
    a.free[first] = count;
}

// The first run of count pages inside [lowPage, highPage) that crosses no boundary.
bool Take(Allocator& a, ULONGLONG count, ULONGLONG lowPage, ULONGLONG highPage, ULONGLONG boundaryPages,
          ULONGLONG* first)
{
    for (auto it = a.free.begin(); it != a.free.end(); ++it) {
        ULONGLONG start = std::max(it->first, lowPage);
        if (boundaryPages) {
            if (count > boundaryPages)
                return false;
            // With a boundary of 16 pages, a start of 10 and a count of 8, the run would end at 18
            // and cross 16, so the start moves to 16. A moved start cannot cross the next
            // boundary, because count is no larger than the boundary distance.
            const ULONGLONG nextBoundary = (start / boundaryPages + 1) * boundaryPages;
            if (start + count > nextBoundary)
                start = nextBoundary;
        }
        const ULONGLONG end = std::min(it->first + it->second, highPage);
        // The numbers are unsigned, so start >= end must be tested before the subtraction, which
        // would otherwise wrap to a huge length.
        if (start >= end || end - start < count)
            continue;
        // Copied because erasing the entry invalidates it. What is left on either side goes back
        // as its own run: taking 8 pages at 16 from 20 pages at 10 leaves 6 pages at 10 and 6 at
        // 24.
        const ULONGLONG runFirst = it->first, runCount = it->second;
        a.free.erase(it);
        if (start > runFirst)
            a.free[runFirst] = start - runFirst;
        if (runFirst + runCount > start + count)
            a.free[start + count] = runFirst + runCount - start - count;
        *first = start;
        return true;
    }
    return false;
}

} // namespace

// Returns null on failure, and *physical is written only on success. highest is the last
// acceptable byte, not one past it.
PVOID AllocateContiguous(SIZE_T bytes, ULONGLONG lowest, ULONGLONG highest, ULONGLONG boundary, ULONGLONG* physical)
{
    if (bytes == 0 || bytes > (kContiguousEnd - kContiguousBase) || SharedFile() < 0)
        return nullptr;
    const ULONGLONG pages = BYTES_TO_PAGES(bytes);
    // The low limit rounds up and the high limit down to whole pages. With 4 KiB pages, a highest
    // of 0x1FFF allows page 1, but 0x1FFE does not. Limits at or past the end of the range are cut
    // off first, which also keeps highest + 1 from overflowing.
    const ULONGLONG lowPage = (lowest + PAGE_SIZE - 1) >> PAGE_SHIFT;
    const ULONGLONG highPage = highest >= kContiguousEnd ? (kContiguousEnd >> PAGE_SHIFT) : ((highest + 1) >> PAGE_SHIFT);
    if (boundary && (boundary & (boundary - 1)) != 0)
        return nullptr;
    std::unique_lock<std::shared_mutex> guard(Lock());
    Allocator& a = TheAllocator();
    ULONGLONG first;
    if (!Take(a, pages, lowPage, highPage, boundary >> PAGE_SHIFT, &first))
        return nullptr;
    // The file begins at kContiguousBase, so a physical address maps to its distance from that
    // base.
    const off_t offset = static_cast<off_t>((first << PAGE_SHIFT) - kContiguousBase);
    void* address = mmap(nullptr, pages << PAGE_SHIFT, PROT_READ | PROT_WRITE, MAP_SHARED, SharedFile(), offset);
    if (address == MAP_FAILED) {
        // The run was already taken from the free map and has to go back, or it would be lost.
        Release(a, first, pages);
        return nullptr;
    }
    const auto start = reinterpret_cast<ULONG_PTR>(address);
    a.live[start] = Allocation{first, pages};
    a.backed[first] = pages;
    View view;
    view.start = start;
    view.length = pages << PAGE_SHIFT;
    view.kind = ViewKind::Contiguous;
    view.reserved = true;
    view.pages.push_back(first);
    AddView(std::move(view));
    *physical = first << PAGE_SHIFT;
    return address;
}

// Accepts only the exact address that AllocateContiguous returned; an address inside the block
// gives false and changes nothing. The lock is held until the pages are back in the free map, so
// no new allocation can take them while they are being unmapped and cleared.
bool FreeContiguous(PVOID address)
{
    std::unique_lock<std::shared_mutex> guard(Lock());
    Allocator& a = TheAllocator();
    auto found = a.live.find(reinterpret_cast<ULONG_PTR>(address));
    if (found == a.live.end())
        return false;
    const Allocation allocation = found->second;
    a.live.erase(found);
    a.backed.erase(allocation.firstPage);
    RemoveView(reinterpret_cast<ULONG_PTR>(address), nullptr);
    munmap(address, allocation.pages << PAGE_SHIFT);
    // The file's pages go back, so the next allocation there starts zeroed.
    fallocate(SharedFile(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
              static_cast<off_t>((allocation.firstPage << PAGE_SHIFT) - kContiguousBase),
              static_cast<off_t>(allocation.pages << PAGE_SHIFT));
    Release(a, allocation.firstPage, allocation.pages);
    return true;
}

// Takes no lock itself, so the caller must hold Lock(). It steps from run to run, so a range may
// span adjoining allocations: with 4 pages at 16 and 2 at 20, pages 18 to 21 pass, while page 22
// fails. length must not be zero.
bool ContiguousBacked(ULONGLONG physical, ULONGLONG length)
{
    Allocator& a = TheAllocator();
    ULONGLONG page = physical >> PAGE_SHIFT;
    const ULONGLONG last = (physical + length - 1) >> PAGE_SHIFT;
    while (page <= last) {
        auto next = a.backed.upper_bound(page);
        if (next == a.backed.begin())
            return false;
        auto run = std::prev(next);
        if (page >= run->first + run->second)
            return false;
        page = run->first + run->second;
    }
    return true;
}

} // namespace kzwdm::mm

PVOID NTAPI MmAllocateContiguousMemorySpecifyCache(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS LowestAcceptableAddress,
                                                   PHYSICAL_ADDRESS HighestAcceptableAddress,
                                                   PHYSICAL_ADDRESS BoundaryAddressMultiple, MEMORY_CACHING_TYPE)
{
    kzwdm::RequireIrqlAtMost(APC_LEVEL, "MmAllocateContiguousMemorySpecifyCache", "allocating contiguous memory");
    // Negative values are refused before the casts, which would turn them into huge unsigned
    // addresses.
    if (LowestAcceptableAddress.QuadPart < 0 || HighestAcceptableAddress.QuadPart < LowestAcceptableAddress.QuadPart ||
        BoundaryAddressMultiple.QuadPart < 0)
        return nullptr;
    ULONGLONG physical;
    PVOID address = kzwdm::mm::AllocateContiguous(
        NumberOfBytes, static_cast<ULONGLONG>(LowestAcceptableAddress.QuadPart),
        static_cast<ULONGLONG>(HighestAcceptableAddress.QuadPart),
        static_cast<ULONGLONG>(BoundaryAddressMultiple.QuadPart), &physical);
    return address;
}

PVOID NTAPI MmAllocateContiguousMemory(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS HighestAcceptableAddress)
{
    kzwdm::RequireIrqlAtMost(APC_LEVEL, "MmAllocateContiguousMemory", "allocating contiguous memory");
    // A limit with all bits set reads as -1 in the signed QuadPart; it is replaced by the last
    // byte below 4 GiB.
    if (HighestAcceptableAddress.QuadPart < 0)
        HighestAcceptableAddress.QuadPart = 0xFFFFFFFFll;
    ULONGLONG physical;
    return kzwdm::mm::AllocateContiguous(NumberOfBytes, 0, static_cast<ULONGLONG>(HighestAcceptableAddress.QuadPart),
                                         0, &physical);
}

void NTAPI MmFreeContiguousMemory(PVOID BaseAddress)
{
    kzwdm::RequireIrqlAtMost(APC_LEVEL, "MmFreeContiguousMemory", "freeing contiguous memory");
    // Freeing the same block twice also lands here, as its entry left the live map the first time,
    // unless the address has been handed out again.
    if (!kzwdm::mm::FreeContiguous(BaseAddress))
        KzWdmRuleViolation("MmFreeContiguousMemory", "freeing an address that is not contiguous memory",
                           BAD_POOL_CALLER, reinterpret_cast<ULONG_PTR>(BaseAddress));
}

// The size and cache type passed in are ignored; the length comes from the allocation's own
// record.
void NTAPI MmFreeContiguousMemorySpecifyCache(PVOID BaseAddress, SIZE_T, MEMORY_CACHING_TYPE)
{
    kzwdm::RequireIrqlAtMost(APC_LEVEL, "MmFreeContiguousMemorySpecifyCache", "freeing contiguous memory");
    if (!kzwdm::mm::FreeContiguous(BaseAddress))
        KzWdmRuleViolation("MmFreeContiguousMemorySpecifyCache", "freeing an address that is not contiguous memory",
                           BAD_POOL_CALLER, reinterpret_cast<ULONG_PTR>(BaseAddress));
}
