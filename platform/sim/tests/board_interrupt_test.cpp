// The board's interrupt controller as a driver meets it: two boards share one line, each
// with a service routine connected as a driver connects it, reading and clearing its
// board's status through a mapping of the register window and queueing a DPC. A source
// interrupts only while enabled with the master enable set.
#include <string>

#include "sim_fixture.h"

namespace {

struct Device {
    CKzSimPciBoard* board = nullptr;
    volatile ULONG* registers = nullptr;
    PKINTERRUPT interrupt = nullptr;
    KDPC dpc;
    char name = '?';
    std::string* calls = nullptr;
    ULONG claimed = 0; // status bits the routine took
    KIRQL routineIrql = 0;
    ULONG dpcStatus = 0; // what the DPC was handed
    KIRQL dpcIrql = 0;
};

BOOLEAN DeviceService(PKINTERRUPT, PVOID context)
{
    auto* d = static_cast<Device*>(context);
    *d->calls += d->name;
    const ULONG pending = READ_REGISTER_ULONG(d->registers + KZSIM_REG_INT_STATUS / 4) &
                          READ_REGISTER_ULONG(d->registers + KZSIM_REG_INT_ENABLE / 4) & KZSIM_INT_SOURCES;
    if (!pending)
        return FALSE;
    WRITE_REGISTER_ULONG(d->registers + KZSIM_REG_INT_STATUS / 4, pending);
    d->claimed |= pending;
    d->routineIrql = KeGetCurrentIrql();
    KeInsertQueueDpc(&d->dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(pending)), nullptr);
    return TRUE;
}

void DeviceDpc(PKDPC, PVOID context, PVOID status, PVOID)
{
    auto* d = static_cast<Device*>(context);
    d->dpcStatus |= static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(status));
    d->dpcIrql = KeGetCurrentIrql();
}

constexpr ULONG kVector = 24;

class BoardInterruptTest : public SteppedBoardTest {
protected:
    void SetUp() override
    {
        SteppedBoardTest::SetUp();
        boards_[0] = Attached(TestModel(), 0, kVector, "ROOT\\KZSIMINTA\\0000");
        boards_[1] = Attached(TestModel(), 1, kVector, "ROOT\\KZSIMINTB\\0000");
        ASSERT_TRUE(boards_[0] && boards_[1]);
        for (int i = 0; i < 2; ++i) {
            Device& d = devices_[i];
            d.board = boards_[i].get();
            d.name = static_cast<char>('A' + i);
            d.calls = &calls_;
            PHYSICAL_ADDRESS base;
            base.QuadPart = static_cast<LONGLONG>(PlaceOf(i, kVector).registerBase);
            d.registers = static_cast<volatile ULONG*>(MmMapIoSpace(base, 0x1000, MmNonCached));
            ASSERT_NE(nullptr, d.registers);
            KeInitializeDpc(&d.dpc, DeviceDpc, &d);
            ASSERT_EQ(STATUS_SUCCESS, IoConnectInterrupt(&d.interrupt, DeviceService, &d, nullptr, kVector, 10, 10,
                                                         LevelSensitive, TRUE, 1, FALSE));
        }
    }
    void TearDown() override
    {
        for (Device& d : devices_) {
            if (d.interrupt)
                IoDisconnectInterrupt(d.interrupt);
            if (d.registers)
                MmUnmapIoSpace(const_cast<ULONG*>(d.registers), 0x1000);
        }
        boards_[0].reset();
        boards_[1].reset();
        SteppedBoardTest::TearDown();
    }

    std::unique_ptr<CKzSimPciBoard> boards_[2];
    Device devices_[2];
    std::string calls_;
};

TEST_F(BoardInterruptTest, OnlyTheOwnerClaimsAndOnlyEnabledSourcesInterrupt)
{
    constexpr ULONG kOther = kSourceEvent << 1;
    struct Case {
        const char* what;
        int board; // which board raises
        ULONG raised;
        ULONG enable; // written to that board's enable register
        bool line; // the line is asserted before servicing
        const char* calls;
        ULONG claimedA, claimedB;
    };
    const Case cases[] = {
        {"first board's source", 0, kSourceEvent, kSourceEvent | KZSIM_INT_MASTER_ENABLE, true, "A", kSourceEvent, 0},
        {"second board's source: the first declines", 1, kSourceEvent, kSourceEvent | KZSIM_INT_MASTER_ENABLE, true,
         "AB", 0, kSourceEvent},
        {"master enable off", 0, kSourceEvent, kSourceEvent, false, "", 0, 0},
        {"source not enabled", 1, kOther, kSourceEvent | KZSIM_INT_MASTER_ENABLE, false, "", 0, 0},
        {"two sources at once, both taken in one call", 0, kSourceEvent | kOther,
         kSourceEvent | kOther | KZSIM_INT_MASTER_ENABLE, true, "A", kSourceEvent | kOther, 0},
    };
    for (const Case& c : cases) {
        calls_.clear();
        for (Device& d : devices_) {
            d.claimed = d.dpcStatus = 0;
            d.dpcIrql = 0;
            WRITE_REGISTER_ULONG(d.registers + KZSIM_REG_INT_STATUS / 4, 0xFFFFFFFF);
            WRITE_REGISTER_ULONG(d.registers + KZSIM_REG_INT_ENABLE / 4, 0);
        }
        Device& raiser = devices_[c.board];
        WRITE_REGISTER_ULONG(raiser.registers + KZSIM_REG_INT_ENABLE / 4, c.enable);
        WRITE_REGISTER_ULONG(raiser.registers + KZSIM_REG_INT_SET / 4, c.raised);
        EXPECT_EQ(c.line, raiser.board->InterruptAsserted()) << c.what;
        KzWdmRunPendingDpcs();
        EXPECT_EQ(c.calls, calls_) << c.what;
        EXPECT_EQ(c.claimedA, devices_[0].claimed) << c.what;
        EXPECT_EQ(c.claimedB, devices_[1].claimed) << c.what;
        EXPECT_FALSE(boards_[0]->InterruptAsserted()) << c.what;
        EXPECT_FALSE(boards_[1]->InterruptAsserted()) << c.what;
        if (c.line) {
            EXPECT_EQ(10, raiser.routineIrql) << c.what;
            EXPECT_EQ(c.raised, raiser.dpcStatus) << c.what; // the DPC got what the routine took
            EXPECT_EQ(DISPATCH_LEVEL, raiser.dpcIrql) << c.what;
        } else {
            // Still pending on the board, not delivered.
            EXPECT_EQ(c.raised, READ_REGISTER_ULONG(raiser.registers + KZSIM_REG_INT_STATUS / 4)) << c.what;
        }
    }
}

// A pending source interrupts as soon as the master enable comes on; the PCI command's
// interrupt disable holds the line down while the source stays pending.
TEST_F(BoardInterruptTest, EnablingLaterDeliversThePendingSource)
{
    Device& d = devices_[0];
    WRITE_REGISTER_ULONG(d.registers + KZSIM_REG_INT_ENABLE / 4, kSourceEvent);
    WRITE_REGISTER_ULONG(d.registers + kKick / 4, 0x1); // the model's strobe raises its source
    KzWdmRunPendingDpcs();
    EXPECT_EQ("", calls_);

    USHORT command = PCI_DISABLE_LEVEL_INTERRUPT;
    d.board->PciFunction()->WriteConfig(0x04, &command, 2);
    WRITE_REGISTER_ULONG(d.registers + KZSIM_REG_INT_ENABLE / 4, kSourceEvent | KZSIM_INT_MASTER_ENABLE);
    EXPECT_FALSE(d.board->InterruptAsserted());
    USHORT status = 0;
    d.board->PciFunction()->ReadConfig(0x06, &status, 2);
    EXPECT_TRUE(status & PCI_STATUS_INTERRUPT_PENDING);

    command = 0;
    d.board->PciFunction()->WriteConfig(0x04, &command, 2);
    EXPECT_TRUE(d.board->InterruptAsserted());
    KzWdmRunPendingDpcs();
    EXPECT_EQ("A", calls_);
    EXPECT_EQ(kSourceEvent, d.dpcStatus);
}

} // namespace
