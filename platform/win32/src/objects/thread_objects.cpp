/*
 * Finds, makes and ends the thread objects kept as slots in the namespace's object table, matching
 * them by thread id and owning process. A thread that gets its object through Current, or that
 * takes a mutex, arms a thread-local hook, whose destructor opens a KernelScope of its own as the
 * thread exits and calls End. End finishes the object, if there is one, and then abandons the
 * thread's mutexes. The other methods work inside the scope their caller already holds.
 */
#include "objects/thread_objects.h"

#include "objects/kernel_scope.h"

namespace kzwin::objects {

namespace {

// Runs when a thread ends (for the main thread: at exit), for threads whose object was
// made here or that took a named mutex: ends the object and abandons the mutexes.
struct ThreadExitHook {
    uint32_t forkGeneration = 0;
    bool endObject = false;
    bool abandonMutexes = false;

    void Arm(bool object)
    {
        // A forked child starts with a copy of the parent's thread-local data. Flags set in
        // another generation concern the parent's thread, so they are dropped here and ignored by
        // the destructor.
        if (forkGeneration != ForkGeneration()) {
            forkGeneration = ForkGeneration();
            endObject = false;
            abandonMutexes = false;
        }
        if (object)
            endObject = true;
        else
            abandonMutexes = true;
    }

    ~ThreadExitHook()
    {
        if ((!endObject && !abandonMutexes) || forkGeneration != ForkGeneration())
            return;
        ObjectNamespace* ns = ObjectNamespace::Get();
        if (!ns)
            return;
        KernelScope k(*ns);
        // Find skips objects already marked exited, so this 0 cannot replace an exit code stored
        // earlier.
        k.threads().End(CurrentTid(), k.selfRef(), 0);
    }
};

// The destructor is registered on a thread's first use of the variable, so threads that never arm
// the hook pay nothing at exit.
thread_local ThreadExitHook t_exitHook __attribute__((tls_model("initial-exec")));

} // namespace

void ArmMutexAbandonAtThreadExit()
{
    ThreadExitHook& hook = t_exitHook;
    if (!hook.abandonMutexes || hook.forkGeneration != ForkGeneration())
        hook.Arm(false);
}

uint32_t ThreadObjects::Find(uint32_t tid, uint32_t process)
{
    for (uint32_t i = 0, high = k_.objects().High(); i < high; ++i) {
        const ObjectSlot& o = k_.state().objects[i];
        // Linux reuses thread ids, so an exited object with the same id may belong to an earlier
        // thread and must not match.
        if (o.type == static_cast<uint32_t>(ObjectType::Thread) && o.id == tid && o.process == process && !o.exited)
            return i;
    }
    return kNone;
}

uint32_t ThreadObjects::FindAny(uint32_t tid)
{
    uint32_t ended = kNone;
    for (uint32_t i = 0, high = k_.objects().High(); i < high; ++i) {
        const ObjectSlot& o = k_.state().objects[i];
        if (o.type != static_cast<uint32_t>(ObjectType::Thread) || o.id != tid)
            continue;
        if (!o.exited)
            return i;
        // Keeps the last ended match. With ended objects in slots 2 and 5 and a running one in 7
        // the answer is 7; without slot 7 it is 5.
        ended = i;
    }
    return ended;
}

uint32_t ThreadObjects::Create(uint32_t tid, uint32_t process)
{
    uint32_t index = k_.objects().Allocate(ObjectType::Thread, {});
    if (index == kNone)
        return kNone;
    ObjectSlot& o = k_.state().objects[index];
    o.id = tid;
    o.process = process;
    o.refCount = 1; // held while the thread runs
    return index;
}

uint32_t ThreadObjects::Current()
{
    uint32_t tid = CurrentTid();
    uint32_t index = Find(tid, k_.selfRef());
    if (index != kNone)
        return index;
    index = Create(tid, k_.selfRef());
    if (index != kNone)
        t_exitHook.Arm(true);
    return index;
}

void ThreadObjects::End(uint32_t tid, uint32_t process, uint32_t exitCode)
{
    uint32_t index = Find(tid, process);
    if (index != kNone)
        k_.dispatcher().EndObject(index, exitCode, true);
    // Done even when no object was found, since a thread can own mutexes without having an object.
    k_.dispatcher().AbandonMutexes(process, tid);
}

} // namespace kzwin::objects
