// The board's register file through a mapping of its register window, its configuration
// space, its clock counter on the stepped clock, and the checks of a model.
#include <cstring>

#include "sim_fixture.h"

namespace {

// Drives one attached board from both sides and checks that the two views agree: the driver's side
// goes through a mapping of the register window, the board's side through calls on board_. Read
// and Write carry the 32-bit register traffic, while configuration space is reached through the
// board's PCI function. Each test gets a newly created board, so values left behind by one do not
// reach the next. The last test needs no mapping and creates its own boards, to check which models
// and placements are refused.
class BoardRegistersTest : public SteppedBoardTest {
protected:
    void SetUp() override
    {
        SteppedBoardTest::SetUp();
        board_ = Attached(TestModel(), 0, 20, "ROOT\\KZSIMREG\\0000");
        ASSERT_TRUE(board_);
        PHYSICAL_ADDRESS base;
        base.QuadPart = static_cast<LONGLONG>(PlaceOf(0, 20).registerBase);
        registers_ = static_cast<volatile ULONG*>(MmMapIoSpace(base, 0x1000, MmNonCached));
        ASSERT_NE(nullptr, registers_);
    }
    // Unmaps before the board behind the mapping is destroyed. The null check matters because
    // TearDown also runs when an assertion in SetUp failed before the mapping was made.
    void TearDown() override
    {
        if (registers_)
            MmUnmapIoSpace(const_cast<ULONG*>(registers_), 0x1000);
        board_.reset();
        SteppedBoardTest::TearDown();
    }
    // Offsets are in bytes while registers_ counts ULONGs, hence the division by 4. An offset that
    // is not a multiple of 4 would silently land on the register below it.
    ULONG Read(ULONG offset) { return READ_REGISTER_ULONG(registers_ + offset / 4); }
    void Write(ULONG offset, ULONG value) { WRITE_REGISTER_ULONG(registers_ + offset / 4, value); }

    std::unique_ptr<CKzSimPciBoard> board_;
    volatile ULONG* registers_ = nullptr;
};

// Each row reads, writes and reads again as the driver, then compares with what the board holds.
// The two can differ: the write-only register reads 0 while the board holds 0x12345678, and the
// sensor reads 0x120 while its stored value is 0x20, because the live value is produced at the
// read.
TEST_F(BoardRegistersTest, EachKindAnswersWritesAndReadsAsItShould)
{
    struct Case {
        const char* what;
        ULONG offset;
        ULONG before; // the driver's read before the write
        ULONG written;
        ULONG after; // the driver's read after it
        ULONG stored; // what the board holds after it
    };
    // Set from the board's side, since a driver's write can only clear these bits. Writing 0x5
    // over 0xF then leaves 0xA.
    board_->SetRegisterBits(kEvents, 0x0000000F);
    const Case cases[] = {
        {"read-only ignores writes", kVersion, 0x00010203, 0xFFFFFFFF, 0x00010203, 0x00010203},
        {"write-only reads 0, the board takes the value", kCommand, 0, 0x12345678, 0, 0x12345678},
        {"read-write keeps its writable bits", kControl, 0x00000001, 0xABCD5678, 0x00005678, 0x00005678},
        {"sticky status: writing 1 clears those bits only", kEvents, 0x0000000F, 0x00000005, 0x0000000A, 0x0000000A},
        {"live read-only value", kSensor, 0x120, 0x0, 0x120, 0x20},
        {"core scratch register", KZSIM_REG_SCRATCH, 0, 0x5A5AA5A5, 0x5A5AA5A5, 0x5A5AA5A5},
        {"core board id is read-only", KZSIM_REG_BOARD_ID, 0xB0A2D001, 0, 0xB0A2D001, 0},
        {"no register at the offset", 0x7F0, 0, 0xFFFFFFFF, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.before, Read(c.offset)) << c.what;
        Write(c.offset, c.written);
        EXPECT_EQ(c.after, Read(c.offset)) << c.what;
        // The stored column is compared only for the board's own registers and the scratch
        // register; for the other core registers it is not looked at.
        if (c.offset >= KZSIM_BOARD_REGISTERS_BASE || c.offset == KZSIM_REG_SCRATCH) {
            EXPECT_EQ(c.stored, board_->RegisterValue(c.offset)) << c.what;
        }
    }
}

TEST_F(BoardRegistersTest, StrobeActsOnWriteAndResetRestoresResetValues)
{
    EXPECT_EQ(0u, Read(kKick));
    Write(kKick, 0x30);
    EXPECT_EQ(0u, Read(kKick)); // a strobe stores nothing
    // The bits set are the value written to the strobe, 0x30, and the same write also raised the
    // interrupt source checked next.
    EXPECT_EQ(0x30u, Read(kEvents)); // its action set the event bits
    EXPECT_EQ(kSourceEvent, Read(KZSIM_REG_INT_STATUS));

    // Moves registers away from their reset values, so that the checks after the reset can tell a
    // restored value from an untouched one.
    Write(kControl, 0x1234);
    Write(KZSIM_REG_SCRATCH, 7);
    Write(KZSIM_REG_RESET, 0x2); // not the key: ignored
    EXPECT_EQ(7u, Read(KZSIM_REG_SCRATCH));
    Write(KZSIM_REG_RESET, KZSIM_RESET_KEY);
    // Back to the reset value 0x1 rather than to 0; the registers below reset to 0, which also
    // drops the pending interrupt source.
    EXPECT_EQ(0x1u, Read(kControl));
    EXPECT_EQ(0u, Read(KZSIM_REG_SCRATCH));
    EXPECT_EQ(0u, Read(kEvents));
    EXPECT_EQ(0u, Read(KZSIM_REG_INT_STATUS));
}

// Registers are little-endian: 0x11223344 lies in memory as 44 33 22 11. Byte 2 is therefore 0x22,
// the upper half is 0x1122, and writing 0xEE to byte 1 replaces only the 0x33.
TEST_F(BoardRegistersTest, NarrowAccessesReachTheBytesOfARegister)
{
    Write(KZSIM_REG_SCRATCH, 0x11223344);
    EXPECT_EQ(0x22, READ_REGISTER_UCHAR(reinterpret_cast<volatile UCHAR*>(registers_) + KZSIM_REG_SCRATCH + 2));
    EXPECT_EQ(0x1122, READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(registers_) + KZSIM_REG_SCRATCH / 2 + 1));
    WRITE_REGISTER_UCHAR(reinterpret_cast<volatile UCHAR*>(registers_) + KZSIM_REG_SCRATCH + 1, 0xEE);
    EXPECT_EQ(0x1122EE44u, Read(KZSIM_REG_SCRATCH));
}

// The counter follows the virtual clock at the model's frequency (1 MHz: one count per ten
// 100 ns units); reading the low word latches the high word.
TEST_F(BoardRegistersTest, ClockCounterFollowsTheSteppedClock)
{
    EXPECT_EQ(1000000u, Read(KZSIM_REG_CLOCK_FREQUENCY));
    const ULONGLONG start = board_->ClockCounter();
    struct Step {
        ULONGLONG units;
        ULONGLONG counts; // since the start
    };
    // Advances add up, and a remainder is carried over: 9 units give no count, 1 more completes
    // the first ten, and 12345 more make 12355 units, or 1235 counts. The last step adds exactly
    // 2^32 counts, so the low word comes out as before and only the high word shows the change.
    const Step steps[] = {{0, 0}, {9, 0}, {1, 1}, {12345, 1235}, {10ull << 32, (1ull << 32) + 1235}};
    for (const Step& s : steps) {
        KzWdmClockAdvance(s.units);
        // The low word must be read first. In the other order the high word would belong to an
        // earlier latch and the two halves might not fit together.
        const ULONG low = Read(KZSIM_REG_CLOCK_LOW);
        const ULONG high = Read(KZSIM_REG_CLOCK_HIGH);
        EXPECT_EQ(start + s.counts, (static_cast<ULONGLONG>(high) << 32) | low) << s.units;
    }
}

TEST_F(BoardRegistersTest, ConfigurationSpaceHoldsTheIdentityAndTakesOnlyWritableFields)
{
    IKzWdmPciFunction* pci = board_->PciFunction();
    PCI_COMMON_HEADER h{};
    ASSERT_EQ(sizeof h, pci->ReadConfig(0, &h, sizeof h));
    EXPECT_EQ(0x1F2E, h.VendorID);
    EXPECT_EQ(0x0101, h.DeviceID);
    EXPECT_EQ(0x03, h.RevisionID);
    EXPECT_EQ(0x04, h.BaseClass);
    EXPECT_EQ(0x0007, h.u.type0.SubSystemID);
    EXPECT_EQ(0xF0000000u, h.u.type0.BaseAddresses[0]);
    EXPECT_EQ(0xE000000Cu, h.u.type0.BaseAddresses[1]); // 64-bit prefetchable memory
    EXPECT_EQ(0u, h.u.type0.BaseAddresses[2]);
    EXPECT_EQ(20, h.u.type0.InterruptLine);
    EXPECT_EQ(1, h.u.type0.InterruptPin);
    EXPECT_TRUE(h.Status & PCI_STATUS_CAPABILITIES_LIST);
    EXPECT_EQ(KZSIM_PCI_CAP_EXPRESS, h.u.type0.CapabilitiesPtr);

    struct Case {
        const char* what;
        ULONG offset;
        ULONG written;
        ULONG read;
    };
    // Command 0x0407 reads back as 0x0406 because the I/O space bit is not writable, and the
    // status half keeps 0x0010, the capabilities flag. For sizing, the lowest writable address bit
    // gives the window size: 0xFFFFF000 means 0x1000 bytes, and 0xFFF0000C without its four type
    // bits means 0x100000.
    const Case cases[] = {
        {"vendor and device are read-only", 0x00, 0xFFFFFFFF, 0x01011F2E},
        {"command takes memory, bus master and interrupt disable", 0x04, 0xFFFF0407, 0x00100406},
        {"BAR0 sizing", 0x10, 0xFFFFFFFF, 0xFFFFF000},
        {"BAR1 sizing keeps its type bits", 0x14, 0xFFFFFFFF, 0xFFF0000C},
        {"an unused BAR stays 0", 0x1C, 0xFFFFFFFF, 0},
        {"extended space reads 0", 0x100, 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        // The full length is reported even where the bits are read-only or nothing is there; only
        // the read below shows what was kept.
        EXPECT_EQ(4u, pci->WriteConfig(c.offset, &c.written, 4)) << c.what;
        ULONG read = 0;
        pci->ReadConfig(c.offset, &read, 4);
        EXPECT_EQ(c.read, read) << c.what;
    }
    // The space is 4096 bytes long, so a read at its end returns nothing.
    EXPECT_EQ(0u, pci->ReadConfig(4096, &h, 4));
    EXPECT_EQ(4u, pci->ReadConfig(4092, &h, 64)); // clipped to the space

    // The link status reports the negotiated width; a width beyond the maximum is refused.
    auto width = [&] {
        USHORT status = 0;
        pci->ReadConfig(KZSIM_PCI_EXPRESS_LINK_STATUS, &status, 2);
        return (status & KZSIM_PCI_LINK_WIDTH_MASK) >> KZSIM_PCI_LINK_WIDTH_SHIFT;
    };
    EXPECT_EQ(4u, width());
    board_->SetLinkWidth(1);
    EXPECT_EQ(1u, width());
    // The maximum is 8, so 16 is ignored and the earlier width of 1 stays.
    board_->SetLinkWidth(16);
    EXPECT_EQ(1u, width());
    ULONG capabilities = 0;
    pci->ReadConfig(KZSIM_PCI_EXPRESS_LINK_CAPABILITIES, &capabilities, 4);
    // The capability still gives the maximum of 8 although the negotiated width is now 1.
    EXPECT_EQ(8u, (capabilities & KZSIM_PCI_LINK_WIDTH_MASK) >> KZSIM_PCI_LINK_WIDTH_SHIFT);
}

// Every case starts from a new, valid model and changes one thing, so a refusal can only come from
// that change. The second half attaches two boards and follows which address ranges are taken;
// both use vector 21, which may be shared where addresses may not.
TEST(BoardModelTest, BadModelsAndPlacementsAreRefused)
{
    struct Case {
        const char* what;
        void (*change)(KzSimBoardModel&);
    };
    const Case cases[] = {
        {"register window not a power of two", [](KzSimBoardModel& m) { m.registerWindowSize = 0x3000; }},
        {"memory window below a page", [](KzSimBoardModel& m) { m.memoryWindowSize = 0x800; }},
        {"too many DMA channels", [](KzSimBoardModel& m) { m.dmaChannels = KZSIM_DMA_MAX_CHANNELS + 1; }},
        {"no clock frequency", [](KzSimBoardModel& m) { m.clockFrequency = 0; }},
        {"link wider than its maximum", [](KzSimBoardModel& m) { m.linkWidth = 16; }},
        {"register among the core blocks", [](KzSimBoardModel& m) { m.registers[0].offset = 0x100; }},
        {"register not aligned", [](KzSimBoardModel& m) { m.registers[0].offset = 0x402; }},
        {"register outside the window", [](KzSimBoardModel& m) { m.registers[0].offset = 0x1000; }},
        {"register repeated", [](KzSimBoardModel& m) { m.registers[1].offset = m.registers[0].offset; }},
    };
    for (const Case& c : cases) {
        KzSimBoardModel model = TestModel();
        c.change(model);
        std::unique_ptr<CKzSimPciBoard> board;
        EXPECT_EQ(STATUS_INVALID_PARAMETER, CKzSimPciBoard::Create(model, &board)) << c.what;
        EXPECT_FALSE(board) << c.what;
    }

    std::unique_ptr<CKzSimPciBoard> first, second;
    ASSERT_EQ(STATUS_SUCCESS, CKzSimPciBoard::Create(TestModel(), &first));
    ASSERT_EQ(STATUS_SUCCESS, CKzSimPciBoard::Create(TestModel(), &second));
    KzSimBoardPlacement large = PlaceOf(0, 21);
    large.memoryLength = 0x200000; // larger than the model's memory
    EXPECT_EQ(STATUS_INVALID_PARAMETER, first->Attach("ROOT\\KZSIMA\\0000", large));
    // Succeeds on the same board, so the refused placement above left it unattached.
    ASSERT_EQ(STATUS_SUCCESS, first->Attach("ROOT\\KZSIMA\\0000", PlaceOf(0, 21)));
    // The second place is free; the refusal comes from the board being attached already.
    EXPECT_EQ(STATUS_DEVICE_BUSY, first->Attach("ROOT\\KZSIMA\\0000", PlaceOf(1, 21)));
    // The same addresses cannot be claimed twice; nothing of the failed attachment stays.
    EXPECT_EQ(STATUS_CONFLICTING_ADDRESSES, second->Attach("ROOT\\KZSIMB\\0000", PlaceOf(0, 21)));
    EXPECT_FALSE(second->IsAttached());
    // The register window is free here and only the memory collides. The attachment to the same
    // register window that follows shows that a partly made claim is released.
    KzSimBoardPlacement overlapMemory = PlaceOf(1, 21);
    overlapMemory.memoryBase = PlaceOf(0, 21).memoryBase;
    EXPECT_EQ(STATUS_CONFLICTING_ADDRESSES, second->Attach("ROOT\\KZSIMB\\0000", overlapMemory));
    ASSERT_EQ(STATUS_SUCCESS, second->Attach("ROOT\\KZSIMB\\0000", PlaceOf(1, 21)));
    // Detaching gives up both ranges, so the same placement can be taken again.
    first->Detach();
    EXPECT_EQ(STATUS_SUCCESS, first->Attach("ROOT\\KZSIMA\\0000", PlaceOf(0, 21)));
}

} // namespace
