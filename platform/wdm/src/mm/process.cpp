// Emulated processes: kernel objects with an id and a name. Every thread runs in one, the
// initial process (the host's own id) unless a test puts it elsewhere; system threads
// belong to the system process.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "io/io_internal.h"
#include "ke/irql.h"
#include "ke/thread.h"
#include "mm/memory.h"
#include "core/tls.h"

// The body of a process object. Views refer to their process by this pointer, and a thread's
// current process is the same pointer in t_process, so identity is compared by address and never
// by id or name.
struct _KPROCESS {
    ULONG64 magic;
    HANDLE id;
    CHAR name[32];
    BOOLEAN deleted;
};

namespace kzwdm::mm {
namespace {

// Set by NewProcess and checked by IsProcess together with the object type.
constexpr ULONG64 kProcessMagic = 0x4B5A50524F434553ull;

OBJECT_TYPE g_processType = {"Process", nullptr};

// Null means the thread was not placed anywhere and IoGetCurrentProcess picks its default.
thread_local PEPROCESS t_process KZ_WDM_TLS = nullptr;

PEPROCESS NewProcess(HANDLE id, const char* name)
{
    PVOID body = nullptr;
    if (!NT_SUCCESS(KzObCreateObject(&g_processType, sizeof(_KPROCESS), &body)))
        return nullptr;
    auto* process = static_cast<PEPROCESS>(body);
    process->magic = kProcessMagic;
    process->id = id;
    std::strncpy(process->name, name ? name : "", sizeof process->name - 1);
    return process;
}

bool IsProcess(PEPROCESS process)
{
    // The order matters: magic is read only once the object type shows that the body is a
    // _KPROCESS.
    return process && KzObGetObjectType(process) == &g_processType && process->magic == kProcessMagic;
}

void RemoveUserViews(PEPROCESS process)
{
    std::unique_lock<std::shared_mutex> guard(Lock());
    // The list is a copy of start addresses, so removing views inside the loop is fine. Only views
    // marked reserved have their address range unmapped here.
    for (ULONG_PTR start : UserViewsOf(process)) {
        View view;
        if (!RemoveView(start, &view))
            continue;
        if (view.reserved)
            munmap(reinterpret_cast<void*>(view.start), view.length);
    }
}

} // namespace

PEPROCESS InitialProcess()
{
    // Created on the first call, so it works whatever order static objects are initialised in.
    static PEPROCESS initial = NewProcess(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(getpid())), "initial");
    return initial;
}

PEPROCESS SystemProcess()
{
    static PEPROCESS system = NewProcess(reinterpret_cast<HANDLE>(ULONG_PTR{4}), "System");
    return system;
}

} // namespace kzwdm::mm

// Both processes exist from the kernel's start, before any pool accounting a test reads.
PEPROCESS PsInitialSystemProcess = (kzwdm::mm::InitialProcess(), kzwdm::mm::SystemProcess());

// An explicit placement wins. Without one, system threads belong to the system process and all
// others to the initial process.
PEPROCESS NTAPI IoGetCurrentProcess()
{
    using namespace kzwdm::mm;
    if (t_process)
        return t_process;
    // Without making a thread object for a thread that has none.
    const PKTHREAD thread = kzwdm::CurrentThreadIfAny();
    return thread && thread->System ? SystemProcess() : InitialProcess();
}

HANDLE NTAPI PsGetProcessId(PEPROCESS Process) { return Process ? Process->id : nullptr; }

HANDLE NTAPI PsGetCurrentProcessId() { return IoGetCurrentProcess()->id; }

// Prefers the process recorded with the request's issuer, since the caller may be running in a
// different one by now. Without that record it answers with the current process.
PEPROCESS NTAPI IoGetRequestorProcess(PIRP Irp)
{
    if (Irp && Irp->KzIssuer && Irp->KzIssuer->process)
        return Irp->KzIssuer->process;
    return IoGetCurrentProcess();
}

ULONG NTAPI IoGetRequestorProcessId(PIRP Irp)
{
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetProcessId(IoGetRequestorProcess(Irp))));
}

// Attachments nest because each one keeps the previous process in its own ApcState. Attaching from
// A to B and then to C saves A and then B, so detaching with the second state returns to B.
void NTAPI KeStackAttachProcess(PEPROCESS Process, PRKAPC_STATE ApcState)
{
    kzwdm::RequireIrqlAtMost(APC_LEVEL, "KeStackAttachProcess", "attaching to a process");
    if (!ApcState || !kzwdm::mm::IsProcess(Process))
        KzWdmRuleViolation("KeStackAttachProcess", "attaching to something that is not a process",
                           INVALID_PROCESS_ATTACH_ATTEMPT, reinterpret_cast<ULONG_PTR>(Process));
    std::memset(ApcState, 0, sizeof *ApcState);
    // Saves the process in effect, so a thread that was using its default gets that process back
    // explicitly on detaching.
    ApcState->SavedProcess = IoGetCurrentProcess();
    ApcState->AttachedProcess = Process;
    kzwdm::mm::t_process = Process;
}

void NTAPI KeUnstackDetachProcess(PRKAPC_STATE ApcState)
{
    kzwdm::RequireIrqlAtMost(APC_LEVEL, "KeUnstackDetachProcess", "detaching from a process");
    // Forces detachments to run in reverse order: the state must name the process the thread is in
    // now.
    if (!ApcState || ApcState->AttachedProcess != IoGetCurrentProcess())
        KzWdmRuleViolation("KeUnstackDetachProcess", "detaching from a process the thread is not attached to",
                           INVALID_PROCESS_DETACH_ATTEMPT, reinterpret_cast<ULONG_PTR>(ApcState));
    kzwdm::mm::t_process = ApcState->SavedProcess;
}

NTSTATUS KzWdmCreateProcess(const char* name, PEPROCESS* process)
{
    static std::atomic<ULONG_PTR> nextId{0x1000};
    if (!process)
        return STATUS_INVALID_PARAMETER;
    ULONG_PTR id;
    // Ids go up in steps of 4 from 0x1000, skipping the host's own id because the initial process
    // uses it.
    do
        id = nextId.fetch_add(4);
    while (id == static_cast<ULONG_PTR>(getpid()));
    *process = kzwdm::mm::NewProcess(reinterpret_cast<HANDLE>(id), name);
    return *process ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// Ends a process made by KzWdmCreateProcess and drops the creator's reference. The two built-in
// processes cannot be ended.
void KzWdmDeleteProcess(PEPROCESS process)
{
    if (!kzwdm::mm::IsProcess(process) || process == kzwdm::mm::InitialProcess() ||
        process == kzwdm::mm::SystemProcess() || process->deleted)
        KzWdmRuleViolation("KzWdmDeleteProcess", "ending something that is not an emulated process",
                           BAD_POOL_CALLER, reinterpret_cast<ULONG_PTR>(process));
    // Other references can keep the object alive after this call, and the flag is what catches a
    // second attempt to end it.
    process->deleted = TRUE;
    // Done before the reference is dropped, since the views are found by comparing their process
    // pointer.
    kzwdm::mm::RemoveUserViews(process);
    if (kzwdm::mm::t_process == process)
        kzwdm::mm::t_process = nullptr;
    ObDereferenceObject(process);
}

// Returns the earlier explicit placement, or null if there was none. Passing that value back
// restores the thread's earlier state.
PEPROCESS KzWdmSetCurrentProcess(PEPROCESS process)
{
    PEPROCESS previous = kzwdm::mm::t_process ? kzwdm::mm::t_process : nullptr;
    if (process && !kzwdm::mm::IsProcess(process))
        KzWdmRuleViolation("KzWdmSetCurrentProcess", "not a process", BAD_POOL_CALLER,
                           reinterpret_cast<ULONG_PTR>(process));
    kzwdm::mm::t_process = process == kzwdm::mm::InitialProcess() ? nullptr : process;
    return previous;
}

// Counts the user views still recorded for a process; null counts those of all processes.
ULONG KzWdmQueryUserMappings(PEPROCESS process)
{
    std::shared_lock<std::shared_mutex> guard(kzwdm::mm::Lock());
    return static_cast<ULONG>(kzwdm::mm::UserViewsOf(process).size());
}
