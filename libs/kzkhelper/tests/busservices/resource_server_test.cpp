// The resource server: video standards read from and saved to the board's device key,
// pushed to the listeners registered through its interface, and bad requests refused.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KzkResourceServer.h"
#include "KzkServiceTestChip.h"

// Records compare and print as their seven words.
bool operator==(const SKzResolutionInfo& a, const SKzResolutionInfo& b)
{
    // A byte comparison equals a field comparison here because seven 4-byte words leave no
    // padding. A new member that brought padding in would make equal records differ at random.
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Declared outside the unnamed namespace, next to the global record type, so that
// argument-dependent lookup finds it from inside googletest; failed comparisons then print fields
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const SKzResolutionInfo& s)
{
    return out << "{" << s.dwSize << "," << s.dwWidth << "x" << s.dwHeight << "," << s.dwComponentBitDepth << ","
               << s.dwAspectRatio << "," << s.dwFrameRate << "," << s.dwScanMode << "}";
}

namespace {

const char kInstance[] = "ROOT\\KZKSVC\\0000";
// Must name the same instance as kInstance. The tests go to the registry by this path while the
// server starts from the device object, and both have to meet in one key.
const std::u16string kDeviceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT\\KZKSVC\\0000\\"
                                  u"Device Parameters";

// The standard the server itself falls back to when a subkey has no complete settings, so it has
// to agree with the server's own default.
constexpr SKzResolutionInfo kDefault = {28, 720, 486, 8, 1, 5, 2};
// Differs from kDefault in each of the six saved values, so a result mixed from saved and default
// values would match neither record.
constexpr SKzResolutionInfo kHd = {28, 1920, 1080, 10, 2, 3, 1};
constexpr SKzResolutionInfo kProgressive = {28, 1280, 720, 8, 2, 7, 3};

// The six values of a settings subkey as the registry holds them (missing ones absent).
using SValues = std::map<std::string, ULONG>;

// The result borrows the text's buffer, so the string must outlive it; callers keep the wide
// string in a local and do not pass a temporary. Lengths are in bytes without the terminator:
// "Width" gives 10.
UNICODE_STRING Counted(const std::u16string& text)
{
    UNICODE_STRING counted;
    counted.Buffer = const_cast<PWSTR>(text.c_str());
    counted.Length = static_cast<USHORT>(text.size() * sizeof(char16_t));
    counted.MaximumLength = counted.Length;
    return counted;
}

// Widens character by character, which is right for ASCII names only.
std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// Must list the same names as ValuesOf; a name missing here would be left out of Saved and the
// comparisons would fail.
const char* const kNames[] = {"Width", "Height", "AspectRatio", "FrameRate", "ScanMode", "ComponentBitCount"};

// The record's size word is not among the saved values, and the bit depth is stored under the name
// ComponentBitCount.
SValues ValuesOf(const SKzResolutionInfo& s)
{
    return {{"Width", s.dwWidth},           {"Height", s.dwHeight},     {"AspectRatio", s.dwAspectRatio},
            {"FrameRate", s.dwFrameRate},   {"ScanMode", s.dwScanMode}, {"ComponentBitCount", s.dwComponentBitDepth}};
}

// Keeps copies of what it is told, so a test can check the records after the notifying call has
// returned. The result chosen at construction lets it play a failing listener, and the optional
// shared list records the order across several listeners.
class CRecordingListener : public TKzkInterfaceObject<IKzkStandardListener> {
public:
    struct SCall {
        ULONG directions;
        SKzResolutionInfo input;
        SKzResolutionInfo output;
        ULONG channel;
    };
    CRecordingListener(std::vector<CRecordingListener*>* order = nullptr, NTSTATUS result = STATUS_SUCCESS)
        : m_order(order), m_result(result)
    {
    }
    NTSTATUS OnChannelStandards(ULONG directions, const SKzResolutionInfo* input, const SKzResolutionInfo* output,
                                ULONG channel) override
    {
        // Both records are read without a null check, so the server has to pass two valid ones
        // even when just one direction changed.
        calls.push_back({directions, *input, *output, channel});
        if (m_order != nullptr)
            m_order->push_back(this);
        return m_result;
    }
    NTSTATUS OnGenlockStandard(const SKzResolutionInfo* standard, ULONG reserved) override
    {
        genlock.push_back(*standard);
        reserveds.push_back(reserved);
        return m_result;
    }
    std::vector<SCall> calls;
    std::vector<SKzResolutionInfo> genlock;
    std::vector<ULONG> reserveds;

private:
    std::vector<CRecordingListener*>* m_order;
    NTSTATUS m_result;
};

// The settings device's driver does nothing: only its device key is used.
NTSTATUS SettingsDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING)
{
    return STATUS_SUCCESS;
}

// Gives each test a server with a genlock entry, channel 1 with input and output, and channel 2
// with output only. Tests seed or inspect the registry directly through Seed and Saved, and so
// check the server against the stored values and not against its own reading of them.
class ResourceServerTest : public CKzkServiceTest {
protected:
    void SetUp() override
    {
        KzMachineService service;
        service.name = "kzkSettings";
        service.entry = SettingsDriverEntry;
        m_config.services.push_back(service);
        KzMachineDevice device;
        device.service = "kzkSettings";
        device.instancePath = kInstance;
        device.hardwareIds = {"ROOT\\KzkSvc"};
        // The device is not started; it only has to exist so that its object can be looked up and
        // its key used.
        device.start = false;
        m_config.devices.push_back(device);
        // The service and device must be in the configuration before the base SetUp runs, because
        // the lookup right after it expects the device to exist.
        CKzkServiceTest::SetUp();
        m_pdo = KzMachineGetPhysicalDevice(kInstance);
        ASSERT_NE(m_pdo, nullptr);
        m_server = new CKzkResourceServer(m_manager);
        ASSERT_NE(m_server, nullptr);
        m_server->SetSettingsDevice(m_pdo);
        ASSERT_EQ(m_server->AddGenlock(), STATUS_SUCCESS);
        ASSERT_EQ(m_server->AddChannel(kKzkChannelInput | kKzkChannelOutput, 1), STATUS_SUCCESS);
        ASSERT_EQ(m_server->AddChannel(kKzkChannelOutput, 2), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // The server was built on the base fixture's manager, so it goes first. If SetUp stopped
        // early the pointer is still null, and deleting null does nothing.
        delete m_server;
        CKzkServiceTest::TearDown();
    }

    // The caller closes the returned handle. Opening has to succeed even for a subkey in which
    // nothing was saved, since the tests also use Saved to show that values are absent.
    HANDLE OpenSubkey(const std::string& subkey)
    {
        HANDLE key = nullptr;
        std::u16string path = kDeviceKey + u"\\" + Wide(subkey);
        EXPECT_EQ(KzWdmOpenKeyByPath(reinterpret_cast<PCWSTR>(path.c_str()), KEY_ALL_ACCESS, TRUE, &key, nullptr),
                  STATUS_SUCCESS);
        return key;
    }
    // Writes the values (a REG_SZ where the name is in asText).
    void Seed(const std::string& subkey, const SValues& values, const std::string& asText = "")
    {
        HANDLE key = OpenSubkey(subkey);
        for (const auto& [name, value] : values) {
            std::u16string wide = Wide(name);
            UNICODE_STRING counted = Counted(wide);
            ULONG data = value;
            if (name == asText) {
                // Stores the wrong type on purpose: the text takes 8 bytes with its terminator,
                // and a reader that checks the type must reject it.
                char16_t text[] = u"720";
                ZwSetValueKey(key, &counted, 0, REG_SZ, text, sizeof(text));
            } else {
                ZwSetValueKey(key, &counted, 0, REG_DWORD, &data, sizeof(data));
            }
        }
        ZwClose(key);
    }
    // The 4-byte REG_DWORD values of the subkey among the six names.
    SValues Saved(const std::string& subkey)
    {
        SValues values;
        HANDLE key = OpenSubkey(subkey);
        for (const char* name : kNames) {
            std::u16string wide = Wide(name);
            UNICODE_STRING counted = Counted(wide);
            // Sixteen bytes beyond the header are ample for a 4-byte value. A longer one makes the
            // query fail, and the value is then skipped like a missing one.
            UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 16];
            ULONG length = 0;
            if (ZwQueryValueKey(key, &counted, KeyValuePartialInformation, buffer, sizeof(buffer), &length) !=
                STATUS_SUCCESS)
                continue;
            auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
            // Values of another type or length are left out of the map, so a comparison with
            // ValuesOf also proves that each value was written as a REG_DWORD.
            if (info->Type == REG_DWORD && info->DataLength == 4)
                values[name] = *reinterpret_cast<ULONG*>(info->Data);
        }
        ZwClose(key);
        return values;
    }

    PDEVICE_OBJECT m_pdo = nullptr;
    // Owned by the fixture: created in SetUp and deleted in TearDown.
    CKzkResourceServer* m_server = nullptr;
};

struct SReadCase {
    const char* name;
    // Exactly one direction per case, because the test picks the one record to compare by it.
    ULONG directions;
    const char* subkey;
    SValues seeded;
    const char* textValue;  // seeded as REG_SZ instead
    // With 1 both kHd and the default pass unchanged; with 0 only progressive standards are
    // allowed, which also alters the default.
    ULONG filter;
    SKzResolutionInfo expected;
};

class ReadSavedTest : public ResourceServerTest, public testing::WithParamInterface<SReadCase> {};

TEST_P(ReadSavedTest, ReadsTheSubkeyOrSavesTheDefault)
{
    const SReadCase& c = GetParam();
    Seed(c.subkey, c.seeded, c.textValue);
    ASSERT_EQ(m_server->SetStandardFilter(1, c.filter), STATUS_SUCCESS);
    SKzResolutionInfo input{};
    SKzResolutionInfo output{};
    IKzkResourceServer* server = m_server->Interface();
    ASSERT_EQ(server->ReadChannelStandards(c.directions, &input, &output, 1), STATUS_SUCCESS);
    EXPECT_EQ(c.directions == kKzkChannelInput ? input : output, c.expected);
    // Whatever was read or defaulted is what the subkey holds now, all six values.
    EXPECT_EQ(Saved(c.subkey), ValuesOf(c.expected));
    // Reading changes nothing in force.
    SKzResolutionInfo now{};
    ASSERT_EQ(server->GetChannelStandards(c.directions, &now, &now, 1), STATUS_SUCCESS);
    // A width of 0 marks a standard that was never set, so the read filled the caller's record
    // without putting it in force.
    EXPECT_EQ(now.dwWidth, 0u);
}

const SValues kHdValues = ValuesOf(kHd);
// Takes the map by value, so the shared kHdValues stays complete for the other cases.
SValues Without(SValues values, const std::string& name)
{
    values.erase(name);
    return values;
}

// A subkey counts as a whole: one missing value, or one of the wrong type, discards the other five
// as well, and the default replaces them all. Under filter 0 the default's scan mode 2 becomes 3
// before it is returned and saved.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSavedTest,
    testing::Values(SReadCase{"Saved", kKzkChannelInput, "Input1", kHdValues, "", 1, kHd},
                    SReadCase{"SavedOutput", kKzkChannelOutput, "Output1", kHdValues, "", 1, kHd},
                    SReadCase{"NoScanMode", kKzkChannelInput, "Input1", Without(kHdValues, "ScanMode"), "", 1,
                              kDefault},
                    SReadCase{"WidthAsText", kKzkChannelInput, "Input1", kHdValues, "Width", 1, kDefault},
                    SReadCase{"NothingSaved", kKzkChannelOutput, "Output1", {}, "", 1, kDefault},
                    SReadCase{"NothingSavedProgressiveOnly", kKzkChannelInput, "Input1", {}, "", 0,
                              SKzResolutionInfo{28, 720, 486, 8, 1, 5, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResourceServerTest, SavingWritesTheSubkeyAndLeavesTheStandardInForce)
{
    // The zeroed input record has size 0 and still causes no refusal, because only the output
    // direction is requested.
    SKzResolutionInfo none{};
    EXPECT_EQ(m_server->SaveChannelStandards(kKzkChannelOutput, &none, &kHd, 2), STATUS_SUCCESS);
    EXPECT_EQ(Saved("Output2"), ValuesOf(kHd));
    EXPECT_EQ(m_server->SaveGenlockStandard(&kProgressive), STATUS_SUCCESS);
    EXPECT_EQ(Saved("Genlock"), ValuesOf(kProgressive));
    SKzResolutionInfo output{};
    ASSERT_EQ(m_server->GetChannelStandards(kKzkChannelOutput, nullptr, &output, 2), STATUS_SUCCESS);
    EXPECT_EQ(output.dwWidth, 0u);
    // A saved standard comes back through the read request of the streams configuration.
    SKzkGenlockRequest request{};
    request.size = sizeof(request);
    request.kind = keKzkStandardReadSaved;
    EXPECT_EQ(m_server->DispatchGlobalRequest(&request), STATUS_SUCCESS);
    EXPECT_EQ(request.standard, kProgressive);
    // The second record and the word start out nonzero, so the zeros checked below show that the
    // server clears them. Both calls also accept null for the first pointer.
    SKzResolutionInfo second = kHd;
    ULONG word = 7;
    EXPECT_EQ(m_server->Interface()->ReadGenlockStandard(nullptr, &second), STATUS_SUCCESS);
    EXPECT_EQ(second.dwSize, 0u);
    EXPECT_EQ(m_server->Interface()->GetGenlockStandard(nullptr, &word), STATUS_SUCCESS);
    EXPECT_EQ(word, 0u);
}

TEST_F(ResourceServerTest, ListenersHearTheDirectionsTheyRegisteredFor)
{
    IKzkResourceServer* server = m_server->Interface();
    CRecordingListener inputOnly;
    CRecordingListener outputOnly;
    CRecordingListener both;
    ASSERT_EQ(server->RegisterChannelSink(kKzkChannelInput, &inputOnly, 1), STATUS_SUCCESS);
    ASSERT_EQ(server->RegisterChannelSink(kKzkChannelOutput, &outputOnly, 1), STATUS_SUCCESS);
    ASSERT_EQ(server->RegisterChannelSink(kKzkChannelInput | kKzkChannelOutput, &both, 1), STATUS_SUCCESS);
    // The same listener may not be registered twice on one channel, and channel 7 has no entry at
    // all.
    EXPECT_EQ(server->RegisterChannelSink(kKzkChannelOutput, &outputOnly, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(server->RegisterChannelSink(kKzkChannelOutput, &outputOnly, 7), STATUS_UNSUCCESSFUL);

    // The record of a direction that is not requested may be null.
    EXPECT_EQ(m_server->SetChannelStandards(kKzkChannelInput, &kHd, nullptr, 1), STATUS_SUCCESS);
    ASSERT_EQ(inputOnly.calls.size(), 1u);
    EXPECT_TRUE(outputOnly.calls.empty());
    ASSERT_EQ(both.calls.size(), 1u);
    EXPECT_EQ(inputOnly.calls[0].directions, kKzkChannelInput);
    EXPECT_EQ(inputOnly.calls[0].input, kHd);
    EXPECT_EQ(inputOnly.calls[0].channel, 1u);

    // The same standard again tells nobody.
    EXPECT_EQ(m_server->SetChannelStandards(kKzkChannelInput, &kHd, nullptr, 1), STATUS_SUCCESS);
    EXPECT_EQ(both.calls.size(), 1u);

    // A change of both reaches the output listener with both records.
    EXPECT_EQ(m_server->SetChannelStandards(kKzkChannelInput | kKzkChannelOutput, &kDefault, &kProgressive, 1),
              STATUS_SUCCESS);
    ASSERT_EQ(outputOnly.calls.size(), 1u);
    // A listener gets both records whichever direction it registered for; the direction only
    // decides whether it is called.
    EXPECT_EQ(outputOnly.calls[0].input, kDefault);
    EXPECT_EQ(outputOnly.calls[0].output, kProgressive);
    // One change of both directions makes one call per listener, so each count goes up by one and
    // not by two.
    EXPECT_EQ(inputOnly.calls.size(), 2u);
    EXPECT_EQ(both.calls.size(), 2u);

    SKzResolutionInfo input{};
    SKzResolutionInfo output{};
    EXPECT_EQ(server->GetChannelStandards(kKzkChannelInput | kKzkChannelOutput, &input, &output, 1), STATUS_SUCCESS);
    EXPECT_EQ(input, kDefault);
    EXPECT_EQ(output, kProgressive);

    EXPECT_EQ(server->UnregisterChannelSink(&both, 1), STATUS_SUCCESS);
    EXPECT_EQ(server->UnregisterChannelSink(&both, 1), STATUS_UNSUCCESSFUL);
    // kHd replaces kProgressive, a real change, so the output listener hears it while the
    // unregistered one stays at two calls.
    EXPECT_EQ(m_server->SetChannelStandards(kKzkChannelOutput, nullptr, &kHd, 1), STATUS_SUCCESS);
    EXPECT_EQ(both.calls.size(), 2u);
    EXPECT_EQ(outputOnly.calls.size(), 2u);
    // The server takes no reference on its listeners.
    EXPECT_EQ(outputOnly.RefCount(), 0);
}

// Listeners are called in the order of registration. The status of the failing one becomes the
// result of the set request and the last listener is not called, yet the new standard is what a
// later get returns.
TEST_F(ResourceServerTest, AFailingListenerStopsTheNotificationButTheStandardStays)
{
    std::vector<CRecordingListener*> order;
    CRecordingListener first(&order);
    CRecordingListener failing(&order, STATUS_DEVICE_BUSY);
    CRecordingListener last(&order);
    IKzkResourceServer* server = m_server->Interface();
    for (CRecordingListener* listener : {&first, &failing, &last})
        ASSERT_EQ(server->RegisterChannelSink(kKzkChannelOutput, listener, 2), STATUS_SUCCESS);
    EXPECT_EQ(m_server->SetChannelStandards(kKzkChannelOutput, nullptr, &kHd, 2), STATUS_DEVICE_BUSY);
    EXPECT_EQ(order, (std::vector<CRecordingListener*>{&first, &failing}));
    SKzResolutionInfo output{};
    EXPECT_EQ(server->GetChannelStandards(kKzkChannelOutput, nullptr, &output, 2), STATUS_SUCCESS);
    EXPECT_EQ(output, kHd);
}

TEST_F(ResourceServerTest, LoadingSetsTheSavedStandardsAndTellsTheListeners)
{
    // Only the genlock and the input of channel 1 are seeded; both outputs are left without
    // settings to bring out the default.
    Seed("Genlock", ValuesOf(kProgressive));
    Seed("Input1", ValuesOf(kHd));
    IKzkResourceServer* server = m_server->Interface();
    CRecordingListener genlock;
    CRecordingListener channel;
    // The listeners have to be registered before LoadSettings, as they are told during the load.
    ASSERT_EQ(server->RegisterGenlockSink(&genlock), STATUS_SUCCESS);
    EXPECT_EQ(server->RegisterGenlockSink(&genlock), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(server->RegisterChannelSink(kKzkChannelInput | kKzkChannelOutput, &channel, 1), STATUS_SUCCESS);
    ASSERT_EQ(m_server->LoadSettings(), STATUS_SUCCESS);

    ASSERT_EQ(genlock.genlock.size(), 1u);
    EXPECT_EQ(genlock.genlock[0], kProgressive);
    EXPECT_EQ(genlock.reserveds[0], 0u);
    // Input and output of channel 1 arrive together in one call, the first from the registry and
    // the second from the default.
    ASSERT_EQ(channel.calls.size(), 1u);
    EXPECT_EQ(channel.calls[0].input, kHd);
    EXPECT_EQ(channel.calls[0].output, kDefault);
    // What had no settings got the default, saved.
    EXPECT_EQ(Saved("Output1"), ValuesOf(kDefault));
    EXPECT_EQ(Saved("Output2"), ValuesOf(kDefault));
    SKzResolutionInfo standard{};
    EXPECT_EQ(server->GetGenlockStandard(&standard, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(standard, kProgressive);
    EXPECT_EQ(server->UnregisterGenlockSink(&genlock), STATUS_SUCCESS);
    EXPECT_EQ(server->UnregisterGenlockSink(&genlock), STATUS_UNSUCCESSFUL);
}

struct SBadCase {
    const char* name;
    // A valid request is 72 bytes: four 4-byte words (size, kind, directions, channel) and two
    // records of 28.
    ULONG size;
    // In the table 1 saves, 3 sets and 5 is a kind the server does not know.
    ULONG kind;
    ULONG directions;
    ULONG inputSize;
    ULONG scanMode;
    ULONG channel;
    ULONG filter;  // of channel 1
    bool atDispatch;
    NTSTATUS expected;
};

class BadRequestTest : public ResourceServerTest, public testing::WithParamInterface<SBadCase> {};

TEST_P(BadRequestTest, IsRefusedAndChangesNothing)
{
    const SBadCase& c = GetParam();
    ASSERT_EQ(m_server->SetStandardFilter(1, c.filter), STATUS_SUCCESS);
    CRecordingListener listener;
    // The listener goes on channel 2 only when the request names it. For the unknown channel 9 it
    // goes on channel 1, since registering on a channel without an entry would fail.
    ASSERT_EQ(m_server->RegisterChannelSink(kKzkChannelInput | kKzkChannelOutput, &listener, c.channel == 2 ? 2 : 1),
              STATUS_SUCCESS);
    SKzkChannelRequest request{};
    request.size = c.size;
    request.kind = c.kind;
    request.directions = c.directions;
    // Only the input record gets the case's size; the output keeps its valid 28, so a size refusal
    // is due to the input.
    request.input = kHd;
    request.input.dwSize = c.inputSize;
    request.input.dwScanMode = c.scanMode;
    request.output = kHd;
    request.output.dwScanMode = c.scanMode;
    request.channel = c.channel;
    NTSTATUS status;
    // The IRQL is lowered again before the status is checked, so no googletest code runs at
    // dispatch level.
    if (c.atDispatch) {
        KIRQL old = KeRaiseIrqlToDpcLevel();
        status = m_server->DispatchMatchedRequest(&request);
        KeLowerIrql(old);
    } else {
        status = m_server->DispatchMatchedRequest(&request);
    }
    EXPECT_EQ(status, c.expected);
    EXPECT_TRUE(listener.calls.empty());
    SKzResolutionInfo input{};
    SKzResolutionInfo output{};
    ASSERT_EQ(m_server->GetChannelStandards(kKzkChannelInput | kKzkChannelOutput, &input, &output, 1), STATUS_SUCCESS);
    // Widths still at 0 and an empty subkey show that the refused request neither set nor saved a
    // standard on channel 1.
    EXPECT_EQ(input.dwWidth, 0u);
    EXPECT_EQ(output.dwWidth, 0u);
    EXPECT_TRUE(Saved("Input1").empty());
}

// Each row departs from an acceptable request in the one respect its name gives. The filter
// decides by scan mode: 0 refuses mode 1, and 5 refuses even mode 3, which is progressive. A
// direction that the channel lacks is reported as a bad first parameter, while an unknown channel
// is a plain failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadRequestTest,
    testing::Values(SBadCase{"UnknownKind", 72, 5, 3, 28, 1, 1, 1, false, STATUS_UNSUCCESSFUL},
                    SBadCase{"InputSize32", 72, 3, 3, 32, 1, 1, 1, false, kKzkStatusInvalidParameterSize},
                    SBadCase{"SaveInputSize32", 72, 1, 1, 32, 1, 1, 1, false, kKzkStatusInvalidParameterSize},
                    SBadCase{"UnknownChannel", 72, 3, 3, 28, 1, 9, 1, false, STATUS_UNSUCCESSFUL},
                    SBadCase{"DirectionTheChannelLacks", 72, 3, 1, 28, 1, 2, 1, false, STATUS_INVALID_PARAMETER_1},
                    SBadCase{"InterlacedWhenProgressiveOnly", 72, 3, 3, 28, 1, 1, 0, false, STATUS_UNSUCCESSFUL},
                    SBadCase{"SaveInterlacedWhenProgressiveOnly", 72, 1, 1, 28, 1, 1, 0, false, STATUS_UNSUCCESSFUL},
                    SBadCase{"FilterRefusingAll", 72, 3, 3, 28, 3, 1, 5, false, STATUS_UNSUCCESSFUL},
                    SBadCase{"RequestSize", 70, 3, 3, 28, 1, 1, 1, false, kKzkStatusInvalidParameterSize},
                    SBadCase{"SetAtDispatchLevel", 72, 3, 3, 28, 1, 1, 1, true, STATUS_UNSUCCESSFUL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResourceServerTest, EntriesAreAddedOncePerChannel)
{
    EXPECT_EQ(m_server->AddGenlock(), STATUS_UNSUCCESSFUL);
    // The channel number alone identifies an entry, so channel 1 is refused even with a different
    // set of directions.
    EXPECT_EQ(m_server->AddChannel(kKzkChannelInput, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_server->AddChannel(kKzkChannelInput, 3), STATUS_SUCCESS);
    SKzResolutionInfo input{};
    EXPECT_EQ(m_server->GetChannelStandards(kKzkChannelInput, &input, nullptr, 3), STATUS_SUCCESS);
    // A new entry already reports the record size of 28, although its width is still 0.
    EXPECT_EQ(input.dwSize, 28u);
    // The status names the position of the missing pointer: input is the second parameter and
    // output the third. Only the pointer of a requested direction is demanded.
    EXPECT_EQ(m_server->GetChannelStandards(kKzkChannelInput, nullptr, nullptr, 3), STATUS_INVALID_PARAMETER_2);
    EXPECT_EQ(m_server->GetChannelStandards(kKzkChannelOutput, &input, nullptr, 1), STATUS_INVALID_PARAMETER_3);
}

}  // namespace
