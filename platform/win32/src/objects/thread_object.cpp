// The thread layer's contract with the object namespace (see thread_object.h).
#include "thread_object.h"

#include "kzwin/error.h"
#include "objects/access_rights.h"
#include "objects/kernel_scope.h"
#include "objects/named_objects.h"

using namespace kzwin::objects;

namespace kzwin::detail {

// Looks for a running object of this thread in the process before making one, so a thread that
// already has one gets a further handle to the same object.
HANDLE CreateThreadObject(DWORD threadId)
{
    return MakeHandle([threadId](KernelScope& k, DWORD& error) -> HANDLE {
        uint32_t index = k.threads().Find(threadId, k.selfRef());
        if (index == kNone)
            index = k.threads().Create(threadId, k.selfRef());
        if (index == kNone) {
            error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        return k.handles().Insert(index, AllAccess(ObjectType::Thread), 0, &error);
    });
}

void SignalThreadObject(DWORD threadId, DWORD exitCode)
{
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return;
    KernelScope k(*ns);
    // Works from the id alone, so the object is ended even if no handle to it is open here.
    k.threads().End(threadId, k.selfRef(), exitCode);
}

DWORD ThreadIdOfHandle(HANDLE thread) { return ObjectIdOfHandle(thread, ObjectType::Thread); }

bool QueryThreadObject(HANDLE thread, bool* exited, DWORD* exitCode)
{
    bool ended = false;
    DWORD code = 0;
    if (!UseObject(thread, ObjectType::Thread, 0, [&](KernelScope& k, ObjectSlot& o, uint32_t) {
            // A process that was killed never ends its thread objects, so the owner is checked
            // before the fields are read. The process field holds the record plus one: 3 means
            // record 2, and 0 means none.
            if (!o.exited && o.process != k.selfRef() && o.process != 0)
                k.processes().ReclaimIfDead(o.process - 1);
            ended = o.exited != 0;
            code = o.exitCode;
            return DWORD{0};
        }))
        return false;
    if (exited)
        *exited = ended;
    if (exitCode)
        *exitCode = code;
    return true;
}

HANDLE OpenThreadObject(DWORD threadId)
{
    return MakeHandle([threadId](KernelScope& k, DWORD& error) -> HANDLE {
        // Threads of dead processes have to be marked first, or the search could take one of them
        // for a running thread.
        k.processes().ReclaimDead();
        uint32_t index = threadId ? k.threads().FindAny(threadId) : kNone;
        if (index == kNone) {
            error = ERROR_INVALID_PARAMETER;
            return nullptr;
        }
        return k.handles().Insert(index, AllAccess(ObjectType::Thread), 0, &error);
    });
}

} // namespace kzwin::detail
