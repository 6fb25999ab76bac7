// Pool memory. The kernel's arena is one reserved address range, apart from every user
// allocation; blocks are carved from it in power-of-two sizes and reused through one
// free list per size. Each block starts with a header (tag, kind, requested size) and
// the bytes past the requested size, and whole freed blocks, are poisoned for the
// address sanitizer, so overruns and uses after free are caught.
#include <sys/mman.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "ke/irql.h"
#include "kzwdm/ex.h"
#include "mm/memory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define KZ_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define KZ_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#define KZ_LEAK_ROOT(address, size) __lsan_register_root_region(address, size)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
// Clang announces the sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__. The test
// is nested because a preprocessor without __has_feature could not parse the call in the same
// condition.
#define KZ_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define KZ_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#define KZ_LEAK_ROOT(address, size) __lsan_register_root_region(address, size)
#endif
#endif
#ifndef KZ_POISON
// Without the sanitizer the macros do nothing but still mention their arguments, so variables used
// only for them raise no warnings.
#define KZ_POISON(address, size) ((void)(address), (void)(size))
#define KZ_UNPOISON(address, size) ((void)(address), (void)(size))
#define KZ_LEAK_ROOT(address, size) ((void)(address), (void)(size))
#endif

namespace {

constexpr SIZE_T kArenaSize = SIZE_T{16} << 30;
constexpr unsigned kMinimumClass = 6; // 64 bytes
// Indexes run from 0 to 34. The largest request, 8 GiB plus the 48-byte header, rounds up to class
// 34 (16 GiB), so ClassOf stays inside the free array; raising the size limit in Allocate means
// checking this too.
constexpr unsigned kClassCount = 35;  // up to the arena's size
constexpr SIZE_T kReleaseThreshold = 64 * 1024;
// The leak checker scans the arena's used part for pointers to heap memory (kernel
// objects hold heap-allocated parts); it learns of the arena in chunks as it grows.
constexpr SIZE_T kScanChunk = SIZE_T{64} << 20;
constexpr ULONG64 kLive = 0x4B5A504F4F4C4C56ull;
constexpr ULONG64 kFree = 0x4B5A504F4F4C4652ull;
// Masked out wherever tags are compared or counted, so two tags that differ in this bit alone are
// treated as the same.
constexpr ULONG kProtectedBit = 0x80000000u;

struct alignas(16) BlockHeader {
    ULONG64 magic;
    ULONG tag;
    ULONG paged;
    SIZE_T size;
    // A live block stores its size class here, a free one its link in the free list. Writing one
    // destroys the other.
    union {
        ULONG64 sizeClass;
        BlockHeader* next;
    };
    ULONG64 reserved;
};
static_assert(sizeof(BlockHeader) == 48);

// The lock guards used, the free lists and the statistics; base is set once at creation and does
// not change. Slots of free below kMinimumClass stay empty.
struct Arena {
    std::mutex lock;
    PUCHAR base = nullptr;
    SIZE_T used = 0;
    BlockHeader* free[kClassCount] = {};
    std::unordered_map<ULONG, KZ_WDM_POOL_USAGE> tags;
    KZ_WDM_POOL_USAGE total{};
};

Arena& TheArena()
{
    static Arena* arena = [] {
        auto* a = new Arena;
        // Reserves the range without committing memory; the host supplies pages as they are
        // touched. If it fails, base stays null and every allocation returns null.
        void* base = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        a->base = base == MAP_FAILED ? nullptr : static_cast<PUCHAR>(base);
        return a;
    }();
    return *arena;
}

// Finds the smallest power of two that holds header and body. A 16-byte request needs 64 bytes and
// gets class 6; 17 bytes need 65 and get class 7; 100 bytes need 148 and get class 8 (256 bytes).
unsigned ClassOf(SIZE_T total)
{
    unsigned sizeClass = kMinimumClass;
    while ((SIZE_T{1} << sizeClass) < total)
        ++sizeClass;
    return sizeClass;
}

// The low bit of the pool type tells paged (1, 5) from non-paged (0, 4, 512).
bool IsPaged(POOL_TYPE type) { return (static_cast<int>(type) & 1) != 0; }

bool IsKnown(POOL_TYPE type)
{
    switch (type) {
    case NonPagedPool:
    case PagedPool:
    case NonPagedPoolMustSucceed:
    case NonPagedPoolCacheAligned:
    case PagedPoolCacheAligned:
    case NonPagedPoolCacheAlignedMustS:
    case NonPagedPoolNx:
    case NonPagedPoolNxCacheAligned:
        return true;
    default:
        return false;
    }
}

// Paged pool stops at APC_LEVEL because a page fault cannot be served at DISPATCH_LEVEL.
void RequireLevel(bool paged, const char* routine)
{
    kzwdm::RequireIrqlAtMost(paged ? APC_LEVEL : DISPATCH_LEVEL, routine,
                             paged ? "using paged pool" : "using non-paged pool");
}

PVOID Allocate(bool paged, SIZE_T size, ULONG tag, bool zero, const char* routine)
{
    RequireLevel(paged, routine);
    Arena& arena = TheArena();
    // Tested before the header size is added, so a huge request cannot wrap around to a small
    // class. A size of 0 passes and gets a 64-byte block.
    if (!arena.base || size > kArenaSize / 2)
        return nullptr;
    const unsigned sizeClass = ClassOf(sizeof(BlockHeader) + size);
    const SIZE_T capacity = SIZE_T{1} << sizeClass;
    BlockHeader* block;
    {
        std::lock_guard<std::mutex> guard(arena.lock);
        if (arena.free[sizeClass]) {
            block = arena.free[sizeClass];
            KZ_UNPOISON(block, sizeof(BlockHeader));
            arena.free[sizeClass] = block->next;
        } else {
            // Blocks are neither split nor merged, so an exhausted arena returns null here even if
            // other classes have free blocks.
            if (arena.used + capacity > kArenaSize)
                return nullptr;
            block = reinterpret_cast<BlockHeader*>(arena.base + arena.used);
            // Both counts round up, so each chunk is registered when the first block reaches into
            // it. From an empty arena, a 256-byte block moves the count from 0 to 1 and registers
            // chunk 0; a 128 MiB block after it moves the count to 3 and registers chunks 1 and 2.
            const SIZE_T chunksBefore = (arena.used + kScanChunk - 1) / kScanChunk;
            arena.used += capacity;
            const SIZE_T chunksAfter = (arena.used + kScanChunk - 1) / kScanChunk;
            for (SIZE_T chunk = chunksBefore; chunk < chunksAfter; ++chunk)
                KZ_LEAK_ROOT(arena.base + chunk * kScanChunk, kScanChunk);
        }
        block->magic = kLive;
        block->tag = tag;
        block->paged = paged ? 1 : 0;
        block->size = size;
        block->sizeClass = sizeClass;
        KZ_WDM_POOL_USAGE& usage = arena.tags[tag & ~kProtectedBit];
        // Counts the requested size and not the capacity: a 100-byte request adds 100, though it
        // occupies 256. Free subtracts the same stored size.
        ++usage.LiveBlocks, usage.LiveBytes += size, ++usage.Allocations;
        ++arena.total.LiveBlocks, arena.total.LiveBytes += size, ++arena.total.Allocations;
    }
    PUCHAR body = reinterpret_cast<PUCHAR>(block + 1);
    KZ_UNPOISON(body, size);
    // For 100 bytes in a 256-byte block, the 108 bytes after the body become poisoned, so the
    // first byte past the request is already caught.
    KZ_POISON(body + size, capacity - sizeof(BlockHeader) - size);
    // The block is off the free list, so it can be filled without the lock. Zeroing is needed even
    // though fresh pages are zero, since a reused block carries the 0xDD fill; otherwise 0xCD
    // makes reads of unset memory stand out.
    if (zero)
        std::memset(body, 0, size);
    else
        std::memset(body, 0xCD, size);
    return body;
}

BlockHeader* BlockOf(PVOID p, const char* routine)
{
    Arena& arena = TheArena();
    const auto address = reinterpret_cast<PUCHAR>(p);
    // Bodies lie 48 bytes past a multiple of 64 from the base, so other offsets are rejected
    // before any header is read. An address inside a large block can still pass, which is why the
    // magic is checked as well.
    if (!arena.base || address < arena.base + sizeof(BlockHeader) || address >= arena.base + arena.used ||
        (address - arena.base - sizeof(BlockHeader)) % (SIZE_T{1} << kMinimumClass) != 0)
        KzWdmRuleViolation(routine, "freeing an address that is not a pool block", BAD_POOL_CALLER, 7,
                           reinterpret_cast<ULONG_PTR>(p));
    auto* block = reinterpret_cast<BlockHeader*>(address) - 1;
    if (block->magic == kFree)
        KzWdmRuleViolation(routine, "freeing a pool block twice", BAD_POOL_CALLER, 7, reinterpret_cast<ULONG_PTR>(p));
    if (block->magic != kLive)
        KzWdmRuleViolation(routine, "freeing an address that is not a pool block", BAD_POOL_CALLER, 7,
                           reinterpret_cast<ULONG_PTR>(p));
    return block;
}

void Free(PVOID p, bool checkTag, ULONG tag, const char* routine)
{
    if (!p)
        KzWdmRuleViolation(routine, "freeing a null pointer", BAD_POOL_CALLER, 0x46);
    BlockHeader* block = BlockOf(p, routine);
    // The level rule follows the pool kind recorded at allocation, as the caller does not name it
    // when freeing.
    RequireLevel(block->paged != 0, routine);
    if (checkTag && (block->tag & ~kProtectedBit) != (tag & ~kProtectedBit))
        KzWdmRuleViolation(routine, "freeing a pool block with another tag than it was allocated with",
                           BAD_POOL_CALLER, reinterpret_cast<ULONG_PTR>(p), block->tag);
    Arena& arena = TheArena();
    // Must be read before the block is linked into the free list, because next shares its storage.
    const unsigned sizeClass = static_cast<unsigned>(block->sizeClass);
    const SIZE_T capacity = SIZE_T{1} << sizeClass;
    PUCHAR body = reinterpret_cast<PUCHAR>(block + 1);
    // The tail past the requested size is still poisoned from Allocate; the whole body is opened
    // for the fill and then closed again.
    KZ_UNPOISON(body, capacity - sizeof(BlockHeader));
    std::memset(body, 0xDD, block->size);
    if (capacity >= kReleaseThreshold) {
        // The whole pages inside a large block go back to the host.
        const ULONG_PTR first = ALIGN_UP_BY(reinterpret_cast<ULONG_PTR>(body), PAGE_SIZE);
        // Rounding inward keeps the page with the header. With 4 KiB pages, a 64 KiB block that
        // starts on a page boundary gives back bytes 4096 to 65536. Those pages read as zero
        // afterwards, so the 0xDD fill survives just in the parts that stay.
        const ULONG_PTR end = ALIGN_DOWN_BY(reinterpret_cast<ULONG_PTR>(block) + capacity, PAGE_SIZE);
        if (end > first)
            madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
    }
    // The header stays readable, because BlockOf needs its magic to recognise a second free.
    KZ_POISON(body, capacity - sizeof(BlockHeader));
    std::lock_guard<std::mutex> guard(arena.lock);
    KZ_WDM_POOL_USAGE& usage = arena.tags[block->tag & ~kProtectedBit];
    --usage.LiveBlocks, usage.LiveBytes -= block->size, ++usage.Frees;
    --arena.total.LiveBlocks, arena.total.LiveBytes -= block->size, ++arena.total.Frees;
    block->magic = kFree;
    // Freed blocks go to the front, so the next allocation of this class gets the one freed last.
    block->next = arena.free[sizeClass];
    arena.free[sizeClass] = block;
}

} // namespace

PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag)
{
    if (!IsKnown(poolType))
        return nullptr;
    return Allocate(IsPaged(poolType), numberOfBytes, tag, false, "ExAllocatePoolWithTag");
}

PVOID NTAPI ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes)
{
    if (!IsKnown(poolType))
        return nullptr;
    // Callers give no tag, so these blocks share one fixed tag in the statistics, and
    // ExFreePoolWithTag accepts them with that tag alone.
    return Allocate(IsPaged(poolType), numberOfBytes, KZ_POOL_TAG('N', 'o', 'n', 'e'), false, "ExAllocatePool");
}

PVOID NTAPI ExAllocatePoolZero(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag)
{
    if (!IsKnown(poolType))
        return nullptr;
    return Allocate(IsPaged(poolType), numberOfBytes, tag, true, "ExAllocatePoolZero");
}

PVOID NTAPI ExAllocatePool2(POOL_FLAGS flags, SIZE_T numberOfBytes, ULONG tag)
{
    constexpr POOL_FLAGS kKnown = POOL_FLAG_USE_QUOTA | POOL_FLAG_UNINITIALIZED | POOL_FLAG_CACHE_ALIGNED |
                                  POOL_FLAG_RAISE_ON_FAILURE | POOL_FLAG_NON_PAGED | POOL_FLAG_NON_PAGED_EXECUTE |
                                  POOL_FLAG_PAGED;
    // Exactly one of the three kinds must be set: none, or two together such as non-paged and
    // paged, returns null, as does an unknown flag.
    const POOL_FLAGS kind = flags & (POOL_FLAG_NON_PAGED | POOL_FLAG_NON_PAGED_EXECUTE | POOL_FLAG_PAGED);
    if ((flags & ~kKnown) != 0 ||
        (kind != POOL_FLAG_NON_PAGED && kind != POOL_FLAG_NON_PAGED_EXECUTE && kind != POOL_FLAG_PAGED))
        return nullptr;
    // Zeroing is the default here and is turned off by a flag, the reverse of
    // ExAllocatePoolWithTag, which fills with 0xCD.
    return Allocate(kind == POOL_FLAG_PAGED, numberOfBytes, tag, (flags & POOL_FLAG_UNINITIALIZED) == 0,
                    "ExAllocatePool2");
}

void NTAPI ExFreePoolWithTag(PVOID p, ULONG tag) { Free(p, true, tag, "ExFreePoolWithTag"); }

// Skips the tag comparison, so it accepts blocks of any tag; the address, double free and IRQL
// checks still apply.
void NTAPI ExFreePool(PVOID p) { Free(p, false, 0, "ExFreePool"); }

// The arena for the memory manager, which gives its pages physical addresses.
void kzwdm::mm::PoolArena(PUCHAR* base, SIZE_T* used)
{
    Arena& arena = TheArena();
    std::lock_guard<std::mutex> guard(arena.lock);
    *base = arena.base;
    *used = arena.used;
}

// The arena, and the memory manager's system-space views (contiguous memory, mappings of
// locked pages, I/O space).
BOOLEAN KzWdmIsKernelAddress(const VOID* address, SIZE_T length)
{
    Arena& arena = TheArena();
    const auto start = reinterpret_cast<ULONG_PTR>(address);
    const auto base = reinterpret_cast<ULONG_PTR>(arena.base);
    // Compares length with the room left, because start + length could wrap around. The whole
    // reserved range counts, even parts not yet handed out, so callers such as HeaderOf must still
    // check what they find there.
    if (arena.base && start >= base && start < base + kArenaSize)
        return length <= base + kArenaSize - start;
    std::shared_lock<std::shared_mutex> guard(kzwdm::mm::Lock());
    return kzwdm::mm::InKernelView(start, length) ? TRUE : FALSE;
}

void KzWdmQueryPoolTag(ULONG tag, PKZ_WDM_POOL_USAGE usage)
{
    Arena& arena = TheArena();
    std::lock_guard<std::mutex> guard(arena.lock);
    // Uses find so that asking about an unknown tag returns zeros without adding an entry for it.
    auto found = arena.tags.find(tag & ~kProtectedBit);
    *usage = found == arena.tags.end() ? KZ_WDM_POOL_USAGE{} : found->second;
}

void KzWdmQueryPoolTotal(PKZ_WDM_POOL_USAGE usage)
{
    Arena& arena = TheArena();
    std::lock_guard<std::mutex> guard(arena.lock);
    *usage = arena.total;
}
