// The current process, process handles and exit codes.
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "kzwin/error.h"
#include "kzwin/process.h"
#include "objects/access_rights.h"
#include "objects/child_processes.h"
#include "objects/kernel_scope.h"
#include "objects/process_identity.h"

using namespace kzwin::objects;

namespace {

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Brings a process object up to date: a child that ended is reaped (its exit code
// learnt), another process that died is reclaimed.
void Refresh(KernelScope& k, ObjectSlot& o)
{
    if (o.process == k.selfRef())
        return;
    if (ChildProcesses::Contains(o.id))
        ChildProcesses::Reap(k);
    if (!o.exited && o.process != 0)
        k.processes().ReclaimIfDead(o.process - 1);
}

} // namespace

HANDLE WINAPI GetCurrentProcess() { return kCurrentProcessPseudo; }

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD WINAPI GetProcessId(HANDLE process)
{
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return 0;
    DWORD id = 0;
    DWORD error;
    {
        KernelScope k(*ns);
        uint32_t index = 0;
        error = k.handles().Resolve(process, TypeBit(ObjectType::Process), 0, &index);
        if (!error)
            id = k.state().objects[index].id;
    }
    if (error)
        SetLastError(error);
    return id;
}

HANDLE WINAPI OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId)
{
    if (processId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ProcessStat stat = ReadProcessStat(static_cast<pid_t>(processId));
    if (!stat.exists) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return nullptr;
    DWORD error = 0;
    HANDLE handle = nullptr;
    {
        KernelScope k(*ns);
        uint32_t record = k.processes().Find(processId, stat.startTime);
        if (record != kNone)
            k.processes().ReclaimIfDead(record);
        else if (!stat.ended)
            record = k.processes().FindOrAdd(processId, stat.startTime);
        ProcessRecord* r = record == kNone ? nullptr : k.processes().Get(record);
        if (!r) {
            // Ended and reaped by now, or a zombie the namespace never knew.
            error = stat.ended ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY;
        } else {
            handle = k.handles().Insert(r->processObject - 1, MapAccess(ObjectType::Process, desiredAccess),
                                        inheritHandle ? HANDLE_FLAG_INHERIT : 0, &error);
        }
    }
    if (!handle)
        SetLastError(error);
    return handle;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode)
{
    if (!exitCode)
        return Fail(ERROR_INVALID_PARAMETER);
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return FALSE;
    DWORD code = 0;
    DWORD error;
    {
        KernelScope k(*ns);
        uint32_t index = 0;
        error = k.handles().Resolve(process, TypeBit(ObjectType::Process), PROCESS_QUERY_LIMITED_INFORMATION, &index);
        if (!error) {
            ObjectSlot& o = k.state().objects[index];
            Refresh(k, o);
            code = o.exited ? o.exitCode : STILL_ACTIVE;
        }
    }
    if (error)
        return Fail(error);
    *exitCode = code;
    return TRUE;
}

BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode)
{
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return FALSE;
    DWORD error;
    bool self = false;
    {
        KernelScope k(*ns);
        uint32_t index = 0;
        error = k.handles().Resolve(process, TypeBit(ObjectType::Process), PROCESS_TERMINATE, &index);
        if (!error) {
            ObjectSlot& o = k.state().objects[index];
            Refresh(k, o);
            if (o.exited) {
                error = ERROR_ACCESS_DENIED;
            } else {
                o.exitCode = exitCode;
                o.exitCodeKnown = 1;
                self = o.process == k.selfRef();
                if (!self && kill(static_cast<pid_t>(o.id), SIGKILL) != 0 && errno != ESRCH)
                    error = ERROR_ACCESS_DENIED;
                // A child is reaped at once, so its waiters need not wait for a poll.
                else if (!self && ChildProcesses::Contains(o.id))
                    ChildProcesses::Reap(k, o.id);
            }
        }
    }
    if (self)
        _exit(static_cast<int>(exitCode & 0xFF));
    return error ? Fail(error) : TRUE;
}

void WINAPI ExitProcess(UINT exitCode)
{
    if (ObjectNamespace* ns = ObjectNamespace::Get()) {
        KernelScope k(*ns);
        if (ObjectSlot* o = k.objects().FromRef(k.state().processes[k.self()].processObject)) {
            o->exitCode = exitCode;
            o->exitCodeKnown = 1;
        }
    }
    std::exit(static_cast<int>(exitCode & 0xFF));
}
