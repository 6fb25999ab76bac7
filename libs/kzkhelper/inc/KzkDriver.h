// The framework's driver object: one per loaded driver, created by the framework's
// DriverEntry and deleted at unload, routing every request to the device objects.
#pragma once

#include <wdm.h>

#include "KzkDebug.h"
#include "KzkList.h"
#include "KzkLock.h"

class CKzkDevice;

constexpr ULONG kKzkMaxPath = 260;

class CKzkDriverBase : public CKzkPoolObject {
public:
    // Copies the service key path, installs the framework's entry points on the driver
    // object and references the global debug manager.
    CKzkDriverBase(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath);
    // Deletes every object the driver owns (the per-device debug managers).
    ~CKzkDriverBase() override;

    // Each driver builds its device object here, its control-code table, and calls the
    // device's AddDevice; returns the device, or null when that failed.
    virtual CKzkDevice* CreateDevice(CKzkDebugManager* deviceManager, CKzkDebugSection* globalSection,
                                     PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDevice) = 0;

    // Appends an owned object under the driver lock; false when no node is left.
    bool AddObject(CKzkPoolObject* object);
    // A device's debug manager with the global section's masks and output (the defaults
    // without it), owned by the driver; null when it cannot be made or listed.
    CKzkDebugManager* NewDeviceManager();
    const WCHAR* RegistryPath() const { return m_registryPath; }

private:
    WCHAR m_registryPath[kKzkMaxPath + 1];
    CKzkLock m_lock;
    CKzkPtrList m_objects;
    CKzkDebugManagerRef m_debugReference;
};

// The driver class of the loaded driver (from its driver object extension), or null.
CKzkDriverBase* KzkGetDriver(PDRIVER_OBJECT driverObject);
// The driver object given to DriverEntry.
PDRIVER_OBJECT KzkDriverObject();
// Writes an error entry (0xC0500004) with the text against the driver object.
void KzkLogDriverEvent(PDRIVER_OBJECT driverObject, const char* text);

// What each driver supplies to the framework's DriverEntry: its debug name (at most 10
// characters), its short name for event texts, and the allocation of its driver class.
extern const char* const g_kzkDriverDebugName;
extern const char* const g_kzkDriverShortName;
CKzkDriverBase* KzkNewDriver(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath);

// Defines the three in the driver's own source, for its class derived from CKzkDriverBase.
#define KZK_DEFINE_DRIVER(DriverClass, debugName, shortName)                                 \
    const char* const g_kzkDriverDebugName = debugName;                                      \
    const char* const g_kzkDriverShortName = shortName;                                      \
    CKzkDriverBase* KzkNewDriver(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath) \
    {                                                                                        \
        return new DriverClass(driverObject, registryPath);                                  \
    }

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject,
                                                                       PUNICODE_STRING registryPath);
