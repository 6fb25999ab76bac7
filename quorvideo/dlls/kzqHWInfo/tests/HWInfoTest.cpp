// Hardware information over the board-services devices of the test driver: the records
// of each control code, the checks made before any request, and the initialisers.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <objbase.h>

#include <IKzHardwareInformation.h>
#include <IKzHardwareProfileEnumerator.h>
#include <KzResultCodes.h>

#include "HWInfo.h"
#include "KzqDeviceTestMachine.h"
#include "KzqStubEngine.h"

namespace
{

constexpr unsigned kServices = KzqTestClassBit(keKzqTestBoardServices);

// Gives each test a fresh, uninitialised information object on the test machine. A test boots the
// devices it wants first and then calls an initialiser, because the list is taken at that moment
// and not refreshed later.
class HWInfo : public CKzqDeviceMachineTest
{
protected:
    void SetUp() override
    {
        CKzqDeviceMachineTest::SetUp();
        HRESULT hr = S_OK;
        INonDelegatingUnknown* object = CHWInfo::CreateInstance(nullptr, &hr);
        ASSERT_NE(object, nullptr);
        // The query takes the reference that TearDown releases. If it fails, m_pInfo stays null,
        // hence the check there.
        ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IKzHardwareInformation, reinterpret_cast<void**>(&m_pInfo)),
                  S_OK);
    }

    void TearDown() override
    {
        // Released before the base class tears down the machine, so the object's devices go while
        // the test driver is still present.
        if (m_pInfo)
            m_pInfo->Release();
        CKzqDeviceMachineTest::TearDown();
    }

    // Two boards of the Jessa family: board 0 with two board-services devices, board 1 with one.
    void BootBoards()
    {
        // The first number is the one Requests and Trace take. Device 2 fails one control code,
        // the one for sensor readings, and has no Sensors value. Device 4 sits on board 0 but is
        // of another class, so it must not appear in any count.
        Boot({{1, kServices, "Jessa", 0, "Sensors = dword:2\nTemperature = dword:0x002A8000\n"
                                         "MaximumTemperature = dword:0xFFF60000\nNotifications = dword:3\n"},
              {2, kServices, "JessaDX", 0, "FailCode = dword:0x8004200B\n"},
              {3, kServices, "Jessa", 1},
              {4, KzqTestClassBit(keKzqTestMiscellaneous), "Jessa", 0}});
    }

    IKzHardwareInformation* m_pInfo = nullptr;
};

TEST_F(HWInfo, ABoardListsItsBoardServicesDevices)
{
    BootBoards();
    struct Case
    {
        ULONG profileType;
        ULONG board;
        // Type 16 finds only one device on board 0 where type 17 finds two. A board that isn't
        // there, as in {16, 2}, and a type with no matching device both succeed with a count of 0.
        ULONG devices;
    } cases[] = {{16, 0, 1}, {17, 0, 2}, {16, 1, 1}, {16, 2, 0}, {1, 0, 0}, {34, 0, 0}};
    for (const Case& c : cases)
    {
        // A new object for each case, so that the call before Initialize really meets an
        // uninitialised one.
        HRESULT hr = S_OK;
        INonDelegatingUnknown* object = CHWInfo::CreateInstance(nullptr, &hr);
        IKzHardwareInformation* info = nullptr;
        ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IKzHardwareInformation, reinterpret_cast<void**>(&info)),
                  S_OK);
        ULONG count = 99;
        EXPECT_EQ(info->GetNumberOfDevices(&count), CO_E_NOTINITIALIZED);
        EXPECT_EQ(info->Initialize(c.profileType, c.board), S_OK);
        EXPECT_EQ(info->GetNumberOfDevices(&count), S_OK);
        EXPECT_EQ(count, c.devices) << c.profileType << " " << c.board;
        info->Release();
    }
    // Type 37 is refused by the enumeration itself, unlike the types above that merely match
    // nothing, and the failed call leaves the object uninitialised.
    EXPECT_EQ(m_pInfo->Initialize(37, 0), E_FAIL);
    ULONG count = 0;
    EXPECT_EQ(m_pInfo->GetNumberOfDevices(&count), CO_E_NOTINITIALIZED);
}

TEST_F(HWInfo, WithoutAKernelAProfileHasNoDevices)
{
    // Nothing was booted, yet the initialiser succeeds with an empty list.
    ASSERT_EQ(m_pInfo->Initialize(3, 0), S_OK);
    ULONG count = 5;
    EXPECT_EQ(m_pInfo->GetNumberOfDevices(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // The object counts as initialised here, so the answer is about the index: 0 is already past
    // the end of an empty list.
    EXPECT_EQ(m_pInfo->GetNumberOfSensors(0, &count), KZ_E_INVALID_DEVICE_INDEX);
}

TEST_F(HWInfo, SensorsAndNotificationsAreReadFromTheDriverRecords)
{
    BootBoards();
    ASSERT_EQ(m_pInfo->Initialize(17, 0), S_OK);
    ULONG count = 0;
    ASSERT_EQ(m_pInfo->GetNumberOfSensors(0, &count), S_OK);
    EXPECT_EQ(count, 2u);

    SKzSensorReading reading{};
    ASSERT_EQ(m_pInfo->GetSensorReading(0, 1, &reading, sizeof reading), S_OK);
    EXPECT_EQ(reading.ulLocation, 2u);
    // The booted values are 16.16 fixed point: 0x002A8000 is 42 plus 0x8000 / 0x10000, which makes
    // 42.5. 0xFFF60000 is negative as a signed number, -655360 / 65536 = -10.
    EXPECT_EQ(reading.dTemperature, 42.5);
    EXPECT_EQ(reading.dMaximumTemperature, -10.0);

    CHAR name[64];
    // Filled with a non-zero byte, so the string comparison holds only if the call wrote the
    // terminating NUL too.
    std::memset(name, 'x', sizeof name);
    ASSERT_EQ(m_pInfo->GetSensorEventName(0, 1, name), S_OK);
    EXPECT_STREQ(name, "KzqTemperature1");

    ASSERT_EQ(m_pInfo->GetNumberOfNotifications(0, &count), S_OK);
    EXPECT_EQ(count, 3u);
    SKzNotificationDescription notification{};
    ASSERT_EQ(m_pInfo->GetNotification(0, 2, &notification), S_OK);
    EXPECT_EQ(notification.ulKind, 0x102u);
    EXPECT_STREQ(notification.szEventName, "KzqNotification2");

    SKzIOModuleConfiguration io = {0, 0};
    ASSERT_EQ(m_pInfo->GetIOModuleConfiguration(0, &io), S_OK);
    EXPECT_EQ(io.ulInputs, 4u);
    EXPECT_EQ(io.ulOutputs, 4u);
    const SKzIOModuleConfiguration next = {6, 2};
    ASSERT_EQ(m_pInfo->SetIOModuleConfiguration(0, &next), S_OK);
    const std::vector<std::string> trace = Trace(1);
    // Both counts reach the driver packed in one value, the first member in the high 16 bits: 6 <<
    // 16 | 2 is 0x60002.
    EXPECT_NE(std::find(trace.begin(), trace.end(), "NextIOModule 0x60002"), trace.end());
}

TEST_F(HWInfo, BoardInformationComesInTheSizeOfItsType)
{
    BootBoards();
    ASSERT_EQ(m_pInfo->Initialize(17, 0), S_OK);
    struct Case
    {
        ULONG type;
        ULONG size;
        HRESULT result;
        const char* text;  // at +4 of the data area, for the text types
        ULONG value;  // at +4, for the 8-byte types
    } cases[] = {
        {2, 132, S_OK, "Board 1 information 2", 0},
        {20, 132, S_OK, "DVI Input", 0},
        {9, 8, S_OK, nullptr, 900},
        {24, 8, S_OK, nullptr, 2400},
        {15, 92, S_OK, nullptr, 0x0B0A0908},
        {9, 132, E_INVALIDARG, nullptr, 0},
        {15, 132, E_INVALIDARG, nullptr, 0},
        {2, 8, E_INVALIDARG, nullptr, 0},
        {0, 132, E_INVALIDARG, nullptr, 0},
        {25, 132, E_INVALIDARG, nullptr, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        // Taken anew for each row: a good call must add exactly one request, a refused one none.
        const size_t before = Requests(1).size();
        // Eight bytes longer than the largest size, 132, so that data[c.size] is a valid guard
        // byte in every successful row.
        BYTE data[140];
        std::memset(data, 0xEE, sizeof data);
        EXPECT_EQ(m_pInfo->GetBoardInformation(0, c.type, data, c.size), c.result);
        EXPECT_EQ(Requests(1).size(), before + (c.result == S_OK ? 1 : 0));
        if (c.result != S_OK)
        {
            EXPECT_EQ(data[0], 0xEE);
            continue;
        }
        ULONG sizeField = 0;
        // Copied out, since a BYTE array has no promised alignment for a ULONG.
        std::memcpy(&sizeField, data, 4);
        EXPECT_EQ(sizeField, c.size);  // as the driver left it
        EXPECT_EQ(data[c.size], 0xEE);  // nothing beyond the type's size
        if (c.text)
            EXPECT_STREQ(reinterpret_cast<const char*>(data + 4), c.text);
        else
        {
            ULONG value = 0;
            std::memcpy(&value, data + 4, 4);
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST_F(HWInfo, BadCallsAreRefusedBeforeAnyRequest)
{
    BootBoards();
    SKzSensorReading reading{};
    CHAR name[64];
    BYTE data[132];
    ULONG count = 0;
    SKzNotificationDescription notification{};
    SKzIOModuleConfiguration io{};
    // Makes the eight device calls with valid pointers and sizes, so that only the object's state
    // or the device index can make them fail. The braced list runs them in order.
    auto calls = [&](ULONG device, ULONG readingSize) {
        return std::vector<HRESULT>{
            m_pInfo->GetNumberOfSensors(device, &count),
            m_pInfo->GetSensorReading(device, 0, &reading, readingSize),
            m_pInfo->GetSensorEventName(device, 0, name),
            m_pInfo->GetBoardInformation(device, 2, data, sizeof data),
            m_pInfo->GetNumberOfNotifications(device, &count),
            m_pInfo->GetNotification(device, 0, &notification),
            m_pInfo->GetIOModuleConfiguration(device, &io),
            m_pInfo->SetIOModuleConfiguration(device, &io),
        };
    };
    EXPECT_EQ(calls(0, sizeof reading), std::vector<HRESULT>(8, CO_E_NOTINITIALIZED));
    ASSERT_EQ(m_pInfo->Initialize(17, 0), S_OK);
    // Profile 17 has devices 0 and 1, so 2 is the first index out of range.
    EXPECT_EQ(calls(2, sizeof reading), std::vector<HRESULT>(8, KZ_E_INVALID_DEVICE_INDEX));
    EXPECT_EQ(m_pInfo->GetSensorReading(0, 0, &reading, 16), E_INVALIDARG);
    EXPECT_EQ(m_pInfo->GetSensorReading(0, 0, nullptr, sizeof reading), E_POINTER);
    EXPECT_EQ(m_pInfo->GetNumberOfSensors(0, nullptr), E_POINTER);
    // All three board-services devices are checked, including the one on board 1, to show that no
    // refused call reached any driver.
    EXPECT_TRUE(Requests(1).empty());
    EXPECT_TRUE(Requests(2).empty());
    EXPECT_TRUE(Requests(3).empty());
}

TEST_F(HWInfo, DriverFailuresReturnTheirResultAndLeaveTheOutputAlone)
{
    BootBoards();
    ASSERT_EQ(m_pInfo->Initialize(17, 0), S_OK);
    // Recognisable values, so that a failing request that wrote anything would show.
    SKzSensorReading reading = {7, 7, 7.0, 7.0};
    // The second device refuses readings; the first has no sensor 5.
    EXPECT_EQ(m_pInfo->GetSensorReading(1, 0, &reading, sizeof reading), static_cast<HRESULT>(0x80070001));
    // Win32 errors become results as 0x80070000 plus the error: 1 gives 0x80070001 above, and 87
    // (0x57) gives 0x80070057, which is E_INVALIDARG. The size passed is right, so this one does
    // not come from the check in CHWInfo.
    EXPECT_EQ(m_pInfo->GetSensorReading(0, 5, &reading, sizeof reading), E_INVALIDARG);  // driver: invalid parameter
    EXPECT_EQ(reading.ulLocation, 7u);
    EXPECT_EQ(reading.dTemperature, 7.0);
    ULONG count = 9;
    // The same device still answers other codes, and the 9 turning into 0 shows that the count was
    // really written.
    EXPECT_EQ(m_pInfo->GetNumberOfSensors(1, &count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(HWInfo, ADeviceThatCannotBeOpenedAnswersTheInvalidHandleError)
{
    Boot({{1, kServices, "Harpo", 0, "RefuseOpen = dword:1\nSensors = dword:1\n"}});
    // Listing succeeds although the device refuses to open; the refusal shows only when a request
    // is made.
    ASSERT_EQ(m_pInfo->Initialize(27, 0), S_OK);
    ULONG count = 9;
    ASSERT_EQ(m_pInfo->GetNumberOfDevices(&count), S_OK);
    EXPECT_EQ(count, 1u);
    count = 9;
    // Win32 error 6, invalid handle, as a result. The count keeps its 9 and the driver sees no
    // request.
    EXPECT_EQ(m_pInfo->GetNumberOfSensors(0, &count), static_cast<HRESULT>(0x80070006));
    EXPECT_EQ(count, 9u);
    EXPECT_TRUE(Requests(1).empty());
}

TEST_F(HWInfo, TheEngineGivesTheProfileAndASecondInitialisationListsAfresh)
{
    BootBoards();
    IKzHardwareInformationPrivate* priv = nullptr;
    ASSERT_EQ(m_pInfo->QueryInterface(IID_IKzHardwareInformationPrivate, reinterpret_cast<void**>(&priv)), S_OK);

    CKzqProfileStubEngine* failing = new CKzqProfileStubEngine(17, 0, E_NOTIMPL);
    // The engine's own error comes back unchanged, and an object that was never initialised stays
    // so.
    EXPECT_EQ(priv->InitializeFromEngine(failing), E_NOTIMPL);
    failing->Release();
    ULONG count = 0;
    EXPECT_EQ(m_pInfo->GetNumberOfDevices(&count), CO_E_NOTINITIALIZED);
    EXPECT_EQ(priv->InitializeFromEngine(nullptr), E_POINTER);

    CKzqProfileStubEngine* engine = new CKzqProfileStubEngine(17, 0);
    ASSERT_EQ(priv->InitializeFromEngine(engine), S_OK);
    // The engine can go at once: its profile header has been copied, and the calls below work
    // without it.
    engine->Release();
    ASSERT_EQ(m_pInfo->GetNumberOfDevices(&count), S_OK);
    EXPECT_EQ(count, 2u);
    // Replaces the list: the count is 1 for board 1 and not 3, as it would be if the new device
    // were added to the old two.
    ASSERT_EQ(m_pInfo->Initialize(16, 1), S_OK);
    ASSERT_EQ(m_pInfo->GetNumberOfDevices(&count), S_OK);
    EXPECT_EQ(count, 1u);
    priv->Release();
}

// Created through COM: a profile without boards lists no devices and succeeds.
TEST(HWInfoServer, ServesTheClassForAProfileWithoutBoards)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    IKzHardwareInformation* info = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KzHardwareInformation, nullptr, CLSCTX_INPROC_SERVER, IID_IKzHardwareInformation,
                               reinterpret_cast<void**>(&info)),
              S_OK);
    EXPECT_EQ(info->Initialize(1, 0), S_OK);
    ULONG count = 3;
    EXPECT_EQ(info->GetNumberOfDevices(&count), S_OK);
    EXPECT_EQ(count, 0u);
    IKzHardwareInformationPrivate* priv = nullptr;
    EXPECT_EQ(info->QueryInterface(IID_IKzHardwareInformationPrivate, reinterpret_cast<void**>(&priv)), S_OK);
    if (priv)
        priv->Release();
    // The references must be gone before CoUninitialize, which may unload the library that holds
    // their code.
    info->Release();
    CoUninitialize();
}

// The profile list comes from the engine creator, which needs COM on the calling thread.
TEST(HWInfoServer, TheProfileEnumeratorIsTheEngineCreators)
{
    HRESULT hr = S_OK;
    INonDelegatingUnknown* object = CHWInfo::CreateInstance(nullptr, &hr);
    ASSERT_NE(object, nullptr);
    // Needed because the enumerator query adds no reference to this object, its answer being
    // another object. The fixture has no such call, as its query takes a reference on the object
    // itself.
    object->NonDelegatingAddRef();
    HRESULT withoutCom = S_OK;
    void* enumerator = nullptr;
    // A new thread has not initialised COM. It runs before this thread does so, since a
    // multithreaded apartment in the process could serve threads that never joined one. The join
    // makes both results ready to read.
    std::thread([&] { withoutCom = object->NonDelegatingQueryInterface(IID_IKzHardwareProfileEnumerator, &enumerator); })
        .join();
    EXPECT_EQ(withoutCom, KZ_E_CO_INITIALIZE_NOT_DONE);
    // The output was cleared before the creation was tried, so a failure leaves null.
    EXPECT_EQ(enumerator, nullptr);

    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    IKzHardwareProfileEnumerator* profiles = nullptr;
    EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IKzHardwareProfileEnumerator, reinterpret_cast<void**>(&profiles)),
              S_OK);
    ASSERT_NE(profiles, nullptr);
    // Both references are dropped while COM is still up on this thread.
    profiles->Release();
    object->NonDelegatingRelease();
    CoUninitialize();
}

}  // namespace
