// The pool's end: what it refuses while it closes and the contents it unlinks. (A pool
// that gives up on a content that never comes home, and one whose wait thread the engine
// refuses to raise, are in the log tests, which also read their reports.)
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

}  // namespace
