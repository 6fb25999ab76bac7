// The device tree's records, the PnP manager's own driver for root-enumerated devices,
// the PnP IRPs it sends, and the devnode-facing services of drivers (device keys and
// properties).
#include "pnp/device_tree.h"

#include "pci/pci_functions.h"

#include <algorithm>
#include <cstring>

namespace kzwdm::pnp {

namespace {

// The list owns each devnode through a unique_ptr, so the raw DeviceNode pointers handed out stay
// valid when the vector grows or is compacted. They end only when DeleteNode takes the entry out.
// Access it with TreeLock held.
std::vector<std::unique_ptr<DeviceNode>>& Nodes()
{
    // Allocated once and never destroyed, so the list is still usable while other static objects
    // are torn down at exit.
    static auto* nodes = new std::vector<std::unique_ptr<DeviceNode>>;
    return *nodes;
}

// Starts at 1 so that 0, the default id of a record not yet added, matches no devnode at first.
// Deleting a devnode does not hand its id back.
ULONG g_nextNodeId = 1;
// Null while the manager is stopped. DeleteNode also compares against it to tell which physical
// devices it has to delete itself.
PDRIVER_OBJECT g_pnpDriver = nullptr;
SYSTEM_POWER_STATE g_systemPower = PowerSystemWorking;

// A multi-string in paged pool, as QUERY_ID answers carry them.
PWSTR MultiString(const std::vector<std::u16string>& strings, bool multi)
{
    // With multi, {A, BC} becomes A 0 BC 0 0, six characters or 12 bytes, and an empty list
    // becomes two terminators. Without multi, only the first string and its terminator are kept.
    std::u16string all;
    for (const std::u16string& s : strings) {
        all += s;
        all.push_back(0);
        if (!multi)
            break;
    }
    if (all.empty())
        all.push_back(0);
    if (multi)
        all.push_back(0);
    // The buffer passes to whoever sent the request, through the IRP's Information field, so
    // nothing here frees it. Null means the pool allocation failed.
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, all.size() * sizeof(WCHAR), io::kIoTag));
    if (buffer)
        std::memcpy(buffer, all.data(), all.size() * sizeof(WCHAR));
    return buffer;
}

NTSTATUS CompleteWith(PIRP irp, NTSTATUS status, ULONG_PTR information = 0)
{
    // Both fields must be set before completion, after which the IRP may already be freed. That is
    // why the status comes back from the parameter and is not read out of the IRP.
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The root bus: what a bus driver answers for its children, for the devices the machine
// configuration lists.
NTSTATUS RootPnp(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Null once DeleteNode has cut the link from the device object to its devnode, so the cases
    // below that need the record check for it first.
    DeviceNode* node = io::Ext(device)->node;
    // Configuration space and the bus interface of a board's PCI function.
    if (NTSTATUS status; pci::HandlePnp(node, irp, &status))
        return status;
    switch (stack->MinorFunction) {
    // These state changes need no work from the bus itself, so they just succeed.
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        return CompleteWith(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
        // The caller fills in Version and Size. Checking them first keeps the writes below inside
        // a structure of the expected layout.
        if (!caps || caps->Version != 1 || caps->Size < sizeof(DEVICE_CAPABILITIES))
            return CompleteWith(irp, STATUS_UNSUCCESSFUL);
        caps->UniqueID = 1;
        caps->SilentInstall = 1;
        caps->SurpriseRemovalOK = 1;
        caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
        // Covers each sleeping state, hibernate and shutdown. PowerSystemMaximum is only the end
        // marker, and the entry for PowerSystemUnspecified is left as the caller set it.
        for (int s = PowerSystemSleeping1; s < PowerSystemMaximum; ++s)
            caps->DeviceState[s] = PowerDeviceD3;
        // Unspecified in both wake fields reports that the device cannot wake the system.
        caps->SystemWake = PowerSystemUnspecified;
        caps->DeviceWake = PowerDeviceUnspecified;
        return CompleteWith(irp, STATUS_SUCCESS);
    }
    case IRP_MN_QUERY_ID: {
        if (!node)
            break;
        PWSTR answer = nullptr;
        std::u16string path;
        {
            // The lock covers both the copy of the path and the reading of the ID lists, as these
            // belong to the shared record.
            std::lock_guard<std::recursive_mutex> lock(TreeLock());
            path = node->instancePath;
            switch (stack->Parameters.QueryId.IdType) {
            case BusQueryDeviceID:
                // The last backslash splits the path: ROOT\KZDEV\0000 gives the device ID
                // ROOT\KZDEV here and the instance ID 0000 in the next case. CreateRootNode's
                // check of the path guarantees that the separator exists.
                answer = MultiString({path.substr(0, path.rfind(u'\\'))}, false);
                break;
            case BusQueryInstanceID:
                answer = MultiString({path.substr(path.rfind(u'\\') + 1)}, false);
                break;
            case BusQueryHardwareIDs:
                answer = MultiString(node->hardwareIds, true);
                break;
            case BusQueryCompatibleIDs:
                answer = MultiString(node->compatibleIds, true);
                break;
            default:
                // An ID type the bus does not know goes back with the status and information it
                // arrived with, so the sender can tell it was not answered.
                return CompleteWith(irp, irp->IoStatus.Status, irp->IoStatus.Information);
            }
        }
        return answer ? CompleteWith(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(answer))
                      : CompleteWith(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    case IRP_MN_QUERY_DEVICE_TEXT:
        // An empty description counts as not answered: the request falls through to the end and
        // keeps its incoming status.
        if (node && stack->Parameters.QueryDeviceText.DeviceTextType == DeviceTextDescription &&
            !node->description.empty()) {
            PWSTR text = MultiString({node->description}, false);
            return text ? CompleteWith(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(text))
                        : CompleteWith(irp, STATUS_INSUFFICIENT_RESOURCES);
        }
        break;
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
            // DEVICE_RELATIONS already has room for one object pointer, so its plain size is
            // enough for the single entry.
            auto* relations = static_cast<PDEVICE_RELATIONS>(
                ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), io::kIoTag));
            if (!relations)
                return CompleteWith(irp, STATUS_INSUFFICIENT_RESOURCES);
            relations->Count = 1;
            relations->Objects[0] = device;
            // The sender receives this reference along with the buffer and has to drop it when
            // done with the device.
            ObReferenceObject(device);
            return CompleteWith(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(relations));
        }
        break;
    default:
        break;
    }
    // What a bus does not answer keeps the status the IRP came with.
    const NTSTATUS status = irp->IoStatus.Status;
    // The status was copied first because the IRP must not be touched after this call.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS RootPower(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Has to come before the IRP is completed, while this driver still owns it.
    PoStartNextPowerIrp(irp);
    if (stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER) {
        // Only a device power change is recorded for the device object. System power requests and
        // queries are simply agreed to.
        if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState)
            PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
        return CompleteWith(irp, STATUS_SUCCESS);
    }
    // Other power requests, such as a wait for wake, complete with the status they came with.
    const NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Opens of a stack without a function driver reach the bus: a raw open succeeds.
NTSTATUS RootCreateClose(PDEVICE_OBJECT, PIRP irp)
{
    return CompleteWith(irp, STATUS_SUCCESS);
}

struct FillContext {
    void (*fill)(PIO_STACK_LOCATION, PVOID);
    PVOID context;
};

} // namespace

std::recursive_mutex& TreeLock()
{
    // Never destroyed, for the same reason as the node list. Being recursive, it lets a thread
    // that already holds it call the lookups below.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

std::recursive_mutex& OperationLock()
{
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

DeviceNode* FindNode(std::u16string_view instancePath)
{
    // The lock protects the search only. The returned pointer is not a reference, so the caller
    // must make sure that the devnode is not deleted while it is in use.
    std::lock_guard<std::recursive_mutex> lock(TreeLock());
    for (auto& node : Nodes())
        if (io::EqualNoCase(node->instancePath, instancePath))
            return node.get();
    return nullptr;
}

DeviceNode* FindNodeById(ULONG id)
{
    std::lock_guard<std::recursive_mutex> lock(TreeLock());
    for (auto& node : Nodes())
        if (node->id == id)
            return node.get();
    return nullptr;
}

std::vector<DeviceNode*> AllNodes()
{
    std::lock_guard<std::recursive_mutex> lock(TreeLock());
    std::vector<DeviceNode*> out;
    // Held in a std::function so that the lambda can call itself. It lists a node before
    // descending: root A with child B, followed by root C, gives A, B, C.
    std::function<void(DeviceNode*)> add = [&](DeviceNode* node) {
        out.push_back(node);
        for (DeviceNode* child : node->children)
            add(child);
    };
    // Walks start at roots only, since children are reached through their parents and would
    // otherwise be listed twice.
    for (auto& node : Nodes())
        if (!node->parent)
            add(node.get());
    return out;
}

DeviceNode* AddNode(std::unique_ptr<DeviceNode> node)
{
    std::lock_guard<std::recursive_mutex> lock(TreeLock());
    // The id, the link from the parent and the entry in the list are made under one lock, so no
    // other holder of it sees a half-added devnode.
    node->id = g_nextNodeId++;
    DeviceNode* raw = node.get();
    if (raw->parent)
        raw->parent->children.push_back(raw);
    Nodes().push_back(std::move(node));
    return raw;
}

// Takes a devnode (and its children, which must be removed already) out of the tree.
void DeleteNode(DeviceNode* node)
{
    // A copy is needed because each recursive call erases that child from node->children, which
    // would upset a loop over the original vector.
    std::vector<DeviceNode*> children;
    {
        std::lock_guard<std::recursive_mutex> lock(TreeLock());
        children = node->children;
    }
    for (DeviceNode* child : children)
        DeleteNode(child);
    PDEVICE_OBJECT pdo = nullptr;
    std::unique_ptr<DeviceNode> owned;
    {
        std::lock_guard<std::recursive_mutex> lock(TreeLock());
        if (node->parent) {
            auto& siblings = node->parent->children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
        }
        auto& nodes = Nodes();
        auto it = std::find_if(nodes.begin(), nodes.end(), [node](auto& n) { return n.get() == node; });
        if (it != nodes.end()) {
            // Ownership moves to a local, which keeps the record alive until the function returns.
            // The lines below still read node, and erasing the entry alone would have freed it.
            owned = std::move(*it);
            nodes.erase(it);
        }
        // The record gives up its pointer here, and the reference that went with it is dropped at
        // the end of this function.
        pdo = node->pdo;
        node->pdo = nullptr;
    }
    if (pdo) {
        ForgetInterfacesOf(pdo);
        {
            // From here on the device no longer names a devnode, so IoGetDeviceProperty and
            // IoOpenDeviceRegistryKey answer STATUS_INVALID_DEVICE_REQUEST for it. This must
            // happen before the record is freed.
            std::lock_guard<std::recursive_mutex> lock(io::DatabaseLock());
            io::Ext(pdo)->node = nullptr;
        }
        // Root-enumerated physical devices belong to the PnP manager.
        if (pdo->DriverObject == g_pnpDriver && !io::Ext(pdo)->deleted)
            IoDeleteDevice(pdo);
        // Drops the tree's reference last, so the object stays valid through the checks and
        // IoDeleteDevice above.
        ObDereferenceObject(pdo);
    }
}

NTSTATUS StartPnpManager()
{
    // A repeated start succeeds and leaves the running driver object and the power state as they
    // are.
    if (g_pnpDriver)
        return STATUS_SUCCESS;
    g_pnpDriver = io::CreateDriverObject(u"PnpManager");
    if (!g_pnpDriver)
        return STATUS_INSUFFICIENT_RESOURCES;
    g_pnpDriver->MajorFunction[IRP_MJ_PNP] = RootPnp;
    g_pnpDriver->MajorFunction[IRP_MJ_POWER] = RootPower;
    g_pnpDriver->MajorFunction[IRP_MJ_CREATE] = RootCreateClose;
    g_pnpDriver->MajorFunction[IRP_MJ_CLOSE] = RootCreateClose;
    g_pnpDriver->MajorFunction[IRP_MJ_CLEANUP] = RootCreateClose;
    g_systemPower = PowerSystemWorking;
    return STATUS_SUCCESS;
}

void StopPnpManager()
{
    if (!g_pnpDriver)
        return;
    // Must follow the last DeleteNode: once g_pnpDriver is null, the ownership test there no
    // longer matches and root devices would not be deleted.
    io::DeleteDriverObject(g_pnpDriver);
    g_pnpDriver = nullptr;
}

DeviceNode* CreateRootNode(const KzMachineDevice& config, NTSTATUS* status)
{
    const std::u16string path = io::Utf8ToU16(config.instancePath);
    // A path has exactly two separators and none at either end: ROOT\KZDEV\0000 passes, while
    // ROOT\KZDEV and \ROOT\KZDEV are refused. The splitting in RootPnp and IoGetDeviceProperty
    // relies on this.
    if (path.empty() || path.front() == u'\\' || path.back() == u'\\' ||
        std::count(path.begin(), path.end(), u'\\') != 2) {
        *status = STATUS_OBJECT_NAME_INVALID;
        return nullptr;
    }
    // The comparison ignores case, so paths differing only in case collide.
    if (FindNode(path)) {
        *status = STATUS_OBJECT_NAME_COLLISION;
        return nullptr;
    }
    PDEVICE_OBJECT pdo = nullptr;
    *status = IoCreateDevice(g_pnpDriver, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, FILE_AUTOGENERATED_DEVICE_NAME, FALSE,
                             &pdo);
    if (!NT_SUCCESS(*status))
        return nullptr;
    pdo->Flags |= DO_BUS_ENUMERATED_DEVICE | DO_POWER_PAGABLE;
    // IoCreateDevice sets this flag, and other drivers cannot attach to the device until it is
    // cleared.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    auto node = std::make_unique<DeviceNode>();
    node->instancePath = path;
    for (const std::string& id : config.hardwareIds)
        node->hardwareIds.push_back(io::Utf8ToU16(id));
    for (const std::string& id : config.compatibleIds)
        node->compatibleIds.push_back(io::Utf8ToU16(id));
    // A board's PCI function behind the instance gives it the IDs of its identity.
    pci::IdentityOf(path, &node->hardwareIds, &node->compatibleIds);
    node->description = io::Utf8ToU16(config.description);
    node->service = config.service;
    node->rootEnumerated = true;
    node->resources = config.resources;
    node->pdo = pdo;
    // This is the tree's own reference, released by DeleteNode.
    ObReferenceObject(pdo);
    DeviceNode* raw = AddNode(std::move(node));
    {
        std::lock_guard<std::recursive_mutex> lock(io::DatabaseLock());
        // Set only after AddNode, so a devnode found through its device object is already in the
        // tree and has its id.
        io::Ext(pdo)->node = raw;
    }
    WriteInstanceKey(raw);
    *status = STATUS_SUCCESS;
    return raw;
}

NTSTATUS SendStackIrp(PDEVICE_OBJECT pdo, UCHAR major, UCHAR minor, IO_STATUS_BLOCK* result,
                      void (*fill)(PIO_STACK_LOCATION, PVOID), PVOID context)
{
    // Takes a reference on the top of the stack, which keeps that device alive until the IRP is
    // finished. It is dropped on both ways out.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    // Sized from the top device, so there is one stack location for each driver down to the bus.
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (!irp) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Information starts at 0, as the IRP was just initialised.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    // Tells the drivers that the request and its pointers come from the kernel, not from a
    // user-mode caller.
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = minor;
    if (fill)
        fill(next, context);
    IO_STATUS_BLOCK local{};
    const NTSTATUS status = io::SendAndWaitOwned(top, irp, &local);
    ObDereferenceObject(top);
    if (result)
        *result = local;
    return status;
}

NTSTATUS SendPnpIrp(PDEVICE_OBJECT pdo, UCHAR minor, IO_STATUS_BLOCK* result, void (*fill)(PIO_STACK_LOCATION, PVOID),
                    PVOID context)
{
    KzWdmRequireIrqlAtMost(PASSIVE_LEVEL, "the PnP manager");
    return SendStackIrp(pdo, IRP_MJ_PNP, minor, result, fill, context);
}

std::u16string InstanceKeyPath(const DeviceNode* node)
{
    return u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + node->instancePath;
}

namespace {

NTSTATUS SetValue(HANDLE key, std::u16string_view name, ULONG type, const void* data, size_t size)
{
    // RtlInitUnicodeString looks for a terminator, which a string_view need not have, so the name
    // is copied into a string that outlives the call.
    UNICODE_STRING valueName;
    std::u16string text(name);
    RtlInitUnicodeString(&valueName, text.c_str());
    return ZwSetValueKey(key, &valueName, 0, type, const_cast<void*>(data), static_cast<ULONG>(size));
}

} // namespace

std::u16string MultiSzOf(const std::vector<std::u16string>& strings)
{
    // {A, BC} gives A 0 BC 0 0, and an empty list gives a single terminator. The terminators count
    // in size(), so callers can use it directly as the stored length.
    std::u16string all;
    for (const std::u16string& s : strings) {
        all += s;
        all.push_back(0);
    }
    all.push_back(0);
    return all;
}

void WriteInstanceKey(const DeviceNode* node)
{
    HANDLE key = nullptr;
    const std::u16string path = InstanceKeyPath(node);
    // Writing the key is best effort: a failure is not reported, and CreateRootNode still
    // succeeds.
    if (!NT_SUCCESS(KzWdmOpenKeyByPath(path.c_str(), KEY_ALL_ACCESS, TRUE, &key, nullptr)))
        return;
    const std::u16string hardware = MultiSzOf(node->hardwareIds);
    const std::u16string compatible = MultiSzOf(node->compatibleIds);
    SetValue(key, u"HardwareID", REG_MULTI_SZ, hardware.data(), hardware.size() * sizeof(WCHAR));
    SetValue(key, u"CompatibleIDs", REG_MULTI_SZ, compatible.data(), compatible.size() * sizeof(WCHAR));
    // One is added for the terminator, which size() leaves out: a two-character text is stored as
    // 6 bytes. An empty description writes nothing, so a value already in the registry stays.
    if (!node->description.empty())
        SetValue(key, u"DeviceDesc", REG_SZ, node->description.c_str(), (node->description.size() + 1) * sizeof(WCHAR));
    if (!node->service.empty()) {
        const std::u16string service = io::Utf8ToU16(node->service);
        SetValue(key, u"Service", REG_SZ, service.c_str(), (service.size() + 1) * sizeof(WCHAR));
    }
    ZwClose(key);
    // The same path that IoOpenDeviceRegistryKey uses for PLUGPLAY_REGKEY_DEVICE, so the two must
    // change together.
    const std::u16string parameters = path + u"\\Device Parameters";
    if (NT_SUCCESS(KzWdmOpenKeyByPath(parameters.c_str(), KEY_ALL_ACCESS, TRUE, &key, nullptr)))
        ZwClose(key);
}

SYSTEM_POWER_STATE SystemPowerState()
{
    return g_systemPower;
}

void SetSystemPowerStateRecord(SYSTEM_POWER_STATE state)
{
    // Only records the state; no power IRP is sent from here.
    g_systemPower = state;
}

} // namespace kzwdm::pnp

using namespace kzwdm;

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK DesiredAccess,
                                 PHANDLE DevInstRegKey)
{
    KzWdmRequireIrqlAtMost(PASSIVE_LEVEL, "IoOpenDeviceRegistryKey");
    if (!DevInstRegKey)
        return STATUS_INVALID_PARAMETER_4;
    *DevInstRegKey = nullptr;
    std::u16string path;
    {
        // The lock is held just long enough to build the path, and is released before the registry
        // is opened.
        std::lock_guard<std::recursive_mutex> lock(pnp::TreeLock());
        // Only a physical device names a devnode.
        pnp::DeviceNode* node = DeviceObject ? io::Ext(DeviceObject)->node : nullptr;
        if (!node)
            return STATUS_INVALID_DEVICE_REQUEST;
        switch (DevInstKeyType) {
        case PLUGPLAY_REGKEY_DEVICE:
            path = pnp::InstanceKeyPath(node) + u"\\Device Parameters";
            break;
        case PLUGPLAY_REGKEY_DRIVER:
            // The full instance path serves as the key name, so each device instance has a driver
            // key of its own.
            path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\" + node->instancePath;
            break;
        default:
            return STATUS_INVALID_PARAMETER_2;
        }
    }
    return KzWdmOpenKeyByPath(path.c_str(), DesiredAccess, TRUE, DevInstRegKey, nullptr);
}

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                             PVOID PropertyBuffer, PULONG ResultLength)
{
    KzWdmRequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceProperty");
    if (!ResultLength)
        return STATUS_INVALID_PARAMETER_5;
    *ResultLength = 0;
    std::u16string value; // with its terminators
    {
        // The value is copied out under the lock, so the caller's buffer is written only after it
        // is released.
        std::lock_guard<std::recursive_mutex> lock(pnp::TreeLock());
        pnp::DeviceNode* node = DeviceObject ? io::Ext(DeviceObject)->node : nullptr;
        if (!node)
            return STATUS_INVALID_DEVICE_REQUEST;
        auto sz = [](std::u16string s) {
            s.push_back(0);
            return s;
        };
        switch (DeviceProperty) {
        case DevicePropertyHardwareID:
            value = pnp::MultiSzOf(node->hardwareIds);
            break;
        case DevicePropertyCompatibleIDs:
            value = pnp::MultiSzOf(node->compatibleIds);
            break;
        case DevicePropertyDeviceDescription:
            value = sz(node->description);
            break;
        case DevicePropertyEnumeratorName:
            // The part before the first backslash, so ROOT\KZDEV\0000 gives ROOT.
            value = sz(node->instancePath.substr(0, node->instancePath.find(u'\\')));
            break;
        case DevicePropertyPhysicalDeviceObjectName:
            if (io::Ext(DeviceObject)->name.empty())
                return STATUS_INVALID_DEVICE_REQUEST;
            value = sz(io::Ext(DeviceObject)->name);
            break;
        case DevicePropertyDriverKeyName:
            // Matches the path below the Class key that IoOpenDeviceRegistryKey uses for
            // PLUGPLAY_REGKEY_DRIVER.
            value = sz(node->instancePath);
            break;
        default:
            return STATUS_INVALID_PARAMETER_2;
        }
    }
    // The length is reported even when the buffer is too small, so a caller can ask with length 0,
    // allocate and call again. Hardware IDs {A, BC} need six characters, or 12 bytes.
    const ULONG bytes = static_cast<ULONG>(value.size() * sizeof(WCHAR));
    *ResultLength = bytes;
    if (BufferLength < bytes || !PropertyBuffer)
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(PropertyBuffer, value.data(), bytes);
    return STATUS_SUCCESS;
}
