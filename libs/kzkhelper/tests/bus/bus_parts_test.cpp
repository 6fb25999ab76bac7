// The bus part's pieces in the kernel: hardware-ID parsing, the bus manager's control-code
// table, interfaces, initialisation and register table, and its register window.
#include <cstring>

#include "KzkBusManager.h"
#include "KzkChildlessBoard.h"
#include "KzkTestBusMachine.h"

namespace {

// Checks the bus part's pieces directly, without going through the bus driver's device. The two
// parsers are run over tables of texts and expected values. The bus manager is tested through a
// bare board object that each test creates on its stack, on a booted machine whose simulated board
// supplies the registers behind the window. The debug manager is shared through the fixture and
// has to outlive those board objects. Some tests leave out Initialize on purpose, to see how the
// board behaves without a register window.
struct SIdsCase {
    const char* name;
    const char* text;
    USHORT vendor;
    USHORT device;
    USHORT third;
    USHORT fourth;
};

class ParseDeviceIdsTest : public testing::TestWithParam<SIdsCase> {};

// SUBSYS fills two outputs, upper half first: 90001A5A gives 0x9000 and then 0x1A5A. In the USB
// form the third output is the revision and the fourth becomes 0.
TEST_P(ParseDeviceIdsTest, FieldsComeFromTheirKeys)
{
    const SIdsCase& c = GetParam();
    // The filler is a value no case has in its text, so an output that was left alone can be told
    // from one set to 0.
    USHORT values[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
    ASSERT_EQ(KzkParseDeviceIds(c.text, &values[0], &values[1], &values[2], &values[3]), STATUS_SUCCESS);
    EXPECT_EQ(values[0], c.vendor);
    EXPECT_EQ(values[1], c.device);
    EXPECT_EQ(values[2], c.third);
    EXPECT_EQ(values[3], c.fourth);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseDeviceIdsTest,
    testing::Values(
        SIdsCase{"Pci", "PCI\\VEN_1A5A&DEV_82A0&SUBSYS_90001A5A&REV_01", 0x1A5A, 0x82A0, 0x9000, 0x1A5A},
        SIdsCase{"PciLowerCaseDigits", "PCI\\VEN_1a5a&DEV_7a10&SUBSYS_9000abcd", 0x1A5A, 0x7A10, 0x9000, 0xABCD},
        // Keys not present leave their outputs as they were.
        SIdsCase{"PciWithoutSubsystem", "PCI\\VEN_10EE&DEV_0007", 0x10EE, 0x0007, 0xEEEE, 0xEEEE},
        SIdsCase{"Usb", "USB\\Vid_0B1A&Pid_0042&Rev_0103", 0x0B1A, 0x0042, 0x0103, 0},
        SIdsCase{"UsbUpperCaseKeys", "USB\\VID_1234&PID_5678&REV_0001", 0x1234, 0x5678, 0x0001, 0}),
    [](const testing::TestParamInfo<SIdsCase>& info) { return std::string(info.param.name); });

TEST(ParseDeviceIds, NullTextIsRefused)
{
    USHORT value = 0;
    // The null text is reported as the first parameter, although three of the outputs are null
    // too.
    EXPECT_EQ(KzkParseDeviceIds(nullptr, &value, nullptr, nullptr, nullptr), STATUS_INVALID_PARAMETER_1);
    // Outputs without a pointer are skipped.
    EXPECT_EQ(KzkParseDeviceIds("PCI\\VEN_1A5A&DEV_7A10", nullptr, &value, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(value, 0x7A10);
}

struct SHexCase {
    const char* text;
    ULONG value;
};

class ParseHexTest : public testing::TestWithParam<SHexCase> {};

// Leading blanks, a minus sign and a 0x prefix are passed over, and the sign does not negate:
// -0XfF gives 0xFF.
TEST_P(ParseHexTest, DigitsUpToTheFirstOtherCharacter)
{
    EXPECT_EQ(KzkParseHexNumber(GetParam().text), GetParam().value) << GetParam().text;
}

// 0xFFFFFFFF is the answer for a text without digits, for a number too large for 32 bits such as
// 123456789, and for FFFFFFFF itself, so a caller cannot tell these apart. A bare prefix as in 0xZ
// still counts as a zero.
INSTANTIATE_TEST_SUITE_P(Numbers, ParseHexTest,
                         testing::Values(SHexCase{"82A0&SUBSYS", 0x82A0}, SHexCase{"  0x1f", 0x1F},
                                         SHexCase{"-0XfF", 0xFF}, SHexCase{"0xZ", 0}, SHexCase{"FFFFFFFF", 0xFFFFFFFF},
                                         SHexCase{"123456789", 0xFFFFFFFF}, SHexCase{"&", 0xFFFFFFFF},
                                         SHexCase{"", 0xFFFFFFFF}));

// A board object with nothing of its own.
class CKzkPartsBoard : public CKzkChildlessBoard {
public:
    // The capacity is the number of rows the register table can hold; tests that add no registers
    // can pass any value.
    CKzkPartsBoard(CKzkDebugManager* manager, ULONG capacity) : CKzkChildlessBoard(manager, "PartsBoard", capacity) {}
};

// Boots the machine with one default board and makes the debug manager that the tests' board
// objects are given.
class BusManagerTest : public CKzkBusMachineTest {
protected:
    void SetUp() override
    {
        CKzkBusMachineTest::SetUp();
        BootBus();
        m_manager = new CKzkDebugManager("Parts", kKzkDefaultLevelMask, kKzkDefaultPrefixMask, kKzkDefaultOutput);
        ASSERT_NE(m_manager, nullptr);
    }
    void TearDown() override
    {
        // The boards are locals of the test bodies and are gone by now, so nothing still uses the
        // manager. It is null if SetUp stopped early, which delete accepts.
        delete m_manager;
        CKzkBusMachineTest::TearDown();
    }
    CKzkDebugManager* m_manager = nullptr;
};

TEST_F(BusManagerTest, ControlCodeTableAndInterfaces)
{
    CKzkPartsBoard board(m_manager, 4);
    EXPECT_EQ(board.GetIoctlCount(), 16u);
    struct SRow {
        ULONG index;
        NTSTATUS status;
        ULONG code;
        ULONG input;
        ULONG output;
    };
    // Samples of the table's 16 rows; index 16 is the first one past the end.
    const SRow rows[] = {
        {0, STATUS_SUCCESS, kKzkIoctlGetChipList, 44, 44},
        {2, STATUS_SUCCESS, kKzkIoctlGetDeviceIdentity, 44, 44},
        {8, STATUS_SUCCESS, kKzkIoctlFirmwareDeviceRecord, 4, 176},
        {9, STATUS_SUCCESS, kKzkIoctlFirmwareRequest1, 24, 0},
        {12, STATUS_SUCCESS, kKzkIoctlFirmwareRequest4, 4, 0},
        {15, STATUS_SUCCESS, kKzkIoctlFirmwareOperation15, 24, 24},
        {16, STATUS_NOT_SUPPORTED, 0, 0, 0},
    };
    for (const SRow& row : rows) {
        // Cleared for each row, so values from the previous row cannot satisfy the checks of a
        // refused index.
        SKzkBusIoctlInfo info{};
        EXPECT_EQ(board.GetIoctlInfo(row.index, &info), row.status) << row.index;
        EXPECT_EQ(info.code, row.code) << row.index;
        EXPECT_EQ(info.minimumInput, row.input) << row.index;
        EXPECT_EQ(info.minimumOutput, row.output) << row.index;
    }

    EXPECT_EQ(board.GetInterfaceCount(), 2u);
    SKzkBusInterfaceDescriptor descriptor{};
    ASSERT_EQ(board.GetInterfaceInfo(0, &descriptor), STATUS_SUCCESS);
    EXPECT_TRUE(*descriptor.guid == KzkChipRegistersGuid());
    EXPECT_EQ(descriptor.version, 1);
    // The board was never initialised here, and its descriptor carries no object.
    EXPECT_EQ(descriptor.object, nullptr);
    ASSERT_EQ(board.GetInterfaceInfo(1, &descriptor), STATUS_SUCCESS);
    EXPECT_TRUE(*descriptor.guid == KzkBusFirmwareGuid());
    // An index past the end gets a different status here than in the control-code table.
    EXPECT_EQ(board.GetInterfaceInfo(2, &descriptor), STATUS_INVALID_PARAMETER_1);
}

// An empty range is refused, and so is one with a nonzero base and length when the base is 12.
// Neither attempt may leave a mapping behind.
TEST_F(BusManagerTest, InitializeNeedsAUsableFirstMemoryRange)
{
    CKzkPartsBoard board(m_manager, 4);
    SKzkResourceRecordA a{};
    SKzkResourceRecordB b{};
    EXPECT_EQ(board.Initialize(&a, &b), STATUS_INVALID_DEVICE_STATE);
    a.memoryBase[0] = 12;
    a.memoryLength[0] = 0x1000;
    EXPECT_EQ(board.Initialize(&a, &b), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(board.RegisterMapping(), nullptr);
}

TEST_F(BusManagerTest, RegisterTableRowsAndTheirFailures)
{
    CKzkPartsBoard board(m_manager, 3);
    ASSERT_EQ(board.CreateRegisters(), STATUS_SUCCESS);
    // A row refused for its flags is not counted, so the table is still empty for the next step.
    const SKzkRegisterDefinition bad[] = {{0, 0x10, 0, 0x40000000, "Bad"}};
    EXPECT_EQ(board.AddRegisters(bad, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(board.RegisterCount(), 0u);
    // Without a register window the first writable row's initial write fails: the rows made
    // before it and the row itself stay.
    const SKzkRegisterDefinition rows[] = {
        {0, 0x00, 0, kKzkDefinitionReadOnly, "Id"},
        {1, 0x08, 5, kKzkDefinitionReadWrite, "Value"},
        {2, 0x0C, 0, kKzkDefinitionReadOnly, "Never"},
    };
    // Three rows fit the capacity of 3, so this failure comes from writing the initial 5 to Value.
    // Id is read-only and needs no write, and Never is not reached.
    EXPECT_EQ(board.AddRegisters(rows, 3), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(board.RegisterCount(), 2u);
    ASSERT_NE(board.GetRegister(1), nullptr);
    EXPECT_EQ(board.GetRegister(1)->AccessFlags(), 0x30000004u);
    EXPECT_EQ(board.GetRegister(2), nullptr);
    // Past the capacity.
    EXPECT_EQ(board.AddRegisters(rows, 2), STATUS_UNSUCCESSFUL);
    // Two rows were there already: the first of this call takes the third place and the second
    // finds the table full. The status differs from the one above because the capacity stops that
    // row, not its initial write.
    EXPECT_EQ(board.RegisterCount(), 3u);
    EXPECT_EQ(board.Cleanup(), STATUS_SUCCESS);
    EXPECT_EQ(board.RegisterCount(), 0u);
}

TEST_F(BusManagerTest, UnalignedAddressesReachTheWordBelow)
{
    CKzkPartsBoard board(m_manager, 0);
    SKzkResourceRecordA a{};
    SKzkResourceRecordB b{};
    // The same base and length that BootBus gives board 0, so the window opens onto the simulated
    // board's registers.
    a.memoryBase[0] = 0xF0000000ull;
    a.memoryLength[0] = 0x10000;
    ASSERT_EQ(board.Initialize(&a, &b), STATUS_SUCCESS);
    for (ULONG offset = 0; offset < 4; ++offset) {
        // A new value each round, so a write that went nowhere would show up as the previous
        // round's value.
        ULONG value = 0x0A0B0C00u + offset;
        ASSERT_EQ(board.WriteRegister(kKzkTestRegScratch + offset, value, 4), STATUS_SUCCESS);
        // Read from the simulated board itself, not through the window, which proves where the
        // write landed. With offset 1 the write goes to 0x009 and the read to 0x00A, and both
        // reach the word at 0x008.
        EXPECT_EQ(Board()->RegisterValue(kKzkTestRegScratch), value);
        EXPECT_EQ(board.ReadRegister(kKzkTestRegScratch + 3 - offset, 4), value);
    }
    // Beyond the window nothing is touched.
    EXPECT_EQ(board.WriteRegister(0x10000, 1, 4), STATUS_INVALID_PARAMETER);
    // A read has no status to return, so outside the window it gives 0, the same as a register
    // holding 0.
    EXPECT_EQ(board.ReadRegister(0x10002, 4), 0u);
    board.Cleanup();
}

} // namespace
