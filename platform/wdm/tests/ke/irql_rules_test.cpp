// The IRQL rules and the faults the kernel stops on: each breach ends the process with
// a message naming the routine.
#include <gtest/gtest.h>

#include "kzwdm/ex.h"
#include "kzwdm/ke.h"
#include "kzwdm/zw.h"

namespace {

// Checks the kernel's level and ownership rules by breaking them and by keeping them. The breach
// functions take no arguments and are listed in a table with the message each must die with; a
// death test runs them in a child process, so a raised IRQL or a held lock never reaches the next
// case. The RulesTest cases run in the test process itself, so each one has to bring its thread
// back to PASSIVE_LEVEL before it ends.
class RulesDeathTest : public testing::Test {
protected:
    // The threadsafe style starts the test binary afresh for each death check instead of carrying
    // on from a plain fork, which matters when other threads may be running.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void WaitAtDispatchWithTimeOut()
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    LARGE_INTEGER timeout;
    // Negative values are relative, in units of 100 ns, so -10 is one microsecond. Being non-zero
    // is what makes this a wait and not a poll.
    timeout.QuadPart = -10;
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
}

void WaitAtDispatchForEver()
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // A null time-out means no limit, and nothing ever sets the event, so only the level check can
    // end this call.
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
}

void RegistryAtDispatch()
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    HANDLE key;
    // The expected message names ZwOpenKey, not the helper called here.
    KzWdmOpenKeyByPath(u"\\Registry\\Machine\\Software", KEY_READ, FALSE, &key, nullptr);
}

void PagedPoolAtDispatch()
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    ExAllocatePoolWithTag(PagedPool, 16, KZ_POOL_TAG('T', 'e', 's', 't'));
}

void DelayAtDispatch()
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    LARGE_INTEGER interval;
    interval.QuadPart = -10;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

void PagedCodeAtDispatch()
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // The message expected for this check carries the name of the enclosing function, so renaming
    // this function means changing its pattern in the table too.
    PAGED_CODE();
}

void RaiseToLower()
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // APC_LEVEL is 1 and the thread is already at 2, so the raise would go downwards.
    KeRaiseIrql(APC_LEVEL, &old);
}

// Called at PASSIVE_LEVEL, so this asks to lower from 0 to 2.
void LowerToHigher() { KeLowerIrql(DISPATCH_LEVEL); }

void SpinLockTwice()
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    // The first acquisition has already raised the thread to DISPATCH_LEVEL, so the level is right
    // for this call and the second hold is the only breach.
    KeAcquireSpinLockAtDpcLevel(&lock);
}

void ReleaseFreeSpinLock()
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KeReleaseSpinLock(&lock, PASSIVE_LEVEL);
}

void SpinLockAtDpcLevelFromPassive()
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KeAcquireSpinLockAtDpcLevel(&lock);
}

void ReleaseUnownedMutex()
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    // The mutex was initialised but never waited for, so the calling thread does not own it.
    KeReleaseMutex(&mutex, FALSE);
}

void FastMutexTwice()
{
    FAST_MUTEX mutex;
    ExInitializeFastMutex(&mutex);
    ExAcquireFastMutex(&mutex);
    // The first acquisition left the thread at APC_LEVEL, as the unsafe variant requires, so only
    // the repeated acquisition breaks a rule.
    ExAcquireFastMutexUnsafe(&mutex);
}

void FreeTwice()
{
    PVOID p = ExAllocatePoolWithTag(NonPagedPoolNx, 8, KZ_POOL_TAG('T', 'e', 's', 't'));
    ExFreePoolWithTag(p, KZ_POOL_TAG('T', 'e', 's', 't'));
    // The tag matches on both calls, which leaves the second free as the only breach.
    ExFreePoolWithTag(p, KZ_POOL_TAG('T', 'e', 's', 't'));
}

void FreeWithOtherTag()
{
    PVOID p = ExAllocatePoolWithTag(NonPagedPoolNx, 8, KZ_POOL_TAG('T', 'e', 's', 't'));
    ExFreePoolWithTag(p, KZ_POOL_TAG('O', 't', 'h', 'r'));
}

void FreeUserMemory()
{
    static char user[64];
    ExFreePool(user + 16);
}

void FailedAssertion()
{
    const int x = 1;
    ASSERT(x == 2);
}

// The message is a regular expression searched for in the child's error output, not a literal
// text: parentheses have to be escaped, and ".*" bridges the part between the routine's message
// and its STOP code.
struct Breach {
    const char* name;
    void (*run)();
    const char* message;
};

const Breach kBreaches[] = {
    {"wait with time-out at DISPATCH_LEVEL", WaitAtDispatchWithTimeOut,
     "KeWaitForSingleObject: waiting with a non-zero time-out at IRQL 2 \\(DISPATCH_LEVEL\\)"},
    {"wait for ever at DISPATCH_LEVEL", WaitAtDispatchForEver, "KeWaitForSingleObject: waiting with a non-zero"},
    {"registry at DISPATCH_LEVEL", RegistryAtDispatch, "ZwOpenKey: using the registry at IRQL 2"},
    {"paged pool at DISPATCH_LEVEL", PagedPoolAtDispatch, "ExAllocatePoolWithTag: using paged pool at IRQL 2"},
    {"delay at DISPATCH_LEVEL", DelayAtDispatch, "KeDelayExecutionThread: delaying at IRQL 2"},
    {"paged code at DISPATCH_LEVEL", PagedCodeAtDispatch, "PagedCodeAtDispatch: called at IRQL 2"},
    {"raise to a lower level", RaiseToLower, "KeRaiseIrql: raising from IRQL 2 to the lower"},
    {"lower to a higher level", LowerToHigher, "KeLowerIrql: lowering from IRQL 0 to the higher IRQL 2"},
    {"spin lock taken twice", SpinLockTwice, "spin lock the thread holds already.*STOP 0x0000000F"},
    {"free spin lock released", ReleaseFreeSpinLock, "KeReleaseSpinLock: releasing a spin lock.*STOP 0x00000010"},
    {"spin lock at DPC level from passive", SpinLockAtDpcLevelFromPassive,
     "KeAcquireSpinLockAtDpcLevel: called below DISPATCH_LEVEL"},
    {"mutex released by a non-owner", ReleaseUnownedMutex, "KeReleaseMutex: .*STOP 0x00000011"},
    {"fast mutex taken twice", FastMutexTwice, "ExAcquireFastMutexUnsafe: acquiring a fast mutex"},
    {"pool block freed twice", FreeTwice, "ExFreePoolWithTag: freeing a pool block twice.*STOP 0x000000C2"},
    {"pool block freed with another tag", FreeWithOtherTag, "with another tag.*STOP 0x000000C2"},
    {"user memory freed as pool", FreeUserMemory, "ExFreePool: freeing an address that is not a pool block"},
    {"failed assertion", FailedAssertion, "Assertion failed: x == 2"},
};

TEST_F(RulesDeathTest, EachBreachStopsTheMachineNamingTheRoutine)
{
    // EXPECT_DEATH does not leave the loop on failure, so the remaining breaches are still tried;
    // the streamed name tells which one failed.
    for (const Breach& breach : kBreaches)
        EXPECT_DEATH(breach.run(), breach.message) << breach.name;
}

TEST(RulesTest, RaiseAndLowerFollowEachOther)
{
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    const KIRQL old = KeRaiseIrqlToDpcLevel();
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // A poll is allowed at DISPATCH_LEVEL.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, TRUE);
    // A zero time-out makes the wait return at once whatever the event's state. The event starts
    // signalled, so the result is STATUS_SUCCESS and not STATUS_TIMEOUT.
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
    KeLowerIrql(old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(RulesTest, SpinLocksRaiseToDispatchAndRestore)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // KeTestSpinLock answers TRUE for a free lock, so FALSE here means held.
    EXPECT_FALSE(KeTestSpinLock(&lock));
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_TRUE(KeTestSpinLock(&lock));

    KLOCK_QUEUE_HANDLE handle;
    // The queue handle keeps the previous IRQL, which is why the release takes only the handle. It
    // must stay in place until then.
    KeAcquireInStackQueuedSpinLock(&lock, &handle);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // Trying a lock that is held, even by this same thread, reports FALSE, whereas the plain
    // acquisition in SpinLockTwice stops the process.
    EXPECT_FALSE(KeTryToAcquireSpinLockAtDpcLevel(&lock));
    KeReleaseInStackQueuedSpinLock(&handle);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

// Records the level it is called at through the context. KeSynchronizeExecution passes its return
// value on, so TRUE is what the caller checks.
BOOLEAN AtSynchronizeLevel(PVOID context)
{
    *static_cast<KIRQL*>(context) = KeGetCurrentIrql();
    return TRUE;
}

TEST(RulesTest, InterruptLockRaisesToTheSynchronizeLevel)
{
    KINTERRUPT interrupt;
    // The last argument, 8, is the level expected below, both inside the synchronized routine and
    // while the interrupt lock is held.
    KzWdmInitializeInterrupt(&interrupt, nullptr, nullptr, nullptr, 5, 7, 8);
    KIRQL seen = PASSIVE_LEVEL;
    EXPECT_TRUE(KeSynchronizeExecution(&interrupt, AtSynchronizeLevel, &seen));
    EXPECT_EQ(seen, 8);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    const KIRQL old = KeAcquireInterruptSpinLock(&interrupt);
    EXPECT_EQ(KeGetCurrentIrql(), 8);
    EXPECT_FALSE(KeTestSpinLock(interrupt.ActualLock));
    KeReleaseInterruptSpinLock(&interrupt, old);
    EXPECT_TRUE(KeTestSpinLock(interrupt.ActualLock));
}

TEST(RulesTest, FastMutexHoldsAtApcLevel)
{
    FAST_MUTEX mutex;
    ExInitializeFastMutex(&mutex);
    ExAcquireFastMutex(&mutex);
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    ExReleaseFastMutex(&mutex);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    // The try variant succeeds because the mutex was just released, and it needs a release of its
    // own.
    EXPECT_TRUE(ExTryToAcquireFastMutex(&mutex));
    ExReleaseFastMutex(&mutex);
}

} // namespace
