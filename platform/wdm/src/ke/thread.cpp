// Thread objects. The calling thread's object is made on first use (or handed over by
// the system-thread start) and signalled, then released, when the thread ends.
#include "ke/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "ke/irql.h"
#include "ke/kernel.h"
#include "core/tls.h"

namespace {

OBJECT_TYPE g_threadType{"Thread", nullptr};
POBJECT_TYPE g_threadTypePointer = &g_threadType;

// Ends with the thread: signals its object and drops the thread's own reference.
struct CurrentThread {
    // Stays null in a thread that never needed its object, and the destructor then has nothing to
    // do.
    PKTHREAD thread = nullptr;
    ~CurrentThread()
    {
        if (!thread)
            return;
        auto& k = kzwdm::TheKernel();
        {
            // The state changes under the lock so that a waiter cannot test it, miss the change
            // and then go to sleep after the broadcast.
            std::lock_guard<std::mutex> guard(k.lock);
            thread->Header.SignalState = 1;
        }
        k.changed.notify_all();
        // Comes last because it may drop the final reference, after which the object must not be
        // touched.
        ObDereferenceObject(thread);
    }
};

thread_local CurrentThread t_current KZ_WDM_TLS;

} // namespace

POBJECT_TYPE* PsThreadType = &g_threadTypePointer;

namespace kzwdm {

// Returns null when creation fails. ThreadId is not filled in here, because the new object may be
// meant for a thread other than the caller; AdoptCurrentThread sets it.
PKTHREAD NewThreadObject(bool system)
{
    PVOID body = nullptr;
    if (!NT_SUCCESS(KzObCreateObject(*PsThreadType, sizeof(_KTHREAD), &body)))
        return nullptr;
    auto* thread = static_cast<PKTHREAD>(body);
    thread->Header.Type = ThreadObject;
    thread->Header.Size = sizeof(_KTHREAD) / sizeof(LONG);
    InitializeListHead(&thread->Header.WaitListHead);
    thread->Priority = 8;
    thread->System = system ? TRUE : FALSE;
    return thread;
}

// Only looks at the slot, unlike KeGetCurrentThread, which fills an empty one.
PKTHREAD CurrentThreadIfAny() { return t_current.thread; }

void AdoptCurrentThread(PKTHREAD thread)
{
    // The host's id call names the calling thread, so this must run on the thread being adopted
    // and not on its creator.
    thread->ThreadId = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(syscall(SYS_gettid)));
    // Takes over the caller's reference without adding one. The slot should be empty, as an
    // earlier object in it would not be released.
    t_current.thread = thread;
}

} // namespace kzwdm

PKTHREAD NTAPI KeGetCurrentThread()
{
    if (!t_current.thread) {
        // The object is made at whatever level the thread first asks from.
        const KIRQL irql = KeGetCurrentIrql();
        // Sets the level directly, since a raise or lower would apply its rules. The old level is
        // back before the null check, so a failure is reported at the caller's level.
        kzwdm::SetCurrentIrql(PASSIVE_LEVEL);
        PKTHREAD thread = kzwdm::NewThreadObject(false);
        kzwdm::SetCurrentIrql(irql);
        if (!thread)
            KzWdmRuleViolation("KeGetCurrentThread", "no memory for the thread object",
                               NO_PAGES_AVAILABLE);
        kzwdm::AdoptCurrentThread(thread);
    }
    return t_current.thread;
}

KPRIORITY NTAPI KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority)
{
    // Both bounds are allowed. The value is only recorded in the object; no host scheduling call
    // is made here.
    if (priority < LOW_PRIORITY || priority > HIGH_PRIORITY)
        KzWdmRuleViolation("KeSetPriorityThread", "priority outside 0 to 31", KMODE_EXCEPTION_NOT_HANDLED,
                           static_cast<ULONG_PTR>(priority));
    auto& k = kzwdm::TheKernel();
    std::lock_guard<std::mutex> guard(k.lock);
    const KPRIORITY previous = thread->Priority;
    thread->Priority = priority;
    return previous;
}

KPRIORITY NTAPI KeQueryPriorityThread(PKTHREAD thread)
{
    auto& k = kzwdm::TheKernel();
    std::lock_guard<std::mutex> guard(k.lock);
    return thread->Priority;
}

// May create the thread's object on first use, through KeGetCurrentThread.
HANDLE NTAPI PsGetCurrentThreadId() { return KeGetCurrentThread()->ThreadId; }

HANDLE NTAPI PsGetThreadId(PETHREAD thread) { return thread->ThreadId; }

BOOLEAN NTAPI PsIsSystemThread(PETHREAD thread) { return thread->System; }
