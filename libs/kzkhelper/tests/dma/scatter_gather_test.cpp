// Memory buffers and scatter-gather lists in the kernel: buffers locked and mapped, the
// rewrite of system lists into the board's element format (over a scripted adapter and
// over the kernel's own adapter), the block pool and the life of a list.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KzkMemoryBuffer.h"
#include "KzkScatterGather.h"
#include "KzkTestMachine.h"
#include "kzwdm/hardware.h"

namespace {

// Checks how memory is locked, described to the board and given back. For most tests a scripted
// adapter replaces the kernel's: BuildList asks it for a system list, Get passes the elements set
// by the test to the caller's routine, and the result is a list of packed board elements in a
// block from the manager's pool. Releasing the list, deleting its buffer or ending the manager
// returns the system list through Put. A manager has to be initialized before it makes buffers,
// and it goes away before the memory they describe.
const char* const kDevice = "ROOT\\KZKDMATEST\\0000";

// An adapter whose scatter-gather lists a test writes: it hands the routine the elements
// given and records what the buffer asked for and gave back.
struct SScriptedAdapter;

// The adapter object the buffers see, with the way back to its script.
struct SAdapterObject {
    // Must stay the first member: Of casts the adapter pointer straight back to this struct.
    DMA_ADAPTER adapter;
    SScriptedAdapter* owner;
};

// Holds pointers into itself, set by the constructor, so it must not be copied or moved.
struct SScriptedAdapter {
    SAdapterObject object{};
    DMA_OPERATIONS operations{};
    std::vector<SCATTER_GATHER_ELEMENT> elements;
    // The lists handed out and not yet given back.
    std::set<PSCATTER_GATHER_LIST> lists;
    // A failing status makes Get refuse without calling the routine.
    NTSTATUS answer = STATUS_SUCCESS;
    int gets = 0;
    int puts = 0;
    BOOLEAN lastDirection = FALSE;
    BOOLEAN putDirection = FALSE;
    KIRQL getIrql = PASSIVE_LEVEL;

    SScriptedAdapter()
    {
        // Only the two list operations are filled in. The others stay null, so the tests depend on
        // the buffers using no further adapter call.
        object.adapter.DmaOperations = &operations;
        object.owner = this;
        operations.GetScatterGatherList = &Get;
        operations.PutScatterGatherList = &Put;
    }
    static SScriptedAdapter* Of(PDMA_ADAPTER adapter) { return reinterpret_cast<SAdapterObject*>(adapter)->owner; }
    // Calls the routine before returning, so the system list has been delivered by the time the
    // caller sees the status.
    static NTSTATUS Get(PDMA_ADAPTER adapter, PDEVICE_OBJECT device, PMDL, PVOID, ULONG, PDRIVER_LIST_CONTROL routine,
                        PVOID context, BOOLEAN writeToDevice)
    {
        SScriptedAdapter* self = Of(adapter);
        ++self->gets;
        self->lastDirection = writeToDevice;
        self->getIrql = KeGetCurrentIrql();
        if (!NT_SUCCESS(self->answer))
            return self->answer;
        size_t bytes = sizeof(SCATTER_GATHER_LIST) + self->elements.size() * sizeof(SCATTER_GATHER_ELEMENT);
        auto* list = static_cast<PSCATTER_GATHER_LIST>(std::calloc(1, bytes));
        // The list is allocated with its elements behind the header and zeroed, so the reserved
        // fields are 0.
        list->NumberOfElements = static_cast<ULONG>(self->elements.size());
        std::copy(self->elements.begin(), self->elements.end(), list->Elements);
        // Recorded before the routine runs, so a list given back from inside it would already be
        // known.
        self->lists.insert(list);
        routine(device, nullptr, list, context);
        return STATUS_SUCCESS;
    }
    static void Put(PDMA_ADAPTER adapter, PSCATTER_GATHER_LIST list, BOOLEAN writeToDevice)
    {
        SScriptedAdapter* self = Of(adapter);
        ++self->puts;
        self->putDirection = writeToDevice;
        // Only lists it gave, each once.
        EXPECT_EQ(self->lists.erase(list), 1u);
        std::free(list);
    }
};

// Puts the scripted adapter behind the virtual Adapter(). Buffers are deleted in this class's
// destructor because in the base's one the override would no longer be in effect.
class CScriptedManager : public CKzkScatterGatherManager {
public:
    explicit CScriptedManager(SScriptedAdapter* adapter) : CKzkScatterGatherManager(nullptr), m_adapter(adapter) {}
    // Lists go back to this adapter while it is still the one answering.
    ~CScriptedManager() override { DeleteAllBuffers(); }
    _DMA_ADAPTER* Adapter() override { return &m_adapter->object.adapter; }

private:
    SScriptedAdapter* m_adapter;
};

SCATTER_GATHER_ELEMENT Element(ULONGLONG address, ULONG length)
{
    SCATTER_GATHER_ELEMENT element{};
    element.Address.QuadPart = static_cast<LONGLONG>(address);
    element.Length = length;
    return element;
}

class ScatterGatherTest : public CKzkMachineTest {
protected:
    // Leaves an initialized manager and one page of pool memory wrapped in a system buffer. The
    // scripted elements need not describe that page; it only gives the manager something to build
    // a list for.
    void SetUp() override
    {
        CKzkMachineTest::SetUp();
        AddService("kzkDmaTest", KZK_DMA_TEST_DRIVER);
        // Added, not started: the adapter needs only the physical device.
        AddDevice(kDevice, "kzkDmaTest", {}, false);
        Boot();
        m_manager = new CScriptedManager(&m_adapter);
        ASSERT_NE(m_manager, nullptr);
        ASSERT_EQ(m_manager->State(), static_cast<ULONG>(keKzkSgNew));
        SKzkTransferConfig config{};
        config.physicalDevice = KzMachineGetPhysicalDevice(kDevice);
        ASSERT_TRUE(m_manager->Initialize(&config));
        m_memory = KzkAllocatePool(PAGE_SIZE);
        m_system = new CKzkSystemBuffer(m_memory, PAGE_SIZE);
        ASSERT_NE(m_system->GetSystemAddress(), nullptr);
    }
    // Goes from user to used: the manager's buffers refer to m_system, which in turn describes
    // m_memory. A test that ended the manager itself leaves a null pointer, which delete ignores.
    void TearDown() override
    {
        delete m_manager;
        delete m_system;
        KzkFreePool(m_memory);
        CKzkMachineTest::TearDown();
    }

    SScriptedAdapter m_adapter;
    CScriptedManager* m_manager = nullptr;
    PVOID m_memory = nullptr;
    CKzkSystemBuffer* m_system = nullptr;
};

// Both lists hold pairs of physical address and length.
struct SConversionCase {
    const char* label;
    std::vector<std::pair<ULONGLONG, ULONG>> system;
    std::vector<std::pair<ULONGLONG, ULONG>> board;
};

class ConversionTest : public ScatterGatherTest, public testing::WithParamInterface<SConversionCase> {};

TEST_P(ConversionTest, SystemListBecomesTheBoardsElements)
{
    for (const auto& [address, length] : GetParam().system)
        m_adapter.elements.push_back(Element(address, length));
    CKzkScatterGatherBufferWin* buffer = m_manager->CreateBufferFromMemory(m_system);
    ASSERT_NE(buffer, nullptr);
    ULONG size = 0;
    ULONGLONG physical = 0;
    PVOID system = nullptr;
    // Returns the list's length in words and both addresses of the block that holds it. FALSE is
    // the direction from the board to memory.
    ASSERT_EQ(buffer->BuildList(&size, &physical, &system, FALSE), STATUS_SUCCESS);
    const auto& board = GetParam().board;
    EXPECT_EQ(size, board.size() * 3);
    ASSERT_NE(system, nullptr);
    // The two addresses must name the same block: the board is given the physical one, while the
    // test reads through the other.
    EXPECT_EQ(physical, static_cast<ULONGLONG>(MmGetPhysicalAddress(system).QuadPart));
    // The whole block has to lie below 4 GiB, not only its start.
    EXPECT_LT(physical + kKzkSgBlockSize, 0x100000000ull);
    // Packed records: read by copy.
    std::vector<SKzkSgElement> elements(board.size() + 1);
    // Copies one element more than expected, to see that what follows the list is zero.
    std::memcpy(elements.data(), system, elements.size() * sizeof(SKzkSgElement));
    for (size_t i = 0; i < board.size(); ++i) {
        // Copied into locals because the fields of a packed record can't be bound to the
        // references EXPECT_EQ takes.
        ULONGLONG address = elements[i].address;
        ULONG length = elements[i].length;
        EXPECT_EQ(address, board[i].first) << i;
        EXPECT_EQ(length, board[i].second) << i;
    }
    // The rest of the block is clear.
    ULONGLONG restAddress = elements[board.size()].address;
    ULONG restLength = elements[board.size()].length;
    EXPECT_EQ(restAddress, 0u);
    EXPECT_EQ(restLength, 0u);
    m_manager->DeleteBuffer(buffer);
    // The list was still held when the buffer was deleted, so the deletion gave it back.
    EXPECT_EQ(m_adapter.puts, 1);
}

// An element may be up to 0x1FFFF bytes long; a longer one is cut into pieces of 0x1F000 and a
// rest. So 0x30000 at 0x10000000 becomes 0x1F000 there and 0x11000 at 0x1001F000. An element that
// begins where the one before it ends is merged if the sum fits: 0x1000 + 0x1000 does, 0x1F000 +
// 0x1000 = 0x20000 does not. The list's order is the order of the data, so an element lying just
// below its predecessor stays separate.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionTest,
    testing::Values(
        SConversionCase{"LongElementInTwo", {{0x10000000, 0x30000}}, {{0x10000000, 0x1F000}, {0x1001F000, 0x11000}}},
        SConversionCase{"LongerElementInThree",
                        {{0x20000000, 0x50000}},
                        {{0x20000000, 0x1F000}, {0x2001F000, 0x1F000}, {0x2003E000, 0x12000}}},
        SConversionCase{"AdjacentElementsMerge", {{0x30000000, 0x1000}, {0x30001000, 0x1000}}, {{0x30000000, 0x2000}}},
        SConversionCase{"ApartElementsStay",
                        {{0x30000000, 0x1000}, {0x30003000, 0x1000}, {0x30002000, 0x1000}},
                        {{0x30000000, 0x1000}, {0x30003000, 0x1000}, {0x30002000, 0x1000}}},
        SConversionCase{"AdjacentTooLongToMerge",
                        {{0x40000000, 0x1F000}, {0x4001F000, 0x1000}},
                        {{0x40000000, 0x1F000}, {0x4001F000, 0x1000}}},
        SConversionCase{"ExactLimitStaysWhole", {{0x50000000, 0x1FFFF}}, {{0x50000000, 0x1FFFF}}},
        SConversionCase{"AboveFourGiB", {{0x812345000ull, 0x800}}, {{0x812345000ull, 0x800}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ScatterGatherTest, ListIsBuiltForTheDirectionAndKeptUntilReleased)
{
    // Gaps between the three addresses rule out merging, hence nine words.
    m_adapter.elements = {Element(0x10000000, 0x1000), Element(0x10005000, 0x1000), Element(0x10009000, 0x1000)};
    CKzkScatterGatherBufferWin* buffer = m_manager->CreateBufferFromMemory(m_system);
    ASSERT_NE(buffer, nullptr);
    ULONG size = 0;
    for (BOOLEAN direction : {TRUE, FALSE}) {
        ASSERT_EQ(buffer->BuildList(&size, nullptr, nullptr, direction), STATUS_SUCCESS);
        EXPECT_EQ(size, 9u);
        EXPECT_EQ(m_adapter.lastDirection, direction);
        // GetScatterGatherList has to be called at DISPATCH_LEVEL, so BuildList raises the IRQL
        // and must lower it again before it returns.
        EXPECT_EQ(m_adapter.getIrql, DISPATCH_LEVEL);
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        // The transfer still runs: the system list and the block stay with the buffer.
        EXPECT_EQ(m_adapter.puts, direction ? 0 : 1);
        EXPECT_TRUE(buffer->HoldsList());
        EXPECT_EQ(m_manager->FreeBlockCount(), kKzkSgBlockCount - 1);
        // A second list while one is held is refused.
        EXPECT_EQ(buffer->BuildList(&size, nullptr, nullptr, direction), STATUS_UNSUCCESSFUL);
        // The refused call clears the size, so a caller can't go on with the length of the earlier
        // list.
        EXPECT_EQ(size, 0u);
        buffer->ReleaseList();
        // A list must be given back with the direction it was requested for.
        EXPECT_EQ(m_adapter.putDirection, direction);
        EXPECT_FALSE(buffer->HoldsList());
        EXPECT_EQ(m_manager->FreeBlockCount(), kKzkSgBlockCount);
    }
    EXPECT_EQ(m_adapter.puts, 2);
    m_manager->DeleteBuffer(buffer);
}

TEST_F(ScatterGatherTest, FortyNinthListWaitsForABlock)
{
    m_adapter.elements = {Element(0x10000000, 0x1000)};
    std::vector<CKzkScatterGatherBufferWin*> buffers;
    ULONG size = 0;
    // Makes one buffer more than there are blocks. Creating a buffer takes no block; BuildList
    // does.
    for (ULONG i = 0; i <= kKzkSgBlockCount; ++i) {
        buffers.push_back(m_manager->CreateBufferFromMemory(m_system));
        ASSERT_NE(buffers.back(), nullptr);
    }
    for (ULONG i = 0; i < kKzkSgBlockCount; ++i)
        ASSERT_EQ(buffers[i]->BuildList(&size, nullptr, nullptr, TRUE), STATUS_SUCCESS);
    // An empty pool is reported at once and BuildList does not block; the same buffer succeeds
    // when asked again after a release.
    EXPECT_EQ(buffers[kKzkSgBlockCount]->BuildList(&size, nullptr, nullptr, TRUE), STATUS_NO_MEMORY);
    buffers[7]->ReleaseList();
    EXPECT_EQ(buffers[kKzkSgBlockCount]->BuildList(&size, nullptr, nullptr, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(m_manager->BufferCount(), kKzkSgBlockCount + 1);
    // The manager's end gives every list back.
    delete m_manager;
    m_manager = nullptr;
    // One list came back through ReleaseList; the other kKzkSgBlockCount were still held and came
    // back with the manager.
    EXPECT_EQ(m_adapter.puts, static_cast<int>(kKzkSgBlockCount) + 1);
}

TEST_F(ScatterGatherTest, RefusedListReturnsItsBlockAndLeavesNothingHeld)
{
    m_adapter.answer = STATUS_INSUFFICIENT_RESOURCES;
    CKzkScatterGatherBufferWin* buffer = m_manager->CreateBufferFromMemory(m_system);
    ASSERT_NE(buffer, nullptr);
    // Starts nonzero to show that the failure clears it.
    ULONG size = 7;
    // The adapter's own status is not passed on; callers see STATUS_UNSUCCESSFUL.
    EXPECT_EQ(buffer->BuildList(&size, nullptr, nullptr, TRUE), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(buffer->HoldsList());
    EXPECT_EQ(m_manager->FreeBlockCount(), kKzkSgBlockCount);
    m_manager->DeleteBuffer(buffer);
}

TEST_F(ScatterGatherTest, BlocksAreNeverHandedOutTwiceAcrossThreads)
{
    constexpr int kThreads = 6;
    std::vector<std::vector<SKzkSgBlock*>> taken(kThreads);
    std::vector<std::thread> threads;
    // Each thread takes blocks until the pool is empty and writes only to its own vector, so the
    // test needs no lock that could hide a race in the pool.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (;;) {
                SKzkSgBlock* block = m_manager->AcquireBlock();
                if (block == nullptr)
                    return;
                taken[t].push_back(block);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<SKzkSgBlock*> unique;
    size_t total = 0;
    for (const auto& blocks : taken) {
        total += blocks.size();
        unique.insert(blocks.begin(), blocks.end());
    }
    // The total shows that no block was lost, and the equal number of distinct ones that none was
    // handed out twice.
    EXPECT_EQ(total, kKzkSgBlockCount);
    EXPECT_EQ(unique.size(), kKzkSgBlockCount);
    for (SKzkSgBlock* block : unique)
        m_manager->ReleaseBlock(block);
    EXPECT_EQ(m_manager->FreeBlockCount(), kKzkSgBlockCount);
}

TEST_F(ScatterGatherTest, BuffersThatNameNothingAreRefused)
{
    EXPECT_EQ(m_manager->CreateBuffer(nullptr, 4096), nullptr);
    char local[64];
    EXPECT_EQ(m_manager->CreateBuffer(local, 0), nullptr);
    EXPECT_EQ(m_manager->CreateBufferFromMemory(nullptr), nullptr);
    // Kernel memory handed over as a caller's buffer is refused by the user-mode lock.
    EXPECT_EQ(m_manager->CreateBuffer(m_memory, PAGE_SIZE), nullptr);
    EXPECT_EQ(m_manager->BufferCount(), 0u);
    // A buffer the manager did not make is left alone.
    m_manager->DeleteBuffer(reinterpret_cast<CKzkScatterGatherBufferWin*>(local));

    // Never initialized, so it has neither buffers nor blocks to give.
    CScriptedManager fresh(&m_adapter);
    EXPECT_EQ(fresh.CreateBufferFromMemory(m_system), nullptr);
    EXPECT_EQ(fresh.AcquireBlock(), nullptr);

    // No adapter for a missing device: the manager stays failed.
    CKzkAdapterSgManager orphan(nullptr);
    SKzkTransferConfig config{};
    EXPECT_FALSE(orphan.Initialize(&config));
    EXPECT_EQ(orphan.State(), static_cast<ULONG>(keKzkSgFailed));
    EXPECT_EQ(orphan.CreateBufferFromMemory(m_system), nullptr);
    config.physicalDevice = KzMachineGetPhysicalDevice(kDevice);
    // Failure is final: a valid device does not revive the manager.
    EXPECT_FALSE(orphan.Initialize(&config));
}

// The kernel's own adapter over a caller's buffer spread over pages that are not
// physically contiguous.
TEST_F(ScatterGatherTest, AdapterListOfACallersBufferReachesItsBytes)
{
    CKzkAdapterSgManager manager(nullptr);
    ULONG mapRegisters = 0;
    SKzkTransferConfig config{};
    config.physicalDevice = KzMachineGetPhysicalDevice(kDevice);
    config.mapRegisterCount = &mapRegisters;
    ASSERT_TRUE(manager.Initialize(&config));
    EXPECT_GT(mapRegisters, 0u);

    constexpr ULONG kLength = 5 * PAGE_SIZE + 123;
    std::vector<UCHAR> storage(kLength + PAGE_SIZE);
    // Starts inside a page, so the first element has to carry an offset; the extra page of storage
    // leaves room for the shift.
    UCHAR* data = storage.data() + 77;
    for (ULONG i = 0; i < kLength; ++i)
        data[i] = static_cast<UCHAR>(i * 7 + 3);
    // Cleared so that the lines searched for below come from this buffer.
    KzWdmDebugLogClear();
    CKzkScatterGatherBufferWin* buffer = manager.CreateBuffer(data, kLength);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(buffer->PagesLocked());
    // The locking is bracketed by the buffer's two log lines.
    std::string log = KzWdmDebugLogText();
    size_t begin = log.find("CKzkScatterGatherBufferWin::Initialize -> BEGIN");
    ASSERT_NE(begin, std::string::npos);
    EXPECT_NE(log.find("CKzkScatterGatherBufferWin::Initialize -> END", begin), std::string::npos);
    ULONG size = 0;
    PVOID system = nullptr;
    ASSERT_EQ(buffer->BuildList(&size, nullptr, &system, TRUE), STATUS_SUCCESS);
    // The size is in words, three to an element.
    ULONG count = size / 3;
    EXPECT_GE(count, 2u);
    std::vector<SKzkSgElement> elements(count);
    std::memcpy(elements.data(), system, count * sizeof(SKzkSgElement));
    std::vector<UCHAR> gathered;
    for (ULONG i = 0; i < count; ++i) {
        ULONGLONG address = elements[i].address;
        std::vector<UCHAR> piece(elements[i].length);
        // Reads physical memory the way the board would, element by element. Joined in list order,
        // the pieces must give back the caller's exact bytes, which fails on a wrong address,
        // length or order.
        ASSERT_TRUE(KzWdmReadPhysical(address, piece.data(), piece.size()));
        gathered.insert(gathered.end(), piece.begin(), piece.end());
    }
    ASSERT_EQ(gathered.size(), kLength);
    EXPECT_EQ(std::memcmp(gathered.data(), data, kLength), 0);
    KZ_WDM_DMA_USAGE usage{};
    KzWdmQueryDmaAdapter(manager.Adapter(), &usage);
    EXPECT_EQ(usage.ScatterGatherLists, 1u);
    // Deleted with its list still held; the adapter's count of outstanding lists must return to 0.
    manager.DeleteBuffer(buffer);
    KzWdmQueryDmaAdapter(manager.Adapter(), &usage);
    EXPECT_EQ(usage.ScatterGatherLists, 0u);
}

TEST_F(ScatterGatherTest, CallerBufferIsSeenThroughItsSystemView)
{
    // Whole pages of the caller's own, so the system view is a second mapping of them.
    std::unique_ptr<UCHAR, decltype(&std::free)> pages(static_cast<UCHAR*>(std::aligned_alloc(PAGE_SIZE, 2 * PAGE_SIZE)),
                                                      &std::free);
    std::memset(pages.get(), 0, 2 * PAGE_SIZE);
    UCHAR* const caller = pages.get();
    // Declared after pages, so the buffer is destroyed before the memory it describes is freed.
    CKzkUserBuffer buffer(caller, 2 * PAGE_SIZE);
    ASSERT_NE(buffer.GetSystemAddress(), nullptr);
    EXPECT_EQ(buffer.Kind(), static_cast<ULONG>(keKzkMemoryCallerBuffer));
    EXPECT_EQ(buffer.CallerAddress(), caller);
    EXPECT_NE(buffer.GetSystemAddress(), caller);
    EXPECT_NE(buffer.GetMdl(), nullptr);
    EXPECT_EQ(buffer.GetPhysicalAddress(),
              static_cast<ULONGLONG>(MmGetPhysicalAddress(buffer.GetSystemAddress()).QuadPart));
    // Copies the 18 characters without the terminator, in at one address and out at the other.
    std::memcpy(buffer.GetSystemAddress(), "through the kernel", 18);
    EXPECT_EQ(std::memcmp(caller, "through the kernel", 18), 0);
    // Kind 1 hands back the caller's own address and never unmaps it.
    EXPECT_EQ(buffer.MapToCaller(2), caller);
    buffer.UnmapFromCaller();
    EXPECT_EQ(buffer.CallerAddress(), caller);

    // A constructor can't return a status, so a buffer that could not be locked shows it by null
    // from GetSystemAddress; its other accessors give null or 0 as well.
    CKzkUserBuffer kernel(m_memory, PAGE_SIZE);
    EXPECT_EQ(kernel.GetSystemAddress(), nullptr);
    EXPECT_EQ(kernel.CallerAddress(), nullptr);
    EXPECT_EQ(kernel.GetMdl(), nullptr);
    EXPECT_EQ(kernel.GetPhysicalAddress(), 0u);
    CKzkUserBuffer none(nullptr, PAGE_SIZE);
    EXPECT_EQ(none.GetSystemAddress(), nullptr);
}

TEST_F(ScatterGatherTest, SystemBufferMapsToTheCallerOnce)
{
    PHYSICAL_ADDRESS highest;
    highest.QuadPart = 0xFFFFFFFFll;
    PVOID memory = MmAllocateContiguousMemory(2 * PAGE_SIZE, highest);
    ASSERT_NE(memory, nullptr);
    {
        // The scope ends the buffer before its memory is freed. The buffer does not own that
        // memory; the test frees it.
        CKzkSystemBuffer buffer(memory, 2 * PAGE_SIZE);
        ASSERT_EQ(buffer.GetSystemAddress(), memory);
        EXPECT_EQ(buffer.CallerAddress(), nullptr);
        EXPECT_EQ(buffer.GetPhysicalAddress(), static_cast<ULONGLONG>(MmGetPhysicalAddress(memory).QuadPart));
        PVOID view = buffer.MapToCaller(kKzkCacheWriteCombined);
        ASSERT_NE(view, nullptr);
        EXPECT_NE(view, memory);
        // The mapping may fail only for the call: the MDL's flags are its own again.
        EXPECT_EQ(buffer.GetMdl()->MdlFlags & MDL_MAPPING_CAN_FAIL, 0);
        // A second call returns the existing view even with another cache type, so the process
        // still has a single mapping.
        EXPECT_EQ(buffer.MapToCaller(1), view);
        EXPECT_EQ(KzWdmQueryUserMappings(IoGetCurrentProcess()), 1u);
        std::memcpy(view, "seen by both", 12);
        EXPECT_EQ(std::memcmp(memory, "seen by both", 12), 0);
        buffer.UnmapFromCaller();
        EXPECT_EQ(buffer.CallerAddress(), nullptr);
        EXPECT_EQ(KzWdmQueryUserMappings(IoGetCurrentProcess()), 0u);
        // A view made for another process is unmapped there, whoever asks.
        PEPROCESS other = nullptr;
        ASSERT_EQ(KzWdmCreateProcess("other", &other), STATUS_SUCCESS);
        {
            KzWdmProcessScope scope(other);
            ASSERT_NE(buffer.MapToCaller(1), nullptr);
        }
        EXPECT_EQ(KzWdmQueryUserMappings(other), 1u);
        // Called outside the other process's scope: the buffer itself has to know where its view
        // was made.
        buffer.UnmapFromCaller();
        EXPECT_EQ(KzWdmQueryUserMappings(other), 0u);
        KzWdmDeleteProcess(other);
        // A view still made goes with the buffer.
        EXPECT_NE(buffer.MapToCaller(1), nullptr);
    }
    // Confirms that the destructor removed the view left mapped at the end of the scope.
    EXPECT_EQ(KzWdmQueryUserMappings(IoGetCurrentProcess()), 0u);
    MmFreeContiguousMemory(memory);
}

} // namespace
