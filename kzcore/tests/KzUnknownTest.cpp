// The COM object base: reference counts, aggregation, live-object count.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "KzTestProbeObject.h"

namespace {

// Exercises reference counting on two kinds of object: the light one is born with a count of 1,
// the other with 0 and so needs an AddRef before its first Release. Calls on the non-delegating
// interface act on the object's own count, while calls on the probe interface go to the owner,
// which is the outer object when aggregated and the object itself otherwise. Most tests compare
// the live-object count before and after, and a log kept outside the object records deletions, so
// it can be read once the object is gone.
enum class EStep { AddRef, Release };
struct SCountCase
{
    const char* name;
    bool light;
    std::vector<std::pair<EStep, ULONG>> steps;  // each step and the value it returns
    // 0 means that the steps leave references open, and the test then deletes the object itself.
    int destructions;                            // after the last step
};

void PrintTo(const SCountCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzUnknownCount : public testing::TestWithParam<SCountCase>
{
};

TEST_P(KzUnknownCount, StepsReturnTheirValuesAndTheLastReleaseDeletes)
{
    const SCountCase& c = GetParam();
    // Read before the object is created and used as a baseline, so objects alive elsewhere do not
    // disturb the result.
    const LONG before = KzGetLiveObjectCount();
    SDestructionLog log;
    // Both kinds are held through the non-delegating interface, so one loop can drive either.
    INonDelegatingUnknown* object = c.light ? static_cast<INonDelegatingUnknown*>(new CLightProbe(nullptr, &log))
                                            : static_cast<INonDelegatingUnknown*>(new CProbe(nullptr, &log));
    EXPECT_EQ(KzGetLiveObjectCount(), before + 1);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        // No step may follow the Release that returns 0, because the object is deleted by then.
        const ULONG got = c.steps[i].first == EStep::AddRef ? object->NonDelegatingAddRef() : object->NonDelegatingRelease();
        EXPECT_EQ(got, c.steps[i].second) << "step " << i;
    }
    EXPECT_EQ(log.destructions, c.destructions);
    // Only for rows that end with the count above 0; otherwise the last Release has already
    // deleted the object.
    if (c.destructions == 0)
        delete object;
    EXPECT_EQ(KzGetLiveObjectCount(), before);
}

// LightUpAndDown returns to its birth count of 1 and stays alive, which shows that coming back to
// the start does not delete.
INSTANTIATE_TEST_SUITE_P(
    Family, KzUnknownCount,
    testing::Values(
        SCountCase{"LightReleasedOnce", true, {{EStep::Release, 0}}, 1},
        SCountCase{"LightAddRefRelease", true, {{EStep::AddRef, 2}, {EStep::Release, 1}, {EStep::Release, 0}}, 1},
        SCountCase{"LightUpAndDown", true,
                   {{EStep::AddRef, 2}, {EStep::AddRef, 3}, {EStep::Release, 2}, {EStep::Release, 1}}, 0},
        // The count is born at 0: the first AddRef answers 1, and so does a Release to 1.
        SCountCase{"UnknownAddRefRelease", false, {{EStep::AddRef, 1}, {EStep::Release, 0}}, 1},
        SCountCase{"UnknownUpAndDown", false,
                   {{EStep::AddRef, 1}, {EStep::AddRef, 2}, {EStep::AddRef, 3}, {EStep::Release, 2},
                    {EStep::Release, 1}, {EStep::Release, 0}},
                   1}),
    [](const testing::TestParamInfo<SCountCase>& info) { return std::string(info.param.name); });

// An outer object has to be able to hold its inner one without counting a reference on itself. So
// a query for IUnknown gives the inner object's own interface and counts there: the inner count
// goes from 0 to 1 and the outer stays at 1.
TEST(KzUnknown, QueryOfUnknownGivesTheNonDelegatingInterfaceEvenWhenAggregated)
{
    COuter outer;
    CProbe* inner = new CProbe(&outer);
    EXPECT_EQ(inner->GetOwner(), &outer);

    void* answer = nullptr;
    ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IUnknown, &answer), S_OK);
    EXPECT_EQ(answer, static_cast<INonDelegatingUnknown*>(inner));
    EXPECT_NE(answer, static_cast<void*>(&outer));
    EXPECT_EQ(inner->Count(), 1);
    EXPECT_EQ(outer.m_refs, 1);

    // The inner object's interface face delegates to the outer object.
    void* probe = nullptr;
    // This reference is counted on the outer object, so the matching Release below lowers the
    // outer count and leaves the inner one at 1.
    ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IKzTestProbe, &probe), S_OK);
    EXPECT_EQ(inner->Count(), 1);
    EXPECT_EQ(outer.m_refs, 2);
    static_cast<IKzTestProbe*>(probe)->Release();
    EXPECT_EQ(outer.m_refs, 1);

    // Gives back the reference from the first query, the last one on the inner object, which
    // deletes it.
    EXPECT_EQ(static_cast<INonDelegatingUnknown*>(answer)->NonDelegatingRelease(), 0u);
}

TEST(KzUnknown, StandAloneInterfaceReachesItsOwnNonDelegatingMethods)
{
    const LONG before = KzGetLiveObjectCount();
    CLightProbe* object = new CLightProbe(nullptr);
    // Without an outer object, the object is its own owner.
    EXPECT_EQ(object->GetOwner(), KzAsUnknown(object));

    IKzTestProbe* probe = object;
    EXPECT_EQ(probe->AddRef(), 2u);
    void* again = nullptr;
    ASSERT_EQ(probe->QueryInterface(IID_IKzTestProbe, &again), S_OK);
    EXPECT_EQ(again, static_cast<void*>(probe));
    // One reference from birth, one from AddRef and one from the query, which is why three
    // releases follow.
    EXPECT_EQ(object->Count(), 3);
    LONG value = 0;
    EXPECT_EQ(probe->GetValue(&value), S_OK);
    EXPECT_EQ(value, kKzTestProbeValue);
    probe->Release();
    probe->Release();
    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_EQ(KzGetLiveObjectCount(), before);
}

struct SQueryCase
{
    const char* name;
    bool light;
};

void PrintTo(const SQueryCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzUnknownRefusedQuery : public testing::TestWithParam<SQueryCase>
{
};

// Uses the plain base classes, which know no interface beyond IUnknown, so a query for the probe
// has to fail.
TEST_P(KzUnknownRefusedQuery, OtherIdentifierStoresNullAndNullOutPointerIsRefused)
{
    INonDelegatingUnknown* object = GetParam().light ? static_cast<INonDelegatingUnknown*>(new CKzLightUnknown(u"x", nullptr))
                                                     : static_cast<INonDelegatingUnknown*>(new CKzUnknown(u"x", nullptr));
    object->NonDelegatingAddRef();
    // After two AddRefs the light object stands at 3 and the other at 2; keeping the returned
    // value lets one check serve both.
    const ULONG base = object->NonDelegatingAddRef();

    // Starts as a non-null mark, so that the null stored by the failed query can be seen.
    void* answer = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IKzTestProbe, &answer), E_NOINTERFACE);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IClassFactory, &answer), E_NOINTERFACE);
    EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // Neither refusal took a reference.
    EXPECT_EQ(object->NonDelegatingAddRef(), base + 1);
    // References are still counted at this point, 4 on the light object and 3 on the other, so it
    // is deleted directly rather than released step by step.
    delete object;
}

INSTANTIATE_TEST_SUITE_P(Family, KzUnknownRefusedQuery,
                         testing::Values(SQueryCase{"Light", true}, SQueryCase{"Unknown", false}),
                         [](const testing::TestParamInfo<SQueryCase>& info) { return std::string(info.param.name); });

TEST(KzUnknown, ReferencePairInDestructorDoesNotDeleteTwice)
{
    const LONG before = KzGetLiveObjectCount();
    SDestructionLog log;
    // The last argument makes the probe take and give back a reference inside its own destructor.
    CProbe* object = new CProbe(nullptr, &log, true);
    object->NonDelegatingAddRef();
    EXPECT_EQ(object->NonDelegatingRelease(), 0u);
    EXPECT_EQ(log.destructions, 1);
    // During the destructor the count reads 1.
    EXPECT_EQ(log.addRefInDestructor, 2u);
    // Had the count still been 0 there, the pair would go to 1 and back to 0, and that second 0
    // would start another deletion.
    EXPECT_EQ(log.releaseInDestructor, 1u);
    EXPECT_EQ(KzGetLiveObjectCount(), before);
}

TEST(KzUnknown, ThreeArgumentConstructorsStoreOk)
{
    // Both start as failures, so S_OK shows that the constructors wrote the result.
    HRESULT light = E_FAIL;
    HRESULT unknown = E_FAIL;
    CKzLightUnknown* a = new CKzLightUnknown(u"a", nullptr, &light);
    CKzUnknown* b = new CKzUnknown(u"b", nullptr, &unknown);
    EXPECT_EQ(light, S_OK);
    EXPECT_EQ(unknown, S_OK);
    EXPECT_EQ(a->NonDelegatingRelease(), 0u);
    // Born at 0, this object needs a reference first; the light one above can be released straight
    // away.
    b->NonDelegatingAddRef();
    EXPECT_EQ(b->NonDelegatingRelease(), 0u);
}

TEST(KzUnknown, GetInterfaceStoresAndAddsReference)
{
    CLightProbe* object = new CLightProbe(nullptr);
    void* out = nullptr;
    EXPECT_EQ(KzGetInterface(static_cast<IKzTestProbe*>(object), &out), S_OK);
    // The cast to the interface comes before the one to void, since a base class may lie at
    // another address than the object.
    EXPECT_EQ(out, static_cast<void*>(static_cast<IKzTestProbe*>(object)));
    EXPECT_EQ(object->Count(), 2);
    EXPECT_EQ(KzGetInterface(static_cast<INonDelegatingUnknown*>(object), &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(static_cast<INonDelegatingUnknown*>(object)));
    EXPECT_EQ(object->Count(), 3);
    // The null check has to come before the reference is taken, or the count would rise with
    // nobody to release it.
    EXPECT_EQ(KzGetInterface(static_cast<IKzTestProbe*>(object), nullptr), E_POINTER);
    EXPECT_EQ(object->Count(), 3);
    object->NonDelegatingRelease();
    object->NonDelegatingRelease();
    EXPECT_EQ(object->NonDelegatingRelease(), 0u);
}

// Eight threads make 20000 AddRef and Release pairs each. The reference from birth is held
// throughout, so the count stays at 1 or more and no thread may delete the object.
TEST(KzUnknown, ConcurrentReferencesDeleteExactlyOnce)
{
    const LONG before = KzGetLiveObjectCount();
    SDestructionLog log;
    CLightProbe* object = new CLightProbe(nullptr, &log);
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([object] {
            for (int i = 0; i < kRounds; ++i) {
                object->NonDelegatingAddRef();
                object->NonDelegatingRelease();
            }
        });
    }
    // The threads have to finish before the count is read and the last reference is released.
    for (std::thread& t : threads)
        t.join();
    // An update lost between threads would leave another value here or delete the object too
    // early.
    EXPECT_EQ(object->Count(), 1);
    EXPECT_EQ(log.destructions, 0);
    EXPECT_EQ(object->NonDelegatingRelease(), 0u);
    EXPECT_EQ(log.destructions, 1);
    EXPECT_EQ(KzGetLiveObjectCount(), before);
}

} // namespace
