// Event services by handle: creating and opening events (named ones in the shared
// object namespace), setting and clearing them, and the security call that the
// namespace accepts without keeping.
#include "ex/objects.h"
#include "ke/irql.h"
#include "ke/named_events.h"
#include "kzwdm/zw.h"
#include "kzwin/error.h"
#include "kzwin/handles.h"
#include "kzwin/sync.h"

namespace {

// Events are made or found here and handed to the caller as handles; set and clear go the other
// way, from a handle to a referenced object that is released before returning. A named event is
// first created or opened through the Win32 event calls and its handle is passed to
// NewEventObject, while an unnamed one passes null there. Creating and opening both end in Insert,
// which drops the creator's reference whether or not the insertion worked, so the event pointer
// must not be used after it.
NTSTATUS Insert(PKEVENT event, ACCESS_MASK access, PHANDLE eventHandle)
{
    const NTSTATUS status = KzObInsertObject(event, access, eventHandle);
    ObDereferenceObject(event);
    return status;
}

NTSTATUS NameOf(POBJECT_ATTRIBUTES objectAttributes, std::u16string* name)
{
    // Names relative to a directory handle are not supported, so these are refused before the name
    // is looked at.
    if (objectAttributes->RootDirectory)
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    *name = kzwdm::SharedEventName(objectAttributes->ObjectName);
    // An empty string is how SharedEventName's result is read as a failure here, so a successful
    // status goes with a non-empty name.
    return name->empty() ? STATUS_OBJECT_PATH_NOT_FOUND : STATUS_SUCCESS;
}

// On success the caller owns one reference and must release it, as ZwSetEvent and ZwClearEvent do.
// On failure there is nothing to release.
NTSTATUS ReferenceEvent(HANDLE eventHandle, const char* routine, PKEVENT* event)
{
    kzwdm::RequireIrqlAtMost(PASSIVE_LEVEL, routine, "called");
    PVOID object = nullptr;
    const NTSTATUS status =
        ObReferenceObjectByHandle(eventHandle, EVENT_MODIFY_STATE, *ExEventObjectType, KernelMode, &object, nullptr);
    *event = static_cast<PKEVENT>(object);
    return status;
}

} // namespace

NTSTATUS NTAPI ZwCreateEvent(PHANDLE eventHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                             EVENT_TYPE eventType, BOOLEAN initialState)
{
    kzwdm::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwCreateEvent", "called");
    if (!eventHandle)
        return STATUS_INVALID_PARAMETER_1;
    *eventHandle = nullptr;
    // Checked before anything is created, so a bad type has nothing to undo.
    if (eventType != NotificationEvent && eventType != SynchronizationEvent)
        return STATUS_INVALID_PARAMETER_4;
    PKEVENT event = nullptr;
    // Only a missing name pointer makes an unnamed event. A name string that is present but empty
    // goes on to NameOf.
    if (!objectAttributes || !objectAttributes->ObjectName) {
        const NTSTATUS status = kzwdm::NewEventObject(nullptr, eventType, initialState, &event);
        return NT_SUCCESS(status) ? Insert(event, desiredAccess, eventHandle) : status;
    }
    std::u16string name;
    NTSTATUS status = NameOf(objectAttributes, &name);
    if (!NT_SUCCESS(status))
        return status;
    // The second argument is manual reset: true for a notification event, which stays set until
    // cleared, and false for a synchronization event, which resets after releasing one waiter.
    HANDLE shared = CreateEventW(nullptr, eventType == NotificationEvent, initialState, name.c_str());
    // ERROR_INVALID_HANDLE is CreateEventW's way of saying that the name belongs to another kind
    // of object.
    if (!shared)
        return GetLastError() == ERROR_INVALID_HANDLE ? STATUS_OBJECT_TYPE_MISMATCH : STATUS_INSUFFICIENT_RESOURCES;
    // CreateEventW succeeds with a handle to the existing event when the name is taken, so only
    // the last error tells the cases apart, and it must be read before another call changes it.
    // Closing this handle leaves the other holder's event as it was.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(shared);
        return STATUS_OBJECT_NAME_COLLISION;
    }
    status = kzwdm::NewEventObject(shared, eventType, initialState, &event);
    return NT_SUCCESS(status) ? Insert(event, desiredAccess, eventHandle) : status;
}

NTSTATUS NTAPI ZwOpenEvent(PHANDLE eventHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes)
{
    kzwdm::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwOpenEvent", "called");
    if (!eventHandle)
        return STATUS_INVALID_PARAMETER_1;
    *eventHandle = nullptr;
    // Unlike creation, opening needs a name, since there is nothing else to find the event by.
    if (!objectAttributes || !objectAttributes->ObjectName)
        return STATUS_OBJECT_NAME_INVALID;
    std::u16string name;
    NTSTATUS status = NameOf(objectAttributes, &name);
    if (!NT_SUCCESS(status))
        return status;
    HANDLE shared = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
    if (!shared)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_TYPE_MISMATCH;
    // The namespace does not say how the event resets; it is described as a
    // notification event, which only the state a read reports depends on.
    PKEVENT event = nullptr;
    status = kzwdm::NewEventObject(shared, NotificationEvent, FALSE, &event);
    return NT_SUCCESS(status) ? Insert(event, desiredAccess, eventHandle) : status;
}

NTSTATUS NTAPI ZwSetEvent(HANDLE eventHandle, PLONG previousState)
{
    PKEVENT event = nullptr;
    const NTSTATUS status = ReferenceEvent(eventHandle, "ZwSetEvent", &event);
    if (!NT_SUCCESS(status))
        return status;
    // The increment of 0 gives waiters no priority boost, and FALSE says that no wait call follows
    // directly. The returned state is the one before the set, and the caller may pass null if it
    // does not want it.
    const LONG previous = KeSetEvent(event, 0, FALSE);
    if (previousState)
        *previousState = previous;
    ObDereferenceObject(event);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ZwClearEvent(HANDLE eventHandle)
{
    PKEVENT event = nullptr;
    const NTSTATUS status = ReferenceEvent(eventHandle, "ZwClearEvent", &event);
    if (!NT_SUCCESS(status))
        return status;
    KeClearEvent(event);
    ObDereferenceObject(event);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ZwSetSecurityObject(HANDLE handle, SECURITY_INFORMATION securityInformation,
                                   PSECURITY_DESCRIPTOR securityDescriptor)
{
    kzwdm::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwSetSecurityObject", "called");
    // The reference only proves that the handle names an object, of whatever type, and is dropped
    // at once because nothing is stored on it. A bad handle is therefore reported ahead of bad
    // security arguments.
    PVOID object = kzwdm::ReferenceHandle(handle, nullptr);
    if (!object)
        return STATUS_INVALID_HANDLE;
    ObDereferenceObject(object);
    if (securityInformation == 0)
        return STATUS_INVALID_PARAMETER_2;
    if (!securityDescriptor || !RtlValidSecurityDescriptor(securityDescriptor))
        return STATUS_INVALID_SECURITY_DESCR;
    return STATUS_SUCCESS;
}
