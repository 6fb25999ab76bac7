// Interrupt lines and connected service routines: shared level-sensitive lines serviced in
// connection order until one routine claims, the level and lock routines run under, DPCs
// queued from a routine, latched lines, unclaimed and storming lines, connection checks,
// disconnection and the interrupt thread of the threaded clock.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "kzwdm/clock.h"
#include "kzwdm/hardware.h"
#include "wdm.h"

namespace {

// A device's interrupt source: status bits that hold its line while set; its service routine
// claims when one of its own bits is set and clears it.
struct Source {
    ULONG vector = 0;
    ULONG status = 0;
    bool level = false;
    void Raise(ULONG bits)
    {
        status |= bits;
        Report();
    }
    void Clear(ULONG bits)
    {
        status &= ~bits;
        Report();
    }
    // The line hears of changes of the source's level only.
    void Report()
    {
        if (level != (status != 0)) {
            level = status != 0;
            KzWdmSetInterruptLine(vector, level);
        }
    }
};

struct Routine {
    Source* source = nullptr;
    ULONG mine = 0;
    const char* name = "";
    std::string* calls = nullptr; // each call appends the name
    PKINTERRUPT interrupt = nullptr;
    KIRQL irqlSeen = 0;
    bool lockHeld = false;
    KDPC dpc{};
    bool queueDpc = false;
    KIRQL dpcIrql = 0;
    int dpcRuns = 0;
    ULONG claimedBits = 0;
    int calledCount = 0;
    bool clear = true;
};

BOOLEAN Service(PKINTERRUPT interrupt, PVOID context)
{
    auto* r = static_cast<Routine*>(context);
    ++r->calledCount;
    if (r->calls)
        *r->calls += r->name;
    r->irqlSeen = KeGetCurrentIrql();
    r->lockHeld = !KeTestSpinLock(interrupt->ActualLock);
    const ULONG bits = r->source->status & r->mine;
    if (!bits)
        return FALSE;
    r->claimedBits |= bits;
    if (r->clear)
        r->source->Clear(bits);
    if (r->queueDpc)
        KeInsertQueueDpc(&r->dpc, nullptr, nullptr);
    return TRUE;
}

void Deferred(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* r = static_cast<Routine*>(context);
    r->dpcIrql = KeGetCurrentIrql();
    ++r->dpcRuns;
}

NTSTATUS Connect(Routine* r, ULONG vector, KIRQL irql = 8, KINTERRUPT_MODE mode = LevelSensitive,
                 BOOLEAN share = TRUE, PKSPIN_LOCK lock = nullptr)
{
    KeInitializeDpc(&r->dpc, Deferred, r);
    return IoConnectInterrupt(&r->interrupt, Service, r, lock, vector, irql, irql, mode, share, 1, FALSE);
}

class InterruptLineTest : public testing::Test {
protected:
    void SetUp() override { KzWdmClockSetMode(KzWdmClockStepped); }
    void TearDown() override
    {
        for (PKINTERRUPT interrupt : connected_)
            IoDisconnectInterrupt(interrupt);
        KzWdmRunPendingDpcs();
        KzWdmClockSetMode(KzWdmClockThreaded);
    }
    // Disconnected after the test (the routine's context is gone by then, but nothing calls it).
    void Keep(Routine* r) { connected_.push_back(r->interrupt); }
    // Connects the routine and keeps it when that succeeds.
    template <typename... Args>
    NTSTATUS ConnectKept(Routine* r, Args... args)
    {
        const NTSTATUS status = Connect(r, args...);
        if (NT_SUCCESS(status))
            Keep(r);
        return status;
    }

    std::vector<PKINTERRUPT> connected_;
};

// Two devices share one line; the routines run in connection order until one claims, each
// pass until the line drops.
TEST_F(InterruptLineTest, SharedLineCallsRoutinesInOrderUntilOneClaims)
{
    struct Case {
        ULONG raised;
        const char* calls; // routine names in call order
        ULONG claims;
    };
    const Case cases[] = {
        {0x1, "A", 1}, // the first device's interrupt: the second routine is not called
        {0x2, "AB", 1}, // the second's: the first declines, the second claims
        {0x3, "AAB", 2}, // both: the first claims, the line stays up, then the second
        {0x0, "", 0}, // nothing raised: nothing called
    };
    Source source{40};
    std::string calls;
    Routine a{&source, 0x1, "A", &calls};
    Routine b{&source, 0x2, "B", &calls};
    ASSERT_EQ(STATUS_SUCCESS, ConnectKept(&a, source.vector));
    ASSERT_EQ(STATUS_SUCCESS, ConnectKept(&b, source.vector));
    for (const Case& c : cases) {
        calls.clear();
        a.claimedBits = b.claimedBits = 0;
        source.Raise(c.raised);
        EXPECT_EQ(c.claims, KzWdmRunPendingInterrupts()) << c.raised;
        EXPECT_EQ(c.calls, calls) << c.raised;
        EXPECT_EQ(c.raised & 0x1, a.claimedBits) << c.raised;
        EXPECT_EQ(c.raised & 0x2, b.claimedBits) << c.raised;
        EXPECT_EQ(0u, source.status);
    }
}

// Two devices on one line: the line stays asserted while either holds it.
TEST_F(InterruptLineTest, SharedLineIsAssertedWhileAnySourceHoldsIt)
{
    Source first{51}, second{51};
    std::string calls;
    Routine a{&first, 0x1, "A", &calls};
    Routine b{&second, 0x1, "B", &calls};
    ASSERT_EQ(STATUS_SUCCESS, ConnectKept(&a, first.vector));
    ASSERT_EQ(STATUS_SUCCESS, ConnectKept(&b, second.vector));
    first.Raise(0x1);
    second.Raise(0x1);
    EXPECT_EQ(2u, KzWdmRunPendingInterrupts());
    EXPECT_EQ("AAB", calls);
    EXPECT_EQ(0u, first.status | second.status);
    calls.clear();
    KzWdmSetInterruptLine(first.vector, FALSE); // from no asserting source: ignored
    second.Raise(0x1);
    EXPECT_EQ(1u, KzWdmRunPendingInterrupts());
    EXPECT_EQ("AB", calls);
}

// The routine runs at its synchronize level holding the interrupt's lock; the DPC it queues
// runs at DISPATCH_LEVEL when DPCs run, which service pending interrupts first.
TEST_F(InterruptLineTest, RoutineRunsAtDeviceLevelUnderLockAndItsDpcAtDispatch)
{
    Source source{41};
    Routine r{&source, 0x1, "R"};
    r.queueDpc = true;
    ASSERT_EQ(STATUS_SUCCESS, ConnectKept(&r, source.vector, 9));
    source.Raise(0x1);
    EXPECT_EQ(1u, KzWdmRunPendingDpcs());
    EXPECT_EQ(1, r.calledCount);
    EXPECT_EQ(9, r.irqlSeen);
    EXPECT_TRUE(r.lockHeld);
    EXPECT_EQ(1, r.dpcRuns);
    EXPECT_EQ(DISPATCH_LEVEL, r.dpcIrql);
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
    EXPECT_TRUE(KeTestSpinLock(r.interrupt->ActualLock));
}

BOOLEAN Synchronized(PVOID context)
{
    auto* r = static_cast<Routine*>(context);
    r->irqlSeen = KeGetCurrentIrql();
    r->lockHeld = !KeTestSpinLock(r->interrupt->ActualLock);
    return TRUE;
}

// KeSynchronizeExecution takes the same lock at the same level as the service routine; two
// interrupts given one lock share it.
TEST_F(InterruptLineTest, SynchronizeExecutionTakesTheInterruptsLock)
{
    Source first{42}, second{43};
    KSPIN_LOCK shared;
    KeInitializeSpinLock(&shared);
    Routine a{&first, 0x1, "A"}, b{&second, 0x1, "B"};
    ASSERT_EQ(STATUS_SUCCESS, ConnectKept(&a, first.vector, 7, LevelSensitive, FALSE, &shared));
    ASSERT_EQ(STATUS_SUCCESS, ConnectKept(&b, second.vector, 7, LevelSensitive, FALSE, &shared));
    EXPECT_EQ(a.interrupt->ActualLock, b.interrupt->ActualLock);
    EXPECT_TRUE(KeSynchronizeExecution(a.interrupt, Synchronized, &a));
    EXPECT_EQ(7, a.irqlSeen);
    EXPECT_TRUE(a.lockHeld);
    EXPECT_TRUE(KeTestSpinLock(&shared));
    second.Raise(0x1);
    EXPECT_EQ(1u, KzWdmRunPendingInterrupts());
    EXPECT_TRUE(b.lockHeld);
}

// A line nobody claims, and one whose routine claims without clearing, are left until they
// change instead of holding the kernel.
TEST_F(InterruptLineTest, UnclaimedAndStormingLinesAreLeft)
{
    Source source{44};
    Routine r{&source, 0x1, "R"};
    ASSERT_EQ(STATUS_SUCCESS, ConnectKept(&r, source.vector));
    source.Raise(0x2); // not the routine's bit
    EXPECT_EQ(0u, KzWdmRunPendingInterrupts());
    EXPECT_EQ(1, r.calledCount);
    EXPECT_EQ(0u, KzWdmRunPendingInterrupts());
    EXPECT_EQ(1, r.calledCount); // left until the line changes
    source.Clear(0x2);

    r.clear = false;
    r.calledCount = 0;
    source.Raise(0x1);
    const ULONG claims = KzWdmRunPendingInterrupts();
    EXPECT_GT(claims, 1u);
    EXPECT_EQ(static_cast<int>(claims), r.calledCount);
    EXPECT_EQ(0u, KzWdmRunPendingInterrupts());
    source.Clear(0x1);
}

// A latched line is serviced once per assertion.
TEST_F(InterruptLineTest, LatchedLineIsServicedOncePerAssertion)
{
    Source source{45};
    Routine r{&source, 0x1, "R"};
    r.clear = false;
    ASSERT_EQ(STATUS_SUCCESS, ConnectKept(&r, source.vector, 8, Latched));
    source.Raise(0x1);
    EXPECT_EQ(1u, KzWdmRunPendingInterrupts());
    EXPECT_EQ(0u, KzWdmRunPendingInterrupts());
    source.Clear(0x1);
    source.Raise(0x1);
    EXPECT_EQ(1u, KzWdmRunPendingInterrupts());
    EXPECT_EQ(2, r.calledCount);
    source.Clear(0x1);
}

TEST_F(InterruptLineTest, ConnectionChecks)
{
    Source source{46};
    Routine first{&source, 0x1, "F"};
    ASSERT_EQ(STATUS_SUCCESS, ConnectKept(&first, source.vector, 8, LevelSensitive, TRUE));
    struct Case {
        const char* what;
        ULONG vector;
        KIRQL irql;
        KIRQL synchronizeIrql;
        KINTERRUPT_MODE mode;
        BOOLEAN share;
        KAFFINITY processors;
    };
    const Case cases[] = {
        {"level at DISPATCH_LEVEL", 47, DISPATCH_LEVEL, DISPATCH_LEVEL, LevelSensitive, TRUE, 1},
        {"level above HIGH_LEVEL", 47, HIGH_LEVEL + 1, HIGH_LEVEL + 1, LevelSensitive, TRUE, 1},
        {"synchronize level below the level", 47, 9, 8, LevelSensitive, TRUE, 1},
        {"no active processor", 47, 8, 8, LevelSensitive, TRUE, 0},
        {"vector in use, not shared by the newcomer", source.vector, 8, 8, LevelSensitive, FALSE, 1},
        {"vector in use with another mode", source.vector, 8, 8, Latched, TRUE, 1},
    };
    for (const Case& c : cases) {
        Routine r{&source, 0x2, "X"};
        PKINTERRUPT object = reinterpret_cast<PKINTERRUPT>(1);
        EXPECT_EQ(STATUS_INVALID_PARAMETER, IoConnectInterrupt(&object, Service, &r, nullptr, c.vector, c.irql,
                                                               c.synchronizeIrql, c.mode, c.share, c.processors, FALSE))
            << c.what;
    }
    PKINTERRUPT object = nullptr;
    EXPECT_EQ(STATUS_INVALID_PARAMETER,
              IoConnectInterrupt(&object, nullptr, nullptr, nullptr, 47, 8, 8, LevelSensitive, TRUE, 1, FALSE));

    // A vector its first connection did not share takes nobody else.
    Source alone{48};
    Routine exclusive{&alone, 0x1, "E"}, other{&alone, 0x2, "O"};
    ASSERT_EQ(STATUS_SUCCESS, ConnectKept(&exclusive, alone.vector, 8, LevelSensitive, FALSE));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Connect(&other, alone.vector, 8, LevelSensitive, TRUE));
}

// A disconnected routine is not called again; the line's remaining routine still is.
TEST_F(InterruptLineTest, DisconnectedRoutineIsNotCalled)
{
    Source source{49};
    Routine a{&source, 0x1, "A"}, b{&source, 0x2, "B"};
    ASSERT_EQ(STATUS_SUCCESS, Connect(&a, source.vector));
    ASSERT_EQ(STATUS_SUCCESS, ConnectKept(&b, source.vector));
    IoDisconnectInterrupt(a.interrupt);
    source.Raise(0x3);
    EXPECT_EQ(1u, KzWdmRunPendingInterrupts());
    EXPECT_EQ(0, a.calledCount);
    EXPECT_EQ(0x2u, b.claimedBits);
    source.Clear(0x1);
}

struct Signal {
    Source* source;
    std::promise<KIRQL>* serviced;
};

BOOLEAN SignalService(PKINTERRUPT, PVOID context)
{
    auto* s = static_cast<Signal*>(context);
    if (!s->source->status)
        return FALSE;
    s->source->Clear(s->source->status);
    s->serviced->set_value(KeGetCurrentIrql());
    return TRUE;
}

// With the threaded clock an interrupt thread services the line without being asked.
TEST(InterruptThreadTest, ThreadedClockServicesLinesOnItsOwn)
{
    KzWdmClockSetMode(KzWdmClockThreaded);
    Source source{50};
    std::promise<KIRQL> serviced;
    Signal signal{&source, &serviced};
    PKINTERRUPT interrupt = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, IoConnectInterrupt(&interrupt, SignalService, &signal, nullptr, source.vector, 6, 6,
                                                 LevelSensitive, TRUE, 1, FALSE));
    auto result = serviced.get_future();
    source.Raise(0x1);
    // A hang guard only: the wait ends when the routine runs.
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(60)));
    EXPECT_EQ(6, result.get());
    IoDisconnectInterrupt(interrupt);
}

} // namespace
