// Remove locks: a count of requests in progress that removal waits to drain.
#include "io/io_internal.h"

// A hold adds one to IoCount and its release takes one off, on top of a bias of one.
// IoReleaseRemoveLockAndWaitEx sets Removed, drops its caller's own hold and the bias, then sleeps
// on RemoveEvent if others still hold the lock. With one other holder the count goes 3, 2, 1, and
// that holder's release makes it 0 and sets the event. Once Removed is set, new acquires fail.
void IoInitializeRemoveLockEx(PIO_REMOVE_LOCK Lock, ULONG AllocateTag, ULONG MaxLockedMinutes, ULONG HighWatermark,
                              ULONG RemlockSize)
{
    ASSERTMSG("IoInitializeRemoveLock: wrong record size", RemlockSize == sizeof(IO_REMOVE_LOCK));
    Lock->Common.Removed = FALSE;
    Lock->Common.IoCount = 1; // the bias that IoReleaseRemoveLockAndWait drops
    KeInitializeEvent(&Lock->Common.RemoveEvent, SynchronizationEvent, FALSE);
    Lock->Dbg.Signature = 0;
    Lock->Dbg.HighWatermark = HighWatermark;
    // Minutes become 100 ns units. The cast comes first because 5 minutes is already
    // 3,000,000,000, too large for a LONG.
    Lock->Dbg.MaxLockedTicks = static_cast<LONGLONG>(MaxLockedMinutes) * 60 * 10000000;
    Lock->Dbg.AllocateTag = static_cast<LONG>(AllocateTag);
}

NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID /*Tag*/, const char* /*File*/, ULONG /*Line*/,
                               ULONG RemlockSize)
{
    ASSERTMSG("IoAcquireRemoveLock: wrong record size", RemlockSize == sizeof(IO_REMOVE_LOCK));
    // Counting comes before the test of Removed: an acquire that still reads FALSE is thus in the
    // count before removal starts to drop it.
    const LONG count = InterlockedIncrement(&RemoveLock->Common.IoCount);
    if (!__atomic_load_n(&RemoveLock->Common.Removed, __ATOMIC_SEQ_CST)) {
        ASSERTMSG("IoAcquireRemoveLock: the lock was not initialised", count > 1);
        if (RemoveLock->Dbg.HighWatermark)
            ASSERTMSG("IoAcquireRemoveLock: more holders than the high watermark",
                      static_cast<ULONG>(count) <= RemoveLock->Dbg.HighWatermark + 1);
        return STATUS_SUCCESS;
    }
    // The failed attempt was counted too, so it may be the one that reaches zero and must then
    // wake the remover.
    if (InterlockedDecrement(&RemoveLock->Common.IoCount) == 0)
        KeSetEvent(&RemoveLock->Common.RemoveEvent, IO_NO_INCREMENT, FALSE);
    return STATUS_DELETE_PENDING;
}

void IoReleaseRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID /*Tag*/, ULONG RemlockSize)
{
    ASSERTMSG("IoReleaseRemoveLock: wrong record size", RemlockSize == sizeof(IO_REMOVE_LOCK));
    const LONG count = InterlockedDecrement(&RemoveLock->Common.IoCount);
    ASSERTMSG("IoReleaseRemoveLock: released more often than acquired", count >= 0);
    if (count == 0) {
        ASSERTMSG("IoReleaseRemoveLock: the last hold went without IoReleaseRemoveLockAndWait",
                  RemoveLock->Common.Removed);
        KeSetEvent(&RemoveLock->Common.RemoveEvent, IO_NO_INCREMENT, FALSE);
    }
}

void IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK RemoveLock, PVOID /*Tag*/, ULONG RemlockSize)
{
    KzWdmRequireIrqlAtMost(PASSIVE_LEVEL, "IoReleaseRemoveLockAndWait");
    ASSERTMSG("IoReleaseRemoveLockAndWait: wrong record size", RemlockSize == sizeof(IO_REMOVE_LOCK));
    __atomic_store_n(&RemoveLock->Common.Removed, TRUE, __ATOMIC_SEQ_CST);
    // The caller's own hold, then the bias: whoever reaches zero signals.
    InterlockedDecrement(&RemoveLock->Common.IoCount);
    if (InterlockedDecrement(&RemoveLock->Common.IoCount) > 0)
        KeWaitForSingleObject(&RemoveLock->Common.RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}
