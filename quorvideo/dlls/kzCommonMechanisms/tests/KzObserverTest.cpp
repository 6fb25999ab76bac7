// The observer base: condition matching with the notified condition deciding, the
// references it holds on its conditions, and reactions run outside its guard.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "KzObserverFixtures.h"

namespace {

// Both values are reserved in the match table, so ordinary conditions there use other numbers.
// MakeCondition knows only kWildcard; a caller must sort out kNoCondition first, or it would get a
// test condition of value -1.
const int kWildcard = 0;
const int kNoCondition = -1;

// A condition for a table entry: kWildcard gives one equal to all, other values one
// equal to its own class and value.
IKzObservationCondition* MakeCondition(int value)
{
    // Either way the new object carries one reference, which belongs to the caller and must be
    // released.
    if (value == kWildcard)
        return new CKzWildcardCondition();
    return new CKzTestCondition(value);
}

struct SMatchCase
{
    const char* name;
    // Registered in this order before the notification.
    std::vector<int> registered;
    int notified;  // kNoCondition for a notification without a condition
    bool delivered;
};

void PrintTo(const SMatchCase& c, std::ostream* os)
{
    *os << c.name;
}

// Pairs each match case with a usage value, so that matching is shown to be the same under every
// kind of guard.
class KzObserverMatch : public testing::TestWithParam<std::tuple<SMatchCase, DWORD>>
{
};

TEST_P(KzObserverMatch, ReactsWhenTheNotifiedConditionFindsARegisteredOneEqual)
{
    const SMatchCase& c = std::get<0>(GetParam());
    std::vector<SKzReaction> log;
    CKzRecordingObserver observer("O", &log, static_cast<ESyncMemoryAccessUsage>(std::get<1>(GetParam())));
    for (int value : c.registered) {
        IKzObservationCondition* condition = MakeCondition(value);
        ASSERT_TRUE(observer.AddCondition(condition));
        // Drops the creator's reference at once; from here the observer's own reference alone
        // keeps the condition alive.
        condition->Release();
    }
    IKzObservationCondition* notified = c.notified == kNoCondition ? nullptr : MakeCondition(c.notified);
    CKzTestContext context(3);

    // Starts as the opposite of the expected answer, so a Notify that leaves the flag alone fails
    // the test in both directions.
    bool delivered = !c.delivered;
    static_cast<IKzObserver&>(observer).Notify(notified, &context, &delivered);
    EXPECT_EQ(delivered, c.delivered);
    // The flag and the reaction must agree: one reaction when delivered, none otherwise.
    ASSERT_EQ(log.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
        // The reaction receives the notified object itself, not the registered one that was found
        // equal.
        EXPECT_EQ(log[0].condition, notified);
        EXPECT_EQ(log[0].context, &context);
    }
    if (notified)
        notified->Release();
}

// Eight cases times three usages give 24 tests. A notification without a condition is delivered
// even to an observer with nothing registered, whereas one with a condition needs a match.
INSTANTIATE_TEST_SUITE_P(
    Cases, KzObserverMatch,
    testing::Combine(testing::Values(SMatchCase{"Equal", {5}, 5, true},
                                     SMatchCase{"SecondEqual", {4, 5}, 5, true},
                                     SMatchCase{"NoneEqual", {4, 6}, 5, false},
                                     SMatchCase{"NothingRegistered", {}, 5, false},
                                     SMatchCase{"NoConditionReachesIt", {4}, kNoCondition, true},
                                     SMatchCase{"NoConditionNothingRegistered", {}, kNoCondition, true},
                                     // The notified condition is on the left: its class decides.
                                     SMatchCase{"NotifiedWildcardDecides", {5}, kWildcard, true},
                                     SMatchCase{"RegisteredWildcardDoesNotDecide", {kWildcard}, 5, false}),
                     testing::Values(DWORD(keKzSyncMemoryAccessNone), DWORD(keKzSyncMemoryAccessSingle),
                                     DWORD(keKzSyncMemoryAccessMultipleRead))),
    [](const testing::TestParamInfo<std::tuple<SMatchCase, DWORD>>& info) {
        // The usage number is part of the name because each case runs once per usage and test
        // names must be unique.
        return std::string(std::get<0>(info.param).name) + "Usage" + std::to_string(std::get<1>(info.param));
    });

TEST(KzObserver, NullArgumentsAreRefused)
{
    std::vector<SKzReaction> log;
    CKzRecordingObserver observer("O", &log);
    EXPECT_FALSE(observer.AddCondition(nullptr));
    EXPECT_FALSE(observer.RemoveCondition(nullptr));

    // Without a place for the answer the notification does nothing at all.
    CKzTestCondition* registered = new CKzTestCondition(5);
    // A separate object equal to the registered one, so this notification would match if it were
    // carried out; its own counter shows that no comparison was even begun.
    CKzTestCondition* notified = new CKzTestCondition(5);
    ASSERT_TRUE(observer.AddCondition(registered));
    static_cast<IKzObserver&>(observer).Notify(notified, nullptr, nullptr);
    // A null condition would otherwise reach the observer without any matching, so this checks the
    // missing answer place on that path too.
    static_cast<IKzObserver&>(observer).Notify(nullptr, nullptr, nullptr);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(notified->Comparisons(), 0);
    notified->Release();
    registered->Release();
}

// With 4, 5, 5, 6 registered, a notified 5 is compared with the 4 and the first 5 and then stops:
// two comparisons. The second 5 brings no second reaction, because an observer reacts once per
// notification and not once per match.
TEST(KzObserver, MatchingStopsAtTheFirstEqualCondition)
{
    std::vector<SKzReaction> log;
    CKzRecordingObserver observer("O", &log);
    std::vector<CKzTestCondition*> registered = {new CKzTestCondition(4), new CKzTestCondition(5),
                                                 new CKzTestCondition(5), new CKzTestCondition(6)};
    for (CKzTestCondition* condition : registered)
        ASSERT_TRUE(observer.AddCondition(condition));
    CKzTestCondition* notified = new CKzTestCondition(5);
    bool delivered = false;
    static_cast<IKzObserver&>(observer).Notify(notified, nullptr, &delivered);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(notified->Comparisons(), 2);
    EXPECT_EQ(log.size(), 1u);
    for (CKzTestCondition* condition : registered) {
        EXPECT_EQ(condition->Comparisons(), 0);  // never the deciding side
        condition->Release();
    }
    notified->Release();
}

TEST(KzObserver, RemoveConditionReleasesEveryEqualRegistrationOnce)
{
    std::vector<SKzReaction> log;
    CKzRecordingObserver observer("O", &log);
    CKzTestCondition* first = new CKzTestCondition(5);
    CKzTestCondition* second = new CKzTestCondition(5);
    CKzTestCondition* other = new CKzTestCondition(6);
    CKzTestCondition* twice = new CKzTestCondition(7);
    for (CKzTestCondition* condition : {first, other, second, twice, twice})
        ASSERT_TRUE(observer.AddCondition(condition));
    // One reference is the creator's and one the registration's; the condition registered twice
    // has 1 + 2 = 3, since repeated registrations are kept apart and each holds its own reference.
    EXPECT_EQ(first->References(), 2);
    EXPECT_EQ(twice->References(), 3);

    // Equal to first and second by value but never registered, so removal goes by comparison and
    // not by address. Its own count must stay at 1.
    CKzTestCondition* given = new CKzTestCondition(5);
    EXPECT_TRUE(observer.RemoveCondition(given));
    EXPECT_EQ(first->References(), 1);
    EXPECT_EQ(second->References(), 1);
    EXPECT_EQ(other->References(), 2);
    EXPECT_EQ(given->References(), 1);
    // Nothing equal is left: still true.
    EXPECT_TRUE(observer.RemoveCondition(given));
    // One call removes both registrations of the same object, taking its count from 3 to the
    // creator's 1.
    EXPECT_TRUE(observer.RemoveCondition(twice));
    EXPECT_EQ(twice->References(), 1);

    // Set to true beforehand, so the false below must have been written by Notify. Only the 6 is
    // still registered, which the given 5 does not match.
    bool delivered = true;
    static_cast<IKzObserver&>(observer).Notify(given, nullptr, &delivered);
    EXPECT_FALSE(delivered);
    static_cast<IKzObserver&>(observer).Notify(other, nullptr, &delivered);
    EXPECT_TRUE(delivered);
    for (CKzTestCondition* condition : {first, second, other, twice, given})
        condition->Release();
}

TEST(KzObserver, RemoveConditionLetsTheGivenConditionDecide)
{
    std::vector<SKzReaction> log;
    CKzRecordingObserver observer("O", &log);
    CKzWildcardCondition* wildcard = new CKzWildcardCondition();
    CKzTestCondition* five = new CKzTestCondition(5);
    ASSERT_TRUE(observer.AddCondition(wildcard));
    ASSERT_TRUE(observer.AddCondition(five));

    // Removal puts the given condition on the left of each comparison, as matching does. The 5
    // fails its type test against the wildcard and so leaves it registered, although the wildcard
    // would have called them equal.
    CKzTestCondition* otherFive = new CKzTestCondition(5);
    EXPECT_TRUE(observer.RemoveCondition(otherFive));
    EXPECT_EQ(wildcard->References(), 2);  // the five does not find the wildcard equal
    EXPECT_EQ(five->References(), 1);

    // With a wildcard on the left, whatever is registered counts as equal, so the remaining
    // registration goes.
    CKzWildcardCondition* all = new CKzWildcardCondition();
    EXPECT_TRUE(observer.RemoveCondition(all));
    EXPECT_EQ(wildcard->References(), 1);
    for (IKzObservationCondition* condition : std::vector<IKzObservationCondition*>{wildcard, five, otherFive, all})
        condition->Release();
}

TEST(KzObserver, ConditionHeldOnlyByTheObserverGoesWithItsLastRegistration)
{
    bool destroyed = false;
    std::vector<SKzReaction> log;
    CKzRecordingObserver observer("O", &log);
    CKzTestCondition* condition = new CKzTestCondition(5, &destroyed);
    ASSERT_TRUE(observer.AddCondition(condition));
    ASSERT_TRUE(observer.AddCondition(condition));
    // Of three references two remain, both held by the observer for its two registrations.
    condition->Release();
    ASSERT_FALSE(destroyed);
    // The given condition is one of those it removes, and no one else holds it.
    EXPECT_TRUE(observer.RemoveCondition(condition));
    // Removal gives up the last references, so the pointer is dead from here on and only the flag
    // outside the object may be read.
    EXPECT_TRUE(destroyed);
}

TEST(KzObserver, DestructionReleasesEveryRegistration)
{
    // Declared outside the inner scope because the condition's destructor writes to it while the
    // observer is being destroyed.
    bool destroyed = false;
    CKzTestCondition* kept = new CKzTestCondition(4);
    {
        // Declared before the observer, which keeps a pointer to it, so that it is destroyed after
        // the observer.
        std::vector<SKzReaction> log;
        CKzRecordingObserver observer("O", &log);
        CKzTestCondition* dropped = new CKzTestCondition(5, &destroyed);
        ASSERT_TRUE(observer.AddCondition(dropped));
        ASSERT_TRUE(observer.AddCondition(kept));
        ASSERT_TRUE(observer.AddCondition(kept));
        dropped->Release();
        EXPECT_EQ(kept->References(), 3);
    }
    EXPECT_TRUE(destroyed);
    // The two registrations are given back one by one, 3 - 2 = 1, leaving only the creator's
    // reference.
    EXPECT_EQ(kept->References(), 1);
    kept->Release();
}

class KzObserverByUsage : public testing::TestWithParam<DWORD>
{
};

// The reaction changes the very list that was just searched. Were the observer still holding its
// read, the multiple-reader guard would refuse the write to the same thread at once and added or
// removed would be false. The single guard's recursive mutex would let the nested call through, so
// the multiple-reader usage is the telling one.
TEST_P(KzObserverByUsage, ReactionRunsOutsideTheGuardAndMayChangeTheConditions)
{
    std::vector<SKzReaction> log;
    CKzRecordingObserver observer("O", &log, static_cast<ESyncMemoryAccessUsage>(GetParam()));
    CKzTestCondition* five = new CKzTestCondition(5);
    CKzTestCondition* six = new CKzTestCondition(6);
    ASSERT_TRUE(observer.AddCondition(five));
    bool added = false;
    bool removed = false;
    observer.m_fnAction = [&](const IKzObservationCondition*) {
        added = observer.AddCondition(six);
        removed = observer.RemoveCondition(five);
        // Makes the action run once; otherwise the later notification with six would register six
        // a second time.
        observer.m_fnAction = nullptr;
    };
    bool delivered = false;
    static_cast<IKzObserver&>(observer).Notify(five, nullptr, &delivered);
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(added);
    EXPECT_TRUE(removed);
    // Five was taken out during the first reaction, so it no longer matches, while six, added
    // there, does.
    static_cast<IKzObserver&>(observer).Notify(five, nullptr, &delivered);
    EXPECT_FALSE(delivered);
    static_cast<IKzObserver&>(observer).Notify(six, nullptr, &delivered);
    EXPECT_TRUE(delivered);
    five->Release();
    six->Release();
}

INSTANTIATE_TEST_SUITE_P(Usages, KzObserverByUsage,
                         testing::Values(DWORD(keKzSyncMemoryAccessNone), DWORD(keKzSyncMemoryAccessSingle),
                                         DWORD(keKzSyncMemoryAccessMultipleRead)),
                         [](const testing::TestParamInfo<DWORD>& info) { return "Usage" + std::to_string(info.param); });

TEST(KzObservationCondition, StartsWithOneReferenceAndAnswersOnlyIUnknown)
{
    bool destroyed = false;
    CKzTestCondition* condition = new CKzTestCondition(1, &destroyed);
    IKzObservationCondition* face = condition;
    EXPECT_EQ(condition->References(), 1);

    void* unknown = nullptr;
    ASSERT_EQ(face->QueryInterface(IID_IUnknown, &unknown), S_OK);
    // The pointer handed out is the condition's non-delegating unknown, so it is compared with
    // that base and not with the interface pointer used for the query.
    EXPECT_EQ(unknown, static_cast<INonDelegatingUnknown*>(condition));
    EXPECT_EQ(condition->References(), 2);
    // Gives back the reference that QueryInterface added, so that the counts below start from 1
    // again.
    static_cast<IUnknown*>(unknown)->Release();

    // Starts as a non-null pointer, so the null found afterwards shows that a refused query clears
    // the caller's result.
    void* other = &destroyed;
    EXPECT_EQ(face->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    // AddRef and Release answer the new count. The last Release destroys the condition, so after
    // it neither pointer may be used and the flag alone is checked.
    EXPECT_EQ(face->AddRef(), 2u);
    EXPECT_EQ(face->Release(), 1u);
    EXPECT_EQ(face->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

} // namespace
