// Device interfaces, callback objects and peers of a framework device.
#include "KzkDevCom.h"

#include <cstdio>
#include <cstring>

#include "KzkBusBuild.h"
#include "KzkDevice.h"
#include "KzkRegistry.h"

namespace {

// The work item that signals a callback object after an interface arrival.
struct SKzkArrivalWork {
    // Freed by ArrivalWorkItem itself, at the end of its run.
    PIO_WORKITEM item;
    // Carries a reference of its own, taken before queueing and dropped after the signal.
    PCALLBACK_OBJECT callback;
    // A copy by value, so the work item does not need the interface record any more.
    SKzkInterfaceNotification notification;
};

// The target must hold maximum + 1 characters, as the terminator is written behind the last one
// copied.
void CopyLink(WCHAR* target, const WCHAR* source, ULONG maximum)
{
    ULONG length = KzkWideLength(source, maximum);
    std::memcpy(target, source, length * sizeof(WCHAR));
    target[length] = 0;
}

void InitLinkString(UNICODE_STRING* string, const WCHAR* link)
{
    // Nothing is copied: the string points into the caller's buffer, which must outlive it. The
    // lengths are in bytes and leave out the terminator.
    string->Buffer = const_cast<WCHAR*>(link);
    string->Length = static_cast<USHORT>(KzkWideLength(link, kKzkLinkLength) * sizeof(WCHAR));
    string->MaximumLength = string->Length;
}

bool LinksEqual(const WCHAR* a, const WCHAR* b)
{
    UNICODE_STRING left;
    UNICODE_STRING right;
    InitLinkString(&left, a);
    InitLinkString(&right, b);
    // TRUE makes the comparison ignore case, so two spellings of one link count as equal.
    return RtlEqualUnicodeString(&left, &right, TRUE) != FALSE;
}

// Reads the board identity values of an open device key.
void ReadIdentity(CKzkRegistryKey& key, CKzkStringBuffer* boardName, ULONG* boardNumber, CKzkStringBuffer* deviceName,
                  ULONG* deviceNumber)
{
    // A null output skips its value, and a name that the key lacks leaves its output untouched.
    // Both names pass through the same two buffers, which works because Assign is called before
    // the second query reuses them.
    WCHAR text[kKzkBoardNameLength + 1];
    char narrow[kKzkBoardNameLength + 1];
    if (boardName != nullptr && key.QueryString(u"BoardName", text, kKzkBoardNameLength + 1)) {
        KzkWideToNarrow(text, kKzkBoardNameLength, narrow, kKzkBoardNameLength);
        boardName->Assign(narrow);
    }
    if (deviceName != nullptr && key.QueryString(u"DeviceName", text, kKzkBoardNameLength + 1)) {
        KzkWideToNarrow(text, kKzkBoardNameLength, narrow, kKzkBoardNameLength);
        deviceName->Assign(narrow);
    }
    if (boardNumber != nullptr)
        key.QueryDword(u"BoardNumber", boardNumber);
    if (deviceNumber != nullptr)
        key.QueryDword(u"DeviceNumber", deviceNumber);
}

bool IsSucceededState(NTSTATUS status)
{
    // Enabling an enabled link or disabling a disabled one leaves the wanted state.
    return NT_SUCCESS(status) || status == STATUS_OBJECT_NAME_NOT_FOUND;
}

} // namespace

CKzkDevCom::CKzkDevCom(CKzkDebugManager* manager)
    : m_devComDebug(manager, "DevCom"), m_comLock(keKzkLockMutex), m_required(KzkNonPagedAllocator()),
      m_published(KzkNonPagedAllocator())
{
}

CKzkDevCom::~CKzkDevCom()
{
    Release(true, true);
}

bool CKzkDevCom::Initialize(PDEVICE_OBJECT fdo, PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT pdo,
                            PDRIVER_OBJECT driverObject)
{
    // The pointers are stored before the key is opened, so they are set even when the method
    // returns false. The identity read below enters the callback names and the peer comparison, so
    // this must run before RegisterInterface and Start.
    m_comFdo = fdo;
    m_comLower = lowerDevice;
    m_comPdo = pdo;
    m_comDriver = driverObject;
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &handle)))
        return false;
    CKzkRegistryKey key;
    key.AttachHandle(handle);
    ReadIdentity(key, &m_boardName, &m_boardNumber, &m_deviceName, &m_deviceNumber);
    return true;
}

// Publisher and consumer meet by building the same name from the GUID and their board number:
// board 3 gives a name ending in "_3", so other boards use other objects. On success the record
// holds a reference that ReleaseRecord, or the caller if it drops the record, must give back.
bool CKzkDevCom::CreateCallback(SKzkInterfaceRecord* record)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        return false;
    // "\Callback\{GUID}_<board number>"
    char name[80];
    // The longest name has 10 + 38 + 1 + 10 = 59 characters, which fits the 80.
    const GUID& g = record->guid;
    std::snprintf(name, sizeof(name), "\\Callback\\{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}_%u",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7], static_cast<unsigned>(m_boardNumber));
    WCHAR wide[80];
    UNICODE_STRING objectName;
    KzkNarrowToCounted(name, wide, 79, &objectName);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE | OBJ_PERMANENT, nullptr, nullptr);
    // The first TRUE creates the object if it does not exist and opens it otherwise, so either
    // side may come first. The second lets several consumers register on it.
    return NT_SUCCESS(ExCreateCallback(&record->callback, &attributes, TRUE, TRUE));
}

// Only prepares the interface: it becomes visible to others when SetPublishedState enables it. The
// record keeps the object pointer without adding a reference, so the publisher must keep the
// object alive while the record is listed.
bool CKzkDevCom::RegisterInterface(REFGUID guid, USHORT version, IKzkInterface* object, PVOID context,
                                   ULONG instance)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL || m_comPdo == nullptr)
        return false;
    // The interface belongs to this device's own physical device object, for a child of
    // a bus as for any other device.
    UNICODE_STRING link = {0, 0, nullptr};
    if (!NT_SUCCESS(IoRegisterDeviceInterface(m_comPdo, &guid, nullptr, &link)))
        return false;
    SKzkInterfaceRecord record;
    std::memset(&record, 0, sizeof(record));
    ULONG length = link.Length / sizeof(WCHAR);
    if (length > kKzkLinkLength)
        length = kKzkLinkLength;
    std::memcpy(record.link, link.Buffer, length * sizeof(WCHAR));
    record.link[length] = 0;
    // The system allocated this string. It is freed right after the copy, so the failure returns
    // below need not deal with it.
    RtlFreeUnicodeString(&link);
    record.guid = guid;
    if (!CreateCallback(&record))
        return false;

    CKzkLockGuard guard(m_comLock);
    // One record per GUID listens for arrivals, and only if it has an object. When a second
    // instance of the same GUID is registered, it finds the first one's flag and gets notify 0.
    // Search and append share one lock hold, so two registrations cannot both become the listener.
    bool listening = false;
    for (auto* node = m_published.Head(); node != nullptr; node = node->next)
        listening = listening || (node->payload.notify && node->payload.guid == guid);
    record.notify = object != nullptr && !listening ? 1 : 0;
    record.version = version;
    record.instance = instance;
    record.object = object;
    record.context = context;
    // The list stores a copy of the record. If that fails, nothing else owns the callback
    // reference, so it goes back here.
    if (!m_published.Append(record)) {
        ObDereferenceObject(record.callback);
        return false;
    }
    return true;
}

bool CKzkDevCom::Start(CKzkDeviceBase* owner, const GUID* guids, ULONG count)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        return false;
    // Set before any callback is registered, since OnCallback calls the owner through this
    // pointer.
    m_owner = owner;
    // A start that follows a start without a stop begins its waits afresh.
    Release(true, false);
    {
        CKzkLockGuard guard(m_comLock);
        // Release has just set this flag, and OnCallback ignores everything while it stands, so it
        // must be cleared before the registrations below.
        m_releasing = 0;
    }
    // With nothing to wait for, the owner is ready at once and is told so within this call.
    if (count == 0 || guids == nullptr) {
        owner->OnInterfacesReady();
        return true;
    }
    {
        CKzkLockGuard guard(m_comLock);
        // All records are listed before the first callback is registered. Were both done in one
        // loop, OnCallback could find the first record bound, see no others and report the device
        // ready too early. After a failure the records made so far stay listed until the next
        // Start or the destructor releases them.
        for (ULONG i = 0; i < count; ++i) {
            SKzkInterfaceRecord record;
            std::memset(&record, 0, sizeof(record));
            record.guid = guids[i];
            if (!CreateCallback(&record))
                return false;
            if (!m_required.Append(record)) {
                ObDereferenceObject(record.callback);
                return false;
            }
        }
    }
    for (auto* node = m_required.Head(); node != nullptr; node = node->next) {
        SKzkInterfaceRecord& record = node->payload;
        record.registration = ExRegisterCallback(record.callback, &CKzkDevCom::OnCallback, this);
        if (record.registration == nullptr)
            return false;
        // Publishers present already answer through their enabled interfaces.
        SKzkInterfaceNotification query;
        // The zeroed link is what makes this a query: OnCallback passes it on empty, and FindPeer
        // then searches the enabled interfaces instead of opening one link. ExNotifyCallback runs
        // the callbacks before it returns, so OnInterfacesReady may come while Start is still
        // running.
        std::memset(&query, 0, sizeof(query));
        query.interfaceGuid = record.guid;
        query.eventGuid = GUID_KzkInterfaceAvailable;
        ExNotifyCallback(record.callback, &query, nullptr);
    }
    return true;
}

void CKzkDevCom::OnCallback(PVOID context, PVOID argument1, PVOID)
{
    auto* self = static_cast<CKzkDevCom*>(context);
    auto* notification = static_cast<SKzkInterfaceNotification*>(argument1);
    if (self == nullptr || notification == nullptr)
        return;
    // The lock stays held through the owner's OnInterfacesReady and OnInterfacesLost, so these run
    // as lock holders. SetPublishedState checks for this case before it waits.
    CKzkLockGuard guard(self->m_comLock);
    if (self->m_releasing)
        return;
    bool available = notification->eventGuid == GUID_KzkInterfaceAvailable;
    for (auto* node = self->m_required.Head(); node != nullptr; node = node->next) {
        SKzkInterfaceRecord& record = node->payload;
        if (record.guid != notification->interfaceGuid)
            continue;
        if (available) {
            // The callback object is shared, so a query sent by another consumer of the same board
            // arrives here too. Returning for a bound record keeps its peer reference from being
            // overwritten and the owner from being told again.
            if (record.bound)
                return;
            CopyLink(record.link, notification->link, kKzkLinkLength);
            record.bound = self->FindPeer(record.guid, record.link, &record.peerDevice, &record.peerFile) ? 1 : 0;
        } else {
            record.bound = 0;
        }
    }
    // Readiness is judged over the whole list after each change. With two required GUIDs, binding
    // the first leaves this false; binding the second makes it true and calls the owner.
    bool all = true;
    for (auto* node = self->m_required.Head(); node != nullptr; node = node->next)
        all = all && node->payload.bound;
    if (all) {
        self->m_ready = 1;
        self->m_owner->OnInterfacesReady();
        return;
    }
    if (self->m_ready)
        self->m_owner->OnInterfacesLost();
    // An unbound record lets its peer go, whether the device was ready or not: a kept
    // reference would keep the peer's stack open and refuse its removal.
    for (auto* node = self->m_required.Head(); node != nullptr; node = node->next) {
        // This comes after OnInterfacesLost has returned, so the owner can still reach the peer
        // while it winds down.
        SKzkInterfaceRecord& record = node->payload;
        if (!record.bound && record.peerFile != nullptr) {
            ObDereferenceObject(record.peerFile);
            record.peerFile = nullptr;
            record.peerDevice = nullptr;
        }
    }
}

// Opens the device behind a link and reads its identity from the registry. On success the file
// object carries the reference that keeps the peer open: the caller must dereference the file, not
// the device. Without a file argument the reference is dropped at once, and nothing holds the
// returned device.
bool CKzkDevCom::OpenPeer(const WCHAR* link, CKzkStringBuffer* boardName, ULONG* boardNumber,
                          CKzkStringBuffer* deviceName, ULONG* deviceNumber, PDEVICE_OBJECT* device,
                          PFILE_OBJECT* file)
{
    if (link == nullptr || link[0] == 0)
        return false;
    UNICODE_STRING name;
    InitLinkString(&name, link);
    PFILE_OBJECT fileObject = nullptr;
    PDEVICE_OBJECT deviceObject = nullptr;
    if (!NT_SUCCESS(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &fileObject, &deviceObject)))
        return false;
    // The registry call needs a physical device object. That is the one the file object was opened
    // on, whereas deviceObject is the top of the peer's stack.
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(
            IoOpenDeviceRegistryKey(fileObject->DeviceObject, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &handle))) {
        ObDereferenceObject(fileObject);
        return false;
    }
    CKzkRegistryKey key;
    key.AttachHandle(handle);
    // Cleared first because ReadIdentity assigns a name only when the key has it; a leftover from
    // an earlier call could otherwise pass for the peer's.
    if (boardName != nullptr)
        boardName->Clear();
    if (deviceName != nullptr)
        deviceName->Clear();
    if (boardNumber != nullptr)
        *boardNumber = 0;
    if (deviceNumber != nullptr)
        *deviceNumber = 0;
    ReadIdentity(key, boardName, boardNumber, deviceName, deviceNumber);
    if (device != nullptr)
        *device = deviceObject;
    if (file != nullptr)
        *file = fileObject;
    else
        ObDereferenceObject(fileObject);
    return true;
}

// Finds the device that offers the GUID on this device's own board. A given link is the only
// candidate tested; with a null or empty link the enabled interfaces are tried in turn until one
// matches. On success the caller owns the file reference.
bool CKzkDevCom::FindPeer(REFGUID guid, const WCHAR* link, PDEVICE_OBJECT* device, PFILE_OBJECT* file)
{
    auto matches = [&](const WCHAR* candidate) {
        CKzkFixedString<kKzkBoardNameLength> boardName;
        CKzkFixedString<kKzkBoardNameLength> deviceName;
        ULONG boardNumber = 0;
        ULONG deviceNumber = 0;
        PDEVICE_OBJECT peerDevice = nullptr;
        PFILE_OBJECT peerFile = nullptr;
        if (!OpenPeer(candidate, &boardName, &boardNumber, &deviceName, &deviceNumber, &peerDevice, &peerFile))
            return false;
        // A peer has the same board name and number and the device number 0. For a device of board
        // 2, a candidate of board 2 with device number 1 is turned down, as is one of board 3.
        if (boardNumber == m_boardNumber && std::strcmp(boardName.GetBuffer(), m_boardName.GetBuffer()) == 0 &&
            deviceNumber == 0) {
            if (device != nullptr)
                *device = peerDevice;
            if (file != nullptr)
                *file = peerFile;
            else
                ObDereferenceObject(peerFile);
            return true;
        }
        // A candidate that does not match gives its reference back, and the outputs are nulled so
        // that no pointer without a reference remains. If OpenPeer itself fails, the outputs keep
        // what they held.
        ObDereferenceObject(peerFile);
        if (device != nullptr)
            *device = nullptr;
        if (file != nullptr)
            *file = nullptr;
        return false;
    };
    if (link != nullptr && link[0] != 0)
        return matches(link);
    PWSTR list = nullptr;
    if (!NT_SUCCESS(IoGetDeviceInterfaces(&guid, nullptr, 0, &list)) || list == nullptr)
        return false;
    bool found = false;
    // The multi-string is scanned for at most 10000 characters.
    const ULONG limit = 10000;
    // The position moves past each string and its terminator: links of 50 and 60 characters start
    // at 0 and 51, and the empty string at 112 ends the list.
    ULONG position = 0;
    while (!found && position < limit && list[position] != 0) {
        ULONG length = KzkWideLength(list + position, limit - position);
        // A string that reaches the limit has no terminator within it, so it is not used.
        if (position + length >= limit)
            break;
        // A longer link is passed over and not shortened, since a shortened name would not be the
        // name of this interface.
        if (length <= kKzkLinkLength) {
            WCHAR candidate[kKzkLinkLength + 1];
            CopyLink(candidate, list + position, kKzkLinkLength);
            found = matches(candidate);
        }
        position += length + 1;
    }
    ExFreePool(list);
    return found;
}

// Asks either the lower device of the own stack or, with fromPeer, the matching device of the same
// board. The object comes back with a reference that the caller must release.
bool CKzkDevCom::GetPeerInterface(REFGUID guid, USHORT version, IKzkInterface** object, ULONG instance,
                                  bool fromPeer)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL || object == nullptr)
        return false;
    *object = nullptr;
    PDEVICE_OBJECT target = m_comLower;
    PFILE_OBJECT peerFile = nullptr;
    // The audio bus asks every interface as instance 0, whatever instance the caller names.
    if (KzkGetBusBuild() == keKzkBusBuildAudio)
        instance = 0;
    // The audio bus has already turned the instance into 0 above, so there this check passes for
    // every caller; on other buses a peer is asked for instance 0 only.
    if (fromPeer) {
        if (instance != 0)
            return false;
        // The link is copied under the lock and used after it, so the list is not locked while
        // FindPeer opens devices. It stays empty when the GUID is not a required one or has no
        // link yet, and FindPeer then searches.
        WCHAR link[kKzkLinkLength + 1];
        link[0] = 0;
        {
            CKzkLockGuard guard(m_comLock);
            for (auto* node = m_required.Head(); node != nullptr; node = node->next) {
                if (node->payload.guid == guid) {
                    CopyLink(link, node->payload.link, kKzkLinkLength);
                    break;
                }
            }
        }
        PDEVICE_OBJECT peer = nullptr;
        if (!FindPeer(guid, link, &peer, &peerFile))
            return false;
        // The own lower device does not count as a peer; callers reach it with fromPeer false.
        if (peer == m_comLower) {
            ObDereferenceObject(peerFile);
            return false;
        }
        target = peer;
    }
    bool result = target != nullptr && QueryInterfaceFrom(target, guid, version, object, instance);
    // The file reference has kept the peer open during the query. It can go now, because an
    // interface that was returned carries its own reference.
    if (peerFile != nullptr)
        ObDereferenceObject(peerFile);
    return result;
}

bool CKzkDevCom::QueryInterfaceFrom(PDEVICE_OBJECT target, REFGUID guid, USHORT version, IKzkInterface** object,
                                    ULONG instance)
{
    if (target == nullptr || object == nullptr)
        return false;
    PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
    if (irp == nullptr)
        return false;
    SKzkQueryInterfaceRecord record;
    std::memset(&record, 0, sizeof(record));
    record.guid = guid;
    record.version = version;
    record.instance = instance;
    // The answer travels in the record behind InterfaceSpecificData, not in the usual Interface
    // pointer, which is null. The record and the event live on this stack, which is sound only
    // because the method does not return before the request has finished.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &record.guid;
    next->Parameters.QueryInterface.Size = 8;
    next->Parameters.QueryInterface.Version = version;
    next->Parameters.QueryInterface.Interface = nullptr;
    next->Parameters.QueryInterface.InterfaceSpecificData = &record;
    // PnP requests have to start with this status: drivers that do not know the request pass it on
    // unchanged, so an unanswered query ends as a failure.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    irp->RequestorMode = KernelMode;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager's completion work, so the request
    // still belongs to this method, which reads its status and frees it.
    IoSetCompletionRoutine(
        irp,
        [](PDEVICE_OBJECT, PIRP, PVOID context) -> NTSTATUS {
            KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &event, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(target, irp);
    // Without STATUS_PENDING the return value is already the final status, and the event need not
    // be waited for.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = irp->IoStatus.Status;
    }
    IoFreeIrp(irp);
    // A success status alone is not enough: a driver may complete the query without filling in the
    // record.
    if (record.object == nullptr)
        return false;
    if (!NT_SUCCESS(status)) {
        // An answer the stack then failed is not kept: its reference goes back.
        record.object->Release();
        return false;
    }
    *object = record.object;
    return true;
}

bool CKzkDevCom::AnswerQueryInterface(SKzkQueryInterfaceRecord* request)
{
    // An object already present means that another driver has answered; its reference must not be
    // overwritten.
    if (request == nullptr || request->object != nullptr)
        return false;
    CKzkLockGuard guard(m_comLock);
    for (auto* node = m_published.Head(); node != nullptr; node = node->next) {
        SKzkInterfaceRecord& record = node->payload;
        // GUID, instance and version must all match exactly, so a newer version does not serve a
        // request for an older one.
        if (record.guid == request->guid && record.object != nullptr && record.instance == request->instance &&
            record.version == request->version) {
            request->object = record.object;
            // The reference is added under the lock, before the record can be removed. It belongs
            // to the asker, as QueryInterfaceFrom shows when it releases an answer that it does
            // not keep.
            record.object->AddRef();
            return true;
        }
    }
    return false;
}

void CKzkDevCom::Notify(SKzkInterfaceRecord* record, REFGUID event)
{
    SKzkInterfaceNotification notification;
    std::memset(&notification, 0, sizeof(notification));
    CopyLink(notification.link, record->link, kKzkLinkLength);
    notification.interfaceGuid = record->guid;
    notification.eventGuid = event;
    // The callbacks run before this returns, so the notification may live on the stack.
    ExNotifyCallback(record->callback, &notification, nullptr);
}

// Enables or disables the published interfaces in list order and stops at the first that fails;
// those already switched keep their new state.
bool CKzkDevCom::SetPublishedState(bool enable)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        return false;
    // Notification entries are unregistered after the lock is released: the unregistration
    // waits for a running arrival routine, which itself takes the lock.
    PVOID leaving[8];
    ULONG leavingCount = 0;
    bool result = true;
    {
        CKzkLockGuard guard(m_comLock);
        for (auto* node = m_published.Head(); node != nullptr && result; node = node->next) {
            SKzkInterfaceRecord& record = node->payload;
            UNICODE_STRING link;
            InitLinkString(&link, record.link);
            NTSTATUS status = IoSetDeviceInterfaceState(&link, enable ? TRUE : FALSE);
            if (!IsSucceededState(status)) {
                result = false;
                break;
            }
            // A record without an object is switched on or off but takes no part in the
            // notifications.
            if (record.object == nullptr)
                continue;
            if (enable) {
                // The interface is enabled before the listener is registered; the flag for
                // existing interfaces makes the system report it all the same. The null test keeps
                // a repeated enable from registering twice.
                if (record.notify && record.pnpEntry == nullptr) {
                    status = IoRegisterPlugPlayNotification(
                        EventCategoryDeviceInterfaceChange, PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES,
                        &record.guid, m_comDriver, &CKzkDevCom::OnInterfaceArrival, this, &record.pnpEntry);
                    if (!NT_SUCCESS(status)) {
                        if (record.pnpEntry != nullptr && leavingCount < 8)
                            leaving[leavingCount++] = record.pnpEntry;
                        record.pnpEntry = nullptr;
                        result = false;
                    }
                }
            } else {
                if (record.notify && record.pnpEntry != nullptr) {
                    // Eight entries can be put off until the lock is free. Any further one is
                    // unregistered at once, by the call that does not wait, because the lock is
                    // still held.
                    if (leavingCount < 8)
                        leaving[leavingCount++] = record.pnpEntry;
                    else
                        IoUnregisterPlugPlayNotification(record.pnpEntry);
                    record.pnpEntry = nullptr;
                }
                // The interface is already disabled at this point, so a consumer that searches
                // again on this notice does not find it.
                Notify(&record, GUID_KzkInterfaceGone);
            }
        }
    }
    // A caller that holds the lock still (a callback of this device telling it that an
    // interface went) cannot wait for an arrival routine blocked on that lock.
    bool mayWait = !m_comLock.IsOwnedByCurrentThread();
    for (ULONG i = 0; i < leavingCount; ++i) {
        if (mayWait)
            IoUnregisterPlugPlayNotificationEx(leaving[i]);
        else
            IoUnregisterPlugPlayNotification(leaving[i]);
    }
    return result;
}

NTSTATUS CKzkDevCom::OnInterfaceArrival(PVOID notificationStructure, PVOID context)
{
    auto* self = static_cast<CKzkDevCom*>(context);
    auto* notification = static_cast<PDEVICE_INTERFACE_CHANGE_NOTIFICATION>(notificationStructure);
    if (self == nullptr || notification == nullptr || notification->Event != GUID_DEVICE_INTERFACE_ARRIVAL ||
        notification->SymbolicLinkName == nullptr || notification->SymbolicLinkName->Buffer == nullptr)
        return STATUS_SUCCESS;
    WCHAR arrived[kKzkLinkLength + 1];
    // The name is a counted string and need not be terminated, so it is copied by its length, cut
    // to the buffer, and given a terminator.
    ULONG length = notification->SymbolicLinkName->Length / sizeof(WCHAR);
    if (length > kKzkLinkLength)
        length = kKzkLinkLength;
    std::memcpy(arrived, notification->SymbolicLinkName->Buffer, length * sizeof(WCHAR));
    arrived[length] = 0;

    CKzkLockGuard guard(self->m_comLock);
    for (auto* node = self->m_published.Head(); node != nullptr; node = node->next) {
        SKzkInterfaceRecord& record = node->payload;
        // The system reports arrivals of the interface class from all devices, so the link has to
        // be compared to pick out this device's own.
        if (record.guid != notification->InterfaceClassGuid || !record.notify || !LinksEqual(record.link, arrived))
            continue;
        auto* work = static_cast<SKzkArrivalWork*>(KzkAllocatePool(sizeof(SKzkArrivalWork)));
        if (work == nullptr)
            return STATUS_NO_MEMORY;
        // Queueing the item makes the system hold a reference to the device object until the
        // routine has returned.
        work->item = IoAllocateWorkItem(self->m_comFdo);
        if (work->item == nullptr) {
            KzkFreePool(work);
            return STATUS_NO_MEMORY;
        }
        std::memset(&work->notification, 0, sizeof(work->notification));
        CopyLink(work->notification.link, record.link, kKzkLinkLength);
        work->notification.interfaceGuid = record.guid;
        work->notification.eventGuid = GUID_KzkInterfaceAvailable;
        // The work item keeps the callback object alive even if the record goes first.
        work->callback = record.callback;
        ObReferenceObject(work->callback);
        // The signal is left to a system worker thread, so consumers' callbacks, which open this
        // device, run neither under this lock nor inside the PnP notification.
        IoQueueWorkItem(work->item, &CKzkDevCom::ArrivalWorkItem, DelayedWorkQueue, work);
        break;
    }
    return STATUS_SUCCESS;
}

void CKzkDevCom::ArrivalWorkItem(PDEVICE_OBJECT, PVOID context)
{
    auto* work = static_cast<SKzkArrivalWork*>(context);
    ExNotifyCallback(work->callback, &work->notification, nullptr);
    // The reference may go only after the signal. The work memory is freed last, since it holds
    // the pointers used here.
    ObDereferenceObject(work->callback);
    IoFreeWorkItem(work->item);
    KzkFreePool(work);
}

// Works on a copy already taken off its list and must be called without the lock, because the
// waits below would block on a callback that wants it. The object pointer is left alone, as
// RegisterInterface took no reference on it.
void CKzkDevCom::ReleaseRecord(SKzkInterfaceRecord* record, bool published)
{
    if (record->peerFile != nullptr) {
        ObDereferenceObject(record->peerFile);
        record->peerFile = nullptr;
    }
    if (record->registration != nullptr) {
        // Returns once no callback is running for this registration; only then may the reference
        // to the callback object go.
        ExUnregisterCallback(record->registration);
        record->registration = nullptr;
    }
    if (published && record->pnpEntry != nullptr) {
        IoUnregisterPlugPlayNotificationEx(record->pnpEntry);
        record->pnpEntry = nullptr;
    }
    if (record->callback != nullptr) {
        ObDereferenceObject(record->callback);
        record->callback = nullptr;
    }
}

void CKzkDevCom::Release(bool required, bool published)
{
    // Each record leaves its list under the lock and is released outside it: the
    // unregistrations wait for running callbacks, which take the lock themselves. While
    // the required records go, callbacks that still arrive change nothing.
    if (required) {
        CKzkLockGuard guard(m_comLock);
        // This stays set after the return, until a new Start clears it.
        m_releasing = 1;
    }
    // Starts again from the list head each round, because the lists may change while the lock is
    // free. Required records go first, then published ones, and the loop ends when the lists asked
    // for are empty.
    for (;;) {
        SKzkInterfaceRecord record;
        bool isPublished = false;
        {
            CKzkLockGuard guard(m_comLock);
            auto* node = required ? m_required.Head() : nullptr;
            if (node == nullptr && published) {
                node = m_published.Head();
                isPublished = node != nullptr;
            }
            if (node == nullptr)
                break;
            // The copy has to be made before Remove, after which the node may not be used.
            record = node->payload;
            if (isPublished)
                m_published.Remove(node);
            else
                m_required.Remove(node);
        }
        ReleaseRecord(&record, isPublished);
    }
}

bool CKzkDevCom::IsBound(REFGUID guid)
{
    CKzkLockGuard guard(m_comLock);
    // A GUID that was not passed to Start is not in this list and counts as not bound.
    for (auto* node = m_required.Head(); node != nullptr; node = node->next) {
        if (node->payload.guid == guid)
            return node->payload.bound != 0;
    }
    return false;
}
