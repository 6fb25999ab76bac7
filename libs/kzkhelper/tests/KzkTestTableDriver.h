// The driver class of a test driver whose devices are all of one class: each device added is
// made with the driver's debug manager and the control table its class gives, and requires
// no interface.
#pragma once

#include "KzkHelper.h"

template <typename TDevice>
class TKzkTableTestDriver : public CKzkDriverBase {
public:
    TKzkTableTestDriver(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath)
        : CKzkDriverBase(driverObject, registryPath)
    {
    }

    CKzkDevice* CreateDevice(CKzkDebugManager* deviceManager, CKzkDebugSection*, PDRIVER_OBJECT driverObject,
                             PDEVICE_OBJECT physicalDevice) override
    {
        auto* device = new TDevice(deviceManager);
        if (device == nullptr)
            return nullptr;
        ULONG count = 0;
        const CKzkIoctlEntry* table = TDevice::Table(&count);
        if (!NT_SUCCESS(device->AddDevice(driverObject, physicalDevice, table, count, nullptr, 0))) {
            delete device;
            return nullptr;
        }
        return device;
    }
};
