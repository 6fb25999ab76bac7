// The queue's node store: freed nodes are handed out again, so that a queue that keeps
// being filled and emptied stops allocating once it has reached its largest size.
#include <gtest/gtest.h>

#include <map>

#include "KzqNodeStore.h"

namespace {

using TTestQueue = std::multimap<unsigned long long, int, std::less<unsigned long long>,
                                 TKzqNodeAllocator<std::pair<const unsigned long long, int>>>;

TEST(KzqNodeStore, AQueueFilledAndEmptiedAgainReusesItsNodes)
{
    CKzqNodeStore store;
    {
        TTestQueue queue{TTestQueue::allocator_type(&store)};
        const struct
        {
            int fill;
            size_t blocks;  // after the round: the largest fill so far
        } rounds[] = {{3, 3}, {1, 3}, {8, 8}, {8, 8}, {2, 8}, {9, 9}};
        for (const auto& round : rounds) {
            for (int i = 0; i < round.fill; ++i)
                queue.emplace(static_cast<unsigned long long>(i % 3), i);
            EXPECT_EQ(store.GetBlockCount(), round.blocks) << round.fill;
            EXPECT_EQ(store.GetFreeCount(), round.blocks - static_cast<size_t>(round.fill)) << round.fill;
            while (!queue.empty())
                queue.erase(queue.begin());
            EXPECT_EQ(store.GetFreeCount(), round.blocks) << round.fill;
        }
    }
    // The queue gave every node back to the store, which frees them when it goes.
    EXPECT_EQ(store.GetFreeCount(), store.GetBlockCount());
}

TEST(KzqNodeStore, BlocksOfAnotherSizeAreNotKept)
{
    CKzqNodeStore store;
    void* node = store.Allocate(48);
    void* other = store.Allocate(16);
    store.Free(other, 16);
    store.Free(node, 48);
    EXPECT_EQ(store.GetBlockCount(), 1u);
    EXPECT_EQ(store.GetFreeCount(), 1u);
    EXPECT_EQ(store.Allocate(48), node);
    store.Free(node, 48);
}

}  // namespace
