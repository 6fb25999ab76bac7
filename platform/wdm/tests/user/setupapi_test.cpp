// SetupAPI enumeration over the emulated tree: interface sets, the detail's size query,
// the board walk's device set with its properties, status and registry keys.
#include <windows.h>
#include <setupapi.h>

#include <cstring>

#include "kzwdm_test_codes.h"
#include "machine_fixture.h"

namespace {

// The tests boot one device with two registry values and read it back as an installer or
// board-finding program would. Sets come in two kinds, interfaces of one class or devices of all
// classes, and both are walked by index from 0 until ERROR_NO_MORE_ITEMS. An entry from a set is
// then used, together with that set, to get a path, a property or a registry key, so the set is
// destroyed last. Structures passed in carry their own size in cbSize, which must be set before
// the call.
const std::u16string kPath = u"\\\\?\\ROOT#KZTEST#0000#{6b1d2a10-3c4e-4f5a-9e01-112233445566}";

class SetupApi : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        // Each line of the text gives a value's name, type and data. The board walk test reads
        // these two back through the device's registry key, so its expected values must follow any
        // change here.
        ASSERT_EQ(Boot(OneDevice("BoardName = sz:Pemba1000IO\nBoardNumber = dword:3\n")), STATUS_SUCCESS);
    }
};

TEST_F(SetupApi, InterfaceDetailsAskTheirSizeFirst)
{
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_KZWDM_TEST_DEVICE, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_KZWDM_TEST_DEVICE, 0, &data));
    EXPECT_EQ(data.Flags, static_cast<DWORD>(SPINT_ACTIVE));
    EXPECT_TRUE(IsEqualGUID(data.InterfaceClassGuid, GUID_KZWDM_TEST_DEVICE));

    DWORD required = 0;
    // The size query is meant to fail: with no buffer it reports ERROR_INSUFFICIENT_BUFFER and
    // still fills in the needed size.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The size is the 4-byte cbSize field plus the path and its terminator at 2 bytes a character.
    // The path has 59 characters, so 4 + 60 * 2 = 124 bytes.
    EXPECT_EQ(required, 4 + (kPath.size() + 1) * 2);

    std::vector<BYTE> buffer(required);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    detail->cbSize = required; // the record's size, not the buffer's
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    // Two bytes less leaves no room for the last character, 122 of 124, so the call must refuse
    // rather than cut the path short. cbSize is right by now, which leaves the buffer's length as
    // the only cause.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required - 2, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // The last argument also returns the device that owns the interface, and it needs its own
    // cbSize beforehand.
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, &device));
    EXPECT_EQ(std::u16string(detail->DevicePath), kPath);

    // The narrow form gives the same path for CreateFileA.
    required = 0;
    // The narrow form is asked for its own size, since its characters take one byte and the wide
    // size doesn't apply. Opening the path shows that it is usable, not just well formed.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
    std::vector<BYTE> narrow(required);
    auto* detailA = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(narrow.data());
    detailA->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detailA, required, nullptr, nullptr));
    HANDLE h = CreateFileA(detailA->DevicePath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);

    // The set holds a single interface, so index 1 is already past the end. The call after it uses
    // the valid index 0 with a wrong cbSize, so its error can only come from the size.
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_KZWDM_TEST_DEVICE, 1, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    data.cbSize = 8;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_KZWDM_TEST_DEVICE, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(INVALID_HANDLE_VALUE));
}

TEST_F(SetupApi, PresentSetsLeaveOutDisabledInterfacesAndRemovedDevices)
{
    // Stopping the device disables its interface but leaves it registered. The set asked for with
    // DIGCF_PRESENT is therefore empty, while the other one still lists the interface with
    // SPINT_ACTIVE cleared.
    ASSERT_EQ(KzMachineStopDevice("ROOT\\KZTEST\\0000"), STATUS_SUCCESS);
    HDEVINFO present = SetupDiGetClassDevsW(&GUID_KZWDM_TEST_DEVICE, nullptr, nullptr,
                                            DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    HDEVINFO all = SetupDiGetClassDevsW(&GUID_KZWDM_TEST_DEVICE, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(present, nullptr, &GUID_KZWDM_TEST_DEVICE, 0, &data));
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(all, nullptr, &GUID_KZWDM_TEST_DEVICE, 0, &data));
    EXPECT_EQ(data.Flags, 0u);
    SetupDiDestroyDeviceInfoList(present);
    SetupDiDestroyDeviceInfoList(all);

    // The device is started again so that the removal begins from a running device. After it, even
    // a walk over all classes finds nothing at index 0.
    ASSERT_EQ(KzMachineStartDevice("ROOT\\KZTEST\\0000"), STATUS_SUCCESS);
    ASSERT_EQ(KzMachineRemoveDevice("ROOT\\KZTEST\\0000"), STATUS_SUCCESS);
    // No class GUID is given, which is allowed only because DIGCF_ALLCLASSES is set.
    HDEVINFO devices = SetupDiGetClassDevsExA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES, nullptr,
                                              nullptr, nullptr);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(devices, 0, &device));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    SetupDiDestroyDeviceInfoList(devices);
}

TEST_F(SetupApi, TheExtendedFormsOfBothSetsServeOnlyANewSetOfThisMachine)
{
    HDEVINFO wide = SetupDiGetClassDevsExW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES, nullptr,
                                           u"", nullptr);
    ASSERT_NE(wide, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    EXPECT_TRUE(SetupDiEnumDeviceInfo(wide, 0, &device));
    // The last error is cleared before each refused call. All three expect the same code, so a
    // value left by an earlier call would otherwise hide one that set none.
    SetLastError(0);
    EXPECT_EQ(SetupDiGetClassDevsExW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES, nullptr, u"other", nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    SetLastError(0);
    // Passing an existing set asks for the results to be added to it, which is refused. The set
    // stays the caller's and is destroyed at the end.
    EXPECT_EQ(SetupDiGetClassDevsExW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES, wide, nullptr, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    SetLastError(0);
    EXPECT_EQ(SetupDiGetClassDevsExA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES, nullptr, "other", nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    SetupDiDestroyDeviceInfoList(wide);
}

TEST_F(SetupApi, TheBoardWalkReadsStatusPropertiesAndTheDeviceKey)
{
    HDEVINFO set = SetupDiGetClassDevsExA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES, nullptr,
                                          nullptr, nullptr);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &device));
    ULONG status = 0;
    ULONG problem = 0;
    // The CM_ functions return their result as a CONFIGRET and are not checked through
    // GetLastError. DevInst, filled in by the enumeration, is what links the set's entry to its
    // devnode.
    ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0), static_cast<CONFIGRET>(CR_SUCCESS));
    EXPECT_TRUE(status & DN_STARTED);
    EXPECT_FALSE(status & DN_HAS_PROBLEM);
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, 0xFFFF, 0), static_cast<CONFIGRET>(CR_NO_SUCH_DEVINST));

    // A short buffer first, as the board walk reads it, then the whole value.
    DWORD type = 0;
    DWORD required = 0;
    BYTE small[4];
    // Four bytes can't hold the hardware ID list, so this call fails but reports the size that the
    // vector is then given.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, &type, small, sizeof small,
                                                   &required));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> ids(required);
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, &type, ids.data(), required,
                                                  &required));
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    // A REG_MULTI_SZ ends each string with a null and the list with one more: 11 characters of
    // ROOT\KzTest and 2 nulls make 13 bytes. The explicit length keeps std::string from stopping
    // at the first null.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ids.data()), required), std::string("ROOT\\KzTest\0\0", 13));
    // The device has no compatible IDs, and a missing property is reported as ERROR_INVALID_DATA,
    // not as an empty list.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_COMPATIBLEIDS, &type, ids.data(), required,
                                                   &required));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));

    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // A failure here is INVALID_HANDLE_VALUE and not a null key, so a null check would miss it.
    ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    char name[256] = {};
    DWORD size = sizeof name;
    ASSERT_EQ(RegQueryValueExA(key, "BoardName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Pemba1000IO");
    DWORD number = 0;
    // The size goes in as the buffer's capacity and comes back as the bytes stored, so it has to
    // be set again before the second query.
    size = sizeof number;
    ASSERT_EQ(RegQueryValueExA(key, "BoardNumber", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(number, 3u);
    RegCloseKey(key);

    // One device was booted, so the walk must end at index 1.
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &device));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    SetupDiDestroyDeviceInfoList(set);
}

} // namespace
