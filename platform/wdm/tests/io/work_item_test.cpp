// Work items: the routine runs at PASSIVE_LEVEL on a system worker thread, with its
// device referenced until it returned, in the order queued.
#include <thread>

#include "io_fixture.h"

namespace {

struct SRun {
    KEVENT done;
    KIRQL irql;
    std::thread::id thread;
    LONG_PTR references;
    PIO_WORKITEM item;
    int order;
};

int g_order = 0;

void Work(PDEVICE_OBJECT device, PVOID context)
{
    auto* run = static_cast<SRun*>(context);
    run->irql = KeGetCurrentIrql();
    run->thread = std::this_thread::get_id();
    run->references = KzObGetReferenceCount(device);
    run->order = ++g_order;
    IoFreeWorkItem(run->item);
    KeSetEvent(&run->done, IO_NO_INCREMENT, FALSE);
}

TEST_F(IoTest, WorkItemsRunAtPassiveLevelOnAWorkerWithTheirDeviceReferenced)
{
    PDEVICE_OBJECT device = MakeDevice();
    const LONG_PTR before = KzObGetReferenceCount(device);
    g_order = 0;
    SRun runs[2];
    for (SRun& run : runs) {
        KeInitializeEvent(&run.done, NotificationEvent, FALSE);
        run.item = IoAllocateWorkItem(device);
        ASSERT_NE(run.item, nullptr);
    }
    // Queued at DISPATCH_LEVEL, as a DPC would.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    for (SRun& run : runs)
        IoQueueWorkItem(run.item, Work, DelayedWorkQueue, &run);
    KeLowerIrql(old);
    for (SRun& run : runs)
        KeWaitForSingleObject(&run.done, Executive, KernelMode, FALSE, nullptr);
    KzMachineWaitIdle();
    for (SRun& run : runs) {
        EXPECT_EQ(run.irql, PASSIVE_LEVEL);
        EXPECT_NE(run.thread, std::this_thread::get_id());
        EXPECT_GE(run.references, before + 1); // the item's own reference, and the other's if queued
    }
    EXPECT_EQ(runs[0].order, 1);
    EXPECT_EQ(runs[1].order, 2);
    EXPECT_EQ(KzObGetReferenceCount(device), before);
}

} // namespace
