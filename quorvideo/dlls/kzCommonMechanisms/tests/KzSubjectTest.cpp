// The subject: attach and detach answers, notification order and counts, cursors that
// follow a list changed from inside reactions, nested and concurrent notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "KzObserverFixtures.h"
#include "KzResultCodes.h"

namespace {

using Access = CKzSubjectTestAccess;

// Five bare observers 'A'..'E' over one trace.
struct SObservers
{
    // Shared by the five observers, which write their names here in the order they are notified.
    // It is declared before the map so that it outlives the observers pointing at it.
    std::string trace;
    std::map<char, std::unique_ptr<CKzPlainObserver>> byName;

    SObservers()
    {
        // Each observer is given the address of this object's trace, so a fixture must stay where
        // it was built. Moving it would leave the observers writing to the old string.
        for (char name = 'A'; name <= 'E'; ++name)
            byName[name] = std::make_unique<CKzPlainObserver>(name, &trace);
    }
    // at() throws for a name outside 'A'..'E'; the map's own operator[] would add an empty entry
    // and hand out null.
    CKzPlainObserver* operator[](char name) { return byName.at(name).get(); }
};

TEST(KzSubject, NotifyWithoutObserversAnswersZeroAndLeavesOneFreeCursor)
{
    CKzSubject subject;
    EXPECT_EQ(subject.Notify(nullptr, nullptr), 0u);
    // The first notification had to make a cursor. It stays with the subject afterwards as a free
    // one, hence one cursor and none in use.
    EXPECT_EQ(Access::Cursors(subject), 1u);
    EXPECT_EQ(Access::CursorsInUse(subject), 0u);
    // The free cursor is used again.
    EXPECT_EQ(subject.Notify(nullptr, nullptr), 0u);
    // Still one: a subject that made a cursor for each notification would hold two by now.
    EXPECT_EQ(Access::Cursors(subject), 1u);
}

TEST(KzSubject, NullUnknownAndUnreadyObserversAreRefused)
{
    CKzSubject subject;
    std::string trace;
    CKzPlainObserver attached('A', &trace);
    CKzPlainObserver stranger('S', &trace);
    // The final false is what makes AttachObserver refuse this observer below; the other two leave
    // that argument at its default.
    CKzPlainObserver unready('U', &trace, CKzPlainObserver::keDelivered, false);

    EXPECT_EQ(subject.AttachObserver(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(subject.DetachObserver(nullptr), KZ_E_INVALID_PARAMETER);
    ASSERT_EQ(subject.AttachObserver(&attached), S_OK);
    // Not being in the list is a different answer from a null pointer: KZ_E_FAIL here,
    // KZ_E_INVALID_PARAMETER above.
    EXPECT_EQ(subject.DetachObserver(&stranger), KZ_E_FAIL);
    EXPECT_EQ(subject.AttachObserver(&unready), KZ_E_FAIL);

    // One delivery and the trace "A" show that neither refused attach left an entry behind.
    EXPECT_EQ(subject.Notify(nullptr, nullptr), 1u);
    EXPECT_EQ(trace, "A");
    // Detaching fails for the same reason as with the stranger: the refused attach never entered
    // it.
    EXPECT_EQ(subject.DetachObserver(&unready), KZ_E_FAIL);
}

TEST(KzSubject, ObserverAttachedTwiceIsNotifiedAndCountedTwiceAndOneDetachTakesItsFirstEntry)
{
    CKzSubject subject;
    SObservers o;
    for (char name : std::string("ABA"))
        ASSERT_EQ(subject.AttachObserver(o[name]), S_OK);
    // Entries are counted, not distinct observers: A, B, A gives 3.
    EXPECT_EQ(subject.Notify(nullptr, nullptr), 3u);
    EXPECT_EQ(o.trace, "ABA");

    // The list A, B, A loses its first A and becomes B, A. Had the last entry gone instead, the
    // trace below would read "AB".
    ASSERT_EQ(subject.DetachObserver(o['A']), S_OK);
    o.trace.clear();
    EXPECT_EQ(subject.Notify(nullptr, nullptr), 2u);
    EXPECT_EQ(o.trace, "BA");
}

struct SDeliveryCase
{
    const char* name;
    // One observer is attached for each answer, in this order.
    std::vector<CKzPlainObserver::EAnswer> answers;
    // The expected answer of Notify, which counts just the keDelivered entries: delivered, not
    // delivered, delivered gives 2.
    DWORD count;
};

// GoogleTest finds this overload by the argument's namespace and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const SDeliveryCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzSubjectDelivery : public testing::TestWithParam<SDeliveryCase>
{
};

TEST_P(KzSubjectDelivery, CountsTheObserversThatTookTheNotification)
{
    const SDeliveryCase& c = GetParam();
    CKzSubject subject;
    std::string trace;
    // The subject is given plain addresses, so the observers are held by pointer: when the vector
    // grows it moves the pointers and the observers stay where they are.
    std::vector<std::unique_ptr<CKzPlainObserver>> observers;
    for (CKzPlainObserver::EAnswer answer : c.answers) {
        observers.push_back(std::make_unique<CKzPlainObserver>('o', &trace, answer));
        ASSERT_EQ(subject.AttachObserver(observers.back().get()), S_OK);
    }
    EXPECT_EQ(subject.Notify(nullptr, nullptr), c.count);
    // Refusing does not stop the round. Each observer adds one character whatever it answers, so
    // "SomeRefuse" has a trace of 3 beside a count of 2.
    EXPECT_EQ(trace.size(), c.answers.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KzSubjectDelivery,
    testing::Values(
        SDeliveryCase{"AllTake", {CKzPlainObserver::keDelivered, CKzPlainObserver::keDelivered}, 2},
        SDeliveryCase{"SomeRefuse",
                      {CKzPlainObserver::keDelivered, CKzPlainObserver::keNotDelivered, CKzPlainObserver::keDelivered},
                      2},
        // An observer that leaves the flag alone is not counted with its predecessor's answer.
        SDeliveryCase{"SilentAfterTaker", {CKzPlainObserver::keDelivered, CKzPlainObserver::keUntouched}, 1},
        SDeliveryCase{"SilentAlone", {CKzPlainObserver::keUntouched}, 0}),
    [](const testing::TestParamInfo<SDeliveryCase>& info) { return std::string(info.param.name); });

// Changes of the list made by one observer from inside its first reaction.
struct SReactionCase
{
    // Also the first part of the generated test name, so it must be alphanumeric and unique among
    // the cases.
    const char* name;
    std::string attached;                        // attached before the notification, in order
    char actor;                                  // the observer whose reaction changes the list
    // Carried out in this order within a single reaction. Each change is expected to answer S_OK,
    // so a case may only detach an observer that is attached at that moment.
    std::vector<std::pair<char, char>> changes;  // 'a'ttach or 'd'etach, and which observer
    std::string firstTrace;
    DWORD firstCount;
    // Its length serves as the expected count of the second notification too, because these
    // observers take whatever they are sent.
    std::string secondTrace;  // a later notification: the list as changed
};

void PrintTo(const SReactionCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each case is paired with a guard usage, since the order of notification must not depend on
// whether the subject is unguarded or under the single guard.
class KzSubjectReaction : public testing::TestWithParam<std::tuple<SReactionCase, DWORD>>
{
};

TEST_P(KzSubjectReaction, RunningNotificationFollowsTheChangedList)
{
    const SReactionCase& c = std::get<0>(GetParam());
    CKzSubject subject(static_cast<ESyncMemoryAccessUsage>(std::get<1>(GetParam())));
    SObservers o;
    for (char name : c.attached)
        ASSERT_EQ(subject.AttachObserver(o[name]), S_OK);
    // The action runs in the actor's first reaction alone. In "MiddleDetachesAndAttachesItself" B
    // is notified twice by one Notify; if the action ran again, B would keep moving to the end and
    // the notification would not finish.
    o[c.actor]->m_fnOnce = [&] {
        for (auto [change, name] : c.changes)
            EXPECT_EQ(change == 'a' ? subject.AttachObserver(o[name]) : subject.DetachObserver(o[name]), S_OK);
    };

    // Traced for "MiddleDetachesAndAttachesItself": A and B are notified, B's entry goes and a new
    // one is added at the end, so the list is A, C, B. The cursor goes on to C and then to the new
    // B: "ABCB", count 4.
    EXPECT_EQ(subject.Notify(nullptr, nullptr), c.firstCount);
    EXPECT_EQ(o.trace, c.firstTrace);
    o.trace.clear();
    // The second round starts from the head of the changed list; in the same example that is
    // "ACB", count 3.
    EXPECT_EQ(subject.Notify(nullptr, nullptr), c.secondTrace.size());
    EXPECT_EQ(o.trace, c.secondTrace);
    // Removing the entry a cursor stands on must not keep that cursor from being given back at the
    // end.
    EXPECT_EQ(Access::CursorsInUse(subject), 0u);
}

// Eight cases under two usages make sixteen tests. The multiple-reader usage is left out because
// it refuses changes from a reaction; KzSubjectReactionAnswer covers it.
INSTANTIATE_TEST_SUITE_P(
    Cases, KzSubjectReaction,
    testing::Combine(
        testing::Values(SReactionCase{"MiddleDetachesItself", "ABC", 'B', {{'d', 'B'}}, "ABC", 3, "AC"},
                        SReactionCase{"FirstDetachesTheNext", "AB", 'A', {{'d', 'B'}}, "A", 1, "A"},
                        SReactionCase{"FirstDetachesTheMiddle", "ABC", 'A', {{'d', 'B'}}, "AC", 2, "AC"},
                        SReactionCase{"MiddleDetachesTheFirst", "ABC", 'B', {{'d', 'A'}}, "ABC", 3, "BC"},
                        SReactionCase{"LastDetachesItself", "ABC", 'C', {{'d', 'C'}}, "ABC", 3, "AB"},
                        // The cursor stands before the first entry once its observer left;
                        // removing the new first entry does not move it past the one after.
                        SReactionCase{"FirstDetachesItselfAndTheNext", "ABC", 'A', {{'d', 'A'}, {'d', 'B'}}, "AC", 2,
                                      "C"},
                        SReactionCase{"FirstAttachesAtTheEnd", "AB", 'A', {{'a', 'C'}}, "ABC", 3, "ABC"},
                        SReactionCase{"MiddleDetachesAndAttachesItself", "ABC", 'B', {{'d', 'B'}, {'a', 'B'}}, "ABCB",
                                      4, "ACB"}),
        testing::Values(DWORD(keKzSyncMemoryAccessNone), DWORD(keKzSyncMemoryAccessSingle))),
    [](const testing::TestParamInfo<std::tuple<SReactionCase, DWORD>>& info) {
        // Combine repeats each case name once per usage, and GoogleTest needs unique names, so the
        // usage is added: 0 becomes "Unguarded", 1 becomes "Single".
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Single" : "Unguarded");
    });

struct SReactionAnswerCase
{
    const char* name;
    DWORD usage;
    // Expected from the attach and from the detach alike; it also decides which list the second
    // notification must find.
    HRESULT answer;
};

void PrintTo(const SReactionAnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzSubjectReactionAnswer : public testing::TestWithParam<SReactionAnswerCase>
{
};

// With the multiple-reader guard a reaction holds a read of its subject; a write would
// wait for that read, so attaching and detaching are refused instead.
TEST_P(KzSubjectReactionAnswer, AttachAndDetachFromAReactionAnswerByGuard)
{
    const SReactionAnswerCase& c = GetParam();
    CKzSubject subject(static_cast<ESyncMemoryAccessUsage>(c.usage));
    SObservers o;
    ASSERT_EQ(subject.AttachObserver(o['A']), S_OK);
    ASSERT_EQ(subject.AttachObserver(o['B']), S_OK);
    // Starting at S_OK cannot hide a reaction that never ran: the list would still be A, B and the
    // trace check for the S_OK cases would fail.
    HRESULT attach = S_OK;
    HRESULT detach = S_OK;
    // Both calls run on the notifying thread while A's reaction, and so the outer Notify, is still
    // going on.
    o['A']->m_fnOnce = [&] {
        attach = subject.AttachObserver(o['C']);
        detach = subject.DetachObserver(o['B']);
    };
    subject.Notify(nullptr, nullptr);
    EXPECT_EQ(attach, c.answer);
    EXPECT_EQ(detach, c.answer);
    o.trace.clear();
    subject.Notify(nullptr, nullptr);
    // When the changes were accepted, C has joined and B has left: "AC". When they were refused,
    // the list must be exactly as before: "AB".
    EXPECT_EQ(o.trace, c.answer == S_OK ? "AC" : "AB");
    // Outside a reaction the same thread changes the list.
    EXPECT_EQ(subject.DetachObserver(o['A']), S_OK);
}

// 7 is no named usage; it must behave like 2, because values above the multiple-reader one choose
// the same guard.
INSTANTIATE_TEST_SUITE_P(Cases, KzSubjectReactionAnswer,
                         testing::Values(SReactionAnswerCase{"Unguarded", 0, S_OK},
                                         SReactionAnswerCase{"Single", 1, S_OK},
                                         SReactionAnswerCase{"MultipleRead", 2, KZ_E_FAIL},
                                         SReactionAnswerCase{"AboveMultipleRead", 7, KZ_E_FAIL}),
                         [](const testing::TestParamInfo<SReactionAnswerCase>& info) {
                             return std::string(info.param.name);
                         });

// The tests of this suite run under the three usages and expect the same outcome from each.
class KzSubjectByUsage : public testing::TestWithParam<DWORD>
{
};

TEST_P(KzSubjectByUsage, NestedNotificationClaimsASecondCursorAndEndsBeforeTheOuterGoesOn)
{
    CKzSubject subject(static_cast<ESyncMemoryAccessUsage>(GetParam()));
    std::vector<SKzReaction> log;
    // Conditions are reference-counted. The test gives its own reference back with Release at the
    // end and never deletes them.
    CKzTestCondition* x = new CKzTestCondition(1);
    CKzTestCondition* y = new CKzTestCondition(2);
    CKzRecordingObserver a("A", &log);
    CKzRecordingObserver b("B", &log);
    // A watches x alone while B watches x and y, so Notify(x) reaches both and Notify(y) reaches
    // only B.
    ASSERT_TRUE(a.AddCondition(x));
    ASSERT_TRUE(b.AddCondition(x));
    ASSERT_TRUE(b.AddCondition(y));
    ASSERT_EQ(subject.AttachObserver(&a), S_OK);
    ASSERT_EQ(subject.AttachObserver(&b), S_OK);
    // Two observers cannot give 99, so a nested notification that never ran is noticed.
    DWORD nestedCount = 99;
    size_t cursorsInUseInside = 0;
    // A does not watch y, so the nested Notify cannot come back into this action and recurse
    // without end.
    a.m_fnAction = [&](const IKzObservationCondition*) {
        nestedCount = subject.Notify(y, nullptr);
        // Read after the nested Notify returned: its cursor is free again and the one still in use
        // belongs to the outer notification.
        cursorsInUseInside = Access::CursorsInUse(subject);
    };

    EXPECT_EQ(subject.Notify(x, nullptr), 2u);
    EXPECT_EQ(nestedCount, 1u);
    EXPECT_EQ(cursorsInUseInside, 1u);
    // A reacts to x, then B to y from the nested round, and only then B to x as the outer round
    // goes on.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].observer, "A");
    EXPECT_EQ(log[0].condition, x);
    EXPECT_EQ(log[1].observer, "B");
    EXPECT_EQ(log[1].condition, y);
    EXPECT_EQ(log[2].observer, "B");
    EXPECT_EQ(log[2].condition, x);
    // The nested round found the sole cursor busy and needed a second. Both are kept, and both are
    // free.
    EXPECT_EQ(Access::Cursors(subject), 2u);
    EXPECT_EQ(Access::CursorsInUse(subject), 0u);
    x->Release();
    y->Release();
}

TEST_P(KzSubjectByUsage, ObserverExceptionPassesWithItsCursorAndReadGivenBack)
{
    CKzSubject subject(static_cast<ESyncMemoryAccessUsage>(GetParam()));
    SObservers o;
    ASSERT_EQ(subject.AttachObserver(o['A']), S_OK);
    ASSERT_EQ(subject.AttachObserver(o['B']), S_OK);
    // A writes its name before it throws, and the exception ends the round before B: the trace
    // stays "A".
    o['A']->m_fnOnce = [] { throw std::runtime_error("reaction failed"); };
    EXPECT_THROW(subject.Notify(nullptr, nullptr), std::runtime_error);
    EXPECT_EQ(o.trace, "A");
    EXPECT_EQ(Access::CursorsInUse(subject), 0u);
    // A read still held by this thread would refuse the write under the multiple-reader
    // guard; a mutex still held would keep another thread out under the single guard.
    EXPECT_EQ(subject.AttachObserver(o['C']), S_OK);
    // A value the detach is not expected to answer, so a thread that stored nothing fails the
    // check.
    HRESULT elsewhere = E_UNEXPECTED;
    // This has to be another thread: the single guard's mutex is recursive, so the attach above
    // would succeed even if this thread still held it.
    std::thread([&] { elsewhere = subject.DetachObserver(o['C']); }).join();
    EXPECT_EQ(elsewhere, S_OK);
    o.trace.clear();
    // C came and went, and A's throwing action was used up by the first round, so A and B both
    // take this one.
    EXPECT_EQ(subject.Notify(nullptr, nullptr), 2u);
    EXPECT_EQ(o.trace, "AB");
}

TEST_P(KzSubjectByUsage, ContextAndConditionReachTheReactionsUnchanged)
{
    CKzSubject subject(static_cast<ESyncMemoryAccessUsage>(GetParam()));
    std::vector<SKzReaction> log;
    CKzTestCondition* x = new CKzTestCondition(1);
    CKzTestCondition* y = new CKzTestCondition(2);
    CKzRecordingObserver forX("X", &log);
    CKzRecordingObserver forY("Y", &log);
    CKzRecordingObserver forNothing("N", &log);
    ASSERT_TRUE(forX.AddCondition(x));
    ASSERT_TRUE(forY.AddCondition(y));
    for (CKzObserver* observer : {static_cast<CKzObserver*>(&forX), static_cast<CKzObserver*>(&forY),
                                  static_cast<CKzObserver*>(&forNothing)})
        ASSERT_EQ(subject.AttachObserver(observer), S_OK);
    CKzTestContext context(42);
    // Another object with the same value as x. Observers are matched by equality of conditions,
    // not by address.
    CKzTestCondition* equalToX = new CKzTestCondition(1);

    // Only X is reached: Y watches another value, and N, having no conditions, is not reached by a
    // notification that carries one.
    EXPECT_EQ(subject.Notify(equalToX, &context), 1u);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].observer, "X");
    // The reaction receives the condition passed to Notify, not the equal one the observer was set
    // up with.
    EXPECT_EQ(log[0].condition, equalToX);
    EXPECT_EQ(log[0].context, &context);

    log.clear();
    // A null condition selects nothing, so it reaches each attached observer, N included.
    EXPECT_EQ(subject.Notify(nullptr, nullptr), 3u);
    ASSERT_EQ(log.size(), 3u);
    for (const SKzReaction& reaction : log) {
        EXPECT_EQ(reaction.condition, nullptr);
        EXPECT_EQ(reaction.context, nullptr);
    }
    equalToX->Release();
    x->Release();
    y->Release();
}

INSTANTIATE_TEST_SUITE_P(Usages, KzSubjectByUsage,
                         testing::Values(DWORD(keKzSyncMemoryAccessNone), DWORD(keKzSyncMemoryAccessSingle),
                                         DWORD(keKzSyncMemoryAccessMultipleRead)),
                         [](const testing::TestParamInfo<DWORD>& info) { return "Usage" + std::to_string(info.param); });

// Holds every notifying thread inside its reaction until all of them are there.
class CKzRendezvousObserver : public IKzObserver
{
public:
    // One Set must let every waiting thread go, including one that starts to wait after it, so the
    // event has to stay set.
    explicit CKzRendezvousObserver(int threads) : m_iThreads(threads), m_oAllIn(true) {}
    virtual ~CKzRendezvousObserver() = default;

    void Notify(const IKzObservationCondition*, const CKzSubjectContext*, bool* delivered) override
    {
        // The increment is atomic, so exactly one thread sees the full number. With 4 threads the
        // first three wait and the fourth sets the event.
        if (++m_iArrived == m_iThreads)
            m_oAllIn.Set();
        // Bounded only so that a guard that serialises notifications fails the test
        // instead of hanging it.
        if (!m_oAllIn.Wait(60000))
            m_bMissed = true;
        *delivered = true;
    }
    // AttachObserver refuses an observer that is not ready.
    bool IsReady() override { return true; }

    // Atomic because several notifying threads may write it at once.
    std::atomic<bool> m_bMissed = false;

private:
    const int m_iThreads;
    std::atomic<int> m_iArrived = 0;
    CKzEvent m_oAllIn;
};

class CKzCountingObserver : public IKzObserver
{
public:
    virtual ~CKzCountingObserver() = default;
    void Notify(const IKzObservationCondition*, const CKzSubjectContext*, bool* delivered) override
    {
        // Under the multiple-reader guard reactions overlap, and a plain increment could lose
        // calls.
        ++m_iCalls;
        *delivered = true;
    }
    bool IsReady() override { return true; }

    std::atomic<int> m_iCalls = 0;
};

TEST(KzSubject, SeveralThreadsNotifyAtOnceUnderTheMultipleReaderGuardEachWithItsCursor)
{
    const int threads = 4;
    CKzSubject subject(keKzSyncMemoryAccessMultipleRead);
    CKzRendezvousObserver rendezvous(threads);
    CKzCountingObserver after;
    ASSERT_EQ(subject.AttachObserver(&rendezvous), S_OK);
    ASSERT_EQ(subject.AttachObserver(&after), S_OK);

    // Sized before the threads start, so each writes its own element and the vector never
    // reallocates under them.
    std::vector<DWORD> counts(threads, 0);
    std::vector<std::thread> notifiers;
    for (int i = 0; i < threads; ++i)
        notifiers.emplace_back([&, i] { counts[i] = subject.Notify(nullptr, nullptr); });
    for (std::thread& notifier : notifiers)
        notifier.join();

    EXPECT_FALSE(rendezvous.m_bMissed);
    for (DWORD count : counts)
        EXPECT_EQ(count, 2u);
    EXPECT_EQ(after.m_iCalls, threads);
    // The rendezvous keeps all four notifications running at the same moment, so no cursor can be
    // reused between them: four are made.
    EXPECT_EQ(Access::Cursors(subject), size_t(threads));
    EXPECT_EQ(Access::CursorsInUse(subject), 0u);
    // Succeeds only if the four reads were ended; detaching is a write and would otherwise wait.
    EXPECT_EQ(subject.DetachObserver(&rendezvous), S_OK);
}

// A COM class over the COM subject: it supplies IUnknown.
class CKzTestCOMSubject : public CKzCOMSubject
{
public:
    CKzTestCOMSubject() : CKzCOMSubject(keKzSyncMemoryAccessSingle) {}
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_lRefs; }
    // Counts but never deletes: the test keeps the object on the stack.
    STDMETHODIMP_(ULONG) Release() override { return --m_lRefs; }

private:
    ULONG m_lRefs = 1;
};

TEST(KzCOMSubject, InterfaceAndBaseCallsReachTheOneSubject)
{
    CKzTestCOMSubject object;
    IKzSubject* face = &object;
    CKzSubject& base = object;
    std::string trace;
    CKzPlainObserver a('A', &trace);
    CKzPlainObserver b('B', &trace);

    EXPECT_EQ(face->AttachObserver(nullptr), KZ_E_INVALID_PARAMETER);
    ASSERT_EQ(face->AttachObserver(&a), S_OK);
    // One observer goes in through the interface and one through the base. A single Notify
    // reaching both, in that order, shows there is one list behind the two.
    ASSERT_EQ(base.AttachObserver(&b), S_OK);
    EXPECT_EQ(object.Notify(nullptr, nullptr), 2u);
    EXPECT_EQ(trace, "AB");
    EXPECT_EQ(face->DetachObserver(&b), S_OK);
    // B was attached through the base and detached through the interface, so the base no longer
    // finds it.
    EXPECT_EQ(base.DetachObserver(&b), KZ_E_FAIL);
    trace.clear();
    EXPECT_EQ(base.Notify(nullptr, nullptr), 1u);
    EXPECT_EQ(trace, "A");
}

} // namespace
