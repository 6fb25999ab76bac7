// The recycled container storage of the pool: freed blocks serve the next request of their
// size, sizes are kept apart, and a container over it reuses its nodes.
#include <gtest/gtest.h>

#include <list>

#include "pools/KzqRecyclingAllocator.h"

namespace {

TEST(RecyclingStoreTest, AFreedBlockServesTheNextRequestOfItsSizeOnly)
{
    CKzqRecyclingStore store;
    void* a = store.Allocate(48);
    store.Deallocate(a, 48);
    void* other = store.Allocate(64);
    EXPECT_NE(other, a) << "another size does not take it";
    EXPECT_EQ(store.Allocate(48), a);
    store.Deallocate(a, 48);
    store.Deallocate(other, 64);
}

TEST(RecyclingStoreTest, AListInItsSteadyStateReusesItsNodes)
{
    CKzqRecyclingStore store;
    std::list<int, TKzqRecyclingAllocator<int>> list{TKzqRecyclingAllocator<int>(&store)};
    list.push_back(1);
    const int* first = &list.back();
    list.pop_back();
    list.push_back(2);
    EXPECT_EQ(&list.back(), first);
}

}  // namespace
