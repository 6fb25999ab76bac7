// The I2C and SPI controllers: the engine's command sequences for each addressing mode and
// protocol, the wait for room in the queue and its bound, one entry at a time for a
// transfer larger than the queue, the references held on the controllers and the chips'
// access rights.
#include <functional>
#include <string>
#include <vector>

#include "KzkBoardChips.h"
#include "KzkFakeSri.h"
#include "KzkSerialController.h"
#include "KzkServiceTestChip.h"
#include "kzwdm/clock.h"

namespace {

// Drives the I2C and SPI controllers against fake serial register interfaces and compares the
// queue entries they produce with expected lists. Calls go through the controllers or chips built
// on them. The fake logs entries in ops, hands out prepared bytes and reports free room from
// depth, level and levels, so a test sets those fields first and reads the logs afterwards. The
// logs last as long as the fixture, so a test with several transfers clears them in between or
// expects them joined. A chip holds its controller and a controller its interface, and TearDown
// checks that this chain is fully released.
constexpr ULONG kI2cControl = 3;
constexpr ULONG kI2cData = 4;

class SerialControllerTest : public CKzkServiceTest {
protected:
    void SetUp() override
    {
        CKzkServiceTest::SetUp();
        m_i2c = new CKzkI2cController(m_manager, "I2CCtl", &m_i2cSri, kI2cControl, kI2cData);
        m_spi = new CKzkSpiController(m_manager, &m_spiSri);
        ASSERT_NE(m_i2c, nullptr);
        ASSERT_NE(m_spi, nullptr);
        // The fixture's own reference brings the count from 0 to 1. Without it the first chip
        // deleted would take the controller with it, and the counts checked in the reference test
        // would be one lower.
        m_i2c->AddRef();
        m_spi->AddRef();
    }
    void TearDown() override
    {
        // The pointer is null once a test has given up the fixture's reference itself; a second
        // Release would then touch a deleted controller.
        if (m_i2c != nullptr)
            m_i2c->Release();
        if (m_spi != nullptr)
            m_spi->Release();
        EXPECT_EQ(m_i2cSri.references, 0) << "the last release deletes the controller";
        EXPECT_EQ(m_spiSri.references, 0);
        // Puts the clock mode back so that a stepped test does not leak it into the next one.
        // Pending DPCs run before the switch, while the clock is still stepped.
        if (KzWdmClockGetMode() == KzWdmClockStepped) {
            KzWdmRunPendingDpcs();
            KzWdmClockSetMode(KzWdmClockThreaded);
        }
        CKzkServiceTest::TearDown();
    }

    CKzkFakeSri m_i2cSri{kI2cControl, kI2cData};
    // The SPI controller's constructor takes no register numbers, unlike the I2C one, so the fake
    // gets 1 and 2 directly.
    CKzkFakeSri m_spiSri{1, 2};
    CKzkI2cController* m_i2c = nullptr;
    CKzkSpiController* m_spi = nullptr;
};

struct SSequenceCase {
    const char* name;
    bool spi;
    std::vector<ULONG> answers;  // bytes the data register gives
    // Receives both interfaces and a place for the value, so that one table can serve both
    // engines; a case ignores the arguments it has no use for.
    std::function<NTSTATUS(IKzkI2cController*, IKzkSpiController*, ULONG*)> run;
    std::vector<SKzkSerialOp> expected;
    // Compared only when answers is not empty, so the 0 in the write cases is a filler.
    ULONG value;  // what a read gives
};

TEST_F(SerialControllerTest, TransfersQueueTheEnginesSequence)
{
    // In the first case 0x90 and 0x03 go out, then 0x91, the address with its low bit set for the
    // read phase. Each byte read takes a D(0xFF), R() pair, and 0x12, 0x34 combine most
    // significant first to 0x1234. Mode 2 differs by the C(5), C(7) before the second C(6). With
    // address 0x0290 the upper byte 2 is ORed into the control values as 0x200, and 0x90 alone
    // goes out as data. In the extended SPI cases the dummy bytes 0x11 and 0x22 are read but
    // dropped, which leaves 0x33.
    const SSequenceCase cases[] = {
        {"I2C read of two bytes, mode 1", false, {0x12, 0x34},
         [](auto* i2c, auto*, ULONG* v) { return i2c->Read(1, 0x90, 0x03, v, 2); },
         {C(6), C(7), D(0x90), D(0x03), C(6), C(7), D(0x91), C(3), D(0xFF), R(), C(7), D(0xFF), R(), C(5), C(7)},
         0x1234},
        {"I2C read of two bytes, mode 2 stops before the read phase", false, {0xAB, 0xCD},
         [](auto* i2c, auto*, ULONG* v) { return i2c->Read(2, 0x90, 0x03, v, 2); },
         {C(6), C(7), D(0x90), D(0x03), C(5), C(7), C(6), C(7), D(0x91), C(3), D(0xFF), R(), C(7), D(0xFF), R(),
          C(5), C(7)},
         0xABCD},
        {"I2C read, mode 4 sends no subaddress", false, {0x5A},
         [](auto* i2c, auto*, ULONG* v) { return i2c->Read(4, 0xA0, 0x33, v, 1); },
         {C(6), C(7), D(0xA0), C(6), C(7), D(0xA1), C(7), D(0xFF), R(), C(5), C(7)}, 0x5A},
        {"I2C read, mode 17 ORs the port into every control value", false, {0x01},
         [](auto* i2c, auto*, ULONG* v) { return i2c->Read(17, 0x0290, 0x03, v, 1); },
         {C(0x206), C(0x207), D(0x90), D(0x03), C(0x205), C(0x207), C(0x206), C(0x207), D(0x91), C(0x207), D(0xFF),
          R(), C(0x205), C(0x207)},
         0x01},
        {"I2C write of two bytes, most significant first", false, {},
         [](auto* i2c, auto*, ULONG*) { return i2c->Write(1, 0x90, 0x03, 0x4600, 2); },
         {C(6), C(7), D(0x90), D(0x03), D(0x46), D(0x00), C(5), C(7)}, 0},
        {"I2C block write", false, {},
         [](auto* i2c, auto*, ULONG*) {
             // The block goes out in array order behind a single address and subaddress. Address
             // 0x01A0 splits as in mode 17: 0xA0 is sent and 0x100 is ORed into the control
             // values.
             const UCHAR bytes[3] = {1, 2, 3};
             return i2c->WriteBlock(18, 0x01A0, 0x10, bytes, 3);
         },
         {C(0x106), C(0x107), D(0xA0), D(0x10), D(1), D(2), D(3), C(0x105), C(0x107)}, 0},
        {"I2C block read acknowledges all but the last byte", false, {7, 8, 9},
         [](auto* i2c, auto*, ULONG* v) {
             // The block is packed into one number so that the shared comparison below also covers
             // block reads: 7, 8, 9 become 0x070809.
             UCHAR bytes[3] = {};
             NTSTATUS status = i2c->ReadBlock(1, 0xA0, 0x00, bytes, 3);
             *v = (bytes[0] << 16) | (bytes[1] << 8) | bytes[2];
             return status;
         },
         {C(6), C(7), D(0xA0), D(0x00), C(6), C(7), D(0xA1), C(3), D(0xFF), R(), C(3), D(0xFF), R(), C(7), D(0xFF),
          R(), C(5), C(7)},
         0x070809},
        {"SPI write to register 0 sends no address", true, {},
         [](auto*, auto* spi, ULONG*) { return spi->Write(8, 0, 0x55, 1); },
         {C(8), C(8), C(9), D(0x55), C(8), C(10), C(0)}, 0},
        {"SPI write sends width bytes of address and value", true, {},
         [](auto*, auto* spi, ULONG*) { return spi->Write(8, 5, 0x1234, 2); },
         {C(8), C(8), C(9), D(0x00), D(0x05), D(0x12), D(0x34), C(8), C(10), C(0)}, 0},
        {"SPI read", true, {0xC3},
         [](auto*, auto* spi, ULONG* v) { return spi->Read(8, 0x81, v, 1); },
         {C(8), C(8), C(9), D(0x81), D(0xFF), R(), C(8), C(10), C(0)}, 0xC3},
        {"SPI extended write without the address", true, {},
         [](auto*, auto* spi, ULONG*) { return spi->WriteEx(0x40, 0x123456, 3, 0x1234, 2, FALSE, TRUE); },
         {C(0x40), C(0x41), D(0x12), D(0x34), C(0x42), C(0)}, 0},
        {"SPI extended write clears the top bit of the address", true, {},
         [](auto*, auto* spi, ULONG*) { return spi->WriteEx(0x40, 0x8123, 2, 0xAA, 1, TRUE, TRUE); },
         {C(0x40), C(0x41), D(0x01), D(0x23), D(0xAA), C(0x42), C(0)}, 0},
        {"SPI extended read sets the top bit and drops the dummy bytes", true, {0x11, 0x22, 0x33},
         [](auto*, auto* spi, ULONG* v) { return spi->ReadEx(0x40, 0x05, 1, v, 1, 2, TRUE, TRUE); },
         {C(0x40), C(0x41), D(0x85), D(0xFF), R(), D(0xFF), R(), D(0xFF), R(), C(0x42), C(0)}, 0x33},
    };
    for (const SSequenceCase& c : cases) {
        CKzkFakeSri& sri = c.spi ? m_spiSri : m_i2cSri;
        // The fakes are shared by the cases, so the logs of the previous case have to go before
        // the exact comparison.
        sri.ops.clear();
        sri.accesses.clear();
        sri.bytes.assign(c.answers.begin(), c.answers.end());
        // Differs from the expected values of the read cases, so a read that reports success
        // without storing its result is noticed.
        ULONG value = 0xDEADBEEF;
        EXPECT_EQ(c.run(m_i2c->Interface(), m_spi->Interface(), &value), STATUS_SUCCESS) << c.name;
        EXPECT_EQ(sri.ops, c.expected) << c.name;
        if (!c.answers.empty()) {
            EXPECT_EQ(value, c.value) << c.name;
        }
        // The transfers must go through the queue throughout; one access of another kind fails the
        // case even if the sequence itself is right.
        for (ULONG access : sri.accesses)
            EXPECT_EQ(access, static_cast<ULONG>(keKzkSriQueued)) << c.name;
    }
}

TEST_F(SerialControllerTest, ATransferAsLargeAsTheQueueGoesOneEntryAtATime)
{
    // A two-byte write in mode 1 needs 5 + 1 + 2 = 8 entries.
    const std::vector<SKzkSerialOp> sequence = {C(6), C(7), D(0x90), D(0x03), D(0x46), D(0x00), C(5), C(7)};
    // The limit is strict. With depth 9 the 8 entries are fewer than the queue holds, so one look
    // at the level covers the whole transfer. With depth 8 they are no longer fewer, and the level
    // is read before each entry, 8 times. Depth 4 gives the same 8 reads, since the count follows
    // the entries and not the depth.
    struct {
        ULONG depth;
        ULONG levelReads;
    } cases[] = {{9, 1}, {8, 8}, {4, 8}};
    for (const auto& c : cases) {
        m_i2cSri.ops.clear();
        m_i2cSri.levelReads = 0;
        m_i2cSri.depth = c.depth;
        // Level counts free entries, so a level equal to the depth is an empty queue.
        m_i2cSri.level = c.depth;
        EXPECT_EQ(m_i2c->Write(1, 0x90, 0x03, 0x4600, 2), STATUS_SUCCESS) << c.depth;
        EXPECT_EQ(m_i2cSri.ops, sequence) << c.depth;
        EXPECT_EQ(m_i2cSri.levelReads, c.levelReads) << "depth " << c.depth;
    }

    // A read that fits waits for an empty queue first.
    m_i2cSri.depth = 512;
    m_i2cSri.level = 512;
    // The transfer needs far fewer than 511 entries, yet it keeps waiting at 511 and starts at
    // 512, the full depth: three looks at the level. Leftover entries would otherwise mix with the
    // read.
    m_i2cSri.levels = {511, 511, 512};
    m_i2cSri.levelReads = 0;
    ULONG value = 0;
    EXPECT_EQ(m_i2c->Read(1, 0x90, 0x00, &value, 2), STATUS_SUCCESS);
    EXPECT_EQ(m_i2cSri.levelReads, 3u);
}

TEST_F(SerialControllerTest, AQueueThatNeverMakesRoomFailsWithinItsTries)
{
    // At DISPATCH_LEVEL every try stalls one microsecond: on the stepped clock the whole
    // wait is 100 microseconds of virtual time, and nothing of the transfer is queued.
    KzWdmClockSetMode(KzWdmClockStepped);
    // Two free entries are too few for the write's 8, and the read wants the queue empty, so both
    // calls use up their tries.
    m_i2cSri.level = 2;
    m_spiSri.level = 2;
    ULONG value = 0;
    KIRQL old = KeRaiseIrqlToDpcLevel();
    ULONGLONG start = KzWdmClockNow();
    NTSTATUS write = m_i2c->Write(1, 0x90, 0x03, 0x4600, 2);
    // Taken between the two transfers, so the SPI read's own wait is not part of it.
    ULONGLONG waited = KzWdmClockNow() - start;
    NTSTATUS read = m_spi->Read(8, 0x81, &value, 1);
    KeLowerIrql(old);
    EXPECT_EQ(write, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(read, STATUS_UNSUCCESSFUL);
    // The clock counts in units of 100 ns, so 100 microseconds are 1000 units.
    EXPECT_EQ(waited, 100u * 10);
    // One look comes before the first wait and one more after each try.
    EXPECT_EQ(m_i2cSri.levelReads, 1u + kKzkSerialQueueTries);
    EXPECT_TRUE(m_i2cSri.ops.empty());
    EXPECT_TRUE(m_spiSri.ops.empty());

    // One entry at a time: what was queued before the queue filled stays queued (no stop).
    m_i2cSri.depth = 8;
    m_i2cSri.level = 3;
    m_i2cSri.draining = false;
    old = KeRaiseIrqlToDpcLevel();
    write = m_i2c->Write(1, 0x90, 0x03, 0x4600, 2);
    KeLowerIrql(old);
    EXPECT_EQ(write, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_i2cSri.ops, (std::vector<SKzkSerialOp>{C(6), C(7), D(0x90)}));
}

TEST_F(SerialControllerTest, BelowDispatchLevelTheWaitSleepsAndStillEnds)
{
    // The threaded clock: each try sleeps (a millisecond for I2C, the SPI formula's time
    // for SPI) and the transfer fails once the tries are spent.
    m_i2cSri.level = 0;
    m_spiSri.level = 0;
    ULONG value = 0;
    EXPECT_EQ(m_i2c->Read(1, 0x90, 0x00, &value, 2), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_spi->WriteEx(8, 1, 1, 2, 1, TRUE, FALSE), STATUS_UNSUCCESSFUL);
    // The same bound as at DISPATCH_LEVEL: the IRQL changes how long a try waits, not how many
    // there are.
    EXPECT_EQ(m_i2cSri.levelReads, 1u + kKzkSerialQueueTries);
    EXPECT_EQ(m_spiSri.levelReads, 1u + kKzkSerialQueueTries);
    EXPECT_TRUE(m_i2cSri.ops.empty() && m_spiSri.ops.empty());
}

TEST_F(SerialControllerTest, BadArgumentsAreRefusedBeforeTheBus)
{
    ULONG value = 0;
    UCHAR bytes[2] = {};
    // A value has to fit the four bytes of a ULONG, so sizes 5 and 8 are refused, as is an address
    // width of 5. A null pointer is refused for a block of two bytes.
    EXPECT_EQ(m_i2c->Read(1, 0x90, 0, nullptr, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_i2c->Read(1, 0x90, 0, &value, 5), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_i2c->Write(1, 0x90, 0, 0, 5), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_i2c->ReadBlock(1, 0x90, 0, nullptr, 2), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_i2c->WriteBlock(1, 0x90, 0, nullptr, 2), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_spi->Read(8, 1, &value, 8), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_spi->ReadEx(8, 1, 5, &value, 1, 0, TRUE, FALSE), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_spi->WriteEx(8, 1, 1, 0, 5, TRUE, FALSE), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(m_i2cSri.ops.empty() && m_spiSri.ops.empty());
    EXPECT_EQ(m_i2c->ReadBlock(1, 0x90, 0, bytes, 0), STATUS_SUCCESS) << "an empty block is no error";
}

TEST_F(SerialControllerTest, ControllersAreHeldThroughTheirInterface)
{
    // The controller holds one reference on its serial register interface from construction on.
    EXPECT_EQ(m_i2cSri.references, 1);
    IKzkInterface* object = nullptr;
    EXPECT_EQ(m_i2c->QueryInterface(kKzkIidI2cController, &object), STATUS_SUCCESS);
    EXPECT_EQ(object, static_cast<IKzkInterface*>(m_i2c->Interface()));
    EXPECT_EQ(m_i2c->QueryInterface(kKzkIidUnknown, &object), STATUS_SUCCESS);
    // The fixture's reference plus one for each of the two successful queries.
    EXPECT_EQ(m_i2c->RefCount(), 3);
    EXPECT_EQ(m_i2c->QueryInterface(kKzkIidSpiController, &object), STATUS_INVALID_DEVICE_REQUEST);
    // A refused query clears the pointer and adds no reference, so the caller has nothing to
    // release.
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(m_i2c->QueryInterface(kKzkIidI2cController, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_spi->QueryInterface(kKzkIidSpiController, &object), STATUS_SUCCESS);
    // These three calls pay back the three successful queries and leave both controllers with the
    // fixture's reference alone.
    m_spi->Release();
    m_i2c->Release();
    m_i2c->Release();

    // Chips hold the controller: it lives until the last of them lets it go.
    auto* chip = new CKzkI2cChip(m_manager, "Dec", m_i2c->Interface(), 0x40, 4, 1);
    EXPECT_EQ(m_i2c->RefCount(), 2);
    EXPECT_EQ(m_i2c->Release(), 1);
    // Deleting the chip below destroys the controller, so TearDown must not release it again.
    m_i2c = nullptr;
    EXPECT_EQ(m_i2cSri.references, 1);
    // The chip drops the last reference, the controller deletes itself and lets go of its
    // interface, which takes that count from 1 to 0.
    delete chip;
    EXPECT_EQ(m_i2cSri.references, 0);
}

TEST_F(SerialControllerTest, ChipsUseTheirModeProtocolAndRights)
{
    auto* sensor = new CKzkI2cChip(m_manager, "Sensor", m_i2c->Interface(), 0x90, 4, 2);
    m_i2cSri.bytes = {0x46, 0x80};
    EXPECT_EQ(sensor->ReadRegister(0, 2), 0x4680u);
    EXPECT_EQ(m_i2cSri.ops[5], C(7)) << "mode 2 stops before the read phase";
    // With no room in the queue the read fails after its tries. ReadRegister returns the value
    // itself, so a caller cannot tell this 0 from a register that holds 0.
    m_i2cSri.level = 0;
    EXPECT_EQ(sensor->ReadRegister(0, 2), 0u) << "a failed read gives 0";
    delete sensor;

    struct {
        const char* name;
        ULONG rights;
        ULONG read;
        NTSTATUS write;
        // The counts show that the refused access never reaches the queue: a one-byte read takes 9
        // entries and a one-byte write with its address takes 8, so the other call of each pair
        // added none.
        size_t ops;
    } rights[] = {
        {"read only", kKzkRegisterReadRight, 0x7E, STATUS_NOT_SUPPORTED, 9},
        {"write only", kKzkRegisterWriteRight, kKzkSpiNotReadableValue, STATUS_SUCCESS, 8},
    };
    for (const auto& c : rights) {
        m_spiSri.ops.clear();
        m_spiSri.bytes = {0x7E};
        auto* chip = new CKzkSpiChip(m_manager, "Sync", m_spi->Interface(), 2, c.rights, 8);
        EXPECT_EQ(chip->ReadRegister(1, 1), c.read) << c.name;
        EXPECT_EQ(chip->WriteRegister(1, 0x22, 1), c.write) << c.name;
        EXPECT_EQ(m_spiSri.ops.size(), c.ops) << c.name;
        delete chip;
    }

    // The extended protocol with its fields.
    auto* flash = new CKzkSpiChip(m_manager, "Ext", m_spi->Interface(), 2,
                                  kKzkRegisterReadRight | kKzkRegisterWriteRight, 0x40);
    // Two address bytes and one dummy byte. The read of 0x0102 sends 0x81, 0x02 and drops the
    // first answer, 0x00. The write to 0x8102 sends 0x01, 0x02 and then the value at once, as the
    // dummy byte applies to reads.
    flash->SetProtocol(true, true, 2, 1, true);
    m_spiSri.ops.clear();
    m_spiSri.bytes = {0x00, 0x9F};
    EXPECT_EQ(flash->ReadRegister(0x0102, 1), 0x9Fu);
    EXPECT_EQ(flash->WriteRegister(0x8102, 0x33, 1), STATUS_SUCCESS);
    EXPECT_EQ(m_spiSri.ops, (std::vector<SKzkSerialOp>{C(0x40), C(0x41), D(0x81), D(0x02), D(0xFF), R(), D(0xFF), R(),
                                                       C(0x42), C(0), C(0x40), C(0x41), D(0x01), D(0x02), D(0x33),
                                                       C(0x42), C(0)}));
    delete flash;
}

// The data bytes of each transfer, in order.
// The control word ends a transfer when its bits under the mask are the end code.
std::vector<std::vector<ULONG>> DataOfTransfers(const std::vector<SKzkSerialOp>& ops, ULONG endCode, ULONG mask)
{
    std::vector<std::vector<ULONG>> transfers;
    std::vector<ULONG> current;
    for (const SKzkSerialOp& op : ops) {
        if (op.kind == 'D')
            current.push_back(op.value);
        // The mask removes the port or chip select bits from the control word before the
        // comparison. The check for data keeps a further matching control word from adding an
        // empty transfer.
        if (op.kind == 'C' && (op.value & mask) == endCode && !current.empty()) {
            transfers.push_back(current);
            current.clear();
        }
    }
    // Data with no end code after it is left out, so a transfer that was cut short shows up as a
    // missing entry.
    return transfers;
}

TEST_F(SerialControllerTest, ChipsProgramTheirPowerUpValuesInOrder)
{
    // The sensor: Config, THyst, TSet at power-up, then the threshold to TSet and THyst.
    auto* sensor = new CTnc75Chip(m_manager, m_i2c->Interface(), 70);
    ASSERT_EQ(sensor->CreateRegisters(), STATUS_SUCCESS);
    EXPECT_EQ(DataOfTransfers(m_i2cSri.ops, kKzkI2cStop, 0xFF),
              (std::vector<std::vector<ULONG>>{{0x90, 1, 0x1A}, {0x90, 2, 0, 0}, {0x90, 3, 0, 0}, {0x90, 3, 0x46, 0},
                                               {0x90, 2, 0x46, 0}}));
    EXPECT_EQ(sensor->GetRegister(keKzkTnc75Set)->CachedValue(), 0x4600u);
    delete sensor;

    // The sync separator: the six writable registers in index order, for either standard.
    for (UCHAR standard : {keKzkEl4511StandardDefinition, keKzkEl4511HighDefinition}) {
        // Without this the second standard would be compared with both chips' transfers.
        m_spiSri.ops.clear();
        auto* sync = new CEl4511Chip(m_manager, m_spi->Interface(), standard);
        ASSERT_EQ(sync->CreateRegisters(), STATUS_SUCCESS);
        EXPECT_EQ(DataOfTransfers(m_spiSri.ops, kKzkSpiEnd, 0x3),
                  (std::vector<std::vector<ULONG>>{{1, 0x00}, {2, 0x10}, {3, 0x90}, {4, 0x4C}, {6, 0x22}, {9, 0xD0}}))
            << static_cast<int>(standard);
        delete sync;
    }
    EXPECT_EQ(CEl4511Chip::PowerUpValue(keKzkEl4511HighDefinition, 5), 0x20) << "read-only entries differ, unwritten";
    EXPECT_EQ(CEl4511Chip::PowerUpValue(keKzkEl4511StandardDefinition, 5), 0x0D);

    // A failed power-up write is the chip's failure.
    m_spiSri.level = 0;
    auto* sync = new CEl4511Chip(m_manager, m_spi->Interface(), keKzkEl4511StandardDefinition);
    EXPECT_EQ(sync->CreateRegisters(), STATUS_UNSUCCESSFUL);
    delete sync;
}

} // namespace
