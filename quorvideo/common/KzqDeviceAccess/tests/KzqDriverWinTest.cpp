// The device handle against the test driver: opening by interface path, requests and how
// their failures become result codes.
#include <KzqDeviceEnumeratorWin.h>
#include <KzqDriverWin.h>
#include <KzResultCodes.h>

#include <cstring>

#include "KzqDeviceTestMachine.h"

namespace {

class DriverWin : public CKzqDeviceMachineTest
{
protected:
    // The description of the first device of a class.
    SKzqDeviceDescription First(EKzqTestClass c)
    {
        // Built without a profile, the enumerator filters by class alone, so the board names of
        // the test devices do not matter.
        HRESULT hr = E_FAIL;
        CKzqDeviceEnumeratorWin enumerator(&hr);
        SKzqDeviceDescription d{};
        d.dwSize = KZQ_DEVICE_DESCRIPTION_SIZE;
        EXPECT_EQ(enumerator.GetDeviceDescription(kKzqTestClasses[c], 0, &d), S_OK);
        return d;
    }
};

TEST_F(DriverWin, RequestsReachTheDriverAndFailuresBecomeResultCodes)
{
    // Each device has a class to itself, so First can pick it by class. Device 1 opens but refuses
    // one control code, and device 2 refuses the open.
    Boot({{1, KzqTestClassBit(keKzqTestPrivate), "Jessa", 0, "FailCode = dword:0x80042003\n"},
          {2, KzqTestClassBit(keKzqTestBoardServices), "Jessa", 0, "RefuseOpen = dword:1\n"}});
    const SKzqDeviceDescription good = First(keKzqTestPrivate);
    const SKzqDeviceDescription refused = First(keKzqTestBoardServices);
    SKzqDeviceDescription missing = good;
    // Boot 1 creates instances 1001 and 1002, so 9999 names no device.
    std::strcpy(missing.szDevicePath, "\\\\?\\ROOT#KZQTEST#9999#{00000000-0000-0000-0000-000000000000}");

    // The driver's STATUS_INVALID_DEVICE_REQUEST arrives as Win32 error 1 and is wrapped as
    // 0x80070001. After a failed open the handle is INVALID_HANDLE_VALUE, not null, so IoControl
    // still calls the system and gets error 6, hence 0x80070006.
    struct Case
    {
        const char* name;
        const SKzqDeviceDescription* device;
        HRESULT open;
        unsigned long code;
        HRESULT request;
        ULONG answer;
    } cases[] = {
        {"answers", &good, S_OK, kKzqTestIoctlPing, S_OK, 0x51},
        {"the driver refuses the code", &good, S_OK, 0x80042003, static_cast<HRESULT>(0x80070001), 0},
        {"the driver refuses the open", &refused, E_FAIL, kKzqTestIoctlPing, static_cast<HRESULT>(0x80070006), 0},
        {"no such device", &missing, E_FAIL, kKzqTestIoctlPing, static_cast<HRESULT>(0x80070006), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CKzqDriverWin driver(*c.device);
        EXPECT_NE(driver.GetHandle(), nullptr);  // kept even when invalid
        EXPECT_EQ(driver.GetHandle() != INVALID_HANDLE_VALUE ? S_OK : E_FAIL, c.open);
        ULONG answer = 0;
        EXPECT_EQ(driver.IoControl(c.code, nullptr, 0, &answer, sizeof answer), c.request);
        EXPECT_EQ(answer, c.answer);
    }
}

TEST_F(DriverWin, AClosedHandleSendsNothing)
{
    Boot({{1, KzqTestClassBit(keKzqTestPrivate), "Jessa", 0}});
    CKzqDriverWin driver(First(keKzqTestPrivate));
    // Close resets the handle to null, which makes the second Close succeed without work and makes
    // IoControl return E_FAIL before it reaches the system.
    ASSERT_EQ(driver.Close(), S_OK);
    EXPECT_EQ(driver.GetHandle(), nullptr);
    EXPECT_EQ(driver.Close(), S_OK);
    ULONG answer = 0;
    EXPECT_EQ(driver.IoControl(kKzqTestIoctlPing, nullptr, 0, &answer, sizeof answer), E_FAIL);
    // Read from the driver's own trace, which logs each control request on arrival, even one it
    // then refuses.
    EXPECT_TRUE(Requests(1).empty());
    // Open uses the path kept from construction, so a closed object can be used again.
    ASSERT_EQ(driver.Open(), S_OK);
    EXPECT_EQ(driver.IoControl(kKzqTestIoctlPing, nullptr, 0, &answer, sizeof answer), S_OK);
    EXPECT_EQ(Requests(1), std::vector<unsigned long>{kKzqTestIoctlPing});
}

}  // namespace
