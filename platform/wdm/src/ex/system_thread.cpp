// System threads: host threads that start at PASSIVE_LEVEL with their own thread object
// and end by returning from their routine or by PsTerminateSystemThread.
#include <pthread.h>


#include "ke/irql.h"
#include "ke/thread.h"
#include "kzwdm/zw.h"
#include "core/tls.h"

namespace {

// Lives on the creator's stack until the new thread has taken what it needs.
struct Start {
    PKTHREAD thread;
    PKSTART_ROUTINE routine;
    PVOID context;
    KEVENT started;
};

thread_local bool t_isSystemThread KZ_WDM_TLS = false;

void CheckLevelAtEnd(const char* routine)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        KzWdmRuleViolation(routine, "system thread ending above PASSIVE_LEVEL", IRQL_GT_ZERO_AT_SYSTEM_SERVICE,
                           KeGetCurrentIrql());
}

void* Run(void* argument)
{
    auto* start = static_cast<Start*>(argument);
    const PKSTART_ROUTINE routine = start->routine;
    const PVOID context = start->context;
    kzwdm::SetCurrentIrql(PASSIVE_LEVEL);
    t_isSystemThread = true;
    // The thread's own reference ends with it (signalling the object).
    kzwdm::AdoptCurrentThread(start->thread);
    KeSetEvent(&start->started, 0, FALSE);
    routine(context);
    CheckLevelAtEnd("PsCreateSystemThread");
    return nullptr;
}

} // namespace

NTSTATUS NTAPI PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES, HANDLE,
                                    PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine, PVOID startContext)
{
    kzwdm::RequireIrqlAtMost(PASSIVE_LEVEL, "PsCreateSystemThread", "called");
    if (!threadHandle)
        return STATUS_INVALID_PARAMETER_1;
    if (!startRoutine)
        return STATUS_INVALID_PARAMETER_6;
    *threadHandle = nullptr;
    PKTHREAD thread = kzwdm::NewThreadObject(true);
    if (!thread)
        return STATUS_INSUFFICIENT_RESOURCES;
    HANDLE handle = nullptr;
    NTSTATUS status = KzObInsertObject(thread, desiredAccess ? desiredAccess : THREAD_ALL_ACCESS, &handle);
    if (!NT_SUCCESS(status)) {
        ObDereferenceObject(thread);
        return status;
    }
    Start start{thread, startRoutine, startContext, {}};
    KeInitializeEvent(&start.started, NotificationEvent, FALSE);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    const int failed = pthread_create(&id, &attributes, Run, &start);
    pthread_attr_destroy(&attributes);
    if (failed) {
        ZwClose(handle);
        ObDereferenceObject(thread);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KeWaitForSingleObject(&start.started, Executive, KernelMode, FALSE, nullptr);
    if (clientId) {
        clientId->UniqueProcess = PsGetCurrentProcessId();
        clientId->UniqueThread = PsGetThreadId(thread);
    }
    *threadHandle = handle;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI PsTerminateSystemThread(NTSTATUS)
{
    if (!t_isSystemThread)
        KzWdmRuleViolation("PsTerminateSystemThread", "called on a thread that is not a system thread",
                           KMODE_EXCEPTION_NOT_HANDLED);
    CheckLevelAtEnd("PsTerminateSystemThread");
    // Unwinds the thread; its thread-local state (and so its object's reference) ends.
    pthread_exit(nullptr);
}
