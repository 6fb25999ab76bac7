// The fixture of the framework's tests: a kernel brought up from a machine configuration
// with the test driver modules, on a private registry, and kernel-side access to the
// devices it made.
#pragma once

#include <wdm.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KzkTestShared.h"
#include "kz_test_support.h"
#include "kzwdm/clock.h"
#include "kzwdm/machine.h"

GUID KzkTestGuid();
GUID KzkFrameworkGuid();
// An interface link as user mode names it: "\??\..." becomes "\\?\...".
std::u16string KzkTestUserPath(const std::u16string& link);

// A PnP request to a device object, waited for: the minor function, the parameters the fill
// sets (when given), the status and Information it starts with. Its final status, and its
// Information when asked; STATUS_INSUFFICIENT_RESOURCES when it cannot be built.
NTSTATUS KzkTestPnpRequest(PDEVICE_OBJECT device, UCHAR minor, const std::function<void(PIO_STACK_LOCATION)>& fill,
                           ULONG_PTR* information = nullptr, NTSTATUS initial = STATUS_NOT_SUPPORTED,
                           ULONG_PTR initialInformation = 0);

class CKzkMachineTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a service of test driver A or B; its Parameters values come with it.
    KzMachineService& AddService(const std::string& name, const char* module,
                                 std::vector<KzMachineValue> parameters = {});
    // Adds a root device of the service with the values of its device key.
    KzMachineDevice& AddDevice(const std::string& path, const std::string& service,
                               std::vector<KzMachineValue> values = {}, bool start = true);
    void Boot();

    // The device's enabled interface links of the class (its own PDO's interfaces).
    std::vector<std::u16string> Links(const std::string& path, const GUID& guid);
    std::u16string FrameworkLink(const std::string& path);
    // Opens a link with a real create; the file object is referenced.
    NTSTATUS Open(const std::u16string& link, PFILE_OBJECT* file, PDEVICE_OBJECT* device);
    // A control request from kernel mode to a device object, waited for.
    NTSTATUS Ioctl(PDEVICE_OBJECT device, ULONG code, const void* input, ULONG inputLength, void* output,
                   ULONG outputLength, ULONG_PTR* information = nullptr);
    // A control request to the top of a device's stack without opening it.
    NTSTATUS IoctlTop(const std::string& path, ULONG code, const void* input, ULONG inputLength, void* output,
                      ULONG outputLength, ULONG_PTR* information = nullptr);
    // A PnP request without parameters to the top of a device's stack, waited for.
    NTSTATUS SendPnp(const std::string& path, UCHAR minor);
    // The test device's state record (opens and closes it): false when it cannot be opened.
    bool State(const std::string& path, SKzkTestState* state);

    // Event-log entries whose first string contains the text.
    std::vector<KzEventLogEntry> Events(const std::string& text);
    static std::string Narrow(const std::u16string& text);

    KzMachineConfig m_config;
    CKzTestTempDir m_dir;
};
