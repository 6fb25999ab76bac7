// Remove locks: holds counted, removal waiting for every hold to go, and refusing new
// ones afterwards.
#include <atomic>
#include <thread>

#include "io_fixture.h"
#include "kzwdm/clock.h"

namespace {

TEST(RemoveLock, ReleaseAndWaitDrainsTheHoldsThenRefusesNewOnes)
{
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, 0, 1, 0);
    int tags[3];
    ASSERT_EQ(IoAcquireRemoveLock(&lock, &tags[0]), STATUS_SUCCESS); // the remover's own hold
    ASSERT_EQ(IoAcquireRemoveLock(&lock, &tags[1]), STATUS_SUCCESS); // a request in progress
    std::atomic<bool> drained{false};
    const ULONG waitersBefore = KzWdmWaiterCount();
    std::thread remover([&] {
        IoReleaseRemoveLockAndWait(&lock, &tags[0]);
        drained = true;
    });
    KzWdmWaitForWaiters(waitersBefore + 1); // the remover is parked on the lock
    EXPECT_FALSE(drained);
    EXPECT_EQ(IoAcquireRemoveLock(&lock, &tags[2]), STATUS_DELETE_PENDING);
    IoReleaseRemoveLock(&lock, &tags[1]);
    remover.join();
    EXPECT_TRUE(drained);
    EXPECT_EQ(IoAcquireRemoveLock(&lock, &tags[2]), STATUS_DELETE_PENDING);
}

TEST(RemoveLock, WithoutOtherHoldsTheWaitReturnsAtOnce)
{
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, 0, 1, 0);
    ASSERT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_SUCCESS);
    IoReleaseRemoveLockAndWait(&lock, nullptr);
    EXPECT_TRUE(lock.Common.Removed);
    EXPECT_EQ(lock.Common.IoCount, 0);
    // Initialised again it serves again (as a restarted device's lock does).
    IoInitializeRemoveLock(&lock, 0, 1, 0);
    EXPECT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_SUCCESS);
    IoReleaseRemoveLock(&lock, nullptr);
}

} // namespace
