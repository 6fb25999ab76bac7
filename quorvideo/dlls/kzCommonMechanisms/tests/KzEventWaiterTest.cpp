// The event waiter: growth and shrinking of its array, waits with extra objects, and
// the refusals of WaitForAny passed on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KzObserverFixtures.h"

namespace {

using Access = CKzEventWaiterTestAccess;

// The waiter is handed raw pointers only, so the returned vector owns the events and must outlive
// every wait on them. All events start unset; the tests rely on this when a zero time-out wait is
// expected to answer -1.
std::vector<std::unique_ptr<CKzEvent>> MakeEvents(size_t count)
{
    std::vector<std::unique_ptr<CKzEvent>> events;
    for (size_t i = 0; i < count; ++i)
        events.push_back(std::make_unique<CKzEvent>(true));
    return events;
}

// ASSERT_TRUE needs a void function and on failure leaves only this helper, so the calling test
// carries on with whatever was added so far.
void AddAll(CKzEventWaiter& waiter, const std::vector<std::unique_ptr<CKzEvent>>& events)
{
    for (const auto& event : events)
        ASSERT_TRUE(waiter.AddEvent(event.get()));
}

TEST(KzEventWaiter, TakesThirtyTwoObjectsThenGrowsToEightyTwoAtTheThirtyThird)
{
    CKzEventWaiter waiter;
    auto events = MakeEvents(33);
    for (ULONG i = 0; i < 32; ++i) {
        // 999 is no valid index here, so the check below proves that AddEvent wrote the answer.
        ULONG index = 999;
        ASSERT_TRUE(waiter.AddEvent(events[i].get(), &index));
        EXPECT_EQ(index, i);
        EXPECT_EQ(Access::Capacity(waiter), 32u);
    }
    ULONG index = 999;
    ASSERT_TRUE(waiter.AddEvent(events[32].get(), &index));
    EXPECT_EQ(index, 32u);
    // Growth is by 50 places: 32 + 50 = 82. It happens only when the thirty-third object finds no
    // free place, not when the thirty-second fills the last one.
    EXPECT_EQ(Access::Capacity(waiter), 82u);
    EXPECT_EQ(Access::Count(waiter), 33u);
    // The entries survived the move into the larger array.
    for (ULONG i = 0; i < 33; ++i)
        EXPECT_EQ(Access::Entry(waiter, i), events[i].get());
}

TEST(KzEventWaiter, NullObjectsAreRefused)
{
    CKzEventWaiter waiter;
    ULONG index = 7;
    EXPECT_FALSE(waiter.AddEvent(nullptr, &index));
    EXPECT_FALSE(waiter.RemoveEvent(nullptr, &index));
    // A refused call leaves the caller's index as it was.
    EXPECT_EQ(index, 7u);
    EXPECT_EQ(Access::Count(waiter), 0u);
}

// Extra objects are numbered on from the set: with entries 0 and 1 in the set, the first extra
// answers as 2. They count for one call only.
TEST(KzEventWaiter, AnExtraObjectAnswersAfterTheSetAndTheSetKeepsItsCount)
{
    CKzEventWaiter waiter;
    auto events = MakeEvents(3);
    ASSERT_TRUE(waiter.AddEvent(events[0].get()));
    ASSERT_TRUE(waiter.AddEvent(events[1].get()));
    CKzHandleSyncObject* extras[] = {events[2].get()};

    // Nothing is set yet, so the zero time-out passes at once and the answer is -1.
    EXPECT_EQ(waiter.WaitOnEvents(0, 1, extras), -1);
    events[2]->Set();
    EXPECT_EQ(waiter.WaitOnEvents(INFINITE, 1, extras), 2);
    EXPECT_EQ(Access::Count(waiter), 2u);
    // Without the extra, the set alone is waited for.
    EXPECT_EQ(waiter.WaitOnEvents(0), -1);
    events[1]->Set();
    EXPECT_EQ(waiter.WaitOnEvents(INFINITE), 1);
}

// A wait with extras grows the array as soon as set and extras together reach the capacity,
// earlier than AddEvent does: 31 + 1 = 32 would just fit, yet the array becomes 32 + 1 + 50 = 83.
// The set's count and entries must come through that move unchanged.
TEST(KzEventWaiter, ExtrasThatReachTheCapacityGrowItFirst)
{
    CKzEventWaiter waiter;
    auto events = MakeEvents(32);
    for (size_t i = 0; i < 31; ++i)
        ASSERT_TRUE(waiter.AddEvent(events[i].get()));
    CKzHandleSyncObject* extras[] = {events[31].get()};
    events[31]->Set();
    EXPECT_EQ(waiter.WaitOnEvents(INFINITE, 1, extras), 31);
    EXPECT_EQ(Access::Capacity(waiter), 32u + 1u + 50u);
    EXPECT_EQ(Access::Count(waiter), 31u);
    for (ULONG i = 0; i < 31; ++i)
        EXPECT_EQ(Access::Entry(waiter, i), events[i].get());
}

struct SRefusalCase
{
    const char* name;
    size_t setSize;
    // The count told to WaitOnEvents; it need not agree with the array that is really passed.
    ULONG extraCount;
    enum { keNoArray, keNullEntries, keValidEntries } extras;
    const char* text;
};

// GoogleTest finds this function by the argument's type and prints the case name instead of the
// raw bytes of the structure.
void PrintTo(const SRefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzEventWaiterRefusal : public testing::TestWithParam<SRefusalCase>
{
};

TEST_P(KzEventWaiterRefusal, ThrowsTheExceptionOfWaitForAny)
{
    const SRefusalCase& c = GetParam();
    CKzEventWaiter waiter;
    auto events = MakeEvents(c.setSize);
    AddAll(waiter, events);
    // Taken after the set is filled, so that any later difference comes from the wait and not from
    // AddAll.
    const ULONG capacity = Access::Capacity(waiter);
    CKzEvent extra(true);
    // Stays empty when no array is passed, so the case with 0xFFFFFFFF extras never tries to
    // allocate that many pointers.
    std::vector<CKzHandleSyncObject*> extras(c.extras == SRefusalCase::keNoArray ? 0 : c.extraCount,
                                             c.extras == SRefusalCase::keValidEntries ? &extra : nullptr);
    try {
        waiter.WaitOnEvents(0, c.extraCount, c.extras == SRefusalCase::keNoArray ? nullptr : extras.data());
        // This failure is not fatal, so the count and capacity checks below still run when nothing
        // was thrown.
        ADD_FAILURE() << "no exception";
    } catch (const CKzHandleSyncObjectException& e) {
        EXPECT_EQ(e.GetText(), c.text);
    }
    // A refused wait must not leave extras behind in the set.
    EXPECT_EQ(Access::Count(waiter), c.setSize);
    // MAXIMUM_WAIT_OBJECTS is 64, so among the cases only the huge count comes in here.
    if (c.extraCount > MAXIMUM_WAIT_OBJECTS) {
        EXPECT_EQ(Access::Capacity(waiter), capacity);
    }
}

// The limit of 64 covers set and extras together: 65 + 0 and 64 + 1 are both refused, and so is a
// total of zero. The huge count comes without an array and still gets the count text, so the count
// is judged before the pointers. The pointer text needs a permitted total, such as 1 + 1 or 1 + 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, KzEventWaiterRefusal,
    testing::Values(
        SRefusalCase{"SixtyFiveInTheSet", 65, 0, SRefusalCase::keNoArray, "WaitForAny -> invalid sync object count"},
        SRefusalCase{"SixtyFourAndOneExtra", 64, 1, SRefusalCase::keValidEntries,
                     "WaitForAny -> invalid sync object count"},
        SRefusalCase{"EmptySetNoExtras", 0, 0, SRefusalCase::keNoArray, "WaitForAny -> invalid sync object count"},
        // A count that would overflow the capacity is refused without growing the array.
        SRefusalCase{"HugeExtraCount", 1, 0xFFFFFFFFu, SRefusalCase::keNoArray,
                     "WaitForAny -> invalid sync object count"},
        SRefusalCase{"NullExtraObject", 1, 1, SRefusalCase::keNullEntries, "WaitForAny -> invalid sync object pointer"},
        SRefusalCase{"MissingExtrasArray", 1, 2, SRefusalCase::keNoArray, "WaitForAny -> invalid sync object pointer"}),
    [](const testing::TestParamInfo<SRefusalCase>& info) { return std::string(info.param.name); });

// The same object may be in the set several times. Removing b from a, b, a, b takes index 1 and
// leaves a, a, b, so setting b now answers 2, its new place.
TEST(KzEventWaiter, RemovingMovesTheLaterEntriesDownAndTakesTheFirstEqualOnly)
{
    CKzEventWaiter waiter;
    auto events = MakeEvents(2);
    CKzHandleSyncObject* a = events[0].get();
    CKzHandleSyncObject* b = events[1].get();
    for (CKzHandleSyncObject* object : {a, b, a, b})
        ASSERT_TRUE(waiter.AddEvent(object));
    ULONG index = 999;
    ASSERT_TRUE(waiter.RemoveEvent(b, &index));
    EXPECT_EQ(index, 1u);
    ASSERT_EQ(Access::Count(waiter), 3u);
    EXPECT_EQ(Access::Entry(waiter, 0), a);
    EXPECT_EQ(Access::Entry(waiter, 1), a);
    EXPECT_EQ(Access::Entry(waiter, 2), b);
    events[1]->Set();
    EXPECT_EQ(waiter.WaitOnEvents(INFINITE), 2);
}

TEST(KzEventWaiter, RemovingAnUnknownObjectChangesNothingAndThirtyTwoPlacesNeverShrink)
{
    CKzEventWaiter waiter;
    auto events = MakeEvents(2);
    ASSERT_TRUE(waiter.AddEvent(events[0].get()));
    ULONG index = 555;
    // Removing an object that is not in the set counts as success; only the untouched index tells
    // that nothing was found.
    EXPECT_TRUE(waiter.RemoveEvent(events[1].get(), &index));
    EXPECT_EQ(index, 555u);
    EXPECT_EQ(Access::Count(waiter), 1u);
    EXPECT_EQ(Access::Entry(waiter, 0), events[0].get());
    EXPECT_TRUE(waiter.RemoveEvent(events[0].get()));
    EXPECT_TRUE(waiter.RemoveEvent(events[0].get()));
    EXPECT_EQ(Access::Count(waiter), 0u);
    EXPECT_EQ(Access::Capacity(waiter), 32u);
}

// The array grows 32, 82, 132, 182 for 133 events. On the way down exactly 100 free places are
// still kept: 182 - 82 = 100 changes nothing, while 182 - 81 = 101 drops the capacity to 132. The
// same step comes again between counts 32 and 31.
TEST(KzEventWaiter, ShrinksByFiftyOnceMoreThanAHundredPlacesAreFree)
{
    CKzEventWaiter waiter;
    auto events = MakeEvents(133);
    AddAll(waiter, events);
    ASSERT_EQ(Access::Capacity(waiter), 182u);

    // Removed from the end; the capacity seen at each count of the way down.
    const std::vector<std::pair<ULONG, ULONG>> stops = {{82, 182}, {81, 132}, {32, 132}, {31, 82}, {0, 82}};
    size_t next = 0;
    // The condition compares before it decrements, so the body sees indexes 132 down to 0, and
    // after each removal the count equals left.
    for (size_t left = events.size(); left-- > 0 && next < stops.size();) {
        ASSERT_TRUE(waiter.RemoveEvent(events[left].get()));
        if (Access::Count(waiter) == stops[next].first) {
            EXPECT_EQ(Access::Capacity(waiter), stops[next].second) << "at count " << stops[next].first;
            ++next;
        }
    }
    // Shows that every stop was really met, since a skipped one would leave its capacity
    // unchecked.
    EXPECT_EQ(next, stops.size());
    for (ULONG i = 0; i < Access::Count(waiter); ++i)
        EXPECT_EQ(Access::Entry(waiter, i), events[i].get());
}

TEST(KzEventWaiter, ClearingEmptiesTheSetAndKeepsTheArray)
{
    CKzEventWaiter waiter;
    auto events = MakeEvents(33);
    AddAll(waiter, events);
    waiter.ClearEventWaiter();
    EXPECT_EQ(Access::Count(waiter), 0u);
    // Clearing does not shrink: the 82 places reached with 33 events stay, and the next object
    // starts again at index 0.
    EXPECT_EQ(Access::Capacity(waiter), 82u);
    ULONG index = 999;
    ASSERT_TRUE(waiter.AddEvent(events[5].get(), &index));
    EXPECT_EQ(index, 0u);
    events[5]->Set();
    EXPECT_EQ(waiter.WaitOnEvents(INFINITE), 0);
}

} // namespace
