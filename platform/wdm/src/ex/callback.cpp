// Callback objects: named meeting points ("\Callback\<name>") where drivers register
// routines and any driver notifies them. The namespace of names holds no reference
// except for permanent objects; others leave it with their last reference.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "ex/objects.h"
#include "ke/irql.h"
#include "kzwdm/zw.h"
#include "kzwin/strings.h"
#include "core/tls.h"

namespace {

// One registered routine; its address is the handle that ExRegisterCallback returns. It owns one
// reference to its object, dropped when the registration is freed, and its counters and flags
// change only under the object's lock. Either ExUnregisterCallback or the last notification that
// pinned it frees it, whichever finishes later.
struct Registration {
    PCALLBACK_OBJECT object;
    PCALLBACK_FUNCTION function;
    PVOID context;
    // Notifications holding it in their list (it is freed only once none does), and
    // those running its routine now (unregistration waits for them).
    ULONG pins = 0;
    ULONG running = 0;
    // Set as soon as unregistration starts, so a notification that has not reached this entry yet
    // skips it.
    bool removed = false;
    // Set once unregistration has finished waiting; only from then on may a notification dropping
    // the last pin free the entry.
    bool unregistered = false;
};

} // namespace

// The object's own lock guards the registration list and the entries' state, while permanent and
// membership in the namespace are guarded by the namespace lock. The idle condition is signalled
// after each routine returns.
struct _CALLBACK_OBJECT {
    std::mutex lock;
    std::condition_variable idle;
    std::list<Registration*> registrations;
    bool allowMultiple = false;
    bool permanent = false;
    bool named = false;
    std::u16string name;
};

namespace {

constexpr std::u16string_view kDirectory = u"\\Callback\\";

struct Namespace {
    std::mutex lock;
    std::vector<PCALLBACK_OBJECT> objects;
};

// Allocated once and never destroyed, so an object deleted during static destruction can still
// take its name out.
Namespace& Names()
{
    static Namespace* names = new Namespace;
    return *names;
}

// The registrations the calling thread is running now, so that one may unregister
// itself from inside its routine.
thread_local std::vector<const Registration*> t_running KZ_WDM_TLS;

// Runs when the last reference goes. It takes the namespace lock, which is not recursive, so no
// code may drop what could be the last reference while holding that lock. Only the destructor is
// called here, since the body was built in place in memory obtained from KzObCreateObject.
void DeleteCallback(PVOID object)
{
    auto* callback = static_cast<PCALLBACK_OBJECT>(object);
    if (callback->named) {
        Namespace& names = Names();
        std::lock_guard<std::mutex> guard(names.lock);
        std::erase(names.objects, callback);
    }
    callback->~_CALLBACK_OBJECT();
}

OBJECT_TYPE g_callbackType{"Callback", DeleteCallback};
POBJECT_TYPE g_callbackTypePointer = &g_callbackType;

// The leaf after "\Callback\", or empty for a name outside that directory.
std::u16string LeafOf(PCUNICODE_STRING name)
{
    if (!name->Buffer || name->Length % sizeof(WCHAR) != 0)
        return {};
    const std::u16string_view text(name->Buffer, name->Length / sizeof(WCHAR));
    // The directory is matched without case whatever the attributes say, and a name must go beyond
    // it: "\Callback\" is 10 units and is refused, while "\callback\Foo" is 13 and yields "Foo".
    if (text.size() <= kDirectory.size() || KzWcsICmp(text.substr(0, kDirectory.size()), kDirectory) != 0)
        return {};
    const std::u16string_view leaf = text.substr(kDirectory.size());
    // The directory is flat, so a further backslash is refused, as is an embedded null.
    if (leaf.find(u'\\') != std::u16string_view::npos || leaf.find(u'\0') != std::u16string_view::npos)
        return {};
    return std::u16string(leaf);
}

NTSTATUS NewCallback(bool allowMultiple, PCALLBACK_OBJECT* callback)
{
    PVOID body = nullptr;
    const NTSTATUS status = KzObCreateObject(*ExCallbackObjectType, sizeof(_CALLBACK_OBJECT), &body);
    if (!NT_SUCCESS(status))
        return status;
    *callback = new (body) _CALLBACK_OBJECT;
    (*callback)->allowMultiple = allowMultiple;
    return STATUS_SUCCESS;
}

} // namespace

POBJECT_TYPE* ExCallbackObjectType = &g_callbackTypePointer;

void kzwdm::ReleasePermanentCallbacks()
{
    std::vector<PCALLBACK_OBJECT> released;
    {
        Namespace& names = Names();
        std::lock_guard<std::mutex> guard(names.lock);
        for (PCALLBACK_OBJECT callback : names.objects) {
            if (callback->permanent) {
                // Clearing the flag under the lock gives the permanence reference to exactly one
                // dropper, even if ZwMakeTemporaryObject runs on the same object at the same time.
                callback->permanent = false;
                released.push_back(callback);
            }
        }
    }
    // Outside the namespace lock, which the deletion takes.
    for (PCALLBACK_OBJECT callback : released)
        ObDereferenceObject(callback);
}

NTSTATUS NTAPI ExCreateCallback(PCALLBACK_OBJECT* callbackObject, POBJECT_ATTRIBUTES objectAttributes, BOOLEAN create,
                                BOOLEAN allowMultipleCallbacks)
{
    kzwdm::RequireIrqlAtMost(APC_LEVEL, "ExCreateCallback", "called");
    if (!callbackObject || !objectAttributes)
        return STATUS_INVALID_PARAMETER;
    *callbackObject = nullptr;
    // An object without a name cannot be found again, so it can only be created, and it never
    // enters the namespace.
    if (!objectAttributes->ObjectName) {
        if (!create)
            return STATUS_INVALID_PARAMETER;
        return NewCallback(allowMultipleCallbacks != FALSE, callbackObject);
    }
    const std::u16string leaf = LeafOf(objectAttributes->ObjectName);
    if (leaf.empty())
        return STATUS_OBJECT_PATH_NOT_FOUND;
    const bool caseInsensitive = (objectAttributes->Attributes & OBJ_CASE_INSENSITIVE) != 0;

    Namespace& names = Names();
    // Held from the search to the insertion, so two callers creating the same name at once cannot
    // both add an object.
    std::lock_guard<std::mutex> guard(names.lock);
    for (PCALLBACK_OBJECT existing : names.objects) {
        const bool same = caseInsensitive ? KzWcsICmp(existing->name, leaf) == 0 : existing->name == leaf;
        // An object whose last reference is gone may still be listed until DeleteCallback removes
        // it; it is passed over, and a new one may take the name. An object that is found keeps
        // its own settings: allowMultipleCallbacks and OBJ_PERMANENT have no effect on it.
        if (same && kzwdm::ReferenceIfAlive(existing)) {
            *callbackObject = existing;
            return STATUS_SUCCESS;
        }
    }
    if (!create)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    PCALLBACK_OBJECT callback = nullptr;
    const NTSTATUS status = NewCallback(allowMultipleCallbacks != FALSE, &callback);
    if (!NT_SUCCESS(status))
        return status;
    callback->named = true;
    callback->name = leaf;
    if (objectAttributes->Attributes & OBJ_PERMANENT) {
        // The namespace keeps a permanent object alive without any other reference.
        callback->permanent = true;
        ObReferenceObject(callback);
    }
    names.objects.push_back(callback);
    *callbackObject = callback;
    return STATUS_SUCCESS;
}

PVOID NTAPI ExRegisterCallback(PCALLBACK_OBJECT callbackObject, PCALLBACK_FUNCTION callbackFunction,
                               PVOID callbackContext)
{
    kzwdm::RequireIrqlAtMost(APC_LEVEL, "ExRegisterCallback", "called");
    if (!callbackObject || !callbackFunction)
        return nullptr;
    auto* registration = new (std::nothrow) Registration;
    if (!registration)
        return nullptr;
    registration->object = callbackObject;
    registration->function = callbackFunction;
    registration->context = callbackContext;
    {
        std::lock_guard<std::mutex> guard(callbackObject->lock);
        // An object made for a single callback refuses a second one until the first is
        // unregistered. Testing and inserting under one lock keeps two callers from both getting
        // in.
        if (!callbackObject->allowMultiple && !callbackObject->registrations.empty()) {
            delete registration;
            return nullptr;
        }
        callbackObject->registrations.push_back(registration);
    }
    // Matched by the dereference wherever the registration is freed. That cannot come earlier,
    // because unregistering needs the pointer returned below.
    ObReferenceObject(callbackObject);
    return registration;
}

void NTAPI ExUnregisterCallback(PVOID callbackRegistration)
{
    kzwdm::RequireIrqlAtMost(APC_LEVEL, "ExUnregisterCallback", "called");
    auto* registration = static_cast<Registration*>(callbackRegistration);
    if (!registration)
        return;
    PCALLBACK_OBJECT callback = registration->object;
    bool freeNow;
    {
        std::unique_lock<std::mutex> guard(callback->lock);
        registration->removed = true;
        callback->registrations.remove(registration);
        // A notification running the routine ends first, unless this call comes from
        // inside the routine.
        const bool self = std::find(t_running.begin(), t_running.end(), registration) != t_running.end();
        // Called from inside the routine, the count includes this very call, so waiting for zero
        // would never end; one is allowed then. Otherwise the caller blocks until the routine has
        // returned on other threads, and must not hold a lock that the routine needs.
        callback->idle.wait(guard, [&] { return registration->running <= (self ? 1u : 0u); });
        registration->unregistered = true;
        // With pins left, a notification still has the entry in its snapshot and frees it when
        // done. This is always so when unregistering from inside the routine.
        freeNow = registration->pins == 0;
    }
    // Done after the lock is released, since the dereference may destroy the object that contains
    // the lock.
    if (freeNow) {
        delete registration;
        ObDereferenceObject(callback);
    }
}

void NTAPI ExNotifyCallback(PVOID callbackObject, PVOID argument1, PVOID argument2)
{
    kzwdm::RequireIrqlAtMost(DISPATCH_LEVEL, "ExNotifyCallback", "called");
    auto* callback = static_cast<PCALLBACK_OBJECT>(callbackObject);
    if (!callback)
        return;
    // The object stays while a routine may unregister the last registration.
    ObReferenceObject(callback);
    // Routines are called from a snapshot, in registration order and without the lock, so they may
    // register or unregister on the same object. One added meanwhile waits for the next
    // notification.
    std::vector<Registration*> snapshot;
    {
        std::lock_guard<std::mutex> guard(callback->lock);
        snapshot.assign(callback->registrations.begin(), callback->registrations.end());
        for (Registration* registration : snapshot)
            ++registration->pins;
    }
    for (Registration* registration : snapshot) {
        {
            std::lock_guard<std::mutex> guard(callback->lock);
            // Testing removed and raising running under one lock leaves no gap: unregistration
            // either sees the routine running and waits, or the routine is not called.
            if (registration->removed)
                continue;
            ++registration->running;
        }
        t_running.push_back(registration);
        registration->function(registration->context, argument1, argument2);
        t_running.pop_back();
        {
            std::lock_guard<std::mutex> guard(callback->lock);
            --registration->running;
        }
        callback->idle.notify_all();
    }
    // Pins are dropped only after every routine has run, so an entry unregistered midway stays
    // readable until here.
    for (Registration* registration : snapshot) {
        bool freeIt;
        {
            std::lock_guard<std::mutex> guard(callback->lock);
            freeIt = --registration->pins == 0 && registration->unregistered;
        }
        if (freeIt) {
            delete registration;
            ObDereferenceObject(callback);
        }
    }
    ObDereferenceObject(callback);
}

NTSTATUS NTAPI ZwMakeTemporaryObject(HANDLE handle)
{
    kzwdm::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwMakeTemporaryObject", "called");
    PVOID object = kzwdm::ReferenceHandle(handle, nullptr);
    if (!object)
        return STATUS_INVALID_HANDLE;
    bool dropPermanence = false;
    if (KzObGetObjectType(object) == *ExCallbackObjectType) {
        auto* callback = static_cast<PCALLBACK_OBJECT>(object);
        // Names().lock guards permanent. The block ends before the dereferences below, which may
        // lead to DeleteCallback taking the same lock.
        std::lock_guard<std::mutex> guard(Names().lock);
        dropPermanence = callback->permanent;
        callback->permanent = false;
    }
    if (dropPermanence)
        ObDereferenceObject(object);
    // Drops the reference taken from the handle above. Objects of other types reach this point
    // unchanged and also report success.
    ObDereferenceObject(object);
    return STATUS_SUCCESS;
}
