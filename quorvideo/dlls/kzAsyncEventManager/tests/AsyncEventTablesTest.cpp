// The registered events and the event set: ids, counted registrations, the wait index of
// every object, the phases of a time span, refused registrations and the limit of one wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AsyncEventTables.h"
#include "KzResultCodes.h"

namespace {

// Checks the bookkeeping of CAsyncEventTables by calling it directly, with no thread waiting on
// the set. The set is a flat array: the fixture's three events at 0 to 2, one object per punctual
// event from 3 on, then three per time span: start, end, and a third that is the end event again
// while the span is closed and the in-span event while it is open. Registering or removing an
// entry shifts what lies behind it, so objects are looked up by index and told apart by pointer or
// by signalling a name. Each test starts with fresh tables.
class KzAsyncEventTables : public testing::Test
{
protected:
    KzAsyncEventTables() : m_oStop(true), m_oChange(false), m_oGraph(false), m_oTables(&m_oStop, &m_oChange, &m_oGraph)
    {
    }

    // Reads the set anew on each call, because a registration or removal changes which object an
    // index means. There is no range check, so index must be below GetEventCount().
    CKzHandleSyncObject* At(INT index) { return m_oTables.GetEventSet()[index]; }

    // Whether the object at index is the named event: set by name, seen there signalled.
    bool IsEvent(INT index, const std::string& name)
    {
        // Opens without creating, so a name that no event carries gives false instead of a new
        // event.
        HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
        if (!event)
            return false;
        SetEvent(event);
        const bool seen = WaitForSingleObject(At(index)->GetHandle(), 0) == WAIT_OBJECT_0;
        // Without the reset, a manual-reset event would stay signalled and make a later probe of
        // its index succeed for the wrong name.
        ResetEvent(event);
        CloseHandle(event);
        return seen;
    }

    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value;
    // if the registration fails without writing an id, the result is 0.
    LONG Punctual(const std::string& name)
    {
        LONG id = 0;
        EXPECT_EQ(m_oTables.RegisterPunctualEvent(name.c_str(), &id), S_OK) << name;
        return id;
    }

    // Derives all three names from start, so "S" registers "S", "SEnd" and "SIn", and the same
    // start given twice repeats the same registration.
    LONG TimeSpan(const std::string& start)
    {
        LONG id = 0;
        EXPECT_EQ(m_oTables.RegisterTimeSpanEvent(start.c_str(), (start + "End").c_str(), (start + "In").c_str(), &id),
                  S_OK)
            << start;
        return id;
    }

    // These three are declared before m_oTables, which holds their addresses: members are
    // destroyed in reverse order, so the events outlive the tables.
    CKzEvent m_oStop;
    CKzEvent m_oChange;
    CKzEvent m_oGraph;
    CAsyncEventTables m_oTables;
};

TEST_F(KzAsyncEventTables, StartsWithTheStopChangeAndGraphEvents)
{
    ASSERT_EQ(m_oTables.GetEventCount(), 3);
    EXPECT_EQ(At(0), &m_oStop);
    EXPECT_EQ(At(1), &m_oChange);
    EXPECT_EQ(At(2), &m_oGraph);
    // With no punctual events the first time span would go directly behind the three fixed
    // objects.
    EXPECT_EQ(m_oTables.GetFirstTimeSpanIndex(), 3);
}

TEST_F(KzAsyncEventTables, PunctualEventsComeBeforeTheTimeSpanTriplesWhichMoveUp)
{
    EXPECT_EQ(Punctual("A"), 1);
    EXPECT_TRUE(IsEvent(3, "A"));

    // Both kinds draw ids from one counter: A gets 1, S gets 2 and B gets 3. The count is now 3 +
    // 1 + 3 = 7.
    EXPECT_EQ(TimeSpan("S"), 2);
    EXPECT_EQ(m_oTables.GetEventCount(), 7);
    EXPECT_EQ(m_oTables.GetFirstTimeSpanIndex(), 4);
    EXPECT_TRUE(IsEvent(4, "S"));
    EXPECT_TRUE(IsEvent(5, "SEnd"));
    EXPECT_EQ(At(6), At(5)) << "a closed span watches its end event twice";

    // B goes in at index 4, behind A, which pushes the triple of S from 4..6 to 5..7 and the count
    // to 8.
    EXPECT_EQ(Punctual("B"), 3);
    EXPECT_EQ(m_oTables.GetEventCount(), 8);
    EXPECT_EQ(m_oTables.GetFirstTimeSpanIndex(), 5);
    EXPECT_TRUE(IsEvent(3, "A"));
    EXPECT_TRUE(IsEvent(4, "B"));
    EXPECT_TRUE(IsEvent(5, "S"));
    EXPECT_TRUE(IsEvent(6, "SEnd"));
    EXPECT_EQ(At(7), At(6));
}

// Before the first removal A is at 3, B at 4, S at 5..7 and T at 8..10. Without B, S starts at 4
// and T at 7; without S as well, T starts at 4 and 3 + 1 + 3 = 7 objects remain.
TEST_F(KzAsyncEventTables, RemovingAnEntryMovesTheLaterObjectsDown)
{
    Punctual("A");
    const LONG b = Punctual("B");
    const LONG s = TimeSpan("S");
    const LONG t = TimeSpan("T");

    EXPECT_EQ(m_oTables.UnregisterPunctualEvent(b), S_OK);
    EXPECT_EQ(m_oTables.GetFirstTimeSpanIndex(), 4);
    EXPECT_TRUE(IsEvent(3, "A"));
    EXPECT_TRUE(IsEvent(4, "S"));
    EXPECT_TRUE(IsEvent(7, "T"));

    EXPECT_EQ(m_oTables.UnregisterTimeSpanEvent(s), S_OK);
    EXPECT_EQ(m_oTables.GetEventCount(), 7);
    EXPECT_TRUE(IsEvent(4, "T"));
    EXPECT_TRUE(IsEvent(5, "TEnd"));
    EXPECT_EQ(m_oTables.UnregisterTimeSpanEvent(t), S_OK);
    EXPECT_EQ(m_oTables.GetEventCount(), 4);
}

TEST_F(KzAsyncEventTables, TheSameNameCountsRegistrationsUnderOneId)
{
    const LONG first = Punctual("Twice");
    EXPECT_EQ(Punctual("Twice"), first);
    EXPECT_EQ(m_oTables.GetEventCount(), 4);
    EXPECT_NE(Punctual("twice"), first) << "names are compared byte for byte";

    EXPECT_EQ(m_oTables.UnregisterPunctualEvent(first), S_OK);
    EXPECT_TRUE(IsEvent(3, "Twice")) << "one registration is left";
    EXPECT_EQ(m_oTables.UnregisterPunctualEvent(first), S_OK);
    // The second removal drops the entry itself, so "twice" moves from index 4 to 3.
    EXPECT_TRUE(IsEvent(3, "twice"));
    EXPECT_EQ(m_oTables.UnregisterPunctualEvent(first), KZ_E_INVALID_PARAMETER);

    const LONG span = TimeSpan("Span");
    EXPECT_EQ(TimeSpan("Span"), span);
    EXPECT_EQ(m_oTables.GetEventCount(), 7);
    EXPECT_EQ(m_oTables.UnregisterTimeSpanEvent(span), S_OK);
    EXPECT_EQ(m_oTables.GetEventCount(), 7);
    EXPECT_EQ(m_oTables.UnregisterTimeSpanEvent(span), S_OK);
    EXPECT_EQ(m_oTables.GetEventCount(), 4);
    EXPECT_EQ(m_oTables.UnregisterTimeSpanEvent(span), KZ_E_INVALID_PARAMETER);

    // The name gets a new id although it had one before, and span + 1 also shows that the repeated
    // registration of "Span" used up no id.
    EXPECT_EQ(Punctual("Twice"), span + 1) << "ids are never reused";
}

TEST_F(KzAsyncEventTables, IdsOfTheOtherKindAreNotRegistrationsOfThisKind)
{
    const LONG punctual = Punctual("P");
    const LONG span = TimeSpan("S");
    EXPECT_EQ(m_oTables.UnregisterTimeSpanEvent(punctual), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(m_oTables.UnregisterPunctualEvent(span), KZ_E_INVALID_PARAMETER);
    // Ids start at 1, so 0 matches no registration.
    EXPECT_EQ(m_oTables.UnregisterPunctualEvent(0), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(m_oTables.GetEventCount(), 7);
}

// Registrations refused with the tables left as they were.
struct SRefusal
{
    // Printed with a failed check to tell which row it came from.
    const char* what;
    bool timeSpan;
    // A punctual row fills only the first name; the other two are then null and are not read.
    const char* names[3];
    HRESULT expected;
};

// "Held" names a mutex, so no event of that name can be created or opened; a name with a
// backslash left after its namespace prefix is refused by the object namespace.
const SRefusal kRefusals[] = {
    {"punctual event held by a mutex", false, {"Held"}, KZ_E_INVALID_PARAMETER},
    {"punctual event with a bad name", false, {"Local\\Bad\\Name"}, KZ_E_INVALID_PARAMETER},
    {"known start, other end", true, {"Known", "Other", "KnownIn"}, KZ_E_FAIL},
    {"known start, other in-span event", true, {"Known", "KnownEnd", "Other"}, KZ_E_FAIL},
    {"start held by a mutex", true, {"Held", "NewEnd", "NewIn"}, KZ_E_FAIL},
    {"end held by a mutex", true, {"NewStart", "Held", "NewIn"}, KZ_E_FAIL},
    {"in-span event held by a mutex", true, {"NewStart", "NewEnd", "Held"}, KZ_E_FAIL},
    {"in-span event with a bad name", true, {"NewStart", "NewEnd", "Local\\Bad\\Name"}, KZ_E_FAIL},
};

TEST_F(KzAsyncEventTables, RefusedRegistrationsLeaveTheTablesAsTheyWere)
{
    // The handle stays open until the end of the test, because a named kernel object disappears
    // with its last handle and "Held" would become free for an event.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Held");
    ASSERT_NE(mutex, nullptr);
    const LONG known = TimeSpan("Known");
    // Registered second but placed first: "Before" takes index 3 and "Known" moves to 4..6, which
    // gives the 7 objects and the span index 4 checked in the loop.
    const LONG punctual = Punctual("Before");

    for (const SRefusal& refusal : kRefusals) {
        // No registration yields -5, so finding it afterwards shows that a refusal does not write
        // the id.
        LONG id = -5;
        const HRESULT hr = refusal.timeSpan
                               ? m_oTables.RegisterTimeSpanEvent(refusal.names[0], refusal.names[1], refusal.names[2], &id)
                               : m_oTables.RegisterPunctualEvent(refusal.names[0], &id);
        EXPECT_EQ(hr, refusal.expected) << refusal.what;
        EXPECT_EQ(id, -5) << refusal.what;
        EXPECT_EQ(m_oTables.GetEventCount(), 7) << refusal.what;
        EXPECT_EQ(m_oTables.GetFirstTimeSpanIndex(), 4) << refusal.what;
    }
    EXPECT_TRUE(IsEvent(3, "Before"));
    EXPECT_TRUE(IsEvent(4, "Known"));
    EXPECT_TRUE(IsEvent(5, "KnownEnd"));
    // One removal each must empty the tables. Had a refused row raised the count of "Known", its
    // triple would remain and the final count would be 6 instead of 3.
    EXPECT_EQ(m_oTables.UnregisterTimeSpanEvent(known), S_OK);
    EXPECT_EQ(m_oTables.UnregisterPunctualEvent(punctual), S_OK);
    EXPECT_EQ(m_oTables.GetEventCount(), 3);
    CloseHandle(mutex);
}

TEST_F(KzAsyncEventTables, AnExistingEventOfTheNameIsOpened)
{
    // Manual reset and initially unsignalled, so the wait below can succeed only after SetEvent.
    HANDLE driverEvent = CreateEventA(nullptr, TRUE, FALSE, "Global\\Driver");
    ASSERT_NE(driverEvent, nullptr);
    Punctual("Global\\Driver");
    SetEvent(driverEvent);
    // The event was set through the test's own handle, so seeing it here proves that the tables
    // refer to the same kernel object.
    EXPECT_EQ(WaitForSingleObject(At(3)->GetHandle(), 0), WAIT_OBJECT_0);
    CloseHandle(driverEvent);
}

TEST_F(KzAsyncEventTables, AStartOpensTheSpanAndAnEndClosesIt)
{
    Punctual("P");
    const LONG id = TimeSpan("S");
    // P occupies index 3, so f is 4, the end event is at 5 and the third place of the span at 6.
    const INT f = m_oTables.GetFirstTimeSpanIndex();
    // Kept while the span is closed, to recognise the end event when it returns to the third
    // place.
    CKzHandleSyncObject* end = At(f + 1);

    struct SStep
    {
        // Added to f: 0 is the start, 1 the end and 2 the third place.
        INT offset;
        LONG phase;
        bool open;   // the in-span event watched afterwards
    };
    // The third place reports the in-span phase whether the span is open or closed, and leaves
    // that state alone. Only offsets 0 and 1 change it, and a second start keeps an open span
    // open.
    const SStep steps[] = {{0, keKzTimeSpanStart, true}, {2, keKzTimeSpanInSpan, true}, {2, keKzTimeSpanInSpan, true},
                           {1, keKzTimeSpanEnd, false}, {2, keKzTimeSpanInSpan, false}, {0, keKzTimeSpanStart, true},
                           {0, keKzTimeSpanStart, true}};
    for (const SStep& step : steps) {
        // The index is passed in as if a wait had returned it; no event needs to be signalled for
        // this call.
        const auto* condition =
            dynamic_cast<const CKzTimeSpanEventCondition*>(m_oTables.OnEventSignalled(f + step.offset));
        ASSERT_NE(condition, nullptr);
        EXPECT_EQ(condition->GetEventId(), id);
        EXPECT_EQ(condition->GetPhase(), step.phase);
        if (step.open) {
            EXPECT_TRUE(IsEvent(f + 2, "SIn"));
        } else {
            EXPECT_EQ(At(f + 2), end);
        }
    }

    const auto* punctual = dynamic_cast<const CKzPunctualEventCondition*>(m_oTables.OnEventSignalled(3));
    ASSERT_NE(punctual, nullptr);
    EXPECT_EQ(punctual->GetEventId(), 1);
    // The three fixed objects have no condition, and neither have the indices just outside the
    // set, -1 and 7.
    for (INT index : {-1, 0, 1, 2, m_oTables.GetEventCount()})
        EXPECT_EQ(m_oTables.OnEventSignalled(index), nullptr) << index;
}

// Win32 limits one wait to MAXIMUM_WAIT_OBJECTS, which is 64. With 60 punctual events 63 objects
// are held: one more punctual event fits, but a span would need 66. With 58 there are 61, and a
// span just fits.
TEST_F(KzAsyncEventTables, OneWaitHoldsAtMostSixtyFourObjects)
{
    struct SLimitCase
    {
        int punctual;
        int spans;
        HRESULT morePunctual;
        HRESULT moreSpan;
    };
    // 3 + punctual + 3 x spans objects are held before the two further registrations.
    const SLimitCase cases[] = {
        {61, 0, KZ_E_POOL_FULL, KZ_E_POOL_FULL},
        {60, 0, S_OK, KZ_E_POOL_FULL},
        {58, 0, S_OK, S_OK},
        {1, 20, KZ_E_POOL_FULL, KZ_E_POOL_FULL},
        {0, 20, S_OK, KZ_E_POOL_FULL},
        {0, 19, S_OK, S_OK},
    };
    int round = 0;
    for (const SLimitCase& c : cases) {
        // Gives each case its own event names, such as "Limit0_P0".
        const std::string prefix = "Limit" + std::to_string(round++) + "_";
        CAsyncEventTables tables(&m_oStop, &m_oChange, &m_oGraph);
        LONG id = 0;
        for (int i = 0; i < c.punctual; ++i)
            ASSERT_EQ(tables.RegisterPunctualEvent((prefix + "P" + std::to_string(i)).c_str(), &id), S_OK);
        for (int i = 0; i < c.spans; ++i) {
            const std::string start = prefix + "S" + std::to_string(i);
            ASSERT_EQ(tables.RegisterTimeSpanEvent(start.c_str(), (start + "E").c_str(), (start + "I").c_str(), &id),
                      S_OK);
        }
        const INT count = tables.GetEventCount();
        const INT first = tables.GetFirstTimeSpanIndex();

        EXPECT_EQ(tables.RegisterPunctualEvent((prefix + "More").c_str(), &id), c.morePunctual) << prefix;
        // Removed again so that the span is tried against the same count. With 58 punctual events,
        // a leftover one would make it 62 + 3 = 65 and the span would be refused.
        if (SUCCEEDED(c.morePunctual)) {
            EXPECT_EQ(tables.UnregisterPunctualEvent(id), S_OK);
        }
        EXPECT_EQ(tables.RegisterTimeSpanEvent((prefix + "MoreS").c_str(), "MoreE", "MoreI", &id), c.moreSpan) << prefix;
        if (SUCCEEDED(c.moreSpan)) {
            EXPECT_EQ(tables.UnregisterTimeSpanEvent(id), S_OK);
        }
        EXPECT_EQ(tables.GetEventCount(), count) << prefix;
        EXPECT_EQ(tables.GetFirstTimeSpanIndex(), first) << prefix;

        // A name already registered needs no further place.
        if (c.punctual > 0) {
            // This must succeed even in the rows that hold 64 objects, since it only raises a
            // count; id 1 is the first one given by these tables.
            EXPECT_EQ(tables.RegisterPunctualEvent((prefix + "P0").c_str(), &id), S_OK);
            EXPECT_EQ(id, 1);
        } else {
            const std::string start = prefix + "S0";
            EXPECT_EQ(tables.RegisterTimeSpanEvent(start.c_str(), (start + "E").c_str(), (start + "I").c_str(), &id),
                      S_OK);
            EXPECT_EQ(id, 1);
        }
        EXPECT_EQ(tables.GetEventCount(), count) << prefix;
    }
}

} // namespace
