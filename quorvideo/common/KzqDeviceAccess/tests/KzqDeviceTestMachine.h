// An emulated machine per test, on a private registry, with root devices of the
// device-access test driver, and the trace lines the driver writes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "kz_test_support.h"
#include "kzq_test_device.h"
#include "kzwdm/clock.h"
#include "kzwdm/machine.h"

// One root device of the test driver.
struct SKzqTestDevice
{
    unsigned tag = 0;  // also its instance number
    unsigned classes = 0;  // KzqTestClassBit mask
    std::string boardName = {};
    unsigned boardNumber = 0;
    std::string extra = {};  // more "Device Parameters" lines
    std::string deviceName = "Device";
    std::string hardware = "ROOT\\KzqTest";
    std::string compatible = {};
    bool withValues = true;  // the four values the enumerator reads
};

class CKzqDeviceMachineTest : public testing::Test
{
public:
    // The driver's trace lines "<what> <value>" of one device, in order.
    static std::vector<std::string> Trace(unsigned tag)
    {
        std::vector<std::string> out;
        std::istringstream lines(KzWdmDebugLogText());
        const std::string prefix = "KQ " + std::to_string(tag) + " ";
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line.substr(prefix.size()));
        return out;
    }

    // The control codes that reached one device, in order.
    static std::vector<unsigned long> Requests(unsigned tag)
    {
        std::vector<unsigned long> out;
        for (const std::string& line : Trace(tag))
            if (line.rfind("Ioctl ", 0) == 0)
                out.push_back(std::stoul(line.substr(6), nullptr, 16));
        return out;
    }

    // Each boot names its devices afresh (instance "ROOT\\KZQTEST\\<boot><tag>"), so that
    // values a device key kept from an earlier boot of the test do not reach it.
    static std::string Configuration(const std::vector<SKzqTestDevice>& devices, unsigned boot = 1)
    {
        std::string text = "[service kzqTest]\nmodule = " KZQ_DEVICE_TEST_DRIVER "\n";
        for (const SKzqTestDevice& d : devices)
        {
            text += "[device ROOT\\KZQTEST\\" + std::to_string(boot * 1000 + d.tag) + "]\nservice = kzqTest\n";
            text += "hardware = " + d.hardware + "\n";
            if (!d.compatible.empty())
                text += "compatible = " + d.compatible + "\n";
            text += "Tag = dword:" + std::to_string(d.tag) + "\n";
            text += "Classes = dword:" + std::to_string(d.classes) + "\n";
            if (d.withValues)
            {
                text += "BoardName = sz:" + d.boardName + "\n";
                text += "BoardNumber = dword:" + std::to_string(d.boardNumber) + "\n";
                text += "DeviceName = sz:" + d.deviceName + "\n";
                text += "DeviceNumber = dword:" + std::to_string(d.tag) + "\n";
            }
            text += d.extra;
        }
        return text;
    }

protected:
    void SetUp() override
    {
        const char* registry = getenv("KZ_REGISTRY");
        m_sRegistry = registry ? registry : "";
        setenv("KZ_REGISTRY", m_oFolder.File("registry.db").c_str(), 1);
        KzWdmDebugLogClear();
    }

    void TearDown() override
    {
        if (KzMachineIsUp())
            KzMachineShutdown();
        // The build's registry again, for the tests that create classes through COM.
        if (m_sRegistry.empty())
            unsetenv("KZ_REGISTRY");
        else
            setenv("KZ_REGISTRY", m_sRegistry.c_str(), 1);
    }

    void Boot(const std::vector<SKzqTestDevice>& devices)
    {
        KzMachineConfig config;
        std::string error;
        ASSERT_TRUE(KzMachineParseConfig(Configuration(devices, ++m_uBoots), &config, &error)) << error;
        ASSERT_EQ(KzMachineBoot(config), STATUS_SUCCESS);
        KzMachineWaitIdle();
    }

    CKzTestTempDir m_oFolder;
    unsigned m_uBoots = 0;
    std::string m_sRegistry;
};
