// Power: system transitions (query first when leaving the working state, then set) and
// device power requests reaching the bus at the bottom.
#include <wdm.h>

#include "machine_fixture.h"

namespace {

// Changes system and device power on a booted device and compares the driver's trace lines, each
// of which packs the minor function and the target state into one number.
const std::string kDevice = "ROOT\\KZTEST\\0000";

// The prefix matches system and device lines alike, so an unexpected request of the other kind
// also fails the comparison.
std::vector<std::string> PowerTrace()
{
    std::vector<std::string> out;
    for (const std::string& line : MachineTest::Trace(kDevice))
        if (line.rfind("Power", 0) == 0)
            out.push_back(line);
    return out;
}

// 0x304 is a query (3) for PowerSystemSleeping3 (4), 0x204 the set (2) for it, and 0x201 the set
// for PowerSystemWorking (1).
TEST_F(MachineTest, SystemSleepIsQueriedThenSetAndWakeIsSetOnly)
{
    ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
    ASSERT_EQ(KzMachineSetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
    ASSERT_EQ(KzMachineSetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
    // minor << 8 | state
    EXPECT_EQ(PowerTrace(), (std::vector<std::string>{"PowerSystem 0x304", "PowerSystem 0x204", "PowerSystem 0x201"}));
    EXPECT_EQ(KzMachineSetSystemPower(PowerSystemMaximum), STATUS_INVALID_PARAMETER);
}

TEST_F(MachineTest, DevicePowerRequestsReachTheBottomOfTheStack)
{
    ASSERT_EQ(Boot(OneDevice()), STATUS_SUCCESS);
    ASSERT_EQ(KzMachineSetDevicePower(kDevice, PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_EQ(KzMachineQueryDevice(kDevice).powerState, PowerDeviceD3);
    ASSERT_EQ(KzMachineSetDevicePower(kDevice, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(KzMachineQueryDevice(kDevice).powerState, PowerDeviceD0);
    EXPECT_EQ(PowerTrace(), (std::vector<std::string>{"PowerDevice 0x204", "PowerDevice 0x201"}));
    EXPECT_EQ(KzMachineSetDevicePower(kDevice, PowerDeviceUnspecified), STATUS_INVALID_PARAMETER);
}

} // namespace
