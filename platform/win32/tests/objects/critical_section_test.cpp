/*
 * Tests a critical section's recursion, its exclusion of other threads and a leave without an
 * enter. The fixture initializes a new section for each test and deletes it afterwards, so no
 * ownership carries over.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "windows.h"

namespace {

class CriticalSections : public testing::Test {
protected:
    void SetUp() override { InitializeCriticalSectionAndSpinCount(&cs_, 100); }
    void TearDown() override { DeleteCriticalSection(&cs_); }
    CRITICAL_SECTION cs_;
};

TEST_F(CriticalSections, RecursiveAndExclusive)
{
    EnterCriticalSection(&cs_);
    EXPECT_TRUE(TryEnterCriticalSection(&cs_));
    EXPECT_EQ(cs_.RecursionCount, 2);
    BOOL other = TRUE;
    // Another thread has to try, as the owner would just enter again. The join makes the result
    // ready to read.
    std::thread([&] { other = TryEnterCriticalSection(&cs_); }).join();
    EXPECT_FALSE(other);
    // Two enters need two leaves: the section is free only after the second.
    LeaveCriticalSection(&cs_);
    LeaveCriticalSection(&cs_);
    std::thread([&] {
        other = TryEnterCriticalSection(&cs_);
        if (other)
            LeaveCriticalSection(&cs_);
    }).join();
    EXPECT_TRUE(other);
}

TEST_F(CriticalSections, ProtectsACounter)
{
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&cs_);
                ++counter;
                LeaveCriticalSection(&cs_);
            }
        });
    for (auto& t : threads)
        t.join();
    // 4 threads times 20000 steps; an increment lost to a race would leave less.
    EXPECT_EQ(counter, 80000);
}

TEST_F(CriticalSections, LeavingWithoutEnteringChangesNothing)
{
    // A count pushed below zero here would make the next enter show something other than 1.
    LeaveCriticalSection(&cs_);
    EXPECT_TRUE(TryEnterCriticalSection(&cs_));
    EXPECT_EQ(cs_.RecursionCount, 1);
    LeaveCriticalSection(&cs_);
}

} // namespace
