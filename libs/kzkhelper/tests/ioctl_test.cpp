// Control-code dispatch: the table's minimum lengths, methods, the framework's own debug
// codes, serialisation under the device mutex.
#include <cstring>
#include <string>
#include <thread>

#include "KzkIoctl.h"
#include "KzkTestMachine.h"

namespace {

const char* const kDevice = "ROOT\\KZKTEST\\0000";

// Boots one device and keeps it open for the whole test, so the requests go through a real file
// object on the framework's interface.
class IoctlTest : public CKzkMachineTest {
protected:
    void SetUp() override
    {
        CKzkMachineTest::SetUp();
        AddService("kzkTestA", KZK_TEST_DRIVER_A);
        AddDevice(kDevice, "kzkTestA");
        Boot();
        // A fatal failure in SetUp makes the test framework skip the test body, so tests may use
        // m_device without checking it.
        ASSERT_EQ(Open(FrameworkLink(kDevice), &m_file, &m_device), STATUS_SUCCESS);
    }

    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when the file may never have been opened. The
        // reference has to go before the base class takes down the machine.
        if (m_file != nullptr)
            ObDereferenceObject(m_file);
        CKzkMachineTest::TearDown();
    }

    PFILE_OBJECT m_file = nullptr;
    PDEVICE_OBJECT m_device = nullptr;
};

// A request's code and lengths with the status and byte count it must return.
struct SSizeCase {
    ULONG code;
    ULONG inputLength;
    ULONG outputLength;
    NTSTATUS expected;
    ULONG_PTR information;
};

class IoctlSizeTest : public IoctlTest, public testing::WithParamInterface<SSizeCase> {};

TEST_P(IoctlSizeTest, TableMinimumsAndMethods)
{
    const SSizeCase& c = GetParam();
    // Larger than the longest length in the cases, 16 bytes, so the lengths passed never reach
    // past the buffers.
    UCHAR input[64];
    UCHAR output[64];
    std::memset(input, 0x11, sizeof(input));
    std::memset(output, 0, sizeof(output));
    // Starts at a value that no case expects, so a byte count that was never written shows up,
    // also where 0 is expected.
    ULONG_PTR information = 99;
    EXPECT_EQ(Ioctl(m_device, c.code, input, c.inputLength, output, c.outputLength, &information), c.expected);
    EXPECT_EQ(information, c.information);
}

// Echo needs at least 8 bytes each way. With 16 in and 12 out it succeeds and reports 12, since
// the output length limits the answer. Refused requests report 0 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, IoctlSizeTest,
    testing::Values(SSizeCase{kKzkTestEcho, 8, 8, STATUS_SUCCESS, 8},
                    SSizeCase{kKzkTestEcho, 16, 12, STATUS_SUCCESS, 12},
                    // Both minimums must be met, not one of them.
                    SSizeCase{kKzkTestEcho, 4, 8, STATUS_INVALID_BUFFER_SIZE, 0},
                    SSizeCase{kKzkTestEcho, 8, 4, STATUS_INVALID_BUFFER_SIZE, 0},
                    SSizeCase{kKzkTestEcho, 4, 4, STATUS_INVALID_BUFFER_SIZE, 0},
                    // A direct method is refused even when the table has the code.
                    SSizeCase{kKzkTestDirect, 0, 0, STATUS_INVALID_DEVICE_REQUEST, 0},
                    SSizeCase{kKzkTestUnknown, 8, 8, STATUS_INVALID_DEVICE_REQUEST, 0},
                    // A handler's byte count never exceeds the output.
                    SSizeCase{kKzkTestOverclaim, 0, 8, STATUS_SUCCESS, 8}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// The table is searched in order and the first match ends the search, so a second row for the same
// code is never reached.
TEST_F(IoctlTest, TwoRowsForOneCodeUseTheFirst)
{
    ULONG answer = 0;
    ASSERT_EQ(Ioctl(m_device, kKzkTestDuplicate, nullptr, 0, &answer, 4), STATUS_SUCCESS);
    EXPECT_EQ(answer, 1u);
}

// The driver looks up sizes in its own table and reports them in its state record. A code missing
// from the table yields a failure, not sizes of zero. The minimums of 8 are those the echo cases
// are held to.
TEST_F(IoctlTest, SizesOfACodeComeFromTheTable)
{
    SKzkTestState state{};
    ASSERT_EQ(Ioctl(m_device, kKzkTestState, nullptr, 0, &state, sizeof(state)), STATUS_SUCCESS);
    EXPECT_EQ(state.unknownSizesStatus, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(state.echoMinimumInput, 8u);
    EXPECT_EQ(state.echoMinimumOutput, 8u);
}

// METHOD_NEITHER hands over the caller's pointers without a copy by the I/O manager. The handler
// reads 6 and 7 and writes 13 and 42 straight into the answer.
TEST_F(IoctlTest, NeitherFromKernelModePassesTheCallersBuffers)
{
    ULONG words[2] = {6, 7};
    SKzkTestNeitherAnswer answer{};
    ULONG_PTR information = 0;
    ASSERT_EQ(Ioctl(m_device, kKzkTestNeither, words, sizeof(words), &answer, sizeof(answer), &information),
              STATUS_SUCCESS);
    EXPECT_EQ(information, sizeof(answer));
    EXPECT_EQ(answer.sum, 13u);
    EXPECT_EQ(answer.product, 42u);
    EXPECT_EQ(answer.inputInKernel, 0u);
}

// Four threads send five requests each, 20 in all. The handler reports the greatest number of
// calls it has seen running at once; without the device's mutex that could rise above 1.
TEST_F(IoctlTest, HandlersOfOneDeviceRunOneAtATime)
{
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([this] {
            for (int i = 0; i < 5; ++i) {
                ULONG most = 0;
                EXPECT_EQ(Ioctl(m_device, kKzkTestSerial, nullptr, 0, &most, 4), STATUS_SUCCESS);
            }
        });
    }
    // Every caller has to finish before the last request reads the final maximum.
    for (auto& caller : callers)
        caller.join();
    ULONG most = 0;
    ASSERT_EQ(Ioctl(m_device, kKzkTestSerial, nullptr, 0, &most, 4), STATUS_SUCCESS);
    EXPECT_EQ(most, 1u);
}

// The answer is the number of framework devices in the stack, while the index a device takes
// starts at 0. One device therefore gives count 1 and index 0.
TEST_F(IoctlTest, StackIndexNumbersTheFrameworkDevicesOfTheStack)
{
    ULONG count = 0;
    ULONG_PTR information = 0;
    ASSERT_EQ(Ioctl(m_device, kKzkIoctlStackIndex, nullptr, 0, &count, 4, &information), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(information, 4u);
    SKzkTestState state{};
    ASSERT_EQ(Ioctl(m_device, kKzkTestState, nullptr, 0, &state, sizeof(state)), STATUS_SUCCESS);
    EXPECT_EQ(state.stackIndex, 0u);
    UCHAR small[3];
    // One byte short of a ULONG. The framework's own codes refuse a short buffer with
    // STATUS_INVALID_PARAMETER, unlike the driver's table, which gives STATUS_INVALID_BUFFER_SIZE.
    EXPECT_EQ(Ioctl(m_device, kKzkIoctlStackIndex, nullptr, 0, small, 3), STATUS_INVALID_PARAMETER);
}

TEST_F(IoctlTest, DebugManagerAndSectionRecords)
{
    ULONG count = 0;
    // Numbers the stack first, because the records below are addressed by stack index.
    ASSERT_EQ(Ioctl(m_device, kKzkIoctlStackIndex, nullptr, 0, &count, 4), STATUS_SUCCESS);

    SKzkDebugManagerInfo manager{};
    manager.stackIndex = 0;
    ULONG_PTR information = 0;
    // The same record is input and output: its stack index selects the device, and the answer is
    // written over it.
    ASSERT_EQ(Ioctl(m_device, kKzkIoctlDebugManagerInfo, &manager, sizeof(manager), &manager, sizeof(manager),
                    &information),
              STATUS_SUCCESS);
    EXPECT_EQ(information, 20u);
    EXPECT_STREQ(manager.name, "TstA1");
    EXPECT_EQ(manager.sectionCount, 3u); // the device's section, "DevCom" and "IFContain"

    SKzkDebugSectionInfo section{};
    section.position = 1;
    ASSERT_EQ(Ioctl(m_device, kKzkIoctlDebugSectionInfo, &section, sizeof(section), &section, sizeof(section),
                    &information),
              STATUS_SUCCESS);
    EXPECT_EQ(information, 32u);
    EXPECT_STREQ(section.name, "DevCom");
    EXPECT_EQ(section.levelMask, 7u);
    EXPECT_EQ(section.prefixMask, 3u);
    EXPECT_EQ(section.output, 0u);

    // Positions run from 0 to 2 for three sections, so the count itself is the first position past
    // the end.
    section.position = manager.sectionCount;
    EXPECT_EQ(Ioctl(m_device, kKzkIoctlDebugSectionInfo, &section, sizeof(section), &section, sizeof(section)),
              STATUS_UNSUCCESSFUL);
    // An input of 31 bytes against a record of 32 is refused; a partly filled record isn't
    // accepted.
    EXPECT_EQ(Ioctl(m_device, kKzkIoctlDebugSectionInfo, &section, 31, &section, 32), STATUS_INVALID_PARAMETER);
}

TEST_F(IoctlTest, SetDebugSectionChangesOnlyTheGivenValues)
{
    ULONG count = 0;
    ASSERT_EQ(Ioctl(m_device, kKzkIoctlStackIndex, nullptr, 0, &count, 4), STATUS_SUCCESS);
    // Addresses every section but marks all three values as unchanged, so the masks must still
    // read 7 and 3 afterwards.
    SKzkDebugSectionInfo change{0, kKzkAllSections, {}, kKzkUnchanged, kKzkUnchanged, kKzkUnchanged};
    ASSERT_EQ(Ioctl(m_device, kKzkIoctlSetDebugSection, &change, sizeof(change), nullptr, 0), STATUS_SUCCESS);
    SKzkDebugSectionInfo section{};
    ASSERT_EQ(Ioctl(m_device, kKzkIoctlDebugSectionInfo, &section, sizeof(section), &section, sizeof(section)),
              STATUS_SUCCESS);
    EXPECT_EQ(section.levelMask, 7u);
    EXPECT_EQ(section.prefixMask, 3u);

    // Level 0 on the device's own section silences its prints.
    change = SKzkDebugSectionInfo{0, 0, {}, 0, kKzkUnchanged, 0};
    ASSERT_EQ(Ioctl(m_device, kKzkIoctlSetDebugSection, &change, sizeof(change), nullptr, 0), STATUS_SUCCESS);
    ASSERT_EQ(Ioctl(m_device, kKzkIoctlDebugSectionInfo, &section, sizeof(section), &section, sizeof(section)),
              STATUS_SUCCESS);
    EXPECT_EQ(section.levelMask, 0u);
    // The change passed the prefix mask as unchanged, yet it reads 0 and not 3 once the section's
    // level is 0.
    EXPECT_EQ(section.prefixMask, 0u);
    EXPECT_EQ(section.output, 0u);
    KzWdmDebugLogClear();
    // Level 1 would be printed under the default mask 7, so the missing line is due to the change
    // above.
    SKzkTestPrint print{1, "silenced line"};
    ASSERT_EQ(Ioctl(m_device, kKzkTestPrint, &print, sizeof(print), nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(KzWdmDebugLogText().find("silenced line"), std::string::npos);

    // The device has three sections, so position 5 names none of them and the request fails.
    change.position = 5;
    EXPECT_EQ(Ioctl(m_device, kKzkIoctlSetDebugSection, &change, sizeof(change), nullptr, 0), STATUS_UNSUCCESSFUL);
}

TEST_F(IoctlTest, ARecordForAnotherStackIndexGoesDownTheStack)
{
    ULONG count = 0;
    ASSERT_EQ(Ioctl(m_device, kKzkIoctlStackIndex, nullptr, 0, &count, 4), STATUS_SUCCESS);
    // No framework device below answers index 1: the bus below fails the request.
    SKzkDebugManagerInfo manager{};
    // The only framework device of this stack has index 0. It must pass the request on and not
    // answer for another index.
    manager.stackIndex = 1;
    // The status comes from below the framework, so only failure is required and no particular
    // code.
    EXPECT_FALSE(NT_SUCCESS(
        Ioctl(m_device, kKzkIoctlDebugManagerInfo, &manager, sizeof(manager), &manager, sizeof(manager))));
}

TEST_F(IoctlTest, SetOutputTargetsAnswersOne)
{
    SKzkDebugOutputTargets targets{0, 0x1111, 0x2222};
    // The buffer serves as input and output at once. The record begins with stack index 0, and the
    // answer of 1 replaces those same four bytes, so reading 1 proves that the answer was written.
    UCHAR buffer[24];
    std::memcpy(buffer, &targets, sizeof(targets));
    ULONG_PTR information = 0;
    ASSERT_EQ(Ioctl(m_device, kKzkIoctlSetOutputTargets, buffer, 24, buffer, 4, &information), STATUS_SUCCESS);
    EXPECT_EQ(information, 4u);
    ULONG one = 0;
    std::memcpy(&one, buffer, 4);
    EXPECT_EQ(one, 1u);
    // Four bytes short of the record's 24, so the length check refuses it.
    EXPECT_EQ(Ioctl(m_device, kKzkIoctlSetOutputTargets, buffer, 20, buffer, 4), STATUS_INVALID_PARAMETER);
}

} // namespace
