// The class factory over the module's table: class lookup, instance creation, server
// locks, and what they do to the live-object count.
#include <gtest/gtest.h>

#include "KzClassFactory.h"
#include "KzTestProbeObject.h"
#include "KzTestTable.h"
#include "KzLookupCase.h"

namespace {

// Runs the class factory against the module's table, which the fixture refills for each test with
// two classes made by CreateProbe. The creation routines record their calls in s_createCalls and
// s_lastOuter, so a test can see whether the factory reached them and with which outer object.
// Tests get a factory through KzGetClassObject, create or lock through it, and must release what
// they were given. TearDown compares the live-object count with the one taken in SetUp and expects
// no server lock to be left.
int s_createCalls = 0;
IUnknown* s_lastOuter = nullptr;

// Ignores the result pointer, so the returned object alone tells the factory that creation worked.
INonDelegatingUnknown* CreateProbe(IUnknown* outer, HRESULT* /*result*/)
{
    ++s_createCalls;
    s_lastOuter = outer;
    return new CProbe(outer);
}

// Fails without saying why; the factory is expected to answer E_OUTOFMEMORY in its place.
INonDelegatingUnknown* CreateNullWithoutCode(IUnknown*, HRESULT*)
{
    ++s_createCalls;
    return nullptr;
}

// Fails with a code of its own, which CreateInstance must return unchanged instead of
// E_OUTOFMEMORY.
INonDelegatingUnknown* CreateNullWithCode(IUnknown*, HRESULT* result)
{
    ++s_createCalls;
    *result = E_INVALIDARG;
    return nullptr;
}

// Returns an object and a failure code together. The code has to win, and the factory, as the only
// holder of the pointer, has to destroy the object.
INonDelegatingUnknown* CreateObjectWithCode(IUnknown* outer, HRESULT* result)
{
    ++s_createCalls;
    *result = E_ACCESSDENIED;
    return new CProbe(outer);
}

// A marker that is only compared, never dereferenced. Being non-null, it lets a test tell an out
// pointer that was left alone from one that was set to null.
void* const kUntouched = reinterpret_cast<void*>(0x5A5A);

class KzClassFactory : public testing::Test
{
protected:
    void SetUp() override
    {
        KzClearTestTable();
        // This class has to be added first: KzCreateFailure swaps the routine of table entry 0 and
        // then creates through CLSID_KzTestFirst.
        KzAddTestEntry({u"First", &CLSID_KzTestFirst, CreateProbe, nullptr, nullptr});
        KzAddTestEntry({u"Second", &CLSID_KzTestSecond, CreateProbe, nullptr, nullptr});
        s_createCalls = 0;
        s_lastOuter = nullptr;
        // Tests compare against this baseline instead of zero, so objects already alive before the
        // test do not disturb them.
        m_liveBefore = KzGetLiveObjectCount();
    }
    void TearDown() override
    {
        EXPECT_EQ(KzGetLiveObjectCount(), m_liveBefore) << "an object of the test outlived it";
        // Locks are compared with zero, not with a baseline, so every LockServer(TRUE) in a test
        // needs its LockServer(FALSE).
        EXPECT_EQ(KzGetServerLockCount(), 0);
    }

    // A factory for a class of the table, with one reference.
    IClassFactory* Factory(REFCLSID clsid)
    {
        void* factory = nullptr;
        // A fatal ASSERT cannot be used in a function that returns a value. If the lookup fails
        // and stores nothing, the caller receives null.
        EXPECT_EQ(KzGetClassObject(clsid, IID_IClassFactory, &factory), S_OK);
        return static_cast<IClassFactory*>(factory);
    }

    LONG m_liveBefore = 0;
};

// Inherits the table setup and the leak checks of the plain fixture and adds only the parameter.
class KzClassLookup : public KzClassFactory, public testing::WithParamInterface<SLookupCase>
{
};

TEST_P(KzClassLookup, AnswersOrLeavesOutPointerUntouched)
{
    const SLookupCase& c = GetParam();
    void* out = kUntouched;
    EXPECT_EQ(KzGetClassObject(*c.clsid, *c.iid, &out), c.expected);
    if (SUCCEEDED(c.expected)) {
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(KzGetLiveObjectCount(), m_liveBefore + 1);
        // The new factory holds exactly the reference handed out.
        EXPECT_EQ(static_cast<IClassFactory*>(out)->Release(), 0u);
    } else {
        // A failed lookup must not even store null, unlike a failed query on a created object.
        EXPECT_EQ(out, kUntouched);
    }
}

// The last case fixes the order of the checks: with both the class and the interface wrong, the
// answer is E_NOINTERFACE, so the interface is judged before the table is searched.
INSTANTIATE_TEST_SUITE_P(
    Table, KzClassLookup,
    testing::Values(SLookupCase{"FirstAsClassFactory", &CLSID_KzTestFirst, &IID_IClassFactory, S_OK},
                    SLookupCase{"SecondAsUnknown", &CLSID_KzTestSecond, &IID_IUnknown, S_OK},
                    SLookupCase{"ServedClassOtherInterface", &CLSID_KzTestFirst, &IID_IKzTestProbe, E_NOINTERFACE},
                    SLookupCase{"ClassNotInTable", &CLSID_KzTestMissing, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
                    SLookupCase{"ClassNotInTableOtherInterface", &CLSID_KzTestMissing, &IID_IKzTestProbe,
                                E_NOINTERFACE}),
    LookupCaseName);

TEST_F(KzClassFactory, LookupWithNullOutPointerIsRefused)
{
    EXPECT_EQ(KzGetClassObject(CLSID_KzTestFirst, IID_IClassFactory, nullptr), E_POINTER);
    // The refusal must not leave behind a factory that nobody could release.
    EXPECT_EQ(KzGetLiveObjectCount(), m_liveBefore);
}

// The class asked for was in the table until the clear, so the answer has to come from the table
// as it is at the time of the call.
TEST_F(KzClassFactory, EmptyTableServesNothing)
{
    KzClearTestTable();
    void* out = kUntouched;
    EXPECT_EQ(KzGetClassObject(CLSID_KzTestFirst, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, kUntouched);
}

// Follows the count step by step: 1 from the lookup, 2 after AddRef, 3 after the query for
// IUnknown. The two failed queries add nothing, so the releases return 2, 1 and 0, and the live
// count falls only at 0.
TEST_F(KzClassFactory, FactoryCountsAsLiveObjectUntilItsLastRelease)
{
    IClassFactory* factory = Factory(CLSID_KzTestFirst);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(KzGetLiveObjectCount(), m_liveBefore + 1);
    EXPECT_EQ(factory->AddRef(), 2u);

    void* again = nullptr;
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, &again), S_OK);
    EXPECT_EQ(again, static_cast<void*>(factory));
    void* refused = kUntouched;
    EXPECT_EQ(factory->QueryInterface(IID_IKzTestProbe, &refused), E_NOINTERFACE);
    EXPECT_EQ(refused, kUntouched);
    EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);

    EXPECT_EQ(factory->Release(), 2u);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(KzGetLiveObjectCount(), m_liveBefore + 1);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(KzGetLiveObjectCount(), m_liveBefore);
}

// Locks belong to the module, not to the factory that took them. Two are taken through the first
// factory and survive its release; a factory of the other class then brings the count from 2 to 1
// to 0.
TEST_F(KzClassFactory, LockServerCountsUpAndDown)
{
    IClassFactory* factory = Factory(CLSID_KzTestFirst);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(KzGetServerLockCount(), 2);
    factory->Release();
    EXPECT_EQ(KzGetServerLockCount(), 2);

    factory = Factory(CLSID_KzTestSecond);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(KzGetServerLockCount(), 1);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(KzGetServerLockCount(), 0);
    factory->Release();
}

TEST_F(KzClassFactory, CreatedObjectHoldsExactlyTheCallersReference)
{
    IClassFactory* factory = Factory(CLSID_KzTestFirst);
    void* out = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKzTestProbe, &out), S_OK);
    // The factory goes before the object is used, which shows that the object does not depend on
    // it.
    factory->Release();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(s_createCalls, 1);
    EXPECT_EQ(s_lastOuter, nullptr);
    IKzTestProbe* probe = static_cast<IKzTestProbe*>(out);
    LONG value = 0;
    EXPECT_EQ(probe->GetValue(&value), S_OK);
    EXPECT_EQ(value, kKzTestProbeValue);
    // A result of 0 proves that no reference taken during creation was left on the object.
    EXPECT_EQ(probe->Release(), 0u);
}

TEST_F(KzClassFactory, AggregatedCreationGivesTheInnerNonDelegatingInterface)
{
    COuter outer;
    IClassFactory* factory = Factory(CLSID_KzTestFirst);
    void* out = nullptr;
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &out), S_OK);
    factory->Release();
    EXPECT_EQ(s_lastOuter, &outer);
    // Still 1, the outer object's own reference: creating the inner object must leave no lasting
    // count on its owner.
    EXPECT_EQ(outer.m_refs, 1);

    // With an outer object, the pointer handed out is the inner object's INonDelegatingUnknown, so
    // the void pointer has to be cast back to exactly that type.
    INonDelegatingUnknown* inner = static_cast<INonDelegatingUnknown*>(out);
    void* probe = nullptr;
    ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IKzTestProbe, &probe), S_OK);
    // The inner object's interfaces count on the outer object.
    EXPECT_EQ(outer.m_refs, 2);
    static_cast<IKzTestProbe*>(probe)->Release();
    // The probe interface was released first, through the outer count. This call drops the inner
    // object's own count, which holds the one reference from creation.
    EXPECT_EQ(inner->NonDelegatingRelease(), 0u);
}

// One failing CreateInstance call. When outer is true a COuter is passed; createCalls of 0 means
// the factory must refuse before it runs the routine.
struct SCreateCase
{
    const char* name;
    PKzCreateInstanceRoutine create;
    bool outer;
    const IID* iid;
    HRESULT expected;
    int createCalls;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const SCreateCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzCreateFailure : public KzClassFactory, public testing::WithParamInterface<SCreateCase>
{
};

// Each failure leaves the out pointer as the object's query left it (or untouched when
// there was no query) and no object behind.
TEST_P(KzCreateFailure, FailsWithoutLeavingAnObject)
{
    const SCreateCase& c = GetParam();
    // The swap lasts for one test, because SetUp rebuilds the table before the next.
    g_KzFactoryTemplates[0].pfnCreate = c.create;
    COuter outer;
    IClassFactory* factory = Factory(CLSID_KzTestFirst);
    void* out = kUntouched;
    EXPECT_EQ(factory->CreateInstance(c.outer ? &outer : nullptr, *c.iid, &out), c.expected);
    EXPECT_EQ(s_createCalls, c.createCalls);
    // Only a routine that ran and gave an object without a failure code gets as far as the query.
    // CreateObjectWithCode also makes an object, but its code stops the factory before the query,
    // so the marker stays.
    if (c.create == CreateProbe && c.createCalls == 1) {
        EXPECT_EQ(out, nullptr);  // the object's query stored null
    } else {
        EXPECT_EQ(out, kUntouched);
    }
    EXPECT_EQ(outer.m_refs, 1);
    factory->Release();
}

// The same interface, IID_IClassFactory, is refused at two places: with an outer object before the
// routine runs (0 calls), since only IUnknown may be asked for then, and without one by the
// created object itself (1 call).
INSTANTIATE_TEST_SUITE_P(
    Routines, KzCreateFailure,
    testing::Values(
        SCreateCase{"OuterWithOtherInterface", CreateProbe, true, &IID_IKzTestProbe, E_NOINTERFACE, 0},
        SCreateCase{"OuterWithClassFactoryInterface", CreateProbe, true, &IID_IClassFactory, E_NOINTERFACE, 0},
        SCreateCase{"InterfaceNotServed", CreateProbe, false, &IID_IClassFactory, E_NOINTERFACE, 1},
        SCreateCase{"NullWithoutCodeIsOutOfMemory", CreateNullWithoutCode, false, &IID_IUnknown, E_OUTOFMEMORY, 1},
        SCreateCase{"NullWithCodeGivesTheCode", CreateNullWithCode, false, &IID_IUnknown, E_INVALIDARG, 1},
        SCreateCase{"ObjectWithCodeIsDestroyed", CreateObjectWithCode, false, &IID_IUnknown, E_ACCESSDENIED, 1},
        SCreateCase{"AggregatedObjectWithCodeIsDestroyed", CreateObjectWithCode, true, &IID_IUnknown,
                    E_ACCESSDENIED, 1}),
    [](const testing::TestParamInfo<SCreateCase>& info) { return std::string(info.param.name); });

// The missing object is checked by TearDown's live count, so the test body needs only the code and
// the factory's release.
TEST_F(KzClassFactory, CreateWithNullOutPointerIsRefusedAndLeavesNoObject)
{
    IClassFactory* factory = Factory(CLSID_KzTestFirst);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IKzTestProbe, nullptr), E_POINTER);
    factory->Release();
}

} // namespace
