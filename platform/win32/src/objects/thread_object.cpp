// The thread layer's contract with the object namespace (see thread_object.h).
#include "thread_object.h"

#include "kzwin/error.h"
#include "objects/access_rights.h"
#include "objects/kernel_scope.h"

using namespace kzwin::objects;

namespace kzwin::detail {

HANDLE CreateThreadObject(DWORD threadId)
{
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return nullptr;
    DWORD error = 0;
    HANDLE handle = nullptr;
    {
        KernelScope k(*ns);
        uint32_t index = k.threads().Find(threadId, k.selfRef());
        if (index == kNone)
            index = k.threads().Create(threadId, k.selfRef());
        if (index == kNone)
            error = ERROR_NOT_ENOUGH_MEMORY;
        else
            handle = k.handles().Insert(index, AllAccess(ObjectType::Thread), 0, &error);
    }
    if (!handle)
        SetLastError(error);
    return handle;
}

void SignalThreadObject(DWORD threadId, DWORD exitCode)
{
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return;
    KernelScope k(*ns);
    k.threads().End(threadId, k.selfRef(), exitCode);
}

DWORD ThreadIdOfHandle(HANDLE thread)
{
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return 0;
    DWORD id = 0;
    DWORD error;
    {
        KernelScope k(*ns);
        uint32_t index = 0;
        error = k.handles().Resolve(thread, TypeBit(ObjectType::Thread), 0, &index);
        if (!error)
            id = k.state().objects[index].id;
    }
    if (error)
        SetLastError(error);
    return id;
}

bool QueryThreadObject(HANDLE thread, bool* exited, DWORD* exitCode)
{
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return false;
    bool ended = false;
    DWORD code = 0;
    DWORD error;
    {
        KernelScope k(*ns);
        uint32_t index = 0;
        error = k.handles().Resolve(thread, TypeBit(ObjectType::Thread), 0, &index);
        if (!error) {
            ObjectSlot& o = k.state().objects[index];
            if (!o.exited && o.process != k.selfRef() && o.process != 0)
                k.processes().ReclaimIfDead(o.process - 1);
            ended = o.exited != 0;
            code = o.exitCode;
        }
    }
    if (error) {
        SetLastError(error);
        return false;
    }
    if (exited)
        *exited = ended;
    if (exitCode)
        *exitCode = code;
    return true;
}

HANDLE OpenThreadObject(DWORD threadId)
{
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return nullptr;
    DWORD error = 0;
    HANDLE handle = nullptr;
    {
        KernelScope k(*ns);
        k.processes().ReclaimDead();
        uint32_t index = threadId ? k.threads().FindAny(threadId) : kNone;
        if (index == kNone)
            error = ERROR_INVALID_PARAMETER;
        else
            handle = k.handles().Insert(index, AllAccess(ObjectType::Thread), 0, &error);
    }
    if (!handle)
        SetLastError(error);
    return handle;
}

} // namespace kzwin::detail
