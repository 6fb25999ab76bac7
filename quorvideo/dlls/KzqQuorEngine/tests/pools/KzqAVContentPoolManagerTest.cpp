// The pool's creation, its identity, linking, taking, the requests and their order, and
// WaitForAVContent with and without a time-out.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include <IKzQuorEngineExtension.h>

#include <KzResultCodes.h>
#include <KzSmartPtr.h>

#include "KzqPoolTestSupport.h"

namespace {

using PoolTest = CKzqPoolTest;

// The tests of this suite share the CKzqPoolTest fixture, which supplies the engine, the pool
// helpers and the m_destroyed count of contents that have ended.
TEST_F(PoolTest, ANewPoolIsEmptyWithAllContentsHome)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    // The outputs start at 9, so a zero afterwards proves that the call wrote it.
    ULONG linked = 9, out = 9, unused = 9, receivers = 9;
    EXPECT_EQ(pool->GetPoolManagerStatus(&linked, &out, &unused, &receivers), S_OK);
    EXPECT_EQ(linked, 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(unused, 0u);
    EXPECT_EQ(receivers, 0u);
    // The braces list linked, out, waiting for completion, unused and pending requests, in that
    // order; an empty pair stands for five zeros.
    EXPECT_EQ(Counts(pool), SKzqPoolCounts{});
    EXPECT_EQ(pool->GetNumberOfLinkedAVContent(), 0u);
    EXPECT_TRUE(CKzqAVContentPoolManagerInspector::AllHome(pool));
    pool->Release();
}

// The pool also serves as a receiver internally, but a client must not reach that side through
// QueryInterface.
TEST_F(PoolTest, AnswersItsTwoFacesButNotItsReceiver)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    void* face = nullptr;
    EXPECT_EQ(pool->QueryInterface(IID_IKzAVContentPoolManagerPrivate, &face), S_OK);
    // A successful query hands over a reference, so each one is given back before the pointer is
    // used again.
    static_cast<IUnknown*>(face)->Release();
    EXPECT_EQ(pool->QueryInterface(IID_IUnknown, &face), S_OK);
    static_cast<IUnknown*>(face)->Release();
    // A non-null start value shows that the refused query itself clears the pointer.
    face = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(pool->QueryInterface(IID_IKzAVContentReceiver, &face), E_NOINTERFACE);
    EXPECT_EQ(face, nullptr);
    // Zero left after this release means that the two successful queries were balanced.
    EXPECT_EQ(pool->Release(), 0u);
}

TEST_F(PoolTest, CreationRefusesAMissingOutPointerOrEngine)
{
    // The missing out pointer is tried through the engine; the missing engine below needs the free
    // function, since there is no engine object to call.
    EXPECT_EQ(m_engine->CreateAVContentPoolManager(18, nullptr, u"Pool", nullptr), KZ_E_INVALID_PARAMETER);
    IKzAVContentPoolManager* pool = reinterpret_cast<IKzAVContentPoolManager*>(0x1);
    EXPECT_EQ(KzqCreateAVContentPoolManager(18, nullptr, nullptr, nullptr, u"Pool", &pool), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(pool, nullptr);
}

// Records the pool notices.
class CKzqPoolTestExtension : public IKzQuorEngineExtension, public CKzLightUnknown
{
public:
    CKzqPoolTestExtension() : CKzLightUnknown(u"PoolTestExtension", nullptr) {}

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP SetEngine(IKzQuorEngine*) override { return S_OK; }
    STDMETHODIMP OnEngineDestroyed(IKzQuorEngine*) override { return S_OK; }
    // Keeps the bare address without taking a reference, so recording a pool does not prolong its
    // life.
    STDMETHODIMP OnPoolCreated(IKzAVContentPoolManager* pool, IKzQuorEngine* engine) override
    {
        created.push_back(pool);
        engines.push_back(engine);
        return S_OK;
    }
    // Adds to the same engines list as the creation notice; one pool's life therefore leaves two
    // entries there, creation first. The stored pool address is for comparison and must not be
    // dereferenced later.
    STDMETHODIMP OnPoolDestroyed(IKzAVContentPoolManager* pool, IKzQuorEngine* engine) override
    {
        destroyed.push_back(pool);
        engines.push_back(engine);
        return S_OK;
    }
    STDMETHODIMP OnSurfaceCreated(IKzSurface*, IKzQuorEngine*) override { return S_OK; }
    STDMETHODIMP OnSurfaceDestroyed(IKzSurface*, IKzQuorEngine*, ULONG_PTR) override { return S_OK; }
    STDMETHODIMP OnAudioSamplesCreated(IKzAudioSamples*, IKzQuorEngine*) override { return S_OK; }
    STDMETHODIMP OnAudioSamplesDestroyed(IKzAudioSamples*, IKzQuorEngine*) override { return S_OK; }

    // Counts the object's own initial reference too, so 1 means that nobody else holds it.
    LONG References() const { return m_cRef; }
    std::vector<IKzAVContentPoolManager*> created;
    std::vector<IKzAVContentPoolManager*> destroyed;
    std::vector<IKzQuorEngine*> engines;
};

TEST_F(PoolTest, TheEngineExtensionHearsOfThePoolsBirthAndEndAndIsHeldBetween)
{
    // Lives on the stack, so the pool has to drop its reference before this scope ends; the last
    // check confirms that it did.
    CKzqPoolTestExtension extension;
    IKzAVContentPoolManager* pool = nullptr;
    ASSERT_EQ(KzqCreateAVContentPoolManager(18, nullptr, m_engine.Get(), &extension, u"Pool", &pool), S_OK);
    ASSERT_EQ(extension.created.size(), 1u);
    EXPECT_EQ(extension.created[0], pool);
    // One reference is the extension's own, the other belongs to the living pool.
    EXPECT_EQ(extension.References(), 2);
    EXPECT_TRUE(extension.destroyed.empty());
    pool->Release();
    ASSERT_EQ(extension.destroyed.size(), 1u);
    // Compares addresses alone; the pool is already gone here.
    EXPECT_EQ(extension.destroyed[0], extension.created[0]);
    // One entry from the creation notice and one from the destruction notice, both naming the
    // engine passed in.
    EXPECT_EQ(extension.engines, (std::vector<IKzQuorEngine*>{m_engine.Get(), m_engine.Get()}));
    EXPECT_EQ(extension.References(), 1);
}

// --- refusals ---

struct SRefusal
{
    // Also becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    // Runs against a fresh, empty pool and returns the code to compare.
    std::function<HRESULT(IKzAVContentPoolManager*)> call;
    HRESULT expected;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name in a
// failure message instead of the raw bytes of the struct.
void PrintTo(const SRefusal& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds GetParam to the ordinary pool fixture, so parameterised tests keep the
// same engine and helpers.
class PoolRefusalTest : public CKzqPoolTest, public testing::WithParamInterface<SRefusal>
{
};

// An empty pool: nothing can be taken or requested, nothing is left behind.
TEST_P(PoolRefusalTest, AnswersTheCodeAndLeavesThePoolAsItWas)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(GetParam().call(pool), GetParam().expected);
    // Checked after the call: a refused request must not remain queued, nor a refused link be
    // counted.
    EXPECT_EQ(Counts(pool), SKzqPoolCounts{});
    pool->Release();
}

// Folds two checks into one code: the call's result comes back if the out pointer was cleared,
// otherwise E_UNEXPECTED. A content that was really handed out also gives E_UNEXPECTED, so use
// this where taking must fail.
HRESULT GetFromPool(IKzAVContentPoolManager* pool)
{
    IKzAVContent* content = reinterpret_cast<IKzAVContent*>(0x1);
    const HRESULT hr = pool->GetAVContent(&content);
    return content == nullptr ? hr : E_UNEXPECTED;
}

// Reaches the methods that are not on the public interface. The smart pointer holds the private
// face until the call has returned, then gives its reference back.
HRESULT WithPrivate(IKzAVContentPoolManager* pool, const std::function<HRESULT(IKzAVContentPoolManagerPrivate*)>& call)
{
    TKzSmartPtr<IKzAVContentPoolManagerPrivate> poolPrivate;
    pool->QueryInterface(IID_IKzAVContentPoolManagerPrivate, reinterpret_cast<void**>(&poolPrivate));
    return call(poolPrivate);
}

// Null arguments answer KZ_E_INVALID_PARAMETER, and asking an empty pool for a content answers
// KZ_E_OUT_OF_MEMORY. MetricsAllNull is the one entry that expects success.
const SRefusal kRefusals[] = {
    {"LinkNull", [](IKzAVContentPoolManager* p) { return p->LinkAVContent(nullptr); }, KZ_E_INVALID_PARAMETER},
    {"GetNothingLinked", GetFromPool, KZ_E_OUT_OF_MEMORY},
    {"GetNullOut", [](IKzAVContentPoolManager* p) { return p->GetAVContent(nullptr); }, KZ_E_INVALID_PARAMETER},
    {"UseNullReceiver", [](IKzAVContentPoolManager* p) { return p->RequestToUseAVContent(nullptr); },
     KZ_E_INVALID_PARAMETER},
    {"UnlinkNullReceiver", [](IKzAVContentPoolManager* p) { return p->RequestToUnlinkAVContent(nullptr); },
     KZ_E_INVALID_PARAMETER},
    {"UseNothingLinked",
     [](IKzAVContentPoolManager* p) {
         // The receiver ends with this lambda, so a refused request must not leave the pool
         // holding it.
         CKzqTestReceiver receiver;
         return p->RequestToUseAVContent(&receiver);
     },
     KZ_E_OUT_OF_MEMORY},
    {"UnlinkNothingLinked",
     [](IKzAVContentPoolManager* p) {
         CKzqTestReceiver receiver;
         return p->RequestToUnlinkAVContent(&receiver);
     },
     KZ_E_OUT_OF_MEMORY},
    {"WaitNothingLinked",
     [](IKzAVContentPoolManager* p) {
         IKzAVContent* content = nullptr;
         // No time-out is given: the pool has to refuse at once, because with nothing linked no
         // content could ever come home to end the wait.
         return p->WaitForAVContent(&content);
     },
     KZ_E_OUT_OF_MEMORY},
    {"WaitWithTimeOutNothingLinked",
     [](IKzAVContentPoolManager* p) {
         IKzAVContent* content = nullptr;
         // The long time-out makes a pool that waits instead of refusing stand out: the expected
         // code is not KZ_E_TIME_OUT.
         return p->WaitForAVContent(&content, 100000);
     },
     KZ_E_OUT_OF_MEMORY},
    {"WaitNullOut", [](IKzAVContentPoolManager* p) { return p->WaitForAVContent(nullptr, 0); },
     KZ_E_INVALID_PARAMETER},
    {"StatusNullPointer",
     [](IKzAVContentPoolManager* p) {
         ULONG a = 0, b = 0, c = 0;
         // Three good pointers and one null: a single missing output is enough for the status call
         // to be refused.
         return p->GetPoolManagerStatus(&a, &b, &c, nullptr);
     },
     KZ_E_INVALID_PARAMETER},
    {"MetricsAllNull",
     [](IKzAVContentPoolManager* p) {
         return WithPrivate(p, [](IKzAVContentPoolManagerPrivate* q) {
             // Here every output is optional, unlike in GetPoolManagerStatus.
             return q->GetPoolManagerMetrics(nullptr, nullptr, nullptr, nullptr, nullptr);
         });
     },
     S_OK},
    {"ReturnNull",
     [](IKzAVContentPoolManager* p) {
         return WithPrivate(p, [](IKzAVContentPoolManagerPrivate* q) { return q->ReturnAVContent(nullptr); });
     },
     KZ_E_INVALID_PARAMETER},
    {"NamesNull", [](IKzAVContentPoolManager* p) { return p->GetOutOfPoolAVContentNames(nullptr); },
     KZ_E_INVALID_PARAMETER},
};

// The generator replaces the numeric index with the case name, giving for example
// Empty/PoolRefusalTest.AnswersTheCodeAndLeavesThePoolAsItWas/LinkNull.
INSTANTIATE_TEST_SUITE_P(Empty, PoolRefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<SRefusal>& info) { return info.param.name; });

// --- the pool name ---

TEST_F(PoolTest, ThePoolNameIsCopiedOnlyIntoABufferThatHoldsIt)
{
    IKzAVContentPoolManager* pool = MakePool(nullptr, u"Frames");
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(WithPrivate(pool, [](IKzAVContentPoolManagerPrivate* q) { return q->GetPoolName(nullptr, 10); }),
              KZ_E_INVALID_POINTER);
    // Exactly the name and its terminator.
    WCHAR exact[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    // "Frames" has 6 characters, so 7 with the terminator is the smallest size that succeeds.
    EXPECT_EQ(WithPrivate(pool, [&](IKzAVContentPoolManagerPrivate* q) { return q->GetPoolName(exact, 7); }), S_OK);
    EXPECT_EQ(std::u16string(exact), u"Frames");
    // Index 7 lies just past the stated size of 7 and must keep its marker.
    EXPECT_EQ(exact[7], u'#');
    // One character short: nothing beyond the buffer, an empty string inside it.
    WCHAR shortBuffer[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    EXPECT_EQ(WithPrivate(pool, [&](IKzAVContentPoolManagerPrivate* q) { return q->GetPoolName(shortBuffer, 6); }),
              KZ_E_DESTINATION_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortBuffer[0], u'\0');
    // With a size of 6 the last writable index is 5, so this marker must survive.
    EXPECT_EQ(shortBuffer[6], u'#');
    WCHAR none = u'#';
    // A size of 0 leaves no room even for a terminator, so the empty string of the previous case
    // must not be written here.
    EXPECT_EQ(WithPrivate(pool, [&](IKzAVContentPoolManagerPrivate* q) { return q->GetPoolName(&none, 0); }),
              KZ_E_DESTINATION_BUFFER_TOO_SMALL);
    EXPECT_EQ(none, u'#');
    pool->Release();
}

// --- linking and taking ---

TEST_F(PoolTest, ALinkedContentIsOutUntilItsCallerReleasesIt)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* content = MakeLinkedContent(pool);
    // One reference is the creator's and one the pool's; the creator's release therefore brings
    // the content home instead of destroying it.
    EXPECT_EQ(content->References(), 2);
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 1, 0, 0, 0}));
    EXPECT_FALSE(CKzqAVContentPoolManagerInspector::AllHome(pool));
    // A content is linked but still out, so taking one fails with the same code as on an empty
    // pool.
    EXPECT_EQ(GetFromPool(pool), KZ_E_OUT_OF_MEMORY);
    std::list<std::u16string> names;
    content->SetName(u"Frame 1");
    EXPECT_EQ(pool->GetOutOfPoolAVContentNames(&names), S_OK);
    ASSERT_EQ(names.size(), 1u);

    content->Release();  // nothing pending: flushed and home on this thread
    // The content moved from out to unused while the linked count stayed at 1. The pointer stays
    // valid, because the pool still holds its reference.
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 0, 0, 1, 0}));
    EXPECT_TRUE(CKzqAVContentPoolManagerInspector::AllHome(pool));
    EXPECT_EQ(content->m_ulFlushes, 1u);

    IKzAVContent* taken = nullptr;
    ASSERT_EQ(pool->GetAVContent(&taken), S_OK);
    EXPECT_EQ(taken, static_cast<IKzAVContent*>(content));
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 1, 0, 0, 0}));
    taken->Release();
    pool->Release();
    // The content was at home with the pool as its last holder, so it ended with the pool.
    EXPECT_EQ(m_destroyed, 1);
}

TEST_F(PoolTest, AContentWithoutThePrivateFaceIsNotLinked)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* content = MakeContent();
    // Makes the content refuse the query for its private interface, which linking depends on.
    content->m_bRefusePrivate = true;
    EXPECT_EQ(pool->LinkAVContent(content), E_NOINTERFACE);
    EXPECT_EQ(Counts(pool), SKzqPoolCounts{});
    // The failed link must not leave the content counted as out, or the pool would never be seen
    // as complete again.
    EXPECT_TRUE(CKzqAVContentPoolManagerInspector::AllHome(pool));
    EXPECT_EQ(content->References(), 1);
    content->Release();
    pool->Release();
}

// The unused list works as a stack: a comes home, then b, so b is taken first and a second.
TEST_F(PoolTest, TheContentThatCameHomeLastIsHandedOutFirst)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* a = MakeLinkedContent(pool);
    CKzqPoolTestContent* b = MakeLinkedContent(pool);
    a->Release();
    b->Release();
    IKzAVContent* first = nullptr;
    IKzAVContent* second = nullptr;
    ASSERT_EQ(pool->GetAVContent(&first), S_OK);
    ASSERT_EQ(pool->GetAVContent(&second), S_OK);
    EXPECT_EQ(first, static_cast<IKzAVContent*>(b));
    EXPECT_EQ(second, static_cast<IKzAVContent*>(a));
    EXPECT_EQ(GetFromPool(pool), KZ_E_OUT_OF_MEMORY);
    first->Release();
    second->Release();
    pool->Release();
    EXPECT_EQ(m_destroyed, 2);
}

// --- requests ---

TEST_F(PoolTest, QueuedRequestsAreServedInTheOrderTheyWereMade)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* a = MakeLinkedContent(pool);
    CKzqPoolTestContent* b = MakeLinkedContent(pool);
    CKzqTestReceiver first;
    CKzqTestReceiver second;
    ASSERT_EQ(pool->RequestToUseAVContent(&first), S_OK);
    ASSERT_EQ(pool->RequestToUseAVContent(&second), S_OK);
    // Two linked, both out, two requests queued.
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{2, 2, 0, 0, 2}));
    EXPECT_EQ(first.References(), 2) << "each request holds its receiver";

    // b goes back first although a was linked first: the order of the requests decides who is
    // served, not the order of linking.
    b->Release();
    ASSERT_EQ(first.Received().size(), 1u);
    EXPECT_EQ(first.Received()[0], static_cast<IKzAVContent*>(b));
    EXPECT_TRUE(second.Received().empty());
    a->Release();
    ASSERT_EQ(second.Received().size(), 1u);
    EXPECT_EQ(second.Received()[0], static_cast<IKzAVContent*>(a));
    // Both are in the receivers' hands, still linked and counted out.
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{2, 2, 0, 0, 0}));
    // The reference taken for the request was dropped once the content had been delivered.
    EXPECT_EQ(first.References(), 1);
    EXPECT_NE(first.OwnersOnArrival()[0], nullptr) << "a used content stays linked";

    // Letting go of a delivered content is an ordinary return: with no request left in the queue,
    // it goes to the unused list.
    first.ReleaseAll();
    second.ReleaseAll();
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{2, 0, 0, 2, 0}));
    pool->Release();
    EXPECT_EQ(m_destroyed, 2);
}

TEST_F(PoolTest, AUseRequestIsServedAtOnceFromTheUnusedList)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* content = MakeLinkedContent(pool);
    content->Release();
    CKzqTestReceiver receiver;
    // An unused content is delivered before the call returns, so the checks that follow need no
    // waiting.
    ASSERT_EQ(pool->RequestToUseAVContent(&receiver), S_OK);
    ASSERT_EQ(receiver.Received().size(), 1u);
    EXPECT_NE(receiver.OwnersOnArrival()[0], nullptr) << "a used content stays linked";
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 1, 0, 0, 0}));
    receiver.ReleaseAll();
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 0, 0, 1, 0}));
    pool->Release();
}

TEST_F(PoolTest, AnUnlinkRequestFromTheUnusedListDeliversADetachedContent)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* kept = MakeLinkedContent(pool);
    CKzqPoolTestContent* dropped = MakeLinkedContent(pool);
    kept->Release();
    dropped->Release();  // the front of the unused list

    // This receiver keeps no reference to what it gets. As the pool has detached the content, the
    // end of the delivery is also the end of the content.
    CKzqTestReceiver dropping(false);
    ASSERT_EQ(pool->RequestToUnlinkAVContent(&dropping), S_OK);
    ASSERT_EQ(dropping.Received().size(), 1u);
    EXPECT_EQ(dropping.OwnersOnArrival()[0], nullptr);
    EXPECT_EQ(m_destroyed, 1) << "a receiver that keeps no reference lets the content go";
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 0, 0, 1, 0}));

    CKzqTestReceiver keeping;
    ASSERT_EQ(pool->RequestToUnlinkAVContent(&keeping), S_OK);
    // The second unlink empties the pool: the linked count went from 2 to 1 to 0.
    EXPECT_EQ(Counts(pool), SKzqPoolCounts{});
    ASSERT_EQ(keeping.Received().size(), 1u);
    EXPECT_EQ(keeping.Received()[0], static_cast<IKzAVContent*>(kept));
    EXPECT_EQ(kept->References(), 1) << "only the receiver holds it";
    // The pool ends before the content does; a detached content no longer depends on it, so
    // m_destroyed stays at 1 until the receiver lets go.
    pool->Release();
    EXPECT_EQ(m_destroyed, 1);
    keeping.ReleaseAll();
    EXPECT_EQ(m_destroyed, 2);
}

TEST_F(PoolTest, AQueuedUnlinkRequestLowersTheLinkedCountAtOnceAndDetachesTheNextContentHome)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* content = MakeLinkedContent(pool);
    CKzqTestReceiver receiver;
    ASSERT_EQ(pool->RequestToUnlinkAVContent(&receiver), S_OK);
    // The linked count is already 0 while the content is still out, so for a time out exceeds
    // linked. Code that compares the two must allow for this.
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{0, 1, 0, 0, 1}));
    // The return meets the queued unlink request, so the content is detached and delivered instead
    // of going to the unused list.
    content->Release();
    ASSERT_EQ(receiver.Received().size(), 1u);
    EXPECT_EQ(receiver.OwnersOnArrival()[0], nullptr);
    EXPECT_EQ(Counts(pool), SKzqPoolCounts{});
    EXPECT_TRUE(CKzqAVContentPoolManagerInspector::AllHome(pool));
    receiver.ReleaseAll();
    EXPECT_EQ(m_destroyed, 1);
    pool->Release();
}

// A content that cannot be detached stays linked and at home; the request ends.
TEST_F(PoolTest, AnUnlinkThatCannotDetachTheContentLeavesItLinkedAndHome)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* content = MakeLinkedContent(pool);
    content->Release();
    // Set after linking and returning, both of which had to succeed first; now the detaching step
    // is what fails.
    content->m_bRefusePrivate = true;
    CKzqTestReceiver receiver;
    EXPECT_EQ(pool->RequestToUnlinkAVContent(&receiver), E_NOINTERFACE);
    EXPECT_TRUE(receiver.Received().empty());
    // The failed request gave back its hold on the receiver, which is about to leave the scope.
    EXPECT_EQ(receiver.References(), 1);
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 0, 0, 1, 0}));
    EXPECT_TRUE(CKzqAVContentPoolManagerInspector::AllHome(pool));
    // Restored before the pool ends, so that its clean-up finds a content that answers for its
    // private interface again.
    content->m_bRefusePrivate = false;
    pool->Release();
    EXPECT_EQ(m_destroyed, 1);
}

// --- waiting ---

class PoolTimeOutTest : public CKzqPoolTest, public testing::WithParamInterface<ULONG>
{
};

TEST_P(PoolTimeOutTest, AWaiterThatTimesOutWithdrawsItsRequestAndLosesNothing)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* content = MakeLinkedContent(pool);
    // A junk address shows that a time-out clears the output.
    IKzAVContent* taken = reinterpret_cast<IKzAVContent*>(0x1);
    EXPECT_EQ(pool->WaitForAVContent(&taken, GetParam()), KZ_E_TIME_OUT);
    EXPECT_EQ(taken, nullptr);
    // The last 0 shows that the request was withdrawn; the content itself is still out with its
    // caller.
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 1, 0, 0, 0}));
    content->Release();
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 0, 0, 1, 0}));
    // The request was gone before the content came back, so no delivery was started for the
    // departed waiter.
    EXPECT_EQ(CKzqAVContentPoolManagerInspector::AbandonedDeliveries(pool), 0u);
    pool->Release();
}

// With 0 the waiter gives up without waiting; with 20 it really waits before withdrawing.
INSTANTIATE_TEST_SUITE_P(TimeOuts, PoolTimeOutTest, testing::Values(0u, 20u));

TEST_F(PoolTest, AWaiterTakesAnUnusedContentAtOnce)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* content = MakeLinkedContent(pool);
    content->Release();
    IKzAVContent* taken = nullptr;
    // A time-out of 0 still succeeds when a content is at home, since the unused list is tried
    // before any waiting.
    ASSERT_EQ(pool->WaitForAVContent(&taken, 0), S_OK);
    EXPECT_EQ(taken, static_cast<IKzAVContent*>(content));
    // The pool's reference and the taker's.
    EXPECT_EQ(content->References(), 2);
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 1, 0, 0, 0}));
    taken->Release();
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 0, 0, 1, 0}));
    pool->Release();
}

TEST_F(PoolTest, AWaiterWithoutTimeOutGetsTheContentReleasedOnAnotherThread)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* content = MakeLinkedContent(pool);
    IKzAVContent* taken = nullptr;
    HRESULT waited = E_FAIL;
    // The thread writes both locals through references, so they are read only after the join
    // below.
    std::thread waiter([&] { waited = pool->WaitForAVContent(&taken); });
    // Releasing before the request is queued would put the content in the unused list, and the
    // waiter would take it without ever waiting.
    ASSERT_TRUE(KzqWaitUntil([&] { return Counts(pool).pendingReceivers == 1; }));
    content->Release();
    waiter.join();
    EXPECT_EQ(waited, S_OK);
    EXPECT_EQ(taken, static_cast<IKzAVContent*>(content));
    // The content passed straight from one user to the next: still out, with the request gone from
    // the queue.
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 1, 0, 0, 0}));
    taken->Release();
    pool->Release();
}

}  // namespace
