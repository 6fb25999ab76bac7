// Thread objects: every thread that enters the kernel has one, a dispatcher object
// signalled when the thread ends.
#pragma once

#include "kzwdm/ex.h"
#include "kzwdm/ke.h"

struct _KTHREAD {
    DISPATCHER_HEADER Header;
    KPRIORITY Priority;
    HANDLE ThreadId;
    BOOLEAN System;
};

namespace kzwdm {

// Makes thread (holding one reference, which the calling thread keeps until it ends)
// the calling thread's object: for system threads, at their start.
void AdoptCurrentThread(PKTHREAD thread);
// The calling thread's object if it has one already (none is made).
PKTHREAD CurrentThreadIfAny();
// A new thread object (count 1), not yet signalled.
PKTHREAD NewThreadObject(bool system);

} // namespace kzwdm
