// What each kind of dispatcher object means to a wait.
#include "ke/dispatcher.h"

#include "kzwin/sync.h"

namespace kzwdm {

bool IsSignalledLocked(const DISPATCHER_HEADER* header, PKTHREAD self)
{
    if (header->Type == MutantObject)
        return header->SignalState > 0 || reinterpret_cast<const KMUTANT*>(header)->OwnerThread == self;
    return header->SignalState > 0;
}

void AcquireLocked(DISPATCHER_HEADER* header, PKTHREAD self)
{
    switch (header->Type) {
    case EventSynchronizationObject:
    case TimerSynchronizationObject:
        header->SignalState = 0;
        break;
    case SemaphoreObject:
        --header->SignalState;
        break;
    case MutantObject:
        --header->SignalState;
        reinterpret_cast<KMUTANT*>(header)->OwnerThread = self;
        break;
    default:
        // Notification events and timers and threads stay signalled.
        break;
    }
}

bool TryAcquireShared(const DISPATCHER_HEADER* header)
{
    return WaitForSingleObject(static_cast<HANDLE>(header->Shared), 0) == WAIT_OBJECT_0;
}

} // namespace kzwdm
