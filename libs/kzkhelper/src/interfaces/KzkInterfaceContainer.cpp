// The device-side list of the interfaces a driver needs, and the driver's objects that
// use them.
#include <cstring>

#include "KzkDevCom.h"
#include "KzkInterface.h"

// Keeps one list of wanted interfaces and one of clients that use them. AddInterface records what
// is wanted, AcquireInterfaces fills each entry's object pointer from the peer side, and
// QueryInterface hands out those pointers with an extra reference. Clients hear of each stage
// through callbacks, and the started and acquired flags let AddClient bring a late client up to
// date. ReleaseInterfaces undoes an acquisition, after which the entries can be filled again.
CKzkInterfaceContainer::CKzkInterfaceContainer(CKzkDebugManager* manager, CKzkDevice* owner)
    : m_debug(manager, "IFContain"), m_owner(owner), m_entries(KzkNonPagedAllocator()),
      m_clients(KzkNonPagedAllocator())
{
}

CKzkInterfaceContainer::~CKzkInterfaceContainer()
{
    m_clients.RemoveAll();
    m_entries.RemoveAll();
}

NTSTATUS CKzkInterfaceContainer::AddInterface(const GUID* guid, ULONG version, bool required, ULONG instance)
{
    if (guid == nullptr)
        return kKzkStatusInvalidParameters;
    // The entry keeps the pointer, not a copy of the GUID, so the caller's GUID must outlive the
    // entry. The object starts as null, which means not acquired yet.
    SKzkInterfaceEntry entry{guid, version, nullptr, static_cast<UCHAR>(required ? 1 : 0), instance};
    return m_entries.Append(entry) ? STATUS_SUCCESS : kKzkStatusAddListItemError;
}

IKzkInterface* CKzkInterfaceContainer::QueryInterface(REFGUID guid)
{
    for (auto* node = m_entries.Head(); node != nullptr; node = node->next) {
        if (std::memcmp(node->payload.guid, &guid, sizeof(GUID)) == 0) {
            // The first entry with this GUID decides, even while its object is still null. A
            // returned object carries a new reference that the caller must release.
            IKzkInterface* object = node->payload.object;
            if (object != nullptr)
                object->AddRef();
            return object;
        }
    }
    return nullptr;
}

IKzkInterface* CKzkInterfaceContainer::QueryInterface(REFGUID guid, bool matchInstance, ULONG instance)
{
    for (auto* node = m_entries.Head(); node != nullptr; node = node->next) {
        if (std::memcmp(node->payload.guid, &guid, sizeof(GUID)) != 0)
            continue;
        // With entries for instances 0 and 1 under one GUID, asking for instance 1 skips the first
        // entry; without matchInstance the first one is taken.
        if (matchInstance && node->payload.instance != instance)
            continue;
        IKzkInterface* object = node->payload.object;
        if (object != nullptr)
            object->AddRef();
        return object;
    }
    return nullptr;
}

NTSTATUS CKzkInterfaceContainer::AddClient(CKzkInterfaceClient* client)
{
    if (client == nullptr)
        return kKzkStatusInvalidParameters;
    NTSTATUS status = m_clients.Add(client);
    if (!NT_SUCCESS(status))
        return status;
    // A client that joins late gets the callbacks it missed, in the usual order: started first,
    // then acquired.
    if (m_started) {
        status = client->OnContainerStarted();
        if (!NT_SUCCESS(status))
            return status;
        if (m_acquired) {
            status = client->OnInterfacesAcquired();
            if (!NT_SUCCESS(status))
                return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CKzkInterfaceContainer::Start()
{
    m_started = 1;
    for (auto* node = m_clients.Head(); node != nullptr; node = node->next) {
        NTSTATUS status = static_cast<CKzkInterfaceClient*>(node->payload)->OnContainerStarted();
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

bool CKzkInterfaceContainer::AcquireInterfaces(CKzkDevCom* devCom, bool fromPeer)
{
    if (devCom == nullptr)
        return false;
    for (auto* node = m_entries.Head(); node != nullptr; node = node->next) {
        SKzkInterfaceEntry& entry = node->payload;
        // Entries filled by an earlier call are kept, so a repeated call asks only for what is
        // still absent.
        if (entry.object != nullptr)
            continue;
        IKzkInterface* object = nullptr;
        if (devCom->GetPeerInterface(*entry.guid, static_cast<USHORT>(entry.version), &object, entry.instance,
                                     fromPeer))
            entry.object = object;
        else if (entry.required) {
            m_debug.Print(2, "AcquireInterfaces | a required interface is not available");
            // Objects obtained before this point stay in their entries, for a later attempt or for
            // ReleaseInterfaces to drop. An optional interface that is absent just leaves its
            // entry null.
            return false;
        }
    }
    m_acquired = 1;
    for (auto* node = m_clients.Head(); node != nullptr; node = node->next)
        static_cast<CKzkInterfaceClient*>(node->payload)->OnInterfacesAcquired();
    return true;
}

void CKzkInterfaceContainer::ReleaseInterfaces()
{
    // Clients are told first, while the objects are still referenced, so they can stop using them
    // before the references go.
    for (auto* node = m_clients.Head(); node != nullptr; node = node->next)
        static_cast<CKzkInterfaceClient*>(node->payload)->OnInterfacesReleased();
    for (auto* node = m_entries.Head(); node != nullptr; node = node->next) {
        if (node->payload.object != nullptr) {
            node->payload.object->Release();
            node->payload.object = nullptr;
        }
    }
    m_acquired = 0;
}
