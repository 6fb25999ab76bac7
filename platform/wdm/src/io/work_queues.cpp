// The system worker threads: one for work items and notifications, one for the PnP
// manager's own work. Each runs its items at PASSIVE_LEVEL in the order queued.
#include <condition_variable>
#include <deque>
#include <thread>

#include "io/io_internal.h"

namespace {

// Each queue hands closures to a single thread that QueueWork starts on first use and StopWorkers
// ends. The mutex guards the deque and both flags, and one condition variable serves the worker
// waiting for items as well as the callers waiting for idleness. Work items are a layer on top:
// IoQueueWorkItem wraps the routine in a closure for the System queue and holds a device reference
// until it has run.
struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> items;
    bool running = false; // an item is running
    bool stopping = false;
    std::thread thread;
    // Kept apart from thread because StopWorkers moves that object out before joining, while
    // OnWorkerThread compares against this value.
    std::thread::id id;
};

Queue& QueueOf(kzwdm::io::WorkQueue which)
{
    static auto* queues = new Queue[2];
    return queues[which == kzwdm::io::WorkQueue::System ? 0 : 1];
}

void Run(Queue* q)
{
    std::unique_lock<std::mutex> lock(q->mutex);
    for (;;) {
        // Stopping alone does not end the thread: it returns only when the deque is empty as well,
        // so items already queued still run.
        q->changed.wait(lock, [q] { return q->stopping || !q->items.empty(); });
        if (q->items.empty())
            return;
        std::function<void()> work = std::move(q->items.front());
        q->items.pop_front();
        // Set under the same lock as the pop, so Idle cannot find the deque empty while the item
        // taken from it has yet to run.
        q->running = true;
        // Released so that the item can itself call QueueWork, which takes this mutex.
        lock.unlock();
        work();
        ASSERTMSG("a system work item returned above PASSIVE_LEVEL", KeGetCurrentIrql() == PASSIVE_LEVEL);
        lock.lock();
        q->running = false;
        q->changed.notify_all();
    }
}

bool Idle(Queue& q)
{
    std::lock_guard<std::mutex> lock(q.mutex);
    return q.items.empty() && !q.running;
}

} // namespace

namespace kzwdm::io {

void QueueWork(WorkQueue which, std::function<void()> work)
{
    Queue& q = QueueOf(which);
    std::lock_guard<std::mutex> lock(q.mutex);
    // True before the first item and again after StopWorkers has moved the thread out, so a
    // stopped queue starts afresh with its next item.
    if (!q.thread.joinable()) {
        q.stopping = false;
        q.thread = std::thread(Run, &q);
        q.id = q.thread.get_id();
    }
    q.items.push_back(std::move(work));
    q.changed.notify_all();
}

bool OnWorkerThread(WorkQueue which)
{
    return std::this_thread::get_id() == QueueOf(which).id;
}

void WaitWorkIdle()
{
    // Work of one queue may queue work on the other: idle means both are idle at once.
    for (;;) {
        for (WorkQueue which : {WorkQueue::Pnp, WorkQueue::System}) {
            // A worker that calls this is inside an item, so its own queue has running set and
            // waiting for it would never end.
            if (OnWorkerThread(which))
                continue;
            Queue& q = QueueOf(which);
            std::unique_lock<std::mutex> lock(q.mutex);
            q.changed.wait(lock, [&q] { return q.items.empty() && !q.running; });
        }
        // Pnp may have been idle when checked, and then a System item queued work on it. If that
        // work is still pending, this second look sends the loop round again.
        if ((OnWorkerThread(WorkQueue::Pnp) || Idle(QueueOf(WorkQueue::Pnp))) &&
            (OnWorkerThread(WorkQueue::System) || Idle(QueueOf(WorkQueue::System))))
            return;
    }
}

// Must not be called from a worker thread, which would end up joining itself.
void StopWorkers()
{
    WaitWorkIdle();
    for (WorkQueue which : {WorkQueue::Pnp, WorkQueue::System}) {
        Queue& q = QueueOf(which);
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            q.stopping = true;
            q.changed.notify_all();
            // Moved out so that the join happens without the mutex, which the worker needs in
            // order to leave its wait.
            thread = std::move(q.thread);
        }
        if (thread.joinable())
            thread.join();
        std::lock_guard<std::mutex> lock(q.mutex);
        // The host may reuse the id of a joined thread, and a later thread must not pass for the
        // worker.
        q.id = std::thread::id();
    }
}

} // namespace kzwdm::io

// ---- Work items --------------------------------------------------------------------------

struct _IO_WORKITEM {
    PDEVICE_OBJECT device;
    bool queued;
};

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject)
{
    KzWdmRequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateWorkItem");
    auto* item = static_cast<PIO_WORKITEM>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IO_WORKITEM), kzwdm::io::kIoTag));
    if (!item)
        return nullptr;
    item->device = DeviceObject;
    item->queued = false;
    return item;
}

void IoFreeWorkItem(PIO_WORKITEM IoWorkItem)
{
    KzWdmRequireIrqlAtMost(DISPATCH_LEVEL, "IoFreeWorkItem");
    ASSERTMSG("IoFreeWorkItem: the work item is still queued", !__atomic_load_n(&IoWorkItem->queued, __ATOMIC_SEQ_CST));
    ExFreePoolWithTag(IoWorkItem, kzwdm::io::kIoTag);
}

void IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE /*QueueType*/,
                     PVOID Context)
{
    KzWdmRequireIrqlAtMost(DISPATCH_LEVEL, "IoQueueWorkItem");
    ASSERTMSG("IoQueueWorkItem: the work item is queued already",
              !__atomic_exchange_n(&IoWorkItem->queued, true, __ATOMIC_SEQ_CST));
    // The device stays referenced, so its driver cannot go, until the routine returned.
    PDEVICE_OBJECT device = IoWorkItem->device;
    ObReferenceObject(device);
    kzwdm::io::QueueWork(kzwdm::io::WorkQueue::System, [IoWorkItem, WorkerRoutine, Context, device] {
        // Cleared before the call so that the routine may queue or free its own item. IoWorkItem
        // may be gone afterwards, which is why device is captured separately.
        __atomic_store_n(&IoWorkItem->queued, false, __ATOMIC_SEQ_CST);
        WorkerRoutine(device, Context);
        ObDereferenceObject(device);
    });
}
