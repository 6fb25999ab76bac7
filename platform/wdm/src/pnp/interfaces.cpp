// Device interfaces: registration on a devnode's physical device, the symbolic links of
// the documented form, enabling and disabling with their notifications, and the lists
// drivers and user mode read.
#include <algorithm>
#include <cstring>

#include "pnp/device_tree.h"
#include "pnp/notifications.h"

namespace kzwdm::pnp {

namespace {

// Each entry is keyed by its link, compared without regard to case, so one class, instance and
// reference string make one entry. Entries start disabled when registered, are switched by
// IoSetDeviceInterfaceState or DisableInterfacesOf, and are erased by ForgetInterfacesOf. The list
// may be read or changed only under InterfaceLock.
struct Interface {
    GUID classGuid;
    std::u16string reference;
    std::u16string link; // "\??\<instance with #>#{class}" [+ "\<reference>"]
    PDEVICE_OBJECT pdo; // not referenced: the entry goes with the devnode
    // A copy of the devnode's id, so that a snapshot can name the devnode without following a
    // pointer to it.
    ULONG nodeId;
    bool enabled;
};

std::mutex& InterfaceLock()
{
    // Allocated on first use and not destroyed, so the lock stays usable while other static
    // objects are being torn down at exit.
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<Interface>& Interfaces()
{
    static auto* interfaces = new std::vector<Interface>;
    return *interfaces;
}

std::u16string GuidText(const GUID& guid, bool upper)
{
    // The text takes 38 characters: 32 hex digits, 4 hyphens and 2 braces. With the terminator
    // that is 39, so it fits.
    char text[40];
    std::snprintf(text, sizeof text, upper ? "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
                                           : "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return io::Utf8ToU16(text);
}

// The caller must hold InterfaceLock and may use the result only while holding it: the pointer
// leads into the vector, and a later insertion or erasure can move the entry.
Interface* FindLink(std::u16string_view link)
{
    for (Interface& i : Interfaces())
        if (io::EqualNoCase(i.link, link))
            return &i;
    return nullptr;
}

// Only queues the notification. That is why callers can announce while they hold InterfaceLock,
// which is not recursive: driver callbacks run later, from the work queue, and can call back into
// these functions.
void Announce(const Interface& i, const GUID& event)
{
    QueueInterfaceChange(i.classGuid, i.link, event);
}

} // namespace

// Maps an opened path to its physical device and to the file name the driver is to see. The
// remainder is written only on a match, and no reference is taken on the returned device. For a
// link L registered without a reference, the path L\file gives "\file"; for a link registered with
// reference "port", the full link gives "\port".
PDEVICE_OBJECT FindEnabledInterfaceDevice(std::u16string_view path, std::u16string* remainder)
{
    std::lock_guard<std::mutex> lock(InterfaceLock());
    // The link with its reference string names the interface; a path beyond a link
    // without one opens that interface with the rest as the file name.
    for (const Interface& i : Interfaces()) {
        if (!i.enabled)
            continue;
        if (io::EqualNoCase(i.link, path)) {
            *remainder = i.reference.empty() ? u"" : u"\\" + i.reference;
            return i.pdo;
        }
        // The size test comes first because the separator is then read at the index just past the
        // link. Requiring the separator there keeps a longer name that merely begins with the link
        // from matching.
        if (i.reference.empty() && path.size() > i.link.size() && path[i.link.size()] == u'\\' &&
            io::EqualNoCase(path.substr(0, i.link.size()), i.link)) {
            *remainder = std::u16string(path.substr(i.link.size()));
            return i.pdo;
        }
    }
    return nullptr;
}

void DisableInterfacesOf(PDEVICE_OBJECT pdo)
{
    std::lock_guard<std::mutex> lock(InterfaceLock());
    for (Interface& i : Interfaces()) {
        // Entries already disabled are passed over, so each removal is announced once even when
        // removal code calls this again for the same device.
        if (i.pdo == pdo && i.enabled) {
            i.enabled = false;
            Announce(i, GUID_DEVICE_INTERFACE_REMOVAL);
        }
    }
}

void ForgetInterfacesOf(PDEVICE_OBJECT pdo)
{
    // Runs before the lock is taken because it takes the same non-recursive lock itself. Disabling
    // first also means that listeners hear of the removal before the entries disappear.
    DisableInterfacesOf(pdo);
    std::lock_guard<std::mutex> lock(InterfaceLock());
    auto& all = Interfaces();
    all.erase(std::remove_if(all.begin(), all.end(), [pdo](const Interface& i) { return i.pdo == pdo; }), all.end());
}

// Returns copies of enabled and disabled entries alike, so the caller can walk them without the
// lock. A null class selects every class.
std::vector<InterfaceSnapshot> SnapshotInterfaces(const GUID* classGuid)
{
    std::lock_guard<std::mutex> lock(InterfaceLock());
    std::vector<InterfaceSnapshot> out;
    for (const Interface& i : Interfaces())
        if (!classGuid || IsEqualGUID(i.classGuid, *classGuid))
            out.push_back({i.classGuid, i.link, i.nodeId, i.enabled});
    return out;
}

// Gives the links that a new listener of the class is told about when it asks for existing
// interfaces.
std::vector<std::pair<std::u16string, GUID>> EnabledLinks(const GUID& classGuid)
{
    std::lock_guard<std::mutex> lock(InterfaceLock());
    std::vector<std::pair<std::u16string, GUID>> out;
    for (const Interface& i : Interfaces())
        if (i.enabled && IsEqualGUID(i.classGuid, classGuid))
            out.emplace_back(i.link, i.classGuid);
    return out;
}

} // namespace kzwdm::pnp

using namespace kzwdm;

// Registering the same class, device and reference string again returns the same link and leaves
// the existing entry, including its enabled state, as it was.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName)
{
    KzWdmRequireIrqlAtMost(PASSIVE_LEVEL, "IoRegisterDeviceInterface");
    if (!SymbolicLinkName)
        return STATUS_INVALID_PARAMETER_4;
    // Cleared before the remaining checks, so that a call failing on one of them leaves an empty
    // string and no stale pointer.
    SymbolicLinkName->Buffer = nullptr;
    SymbolicLinkName->Length = SymbolicLinkName->MaximumLength = 0;
    if (!InterfaceClassGuid)
        return STATUS_INVALID_PARAMETER_2;
    // The interface belongs to the physical device of the stack the object is in.
    PDEVICE_OBJECT pdo = PhysicalDeviceObject ? io::BottomOf(PhysicalDeviceObject) : nullptr;
    pnp::DeviceNode* node = pdo ? io::Ext(pdo)->node : nullptr;
    if (!node)
        return STATUS_INVALID_DEVICE_REQUEST;
    const std::u16string reference = io::ToU16(ReferenceString);
    // In the finished link a backslash sets off the reference string, so the reference itself must
    // not contain a separator.
    if (reference.find(u'\\') != std::u16string::npos || reference.find(u'/') != std::u16string::npos)
        return STATUS_INVALID_PARAMETER_3;
    std::u16string instance;
    ULONG nodeId = 0;
    {
        // The path and id are copied and the tree lock is released before InterfaceLock is taken,
        // so the two locks are not nested here.
        std::lock_guard<std::recursive_mutex> lock(pnp::TreeLock());
        instance = node->instancePath;
        nodeId = node->id;
    }
    std::replace(instance.begin(), instance.end(), u'\\', u'#');
    std::u16string link = u"\\??\\" + instance + u"#" + pnp::GuidText(*InterfaceClassGuid, false);
    if (!reference.empty())
        link += u"\\" + reference;
    {
        // The search and the insertion share one lock scope; otherwise two threads registering the
        // same link could both find it absent and add it twice.
        std::lock_guard<std::mutex> lock(pnp::InterfaceLock());
        if (!pnp::FindLink(link))
            pnp::Interfaces().push_back({*InterfaceClassGuid, reference, link, pdo, nodeId, false});
    }
    return io::AllocateCounted(link, PagedPool, SymbolicLinkName);
}

// Each announcement stands for a real change of state. Enabling an enabled interface returns
// STATUS_OBJECT_NAME_EXISTS, which NT_SUCCESS accepts, while disabling a disabled one returns an
// error; neither queues anything.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable)
{
    KzWdmRequireIrqlAtMost(PASSIVE_LEVEL, "IoSetDeviceInterfaceState");
    const std::u16string link = io::ToU16(SymbolicLinkName);
    std::lock_guard<std::mutex> lock(pnp::InterfaceLock());
    pnp::Interface* i = pnp::FindLink(link);
    if (!i)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (Enable) {
        if (i->enabled)
            return STATUS_OBJECT_NAME_EXISTS;
        // The lifecycle code raises this flag when a stack agrees to its removal or a surprise
        // removal begins, so a driver cannot enable an interface again on a device that is going
        // away.
        if (io::Ext(i->pdo)->removalPending)
            return STATUS_DELETE_PENDING;
        i->enabled = true;
        pnp::Announce(*i, GUID_DEVICE_INTERFACE_ARRIVAL);
        return STATUS_SUCCESS;
    }
    if (!i->enabled)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    i->enabled = false;
    pnp::Announce(*i, GUID_DEVICE_INTERFACE_REMOVAL);
    return STATUS_SUCCESS;
}

// Builds a multi-string in registration order, in paged pool that the caller must free. Links "A"
// and "B" give A, null, B, null, null: five characters. No match is still a success, with a list
// of one null character.
NTSTATUS IoGetDeviceInterfaces(const GUID* InterfaceClassGuid, PDEVICE_OBJECT PhysicalDeviceObject, ULONG Flags,
                               PWSTR* SymbolicLinkList)
{
    KzWdmRequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceInterfaces");
    if (!SymbolicLinkList)
        return STATUS_INVALID_PARAMETER_4;
    *SymbolicLinkList = nullptr;
    if (!InterfaceClassGuid)
        return STATUS_INVALID_PARAMETER_1;
    PDEVICE_OBJECT pdo = PhysicalDeviceObject ? io::BottomOf(PhysicalDeviceObject) : nullptr;
    std::u16string all;
    {
        std::lock_guard<std::mutex> lock(pnp::InterfaceLock());
        for (const pnp::Interface& i : pnp::Interfaces()) {
            // A null device places no limit on the result; otherwise only interfaces of that
            // stack's physical device are listed.
            if (!IsEqualGUID(i.classGuid, *InterfaceClassGuid) || (pdo && i.pdo != pdo))
                continue;
            if (!i.enabled && !(Flags & DEVICE_INTERFACE_INCLUDE_NONACTIVE))
                continue;
            all += i.link;
            all.push_back(0);
        }
    }
    // The extra null ends the list, and it makes the allocation below at least one character long.
    all.push_back(0);
    auto* list = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, all.size() * sizeof(WCHAR), io::kIoTag));
    if (!list)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(list, all.data(), all.size() * sizeof(WCHAR));
    *SymbolicLinkList = list;
    return STATUS_SUCCESS;
}

NTSTATUS IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING SymbolicLinkName, ACCESS_MASK DesiredAccess,
                                          PHANDLE DeviceInterfaceKey)
{
    KzWdmRequireIrqlAtMost(PASSIVE_LEVEL, "IoOpenDeviceInterfaceRegistryKey");
    if (!DeviceInterfaceKey)
        return STATUS_INVALID_PARAMETER_3;
    *DeviceInterfaceKey = nullptr;
    std::u16string path;
    {
        std::lock_guard<std::mutex> lock(pnp::InterfaceLock());
        pnp::Interface* i = pnp::FindLink(io::ToU16(SymbolicLinkName));
        if (!i)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        // Cuts the reference and its backslash off the link, since the reference gets a key level
        // of its own. For "port" that is 4 + 1 = 5 characters.
        std::u16string link = i->link.substr(0, i->link.size() - (i->reference.empty() ? 0 : i->reference.size() + 1));
        std::replace(link.begin(), link.end(), u'\\', u'#');
        path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\" +
               pnp::GuidText(i->classGuid, false) + u"\\" + link + u"\\#" + i->reference + u"\\Device Parameters";
    }
    // The path is a complete copy by now, so the key is opened without holding InterfaceLock.
    return KzWdmOpenKeyByPath(path.c_str(), DesiredAccess, TRUE, DeviceInterfaceKey, nullptr);
}
