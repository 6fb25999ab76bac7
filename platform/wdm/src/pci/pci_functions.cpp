// PCI functions behind device instances. A board attaches its function by instance path
// (before the devnode exists or after); the devnode then reports the hardware IDs of the
// function's identity, and its PDO answers configuration reads and writes by calling the
// function. Calls into a function run under the table's lock, so a detachment waits for
// an access in progress and the function is never called after it.
#include <cstdio>
#include <map>
#include <mutex>
#include <new>

#include "io/io_internal.h"
#include "kzwdm/hardware.h"
#include "kzwdm/pci.h"
#include "pci/pci_functions.h"

namespace kzwdm::pci {
namespace {

// Links instance paths to attached functions. The function pointers are not owned, so a board must
// detach before it destroys its function. Every lookup has to upper-case the path first, or
// differently written forms of one path would count as different.
struct Functions {
    std::mutex lock;
    std::map<std::u16string, IKzWdmPciFunction*> byPath; // upper-cased instance paths
};

Functions& Table()
{
    // Never destroyed, so a board that detaches during static destruction still finds the table.
    static auto* table = new Functions;
    return *table;
}

// Reads or writes the function's space, clipped to its 4 KiB; bytes done, or -1 when no
// function is attached.
LONG Access(std::u16string_view path, bool write, PVOID buffer, ULONG offset, ULONG length)
{
    Functions& t = Table();
    // Held while the function runs. The mutex is not recursive, so ReadConfig and WriteConfig must
    // not attach, detach or start another configuration access.
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.byPath.find(io::UpperCase(path));
    if (it == t.byPath.end())
        return -1;
    // Checked after the lookup, so a bad request to an attached function gives 0 bytes while an
    // absent function gives -1.
    if (!buffer || offset >= PCI_MAX_CONFIG_SPACE || length == 0)
        return 0;
    // Subtracting from the limit cannot overflow, as offset is already known to be below it. With
    // 4 KiB of space, offset 0xFF0 and length 0x40 are cut to 0x10 bytes.
    if (length > PCI_MAX_CONFIG_SPACE - offset)
        length = PCI_MAX_CONFIG_SPACE - offset;
    return static_cast<LONG>(write ? it->second->WriteConfig(offset, buffer, length)
                                   : it->second->ReadConfig(offset, buffer, length));
}

// Widens each byte by itself, which is right only for 7-bit text such as the IDs formatted below.
std::u16string Ascii(const char* text)
{
    std::u16string out;
    for (; *text; ++text)
        out.push_back(static_cast<char16_t>(*text));
    return out;
}

// Builds the ID lists from the header, most specific first. Vendor 1234, device 5678, subsystem
// 0002 of subsystem vendor 0001 and revision 03 give PCI\VEN_1234&DEV_5678&SUBSYS_00020001&REV_03
// as the first hardware ID. The forms without a subsystem become compatible IDs.
void IdsOf(const PCI_COMMON_HEADER& h, std::vector<std::u16string>* hardware, std::vector<std::u16string>* compatible)
{
    const unsigned vendor = h.VendorID, device = h.DeviceID, revision = h.RevisionID;
    const unsigned subsystem = h.u.type0.SubSystemID, subVendor = h.u.type0.SubVendorID;
    // The longest form takes 44 characters and a terminator, so 64 bytes hold each of them.
    char full[64], noRevision[64], withRevision[64], plain[64];
    std::snprintf(plain, sizeof plain, "PCI\\VEN_%04X&DEV_%04X", vendor, device);
    std::snprintf(noRevision, sizeof noRevision, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X", vendor, device, subsystem,
                  subVendor);
    std::snprintf(full, sizeof full, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", vendor, device, subsystem,
                  subVendor, revision);
    std::snprintf(withRevision, sizeof withRevision, "PCI\\VEN_%04X&DEV_%04X&REV_%02X", vendor, device, revision);
    *hardware = {Ascii(full), Ascii(noRevision)};
    *compatible = {Ascii(withRevision), Ascii(plain)};
}

bool ReadIdentity(std::u16string_view path, std::vector<std::u16string>* hardware,
                  std::vector<std::u16string>* compatible)
{
    PCI_COMMON_HEADER header{};
    // A partial header is treated like an absent function, so IDs are never built from fields that
    // were not read. On failure both lists are left as they were.
    if (Access(path, false, &header, 0, sizeof header) != static_cast<LONG>(sizeof header))
        return false;
    IdsOf(header, hardware, compatible);
    return true;
}

// ---- The standard bus interface -------------------------------------------------------
// The interface's context names the instance, not the function, so that an interface kept
// after the board was detached reaches nothing.
struct BusContext {
    // Starts at 1 for whoever asked for the interface, and the context is freed when it reaches 0.
    LONG references;
    std::u16string path;
};

// Atomic because holders of the interface may take and drop references on different threads.
void BusReference(PVOID context) { __atomic_add_fetch(&static_cast<BusContext*>(context)->references, 1, __ATOMIC_SEQ_CST); }

void BusDereference(PVOID context)
{
    auto* c = static_cast<BusContext*>(context);
    // Uses the value returned by the subtraction, so exactly one caller sees 0 and deletes. The
    // context must not be used after a holder's last dereference.
    if (__atomic_sub_fetch(&c->references, 1, __ATOMIC_SEQ_CST) == 0)
        delete c;
}

// Bus addresses and system addresses are the same here, so translation copies the address and
// always reports memory space.
BOOLEAN BusTranslate(PVOID, PHYSICAL_ADDRESS busAddress, ULONG, PULONG addressSpace,
                     PPHYSICAL_ADDRESS translatedAddress)
{
    if (!translatedAddress)
        return FALSE;
    *translatedAddress = busAddress;
    if (addressSpace)
        *addressSpace = 0; // memory space
    return TRUE;
}

ULONG BusGetData(PVOID context, ULONG dataType, PVOID buffer, ULONG offset, ULONG length)
{
    if (!context || dataType != PCI_WHICHSPACE_CONFIG)
        return 0;
    const LONG done = Access(static_cast<BusContext*>(context)->path, false, buffer, offset, length);
    // The interface has only a byte count to report, so a detached function's -1 becomes 0 bytes.
    return done < 0 ? 0 : static_cast<ULONG>(done);
}

ULONG BusSetData(PVOID context, ULONG dataType, PVOID buffer, ULONG offset, ULONG length)
{
    if (!context || dataType != PCI_WHICHSPACE_CONFIG)
        return 0;
    const LONG done = Access(static_cast<BusContext*>(context)->path, true, buffer, offset, length);
    return done < 0 ? 0 : static_cast<ULONG>(done);
}

// Returns the status it was given so that callers need not read it from the IRP, which may be gone
// once it is completed.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

std::u16string PathOf(pnp::DeviceNode* node)
{
    // Copies the path under the tree lock and releases it on return, so no function is called with
    // the tree locked through this lock.
    std::lock_guard<std::recursive_mutex> lock(pnp::TreeLock());
    return node->instancePath;
}

// Only a snapshot: the function may be detached right after it, so Access looks it up again.
bool Attached(std::u16string_view path)
{
    Functions& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.byPath.count(io::UpperCase(path)) != 0;
}

} // namespace

bool IdentityOf(std::u16string_view instancePath, std::vector<std::u16string>* hardwareIds,
                std::vector<std::u16string>* compatibleIds)
{
    return ReadIdentity(instancePath, hardwareIds, compatibleIds);
}

// Returns true when the IRP was completed here, with its result in status; the caller must not
// touch the IRP after that. False means the IRP is untouched and still the caller's to handle.
bool HandlePnp(pnp::DeviceNode* node, PIRP irp, NTSTATUS* status)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_READ_CONFIG:
    case IRP_MN_WRITE_CONFIG: {
        const auto& p = stack->Parameters.ReadWriteConfig;
        if (!node) {
            *status = Complete(irp, STATUS_NOT_SUPPORTED, 0);
            return true;
        }
        const std::u16string path = PathOf(node);
        if (!Attached(path) || p.WhichSpace != PCI_WHICHSPACE_CONFIG) {
            *status = Complete(irp, STATUS_NOT_SUPPORTED, 0);
            return true;
        }
        // Rejected here because Access would report 0 bytes, which would complete as a success. A
        // zero length is let through and does succeed with 0 bytes.
        if (!p.Buffer || p.Offset >= PCI_MAX_CONFIG_SPACE) {
            *status = Complete(irp, STATUS_INVALID_PARAMETER, 0);
            return true;
        }
        // Covers a detachment since the Attached check: Access then returns -1 and the request
        // ends as not supported.
        const LONG done = Access(path, stack->MinorFunction == IRP_MN_WRITE_CONFIG, p.Buffer, p.Offset, p.Length);
        *status = done < 0 ? Complete(irp, STATUS_NOT_SUPPORTED, 0)
                           : Complete(irp, STATUS_SUCCESS, static_cast<ULONG_PTR>(done));
        return true;
    }
    case IRP_MN_QUERY_INTERFACE: {
        const auto& q = stack->Parameters.QueryInterface;
        // Other interfaces, and devices without an attached function, are left to the caller
        // rather than failed here.
        if (!node || !q.InterfaceType || !IsEqualGUID(*q.InterfaceType, GUID_BUS_INTERFACE_STANDARD))
            return false;
        const std::u16string path = PathOf(node);
        if (!Attached(path))
            return false;
        // The size is checked before anything is written, since the requester supplies the memory
        // being filled.
        if (!q.Interface || q.Size < sizeof(BUS_INTERFACE_STANDARD) || q.Version < 1) {
            *status = Complete(irp, STATUS_INVALID_PARAMETER, 0);
            return true;
        }
        // The single initial reference passes to the requester, who gives it up through
        // InterfaceDereference.
        auto* context = new (std::nothrow) BusContext{1, path};
        if (!context) {
            *status = Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
            return true;
        }
        auto* bus = reinterpret_cast<PBUS_INTERFACE_STANDARD>(q.Interface);
        *bus = BUS_INTERFACE_STANDARD{};
        bus->Size = sizeof(BUS_INTERFACE_STANDARD);
        bus->Version = 1;
        bus->Context = context;
        bus->InterfaceReference = BusReference;
        bus->InterfaceDereference = BusDereference;
        bus->TranslateBusAddress = BusTranslate;
        bus->GetDmaAdapter = nullptr;
        bus->SetBusData = BusSetData;
        bus->GetBusData = BusGetData;
        *status = Complete(irp, STATUS_SUCCESS, 0);
        return true;
    }
    default:
        return false;
    }
}

} // namespace kzwdm::pci

using namespace kzwdm;

// Attaches a function and, if its devnode exists already, updates that node's IDs. Success does
// not depend on the identity: a function whose header cannot be read in full stays attached.
NTSTATUS KzWdmAttachPciFunction(const char* instancePath, IKzWdmPciFunction* function)
{
    if (!instancePath || !*instancePath || !function)
        return STATUS_INVALID_PARAMETER;
    const std::u16string path = io::Utf8ToU16(instancePath);
    {
        // The block ends the lock before IdentityOf, which takes the same non-recursive mutex
        // through Access and would otherwise deadlock.
        pci::Functions& t = pci::Table();
        std::lock_guard<std::mutex> guard(t.lock);
        // emplace never replaces an entry. Attaching the same function again succeeds without
        // further work, and a different one on the same path is a collision.
        auto [it, inserted] = t.byPath.emplace(io::UpperCase(path), function);
        if (!inserted)
            return it->second == function ? STATUS_SUCCESS : STATUS_OBJECT_NAME_COLLISION;
    }
    // A devnode that exists already takes the function's identity now; one made later takes
    // it when it is made.
    std::vector<std::u16string> hardware, compatible;
    if (!pci::IdentityOf(path, &hardware, &compatible))
        return STATUS_SUCCESS;
    // Taken only after the header was read, so the function is not called with the tree locked,
    // and held while the node is found and changed.
    std::lock_guard<std::recursive_mutex> lock(pnp::TreeLock());
    if (pnp::DeviceNode* node = pnp::FindNode(path)) {
        node->hardwareIds = hardware;
        node->compatibleIds = compatible;
        // At a raised IRQL only the node's own ID lists change and the instance key is not
        // written.
        if (KeGetCurrentIrql() == PASSIVE_LEVEL)
            pnp::WriteInstanceKey(node);
    }
    return STATUS_SUCCESS;
}

void KzWdmDetachPciFunction(const char* instancePath)
{
    if (!instancePath)
        return;
    pci::Functions& t = pci::Table();
    // Waits for an access in progress, so the board may destroy its function once this returns. A
    // path with nothing attached is ignored, and the devnode keeps the IDs it was given.
    std::lock_guard<std::mutex> guard(t.lock);
    t.byPath.erase(io::UpperCase(io::Utf8ToU16(instancePath)));
}
