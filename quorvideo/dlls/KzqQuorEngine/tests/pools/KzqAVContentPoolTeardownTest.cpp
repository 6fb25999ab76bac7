// The pool's end: what it refuses while it closes, the contents it unlinks, a pool that
// goes while contents are still out (they outlive it safely), and a pool whose wait
// thread the engine refuses to raise.
#include <gtest/gtest.h>

#include <thread>

#include <KzResultCodes.h>

#include "KzqPoolTestSupport.h"

namespace {

using PoolTeardownTest = CKzqPoolTest;

TEST_F(PoolTeardownTest, DestroyingAPoolWithEveryContentHomeDestroysTheUnusedContents)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* kept = MakeLinkedContent(pool);
    CKzqPoolTestContent* unused = MakeLinkedContent(pool);
    kept->Release();
    unused->Release();
    ASSERT_EQ(Counts(pool), (SKzqPoolCounts{2, 0, 0, 2, 0}));
    kept->AddRef();  // someone else holds it too

    EXPECT_EQ(pool->Release(), 0u);
    EXPECT_EQ(m_destroyed, 1) << "the content only the pool held is gone";
    EXPECT_EQ(kept->OwnerPool(), nullptr);
    EXPECT_EQ(kept->References(), 1);
    kept->Release();
    EXPECT_EQ(m_destroyed, 2);
}

// While the destructor waits for a content to come home, links, gets and requests are
// refused; the content that comes home lets it finish.
TEST_F(PoolTeardownTest, AClosingPoolRefusesLinksGetsAndRequests)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* out = MakeLinkedContent(pool);
    CKzqPoolTestContent* stranger = MakeContent();
    // A pointer for the calls during teardown, which the pool's last release begins.
    CKzqAVContentPoolManager* closing = CKzqAVContentPoolManagerInspector::Of(pool);
    std::thread destroyer([pool] { pool->Release(); });
    ASSERT_TRUE(KzqWaitUntil([&] {
        IKzAVContent* content = nullptr;
        return closing->GetAVContent(&content) == KZ_E_FAIL;
    }));
    EXPECT_EQ(closing->LinkAVContent(stranger), KZ_E_FAIL);
    CKzqTestReceiver receiver;
    EXPECT_EQ(closing->RequestToUseAVContent(&receiver), KZ_E_FAIL);
    EXPECT_EQ(closing->RequestToUnlinkAVContent(&receiver), KZ_E_FAIL);
    IKzAVContent* content = nullptr;
    EXPECT_EQ(closing->WaitForAVContent(&content, 0), KZ_E_FAIL);
    EXPECT_EQ(receiver.References(), 1);

    out->Release();  // returns still work: it comes home, then the pool unlinks it
    destroyer.join();
    EXPECT_EQ(m_destroyed, 1);
    EXPECT_EQ(stranger->OwnerPool(), nullptr);
    stranger->Release();
}

// The destructor gives up after 10000 ms on a content that does not come home; every
// content it still knows is unlinked first, so a later release never reaches the pool.
TEST_F(PoolTeardownTest, ContentsStillOutOutliveTheirPoolAndAreDestroyedByTheirLastRelease)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* held = MakeLinkedContent(pool);       // in the client's hands
    CKzqPoolTestContent* waiting = MakeLinkedContent(pool);    // returned, its read never done
    CKzqPoolTestContent* delivered = MakeLinkedContent(pool);  // kept by a receiver
    ASSERT_EQ(waiting->IncrementReadCount(), S_OK);
    waiting->Release();
    CKzqTestReceiver receiver;
    ASSERT_EQ(pool->RequestToUseAVContent(&receiver), S_OK);
    CKzqTestReceiver unserved;
    ASSERT_EQ(pool->RequestToUseAVContent(&unserved), S_OK);
    delivered->Release();
    ASSERT_EQ(receiver.Received().size(), 1u);
    ASSERT_EQ(Counts(pool), (SKzqPoolCounts{3, 3, 1, 0, 1}));
    EXPECT_EQ(unserved.References(), 2);

    EXPECT_EQ(pool->Release(), 0u);
    EXPECT_EQ(m_destroyed, 1) << "the waiting content was held by the pool alone";
    EXPECT_EQ(unserved.References(), 1) << "the pending request's reference was dropped";
    EXPECT_EQ(held->OwnerPool(), nullptr);
    EXPECT_EQ(delivered->OwnerPool(), nullptr);
    EXPECT_EQ(held->References(), 1);

    held->Release();
    EXPECT_EQ(m_destroyed, 2);
    receiver.ReleaseAll();
    EXPECT_EQ(m_destroyed, 3);
    EXPECT_TRUE(unserved.Received().empty());
}

TEST_F(PoolTeardownTest, AWaitThreadPriorityThatTheEngineRefusesFailsTheCreation)
{
    IKzAVContentPoolManager* pool = reinterpret_cast<IKzAVContentPoolManager*>(0x1);
    // Below the real-time levels 15 to 31 that the engine accepts.
    EXPECT_EQ(m_engine->CreateAVContentPoolManager(14, nullptr, u"Refused", &pool), KZ_E_FAIL);
    EXPECT_EQ(pool, nullptr);
}

}  // namespace
