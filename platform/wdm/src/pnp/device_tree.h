// The PnP manager's device tree: one devnode per device instance, each with its physical
// device object and driver stack, and the lifecycle operations the machine and the
// system's own events drive.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "io/io_internal.h"
#include "kzwdm/machine.h"

namespace kzwdm::pnp {

struct DeviceNode {
    ULONG id = 0; // the device instance handle of the user-mode device tree
    std::u16string instancePath;
    std::vector<std::u16string> hardwareIds;
    std::vector<std::u16string> compatibleIds;
    std::u16string description;
    std::string service; // the driver's service name; empty until known
    DeviceNode* parent = nullptr;
    std::vector<DeviceNode*> children;
    PDEVICE_OBJECT pdo = nullptr; // referenced by the tree
    bool rootEnumerated = false;
    std::vector<KzMachineResource> resources;
    KzDeviceState state = KzDeviceState::Initialized;
    NTSTATUS problem = STATUS_SUCCESS;
    bool removeWhenClosed = false; // surprise-removed: removed once no file is open
    bool gone = false; // no longer reported by its bus: deleted after its removal
};

// Guards the tree's records (not held while drivers run).
std::recursive_mutex& TreeLock();
// Serialises the lifecycle operations (held while they run drivers).
std::recursive_mutex& OperationLock();

DeviceNode* FindNode(std::u16string_view instancePath);
DeviceNode* FindNodeById(ULONG id);
std::vector<DeviceNode*> AllNodes(); // parents before children

// The PnP manager's own driver, which serves the root-enumerated physical devices.
NTSTATUS StartPnpManager();
void StopPnpManager(); // after every devnode is gone
DeviceNode* CreateRootNode(const KzMachineDevice& config, NTSTATUS* status);

// The lifecycle; the operation lock is taken inside.
NTSTATUS StartNode(DeviceNode* node);
NTSTATUS StopNode(DeviceNode* node);
NTSTATUS RemoveNode(DeviceNode* node);
NTSTATUS SurpriseRemoveNode(DeviceNode* node);
NTSTATUS EnumerateNode(DeviceNode* node);
// Removes every devnode (for shutdown), children first.
void RemoveAllNodes();

// Sends an IRP of the major and minor function (the stack location filled by fill) to the
// top of the devnode's stack and waits; the IRP's final status, its status block in result.
NTSTATUS SendStackIrp(PDEVICE_OBJECT pdo, UCHAR major, UCHAR minor, IO_STATUS_BLOCK* result,
                      void (*fill)(PIO_STACK_LOCATION, PVOID), PVOID context);
// Sends a PnP IRP to the top of the devnode's stack and waits; the IRP's final status.
NTSTATUS SendPnpIrp(PDEVICE_OBJECT pdo, UCHAR minor, IO_STATUS_BLOCK* result,
                    void (*fill)(PIO_STACK_LOCATION, PVOID) = nullptr, PVOID context = nullptr);

// The driver object for the devnode's service, loaded on first use (the machine does it).
PDRIVER_OBJECT LoadDriverFor(DeviceNode* node, NTSTATUS* status);

// Hooks of the I/O manager.
void OnFileOpened(PDEVICE_OBJECT physical);
void OnFileClosed(PDEVICE_OBJECT physical);

// Device interfaces.
PDEVICE_OBJECT FindEnabledInterfaceDevice(std::u16string_view link, std::u16string* remainder);
void DisableInterfacesOf(PDEVICE_OBJECT pdo);
void ForgetInterfacesOf(PDEVICE_OBJECT pdo);
struct InterfaceSnapshot {
    GUID classGuid;
    std::u16string link; // "\??\..."
    ULONG nodeId;
    bool enabled;
};
std::vector<InterfaceSnapshot> SnapshotInterfaces(const GUID* classGuid);

// Target-device notifications of the stack of pdo; the query returns a veto status.
NTSTATUS NotifyTargetQueryRemove(PDEVICE_OBJECT pdo);
void NotifyTarget(PDEVICE_OBJECT pdo, const GUID& event);

// Adds a devnode to the tree (under its parent when it has one) and gives it its id.
DeviceNode* AddNode(std::unique_ptr<DeviceNode> node);
// Takes a devnode and its children out of the tree and drops their physical devices.
void DeleteNode(DeviceNode* node);
// Strings each terminated, then one more terminator.
std::u16string MultiSzOf(const std::vector<std::u16string>& strings);

// The registry path of a devnode's instance key.
std::u16string InstanceKeyPath(const DeviceNode* node);
void WriteInstanceKey(const DeviceNode* node);

// Power transitions the machine drives.
NTSTATUS SetSystemPower(SYSTEM_POWER_STATE state);
NTSTATUS SetDevicePower(DeviceNode* node, DEVICE_POWER_STATE state);

// The system power state the machine was last set to.
SYSTEM_POWER_STATE SystemPowerState();
void SetSystemPowerStateRecord(SYSTEM_POWER_STATE state);

} // namespace kzwdm::pnp
