// Chip devices and register descriptors in the kernel: the kinds, the cached and pending
// values, the name rule, the table's installation rules and the restore of a chip.
#include <cstring>
#include <string>

#include "KzkRegTestChip.h"
#include "KzkTestMachine.h"

namespace {

// Runs register descriptors and chips against a simulated chip that counts its hardware accesses
// and shows its raw values, so a test can tell what a descriptor holds from what the hardware got.
// The fixture boots the machine and fills a fresh chip before a test starts, which lets a test
// write, free or restore registers without affecting the next. The parameterised test puts one
// read and one write through different kinds of register; the others build descriptors or small
// chips of their own where the shared one does not fit.
class RegistersTest : public CKzkMachineTest {
protected:
    void SetUp() override
    {
        CKzkMachineTest::SetUp();
        Boot();
        m_chip = new CKzkRegTestChip(nullptr, "Decoder", 0);
        ASSERT_NE(m_chip, nullptr);
        ASSERT_EQ(m_chip->CreateRegisters(), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // gtest calls TearDown even after a fatal failure in SetUp; the pointer is then still null
        // if the chip was not created, and the delete does nothing. The chip goes before the
        // machine it was created on.
        delete m_chip;
        CKzkMachineTest::TearDown();
    }

    CKzkRegTestChip* m_chip = nullptr;
};

// One row per kind: what a read gives and touches, what a write returns and keeps.
struct SKindCase {
    const char* label;
    ULONG index;
    ULONG flags;
    bool readTouchesHardware;
    NTSTATUS writeStatus;
    // 0xFFFFFFFF is a marker for "unchanged": the test then expects the value cached just before
    // the write.
    ULONG cachedAfterWrite;
};

class RegisterKindTest : public RegistersTest, public testing::WithParamInterface<SKindCase> {};

TEST_P(RegisterKindTest, ReadAndWriteFollowTheKind)
{
    const SKindCase& row = GetParam();
    CKzkRegister* descriptor = m_chip->GetRegister(row.index);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->AccessFlags(), row.flags);

    // Counters are compared as differences, so accesses made while the chip was set up do not
    // matter.
    ULONG readsBefore = m_chip->HardwareReads();
    ULONG value = descriptor->Read();
    EXPECT_EQ(m_chip->HardwareReads() - readsBefore, row.readTouchesHardware ? 1u : 0u);
    if (!row.readTouchesHardware)
        EXPECT_EQ(value, 0u);
    else
        EXPECT_EQ(descriptor->CachedValue(), value);
    EXPECT_EQ(descriptor->PendingValue(), descriptor->CachedValue());

    ULONG cachedBefore = descriptor->CachedValue();
    ULONG writesBefore = m_chip->HardwareWrites();
    EXPECT_EQ(descriptor->Write(0x1234), row.writeStatus);
    // A refused write never reaches the chip, while a write that fails in the hardware still
    // counts as one access.
    EXPECT_EQ(m_chip->HardwareWrites() - writesBefore, row.writeStatus == STATUS_UNSUCCESSFUL ? 0u : 1u);
    EXPECT_EQ(descriptor->CachedValue(), row.cachedAfterWrite == 0xFFFFFFFFu ? cachedBefore : row.cachedAfterWrite);
    // A failed write puts the pending value back to the cached one.
    EXPECT_EQ(descriptor->PendingValue(), descriptor->CachedValue());
    // The read-only row gets no write through, so its width is that of the read; the write-only
    // row has only its write.
    EXPECT_EQ(m_chip->LastWidth(), 4u);
}

// The label becomes part of the test's name, so it must be unique and without spaces. Index 3 has
// no row; it is the unnamed register that the name test uses.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RegisterKindTest,
    testing::Values(SKindCase{"ReadOnly", 0, 0x10000004u, true, STATUS_UNSUCCESSFUL, 0xFFFFFFFFu},
                    SKindCase{"ReadWrite", 1, 0x30000004u, true, STATUS_SUCCESS, 0x1234},
                    SKindCase{"WriteOnly", 2, 0x20000004u, false, STATUS_SUCCESS, 0x1234},
                    SKindCase{"FailingHardware", 4, 0x30000004u, true, STATUS_IO_DEVICE_ERROR, 0xFFFFFFFFu}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistersTest, BusBuildDescriptorKeepsItsFlagsAndCommitsItsPendingValue)
{
    // The last argument fills the pending value only: cached stays 0 until Commit has written 0x77
    // to the chip. The flags end in 2, and the commit is 2 bytes wide, against 4 for the registers
    // whose flags end in 4.
    CKzkRegister descriptor(m_chip, 0x04, 0x20000002u, "Raw", 0x77);
    EXPECT_EQ(descriptor.AccessFlags(), 0x20000002u);
    EXPECT_EQ(descriptor.PendingValue(), 0x77u);
    EXPECT_EQ(descriptor.CachedValue(), 0u);
    EXPECT_EQ(descriptor.Commit(), STATUS_SUCCESS);
    EXPECT_EQ(m_chip->HardwareValue(0x04), 0x77u);
    EXPECT_EQ(descriptor.CachedValue(), 0x77u);
    EXPECT_EQ(m_chip->LastWidth(), 2u);

    // When the hardware refuses the commit, 0x99 must not show up as the cached value.
    CKzkRegister failing(m_chip, kRegTestFailingAddress, 0x30000004u, nullptr, 0x99);
    EXPECT_EQ(failing.Commit(), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(failing.CachedValue(), 0u);
}

TEST_F(RegistersTest, NamesAreStoredRaisedAndUnnamedRegistersShowTheirAddress)
{
    const char* stored = m_chip->GetRegister(1)->Name();
    // Equal lengths are asserted first because the loop below indexes the literal by the stored
    // name's length.
    ASSERT_EQ(std::strlen(stored), std::strlen("Control"));
    // Each stored character is the plain one plus a fixed offset. Both sides are cast to UCHAR
    // because the sum may not fit a signed char.
    for (ULONG i = 0; stored[i] != 0; ++i)
        EXPECT_EQ(static_cast<UCHAR>(stored[i]), static_cast<UCHAR>("Control"[i] + kKzkRegisterNameOffset));
    char plain[kKzkRegisterNameLength + 1];
    CKzkRegister::DecodeName(stored, plain, sizeof(plain));
    EXPECT_STREQ(plain, "Control");
    // Address 0x0C without a name: plain decimal digits.
    EXPECT_STREQ(m_chip->GetRegister(3)->Name(), "12");

    // The 36 characters given are cut to the limit, with the terminator coming on top of it, as in
    // the buffer above.
    CKzkRegister longName(m_chip, 0, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    EXPECT_EQ(std::strlen(longName.Name()), kKzkRegisterNameLength);
}

TEST_F(RegistersTest, TableInstallationRules)
{
    EXPECT_EQ(m_chip->RegisterCount(), 5u);
    EXPECT_EQ(m_chip->RegisterCapacity(), 5u);
    EXPECT_EQ(m_chip->GetRegister(5), nullptr);
    // Slot 0 is taken, yet the answer is about memory, so the null check comes first. It lets
    // callers pass the result of new straight in and get the right status.
    EXPECT_EQ(m_chip->SetRegister(0, nullptr), STATUS_NO_MEMORY);
    // Index 5 is one past the last slot, and slot 2 below is already filled; both are refused and
    // the count stays at 5.
    EXPECT_EQ(m_chip->SetRegister(5, new CKzkReadWriteRegister(m_chip, 0, 4, "Extra")), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_chip->SetRegister(2, new CKzkReadWriteRegister(m_chip, 0, 4, "Again")), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_chip->RegisterCount(), 5u);

    // A chip without registers is valid: creating and restoring succeed with nothing to do, and a
    // lookup gives null.
    CKzkRegTestChip empty(nullptr, "Silent", 2);
    EXPECT_EQ(empty.CreateRegisters(), STATUS_SUCCESS);
    EXPECT_EQ(empty.GetRegister(0), nullptr);
    EXPECT_EQ(empty.RestoreRegisters(), STATUS_SUCCESS);
    EXPECT_EQ(m_chip->FreeRegisters(), STATUS_SUCCESS);
    EXPECT_EQ(m_chip->RegisterCount(), 0u);
    EXPECT_EQ(m_chip->GetRegister(0), nullptr);
}

TEST_F(RegistersTest, ChipNameIsCutAt32Characters)
{
    CKzkRegTestChip chip(nullptr, "Chip-ABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789", 2);
    // The name has 42 characters; the 32 kept end with the second dash. The debug name is cut
    // shorter, to 10.
    EXPECT_EQ(std::string(chip.Name()), std::string("Chip-ABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789").substr(0, 32));
    EXPECT_STREQ(chip.Debug().Name(), "Chip-ABCDE");
    EXPECT_EQ(chip.Debug().m_levelMask, 7u);
}

// A chip whose first writable register is the failing one, before a good one.
class CKzkFirstFailsChip : public CKzkRegTestChip {
public:
    // The capacity covers slots 0 to 2 and has to be set before CreateRegisters fills them.
    CKzkFirstFailsChip() : CKzkRegTestChip(nullptr, "First", 2) { m_registerCapacity = 3; }
    NTSTATUS CreateRegisters() override
    {
        // Calls the CKzkChipDevice version directly, passing over CKzkRegTestChip, so that the
        // three slots are left for the registers below.
        NTSTATUS status = CKzkChipDevice::CreateRegisters();
        if (NT_SUCCESS(status))
            status = SetRegister(0, new CKzkReadOnlyRegister(this, 0x00, 4, "Status"));
        if (NT_SUCCESS(status))
            status = SetRegister(1, new CKzkReadWriteRegister(this, kRegTestFailingAddress, 4, "Fails"));
        if (NT_SUCCESS(status))
            status = SetRegister(2, new CKzkReadWriteRegister(this, 0x04, 4, "Good"));
        return status;
    }
};

TEST_F(RegistersTest, RestoreWritesCachedValuesAndStopsAtTheFirstFailure)
{
    // The full chip: control and strobe carry written values; the hardware forgot them.
    ASSERT_EQ(m_chip->GetRegister(1)->Write(0xAB), STATUS_SUCCESS);
    ASSERT_EQ(m_chip->GetRegister(2)->Write(0xCD), STATUS_SUCCESS);
    // WriteRegister goes to the chip past the descriptors: the hardware drops to 0 while the
    // cached values stay 0xAB and 0xCD.
    ASSERT_EQ(m_chip->WriteRegister(0x04, 0, 4), STATUS_SUCCESS);
    ASSERT_EQ(m_chip->WriteRegister(0x08, 0, 4), STATUS_SUCCESS);
    // The last writable register fails, so the restore reports it after writing the rest.
    EXPECT_EQ(m_chip->RestoreRegisters(), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(m_chip->HardwareValue(0x04), 0xABu);
    EXPECT_EQ(m_chip->HardwareValue(0x08), 0xCDu);

    CKzkFirstFailsChip chip;
    ASSERT_EQ(chip.CreateRegisters(), STATUS_SUCCESS);
    ASSERT_EQ(chip.GetRegister(2)->Write(0x55), STATUS_SUCCESS);
    ASSERT_EQ(chip.WriteRegister(0x04, 0, 4), STATUS_SUCCESS);
    ULONG writes = chip.HardwareWrites();
    EXPECT_EQ(chip.RestoreRegisters(), STATUS_IO_DEVICE_ERROR);
    // The single write is the failing attempt at slot 1. The read-only slot 0 is skipped and slot
    // 2 is never reached, so address 0x04 keeps 0 although 0x55 is cached.
    EXPECT_EQ(chip.HardwareWrites() - writes, 1u);
    EXPECT_EQ(chip.HardwareValue(0x04), 0u);
}

} // namespace
