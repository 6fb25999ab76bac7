// I/O space: board windows claimed in the physical address space, their mappings, the
// register accessors routed to a register window, memory windows reached as memory, and
// the faults of direct register touches and of windows gone.
#include <gtest/gtest.h>

#include <wdm.h>

#include <cstring>
#include <string>
#include <vector>

#include "kzwdm/hardware.h"

namespace {

// A register window that answers reads with a pattern of the offset and keeps a log.
class RegisterWindow : public IKzWdmBusWindow {
public:
    // Offsets count from the window's start, not from the start of a mapping.
    ULONGLONG Read(ULONGLONG offset, ULONG width) override
    {
        // An entry such as R2@260 is a two-byte read at offset 260, with the numbers in decimal.
        log.push_back("R" + std::to_string(width) + "@" + std::to_string(offset));
        // Adding the offset makes neighbouring registers answer differently, and the mask keeps
        // the low bytes of the width. A byte at 0x103 gives 0x2211 + 0x103 = 0x2314, masked to
        // 0x14. Width 8 is handled apart because shifting a 64-bit value by 64 is undefined.
        return (0x8877665544332211ull + offset) & (width == 8 ? ~0ull : ((1ull << (8 * width)) - 1));
    }
    void Write(ULONGLONG offset, ULONGLONG value, ULONG width) override
    {
        log.push_back("W" + std::to_string(width) + "@" + std::to_string(offset) + "=" + std::to_string(value));
    }
    // Null means there is no memory behind the window, so accesses have to go through Read and
    // Write.
    PVOID Memory() override { return nullptr; }

    std::vector<std::string> log;
};

// Read gives 0 and Write drops its value, so data that does get through must have travelled by the
// memory itself.
class MemoryWindow : public IKzWdmBusWindow {
public:
    explicit MemoryWindow(PVOID memory) : memory_(memory) {}
    ULONGLONG Read(ULONGLONG, ULONG) override { return 0; }
    void Write(ULONGLONG, ULONGLONG, ULONG) override {}
    PVOID Memory() override { return memory_; }

private:
    // Borrowed: whoever creates the window frees the memory, after detaching the window.
    PVOID memory_;
};

// The register window covers 0x2000 bytes from here, which leaves unclaimed space before the
// memory window. The claim tests use that gap.
constexpr ULONGLONG kRegisters = 0xD0000000ull;
constexpr ULONGLONG kMemory = 0xD1000000ull;
constexpr SIZE_T kMemoryLength = 4 * PAGE_SIZE;

PHYSICAL_ADDRESS At(ULONGLONG address)
{
    PHYSICAL_ADDRESS physical;
    // QuadPart is signed, hence the cast.
    physical.QuadPart = static_cast<LONGLONG>(address);
    return physical;
}

class IoSpace : public testing::Test {
protected:
    void SetUp() override
    {
        board_ = static_cast<PUCHAR>(KzWdmAllocateBoardMemory(kMemoryLength));
        ASSERT_NE(board_, nullptr);
        // Created here and not as a plain member, since it needs the board memory allocated just
        // above.
        memoryWindow_ = std::make_unique<MemoryWindow>(board_);
        ASSERT_EQ(KzWdmAttachBusWindow(kRegisters, 0x2000, &registers_), STATUS_SUCCESS);
        ASSERT_EQ(KzWdmAttachBusWindow(kMemory, kMemoryLength, memoryWindow_.get()), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // Both windows are detached before the board memory is freed, so no attached window refers
        // to freed memory. The window objects are members and are destroyed only after this.
        KzWdmDetachBusWindow(kRegisters);
        KzWdmDetachBusWindow(kMemory);
        KzWdmFreeBoardMemory(board_, kMemoryLength);
    }

    RegisterWindow registers_;
    std::unique_ptr<MemoryWindow> memoryWindow_;
    PUCHAR board_ = nullptr;
};

TEST_F(IoSpace, ClaimsThatOverlapOrHitHostMemoryAreRefused)
{
    RegisterWindow other;
    struct Case {
        const char* name;
        ULONGLONG base, length;
        IKzWdmBusWindow* window;
        NTSTATUS expected;
    };
    // The claim that covers another runs from 0xCFFFF000 to 0xD000F000, so neither of its ends
    // lies inside the existing one. The wrapping claim starts at 0xFFFFFFFFFFFFF000 and would end
    // at 0x1000. A claim's end is exclusive, so one starting at 0xD0002000 touches the register
    // window without overlapping it.
    const Case cases[] = {
        {"overlaps the end of a claim", kRegisters + 0x1000, 0x2000, &other, STATUS_CONFLICTING_ADDRESSES},
        {"covers a claim", kRegisters - 0x1000, 0x10000, &other, STATUS_CONFLICTING_ADDRESSES},
        {"contiguous host memory", 0x02000000ull, 0x1000, &other, STATUS_CONFLICTING_ADDRESSES},
        {"pool's physical pages", 0x100001000ull, 0x1000, &other, STATUS_CONFLICTING_ADDRESSES},
        {"length 0", 0xE0000000ull, 0, &other, STATUS_INVALID_PARAMETER},
        {"no window", 0xE0000000ull, 0x1000, nullptr, STATUS_INVALID_PARAMETER},
        {"wraps", ~0ull - 0xFFF, 0x2000, &other, STATUS_INVALID_PARAMETER},
        {"right after a claim", kRegisters + 0x2000, 0x1000, &other, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KzWdmAttachBusWindow(c.base, c.length, c.window), c.expected) << c.name;
        // The window is a local object, so a claim that succeeded must be undone before the test
        // returns.
        if (c.expected == STATUS_SUCCESS)
            KzWdmDetachBusWindow(c.base);
    }
}

TEST_F(IoSpace, MappingsMustLieInsideOneWindow)
{
    struct Case {
        const char* name;
        ULONGLONG physical;
        SIZE_T length;
        bool maps;
    };
    // The mapping past the end starts inside the window, but 0x1F00 + 0x200 = 0x2100 exceeds its
    // 0x2000 bytes. Starting inside a window is therefore not enough, and the mapping is refused
    // whole instead of being shortened.
    const Case cases[] = {
        {"inside the register window", kRegisters + 0x100, 0x40, true},
        {"the whole memory window", kMemory, kMemoryLength, true},
        {"past the register window's end", kRegisters + 0x1F00, 0x200, false},
        {"unclaimed space", 0xE0000000ull, 0x1000, false},
        {"host memory", 0x01000000ull, 0x1000, false},
        {"length 0", kRegisters, 0, false},
    };
    for (const Case& c : cases) {
        PVOID mapped = MmMapIoSpace(At(c.physical), c.length, MmNonCached);
        EXPECT_EQ(mapped != nullptr, c.maps) << c.name;
        if (mapped) {
            EXPECT_TRUE(KzWdmIsKernelAddress(mapped, c.length)) << c.name;
            // The translation gives back the exact address asked for, including an offset such as
            // 0x100 within the page.
            EXPECT_EQ(static_cast<ULONGLONG>(MmGetPhysicalAddress(mapped).QuadPart), c.physical) << c.name;
            MmUnmapIoSpace(mapped, c.length);
        }
    }
}

TEST_F(IoSpace, RegisterAccessorsBecomeTheWindowsReadsAndWrites)
{
    // The mapping starts 0x100 into the window, so an access at base + 3 is logged at window
    // offset 0x103, which is 259.
    auto* base = static_cast<PUCHAR>(MmMapIoSpace(At(kRegisters + 0x100), 0x100, MmNonCached));
    ASSERT_NE(base, nullptr);
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. Write cases
        // leave the result at 0.
        void (*access)(PUCHAR base, ULONG64* result);
        ULONG64 result;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"read a byte", [](PUCHAR b, ULONG64* r) { *r = READ_REGISTER_UCHAR(b + 3); }, (0x11 + 0x103) & 0xFF, {"R1@259"}},
        {"read a short", [](PUCHAR b, ULONG64* r) { *r = READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(b + 4)); },
         0x2211 + 0x104, {"R2@260"}},
        {"read a long", [](PUCHAR b, ULONG64* r) { *r = READ_REGISTER_ULONG(reinterpret_cast<PULONG>(b + 8)); },
         0x44332211u + 0x108, {"R4@264"}},
        {"read a quad", [](PUCHAR b, ULONG64* r) { *r = READ_REGISTER_ULONG64(reinterpret_cast<PULONG64>(b + 16)); },
         0x8877665544332211ull + 0x110, {"R8@272"}},
        {"write a byte", [](PUCHAR b, ULONG64*) { WRITE_REGISTER_UCHAR(b, 0x5A); }, 0, {"W1@256=90"}},
        {"write a long",
         [](PUCHAR b, ULONG64*) { WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(b + 0x20), 0xDEADBEEF); }, 0,
         {"W4@288=3735928559"}},
        {"write a quad",
         [](PUCHAR b, ULONG64*) { WRITE_REGISTER_ULONG64(reinterpret_cast<PULONG64>(b + 0x28), 1ull << 40); }, 0,
         {"W8@296=1099511627776"}},
        {"read a buffer from one port",
         [](PUCHAR b, ULONG64* r) {
             ULONG values[3] = {};
             // The buffer accessor reads the same register for each element and does not advance
             // the address, hence three entries at 0x130 = 304. The result is the middle value
             // only if the first and last agree, so a differing element shows up as 0.
             READ_REGISTER_BUFFER_ULONG(reinterpret_cast<PULONG>(b + 0x30), values, 3);
             *r = values[0] == values[2] ? values[1] : 0;
         },
         0x44332211u + 0x130, {"R4@304", "R4@304", "R4@304"}},
        {"write a buffer to one port",
         [](PUCHAR b, ULONG64*) {
             USHORT values[2] = {7, 9};
             // Both values go to 0x140 = 320 in array order, as a device's FIFO port needs.
             WRITE_REGISTER_BUFFER_USHORT(reinterpret_cast<PUSHORT>(b + 0x40), values, 2);
         },
         0, {"W2@320=7", "W2@320=9"}},
    };
    for (const Case& c : cases) {
        // The log is shared by all cases, so each starts with an empty one.
        registers_.log.clear();
        ULONG64 result = 0;
        c.access(base, &result);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(registers_.log, c.log) << c.name;
    }
    MmUnmapIoSpace(base, 0x100);
}

TEST_F(IoSpace, AMemoryWindowIsReachedAsMemoryAndMapsIntoAUserProcess)
{
    auto* mapped = static_cast<PUCHAR>(MmMapIoSpace(At(kMemory + PAGE_SIZE), 2 * PAGE_SIZE, MmNonCached));
    ASSERT_NE(mapped, nullptr);
    EXPECT_NE(mapped, board_ + PAGE_SIZE); // a second mapping of the board's memory
    // Written through the board's own address and read through the mapping, which shows that both
    // views share the same pages.
    board_[PAGE_SIZE + 10] = 0x42;
    EXPECT_EQ(mapped[10], 0x42);
    // The accessors work on memory windows too, but here they store straight to memory. The value
    // is then read back through the board's address.
    WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(mapped + 0x100), 0x01020304);
    ULONG value;
    std::memcpy(&value, board_ + PAGE_SIZE + 0x100, sizeof value);
    EXPECT_EQ(value, 0x01020304u);
    EXPECT_EQ(READ_REGISTER_UCHAR(mapped + 10), 0x42);
    EXPECT_TRUE(registers_.log.empty());

    // The I/O-space mapping's MDL, mapped into the caller, is one more view of it.
    PMDL mdl = IoAllocateMdl(mapped, 2 * PAGE_SIZE, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    EXPECT_TRUE(mdl->MdlFlags & MDL_IO_SPACE);
    // The page frames name bus addresses. The mapping begins one page into the window, so its
    // second page is at 0xD1002000.
    EXPECT_EQ(ULONGLONG{MmGetMdlPfnArray(mdl)[1]} << PAGE_SHIFT, kMemory + 2 * PAGE_SIZE);
    auto* user =
        static_cast<PUCHAR>(MmMapLockedPagesSpecifyCache(mdl, UserMode, MmWriteCombined, nullptr, FALSE,
                                                         NormalPagePriority));
    ASSERT_NE(user, nullptr);
    EXPECT_FALSE(KzWdmIsKernelAddress(user, 1));
    // The view begins at the board's second page, so its own second page is the board's third.
    user[PAGE_SIZE] = 0x99;
    EXPECT_EQ(board_[2 * PAGE_SIZE], 0x99);
    EXPECT_EQ(user[10], 0x42);
    // Undone in reverse order: the user view depends on the MDL, and the MDL describes the
    // I/O-space mapping.
    MmUnmapLockedPages(user, mdl);
    IoFreeMdl(mdl);
    MmUnmapIoSpace(mapped, 2 * PAGE_SIZE);
}

TEST_F(IoSpace, AWindowOverOtherMemoryIsReachedAtThatMemory)
{
    // Pool memory behind a window: the mapping is the memory itself, and its pages are
    // named by the window's physical addresses, not the pool's.
    auto* pool = static_cast<PUCHAR>(ExAllocatePoolZero(NonPagedPool, 3 * PAGE_SIZE, KZ_POOL_TAG('K', 'M', 's', 't')));
    ASSERT_NE(pool, nullptr);
    MemoryWindow window(pool);
    constexpr ULONGLONG kBase = 0xD2000000ull;
    ASSERT_EQ(KzWdmAttachBusWindow(kBase, 3 * PAGE_SIZE, &window), STATUS_SUCCESS);
    auto* mapped = static_cast<PUCHAR>(MmMapIoSpace(At(kBase + 0x40), 2 * PAGE_SIZE, MmNonCached));
    // Unlike board memory, which got a second mapping in the test before, pool memory is reached
    // at its own address plus the offset 0x40.
    EXPECT_EQ(mapped, pool + 0x40);
    EXPECT_EQ(static_cast<ULONGLONG>(MmGetPhysicalAddress(mapped + PAGE_SIZE).QuadPart), kBase + 0x40 + PAGE_SIZE);
    PMDL mdl = IoAllocateMdl(mapped, 2 * PAGE_SIZE, FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    // A page frame carries no byte offset, so 0xD2000040 is rounded down to 0xD2000000 for the
    // comparison.
    EXPECT_EQ(ULONGLONG{MmGetMdlPfnArray(mdl)[0]} << PAGE_SHIFT, (kBase + 0x40) & ~ULONGLONG{PAGE_SIZE - 1});
    IoFreeMdl(mdl);
    // A second mapping of the same range shares the first; each is unmapped in turn.
    EXPECT_EQ(MmMapIoSpace(At(kBase + 0x40), 2 * PAGE_SIZE, MmNonCached), mapped);
    MmUnmapIoSpace(mapped, 2 * PAGE_SIZE);
    // One of the two mappings is still held, so the address has to stay valid after the first
    // unmap.
    EXPECT_TRUE(KzWdmIsKernelAddress(mapped, 1));
    MmUnmapIoSpace(mapped, 2 * PAGE_SIZE);
    // The window is detached before its pool memory is freed, and before the local window object
    // goes out of scope.
    KzWdmDetachBusWindow(kBase);
    ExFreePoolWithTag(pool, KZ_POOL_TAG('K', 'M', 's', 't'));
}

class IoSpaceDeathTest : public IoSpace {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        IoSpace::SetUp();
    }
};

TEST_F(IoSpaceDeathTest, TouchingRegistersDirectlyFaults)
{
    // Volatile keeps the compiler from dropping the read below, whose value is not used.
    auto* base = static_cast<volatile ULONG*>(MmMapIoSpace(At(kRegisters), 0x1000, MmNonCached));
    ASSERT_NE(base, nullptr);
    // The fault comes from the access itself, so the empty pattern accepts whatever the dying
    // process prints.
    EXPECT_DEATH(static_cast<void>(base[1]), "");
    MmUnmapIoSpace(const_cast<ULONG*>(base), 0x1000);
}

TEST_F(IoSpaceDeathTest, RegistersOfADetachedWindowStopTheMachine)
{
    // Mapping and detaching happen in the child process only. In the parent the window stays
    // attached, and TearDown detaches it as usual.
    EXPECT_DEATH(
        {
            auto* base = static_cast<PULONG>(MmMapIoSpace(At(kRegisters), 0x1000, MmNonCached));
            KzWdmDetachBusWindow(kRegisters);
            READ_REGISTER_ULONG(base);
        },
        "READ_REGISTER_ULONG: touching the registers of a window that is no longer attached");
}

} // namespace
