// The alias surface pool over a real engine and its engine pool: sizing and growth up to
// the maximum, aliases handed out bound to the caller's reference, waiting, queued
// requests served in order, the observers' fan-out, and teardown with aliases still out.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <KzqSurfacePoolManagerAlias.h>

#include "KzqClientPoolTestSupport.h"

namespace {

constexpr ULONG kReadWrite = 1;

// Provides an engine and one host surface that the aliases are bound to. TearDown releases that
// surface while the engine member still exists, and pools are locals of the test bodies, so they
// are gone by then.
class AliasPoolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Checked before the engine is used, because its pointer is non-null even when
        // construction failed.
        ASSERT_EQ(m_oEngine.Result(), S_OK);
        m_pReference = KzqMakeHostSurface(m_oEngine.Get());
        ASSERT_NE(m_pReference, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, when the surface may not have been
        // made.
        if (m_pReference)
            m_pReference->Release();
    }

    // A pool held by the smart pointer; *result is its construction result.
    TKzSmartPtr<IKzqSurfacePoolManagerAlias> MakePool(ULONG initial, ULONG maximum, HRESULT* result,
                                                      const WCHAR* name = u"Test alias pool")
    {
        TKzSmartPtr<IKzqSurfacePoolManagerAlias> pool;
        // The result is written through the caller's pointer. The object exists even when
        // construction reports a failure, and the smart pointer then cleans it up.
        pool = new CKzqSurfacePoolManagerAlias(name, m_oEngine.Get(), initial, maximum, kReadWrite, result);
        return pool;
    }

    struct SStatus
    {
        ULONG linked = 0, outOfPool = 0, unused = 0, pending = 0;
    };
    // Takes the four counts in one call, so a test compares numbers from the same moment. A failed
    // call is reported and leaves the zeros.
    static SStatus StatusOf(IKzqAVContentPool* pool)
    {
        SStatus s;
        EXPECT_EQ(pool->GetPoolManagerStatus(&s.linked, &s.outOfPool, &s.unused, &s.pending), S_OK);
        return s;
    }

    CKzqClientPoolTestEngine m_oEngine;
    IKzSurface* m_pReference = nullptr;
};

TEST_F(AliasPoolTest, AnswersBothPoolInterfacesWithOnePointerAndTheReceiver)
{
    HRESULT hr = KZ_E_FAIL;
    TKzSmartPtr<IKzqSurfacePoolManagerAlias> pool = MakePool(0, 4, &hr);
    ASSERT_EQ(hr, S_OK);
    TKzSmartPtr<IKzqAVContentPool> base;
    ASSERT_EQ(pool->QueryInterface(IID_IKzqAVContentPool, reinterpret_cast<void**>(&base)), S_OK);
    // Both interfaces must resolve to the same address, so a pointer to the derived interface also
    // serves as a pointer to the base one.
    EXPECT_EQ(static_cast<void*>(static_cast<IKzqAVContentPool*>(base)),
              static_cast<void*>(static_cast<IKzqSurfacePoolManagerAlias*>(pool)));
    TKzSmartPtr<IKzAVContentReceiver> receiver;
    EXPECT_EQ(pool->QueryInterface(IID_IKzAVContentReceiver, reinterpret_cast<void**>(&receiver)), S_OK);
    // A content arriving with no request of this pool is refused.
    IKzAVContent* content = nullptr;
    ASSERT_EQ(m_pReference->QueryInterface(IID_IKzAVContent, reinterpret_cast<void**>(&content)), S_OK);
    // The reference surface is a valid content but not one this pool asked for, so it tests the
    // refusal rather than a null check.
    EXPECT_EQ(receiver->ReceiveAVContent(content), KZ_E_FAIL);
    content->Release();
}

// The pool starts with one alias and may hold 60, so 59 of the 60 gets below have to create one.
// The aliases stay out until the end, which prevents reuse from hiding a failure to grow.
TEST_F(AliasPoolTest, GrowsOnDemandUpToItsMaximum)
{
    HRESULT hr = KZ_E_FAIL;
    TKzSmartPtr<IKzqSurfacePoolManagerAlias> pool = MakePool(1, 60, &hr);
    ASSERT_EQ(hr, S_OK);
    SStatus s = StatusOf(pool);
    EXPECT_EQ(s.linked, 1u);
    EXPECT_EQ(s.outOfPool, 0u);
    EXPECT_EQ(s.unused, 1u);

    std::vector<IKzSurface*> out;
    for (int i = 0; i < 60; ++i) {
        IKzSurface* alias = nullptr;
        ASSERT_EQ(pool->GetSurface(4, m_pReference, &alias), S_OK) << i;
        out.push_back(alias);
    }
    s = StatusOf(pool);
    EXPECT_EQ(s.linked, 60u);
    EXPECT_EQ(s.outOfPool, 60u);
    // The marker address is not dereferenced. It shows that a failed get sets the out pointer to
    // null instead of leaving it alone.
    IKzSurface* extra = reinterpret_cast<IKzSurface*>(0x1);
    EXPECT_EQ(pool->GetSurface(4, m_pReference, &extra), KZ_E_MAX_VALUE_REACHED);
    EXPECT_EQ(extra, nullptr);

    std::list<std::u16string> names;
    ASSERT_EQ(pool->GetOutOfPoolAVContentNames(&names), S_OK);
    // One name is listed per alias that is out, so 60 are expected.
    EXPECT_EQ(names.size(), 60u);
    for (IKzSurface* alias : out)
        alias->Release();
    s = StatusOf(pool);
    EXPECT_EQ(s.linked, 60u);
    EXPECT_EQ(s.outOfPool, 0u);
    // Aliases that come home stay linked: the pool keeps its size of 60 and has all of them ready
    // for reuse.
    EXPECT_EQ(s.unused, 60u);
    // The reference carries no hold of an alias any more.
    EXPECT_EQ(KzqReadCountOf(m_pReference), 0);
    EXPECT_EQ(KzqWriteCountOf(m_pReference), 0);
}

// Walks the size through 2, 6, 3 and 0 with a maximum of 8. A refused change must leave the size
// as it was, so the linked count is read again after each refusal.
TEST_F(AliasPoolTest, SetNumberOfAVContentsGrowsAndShrinksWithinItsRules)
{
    HRESULT hr = KZ_E_FAIL;
    TKzSmartPtr<IKzqSurfacePoolManagerAlias> pool = MakePool(2, 8, &hr);
    ASSERT_EQ(hr, S_OK);

    EXPECT_EQ(pool->SetNumberOfAVContents(9), KZ_E_MAX_VALUE_REACHED);
    EXPECT_EQ(StatusOf(pool).linked, 2u);

    // Four aliases are added to the two present, and they arrive unused. Asking for the same size
    // again below succeeds and changes nothing.
    ASSERT_EQ(pool->SetNumberOfAVContents(6), S_OK);
    SStatus s = StatusOf(pool);
    EXPECT_EQ(s.linked, 6u);
    EXPECT_EQ(s.unused, 6u);
    EXPECT_EQ(pool->SetNumberOfAVContents(6), S_OK);

    // Shrinking removes three of the six, which is possible because all six are at home.
    ASSERT_EQ(pool->SetNumberOfAVContents(3), S_OK);
    s = StatusOf(pool);
    EXPECT_EQ(s.linked, 3u);
    EXPECT_EQ(s.unused, 3u);
    EXPECT_EQ(s.outOfPool, 0u);

    // Two of three out: removing two needs two at home.
    IKzSurface* first = nullptr;
    IKzSurface* second = nullptr;
    ASSERT_EQ(pool->GetSurface(4, m_pReference, &first), S_OK);
    ASSERT_EQ(pool->GetSurface(4, m_pReference, &second), S_OK);
    // Going from 3 to 1 would remove two, but one alias is at home. The call fails as a whole: the
    // count stays 3, so the one that could go was not removed either.
    EXPECT_EQ(pool->SetNumberOfAVContents(1), KZ_E_AVCONTENT_IN_USE);
    EXPECT_EQ(StatusOf(pool).linked, 3u);
    first->Release();
    second->Release();
    // With both aliases back, all three are at home and the pool can be emptied.
    ASSERT_EQ(pool->SetNumberOfAVContents(0), S_OK);
    EXPECT_EQ(StatusOf(pool).linked, 0u);
    // Empty, it grows again on demand.
    ASSERT_EQ(pool->GetSurface(4, m_pReference, &first), S_OK);
    EXPECT_EQ(StatusOf(pool).linked, 1u);
    first->Release();
}

TEST_F(AliasPoolTest, ConstructionChecksItsArguments)
{
    struct SCase
    {
        const char* name;
        const WCHAR* poolName;
        bool engine;
        ULONG initial;
        ULONG maximum;
        HRESULT expected;
    };
    // In the third case the initial count of 5 exceeds the maximum of 4. The last case shows that
    // 0 of 0 is a valid pool, which a later test uses to get a request refused.
    const SCase cases[] = {
        {"no name", nullptr, true, 1, 4, KZ_E_INVALID_POINTER},
        {"no engine", u"pool", false, 1, 4, KZ_E_INVALID_POINTER},
        {"initial count above the maximum", u"pool", true, 5, 4, KZ_E_MAX_VALUE_REACHED},
        {"empty and bounded", u"pool", true, 0, 0, S_OK},
    };
    for (const SCase& c : cases) {
        // Starts as success, so the failing cases pass only if the constructor writes the error.
        HRESULT hr = S_OK;
        TKzSmartPtr<IKzqSurfacePoolManagerAlias> pool;
        pool = new CKzqSurfacePoolManagerAlias(c.poolName, c.engine ? m_oEngine.Get() : nullptr, c.initial,
                                               c.maximum, kReadWrite, &hr);
        EXPECT_EQ(hr, c.expected) << c.name;
    }
}

TEST_F(AliasPoolTest, WithoutAnEnginePoolEveryOperationAnswersNotInitialized)
{
    HRESULT hr = S_OK;
    TKzSmartPtr<IKzqSurfacePoolManagerAlias> pool;
    // A null engine leaves the pool without an engine pool, yet the object can still be called.
    // The result is not checked here because the construction test covers it.
    pool = new CKzqSurfacePoolManagerAlias(u"pool", nullptr, 0, 4, kReadWrite, &hr);
    IKzSurface* alias = nullptr;
    // The receiver, observer and out pointers are all valid, so the answer cannot come from an
    // argument check.
    CKzqTestReceiver* receiver = new CKzqTestReceiver();
    CKzqTestObserver* observer = new CKzqTestObserver();
    ULONG a = 0, b = 0, c = 0, d = 0;
    std::list<std::u16string> names;
    EXPECT_EQ(pool->GetSurface(4, m_pReference, &alias), KZ_E_NOT_INITIALIZED);
    EXPECT_EQ(pool->WaitForSurface(4, m_pReference, 0, &alias), KZ_E_NOT_INITIALIZED);
    EXPECT_EQ(pool->RequestSurface(4, m_pReference, receiver), KZ_E_NOT_INITIALIZED);
    EXPECT_EQ(pool->SetNumberOfAVContents(1), KZ_E_NOT_INITIALIZED);
    EXPECT_EQ(pool->AddCompletionObserver(observer->Face()), KZ_E_NOT_INITIALIZED);
    EXPECT_EQ(pool->GetPoolManagerStatus(&a, &b, &c, &d), KZ_E_NOT_INITIALIZED);
    EXPECT_EQ(pool->GetOutOfPoolAVContentNames(&names), KZ_E_NOT_INITIALIZED);
    receiver->Release();
    observer->Release();
}

TEST_F(AliasPoolTest, NullArgumentsAreRefused)
{
    HRESULT hr = KZ_E_FAIL;
    TKzSmartPtr<IKzqSurfacePoolManagerAlias> pool = MakePool(1, 4, &hr);
    ASSERT_EQ(hr, S_OK);
    IKzSurface* alias = nullptr;
    CKzqTestReceiver* receiver = new CKzqTestReceiver();
    ULONG a = 0, b = 0, c = 0;
    EXPECT_EQ(pool->GetSurface(4, nullptr, &alias), KZ_E_INVALID_POINTER);
    EXPECT_EQ(pool->GetSurface(4, m_pReference, nullptr), KZ_E_INVALID_POINTER);
    // This overload takes a scan mode after the polarity, so both forms of the call are covered
    // between this test's gets and waits.
    EXPECT_EQ(pool->WaitForSurface(4, 3, nullptr, 10, &alias), KZ_E_INVALID_POINTER);
    EXPECT_EQ(pool->WaitForSurface(4, 3, m_pReference, 10, nullptr), KZ_E_INVALID_POINTER);
    EXPECT_EQ(pool->RequestSurface(4, nullptr, receiver), KZ_E_INVALID_POINTER);
    EXPECT_EQ(pool->RequestSurface(4, m_pReference, nullptr), KZ_E_INVALID_POINTER);
    EXPECT_EQ(pool->GetPoolManagerStatus(&a, &b, &c, nullptr), KZ_E_INVALID_POINTER);
    EXPECT_EQ(pool->GetOutOfPoolAVContentNames(nullptr), KZ_E_INVALID_POINTER);
    EXPECT_EQ(pool->AddCompletionObserver(nullptr), KZ_E_INVALID_POINTER);
    EXPECT_EQ(pool->GetPoolName(nullptr, 10), KZ_E_INVALID_POINTER);
    // The one alias is still unused, so none of the refused calls took it out of the pool.
    EXPECT_EQ(StatusOf(pool).unused, 1u);
    receiver->Release();
}

TEST_F(AliasPoolTest, GetPoolNameCopiesTheNameWhenItFits)
{
    HRESULT hr = KZ_E_FAIL;
    TKzSmartPtr<IKzqSurfacePoolManagerAlias> pool = MakePool(0, 1, &hr, u"Vbi lines");
    ASSERT_EQ(hr, S_OK);
    WCHAR buffer[16] = {};
    // The name has 9 characters and needs 10 with its terminator, so a buffer of 9 fails and one
    // of 10 succeeds.
    EXPECT_EQ(pool->GetPoolName(buffer, 9), KZ_E_FAIL); // no room for the terminator
    ASSERT_EQ(pool->GetPoolName(buffer, 10), S_OK);
    EXPECT_EQ(std::u16string(buffer), u"Vbi lines");

    const std::u16string longName(300, u'n');
    TKzSmartPtr<IKzqSurfacePoolManagerAlias> longPool = MakePool(0, 1, &hr, longName.c_str());
    ASSERT_EQ(hr, S_OK);
    WCHAR wide[400] = {};
    ASSERT_EQ(longPool->GetPoolName(wide, 400), S_OK);
    // The buffer has room for 400, so the cut from 300 to 254 characters is the pool's own limit
    // on the name and not the buffer's.
    EXPECT_EQ(std::u16string(wide), longName.substr(0, 254));
}

// An alias pool whose new aliases cannot be made once the test says so.
class CKzqStarvedAliasPool : public CKzqSurfacePoolManagerAlias
{
public:
    CKzqStarvedAliasPool(IKzQuorEngine* engine, ULONG initial, ULONG maximum, HRESULT* result)
        : CKzqSurfacePoolManagerAlias(u"Starved", engine, initial, maximum, kReadWrite, result)
    {
    }
    // Replaces the step that makes a new alias. A virtual call from the base constructor reaches
    // the base version, so the initial aliases are made normally and the flag affects later growth
    // alone.
    HRESULT CreateAndLinkAVContent(IKzAVContent** content) override
    {
        if (m_bStarved)
            return KZ_E_OUT_OF_MEMORY;
        return CKzqSurfacePoolManagerAlias::CreateAndLinkAVContent(content);
    }
    bool m_bStarved = false;
};

TEST_F(AliasPoolTest, WhenNoAliasCanBeMadeGetsFailGrowthReportsItAndWaitsFallBackOnTheLinkedOnes)
{
    HRESULT hr = KZ_E_FAIL;
    // The raw pointer is kept beside the smart pointer because the flag is not part of the pool
    // interface. The smart pointer holds the pool for the rest of the test.
    CKzqStarvedAliasPool* starved = new CKzqStarvedAliasPool(m_oEngine.Get(), 1, 8, &hr);
    TKzSmartPtr<IKzqSurfacePoolManagerAlias> pool;
    pool = starved;
    ASSERT_EQ(hr, S_OK);
    starved->m_bStarved = true;

    // Growth that cannot be carried out is reported, not passed off as done.
    EXPECT_EQ(pool->SetNumberOfAVContents(4), KZ_E_OUT_OF_MEMORY);
    // The failed growth leaves the one alias made during construction.
    EXPECT_EQ(StatusOf(pool).linked, 1u);

    IKzSurface* held = nullptr;
    ASSERT_EQ(pool->GetSurface(4, m_pReference, &held), S_OK); // the one at home
    IKzSurface* alias = reinterpret_cast<IKzSurface*>(0x1);
    // One alias is linked out of a maximum of 8, so the pool tries to grow and passes on the
    // creation error rather than KZ_E_MAX_VALUE_REACHED.
    EXPECT_EQ(pool->GetSurface(4, m_pReference, &alias), KZ_E_OUT_OF_MEMORY);
    EXPECT_EQ(alias, nullptr);
    // Below the maximum but unable to grow, the waiting get waits for the linked one.
    EXPECT_EQ(pool->WaitForSurface(4, m_pReference, 0, &alias), KZ_E_TIME_OUT);
    std::atomic<HRESULT> waited{KZ_E_FAIL};
    // The thread writes both waited and alias, so alias is read after the join. The limit of 10000
    // leaves time for the release below, whichever thread runs first.
    std::thread waiter([&] { waited = pool->WaitForSurface(1, m_pReference, 10000, &alias); });
    held->Release();
    waiter.join();
    ASSERT_EQ(waited.load(), S_OK);
    // The alias was used for an earlier get, so this shows it was bound again for the waiter.
    EXPECT_TRUE(KzqIsAliasOf(alias, m_pReference));
    alias->Release();
}

// One binding to ask for and the scan mode the alias should report. A scanMode of 0 asks for the
// reference's own mode, which is why the expected mode is a separate field: the first case asks
// for 0 and expects 1.
struct SBindCase
{
    const char* name;
    ULONG polarity;
    ULONG scanMode;
    ULONG expectedScanMode;
};

// The test framework finds this by argument lookup, so it must stay in the namespace of SBindCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const SBindCase& c, std::ostream* os)
{
    *os << c.name;
}

// Inherits the engine and reference surface, which are made anew for each case.
class AliasBindingTest : public AliasPoolTest, public testing::WithParamInterface<SBindCase>
{
};

TEST_P(AliasBindingTest, AnAliasComesBoundToTheReferenceWithThePolarityAndScanModeAsked)
{
    const SBindCase& c = GetParam();
    HRESULT hr = KZ_E_FAIL;
    TKzSmartPtr<IKzqSurfacePoolManagerAlias> pool = MakePool(1, 2, &hr);
    ASSERT_EQ(hr, S_OK);
    // A failed ASSERT inside the lambda leaves the lambda and not the test. The alias is released
    // at the end, so the next call can receive the same one and has to bind it afresh.
    const auto check = [&](IKzSurface* alias, const char* how) {
        ASSERT_NE(alias, nullptr) << how;
        EXPECT_TRUE(KzqIsAliasOf(alias, m_pReference)) << how;
        EXPECT_EQ(KzqPolarityOf(alias), c.polarity) << how;
        EXPECT_EQ(KzqScanModeOf(alias), c.expectedScanMode) << how;
        alias->Release();
    };
    IKzSurface* alias = nullptr;
    // The overloads without a scan mode can be compared in the 0 case alone. That case makes four
    // calls, and the others, such as progressive with 3, make the two calls that name a mode.
    if (c.scanMode == 0) {
        ASSERT_EQ(pool->GetSurface(c.polarity, m_pReference, &alias), S_OK);
        check(alias, "get");
        ASSERT_EQ(pool->WaitForSurface(c.polarity, m_pReference, 100, &alias), S_OK);
        check(alias, "wait");
    }
    ASSERT_EQ(pool->GetSurface(c.polarity, c.scanMode, m_pReference, &alias), S_OK);
    check(alias, "get with scan mode");
    ASSERT_EQ(pool->WaitForSurface(c.polarity, c.scanMode, m_pReference, 100, &alias), S_OK);
    check(alias, "wait with scan mode");
}

// The reference's scan mode is the engine's, 1.
INSTANTIATE_TEST_SUITE_P(Modes, AliasBindingTest,
                         testing::Values(SBindCase{"the reference's scan mode", 1, 0, 1},
                                         SBindCase{"progressive", 3, 3, 3},
                                         SBindCase{"second field first", 2, 2, 2},
                                         SBindCase{"segmented frame", 4, 4, 4}));

TEST_F(AliasPoolTest, WaitForSurfaceTimesOutAtTheMaximumAndReturnsAnAliasThatComesHome)
{
    HRESULT hr = KZ_E_FAIL;
    TKzSmartPtr<IKzqSurfacePoolManagerAlias> pool = MakePool(1, 1, &hr);
    ASSERT_EQ(hr, S_OK);
    IKzSurface* held = nullptr;
    ASSERT_EQ(pool->GetSurface(4, m_pReference, &held), S_OK);
    IKzSurface* alias = reinterpret_cast<IKzSurface*>(0x1);
    EXPECT_EQ(pool->WaitForSurface(4, m_pReference, 0, &alias), KZ_E_TIME_OUT);
    EXPECT_EQ(alias, nullptr);
    // A wait that timed out must leave nothing queued, or a returning alias would go to a caller
    // who has left.
    EXPECT_EQ(StatusOf(pool).pending, 0u);

    // A second surface with another polarity makes a stale binding visible: the alias was last
    // bound to m_pReference with polarity 4 and must come back bound to this one with 2.
    IKzSurface* other = KzqMakeHostSurface(m_oEngine.Get());
    ASSERT_NE(other, nullptr);
    std::atomic<HRESULT> waited{KZ_E_FAIL};
    IKzSurface* received = nullptr;
    std::thread waiter([&] { waited = pool->WaitForSurface(2, other, 10000, &received); });
    // Whether the waiter has started waiting or not, the alias that comes home reaches it.
    held->Release();
    waiter.join();
    ASSERT_EQ(waited.load(), S_OK);
    // The thread has been joined, so received is stable and can be read without a lock.
    ASSERT_NE(received, nullptr);
    EXPECT_TRUE(KzqIsAliasOf(received, other));
    EXPECT_EQ(KzqPolarityOf(received), 2u);
    received->Release();
    other->Release();
}

// One alias passes through three receivers in turn. Each keeps what it receives, so its Drop is
// what sends the alias home and lets the next request be served. This makes the order of service
// visible step by step.
TEST_F(AliasPoolTest, RequestsAreServedAtOnceOrLaterInTheOrderTheyWereMade)
{
    HRESULT hr = KZ_E_FAIL;
    TKzSmartPtr<IKzqSurfacePoolManagerAlias> pool = MakePool(1, 1, &hr);
    ASSERT_EQ(hr, S_OK);
    CKzqTestReceiver* now = new CKzqTestReceiver();
    now->Expect(m_pReference);
    // An alias at home: delivered before the call returns.
    ASSERT_EQ(pool->RequestSurface(3, m_pReference, now), S_OK);
    // Checked without waiting, since the delivery belongs inside the request call. The receiver
    // now holds the pool's one alias.
    ASSERT_EQ(now->Deliveries().size(), 1u);
    EXPECT_TRUE(now->Deliveries()[0].boundToExpected);
    EXPECT_EQ(now->Deliveries()[0].polarity, 3u);

    // At the maximum: both wait, and are served in order as the alias comes home.
    IKzSurface* secondReference = KzqMakeHostSurface(m_oEngine.Get());
    ASSERT_NE(secondReference, nullptr);
    CKzqTestReceiver* first = new CKzqTestReceiver();
    CKzqTestReceiver* second = new CKzqTestReceiver();
    // Each receiver expects a different reference, so a delivery that mixed up the two requests
    // would fail the binding check.
    first->Expect(m_pReference);
    second->Expect(secondReference);
    ASSERT_EQ(pool->RequestSurface(1, m_pReference, first), S_OK);
    ASSERT_EQ(pool->RequestSurface(2, 3, secondReference, second), S_OK);
    EXPECT_TRUE(first->Deliveries().empty());
    EXPECT_TRUE(second->Deliveries().empty());
    // A content handed to the pool's receiver face by anyone but its engine pool spends
    // no request.
    TKzSmartPtr<IKzAVContentReceiver> face;
    ASSERT_EQ(pool->QueryInterface(IID_IKzAVContentReceiver, reinterpret_cast<void**>(&face)), S_OK);
    TKzSmartPtr<IKzAVContent> stranger;
    ASSERT_EQ(secondReference->QueryInterface(IID_IKzAVContent, reinterpret_cast<void**>(&stranger)), S_OK);
    // Two requests are queued at this point. The foreign content must be refused without using up
    // the first of them, which would otherwise lose its turn.
    EXPECT_EQ(face->ReceiveAVContent(stranger), KZ_E_FAIL);
    EXPECT_TRUE(first->Deliveries().empty());

    now->Drop();
    ASSERT_TRUE(first->WaitForDeliveries(1));
    EXPECT_TRUE(first->Deliveries()[0].boundToExpected);
    EXPECT_EQ(first->Deliveries()[0].polarity, 1u);
    // The first receiver still holds the alias, so the second request has to be waiting.
    EXPECT_TRUE(second->Deliveries().empty());

    // The second delivery can come from the same alias, bound again to secondReference with
    // polarity 2.
    first->Drop();
    ASSERT_TRUE(second->WaitForDeliveries(1));
    EXPECT_TRUE(second->Deliveries()[0].boundToExpected);
    EXPECT_EQ(second->Deliveries()[0].polarity, 2u);
    second->Drop();

    // Once served, no request keeps a reference on its receiver or its surface.
    EXPECT_EQ(KzqRefCountOf(first), 1u);
    EXPECT_EQ(KzqRefCountOf(second), 1u);
    now->Release();
    first->Release();
    second->Release();
    secondReference->Release();
}

TEST_F(AliasPoolTest, ARequestThatNoContentCanEverServeIsRefusedAndKeepsNothing)
{
    HRESULT hr = KZ_E_FAIL;
    // With a maximum of 0 the pool can neither hand out an alias nor grow, so a queued request
    // would wait for ever.
    TKzSmartPtr<IKzqSurfacePoolManagerAlias> pool = MakePool(0, 0, &hr);
    ASSERT_EQ(hr, S_OK);
    CKzqTestReceiver* receiver = new CKzqTestReceiver();
    // The count is compared with a reading from before the call, since the surface's usual count
    // is not something this test fixes.
    const ULONG referenceCount = KzqRefCountOf(m_pReference);
    // Any failure code is accepted. What matters is that the request was refused and its
    // references were given back.
    EXPECT_TRUE(FAILED(pool->RequestSurface(4, m_pReference, receiver)));
    EXPECT_TRUE(receiver->Deliveries().empty());
    EXPECT_EQ(KzqRefCountOf(receiver), 1u);
    EXPECT_EQ(KzqRefCountOf(m_pReference), referenceCount);
    receiver->Release();
}

TEST_F(AliasPoolTest, RegisteredObserversHearEachCompletionOnceWhileTheAliasIsStillOut)
{
    HRESULT hr = KZ_E_FAIL;
    TKzSmartPtr<IKzqSurfacePoolManagerAlias> pool = MakePool(1, 1, &hr);
    ASSERT_EQ(hr, S_OK);
    CKzqTestObserver* first = new CKzqTestObserver();
    CKzqTestObserver* second = new CKzqTestObserver();
    first->Watch(pool);
    ASSERT_EQ(pool->AddCompletionObserver(first->Face()), S_OK);
    // The same observer is added again on purpose. The later check for a single call per
    // completion shows that the second registration adds nothing.
    ASSERT_EQ(pool->AddCompletionObserver(first->Face()), S_OK);
    ASSERT_EQ(pool->AddCompletionObserver(second->Face()), S_OK);

    IKzSurface* alias = nullptr;
    ASSERT_EQ(pool->GetSurface(4, m_pReference, &alias), S_OK);
    TKzSmartPtr<IKzAVContent> content;
    ASSERT_EQ(alias->QueryInterface(IID_IKzAVContent, reinterpret_cast<void**>(&content)), S_OK);
    // Kept as an address to compare with what the observers record. The counted pointer is cleared
    // below, because another reference would keep the alias out.
    IKzAVContent* identity = content;
    content = nullptr;
    // A read in progress: the completion comes when the read is done.
    ASSERT_EQ(alias->IncrementReadCount(), S_OK);
    alias->Release();
    // The last client reference is gone but the read is still open, so there is no completion yet.
    EXPECT_EQ(first->Calls(), 0u);
    ASSERT_EQ(alias->SignalReadCompletion(), S_OK); // the pool holds it; its wait thread completes it
    // The completion runs on another thread, so the pool is polled up to 100 times with a pause of
    // 10 between, until the alias is home.
    for (int i = 0; i < 100 && StatusOf(pool).unused == 0; ++i)
        Sleep(10);
    ASSERT_EQ(StatusOf(pool).unused, 1u);
    EXPECT_EQ(first->CallsFor(identity), 1u);
    EXPECT_EQ(second->CallsFor(identity), 1u);
    // The pool reports no alias out now, but the observer read 1 during its call. So observers are
    // called before the alias is counted as home.
    EXPECT_EQ(first->OutOfPoolAtLastCall(), 1u);

    ASSERT_EQ(pool->RemoveCompletionObserver(second->Face()), S_OK);
    // Removing an observer that is no longer registered also succeeds.
    EXPECT_EQ(pool->RemoveCompletionObserver(second->Face()), S_OK);
    ASSERT_EQ(pool->GetSurface(4, m_pReference, &alias), S_OK);
    alias->Release();
    // No read or write is open this time, so the completion is finished when Release returns and
    // no polling is needed. The removed observer stays at 1.
    EXPECT_EQ(first->Calls(), 2u);
    EXPECT_EQ(second->Calls(), 1u);
    first->Release();
    second->Release();
}

TEST_F(AliasPoolTest, TeardownWaitsForTheAliasesOutAndDropsQueuedRequestsSafely)
{
    HRESULT hr = KZ_E_FAIL;
    // The observer, receiver and alias pointer live outside the inner block, so they can be
    // examined after the pool is gone.
    CKzqTestObserver* observer = new CKzqTestObserver();
    CKzqTestReceiver* waiting = new CKzqTestReceiver();
    IKzSurface* alias = nullptr;
    {
        TKzSmartPtr<IKzqSurfacePoolManagerAlias> pool = MakePool(1, 1, &hr);
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(pool->AddCompletionObserver(observer->Face()), S_OK);
        ASSERT_EQ(pool->GetSurface(4, m_pReference, &alias), S_OK);
        // A request that is still queued when the pool goes.
        ASSERT_EQ(pool->RequestSurface(4, m_pReference, waiting), S_OK);
        // The engine goes first: the pool keeps it until its engine pool is gone.
        m_oEngine.Release();
        std::atomic<bool> destroyed{false};
        // The pool's destruction blocks while an alias is out, so it runs on its own thread and
        // this one stays free to return the alias.
        std::thread destroyer([&] {
            pool = nullptr;
            destroyed = true;
        });
        // The alias is still out, so the pool cannot be gone yet.
        Sleep(50);
        EXPECT_FALSE(destroyed.load());
        // The open write keeps the alias from completing at the Release below, so teardown has to
        // wait for the write to end and not just for the last client reference.
        ASSERT_EQ(alias->IncrementWriteCount(), S_OK);
        alias->Release();
        // Its write ends on another thread after its last client reference went.
        ASSERT_EQ(alias->SignalWriteCompletion(), S_OK);
        // The join returns once the pool has been destroyed, which the finished write makes
        // possible.
        destroyer.join();
        EXPECT_TRUE(destroyed.load());
    }
    // The queued request was dropped without a call, and nothing holds the receiver.
    EXPECT_TRUE(waiting->Deliveries().empty());
    EXPECT_EQ(KzqRefCountOf(waiting), 1u);
    // The observer was not removed by the test, so a count of 1 shows that teardown gave up the
    // pool's reference to it.
    EXPECT_EQ(KzqRefCountOf(observer->Face()), 1u);
    // The alias's read and write holds on the reference are gone too, although the alias was
    // released during teardown.
    EXPECT_EQ(KzqReadCountOf(m_pReference), 0);
    EXPECT_EQ(KzqWriteCountOf(m_pReference), 0);
    waiting->Release();
    observer->Release();
}

} // namespace
