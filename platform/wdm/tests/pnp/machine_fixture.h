// A kernel brought up per test on a private registry, with the test driver module, and
// the trace lines the driver writes to the debug log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "kz_test_support.h"
#include "kzwdm/clock.h"
#include "kzwdm/machine.h"

class MachineTest : public testing::Test {
public:
    // The test driver's trace lines "<what> <value>" of one device, in order.
    static std::vector<std::string> Trace(const std::string& device)
    {
        std::vector<std::string> out;
        std::istringstream lines(KzWdmDebugLogText());
        const std::string prefix = "TD " + device + " ";
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line.substr(prefix.size()));
        return out;
    }

protected:
    void SetUp() override
    {
        setenv("KZ_REGISTRY", folder_.File("registry.db").c_str(), 1);
        KzWdmDebugLogClear();
    }

    void TearDown() override { KzMachineShutdown(); }

    // Boots the text configuration; the test driver's module path replaces "$DRIVER".
    NTSTATUS Boot(std::string text)
    {
        for (size_t at; (at = text.find("$DRIVER")) != std::string::npos;)
            text.replace(at, 7, KZWDM_TEST_DRIVER);
        KzMachineConfig config;
        std::string error;
        EXPECT_TRUE(KzMachineParseConfig(text, &config, &error)) << error;
        const NTSTATUS status = KzMachineBoot(config);
        KzMachineWaitIdle();
        return status;
    }

    // The PnP minor functions one device received, in order.
    static std::vector<unsigned> PnpMinors(const std::string& device)
    {
        std::vector<unsigned> out;
        for (const std::string& line : Trace(device))
            if (line.rfind("Pnp ", 0) == 0)
                out.push_back(static_cast<unsigned>(std::stoul(line.substr(4), nullptr, 16)));
        return out;
    }

    static KzDeviceState State(const std::string& device) { return KzMachineQueryDevice(device).state; }

    CKzTestTempDir folder_;
};

// One root device of the test driver, plus extra lines for its section.
inline std::string OneDevice(const std::string& extra = "")
{
    return "[service kzwdmTest]\n"
           "module = $DRIVER\n"
           "ids = KZ\\TestChild\n"
           "[device ROOT\\KZTEST\\0000]\n"
           "service = kzwdmTest\n"
           "hardware = ROOT\\KzTest\n"
           "description = Test device\n" +
           extra;
}
