// Task memory: blocks callers and servers hand across interfaces.
#include <gtest/gtest.h>

#include <cstring>

#include "objbase.h"

namespace {

TEST(TaskMemoryTest, ZeroByteRequestsGetDistinctBlocks)
{
    // Null would mean failure, so even an empty request must yield a block that can be freed.
    void* a = CoTaskMemAlloc(0);
    void* b = CoTaskMemAlloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    CoTaskMemFree(a);
    CoTaskMemFree(b);
}

TEST(TaskMemoryTest, ReallocKeepsContentsAndHandlesNullAndZero)
{
    auto* block = static_cast<char*>(CoTaskMemRealloc(nullptr, 8));
    ASSERT_NE(block, nullptr) << "a null block is allocated";
    // Seven characters and the terminator fill the 8 bytes exactly.
    std::memcpy(block, "kzcom!!", 8);
    block = static_cast<char*>(CoTaskMemRealloc(block, 1 << 20));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "kzcom!!");
    // Writing the last byte, index 1048575, shows that the whole new size is usable.
    block[(1 << 20) - 1] = 1;
    // Null means success here, so the old pointer must not be freed again.
    EXPECT_EQ(CoTaskMemRealloc(block, 0), nullptr) << "a zero size frees the block";
    CoTaskMemFree(nullptr);
}

} // namespace
