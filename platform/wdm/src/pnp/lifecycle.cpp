// The lifecycle of devnodes: adding the driver stack, start with resources, stop,
// orderly and surprise removal, bus enumeration and reported failures.
#include <algorithm>
#include <cstring>

#include "pnp/device_tree.h"

namespace kzwdm::pnp {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The tree lock covers just the field access. Throughout these functions it is released before a
// request goes to a driver, while OperationLock, taken by the public entry points, keeps whole
// operations from overlapping.
void SetState(DeviceNode* node, KzDeviceState state)
{
    Lock lock(TreeLock());
    node->state = state;
}

KzDeviceState StateOf(DeviceNode* node)
{
    Lock lock(TreeLock());
    return node->state;
}

// The flag lives in the device's extension, not in the devnode, and is therefore written under the
// database lock.
void SetRemovalPending(PDEVICE_OBJECT pdo, bool pending)
{
    Lock lock(io::DatabaseLock());
    io::Ext(pdo)->removalPending = pending;
}

LONG OpenFilesOf(PDEVICE_OBJECT pdo)
{
    Lock lock(io::DatabaseLock());
    return io::Ext(pdo)->openFiles;
}

// A function driver sits on the physical device.
bool HasStack(DeviceNode* node)
{
    return node->pdo && io::TopOf(node->pdo) != node->pdo;
}

// SurpriseRemoved is left out on purpose of the callers: PostOrder then skips such a devnode, and
// it is not sent a second surprise removal while it waits for its files to close.
bool InStackState(KzDeviceState state)
{
    return state == KzDeviceState::Added || state == KzDeviceState::Started || state == KzDeviceState::StopPending ||
           state == KzDeviceState::Stopped || state == KzDeviceState::RemovePending;
}

// The devnode and its descendants with a driver stack, deepest first.
void PostOrder(DeviceNode* node, std::vector<DeviceNode*>* out)
{
    std::vector<DeviceNode*> children;
    {
        Lock lock(TreeLock());
        // The children are copied so that the recursion runs without the tree lock held across it.
        children = node->children;
    }
    for (DeviceNode* child : children)
        PostOrder(child, out);
    // Both tests are needed: the recorded state says the stack is in use, and HasStack confirms
    // that a device is really attached above the physical one.
    if (InStackState(StateOf(node)) && HasStack(node))
        out->push_back(node);
}

// The Fill functions are handed to SendPnpIrp and write the parameters that belong to their minor
// function; the context is whatever the sender passed along with them.
void FillCapabilities(PIO_STACK_LOCATION stack, PVOID context)
{
    stack->Parameters.DeviceCapabilities.Capabilities = static_cast<PDEVICE_CAPABILITIES>(context);
}

void FillStart(PIO_STACK_LOCATION stack, PVOID context)
{
    // The context is an array of two lists, raw first and translated second, as StartLocked builds
    // it. Either may be null for a device without resources.
    auto* lists = static_cast<PCM_RESOURCE_LIST*>(context);
    stack->Parameters.StartDevice.AllocatedResources = lists[0];
    stack->Parameters.StartDevice.AllocatedResourcesTranslated = lists[1];
}

void FillBusRelations(PIO_STACK_LOCATION stack, PVOID)
{
    stack->Parameters.QueryDeviceRelations.Type = BusRelations;
}

void FillQueryId(PIO_STACK_LOCATION stack, PVOID context)
{
    // The ID type travels as the pointer value itself, as packed by QueryIds, so this context must
    // not be dereferenced.
    stack->Parameters.QueryId.IdType = static_cast<BUS_QUERY_ID_TYPE>(reinterpret_cast<ULONG_PTR>(context));
}

void FillDescription(PIO_STACK_LOCATION stack, PVOID)
{
    stack->Parameters.QueryDeviceText.DeviceTextType = DeviceTextDescription;
    stack->Parameters.QueryDeviceText.LocaleId = 0x409;
}

// The resource list of the start request (one full descriptor); null without resources.
PCM_RESOURCE_LIST BuildResources(const std::vector<KzMachineResource>& resources)
{
    if (resources.empty())
        return nullptr;
    // CM_RESOURCE_LIST already contains room for one partial descriptor. Three resources therefore
    // add space for two more.
    const SIZE_T size = sizeof(CM_RESOURCE_LIST) + (resources.size() - 1) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
    auto* list = static_cast<PCM_RESOURCE_LIST>(ExAllocatePoolWithTag(PagedPool, size, io::kIoTag));
    if (!list)
        return nullptr;
    // Zeroing first gives the fields not set below, such as the bus number, a defined value.
    std::memset(list, 0, size);
    list->Count = 1;
    CM_FULL_RESOURCE_DESCRIPTOR& full = list->List[0];
    full.InterfaceType = PCIBus;
    full.PartialResourceList.Version = 1;
    full.PartialResourceList.Revision = 1;
    full.PartialResourceList.Count = static_cast<ULONG>(resources.size());
    for (size_t i = 0; i < resources.size(); ++i) {
        CM_PARTIAL_RESOURCE_DESCRIPTOR& d = full.PartialResourceList.PartialDescriptors[i];
        d.Type = resources[i].type;
        d.ShareDisposition = CmResourceShareDeviceExclusive;
        switch (resources[i].type) {
        case CmResourceTypeInterrupt:
            // PCI lines are level-sensitive and shared.
            d.ShareDisposition = CmResourceShareShared;
            d.Flags = CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
            // For an interrupt the entry's start is the vector and its length is the level; they
            // do not describe a range as they do for ports and memory.
            d.u.Interrupt.Vector = static_cast<ULONG>(resources[i].start);
            d.u.Interrupt.Level = resources[i].length;
            d.u.Interrupt.Affinity = 1;
            break;
        case CmResourceTypePort:
            d.Flags = CM_RESOURCE_PORT_IO;
            d.u.Port.Start.QuadPart = static_cast<LONGLONG>(resources[i].start);
            d.u.Port.Length = resources[i].length;
            break;
        // Every type other than interrupt and port is laid out as a memory range, while d.Type
        // keeps the type it came with.
        default:
            d.Flags = CM_RESOURCE_MEMORY_READ_WRITE;
            d.u.Memory.Start.QuadPart = static_cast<LONGLONG>(resources[i].start);
            d.u.Memory.Length = resources[i].length;
            break;
        }
    }
    return list;
}

// A string answer of a driver (terminated, or a multi-string), read at most so far.
std::vector<std::u16string> ReadStrings(PWSTR text, bool multi)
{
    std::vector<std::u16string> out;
    if (!text)
        return out;
    // Bounds the read when a driver's answer lacks its terminator. Terminators count towards the
    // limit, and a string that reaches it is kept as far as it was read.
    constexpr size_t kMaximumChars = 4096;
    size_t i = 0;
    while (i < kMaximumChars && text[i]) {
        std::u16string s;
        while (i < kMaximumChars && text[i])
            s.push_back(text[i++]);
        out.push_back(std::move(s));
        // Steps over the terminator. For A, null, B, null, null the next character is then B, and
        // after B it is the final null, which ends the outer loop. An empty answer yields an empty
        // vector, not one empty string.
        ++i;
        if (!multi)
            break;
    }
    return out;
}

// Returns an empty vector when the request fails or carries no text, so callers test for emptiness
// and need no status.
std::vector<std::u16string> QueryIds(PDEVICE_OBJECT pdo, BUS_QUERY_ID_TYPE type)
{
    IO_STATUS_BLOCK result{};
    const NTSTATUS status =
        SendPnpIrp(pdo, IRP_MN_QUERY_ID, &result, FillQueryId, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(type)));
    auto* text = reinterpret_cast<PWSTR>(result.Information);
    std::vector<std::u16string> out;
    if (NT_SUCCESS(status) && text)
        out = ReadStrings(text, type == BusQueryHardwareIDs || type == BusQueryCompatibleIDs);
    // By the WDM contract the driver allocates the answer from pool and the receiver frees it,
    // which is why the strings were copied out first.
    if (text)
        ExFreePool(text);
    return out;
}

// Runs the driver's AddDevice without the tree lock and then records the outcome. A devnode whose
// stack could not be built ends as Failed, with the reason in its problem field.
NTSTATUS AddStack(DeviceNode* node)
{
    NTSTATUS status = STATUS_SUCCESS;
    PDRIVER_OBJECT driver = LoadDriverFor(node, &status);
    // Without an AddDevice routine the driver cannot attach to the physical device, so it is
    // refused before the call through the pointer.
    if (driver && !driver->DriverExtension->AddDevice)
        status = STATUS_INVALID_DEVICE_REQUEST;
    if (driver && NT_SUCCESS(status))
        status = driver->DriverExtension->AddDevice(driver, node->pdo);
    if (NT_SUCCESS(status) && !HasStack(node))
        status = STATUS_UNSUCCESSFUL; // AddDevice made no device of the stack
    Lock lock(TreeLock());
    // Problem and state change under one lock, so a reader holding the tree lock cannot see one
    // without the other.
    node->problem = NT_SUCCESS(status) ? STATUS_SUCCESS : status;
    node->state = NT_SUCCESS(status) ? KzDeviceState::Added : KzDeviceState::Failed;
    return status;
}

// IRP_MN_REMOVE_DEVICE and what follows it: the interfaces left enabled go, the
// children the bus deleted with its own removal leave the tree.
void SendRemove(DeviceNode* node, bool orderly)
{
    SendPnpIrp(node->pdo, IRP_MN_REMOVE_DEVICE, nullptr);
    // Comes after the request so that drivers can first disable their own interfaces while
    // handling it; only what they left enabled is announced here.
    DisableInterfacesOf(node->pdo);
    // On the surprise path SurpriseRemoveLocked has already sent this notification, so repeating
    // it here would tell listeners twice.
    if (orderly)
        NotifyTarget(node->pdo, GUID_TARGET_DEVICE_REMOVE_COMPLETE);
    std::vector<DeviceNode*> children;
    {
        Lock lock(TreeLock());
        // Read only after the remove request, since the bus driver may delete its child devices
        // while handling it.
        children = node->children;
    }
    for (DeviceNode* child : children)
        DeleteNode(child);
    // Lowered again so that a later start of the same device can enable its interfaces.
    SetRemovalPending(node->pdo, false);
    Lock lock(TreeLock());
    node->removeWhenClosed = false;
    // A problem recorded before the removal, by a failed start or a failed device state, makes the
    // devnode end as Failed instead of Removed. StartLocked accepts both states for another
    // attempt.
    node->state = node->problem != STATUS_SUCCESS ? KzDeviceState::Failed : KzDeviceState::Removed;
}

NTSTATUS SurpriseRemoveLocked(DeviceNode* node);
// Declared ahead because the operations call each other in a circle: a start queries the state and
// enumerates, and an enumeration starts new children and removes missing ones.
NTSTATUS EnumerateLocked(DeviceNode* node);

// Asks a started stack whether it still works. A refused query, or an answer with neither the
// failed nor the removed flag, changes nothing; otherwise the devnode is surprise-removed.
void QueryStateLocked(DeviceNode* node)
{
    if (StateOf(node) != KzDeviceState::Started)
        return;
    IO_STATUS_BLOCK result{};
    const NTSTATUS status = SendPnpIrp(node->pdo, IRP_MN_QUERY_PNP_DEVICE_STATE, &result);
    if (!NT_SUCCESS(status) || !(result.Information & (PNP_DEVICE_FAILED | PNP_DEVICE_REMOVED)))
        return;
    {
        Lock lock(TreeLock());
        // Set before the removal because SendRemove picks the final state from it. If files are
        // still open, the devnode stays SurpriseRemoved until they close.
        node->problem = STATUS_UNSUCCESSFUL;
    }
    SurpriseRemoveLocked(node);
}

// Brings a devnode to Started from any state that allows it, building the stack first if there is
// none. Once the start request succeeds the result is success, even if the state query that
// follows takes the device down again.
NTSTATUS StartLocked(DeviceNode* node)
{
    switch (StateOf(node)) {
    case KzDeviceState::Started:
        return STATUS_SUCCESS;
    // These states belong to an operation under way or to a removal not yet finished, so a start
    // is refused and does not disturb them.
    case KzDeviceState::StopPending:
    case KzDeviceState::RemovePending:
    case KzDeviceState::SurpriseRemoved:
    case KzDeviceState::Unknown:
        return STATUS_INVALID_DEVICE_STATE;
    case KzDeviceState::Initialized:
    case KzDeviceState::Failed:
    case KzDeviceState::Removed:
        if (io::Ext(node->pdo)->deleted)
            return STATUS_NO_SUCH_DEVICE;
        {
            Lock lock(TreeLock());
            // Clears the reason of an earlier failure, which would otherwise make a later orderly
            // removal end as Failed.
            node->problem = STATUS_SUCCESS;
        }
        if (!HasStack(node)) {
            const NTSTATUS status = AddStack(node);
            if (!NT_SUCCESS(status))
                return status;
        }
        // Also covers a stack that was still attached, for which AddStack did not run and set the
        // state.
        SetState(node, KzDeviceState::Added);
        break;
    // Neither state needs a new stack. A stopped device skips the capabilities query below and
    // goes straight to its start request.
    case KzDeviceState::Added:
    case KzDeviceState::Stopped:
        break;
    }

    if (StateOf(node) == KzDeviceState::Added) {
        DEVICE_CAPABILITIES caps{};
        caps.Size = sizeof caps;
        caps.Version = 1;
        // All ones is the WDM convention for an unknown address or UI number, so drivers that do
        // not fill these fields leave them marked as unknown.
        caps.Address = 0xFFFFFFFF;
        caps.UINumber = 0xFFFFFFFF;
        SendPnpIrp(node->pdo, IRP_MN_QUERY_CAPABILITIES, nullptr, FillCapabilities, &caps);
    }
    // The raw and the translated list have equal contents but are separate allocations, so a
    // driver changing one does not alter the other. Both are freed right after the request, and
    // drivers must copy what they want to keep.
    PCM_RESOURCE_LIST lists[2] = {BuildResources(node->resources), BuildResources(node->resources)};
    const NTSTATUS status = SendPnpIrp(node->pdo, IRP_MN_START_DEVICE, nullptr, FillStart, lists);
    for (PCM_RESOURCE_LIST list : lists)
        if (list)
            ExFreePool(list);
    if (!NT_SUCCESS(status)) {
        // A stack that failed its start is taken down again.
        {
            Lock lock(TreeLock());
            node->problem = status;
        }
        // Passing false leaves out the remove-complete notification, as no orderly removal was
        // announced to listeners.
        SendRemove(node, false);
        return status;
    }
    SetState(node, KzDeviceState::Started);
    QueryStateLocked(node);
    // Checked again because QueryStateLocked may just have surprise-removed the devnode, and its
    // bus must not be enumerated then.
    if (StateOf(node) == KzDeviceState::Started)
        EnumerateLocked(node);
    return STATUS_SUCCESS;
}

// Every surprise-removed devnode whose files are all closed and whose children are gone
// receives its IRP_MN_REMOVE_DEVICE, deepest first.
void FinishPendingRemovalsLocked()
{
    std::vector<DeviceNode*> nodes = AllNodes();
    // The backward walk relies on AllNodes listing parents before their children. SendRemove and
    // DeleteNode take devnodes out of the tree while this loop runs, and those must be entries
    // already passed.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        DeviceNode* node = *it;
        bool ready = false;
        bool gone = false;
        {
            Lock lock(TreeLock());
            ready = node->removeWhenClosed;
            // Remembered before the removal. It tells a device its bus no longer reports, whose
            // devnode is deleted, from one that failed, whose devnode stays for another start.
            gone = node->gone;
            for (DeviceNode* child : node->children)
                ready = ready && !child->removeWhenClosed;
        }
        if (!ready || OpenFilesOf(node->pdo) > 0)
            continue;
        SendRemove(node, false);
        if (gone)
            DeleteNode(node);
    }
}

// Tells each stack under the devnode that its device is gone, children before parents, and defers
// the final remove request until the files are closed. No driver can refuse this path.
NTSTATUS SurpriseRemoveLocked(DeviceNode* node)
{
    std::vector<DeviceNode*> stacks;
    PostOrder(node, &stacks);
    for (DeviceNode* n : stacks) {
        // Raised before the request, so a driver cannot enable an interface again between here and
        // the disabling below.
        SetRemovalPending(n->pdo, true);
        SendPnpIrp(n->pdo, IRP_MN_SURPRISE_REMOVAL, nullptr);
        DisableInterfacesOf(n->pdo);
        NotifyTarget(n->pdo, GUID_TARGET_DEVICE_REMOVE_COMPLETE);
        Lock lock(TreeLock());
        n->state = KzDeviceState::SurpriseRemoved;
        n->removeWhenClosed = true;
    }
    // Stacks without open files are finished at once. The others are finished by the work that
    // OnFileClosed queues when the last file closes.
    FinishPendingRemovalsLocked();
    return STATUS_SUCCESS;
}

// Works in three passes over the same deepest-first list: listeners are asked, then the stacks are
// asked, and only when all have agreed are the removals sent. A refusal in the first two passes
// undoes what was done so far and returns the refusing status.
NTSTATUS RemoveLocked(DeviceNode* node)
{
    const KzDeviceState state = StateOf(node);
    if (state == KzDeviceState::SurpriseRemoved)
        return STATUS_INVALID_DEVICE_STATE;
    std::vector<DeviceNode*> stacks;
    PostOrder(node, &stacks);
    // Nothing in the subtree has a stack, so there is nothing to ask or to send.
    if (stacks.empty())
        return STATUS_SUCCESS;

    // Drivers holding the devices open are asked first; one refusal vetoes.
    for (size_t i = 0; i < stacks.size(); ++i) {
        const NTSTATUS status = NotifyTargetQueryRemove(stacks[i]->pdo);
        if (!NT_SUCCESS(status)) {
            // The refusing device is included, because other listeners on it may have agreed
            // before the refusal. With three stacks and a refusal at the second, the first two are
            // told and the third, which was not asked, is not.
            for (size_t j = 0; j <= i; ++j)
                NotifyTarget(stacks[j]->pdo, GUID_TARGET_DEVICE_REMOVE_CANCELLED);
            return status;
        }
    }
    std::vector<KzDeviceState> previous;
    for (size_t i = 0; i < stacks.size(); ++i) {
        // Saved before the state becomes RemovePending, so that a veto can return each stack to
        // its own former state, such as Started or Stopped.
        previous.push_back(StateOf(stacks[i]));
        const NTSTATUS status = SendPnpIrp(stacks[i]->pdo, IRP_MN_QUERY_REMOVE_DEVICE, nullptr);
        if (!NT_SUCCESS(status)) {
            // The refusing stack too: drivers above the one that refused had agreed.
            for (size_t j = i + 1; j-- > 0;) {
                // The loop counts down from the refusing stack to the first. For i = 1 it handles
                // 1 and then 0, so parents are restored before their children.
                SetRemovalPending(stacks[j]->pdo, false);
                SendPnpIrp(stacks[j]->pdo, IRP_MN_CANCEL_REMOVE_DEVICE, nullptr);
                SetState(stacks[j], previous[j]);
            }
            // Here all stacks are told, since by this pass the listeners of every one of them had
            // been asked.
            for (DeviceNode* n : stacks)
                NotifyTarget(n->pdo, GUID_TARGET_DEVICE_REMOVE_CANCELLED);
            return status;
        }
        // Raised only after the stack agreed, so a stack that refuses is not marked as leaving.
        SetRemovalPending(stacks[i]->pdo, true);
        SetState(stacks[i], KzDeviceState::RemovePending);
    }
    // Children come first in the list. SendRemove on a parent may delete child devnodes, and those
    // have been dealt with by then.
    for (DeviceNode* n : stacks)
        SendRemove(n, true);
    return STATUS_SUCCESS;
}

// Stops a started device and keeps its stack, so that StartLocked can start it again with
// resources.
NTSTATUS StopLocked(DeviceNode* node)
{
    if (StateOf(node) != KzDeviceState::Started)
        return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = SendPnpIrp(node->pdo, IRP_MN_QUERY_STOP_DEVICE, nullptr);
    if (!NT_SUCCESS(status)) {
        // The cancel goes out after a refusal too, as drivers above the refusing one may already
        // have prepared to stop. The state was not changed yet and stays Started.
        SendPnpIrp(node->pdo, IRP_MN_CANCEL_STOP_DEVICE, nullptr);
        return status;
    }
    SetState(node, KzDeviceState::StopPending);
    status = SendPnpIrp(node->pdo, IRP_MN_STOP_DEVICE, nullptr);
    // Set whatever the stop request returned; the caller learns that status from the result.
    SetState(node, KzDeviceState::Stopped);
    return status;
}

// Builds a devnode from what the bus driver answers about the child. On success the devnode takes
// over the reference the bus supplied; on null the caller still holds it and must drop it.
DeviceNode* CreateChildNode(DeviceNode* parent, PDEVICE_OBJECT pdo)
{
    // "<enumerator>\<device>" and an instance ID without a separator make one instance path.
    const std::vector<std::u16string> deviceId = QueryIds(pdo, BusQueryDeviceID);
    if (deviceId.empty() || std::count(deviceId[0].begin(), deviceId[0].end(), u'\\') != 1 ||
        deviceId[0].front() == u'\\' || deviceId[0].back() == u'\\') {
        DbgPrint("kzwdm: a child of %ws reports no valid device ID\n", parent->instancePath.c_str());
        return nullptr;
    }
    const std::vector<std::u16string> instanceId = QueryIds(pdo, BusQueryInstanceID);
    // An absent instance ID is acceptable and becomes 0 below; only one containing a separator is
    // refused, since it would add a level to the path.
    if (!instanceId.empty() && instanceId[0].find(u'\\') != std::u16string::npos) {
        DbgPrint("kzwdm: a child of %ws reports an instance ID with a separator\n", parent->instancePath.c_str());
        return nullptr;
    }
    auto node = std::make_unique<DeviceNode>();
    std::u16string path = deviceId[0] + u"\\" + (instanceId.empty() || instanceId[0].empty() ? u"0" : instanceId[0]);
    // Instance paths must be unique in the tree. If BUS\DEV\0 is taken, BUS\DEV\0&1 is tried, then
    // BUS\DEV\0&2, until one is free.
    for (int n = 1; FindNode(path); ++n)
        path = deviceId[0] + u"\\" + (instanceId.empty() ? u"0" : instanceId[0]) + u"&" + io::Utf8ToU16(std::to_string(n));
    node->instancePath = path;
    node->hardwareIds = QueryIds(pdo, BusQueryHardwareIDs);
    node->compatibleIds = QueryIds(pdo, BusQueryCompatibleIDs);
    IO_STATUS_BLOCK text{};
    // The description is optional: a driver that does not answer leaves it empty and the devnode
    // is still created.
    if (NT_SUCCESS(SendPnpIrp(pdo, IRP_MN_QUERY_DEVICE_TEXT, &text, FillDescription)) && text.Information) {
        auto strings = ReadStrings(reinterpret_cast<PWSTR>(text.Information), false);
        if (!strings.empty())
            node->description = strings[0];
        ExFreePool(reinterpret_cast<PVOID>(text.Information));
    }
    node->parent = parent;
    node->pdo = pdo; // the reference the bus reported it with
    pdo->Flags |= DO_BUS_ENUMERATED_DEVICE;
    DeviceNode* raw = AddNode(std::move(node));
    {
        Lock lock(io::DatabaseLock());
        // Links the device back to its devnode. IoRegisterDeviceInterface and OnFileClosed depend
        // on this pointer.
        io::Ext(pdo)->node = raw;
    }
    NTSTATUS status = STATUS_SUCCESS;
    // A failure here does not prevent the devnode from being created: StartLocked asks for the
    // driver again through AddStack, which records the problem.
    LoadDriverFor(raw, &status); // names the service in the instance key when one drives it
    WriteInstanceKey(raw);
    return raw;
}

// Compares the children the bus reports now with those in the tree, creates the new ones, removes
// the missing ones and finally starts the new ones. A child that fails to start does not change
// the result.
NTSTATUS EnumerateLocked(DeviceNode* node)
{
    if (StateOf(node) != KzDeviceState::Started)
        return STATUS_SUCCESS;
    IO_STATUS_BLOCK result{};
    const NTSTATUS status = SendPnpIrp(node->pdo, IRP_MN_QUERY_DEVICE_RELATIONS, &result, FillBusRelations);
    if (status == STATUS_NOT_SUPPORTED)
        return STATUS_SUCCESS; // no bus driver in the stack: the children stay as they are
    if (!NT_SUCCESS(status))
        return status;
    std::vector<PDEVICE_OBJECT> reported;
    // A successful answer without a list counts as no children, so all known ones are treated as
    // missing.
    if (auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(result.Information)) {
        for (ULONG i = 0; i < relations->Count && i < 4096; ++i)
            reported.push_back(relations->Objects[i]);
        // Only the list is freed. The references on the listed devices remain and are settled one
        // by one below.
        ExFreePool(relations);
    }
    std::vector<DeviceNode*> known;
    {
        Lock lock(TreeLock());
        known = node->children;
    }
    std::vector<DeviceNode*> added;
    for (PDEVICE_OBJECT pdo : reported) {
        auto it = std::find_if(known.begin(), known.end(), [pdo](DeviceNode* c) { return c->pdo == pdo; });
        // The devnode already holds a reference from the enumeration that created it, so the one
        // that came with this report is surplus.
        if (it != known.end()) {
            ObDereferenceObject(pdo);
            continue;
        }
        if (DeviceNode* child = CreateChildNode(node, pdo))
            added.push_back(child);
        else
            ObDereferenceObject(pdo);
    }
    for (DeviceNode* child : known) {
        if (std::find(reported.begin(), reported.end(), child->pdo) != reported.end())
            continue;
        bool hasStack = false;
        {
            Lock lock(TreeLock());
            // Marked before the removal, so that FinishPendingRemovalsLocked deletes the devnode
            // once its remove request was sent, either at once or after its last file closes.
            child->gone = true;
            hasStack = InStackState(child->state);
        }
        if (hasStack)
            SurpriseRemoveLocked(child);
        else
            DeleteNode(child);
    }
    // Started only after the missing children were handled. Each start enumerates the child in
    // turn, so whole new branches come up from here.
    for (DeviceNode* child : added)
        StartLocked(child);
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS StartNode(DeviceNode* node)
{
    // Held for the entire operation, requests to drivers included. The lock is recursive, so an
    // operation begun by a driver on this same thread does not block itself.
    Lock lock(OperationLock());
    return StartLocked(node);
}

NTSTATUS StopNode(DeviceNode* node)
{
    Lock lock(OperationLock());
    return StopLocked(node);
}

NTSTATUS RemoveNode(DeviceNode* node)
{
    Lock lock(OperationLock());
    return RemoveLocked(node);
}

NTSTATUS SurpriseRemoveNode(DeviceNode* node)
{
    Lock lock(OperationLock());
    // Without this check a devnode with no stack in use would report success although there was
    // nothing to remove.
    if (!InStackState(StateOf(node)))
        return STATUS_INVALID_DEVICE_STATE;
    return SurpriseRemoveLocked(node);
}

NTSTATUS EnumerateNode(DeviceNode* node)
{
    Lock lock(OperationLock());
    return EnumerateLocked(node);
}

// Takes the whole tree down, last root first. Each root gets an orderly removal; where that is
// refused, or the root was already surprise-removed, the removal is forced.
void RemoveAllNodes()
{
    Lock lock(OperationLock());
    std::vector<DeviceNode*> roots;
    for (DeviceNode* node : AllNodes())
        if (!node->parent)
            roots.push_back(node);
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
        DeviceNode* root = *it;
        if (!NT_SUCCESS(RemoveLocked(root)) || StateOf(root) == KzDeviceState::SurpriseRemoved) {
            // Shutting down: what refused an orderly removal is removed regardless of the
            // files still open on it.
            if (InStackState(StateOf(root)))
                SurpriseRemoveLocked(root);
            // Sends the outstanding remove requests without looking at the open file counts. The
            // walk goes backwards, so children are handled before a parent's removal can delete
            // them.
            std::vector<DeviceNode*> nodes = AllNodes();
            for (auto n = nodes.rbegin(); n != nodes.rend(); ++n) {
                bool pending = false;
                {
                    Lock treeLock(TreeLock());
                    pending = (*n)->removeWhenClosed;
                }
                if (pending)
                    SendRemove(*n, false);
            }
        }
        DeleteNode(root);
    }
}

void OnFileOpened(PDEVICE_OBJECT physical)
{
    Lock lock(io::DatabaseLock());
    ++io::Ext(physical)->openFiles;
}

void OnFileClosed(PDEVICE_OBJECT physical)
{
    bool check = false;
    {
        Lock lock(io::DatabaseLock());
        // Only the step from 1 to 0 matters, and only for a device that has a devnode; going from
        // 2 to 1 queues nothing.
        check = --io::Ext(physical)->openFiles == 0 && io::Ext(physical)->node != nullptr;
    }
    // The removal work goes to the PnP queue so that the thread closing the file does not wait for
    // OperationLock or send remove requests itself.
    if (check)
        io::QueueWork(io::WorkQueue::Pnp, [] {
            Lock lock(OperationLock());
            FinishPendingRemovalsLocked();
        });
}

} // namespace kzwdm::pnp

using namespace kzwdm;

namespace {

// Runs the operation on the device's devnode later on the PnP queue, under the operation
// lock, if the devnode is still there by then.
template <typename Operation>
void QueueForNode(PDEVICE_OBJECT device, Operation operation)
{
    pnp::DeviceNode* node = io::NodeOf(device);
    if (!node)
        return;
    // The id is captured instead of the pointer because the devnode may be deleted before the work
    // runs; the lookup by id then finds nothing and the request is dropped.
    const ULONG id = node->id;
    io::QueueWork(io::WorkQueue::Pnp, [id, operation] {
        std::lock_guard<std::recursive_mutex> lock(pnp::OperationLock());
        if (pnp::DeviceNode* n = pnp::FindNodeById(id))
            operation(n);
    });
}

} // namespace

// Callable up to DISPATCH_LEVEL, where waiting is not allowed, so the enumeration is only queued.
// Relation types other than BusRelations are ignored.
void IoInvalidateDeviceRelations(PDEVICE_OBJECT DeviceObject, DEVICE_RELATION_TYPE Type)
{
    KzWdmRequireIrqlAtMost(DISPATCH_LEVEL, "IoInvalidateDeviceRelations");
    if (Type != BusRelations)
        return;
    QueueForNode(DeviceObject, pnp::EnumerateLocked);
}

// Queues the state query. It has an effect only if the devnode is still started when the work
// runs.
void IoInvalidateDeviceState(PDEVICE_OBJECT PhysicalDeviceObject)
{
    KzWdmRequireIrqlAtMost(DISPATCH_LEVEL, "IoInvalidateDeviceState");
    QueueForNode(PhysicalDeviceObject, pnp::QueryStateLocked);
}
