// The dispatcher's view of the objects a thread can wait on: whether one is signalled
// for a given thread, and what satisfying a wait does to it. Called under the kernel lock.
#pragma once

#include "kzwdm/ke.h"

namespace kzwdm {

// Objects whose state lives in the shared object namespace (named events).
inline bool IsShared(const DISPATCHER_HEADER* header) { return header->Shared != nullptr; }

bool IsSignalledLocked(const DISPATCHER_HEADER* header, PKTHREAD self);
void AcquireLocked(DISPATCHER_HEADER* header, PKTHREAD self);
// Satisfies a wait on a shared object at once if it is signalled.
bool TryAcquireShared(const DISPATCHER_HEADER* header);

// Broadcasts a change of state to the waiting threads.
void SignalChanged();

} // namespace kzwdm
