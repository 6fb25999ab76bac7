// The current process, process handles and exit codes.
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "kzwin/error.h"
#include "kzwin/process.h"
#include "objects/access_rights.h"
#include "objects/child_processes.h"
#include "objects/kernel_scope.h"
#include "objects/named_objects.h"
#include "objects/process_identity.h"

using namespace kzwin::objects;

namespace {

// Brings a process object up to date: a child that ended is reaped (its exit code
// learnt), another process that died is reclaimed.
void Refresh(KernelScope& k, ObjectSlot& o)
{
    // The calling process is plainly still running, so there is nothing to reap or reclaim.
    if (o.process == k.selfRef())
        return;
    if (ChildProcesses::Contains(o.id))
        ChildProcesses::Reap(k);
    // Tested after the reaping, which may already have marked the object as exited. The stored
    // record is index + 1, so a value of 4 means record 3.
    if (!o.exited && o.process != 0)
        k.processes().ReclaimIfDead(o.process - 1);
}

} // namespace

HANDLE WINAPI GetCurrentProcess() { return kCurrentProcessPseudo; }

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD WINAPI GetProcessId(HANDLE process) { return ObjectIdOfHandle(process, ObjectType::Process); }

HANDLE WINAPI OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId)
{
    if (processId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The start time goes with the pid into the lookup, so a record left by an earlier process
    // with the same pid is not matched.
    ProcessStat stat = ReadProcessStat(static_cast<pid_t>(processId));
    if (!stat.exists) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return MakeHandle([&](KernelScope& k, DWORD& error) -> HANDLE {
        // A known record is reclaimed if its process has died, which empties it, so Get below
        // returns null. An unknown process gets a record only while it runs; for an unknown zombie
        // the record stays kNone.
        uint32_t record = k.processes().Find(processId, stat.startTime);
        if (record != kNone)
            k.processes().ReclaimIfDead(record);
        else if (!stat.ended)
            record = k.processes().FindOrAdd(processId, stat.startTime);
        ProcessRecord* r = record == kNone ? nullptr : k.processes().Get(record);
        if (!r) {
            // Ended and reaped by now, or a zombie the namespace never knew.
            error = stat.ended ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        return k.handles().Insert(r->processObject - 1, MapAccess(ObjectType::Process, desiredAccess),
                                  inheritHandle ? HANDLE_FLAG_INHERIT : 0, &error);
    });
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode)
{
    if (!exitCode)
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD code = 0;
    if (!UseObject(process, ObjectType::Process, PROCESS_QUERY_LIMITED_INFORMATION,
                   [&code](KernelScope& k, ObjectSlot& o, uint32_t) {
                       // Without this, a process that ended unnoticed would still be reported as
                       // STILL_ACTIVE.
                       Refresh(k, o);
                       code = o.exited ? o.exitCode : STILL_ACTIVE;
                       return DWORD{0};
                   }))
        return FALSE;
    *exitCode = code;
    return TRUE;
}

BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode)
{
    // Set under the lock and acted on after it: a process that ended itself inside the callback
    // would die holding the dispatcher lock and force a repair on the others.
    bool self = false;
    DWORD error = 0;
    const bool reached = VisitObject(
        process, ObjectType::Process, PROCESS_TERMINATE,
        [&](KernelScope& k, ObjectSlot& o, uint32_t) -> DWORD {
            Refresh(k, o);
            if (o.exited)
                return ERROR_ACCESS_DENIED;
            // Kept in the process object because Reclaim reads it from there and passes it on to
            // the threads of the process.
            o.exitCode = exitCode;
            o.exitCodeKnown = 1;
            self = o.process == k.selfRef();
            // ESRCH means the process is already gone, which is the result asked for, so it does
            // not count as a failure.
            if (!self && kill(static_cast<pid_t>(o.id), SIGKILL) != 0 && errno != ESRCH)
                return ERROR_ACCESS_DENIED;
            // A child is reaped at once, so its waiters need not wait for a poll.
            if (!self && ChildProcesses::Contains(o.id))
                ChildProcesses::Reap(k, o.id);
            return 0;
        },
        &error);
    if (!reached)
        return FALSE;
    // Ends only after the dispatcher lock is released.
    if (self)
        _exit(static_cast<int>(exitCode & 0xFF));
    return error ? Fail(error) : TRUE;
}

// Records the full 32-bit code in the process object first, since the exit status that Linux
// passes on holds only 8 bits: 0x1FF is stored whole but leaves as 0xFF. Without a namespace the
// process just exits. The KernelScope ends with its block, before std::exit runs the exit
// handlers.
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
