// Interrupt lines and the service routines connected to them. Boards set the level of a
// line; the kernel services an asserted line by calling its routines in connection order,
// each at its synchronize level under its spin lock, until one claims the interrupt, and
// goes on while the line stays asserted. In stepped clock mode servicing happens when a test
// runs pending interrupts (KzWdmRunPendingDpcs does it first); in threaded mode an interrupt
// thread does it as lines change.
//
// Two locks: the state lock guards lines and connection lists and is held only briefly
// (boards set lines with their own locks held, so it never calls out); the dispatch lock is
// held while routines run, so a disconnection waits for a routine that is running.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ke/irql.h"
#include "ke/kernel.h"
#include "kzwdm/hardware.h"
#include "kzwdm/interrupt.h"

namespace {

// The interrupt object and what the kernel keeps beside it; the object comes first so that
// the driver's PKINTERRUPT is the record.
struct InterruptRecord {
    KINTERRUPT object;
    KINTERRUPT_MODE mode;
    BOOLEAN share;
};

struct Line {
    // The sources that assert the line now: a shared line is the wired-OR of its devices.
    ULONG asserters = 0;
    // Level-sensitive: the line stays asserted but no routine claimed it (or a routine kept
    // claiming without the line dropping); it waits for a change before being serviced again.
    bool stalled = false;
    // Latched: an assertion not yet serviced.
    bool edgePending = false;
    std::vector<InterruptRecord*> connections; // in connection order
};

// A routine that keeps claiming while its line never drops is an interrupt storm: after this
// many claims in a row the line is left until it changes.
constexpr ULONG kStormClaims = 10000;

struct Interrupts {
    std::mutex lock;
    std::condition_variable changed;
    std::map<ULONG, Line> lines;
    bool threadStarted = false;
    std::recursive_mutex dispatch;
};

Interrupts& State()
{
    static auto* state = new Interrupts;
    return *state;
}

bool Threaded() { return kzwdm::TheKernel().mode.load() == KzWdmClockThreaded; }

bool NeedsService(const Line& line)
{
    if (line.connections.empty())
        return false;
    if (line.connections.front()->mode == Latched)
        return line.edgePending;
    return line.asserters != 0 && !line.stalled;
}

// Calls the routines of the vector once in connection order until one claims; whether one
// did. The dispatch lock is held by the caller.
bool ServiceOnce(Interrupts& s, ULONG vector)
{
    std::vector<InterruptRecord*> connections;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.lines.find(vector);
        if (it == s.lines.end())
            return false;
        connections = it->second.connections;
    }
    for (InterruptRecord* record : connections) {
        PKINTERRUPT interrupt = &record->object;
        const KIRQL old = KeAcquireInterruptSpinLock(interrupt);
        const BOOLEAN claimed = interrupt->ServiceRoutine(interrupt, interrupt->ServiceContext);
        if (KeGetCurrentIrql() != interrupt->SynchronizeIrql) {
            char rule[120];
            std::snprintf(rule, sizeof rule, "service routine of vector %u returned at IRQL %u instead of %u", vector,
                          KeGetCurrentIrql(), interrupt->SynchronizeIrql);
            KzWdmRuleViolation("IoConnectInterrupt", rule, IRQL_UNEXPECTED_VALUE, KeGetCurrentIrql());
        }
        KeReleaseInterruptSpinLock(interrupt, old);
        if (claimed)
            return true;
    }
    return false;
}

// Services one line as its mode asks; the number of claims.
ULONG ServiceLine(Interrupts& s, ULONG vector)
{
    ULONG claims = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(s.lock);
            auto it = s.lines.find(vector);
            if (it == s.lines.end() || !NeedsService(it->second))
                return claims;
            if (it->second.connections.front()->mode == Latched)
                it->second.edgePending = false;
        }
        const bool claimed = ServiceOnce(s, vector);
        std::lock_guard<std::mutex> guard(s.lock);
        Line& line = s.lines[vector];
        if (claimed)
            ++claims;
        if (line.connections.empty() || line.connections.front()->mode == Latched)
            continue; // serviced once for its assertion; a new one is pending if it came
        if (!claimed || claims >= kStormClaims) {
            if (line.asserters != 0)
                line.stalled = true;
            return claims;
        }
    }
}

ULONG ServiceAll(Interrupts& s)
{
    std::lock_guard<std::recursive_mutex> dispatch(s.dispatch);
    ULONG total = 0;
    for (;;) {
        std::vector<ULONG> due;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            for (const auto& [vector, line] : s.lines)
                if (NeedsService(line))
                    due.push_back(vector);
        }
        if (due.empty())
            return total;
        ULONG claims = 0;
        for (ULONG vector : due)
            claims += ServiceLine(s, vector);
        total += claims;
        if (claims == 0)
            return total;
    }
}

bool AnyDueLocked(Interrupts& s)
{
    for (const auto& [vector, line] : s.lines)
        if (NeedsService(line))
            return true;
    return false;
}

void InterruptThread()
{
    Interrupts& s = State();
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(s.lock);
            // Polls now and then so that a switch to the threaded clock is noticed.
            s.changed.wait_for(guard, std::chrono::milliseconds(20), [&] { return Threaded() && AnyDueLocked(s); });
            if (!Threaded() || !AnyDueLocked(s))
                continue;
        }
        ServiceAll(s);
    }
}

void StartThreadLocked(Interrupts& s)
{
    if (s.threadStarted)
        return;
    s.threadStarted = true;
    std::thread(InterruptThread).detach();
}

} // namespace

NTSTATUS IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine, PVOID ServiceContext,
                            PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql, KIRQL SynchronizeIrql,
                            KINTERRUPT_MODE InterruptMode, BOOLEAN ShareVector, KAFFINITY ProcessorEnableMask,
                            BOOLEAN /*FloatingSave*/)
{
    kzwdm::RequireIrqlAtMost(PASSIVE_LEVEL, "IoConnectInterrupt", "called");
    if (!InterruptObject || !ServiceRoutine || Irql <= DISPATCH_LEVEL || Irql > HIGH_LEVEL ||
        SynchronizeIrql < Irql || SynchronizeIrql > HIGH_LEVEL ||
        (InterruptMode != LevelSensitive && InterruptMode != Latched) ||
        (ProcessorEnableMask & KeQueryActiveProcessors()) == 0)
        return STATUS_INVALID_PARAMETER;
    *InterruptObject = nullptr;
    Interrupts& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    Line& line = s.lines[Vector];
    if (!line.connections.empty()) {
        const InterruptRecord* first = line.connections.front();
        if (!ShareVector || !first->share || first->mode != InterruptMode)
            return STATUS_INVALID_PARAMETER;
    }
    auto* record = new (std::nothrow) InterruptRecord{};
    if (!record)
        return STATUS_INSUFFICIENT_RESOURCES;
    KzWdmInitializeInterrupt(&record->object, ServiceRoutine, ServiceContext, SpinLock, Vector, Irql, SynchronizeIrql);
    record->object.Connected = TRUE;
    record->mode = InterruptMode;
    record->share = ShareVector;
    line.connections.push_back(record);
    // A line left unclaimed is tried again with the new routine.
    line.stalled = false;
    if (Threaded())
        StartThreadLocked(s);
    s.changed.notify_all();
    *InterruptObject = &record->object;
    return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(PKINTERRUPT InterruptObject)
{
    kzwdm::RequireIrqlAtMost(PASSIVE_LEVEL, "IoDisconnectInterrupt", "called");
    if (!InterruptObject)
        return;
    Interrupts& s = State();
    std::lock_guard<std::recursive_mutex> dispatch(s.dispatch);
    auto* record = reinterpret_cast<InterruptRecord*>(InterruptObject);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.lines.find(InterruptObject->Vector);
        bool found = false;
        if (it != s.lines.end()) {
            auto& list = it->second.connections;
            for (auto c = list.begin(); c != list.end(); ++c)
                if (*c == record) {
                    list.erase(c);
                    found = true;
                    break;
                }
        }
        if (!found)
            KzWdmRuleViolation("IoDisconnectInterrupt", "disconnecting an interrupt object that is not connected",
                               DRIVER_VERIFIER_DETECTED_VIOLATION, reinterpret_cast<ULONG_PTR>(InterruptObject));
    }
    record->object.Connected = FALSE;
    delete record;
}

void KzWdmSetInterruptLine(ULONG vector, BOOLEAN asserted)
{
    Interrupts& s = State();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        Line& line = s.lines[vector];
        if (asserted) {
            if (line.asserters++ == 0)
                line.edgePending = true;
        } else {
            if (line.asserters == 0)
                return; // a source that did not assert it
            --line.asserters;
        }
        line.stalled = false;
        if (Threaded() && !line.connections.empty())
            StartThreadLocked(s);
    }
    s.changed.notify_all();
}

ULONG KzWdmRunPendingInterrupts()
{
    return ServiceAll(State());
}
