// The test driver's driver class: builds a test device for every device added.
#include "KzkTestDevice.h"

// Turns each physical device into a configured test device: CreateDevice reads the device key,
// builds the object and passes AddDevice the control-code table and the interfaces its role
// requires.
class CKzkDriver : public CKzkDriverBase {
public:
    CKzkDriver(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath) : CKzkDriverBase(driverObject, registryPath)
    {
    }

    CKzkDevice* CreateDevice(CKzkDebugManager* deviceManager, CKzkDebugSection*, PDRIVER_OBJECT driverObject,
                             PDEVICE_OBJECT physicalDevice) override
    {
        SKzkTestConfig config;
        CKzkTestDevice::ReadConfig(physicalDevice, &config);
        auto* device = new CKzkTestDevice(deviceManager, config);
        if (device == nullptr)
            return nullptr;
        ULONG count = 0;
        const CKzkIoctlEntry* table = CKzkTestDevice::Table(&count);
        static const GUID service = KzkTestServiceGuid();
        static const GUID* const required[] = {&service, &GUID_KzkTestMissing};
        // The missing interface comes second in the list, so a count of 1 leaves it out and 2
        // includes it.
        ULONG requiredCount = config.role == 2 || config.role == 3 ? (config.alsoMissing ? 2 : 1) : 0;
        NTSTATUS status = device->AddDevice(driverObject, physicalDevice, table, count, required, requiredCount);
        if (!NT_SUCCESS(status)) {
            // Until AddDevice succeeds the object belongs to this method, which must delete it.
            delete device;
            return nullptr;
        }
        return device;
    }
};

KZK_DEFINE_DRIVER(CKzkDriver, KZK_TEST_DEBUG_NAME, KZK_TEST_SHORT_NAME)
