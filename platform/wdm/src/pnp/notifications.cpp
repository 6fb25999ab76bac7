// PnP notification registrations and their delivery.
#include "pnp/notifications.h"

#include <algorithm>
#include <condition_variable>
#include <memory>

#include "pnp/device_tree.h"
#include "core/tls.h"

namespace kzwdm::pnp {

namespace {

// The list and any delivery in progress share ownership, so an entry outlives its unregistration
// while its routine runs. The raw address serves as the handle given to the driver. The dead and
// running fields change only under RegistrationLock; the rest is filled in before the entry joins
// the list and stays fixed.
struct Registration {
    IO_NOTIFICATION_EVENT_CATEGORY category;
    GUID classGuid;
    PDEVICE_OBJECT pdo; // target-device registrations: referenced
    PFILE_OBJECT file;
    PDRIVER_NOTIFICATION_CALLBACK_ROUTINE routine;
    PVOID context;
    bool dead = false;
    int running = 0;
};

std::mutex& RegistrationLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// One condition variable serves all registrations, so each waiter must test the count of its own
// entry after waking.
std::condition_variable& CallbackDone()
{
    static auto* done = new std::condition_variable;
    return *done;
}

std::vector<std::shared_ptr<Registration>>& Registrations()
{
    static auto* registrations = new std::vector<std::shared_ptr<Registration>>;
    return *registrations;
}

// The registration whose routine this thread is running, if there is one. Unregister uses it to
// recognise a routine that unregisters itself.
thread_local Registration* t_inCallback KZ_WDM_TLS = nullptr;

// Runs the routine unless the registration went meanwhile; false when it did.
bool Call(const std::shared_ptr<Registration>& r, PVOID notification, NTSTATUS* status)
{
    {
        std::lock_guard<std::mutex> lock(RegistrationLock());
        // Tested in the same lock scope that raises the count. Unregister therefore either sees
        // this call as running or has already marked the entry dead, with no gap between.
        if (r->dead)
            return false;
        ++r->running;
    }
    // Saved and restored because a routine may cause another delivery on the same thread.
    Registration* outer = t_inCallback;
    t_inCallback = r.get();
    // Called without the lock, so the routine is free to register or unregister notifications.
    const NTSTATUS result = r->routine(notification, r->context);
    t_inCallback = outer;
    if (status)
        *status = result;
    std::lock_guard<std::mutex> lock(RegistrationLock());
    --r->running;
    CallbackDone().notify_all();
    return true;
}

void DeliverInterfaceChange(const std::shared_ptr<Registration>& r, const GUID& classGuid, const std::u16string& link,
                            const GUID& event)
{
    // A private copy, since UNICODE_STRING needs a writable buffer. The text and the structure
    // live on this stack frame, so a routine must copy what it wants to keep.
    std::u16string text = link;
    UNICODE_STRING name;
    name.Buffer = text.data();
    // The length is in bytes and leaves out the terminator: 40 characters of two bytes give 80.
    name.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    name.MaximumLength = name.Length;
    DEVICE_INTERFACE_CHANGE_NOTIFICATION notification{};
    notification.Version = 1;
    notification.Size = sizeof notification;
    notification.Event = event;
    notification.InterfaceClassGuid = classGuid;
    notification.SymbolicLinkName = &name;
    Call(r, &notification, nullptr);
}

// Returns shared pointers, so callbacks can run without the lock while the list changes. A null
// class or device switches that filter off. Entries unregistered after this point are caught by
// the test in Call.
std::vector<std::shared_ptr<Registration>> Matching(IO_NOTIFICATION_EVENT_CATEGORY category, const GUID* classGuid,
                                                    PDEVICE_OBJECT pdo)
{
    std::lock_guard<std::mutex> lock(RegistrationLock());
    std::vector<std::shared_ptr<Registration>> out;
    for (const auto& r : Registrations()) {
        if (r->dead || r->category != category)
            continue;
        if (classGuid && !IsEqualGUID(r->classGuid, *classGuid))
            continue;
        if (pdo && r->pdo != pdo)
            continue;
        out.push_back(r);
    }
    return out;
}

NTSTATUS Unregister(PVOID entry, bool wait)
{
    std::shared_ptr<Registration> r;
    {
        std::unique_lock<std::mutex> lock(RegistrationLock());
        auto& all = Registrations();
        // The handle is only compared as an address and not followed, so an unknown or already
        // unregistered one gives an error.
        auto it = std::find_if(all.begin(), all.end(), [entry](const auto& p) { return p.get() == entry; });
        if (it == all.end())
            return STATUS_INVALID_PARAMETER;
        r = *it;
        all.erase(it);
        // Erasing hides the entry from later searches; the mark stops deliveries that already hold
        // a pointer to it.
        r->dead = true;
        // The wait releases the lock, which Call needs to lower the count. A routine unregistering
        // itself skips the wait, as it would otherwise wait for its own return.
        if (wait && t_inCallback != r.get())
            CallbackDone().wait(lock, [&r] { return r->running == 0; });
    }
    // Balances the reference taken at registration. It happens once, because a second call no
    // longer finds the entry, and outside the lock.
    if (r->pdo)
        ObDereferenceObject(r->pdo);
    return STATUS_SUCCESS;
}

// A target-device notification of the event for the registration's file.
TARGET_DEVICE_REMOVAL_NOTIFICATION TargetNotification(const GUID& event, PFILE_OBJECT file)
{
    TARGET_DEVICE_REMOVAL_NOTIFICATION notification{};
    notification.Version = 1;
    notification.Size = sizeof notification;
    notification.Event = event;
    notification.FileObject = file;
    return notification;
}

} // namespace

// The arguments are copied into the work item and listeners are looked up only when it runs.
// Callers may therefore hold InterfaceLock, and a listener registered in the meantime is told as
// well.
void QueueInterfaceChange(const GUID& classGuid, const std::u16string& link, const GUID& event)
{
    io::QueueWork(io::WorkQueue::System, [classGuid, link, event] {
        for (const auto& r : Matching(EventCategoryDeviceInterfaceChange, &classGuid, nullptr))
            DeliverInterfaceChange(r, classGuid, link, event);
    });
}

// Stops at the first refusal, leaving later listeners unasked. Sending the cancellation to those
// already asked is up to the caller, RemoveLocked.
NTSTATUS NotifyTargetQueryRemove(PDEVICE_OBJECT pdo)
{
    for (const auto& r : Matching(EventCategoryTargetDeviceChange, nullptr, pdo)) {
        TARGET_DEVICE_REMOVAL_NOTIFICATION notification = TargetNotification(GUID_TARGET_DEVICE_QUERY_REMOVE, r->file);
        NTSTATUS status = STATUS_SUCCESS;
        // A registration that went away before its call has no say, so it cannot veto the removal.
        if (Call(r, &notification, &status) && !NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

void NotifyTarget(PDEVICE_OBJECT pdo, const GUID& event)
{
    for (const auto& r : Matching(EventCategoryTargetDeviceChange, nullptr, pdo)) {
        TARGET_DEVICE_REMOVAL_NOTIFICATION notification = TargetNotification(event, r->file);
        Call(r, &notification, nullptr);
    }
}

} // namespace kzwdm::pnp

using namespace kzwdm;

NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY EventCategory, ULONG EventCategoryFlags,
                                        PVOID EventCategoryData, PDRIVER_OBJECT DriverObject,
                                        PDRIVER_NOTIFICATION_CALLBACK_ROUTINE CallbackRoutine, PVOID Context,
                                        PVOID* NotificationEntry)
{
    KzWdmRequireIrqlAtMost(PASSIVE_LEVEL, "IoRegisterPlugPlayNotification");
    if (!NotificationEntry)
        return STATUS_INVALID_PARAMETER;
    *NotificationEntry = nullptr;
    if (!CallbackRoutine)
        return STATUS_INVALID_PARAMETER_5;
    if (!DriverObject)
        return STATUS_INVALID_PARAMETER_4;
    // Built completely before it joins the list, so the early returns below leave nothing to undo.
    auto r = std::make_shared<pnp::Registration>();
    r->category = EventCategory;
    r->routine = CallbackRoutine;
    r->context = Context;
    switch (EventCategory) {
    case EventCategoryDeviceInterfaceChange:
        if (!EventCategoryData)
            return STATUS_INVALID_PARAMETER_3;
        // The class is copied, so the driver's GUID need not outlive this call.
        r->classGuid = *static_cast<const GUID*>(EventCategoryData);
        break;
    case EventCategoryTargetDeviceChange: {
        auto* file = static_cast<PFILE_OBJECT>(EventCategoryData);
        if (!file || KzObGetObjectType(file) != *IoFileObjectType)
            return STATUS_INVALID_PARAMETER_3;
        r->file = file;
        // Stored as the bottom device of the stack because the lifecycle code notifies by physical
        // device. The reference taken next keeps it from being freed until Unregister drops it.
        r->pdo = io::BottomOf(file->DeviceObject);
        ObReferenceObject(r->pdo);
        break;
    }
    default:
        return STATUS_INVALID_PARAMETER_1;
    }
    {
        std::lock_guard<std::mutex> lock(pnp::RegistrationLock());
        pnp::Registrations().push_back(r);
    }
    if (EventCategory == EventCategoryDeviceInterfaceChange &&
        (EventCategoryFlags & PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES)) {
        // Read after the registration joined the list. An interface enabled around this moment may
        // be reported twice, but it is not missed.
        const auto links = pnp::EnabledLinks(r->classGuid);
        // Delivered from the queue and not from within this call. The captured pointer keeps the
        // entry alive, and if it is unregistered first, Call skips the routine.
        io::QueueWork(io::WorkQueue::System, [r, links] {
            for (const auto& [link, classGuid] : links)
                pnp::DeliverInterfaceChange(r, classGuid, link, GUID_DEVICE_INTERFACE_ARRIVAL);
        });
    }
    *NotificationEntry = r.get();
    return STATUS_SUCCESS;
}

// Does not wait: a routine already running on another thread may still be using its context when
// this returns.
NTSTATUS IoUnregisterPlugPlayNotification(PVOID NotificationEntry)
{
    return pnp::Unregister(NotificationEntry, false);
}

// Waits until no call of the routine is running, except when called from that routine itself, so
// the context can be released afterwards. The wait is the reason for the PASSIVE_LEVEL
// requirement.
NTSTATUS IoUnregisterPlugPlayNotificationEx(PVOID NotificationEntry)
{
    KzWdmRequireIrqlAtMost(PASSIVE_LEVEL, "IoUnregisterPlugPlayNotificationEx");
    return pnp::Unregister(NotificationEntry, true);
}
