// Driver entry and driver object: the debug values of the service's "Parameters" key,
// each driver's own copy of the framework, the event-log entries and unload.
#include <cstring>

#include "KzkIoctl.h"
#include "KzkPool.h"
#include "KzkTestMachine.h"

namespace {

const char* const kDevice = "ROOT\\KZKTEST\\0000";

// Builds a value whose name and data can be right while its type is not. The bytes {1, 0, 0, 0}
// are a little-endian 1 of DWORD length, so only the type separates them from a usable mask.
KzMachineValue Binary(const char* name, std::vector<uint8_t> data)
{
    KzMachineValue value;
    value.name = name;
    value.type = REG_BINARY;
    value.data = std::move(data);
    return value;
}

// One run of the parameter test: the values put under the service's key and the three settings the
// device's section must report afterwards. The name becomes the suffix of the test's name, so it
// may hold only letters, digits and underscores.
struct SParametersCase {
    const char* name;
    std::vector<KzMachineValue> parameters;
    ULONG levelMask;
    ULONG prefixMask;
    ULONG output;
};

class DriverParametersTest : public CKzkMachineTest, public testing::WithParamInterface<SParametersCase> {};

// The device's sections take the values the driver read, through the "Global" section.
TEST_P(DriverParametersTest, DebugValuesComeFromTheParametersKeyOrTheirDefaults)
{
    // The parameters must be registered before Boot, since the values are read when the driver
    // comes up.
    AddService("kzkTestA", KZK_TEST_DRIVER_A, GetParam().parameters);
    AddDevice(kDevice, "kzkTestA");
    Boot();
    ULONG count = 0;
    // The stack index request numbers the framework devices of the stack. The section request
    // after it addresses its device by that number.
    ASSERT_EQ(IoctlTop(kDevice, kKzkIoctlStackIndex, nullptr, 0, &count, 4), STATUS_SUCCESS);
    // A zeroed record asks for stack index 0 and position 0, which is the device's own section.
    SKzkDebugSectionInfo section{};
    ASSERT_EQ(IoctlTop(kDevice, kKzkIoctlDebugSectionInfo, &section, sizeof(section), &section, sizeof(section)),
              STATUS_SUCCESS);
    EXPECT_STREQ(section.name, "KzkTest");
    EXPECT_EQ(section.levelMask, GetParam().levelMask);
    EXPECT_EQ(section.prefixMask, GetParam().prefixMask);
    EXPECT_EQ(section.output, GetParam().output);
}

// The masks 7, 3 and 0 are the defaults. The wrong-type case offers 1 for both masks, so accepting
// either value would show as 1 instead of 7 or 3. Its output value is missing and falls back as
// well.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverParametersTest,
    testing::Values(
        SParametersCase{"Defaults", {}, 7, 3, 0},
        SParametersCase{"AllThree",
                        {KzMachineValue::Dword("KzkDebugMessageLevelsMask", 0x1F),
                         KzMachineValue::Dword("KzkDebugMessagePrefixesMask", 0x11),
                         KzMachineValue::Dword("KzkDebugMessageOutput", 1)},
                        0x1F, 0x11, 1},
        SParametersCase{"WrongTypeKeepsTheDefault",
                        {Binary("KzkDebugMessageLevelsMask", {1, 0, 0, 0}),
                         KzMachineValue::String("KzkDebugMessagePrefixesMask", "1")},
                        7, 3, 0}),
    [](const testing::TestParamInfo<SParametersCase>& info) { return info.param.name; });

// Driver B runs with default masks beside the silenced driver A. Its line proves that the log
// works, so the absence of A's lines means something.
TEST_F(CKzkMachineTest, LevelMaskZeroSilencesTheWholeDriver)
{
    AddService("kzkTestA", KZK_TEST_DRIVER_A, {KzMachineValue::Dword("KzkDebugMessageLevelsMask", 0)});
    AddService("kzkTestB", KZK_TEST_DRIVER_B);
    AddDevice(kDevice, "kzkTestA");
    AddDevice("ROOT\\KZKTEST\\0001", "kzkTestB");
    Boot();
    std::string log = KzWdmDebugLogText();
    // Driver B prints its start; driver A says nothing.
    EXPECT_NE(log.find("M:TstB1      S:KzkTest    | StartHardware"), std::string::npos);
    // A's prefix mask keeps its default, so a line printed by A would carry its manager name, as
    // B's line does.
    EXPECT_EQ(log.find("TstA1"), std::string::npos);
}

// The number in a manager's name counts devices within one driver module. The third device is the
// second of driver A and is called TstA2; a counter shared by both modules would have made it
// TstA3 and B's device TstB2.
TEST_F(CKzkMachineTest, EachDriverModuleHasItsOwnCopyOfTheFramework)
{
    AddService("kzkTestA", KZK_TEST_DRIVER_A);
    AddService("kzkTestB", KZK_TEST_DRIVER_B);
    AddDevice("ROOT\\KZKTEST\\0000", "kzkTestA");
    AddDevice("ROOT\\KZKTEST\\0001", "kzkTestB");
    AddDevice("ROOT\\KZKTEST\\0002", "kzkTestA");
    Boot();
    const char* expected[] = {"TstA1", "TstB1", "TstA2"};
    const char* paths[] = {"ROOT\\KZKTEST\\0000", "ROOT\\KZKTEST\\0001", "ROOT\\KZKTEST\\0002"};
    for (int i = 0; i < 3; ++i) {
        ULONG count = 0;
        ASSERT_EQ(IoctlTop(paths[i], kKzkIoctlStackIndex, nullptr, 0, &count, 4), STATUS_SUCCESS);
        SKzkDebugManagerInfo manager{};
        ASSERT_EQ(IoctlTop(paths[i], kKzkIoctlDebugManagerInfo, &manager, sizeof(manager), &manager, sizeof(manager)),
                  STATUS_SUCCESS);
        EXPECT_STREQ(manager.name, expected[i]);
    }
}

TEST_F(CKzkMachineTest, EventTextsAreCutToTheLargestEntry)
{
    AddService("kzkTestA", KZK_TEST_DRIVER_A);
    AddDevice(kDevice, "kzkTestA");
    Boot();
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    ASSERT_EQ(Open(FrameworkLink(kDevice), &file, &device), STATUS_SUCCESS);
    // Drops the entries written while the driver started, so that the two entries of the request
    // are the only ones counted.
    KzEventLogClear();
    ASSERT_EQ(Ioctl(device, kKzkTestLogLong, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    ObDereferenceObject(file);
    std::vector<KzEventLogEntry> entries = KzEventLogRead();
    ASSERT_EQ(entries.size(), 2u);
    // (240 - 48) / 2 characters with the terminator.
    const size_t fitting = 95;
    EXPECT_EQ(entries[0].errorCode, KZ_NTSTATUS(0x80500003u));
    ASSERT_EQ(entries[0].strings.size(), 1u);
    // 240 - 48 leaves 192 bytes, which is 96 UTF-16 units; one is the terminator, so 95 characters
    // of the text survive.
    EXPECT_EQ(entries[0].strings[0], std::u16string(fitting, u'D'));
    EXPECT_EQ(entries[1].errorCode, KZ_NTSTATUS(0xC0500004u));
    EXPECT_EQ(entries[1].strings.at(0), std::u16string(fitting, u'R'));
    // The entry names the driver object as its source, not the device that handled the request.
    EXPECT_EQ(Narrow(entries[1].ioObject), "\\Driver\\kzkTestA");
}

TEST_F(CKzkMachineTest, MachineConfigurationTextBringsUpTheTestDriver)
{
    // The text form of what AddService and AddDevice set up elsewhere. The "Parameters." prefix
    // puts a value under the service's key, and "dword:" or "sz:" gives its type.
    std::string text = std::string("[service kzkTestA]\n"
                                   "module = ") + KZK_TEST_DRIVER_A + "\n"
                       "Parameters.KzkDebugMessagePrefixesMask = dword:0\n"
                       "[device ROOT\\KZKTEST\\0000]\n"
                       "service = kzkTestA\n"
                       "hardware = ROOT\\KzkTest\n"
                       "BoardName = sz:Board\n"
                       "BoardNumber = dword:3\n";
    std::string error;
    // Parsing fills the fixture's configuration, which Boot then brings up; no service or device
    // is added by call here.
    ASSERT_TRUE(KzMachineParseConfig(text, &m_config, &error)) << error;
    Boot();
    // With prefix mask 0 the message stands alone on its line. The line breaks on both sides are
    // part of the search, so a line with a manager or section prefix would not match.
    EXPECT_NE(KzWdmDebugLogText().find("\nStartHardware\n"), std::string::npos); // no prefixes
    SKzkTestState state{};
    ASSERT_TRUE(State(kDevice, &state));
    EXPECT_EQ(state.boardNumber, 3u);
}

TEST_F(CKzkMachineTest, UnloadFreesEveryFrameworkAllocation)
{
    AddService("kzkTestA", KZK_TEST_DRIVER_A);
    AddService("kzkTestB", KZK_TEST_DRIVER_B);
    // Role 1 makes the device a publisher and role 2 a user, so the allocations of both kinds of
    // device are covered.
    AddDevice("ROOT\\KZKPUB\\0000", "kzkTestA", {KzMachineValue::Dword("TestRole", 1)});
    AddDevice("ROOT\\KZKUSER\\0000", "kzkTestB", {KzMachineValue::Dword("TestRole", 2)});
    Boot();
    KZ_WDM_POOL_USAGE usage{};
    KzWdmQueryPoolTag(kKzkPoolTag, &usage);
    // Without live blocks at this point, the zero after the shutdown would prove nothing.
    EXPECT_GT(usage.LiveBlocks, 0u);
    KzMachineShutdown();
    KzWdmQueryPoolTag(kKzkPoolTag, &usage);
    // The count goes by pool tag and not by driver, so a single block left behind under the tag
    // fails the test.
    EXPECT_EQ(usage.LiveBlocks, 0u);
}

} // namespace
