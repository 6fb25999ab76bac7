// The board's DMA engine: a pattern goes from host pages that are not physically contiguous
// to on-board memory and back, the progress counters follow the stepped clock at the
// model's rate, the done source interrupts, and bad lists stop a channel with its cause.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <vector>

#include "sim_fixture.h"

namespace {

// Tests the board's DMA channels from descriptor list to interrupt. Describe splits a host buffer
// into elements by page, and the BoardDmaTest fixture owns the board and the physically contiguous
// list that Start fills before it programs a channel. Two tests use the stepped clock: one follows
// the progress counters through transfers in both directions and an abort, the other feeds in
// damaged lists and compares the reported cause. The last test uses the threaded clock and real
// register mappings, where a service routine hands the pending interrupt bits to the waiting test
// through a promise.
constexpr ULONG kPoolTag = KZ_POOL_TAG('S', 'i', 'm', 'T');

// The elements of a host buffer, one per page it touches.
std::vector<KZSIM_DMA_DESCRIPTOR> Describe(PUCHAR buffer, ULONG length)
{
    std::vector<KZSIM_DMA_DESCRIPTOR> list;
    while (length) {
        // An element ends at a page boundary because physical addresses are only sure to run on
        // within a page. With 4096-byte pages, 0x300 bytes starting at page offset 0xF00 become
        // elements of 0x100 and 0x200 bytes.
        const ULONG inPage = std::min<ULONG>(length, PAGE_SIZE - BYTE_OFFSET(buffer));
        const ULONGLONG physical = static_cast<ULONGLONG>(MmGetPhysicalAddress(buffer).QuadPart);
        list.push_back({static_cast<ULONG>(physical), static_cast<ULONG>(physical >> 32), inPage, 0});
        buffer += inPage;
        length -= inPage;
    }
    return list;
}

// Fixture for the stepped-clock tests. Each test calls Make first, since the transfer rate differs
// between them and the board and list do not exist before that.
class BoardDmaTest : public SteppedBoardTest {
protected:
    void Make(ULONGLONG rate)
    {
        board_ = Attached(TestModel(rate), 0, 26, "ROOT\\KZSIMDMA\\0000");
        ASSERT_TRUE(board_);
        PHYSICAL_ADDRESS highest;
        // Keeps the list below 4 GB. It has to be physically contiguous because the channel is
        // given one start address and a count for the whole list.
        highest.QuadPart = 0xFFFFFFFF;
        list_ = static_cast<PKZSIM_DMA_DESCRIPTOR>(MmAllocateContiguousMemory(PAGE_SIZE, highest));
        ASSERT_NE(nullptr, list_);
    }
    void TearDown() override
    {
        // The board goes first, so that no channel can still be using the list when its memory is
        // freed. The list is null if Make stopped early.
        board_.reset();
        if (list_)
            MmFreeContiguousMemory(list_);
        SteppedBoardTest::TearDown();
    }

    ULONG Channel(ULONG channel, ULONG offset) { return board_->ReadRegister(KZSIM_DMA_CHANNEL(channel) + offset); }
    void SetChannel(ULONG channel, ULONG offset, ULONG value)
    {
        board_->WriteRegister(KZSIM_DMA_CHANNEL(channel) + offset, value);
    }

    // Writes the list and starts the channel.
    void Start(ULONG channel, const std::vector<KZSIM_DMA_DESCRIPTOR>& list, ULONG count, ULONG boardAddress,
               bool toHost, ULONGLONG listAddress = 0)
    {
        // The copy has no bounds check of its own, so a list must fit in the single page that Make
        // allocates.
        std::copy(list.begin(), list.end(), list_);
        // Zero stands for the fixture's own list; a case that wants an unusable list address
        // passes a different value.
        if (!listAddress)
            listAddress = static_cast<ULONGLONG>(MmGetPhysicalAddress(list_).QuadPart);
        SetChannel(channel, KZSIM_DMA_LIST_LOW, static_cast<ULONG>(listAddress));
        SetChannel(channel, KZSIM_DMA_LIST_HIGH, static_cast<ULONG>(listAddress >> 32));
        SetChannel(channel, KZSIM_DMA_COUNT, count);
        SetChannel(channel, KZSIM_DMA_BOARD_ADDRESS, boardAddress);
        SetChannel(channel, KZSIM_DMA_CONTROL, toHost ? KZSIM_DMA_CONTROL_TO_HOST : 0);
        // The start comes last, because the channel works from the registers written before it.
        SetChannel(channel, KZSIM_DMA_START, KZSIM_DMA_START_GO);
    }

    std::unique_ptr<CKzSimPciBoard> board_;
    PKZSIM_DMA_DESCRIPTOR list_ = nullptr;
};

// 10 MB/s: one byte per 100 ns unit of the clock.
TEST_F(BoardDmaTest, PatternGoesToTheBoardAndBackOnTheSteppedClock)
{
    Make(10000000);
    // With 4096-byte pages this is 13288 bytes, more than three pages can hold, so the list has at
    // least four elements wherever the buffer starts.
    constexpr ULONG kLength = 3 * PAGE_SIZE + 1000;
    constexpr ULONG kBoardAddress = 0x100;
    auto* source = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kLength + 200, kPoolTag));
    auto* target = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kLength + 300, kPoolTag));
    ASSERT_TRUE(source && target);
    // Different offsets in the source and target pages make the two lists break at different
    // places. The extra 200 and 300 bytes allocated leave room for these offsets.
    PUCHAR from = source + 100; // elements of uneven lengths
    PUCHAR to = target + 250;
    for (ULONG i = 0; i < kLength; ++i)
        from[i] = static_cast<UCHAR>(i * 7 + 3);
    std::memset(to, 0, kLength);
    const std::vector<KZSIM_DMA_DESCRIPTOR> out = Describe(from, kLength);
    ASSERT_GE(out.size(), 4u);
    bool scattered = false;
    // On contiguous pages a channel that read straight on from the first element would pass as
    // well, so the test insists on at least one break between neighbours.
    for (size_t i = 1; i < out.size(); ++i)
        scattered |= out[i].HostAddressLow != out[i - 1].HostAddressLow + out[i - 1].Length;
    ASSERT_TRUE(scattered) << "the host pages should not be physically contiguous";

    board_->WriteRegister(KZSIM_REG_INT_ENABLE, KZSIM_INT_DMA_DONE(0) | KZSIM_INT_MASTER_ENABLE);
    Start(0, out, static_cast<ULONG>(out.size()), kBoardAddress, false);
    EXPECT_EQ(KZSIM_DMA_STATUS_BUSY, Channel(0, KZSIM_DMA_STATUS));
    EXPECT_EQ(0u, Channel(0, KZSIM_DMA_BYTES_DONE));

    // The counters follow the clock: after t units, t bytes and the elements they finish.
    ULONG elapsed = 0;
    // The steps add up to 1000, 3000, 6000, 11000 and 13500 units. The last one goes beyond the
    // 13288 bytes, which is why the expected count is clamped to the length.
    for (ULONG step : {1000u, 2000u, 3000u, 5000u, 2500u}) {
        KzWdmClockAdvance(step);
        KzWdmRunPendingDpcs();
        elapsed += step;
        const ULONG bytes = std::min(elapsed, kLength);
        ULONG elements = 0, end = 0;
        // An element counts once its last byte has arrived. If the first two are 4000 and 4096
        // bytes long, 6000 bytes finish only the first, as the second ends at 8096.
        for (const KZSIM_DMA_DESCRIPTOR& d : out)
            if ((end += d.Length) <= bytes)
                ++elements;
        EXPECT_EQ(bytes, Channel(0, KZSIM_DMA_BYTES_DONE)) << elapsed;
        EXPECT_EQ(elements, Channel(0, KZSIM_DMA_ELEMENTS_DONE)) << elapsed;
        if (bytes < kLength) {
            EXPECT_FALSE(board_->InterruptAsserted()) << elapsed;
        }
    }
    // The board's own timer finished the transfer and raised the done source.
    EXPECT_TRUE(board_->InterruptAsserted());
    EXPECT_EQ(KZSIM_DMA_STATUS_DONE, Channel(0, KZSIM_DMA_STATUS));
    EXPECT_EQ(KZSIM_INT_DMA_DONE(0), board_->ReadRegister(KZSIM_REG_INT_STATUS));
    EXPECT_EQ(0, std::memcmp(board_->BoardMemory() + kBoardAddress, from, kLength));
    // A driver's mapping of the memory window sees the same bytes.
    PHYSICAL_ADDRESS window;
    // The place must be the one Make attached the board at, or the mapping would show something
    // else. The 0x10000 bytes mapped cover the pattern, which ends at 0x100 + 13288.
    window.QuadPart = static_cast<LONGLONG>(PlaceOf(0, 26).memoryBase);
    auto* mapped = static_cast<PUCHAR>(MmMapIoSpace(window, 0x10000, MmNonCached));
    ASSERT_NE(nullptr, mapped);
    EXPECT_EQ(0, std::memcmp(mapped + kBoardAddress, from, kLength));
    MmUnmapIoSpace(mapped, 0x10000);
    // Writing the bit back clears it. The line has to drop here so that the next assertion can
    // only come from the transfer back to the host.
    board_->WriteRegister(KZSIM_REG_INT_STATUS, KZSIM_INT_DMA_DONE(0));
    EXPECT_FALSE(board_->InterruptAsserted());

    // Back to other host pages, stepping straight past the end: the timer's DPC completes it.
    const std::vector<KZSIM_DMA_DESCRIPTOR> back = Describe(to, kLength);
    Start(0, back, static_cast<ULONG>(back.size()), kBoardAddress, true);
    KzWdmClockAdvance(kLength + 10);
    KzWdmRunPendingDpcs();
    EXPECT_TRUE(board_->InterruptAsserted());
    EXPECT_EQ(KZSIM_DMA_STATUS_DONE, Channel(0, KZSIM_DMA_STATUS));
    EXPECT_EQ(static_cast<ULONG>(back.size()), Channel(0, KZSIM_DMA_ELEMENTS_DONE));
    EXPECT_EQ(0, std::memcmp(to, from, kLength));

    // An abort stops a running transfer where it is, without an interrupt.
    board_->WriteRegister(KZSIM_REG_INT_STATUS, 0xFFFFFFFF);
    Start(0, back, static_cast<ULONG>(back.size()), kBoardAddress, true);
    // No DPCs run between this step and the abort, so the abort itself has to bring the count up
    // to date: 500 units at one byte each give 500 bytes.
    KzWdmClockAdvance(500);
    SetChannel(0, KZSIM_DMA_START, KZSIM_DMA_START_ABORT);
    // Going past the time the transfer would have ended shows that a timer left over from the
    // start neither resumes it nor raises the done source.
    KzWdmClockAdvance(kLength);
    KzWdmRunPendingDpcs();
    EXPECT_EQ(KZSIM_DMA_STATUS_ABORTED, Channel(0, KZSIM_DMA_STATUS));
    EXPECT_EQ(500u, Channel(0, KZSIM_DMA_BYTES_DONE));
    EXPECT_FALSE(board_->InterruptAsserted());

    ExFreePoolWithTag(source, kPoolTag);
    ExFreePoolWithTag(target, kPoolTag);
}

// With no rate the whole transfer happens within the start; a bad list stops the channel
// with its cause and the error source.
TEST_F(BoardDmaTest, BadListsStopTheChannelWithTheirCause)
{
    Make(0);
    auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, 2 * PAGE_SIZE, kPoolTag));
    ASSERT_TRUE(buffer);
    std::memset(buffer, 0x5A, 2 * PAGE_SIZE);
    // The damaged cases change elements 0 and 1, so the list needs at least two; two pages of data
    // provide them at any alignment.
    const std::vector<KZSIM_DMA_DESCRIPTOR> good = Describe(buffer, 2 * PAGE_SIZE);
    const ULONG memory = board_->BoardMemorySize();
    struct Case {
        const char* what;
        // Changes one thing in an otherwise good setup. The lambdas capture nothing, which lets
        // them convert to this plain function pointer.
        void (*bend)(std::vector<KZSIM_DMA_DESCRIPTOR>&, ULONG& count, ULONG& boardAddress, ULONGLONG& listAddress);
        ULONG error;
        // Damage to element 1 leaves one finished element and damage to element 0 leaves none. The
        // good list's value is never compared, because its branch continues first.
        ULONG elements; // finished before it stopped
    };
    const Case cases[] = {
        {"a good list", [](auto&, ULONG&, ULONG&, ULONGLONG&) {}, KZSIM_DMA_ERROR_NONE, 0xFFFFFFFF},
        {"no descriptors", [](auto&, ULONG& count, ULONG&, ULONGLONG&) { count = 0; }, KZSIM_DMA_ERROR_COUNT, 0},
        {"too many descriptors", [](auto&, ULONG& count, ULONG&, ULONGLONG&) { count = KZSIM_DMA_MAX_DESCRIPTORS + 1; },
         KZSIM_DMA_ERROR_COUNT, 0},
        {"list not in host memory", [](auto&, ULONG&, ULONG&, ULONGLONG& list) { list = 0x7FF000000000ull; },
         KZSIM_DMA_ERROR_LIST, 0},
        {"zero length", [](auto& l, ULONG&, ULONG&, ULONGLONG&) { l[1].Length = 0; }, KZSIM_DMA_ERROR_LENGTH, 1},
        {"oversized element", [](auto& l, ULONG&, ULONG&, ULONGLONG&) { l[0].Length = KZSIM_DMA_MAX_ELEMENT_LENGTH + 1; },
         KZSIM_DMA_ERROR_LENGTH, 0},
        {"host range not backed",
         [](auto& l, ULONG&, ULONG&, ULONGLONG&) {
             // High 0x7FF0 and low 0 form 0x7FF000000000, the same address the list case uses for
             // memory that is not there.
             l[1].HostAddressLow = 0;
             l[1].HostAddressHigh = 0x7FF0;
         },
         KZSIM_DMA_ERROR_HOST, 1},
        {"on-board range past the window", [](auto&, ULONG&, ULONG& board, ULONGLONG&) { board = 0x100000 - 10; },
         KZSIM_DMA_ERROR_BOARD, 0},
    };
    for (const Case& c : cases) {
        // Each case bends a fresh copy, so damage does not carry over into the next one.
        std::vector<KZSIM_DMA_DESCRIPTOR> list = good;
        ULONG count = static_cast<ULONG>(list.size());
        ULONG boardAddress = 0;
        ULONGLONG listAddress = 0;
        c.bend(list, count, boardAddress, listAddress);
        // The on-board range case is written against a size of 0x100000, where its start leaves
        // only ten bytes before the end.
        ASSERT_EQ(0x100000u, memory);
        // The status is compared for equality below, so bits left by the previous case have to be
        // cleared. Nothing is enabled in this test; pending bits are read directly from the status
        // register.
        board_->WriteRegister(KZSIM_REG_INT_STATUS, 0xFFFFFFFF);
        Start(1, list, count, boardAddress, false, listAddress);
        const ULONG status = Channel(1, KZSIM_DMA_STATUS);
        if (c.error == KZSIM_DMA_ERROR_NONE) {
            EXPECT_EQ(KZSIM_DMA_STATUS_DONE, status) << c.what;
            EXPECT_EQ(KZSIM_INT_DMA_DONE(1), board_->ReadRegister(KZSIM_REG_INT_STATUS)) << c.what;
            EXPECT_EQ(2u * PAGE_SIZE, Channel(1, KZSIM_DMA_BYTES_DONE)) << c.what;
            continue;
        }
        // Equality also shows that neither busy nor done is set next to the error and its shifted
        // cause.
        EXPECT_EQ(KZSIM_DMA_STATUS_ERROR | (c.error << KZSIM_DMA_ERROR_SHIFT), status) << c.what;
        EXPECT_EQ(KZSIM_INT_DMA_ERROR(1), board_->ReadRegister(KZSIM_REG_INT_STATUS)) << c.what;
        EXPECT_EQ(c.elements, Channel(1, KZSIM_DMA_ELEMENTS_DONE)) << c.what;
    }
    ExFreePoolWithTag(buffer, kPoolTag);
}

} // namespace

namespace {

// Shared between the test and its service routine. It points at the test's promise and mapping, so
// it must outlive the interrupt connection.
struct Completion {
    volatile ULONG* registers;
    std::promise<ULONG>* done;
    bool signalled;
};

// Acknowledges whatever is pending and passes the first set of bits to the test. Returning FALSE
// when nothing is pending tells the system that the interrupt came from another device on the
// line.
BOOLEAN CompletionService(PKINTERRUPT, PVOID context)
{
    auto* c = static_cast<Completion*>(context);
    // Register offsets are in bytes while the pointer steps in ULONGs, hence the division by 4.
    const ULONG pending = READ_REGISTER_ULONG(c->registers + KZSIM_REG_INT_STATUS / 4);
    if (!pending)
        return FALSE;
    // The interrupt is level sensitive, so the source has to be cleared before returning or the
    // routine would be called again for the same event.
    WRITE_REGISTER_ULONG(c->registers + KZSIM_REG_INT_STATUS / 4, pending);
    // A promise accepts one value and throws on a second, so later interrupts are acknowledged but
    // not reported.
    if (!c->signalled) {
        c->signalled = true;
        c->done->set_value(pending);
    }
    return TRUE;
}

// With the threaded clock the same transfer runs in real time: the board's timer, the DPC
// thread and the interrupt thread carry it to the service routine without a test stepping.
TEST(BoardThreadedDmaTest, TransferCompletesAndInterruptsOnItsOwn)
{
    KzWdmClockSetMode(KzWdmClockThreaded);
    std::unique_ptr<CKzSimPciBoard> board;
    // At 100 MB/s the 65536 bytes take about 0.66 ms of real time, long enough for the board's
    // timer to finish the transfer after the start has returned.
    ASSERT_EQ(STATUS_SUCCESS, CKzSimPciBoard::Create(TestModel(100000000), &board));
    ASSERT_EQ(STATUS_SUCCESS, board->Attach("ROOT\\KZSIMDMAT\\0000", PlaceOf(2, 27)));
    PHYSICAL_ADDRESS base;
    base.QuadPart = static_cast<LONGLONG>(PlaceOf(2, 27).registerBase);
    auto* registers = static_cast<volatile ULONG*>(MmMapIoSpace(base, 0x1000, MmNonCached));
    ASSERT_NE(nullptr, registers);
    std::promise<ULONG> done;
    Completion completion{registers, &done, false};
    PKINTERRUPT interrupt = nullptr;
    // The vector 27 matches the place the board was attached at. Connecting before the interrupt
    // enable is written means the routine is ready when the source first fires.
    ASSERT_EQ(STATUS_SUCCESS, IoConnectInterrupt(&interrupt, CompletionService, &completion, nullptr, 27, 12, 12,
                                                 LevelSensitive, TRUE, 1, FALSE));
    constexpr ULONG kLength = 64 * 1024;
    auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kLength, kPoolTag));
    ASSERT_TRUE(buffer);
    // Mixing in the upper byte makes 256-byte blocks differ: page 0 starts with 0x00 and page 1
    // with 0x10, so pages landing in the wrong order would show.
    for (ULONG i = 0; i < kLength; ++i)
        buffer[i] = static_cast<UCHAR>(i ^ (i >> 8));
    const std::vector<KZSIM_DMA_DESCRIPTOR> list = Describe(buffer, kLength);
    PHYSICAL_ADDRESS highest;
    highest.QuadPart = 0xFFFFFFFF;
    auto* descriptors = static_cast<PKZSIM_DMA_DESCRIPTOR>(MmAllocateContiguousMemory(PAGE_SIZE, highest));
    ASSERT_NE(nullptr, descriptors);
    std::copy(list.begin(), list.end(), descriptors);
    const ULONGLONG listAddress = static_cast<ULONGLONG>(MmGetPhysicalAddress(descriptors).QuadPart);

    WRITE_REGISTER_ULONG(registers + KZSIM_REG_INT_ENABLE / 4, KZSIM_INT_DMA_DONE(0) | KZSIM_INT_MASTER_ENABLE);
    WRITE_REGISTER_ULONG(registers + (KZSIM_DMA_CHANNEL(0) + KZSIM_DMA_LIST_LOW) / 4, static_cast<ULONG>(listAddress));
    WRITE_REGISTER_ULONG(registers + (KZSIM_DMA_CHANNEL(0) + KZSIM_DMA_LIST_HIGH) / 4,
                         static_cast<ULONG>(listAddress >> 32));
    // The channel's board address and control are left at their reset values, and the final
    // comparison accordingly expects the data at the start of on-board memory.
    WRITE_REGISTER_ULONG(registers + (KZSIM_DMA_CHANNEL(0) + KZSIM_DMA_COUNT) / 4, static_cast<ULONG>(list.size()));
    WRITE_REGISTER_ULONG(registers + (KZSIM_DMA_CHANNEL(0) + KZSIM_DMA_START) / 4, KZSIM_DMA_START_GO);
    // Taking the future after the start loses nothing, since the promise keeps a value that was
    // set earlier.
    auto result = done.get_future();
    // A hang guard only: the wait ends when the routine runs.
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(60)));
    EXPECT_EQ(KZSIM_INT_DMA_DONE(0), result.get());
    EXPECT_EQ(kLength, READ_REGISTER_ULONG(registers + (KZSIM_DMA_CHANNEL(0) + KZSIM_DMA_BYTES_DONE) / 4));
    EXPECT_EQ(0, std::memcmp(board->BoardMemory(), buffer, kLength));

    // Disconnecting comes first, because the service routine reads through the mapping that is
    // removed next.
    IoDisconnectInterrupt(interrupt);
    MmUnmapIoSpace(const_cast<ULONG*>(registers), 0x1000);
    MmFreeContiguousMemory(descriptors);
    ExFreePoolWithTag(buffer, kPoolTag);
    board.reset();
}

} // namespace
