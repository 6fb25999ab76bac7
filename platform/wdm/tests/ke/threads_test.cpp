// System threads: their start, their object, and the waits that end when they end.
#include <gtest/gtest.h>

#include <atomic>

#include "kzwdm/ex.h"
#include "kzwdm/clock.h"
#include "kzwdm/zw.h"

namespace {

// Follows system threads from creation to their end. StartThread creates a thread running Body and
// returns a referenced thread object. Body records its IRQL and kind in Work, then blocks on the
// go event, so the test can see the object unsignalled before it lets the thread finish by
// returning or by terminating itself. Work lives on the test's stack and must outlast the thread,
// which is why the test waits for the thread before leaving the scope. Other tests cover refused
// arguments, ordinary threads and the processor count.
struct Work {
    KEVENT go;
    // Starts at a level Body should not run at, so the check on PASSIVE_LEVEL fails if Body never
    // stored its own.
    std::atomic<KIRQL> irql{HIGH_LEVEL};
    std::atomic<bool> system{false};
    std::atomic<bool> afterTerminate{false};
    bool terminate = false;
};

void Body(PVOID context)
{
    auto* work = static_cast<Work*>(context);
    work->irql = KeGetCurrentIrql();
    work->system = PsIsSystemThread(PsGetCurrentThread()) != FALSE;
    KeWaitForSingleObject(&work->go, Executive, KernelMode, FALSE, nullptr);
    if (work->terminate) {
        PsTerminateSystemThread(STATUS_SUCCESS);
        // Reached only if the terminating call came back, which the test takes as a failure.
        work->afterTerminate = true;
    }
}

PVOID StartThread(Work& work, HANDLE* handle)
{
    // The event must be ready before the thread exists, as Body may wait on it at once.
    KeInitializeEvent(&work.go, NotificationEvent, FALSE);
    CLIENT_ID client{};
    EXPECT_EQ(PsCreateSystemThread(handle, THREAD_ALL_ACCESS, nullptr, nullptr, &client, Body, &work), STATUS_SUCCESS);
    PVOID thread = nullptr;
    // Turns the handle into an object pointer with its own reference, which the caller gives back
    // with ObDereferenceObject.
    EXPECT_EQ(ObReferenceObjectByHandle(*handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(client.UniqueProcess, PsGetCurrentProcessId());
    EXPECT_NE(client.UniqueThread, PsGetCurrentThreadId());
    EXPECT_EQ(client.UniqueThread, PsGetThreadId(static_cast<PETHREAD>(thread)));
    return thread;
}

TEST(SystemThreadTest, WaitOnTheThreadObjectEndsWhenTheThreadEnds)
{
    for (bool terminate : {false, true}) {
        Work work;
        work.terminate = terminate;
        HANDLE handle = nullptr;
        PVOID thread = StartThread(work, &handle);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS) << "the referenced object outlives the handle";
        // A zero time-out polls: the thread is still held by the event, so its object is not
        // signalled.
        LARGE_INTEGER poll{};
        EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
        KeSetEvent(&work.go, 0, FALSE);
        EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(work.irql.load(), PASSIVE_LEVEL);
        EXPECT_TRUE(work.system.load());
        EXPECT_FALSE(work.afterTerminate.load()) << "PsTerminateSystemThread does not return";
        ObDereferenceObject(thread);
    }
}

TEST(SystemThreadTest, BadArgumentsAreRefused)
{
    HANDLE handle = nullptr;
    // The status names the position of the bad argument: 1 for the handle's address, 6 for the
    // start routine.
    EXPECT_EQ(PsCreateSystemThread(nullptr, 0, nullptr, nullptr, nullptr, Body, nullptr), STATUS_INVALID_PARAMETER_1);
    EXPECT_EQ(PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              STATUS_INVALID_PARAMETER_6);
}

TEST(SystemThreadTest, OtherThreadsHaveObjectsAndPrioritiesToo)
{
    PKTHREAD self = KeGetCurrentThread();
    EXPECT_EQ(KeGetCurrentThread(), self);
    EXPECT_FALSE(PsIsSystemThread(self));
    EXPECT_EQ(PsGetThreadId(self), PsGetCurrentThreadId());
    const KPRIORITY old = KeSetPriorityThread(self, LOW_REALTIME_PRIORITY);
    EXPECT_EQ(KeQueryPriorityThread(self), LOW_REALTIME_PRIORITY);
    // Puts the old priority back, since later tests run on this same thread.
    KeSetPriorityThread(self, old);
}

TEST(ProcessorTest, ActiveProcessorsFollowTheConfiguredCount)
{
    KzWdmSetProcessorCount(1);
    EXPECT_EQ(KeQueryActiveProcessors(), 1u);
    KzWdmSetProcessorCount(4);
    KAFFINITY mask = 0;
    EXPECT_EQ(KeQueryActiveProcessorCount(&mask), 4u);
    // One bit for each of the four processors: 0xF.
    EXPECT_EQ(mask, 0xFu);
    EXPECT_LT(KeGetCurrentProcessorNumber(), 4u);
}

} // namespace
