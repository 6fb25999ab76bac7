// Named events: the kernel's "\BaseNamedObjects\<name>" is the shared namespace's
// "Global\<name>", so an event a driver creates is the one user mode opens.
#include "ke/named_events.h"

#include "ke/irql.h"
#include "kzwdm/zw.h"
#include "kzwin/handles.h"
#include "kzwin/strings.h"
#include "kzwin/sync.h"

namespace {

// The event object owns its shared handle, so the handle is closed with it. A private event has a
// null Shared and nothing to close.
void DeleteEvent(PVOID object)
{
    auto* event = static_cast<PKEVENT>(object);
    if (event->Header.Shared)
        CloseHandle(static_cast<HANDLE>(event->Header.Shared));
}

OBJECT_TYPE g_eventType{"Event", DeleteEvent};
POBJECT_TYPE g_eventTypePointer = &g_eventType;

constexpr std::u16string_view kDirectory = u"\\BaseNamedObjects\\";

PKEVENT CreateNamed(PUNICODE_STRING eventName, PHANDLE eventHandle, EVENT_TYPE type, const char* routine)
{
    kzwdm::RequireIrqlAtMost(PASSIVE_LEVEL, routine, "called");
    // The handle is what keeps the event alive for the caller once the creation reference is
    // dropped below, so a place to store it is required.
    if (!eventHandle)
        return nullptr;
    *eventHandle = nullptr;
    const std::u16string name = kzwdm::SharedEventName(eventName);
    if (name.empty())
        return nullptr;
    // Created signalled; an existing event is opened as it is.
    HANDLE shared = CreateEventW(nullptr, type == NotificationEvent, TRUE, name.c_str());
    if (!shared)
        return nullptr;
    PKEVENT event = nullptr;
    // Nothing to close on failure: NewEventObject has taken over the shared handle and closed it
    // already.
    if (!NT_SUCCESS(kzwdm::NewEventObject(shared, type, TRUE, &event)))
        return nullptr;
    // Inserting comes before the dereference, so the count does not reach zero on success. If the
    // insert fails, the dereference gives up the creation reference, and null is returned instead
    // of the pointer.
    const NTSTATUS status = KzObInsertObject(event, EVENT_ALL_ACCESS, eventHandle);
    // The handle keeps the event from here on.
    ObDereferenceObject(event);
    return NT_SUCCESS(status) ? event : nullptr;
}

} // namespace

POBJECT_TYPE* ExEventObjectType = &g_eventTypePointer;

namespace kzwdm {

// Ownership of shared passes in on both outcomes: it is stored in the event on success and closed
// on failure. A caller must not close it after either.
NTSTATUS NewEventObject(HANDLE shared, EVENT_TYPE type, BOOLEAN initialState, PKEVENT* event)
{
    PVOID body = nullptr;
    const NTSTATUS status = KzObCreateObject(*ExEventObjectType, sizeof(KEVENT), &body);
    if (!NT_SUCCESS(status)) {
        if (shared)
            CloseHandle(shared);
        return status;
    }
    *event = static_cast<PKEVENT>(body);
    // KeInitializeEvent resets the whole header, so Shared has to be stored after it; the other
    // way round the handle would be lost.
    KeInitializeEvent(*event, type, initialState);
    (*event)->Header.Shared = shared;
    return STATUS_SUCCESS;
}

std::u16string SharedEventName(PCUNICODE_STRING name)
{
    // Length counts bytes, so an odd value cannot be a whole number of UTF-16 units.
    if (!name || !name->Buffer || name->Length % sizeof(WCHAR) != 0)
        return {};
    const std::u16string_view text(name->Buffer, name->Length / sizeof(WCHAR));
    // The directory alone is 18 characters and is refused by the size test, which also keeps the
    // prefix in range. "\BaseNamedObjects\Ready" passes and becomes "Global\Ready".
    if (text.size() <= kDirectory.size() || KzWcsICmp(text.substr(0, kDirectory.size()), kDirectory) != 0)
        return {};
    const std::u16string_view leaf = text.substr(kDirectory.size());
    // A further backslash would name a deeper directory. An embedded NUL would cut the name short
    // when CreateNamed passes it on as a C string, and so open a different event.
    if (leaf.find(u'\0') != std::u16string_view::npos || leaf.find(u'\\') != std::u16string_view::npos)
        return {};
    return u"Global\\" + std::u16string(leaf);
}

} // namespace kzwdm

PKEVENT NTAPI IoCreateNotificationEvent(PUNICODE_STRING eventName, PHANDLE eventHandle)
{
    return CreateNamed(eventName, eventHandle, NotificationEvent, "IoCreateNotificationEvent");
}

PKEVENT NTAPI IoCreateSynchronizationEvent(PUNICODE_STRING eventName, PHANDLE eventHandle)
{
    return CreateNamed(eventName, eventHandle, SynchronizationEvent, "IoCreateSynchronizationEvent");
}
