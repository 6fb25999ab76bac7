// Events: manual-reset (stays signalled until reset, releases every waiter) and
// auto-reset (released by the wait that it satisfies).
#include "kzwin/sync.h"
#include "objects/access_rights.h"
#include "objects/named_objects.h"

using namespace kzwin::objects;

namespace {

// The four create functions end here. Char follows from the name's type, so the narrow and wide
// forms share one path, and the lambda fills in the event's state on the object slot it is given.
template <typename Char>
HANDLE CreateEventT(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, const Char* name,
                    uint32_t access)
{
    return CreateNamedObject(ObjectType::Event, name, access, attributes,
                             [manualReset, initialState](KernelScope&, ObjectSlot& o, uint32_t) -> DWORD {
                                 // A BOOL may hold a nonzero value other than 1, so both are
                                 // folded to 0 or 1 before they go into the slot.
                                 o.manualReset = manualReset ? 1 : 0;
                                 o.signalled = initialState ? 1 : 0;
                                 return 0;
                             });
}

} // namespace

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    return CreateEventT(attributes, manualReset, initialState, name, EVENT_ALL_ACCESS);
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    return CreateEventT(attributes, manualReset, initialState, name, EVENT_ALL_ACCESS);
}

HANDLE WINAPI CreateEventExA(LPSECURITY_ATTRIBUTES attributes, LPCSTR name, DWORD flags, DWORD desiredAccess)
{
    // The two flag bits take the place of the BOOL parameters, and the caller chooses the access,
    // whereas CreateEventA asks for EVENT_ALL_ACCESS.
    return CreateEventT(attributes, (flags & CREATE_EVENT_MANUAL_RESET) != 0, (flags & CREATE_EVENT_INITIAL_SET) != 0,
                        name, MapAccess(ObjectType::Event, desiredAccess));
}

HANDLE WINAPI CreateEventExW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags, DWORD desiredAccess)
{
    return CreateEventT(attributes, (flags & CREATE_EVENT_MANUAL_RESET) != 0, (flags & CREATE_EVENT_INITIAL_SET) != 0,
                        name, MapAccess(ObjectType::Event, desiredAccess));
}

HANDLE WINAPI OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name)
{
    return OpenNamedObject(ObjectType::Event, name, desiredAccess, inheritHandle);
}

HANDLE WINAPI OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name)
{
    return OpenNamedObject(ObjectType::Event, name, desiredAccess, inheritHandle);
}

BOOL WINAPI SetEvent(HANDLE event)
{
    return UseObject(event, ObjectType::Event, EVENT_MODIFY_STATE, [](KernelScope& k, ObjectSlot& o, uint32_t i) {
        // The state must be set before the wait list is walked, as Signalled satisfies waits by
        // the state it finds. With no waiter the event just stays set, and setting it twice leaves
        // the same 1: an auto-reset event then releases one wait, not two.
        o.signalled = 1;
        if (o.waitHead)
            k.dispatcher().Signalled(i);
        return DWORD{0};
    });
}

BOOL WINAPI ResetEvent(HANDLE event)
{
    return UseObject(event, ObjectType::Event, EVENT_MODIFY_STATE, [](KernelScope&, ObjectSlot& o, uint32_t) {
        // Clearing the state cannot satisfy a wait, so the wait list is left alone.
        o.signalled = 0;
        return DWORD{0};
    });
}

BOOL WINAPI PulseEvent(HANDLE event)
{
    return UseObject(event, ObjectType::Event, EVENT_MODIFY_STATE, [](KernelScope& k, ObjectSlot& o, uint32_t i) {
        // The event is set only while Signalled runs. Both stores happen inside one KernelScope,
        // so a thread that starts its wait afterwards does not see the pulse.
        o.signalled = 1;
        if (o.waitHead)
            k.dispatcher().Signalled(i);
        o.signalled = 0;
        return DWORD{0};
    });
}
