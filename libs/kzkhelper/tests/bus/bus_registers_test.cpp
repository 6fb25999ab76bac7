// The bus's register-access codes from user mode: the board object is chip 0 and its
// registers are the simulated board's, each with its kind; the identity, chip list and
// register list; the firmware codes of a board without an update service.
#include <windows.h>

#include <cstring>

#include "KzkBusManager.h"
#include "KzkTestBusMachine.h"

namespace {

class BusRegistersTest : public CKzkBusMachineTest {
protected:
    // The order matters: the base fixture prepares the machine, booting starts the bus, and only
    // then is there a register interface to open. The assertion stops a test from running on an
    // invalid handle.
    void SetUp() override
    {
        CKzkBusMachineTest::SetUp();
        BootBus();
        m_bus = OpenUser(kKzkTestBusPath, KzkChipRegistersGuid());
        ASSERT_NE(m_bus, INVALID_HANDLE_VALUE);
    }

    // Runs after a failed test too, which is why the handle is checked and the 32-bit caller
    // setting is put back here: a test that ends early cannot pass it on to the next one. The
    // handle is closed before the base fixture takes the machine down.
    void TearDown() override
    {
        if (m_bus != INVALID_HANDLE_VALUE)
            CloseHandle(m_bus);
        KzMachineSetCaller32Bit(false);
        CKzkBusMachineTest::TearDown();
    }

    // The returned length starts at 0xFFFFFFFF, so a call that reports 0 bytes can be told from
    // one that reports nothing.
    bool Control(ULONG code, void* input, DWORD inputLength, void* output, DWORD outputLength, DWORD* returned)
    {
        *returned = 0xFFFFFFFFu;
        return DeviceIoControl(m_bus, code, input, inputLength, output, outputLength, returned, nullptr) != FALSE;
    }

    // Addresses chip 0, the board object. Sub-chip registers need a record of their own, as in the
    // sub-chip test below.
    bool Write(ULONG index, ULONG value)
    {
        SKzkRegisterAccessRecord record{0, 0, index, value};
        DWORD returned = 0;
        return Control(kKzkIoctlWriteRegister, &record, sizeof(record), &record, sizeof(record), &returned);
    }

    bool Read(ULONG index, ULONG* value)
    {
        // The marker in the value field shows up in the result if the driver completes the request
        // without filling in a value.
        SKzkRegisterAccessRecord record{0, 0, index, 0xDEADBEEF};
        DWORD returned = 0;
        bool ok = Control(kKzkIoctlReadRegister, &record, sizeof(record), &record, sizeof(record), &returned);
        *value = record.value;
        return ok;
    }

    HANDLE m_bus = INVALID_HANDLE_VALUE;
};

// One register kind: what is written, whether that is accepted, what the read code then answers,
// and the board register where the effect shows. That register may be another than the one
// written, as with the trigger, whose effect is seen in the pulse counter.
struct SKindCase {
    const char* name;
    ULONG index;
    ULONG presetBits;  // set in the board's status register first
    ULONG written;
    bool writeAccepted;
    ULONG read;            // what the read code answers afterwards
    ULONG boardOffset;     // where the board shows the effect
    ULONG boardValue;
    bool counted;          // the board counts: the value is the change the write made
};

class BusRegisterKindTest : public BusRegistersTest, public testing::WithParamInterface<SKindCase> {};

TEST_P(BusRegisterKindTest, WriteAndReadFollowTheRegisterKind)
{
    const SKindCase& c = GetParam();
    if (c.presetBits != 0)
        Board()->SetRegisterBits(kKzkTestRegStatus, c.presetBits);
    // Taken before the write, because a counted row compares the change and not the total.
    const ULONG before = Board()->ReadRegister(c.boardOffset);
    EXPECT_EQ(Write(c.index, c.written), c.writeAccepted);
    if (!c.writeAccepted) {
        // A refused write fails the call with ERROR_GEN_FAILURE, the Win32 form of
        // STATUS_UNSUCCESSFUL; the read that follows must still work.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    }
    ULONG value = 0;
    ASSERT_TRUE(Read(c.index, &value));
    EXPECT_EQ(value, c.read);
    const ULONG after = Board()->ReadRegister(c.boardOffset);
    // For the trigger row, a pulse counter going from n to n + 1 gives 1. The other rows compare
    // the register's final value.
    EXPECT_EQ(c.counted ? after - before : after, c.boardValue);
}

// In the sticky row the status starts at 0x6, and writing 0x2 clears that one bit and leaves 0x4.
// A plain store would leave 0x2 instead, so the row tells the two apart.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BusRegisterKindTest,
    testing::Values(
        SKindCase{"ReadOnlyRefusesWrites", kKzkTestIndexBoardId, 0, 0x1111, false, kKzkTestBoardIdValue,
                  kKzkTestRegBoardId, kKzkTestBoardIdValue, false},
        SKindCase{"ReadWriteKeepsTheValue", kKzkTestIndexScratch, 0, 0x12345678, true, 0x12345678,
                  kKzkTestRegScratch, 0x12345678, false},
        // The hardware reads 0 there: the code answers the value last written.
        SKindCase{"WriteOnlyAnswersItsLastValue", kKzkTestIndexCommand, 0, 0xC0DE, true, 0xC0DE, kKzkTestRegEcho,
                  0xC0DE, false},
        SKindCase{"StrobeTriggersTheBoard", kKzkTestIndexTrigger, 0, 1, true, 1, kKzkTestRegPulses, 1, true},
        SKindCase{"StickyStatusClearsTheBitsWritten", kKzkTestIndexStatus, 0x6, 0x2, true, 0x4, kKzkTestRegStatus,
                  0x4, false}),
    [](const testing::TestParamInfo<SKindCase>& info) { return std::string(info.param.name); });

TEST_F(BusRegistersTest, BoardSideChangesAreReadFromTheHardware)
{
    // Set on the board behind the driver's back, so 41 can come only from reading the hardware and
    // not from a value the driver remembered.
    Board()->SetRegisterValue(kKzkTestRegPulses, 41);
    ULONG value = 0;
    ASSERT_TRUE(Read(kKzkTestIndexPulses, &value));
    EXPECT_EQ(value, 41u);
    // The board's start wrote the control register through its table.
    ASSERT_TRUE(Read(kKzkTestIndexControl, &value));
    EXPECT_EQ(value, kKzkTestControlRunning);
}

TEST_F(BusRegistersTest, ReadReportsTheBytesItWroteNotTheWholeBuffer)
{
    UCHAR buffer[32];
    std::memset(buffer, 0xA5, sizeof(buffer));
    SKzkRegisterAccessRecord record{0, 0, kKzkTestIndexBoardId, 0};
    std::memcpy(buffer, &record, sizeof(record));
    DWORD returned = 0;
    // The buffer holds 32 bytes but the record takes 16, and the reported length must be that of
    // the record. The identity request below is checked in the same way with a 64-byte buffer.
    ASSERT_TRUE(Control(kKzkIoctlReadRegister, buffer, sizeof(buffer), buffer, sizeof(buffer), &returned));
    EXPECT_EQ(returned, sizeof(SKzkRegisterAccessRecord));
    std::memcpy(&record, buffer, sizeof(record));
    EXPECT_EQ(record.value, kKzkTestBoardIdValue);

    UCHAR identity[64] = {};
    ASSERT_TRUE(Control(kKzkIoctlGetDeviceIdentity, identity, sizeof(identity), identity, sizeof(identity), &returned));
    EXPECT_EQ(returned, sizeof(SKzkChipIdentityRecord));
}

// One badly addressed request and the error it must give. The length is used for both input and
// output.
struct SRefusalCase {
    const char* name;
    ULONG code;
    ULONG chip;
    ULONG index;
    DWORD length;
    DWORD error;
};

class BusRegisterRefusalTest : public BusRegistersTest, public testing::WithParamInterface<SRefusalCase> {};

TEST_P(BusRegisterRefusalTest, BadAddressingIsRefused)
{
    const SRefusalCase& c = GetParam();
    UCHAR buffer[sizeof(SKzkRegisterAccessRecord)] = {};
    // The value 7 is not zero, so a refused write that still reached the scratch register would
    // show in the final check, which expects 0.
    SKzkRegisterAccessRecord record{c.chip, 0, c.index, 7};
    std::memcpy(buffer, &record, sizeof(record));
    DWORD returned = 0;
    EXPECT_FALSE(Control(c.code, buffer, c.length, buffer, c.length, &returned));
    EXPECT_EQ(GetLastError(), c.error);
    // Nothing reached the board.
    EXPECT_EQ(Board()->ReadRegister(kKzkTestRegScratch), 0u);
}

// An index equal to the register count is the first one outside the table, for the board and for
// the sub-chip alike. The board has chips 0 and 1, so chip 2 is the first missing one. The short
// record of 12 bytes leaves out the last 4, and has an error code of its own.
INSTANTIATE_TEST_SUITE_P(
    Refusals, BusRegisterRefusalTest,
    testing::Values(
        SRefusalCase{"RegisterBeyondTheTable", kKzkIoctlWriteRegister, 0, kKzkTestRegisterCount, 16, ERROR_GEN_FAILURE},
        SRefusalCase{"HugeRegisterIndex", kKzkIoctlReadRegister, 0, 0xFFFFFFFFu, 16, ERROR_GEN_FAILURE},
        SRefusalCase{"MissingSubChip", kKzkIoctlWriteRegister, 2, kKzkTestIndexScratch, 16, ERROR_GEN_FAILURE},
        SRefusalCase{"SubChipRegisterBeyondItsTable", kKzkIoctlReadRegister, 1, kKzkTestMemoryChipRegisters, 16,
                     ERROR_GEN_FAILURE},
        SRefusalCase{"ShortRecord", kKzkIoctlWriteRegister, 0, kKzkTestIndexScratch, 12, 1784}),
    [](const testing::TestParamInfo<SRefusalCase>& info) { return std::string(info.param.name); });

TEST_F(BusRegistersTest, IdentityChipListAndRegisterListDescribeTheBoard)
{
    SKzkChipIdentityRecord identity{};
    DWORD returned = 0;
    ASSERT_TRUE(Control(kKzkIoctlGetDeviceIdentity, &identity, sizeof(identity), &identity, sizeof(identity),
                        &returned));
    EXPECT_STREQ(identity.name, "kzkBus");
    EXPECT_EQ(identity.count, 2u);  // the board object and its sub-chip

    // One entry per chip, the lengths exactly that.
    SKzkChipIdentityRecord chips[2] = {};
    ASSERT_TRUE(Control(kKzkIoctlGetChipList, chips, sizeof(chips), chips, sizeof(chips), &returned));
    EXPECT_EQ(returned, sizeof(chips));
    EXPECT_STREQ(chips[0].name, kKzkTestBoardName);
    // For the board the chip list gives kKzkTestRegisterCapacity, while the register list below is
    // sized with kKzkTestRegisterCount, so the count here must not be used as the length of that
    // list.
    EXPECT_EQ(chips[0].count, kKzkTestRegisterCapacity);
    EXPECT_STREQ(chips[1].name, kKzkTestMemoryChipName);
    EXPECT_EQ(chips[1].count, kKzkTestMemoryChipRegisters);
    UCHAR other[89] = {};
    // Neither length is that of two entries, and both are refused outright; the driver does not
    // fill in as much as fits.
    for (DWORD length : {44u, 89u}) {
        EXPECT_FALSE(Control(kKzkIoctlGetChipList, other, length, other, length, &returned)) << length;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << length;
    }

    const ULONG size = sizeof(SKzkRegisterListHeader) + kKzkTestRegisterCount * sizeof(SKzkRegisterListEntry);
    std::vector<UCHAR> list(size, 0);
    // The caller puts the total size in the header as well as passing it as the buffer length, and
    // follows it with the chip index, here 0.
    SKzkRegisterListHeader header{size, 0};
    std::memcpy(list.data(), &header, sizeof(header));
    ASSERT_TRUE(Control(kKzkIoctlGetRegisterList, list.data(), size, list.data(), size, &returned));
    EXPECT_EQ(returned, size);
    struct SExpected {
        const char* name;
        ULONG address;
        ULONG flags;
    };
    // The top digit of the flags follows the access: 1 for BoardId, which refuses writes, 2 for
    // the write-only Command, and 3 for Scratch, which can be read and written. Entries must come
    // in the order of the register indices.
    const SExpected expected[kKzkTestRegisterCount] = {
        {"BoardId", kKzkTestRegBoardId, 0x10000004}, {"Scratch", kKzkTestRegScratch, 0x30000004},
        {"Control", kKzkTestRegControl, 0x30000004}, {"Command", kKzkTestRegCommand, 0x20000004},
        {"Trigger", kKzkTestRegTrigger, 0x20000004}, {"Status", kKzkTestRegStatus, 0x30000004},
        {"Echo", kKzkTestRegEcho, 0x10000004},       {"Pulses", kKzkTestRegPulses, 0x10000004},
        {"ClockLow", kKzkTestRegClockLow, 0x10000004}, {"ClockValue", kKzkTestRegClockValue, 0x30000004},
        {"ClockLoad", kKzkTestRegClockLoad, 0x20000004}, {"ClockField", kKzkTestRegClockField, 0x30000004},
    };
    for (ULONG i = 0; i < kKzkTestRegisterCount; ++i) {
        SKzkRegisterListEntry entry{};
        // Entries are copied out of the byte buffer, which avoids reading a structure through a
        // cast pointer.
        std::memcpy(&entry, list.data() + sizeof(header) + i * sizeof(entry), sizeof(entry));
        // Names are stored encoded and have to pass through DecodeName before they can be
        // compared. The extra character leaves room for the terminator.
        char plain[kKzkRegisterNameLength + 1] = {};
        CKzkRegister::DecodeName(entry.name, plain, sizeof(plain));
        EXPECT_STREQ(plain, expected[i].name) << i;
        EXPECT_EQ(entry.address, expected[i].address) << i;
        EXPECT_EQ(entry.accessFlags, expected[i].flags) << i;
    }

    // The board object answers a list of another size with success and nothing in it; a
    // sub-chip refuses it.
    std::vector<UCHAR> wrongSize(60, 0);
    SKzkRegisterListHeader wrong{60, 0};
    std::memcpy(wrongSize.data(), &wrong, sizeof(wrong));
    ASSERT_TRUE(Control(kKzkIoctlGetRegisterList, wrongSize.data(), 60, wrongSize.data(), 60, &returned));
    // Control sets the length to 0xFFFFFFFF beforehand, so the 0 here was really reported by the
    // driver.
    EXPECT_EQ(returned, 0u);
    wrong.chipIndex = 1;
    std::memcpy(wrongSize.data(), &wrong, sizeof(wrong));
    EXPECT_FALSE(Control(kKzkIoctlGetRegisterList, wrongSize.data(), 60, wrongSize.data(), 60, &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    const ULONG subSize = sizeof(SKzkRegisterListHeader) + kKzkTestMemoryChipRegisters * sizeof(SKzkRegisterListEntry);
    std::vector<UCHAR> subList(subSize, 0);
    SKzkRegisterListHeader subHeader{subSize, 1};
    std::memcpy(subList.data(), &subHeader, sizeof(subHeader));
    ASSERT_TRUE(Control(kKzkIoctlGetRegisterList, subList.data(), subSize, subList.data(), subSize, &returned));
    EXPECT_EQ(returned, subSize);
    for (ULONG i = 0; i < kKzkTestMemoryChipRegisters; ++i) {
        SKzkRegisterListEntry entry{};
        std::memcpy(&entry, subList.data() + sizeof(subHeader) + i * sizeof(entry), sizeof(entry));
        char plain[kKzkRegisterNameLength + 1] = {};
        CKzkRegister::DecodeName(entry.name, plain, sizeof(plain));
        // The sub-chip's registers are named by their index and lie 4 bytes apart, so register 2
        // is "Word2" at address 8.
        EXPECT_EQ(std::string(plain), "Word" + std::to_string(i));
        EXPECT_EQ(entry.address, i * 4);
    }
}

TEST_F(BusRegistersTest, SubChipRegistersReachTheirOwnHardware)
{
    // Chip 1, register 1: the word at byte offset 4 of the board's memory, which is where the
    // write is looked for.
    SKzkRegisterAccessRecord record{1, 0, 1, 0x0DDBA11};
    DWORD returned = 0;
    ASSERT_TRUE(Control(kKzkIoctlWriteRegister, &record, sizeof(record), &record, sizeof(record), &returned));
    ULONG word = 0;
    std::memcpy(&word, Board()->BoardMemory() + 4, sizeof(word));
    EXPECT_EQ(word, 0x0DDBA11u);
    // The board object's register 1 is another one.
    EXPECT_NE(Board()->ReadRegister(kKzkTestRegScratch), 0x0DDBA11u);

    const ULONG changed = 0xFEEDu;
    // The other direction: the word at offset 8 is changed in memory without the driver, and
    // reading register 2 of the sub-chip must return it.
    std::memcpy(Board()->BoardMemory() + 8, &changed, sizeof(changed));
    SKzkRegisterAccessRecord read{1, 0, 2, 0};
    ASSERT_TRUE(Control(kKzkIoctlReadRegister, &read, sizeof(read), &read, sizeof(read), &returned));
    EXPECT_EQ(returned, sizeof(read));
    EXPECT_EQ(read.value, changed);
}

TEST_F(BusRegistersTest, FirmwareCodesWithoutAnUpdateServiceAreNotSupported)
{
    for (ULONG code : {kKzkIoctlFirmwareInfo, kKzkIoctlFirmwareDeviceCount, kKzkIoctlFirmwareRequestProgress}) {
        UCHAR buffer[128] = {};
        DWORD returned = 0;
        EXPECT_FALSE(Control(code, buffer, sizeof(buffer), buffer, sizeof(buffer), &returned)) << std::hex << code;
        // The error must say that the code is not supported, which differs from the general
        // failure given for bad register addressing.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED)) << std::hex << code;
    }
}

TEST_F(BusRegistersTest, ThirtyTwoBitCallersAreServed)
{
    // Has the requests that follow treated as coming from a 32-bit process; the same records must
    // be accepted. TearDown switches it off again.
    KzMachineSetCaller32Bit(true);
    ASSERT_TRUE(Write(kKzkTestIndexScratch, 0x3232));
    ULONG value = 0;
    ASSERT_TRUE(Read(kKzkTestIndexScratch, &value));
    EXPECT_EQ(value, 0x3232u);
}

} // namespace
