// The emulated machine: boot from a configuration, the drivers loaded from their modules,
// the devices' lifecycle driven from outside, and shutdown.
#include <dlfcn.h>

#include <algorithm>
#include <memory>

#include "ex/objects.h"
#include "pnp/device_tree.h"
#include "user/device_files.h"

#ifndef STATUS_DRIVER_ENTRYPOINT_NOT_FOUND
// Defined here only when the headers have not already done so.
#define STATUS_DRIVER_ENTRYPOINT_NOT_FOUND KZ_NTSTATUS(0xC0000263u)
#endif
#ifndef STATUS_DRIVER_UNABLE_TO_LOAD
#define STATUS_DRIVER_UNABLE_TO_LOAD KZ_NTSTATUS(0xC000026Cu)
#endif

namespace {

using namespace kzwdm;

// module stays null when the configuration supplies the entry point directly, and then there is
// nothing to close at unload.
struct LoadedDriver {
    std::string service;
    void* module = nullptr;
    PDRIVER_OBJECT driver = nullptr;
};

// The lock is recursive because KzMachineBoot holds it while LoadDriverFor takes it again on the
// same thread. drivers is kept in load order, which UnloadDrivers walks backwards.
struct Machine {
    std::recursive_mutex lock;
    bool up = false;
    KzMachineConfig config;
    std::vector<LoadedDriver> drivers;
};

// Allocated once and never deleted, so it stays usable while static objects are destroyed at
// process exit.
Machine& TheMachine()
{
    static auto* machine = new Machine;
    return *machine;
}

std::u16string ServiceKeyPath(const std::string& service)
{
    return u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + io::Utf8ToU16(service);
}

NTSTATUS SetValue(HANDLE key, const KzMachineValue& value)
{
    // RtlInitUnicodeString stores a pointer and does not copy, so this string must live until
    // ZwSetValueKey returns.
    const std::u16string name = io::Utf8ToU16(value.name);
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name.c_str());
    return ZwSetValueKey(key, &valueName, 0, value.type, const_cast<uint8_t*>(value.data.data()),
                         static_cast<ULONG>(value.data.size()));
}

// Stops at the first value that fails, and those already written stay. An empty list still opens
// the key and returns the status of that.
NTSTATUS WriteValues(const std::u16string& path, const std::vector<KzMachineValue>& values)
{
    HANDLE key = nullptr;
    NTSTATUS status = KzWdmOpenKeyByPath(path.c_str(), KEY_ALL_ACCESS, TRUE, &key, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    for (const KzMachineValue& value : values) {
        status = SetValue(key, value);
        if (!NT_SUCCESS(status))
            break;
    }
    ZwClose(key);
    return status;
}

// The result points into m.config and is void once the configuration is replaced, as
// KzMachineShutdown does.
const KzMachineService* FindService(const Machine& m, std::string_view name)
{
    for (const KzMachineService& s : m.config.services)
        if (io::EqualNoCase(io::Utf8ToU16(s.name), io::Utf8ToU16(name)))
            return &s;
    return nullptr;
}

// The service that drives a device with one of the IDs, hardware IDs first.
std::string ServiceForIds(const Machine& m, const pnp::DeviceNode* node)
{
    std::vector<std::u16string> ids = node->hardwareIds;
    ids.insert(ids.end(), node->compatibleIds.begin(), node->compatibleIds.end());
    // The ID loop is outermost, so the device's order of IDs decides and not the order of
    // services. If the first service matches only the second ID and the second service matches the
    // first ID, the second service is chosen.
    for (const std::u16string& id : ids)
        for (const KzMachineService& s : m.config.services)
            for (const std::string& sid : s.hardwareIds)
                if (io::EqualNoCase(io::Utf8ToU16(sid), id))
                    return s.name;
    return {};
}

// Loads each service once; a later request gets the same driver object and leaves *status
// unwritten, so callers judge success by the returned pointer. Each failure path undoes what was
// done before it: the driver object is deleted first, then the module closed.
PDRIVER_OBJECT LoadDriver(Machine& m, const KzMachineService& service, NTSTATUS* status)
{
    for (const LoadedDriver& d : m.drivers)
        if (d.service == service.name)
            return d.driver;
    LoadedDriver loaded;
    loaded.service = service.name;
    PDRIVER_INITIALIZE entry = service.entry;
    if (!entry) {
        // RTLD_NOW makes a missing symbol fail here and not later in the middle of a driver call.
        // RTLD_LOCAL keeps the modules' symbols, such as their equally named DriverEntry, out of
        // each other's lookups.
        loaded.module = dlopen(service.modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!loaded.module) {
            DbgPrint("kzwdm: cannot load driver %s: %s\n", service.name.c_str(), dlerror());
            *status = STATUS_DRIVER_UNABLE_TO_LOAD;
            return nullptr;
        }
        entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(loaded.module, "DriverEntry"));
        if (!entry) {
            dlclose(loaded.module);
            *status = STATUS_DRIVER_ENTRYPOINT_NOT_FOUND;
            return nullptr;
        }
    }
    loaded.driver = io::CreateDriverObject(io::Utf8ToU16(service.name));
    if (!loaded.driver) {
        if (loaded.module)
            dlclose(loaded.module);
        *status = STATUS_INSUFFICIENT_RESOURCES;
        return nullptr;
    }
    loaded.driver->DriverInit = entry;
    // The path buffer lives only until this function returns, so a driver that needs the registry
    // path later has to copy it in DriverEntry.
    std::u16string path = ServiceKeyPath(service.name);
    UNICODE_STRING registryPath;
    RtlInitUnicodeString(&registryPath, path.c_str());
    *status = entry(loaded.driver, &registryPath);
    ASSERTMSG("DriverEntry returned above PASSIVE_LEVEL", KeGetCurrentIrql() == PASSIVE_LEVEL);
    if (!NT_SUCCESS(*status)) {
        // A driver whose entry failed is unloaded without its unload routine.
        io::DeleteDriverObject(loaded.driver);
        if (loaded.module)
            dlclose(loaded.module);
        return nullptr;
    }
    // Devices made in DriverEntry are ready once it returned.
    for (PDEVICE_OBJECT d = loaded.driver->DeviceObject; d; d = d->NextDevice)
        d->Flags &= ~DO_DEVICE_INITIALIZING;
    // Recorded only after success, so a service whose entry failed is tried afresh on the next
    // request.
    m.drivers.push_back(loaded);
    return loaded.driver;
}

// Drivers go in reverse load order, in two passes. Work items may still run code from a module
// after its driver object is gone, so modules are closed only once the work queue is idle.
void UnloadDrivers(Machine& m)
{
    for (auto it = m.drivers.rbegin(); it != m.drivers.rend(); ++it) {
        if (it->driver->DriverUnload)
            it->driver->DriverUnload(it->driver);
        if (it->driver->DeviceObject)
            DbgPrint("kzwdm: driver %s unloaded with devices left\n", it->service.c_str());
        io::DeleteDriverObject(it->driver);
    }
    io::WaitWorkIdle();
    for (auto it = m.drivers.rbegin(); it != m.drivers.rend(); ++it)
        if (it->module)
            dlclose(it->module);
    m.drivers.clear();
}

// A service name is one registry key name and fits the driver object's name.
bool ValidServiceName(const std::string& name)
{
    // A backslash would split the name into two keys in ServiceKeyPath. The length is counted in
    // UTF-8 bytes: 63 pass, 64 do not.
    return !name.empty() && name.size() <= 63 && name.find_first_of("\\/") == std::string::npos;
}

pnp::DeviceNode* NodeByPath(std::string_view instancePath)
{
    return pnp::FindNode(io::Utf8ToU16(instancePath));
}

} // namespace

namespace kzwdm::pnp {

// The machine lock is taken before the tree lock. The tree lock is dropped again before
// LoadDriver, so this function does not hold it while DriverEntry runs.
PDRIVER_OBJECT LoadDriverFor(DeviceNode* node, NTSTATUS* status)
{
    Machine& m = TheMachine();
    std::lock_guard<std::recursive_mutex> lock(m.lock);
    std::string service;
    {
        std::lock_guard<std::recursive_mutex> treeLock(TreeLock());
        // A service named by the device wins. Otherwise the match by ID is stored in the node, and
        // later calls use it without searching again.
        if (node->service.empty())
            node->service = ServiceForIds(m, node);
        service = node->service;
    }
    const KzMachineService* config = service.empty() ? nullptr : FindService(m, service);
    if (!config) {
        *status = STATUS_DRIVER_UNABLE_TO_LOAD;
        return nullptr;
    }
    return LoadDriver(m, *config, status);
}

} // namespace kzwdm::pnp

// Order matters: names are checked before any key is written, service keys exist before a driver's
// entry can read them, and every driver is loaded before the first device starts.
NTSTATUS KzMachineBoot(const KzMachineConfig& config)
{
    KzWdmRequireIrqlAtMost(PASSIVE_LEVEL, "KzMachineBoot");
    Machine& m = TheMachine();
    std::lock_guard<std::recursive_mutex> lock(m.lock);
    if (m.up)
        return STATUS_DEVICE_BUSY;
    NTSTATUS status = pnp::StartPnpManager();
    if (!NT_SUCCESS(status))
        return status;
    // From here on a failure returns with the machine marked as up. Another boot then gets
    // STATUS_DEVICE_BUSY until KzMachineShutdown has run and cleared what was set up.
    m.up = true;
    m.config = config;
    io::ClearEventLog();
    user::InstallDeviceOpenRoutine(true);

    for (const KzMachineService& service : config.services)
        if (!ValidServiceName(service.name))
            return STATUS_OBJECT_NAME_INVALID;
    for (const KzMachineService& service : config.services) {
        std::vector<KzMachineValue> values = {KzMachineValue::Dword("Type", 1),
                                              KzMachineValue::String("ImagePath", service.modulePath)};
        status = WriteValues(ServiceKeyPath(service.name), values);
        if (NT_SUCCESS(status))
            status = WriteValues(ServiceKeyPath(service.name) + u"\\Parameters", service.parameters);
        if (!NT_SUCCESS(status))
            return status;
    }
    // Filled in step with config.devices, so index i means the same device in both when the start
    // flags are read below.
    std::vector<pnp::DeviceNode*> nodes;
    for (const KzMachineDevice& device : config.devices) {
        pnp::DeviceNode* node = pnp::CreateRootNode(device, &status);
        if (!node)
            return status;
        status = WriteValues(pnp::InstanceKeyPath(node) + u"\\Device Parameters", device.values);
        if (!NT_SUCCESS(status))
            return status;
        nodes.push_back(node);
    }
    // Drivers load in the order their devices come, before any device starts.
    for (pnp::DeviceNode* node : nodes) {
        if (!pnp::LoadDriverFor(node, &status))
            return status;
    }
    // The results of StartNode do not affect the boot status; a device's own state is read with
    // KzMachineQueryDevice.
    for (size_t i = 0; i < nodes.size(); ++i)
        if (config.devices[i].start)
            pnp::StartNode(nodes[i]);
    return STATUS_SUCCESS;
}

// Does nothing when the machine is not up. Devices are removed while their drivers are still
// loaded, and the second idle wait covers work queued by that removal. The workers stop only after
// UnloadDrivers, which itself waits for queued work to finish.
void KzMachineShutdown()
{
    Machine& m = TheMachine();
    std::lock_guard<std::recursive_mutex> lock(m.lock);
    if (!m.up)
        return;
    io::WaitWorkIdle();
    pnp::RemoveAllNodes();
    io::WaitWorkIdle();
    UnloadDrivers(m);
    io::StopWorkers();
    pnp::StopPnpManager();
    ReleasePermanentCallbacks();
    user::InstallDeviceOpenRoutine(false);
    m.config = KzMachineConfig();
    m.up = false;
}

// Taking the lock makes a caller on another thread wait for a boot or shutdown in progress, so it
// does not see a half-finished state.
bool KzMachineIsUp()
{
    Machine& m = TheMachine();
    std::lock_guard<std::recursive_mutex> lock(m.lock);
    return m.up;
}

void KzMachineWaitIdle()
{
    io::WaitWorkIdle();
}

// Expands to a return from the enclosing function. The call argument refers to the macro's own
// local variable, so it must spell it node.
#define KZ_WITH_NODE(path, call)                             \
    do {                                                     \
        pnp::DeviceNode* node = NodeByPath(path);            \
        return node ? (call) : STATUS_NO_SUCH_DEVICE;        \
    } while (0)

NTSTATUS KzMachineStartDevice(std::string_view instancePath)
{
    KZ_WITH_NODE(instancePath, pnp::StartNode(node));
}

NTSTATUS KzMachineStopDevice(std::string_view instancePath)
{
    KZ_WITH_NODE(instancePath, pnp::StopNode(node));
}

NTSTATUS KzMachineRemoveDevice(std::string_view instancePath)
{
    KZ_WITH_NODE(instancePath, pnp::RemoveNode(node));
}

NTSTATUS KzMachineSurpriseRemoveDevice(std::string_view instancePath)
{
    KZ_WITH_NODE(instancePath, pnp::SurpriseRemoveNode(node));
}

NTSTATUS KzMachineEnumerateDevice(std::string_view instancePath)
{
    KZ_WITH_NODE(instancePath, pnp::EnumerateNode(node));
}

NTSTATUS KzMachineSetDevicePower(std::string_view instancePath, DEVICE_POWER_STATE state)
{
    KZ_WITH_NODE(instancePath, pnp::SetDevicePower(node, state));
}

NTSTATUS KzMachineSetSystemPower(SYSTEM_POWER_STATE state)
{
    return pnp::SetSystemPower(state);
}

// An unknown path yields a default-constructed result, not an error. Both locks are held together,
// tree lock first, so state, children and stack belong to one moment.
KzDeviceInfo KzMachineQueryDevice(std::string_view instancePath)
{
    KzDeviceInfo info;
    pnp::DeviceNode* node = NodeByPath(instancePath);
    if (!node)
        return info;
    std::lock_guard<std::recursive_mutex> treeLock(pnp::TreeLock());
    std::lock_guard<std::recursive_mutex> ioLock(io::DatabaseLock());
    info.state = node->state;
    info.problem = node->problem;
    info.parent = node->parent ? io::U16ToUtf8(node->parent->instancePath) : "";
    for (pnp::DeviceNode* child : node->children)
        info.children.push_back(io::U16ToUtf8(child->instancePath));
    if (node->pdo) {
        info.powerState = io::Ext(node->pdo)->powerState;
        info.openFiles = static_cast<ULONG>(io::Ext(node->pdo)->openFiles);
        // Walks from the top of the stack down through attachedTo, so the driver names are listed
        // from the uppermost device to the lowest.
        for (PDEVICE_OBJECT d = io::TopOf(node->pdo); d; d = io::Ext(d)->attachedTo)
            info.stack.push_back(io::U16ToUtf8(io::ToU16(&d->DriverObject->DriverName)));
    }
    return info;
}

std::vector<std::string> KzMachineDevices()
{
    std::vector<std::string> out;
    for (pnp::DeviceNode* node : pnp::AllNodes())
        out.push_back(io::U16ToUtf8(node->instancePath));
    return out;
}

// Null means either an unknown path or a node that has no physical device object at present. No
// reference is taken here.
PDEVICE_OBJECT KzMachineGetPhysicalDevice(std::string_view instancePath)
{
    pnp::DeviceNode* node = NodeByPath(instancePath);
    return node ? node->pdo : nullptr;
}

void KzMachineSetCaller32Bit(bool is32Bit)
{
    io::SetCaller32Bit(is32Bit);
}
