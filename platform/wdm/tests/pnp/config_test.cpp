// The machine configuration's text form: sections, values of each type, resources, and
// errors naming their line.
#include "machine_fixture.h"

namespace {

// Parses one text with both kinds of section and checks the results by index, so it also fixes
// that services, values and resources keep the order in which they were written. The parser's
// message is printed if the parse fails.
TEST(MachineConfig, ParsesServicesDevicesValuesAndResources)
{
    KzMachineConfig config;
    std::string error;
    ASSERT_TRUE(KzMachineParseConfig("# a comment\n"
                                     "[service kzkBus]\n"
                                     "module = /drivers/kzkBus.so\n"
                                     "ids = KZ\\A, KZ\\B\n"
                                     "Parameters.KzkDebugMessageLevelsMask = dword:0x10\n"
                                     "[device ROOT\\KZBUS\\0000]\n"
                                     "service = kzkBus\n"
                                     "hardware = PCI\\VEN_1234&DEV_0001, PCI\\VEN_1234\n"
                                     "memory = 0xF0000000:0x1000\n"
                                     "port = 0x300:8\n"
                                     "interrupt = 11:5\n"
                                     "start = no\n"
                                     "BoardName = sz:Pemba1000IO\n"
                                     "Big = qword:0x100000000\n"
                                     "List = multi:a|b\n"
                                     "Blob = binary:01 ff\n",
                                     &config, &error))
        << error;
    ASSERT_EQ(config.services.size(), 1u);
    const KzMachineService& s = config.services[0];
    EXPECT_EQ(s.modulePath, "/drivers/kzkBus.so");
    // The list is split at commas and the blank after each comma is dropped.
    EXPECT_EQ(s.hardwareIds, (std::vector<std::string>{"KZ\\A", "KZ\\B"}));
    ASSERT_EQ(s.parameters.size(), 1u);
    // The "Parameters." prefix marks the setting as a registry parameter of the service and is not
    // part of the stored name.
    EXPECT_EQ(s.parameters[0].name, "KzkDebugMessageLevelsMask");
    EXPECT_EQ(s.parameters[0].type, static_cast<ULONG>(REG_DWORD));
    // Numbers are stored as registry bytes, lowest first, so 0x10 becomes 10 00 00 00.
    EXPECT_EQ(s.parameters[0].data, (std::vector<uint8_t>{0x10, 0, 0, 0}));
    ASSERT_EQ(config.devices.size(), 1u);
    const KzMachineDevice& d = config.devices[0];
    EXPECT_EQ(d.instancePath, "ROOT\\KZBUS\\0000");
    EXPECT_FALSE(d.start);
    EXPECT_EQ(d.hardwareIds.size(), 2u);
    // The memory, port and interrupt lines become resources and are not counted as values. That
    // leaves three resources here and four values below.
    ASSERT_EQ(d.resources.size(), 3u);
    EXPECT_EQ(d.resources[0].type, CmResourceTypeMemory);
    EXPECT_EQ(d.resources[0].start, 0xF0000000u);
    EXPECT_EQ(d.resources[2].type, CmResourceTypeInterrupt);
    // For an interrupt the number after the colon lands in length, as a size does for memory.
    EXPECT_EQ(d.resources[2].length, 5u);
    ASSERT_EQ(d.values.size(), 4u);
    EXPECT_EQ(d.values[0].type, static_cast<ULONG>(REG_SZ));
    // 0x100000000 is 2 to the 32nd, so only the fifth of the eight bytes is set.
    EXPECT_EQ(d.values[1].data, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0}));
    // Each string is stored in two-byte characters with its own terminator, and one more
    // terminator ends the list: 4 + 4 + 2 = 10 bytes.
    EXPECT_EQ(d.values[2].data, (std::vector<uint8_t>{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
    EXPECT_EQ(d.values[3].data, (std::vector<uint8_t>{1, 0xFF}));
}

// One refused configuration: name becomes part of the test's name, so it must be unique and made
// of letters and digits; error is the start of the expected message.
struct SBadConfig {
    const char* name;
    const char* text;
    const char* error;
};

// GoogleTest finds this by argument lookup and prints the case by name; without it the structure
// would be shown as raw bytes.
void PrintTo(const SBadConfig& c, std::ostream* os) { *os << c.name; }

class BadConfig : public testing::TestWithParam<SBadConfig> {};

TEST_P(BadConfig, IsRefusedNamingTheLine)
{
    KzMachineConfig config;
    std::string error;
    EXPECT_FALSE(KzMachineParseConfig(GetParam().text, &config, &error));
    // rfind limited to position 0 returns 0 only if the message starts with the expected text. The
    // parser may add detail after it.
    EXPECT_EQ(error.rfind(GetParam().error, 0), 0u) << error;
}

const SBadConfig kBadConfigs[] = {
    {"SettingOutsideASection", "module = x\n", "line 1: setting outside a section"},
    {"UnknownSection", "[driver x]\n", "line 1: unknown section"},
    {"UnterminatedSection", "[service x\n", "line 1: unterminated section"},
    {"SectionWithoutAName", "[service]\n", "line 1: section without a name"},
    {"DwordTooLarge", "[device R\\X\\0]\nservice = s\nV = dword:0x100000000\n", "line 3: bad value"},
    {"UnknownValueType", "[device R\\X\\0]\nservice = s\nV = text:abc\n", "line 3: bad value"},
    {"OddBinary", "[device R\\X\\0]\nservice = s\nV = binary:abc\n", "line 3: bad value"},
    {"BadResource", "[device R\\X\\0]\nservice = s\nmemory = 12\n", "line 3: bad resource"},
    {"BadStart", "[device R\\X\\0]\nservice = s\nstart = maybe\n", "line 3: start is yes or no"},
    {"DeviceWithoutService", "[device R\\X\\0]\nhardware = a\n", "line 2: device R\\X\\0 names no service"},
    {"UnknownServiceSetting", "[service s]\nimage = x\n", "line 2: unknown service setting"},
};

// Names each test after its case, such as Cases/BadConfig.IsRefusedNamingTheLine/OddBinary, in
// place of an index.
INSTANTIATE_TEST_SUITE_P(Cases, BadConfig, testing::ValuesIn(kBadConfigs),
                         [](const testing::TestParamInfo<SBadConfig>& info) { return info.param.name; });

// Boots with a second service that no device section here names, then reads one value from its
// Parameters key and one from the device's key. The service's parameters must therefore be written
// whether or not a device uses it.
TEST_F(MachineTest, BootWritesTheServiceAndDeviceKeys)
{
    ASSERT_EQ(Boot(OneDevice("BoardNumber = dword:4\n") + "[service other]\nmodule = $DRIVER\n"
                                                          "Parameters.KzkDebugMessageOutput = dword:1\n"),
              STATUS_SUCCESS);
    HANDLE key = nullptr;
    ASSERT_EQ(KzWdmOpenKeyByPath(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\other\\Parameters",
                                 KEY_READ, FALSE, &key, nullptr),
              STATUS_SUCCESS);
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"KzkDebugMessageOutput");
    // The structure already includes the first data byte, so four more bytes are enough for its
    // header and a dword.
    UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 4];
    ULONG length = 0;
    ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, &length), STATUS_SUCCESS);
    EXPECT_EQ(*reinterpret_cast<ULONG*>(reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer)->Data), 1u);
    ZwClose(key);
    // The backslashes of the instance path become key levels below Enum, and the values of the
    // device section land in Device Parameters.
    ASSERT_EQ(KzWdmOpenKeyByPath(
                  u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT\\KZTEST\\0000\\Device Parameters",
                  KEY_READ, FALSE, &key, nullptr),
              STATUS_SUCCESS);
    UNICODE_STRING board = RTL_CONSTANT_STRING(u"BoardNumber");
    ASSERT_EQ(ZwQueryValueKey(key, &board, KeyValuePartialInformation, buffer, sizeof buffer, &length), STATUS_SUCCESS);
    EXPECT_EQ(*reinterpret_cast<ULONG*>(reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer)->Data), 4u);
    ZwClose(key);
}

} // namespace
