// Events. A named event keeps its state in the shared object namespace, so user-mode
// processes see it; the others keep it in their header under the kernel lock.
#include "ke/dispatcher.h"
#include "ke/kernel.h"
#include "kzwin/sync.h"

namespace {

HANDLE SharedOf(PRKEVENT event) { return static_cast<HANDLE>(event->Header.Shared); }

// The state of a shared event without consuming it: a synchronization event that was
// signalled is signalled again after the look.
LONG ReadShared(PRKEVENT event)
{
    if (WaitForSingleObject(SharedOf(event), 0) != WAIT_OBJECT_0)
        return 0;
    if (event->Header.Type == EventSynchronizationObject)
        SetEvent(SharedOf(event));
    return 1;
}

} // namespace

void NTAPI KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state)
{
    event->Header = DISPATCHER_HEADER{};
    event->Header.Type = type == SynchronizationEvent ? EventSynchronizationObject : EventNotificationObject;
    event->Header.Size = sizeof(KEVENT) / sizeof(LONG);
    event->Header.SignalState = state ? 1 : 0;
    InitializeListHead(&event->Header.WaitListHead);
}

LONG NTAPI KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN)
{
    if (kzwdm::IsShared(&event->Header)) {
        const LONG previous = ReadShared(event);
        SetEvent(SharedOf(event));
        return previous;
    }
    auto& k = kzwdm::TheKernel();
    LONG previous;
    {
        std::lock_guard<std::mutex> guard(k.lock);
        previous = event->Header.SignalState;
        event->Header.SignalState = 1;
    }
    if (previous == 0)
        k.changed.notify_all();
    return previous;
}

LONG NTAPI KeResetEvent(PRKEVENT event)
{
    if (kzwdm::IsShared(&event->Header)) {
        const LONG previous = ReadShared(event);
        ResetEvent(SharedOf(event));
        return previous;
    }
    auto& k = kzwdm::TheKernel();
    std::lock_guard<std::mutex> guard(k.lock);
    const LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

void NTAPI KeClearEvent(PRKEVENT event) { KeResetEvent(event); }

LONG NTAPI KeReadStateEvent(PRKEVENT event)
{
    if (kzwdm::IsShared(&event->Header))
        return ReadShared(event);
    auto& k = kzwdm::TheKernel();
    std::lock_guard<std::mutex> guard(k.lock);
    return event->Header.SignalState;
}
