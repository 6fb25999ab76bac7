// The engine's thread settings: the processing threads and their processors from the
// creation record and the process's affinity, and the three thread-priority lists.
#include <gtest/gtest.h>

#include <KzResultCodes.h>
#include <bit>
#include <ostream>
#include <windows.h>

#include "KzqEngineTestSupport.h"
#include "engine/KzqEngineThreadSettings.h"

namespace {

// --- processing threads ---

struct SThreadCase
{
    const char* name;
    // -1 asks for the default count, worked out from the processors; -2 and 0 are refused.
    LONG threads;
    // 0xFFFFFFFF is the default mask and need not fit the process, while an explicit mask must lie
    // wholly inside it.
    ULONG mask;
    // Wider than the record's mask on a 64-bit build, so that a case can set processors past 31.
    DWORD_PTR processMask;
    HRESULT expected;
    // Compared on success only; the refused rows carry 0 here and in the mask.
    ULONG expectedThreads;
    ULONG expectedMask;
};

void PrintTo(const SThreadCase& c, std::ostream* os)
{
    *os << c.name;
}

class EngineProcessingThreadsTest : public testing::TestWithParam<SThreadCase>
{
};

TEST_P(EngineProcessingThreadsTest, TakesTheCountAndMaskOfTheRecordWithinTheProcess)
{
    const SThreadCase& c = GetParam();
    // Neither marker is an expected result of a row, so an output left unwritten cannot pass for a
    // computed one.
    ULONG threads = 0xDEAD;
    ULONG mask = 0xBEEF;
    EXPECT_EQ(KzqComputeProcessingThreads(c.threads, c.mask, c.processMask, &threads, &mask), c.expected);
    if (SUCCEEDED(c.expected)) {
        EXPECT_EQ(threads, c.expectedThreads);
        EXPECT_EQ(mask, c.expectedMask);
    } else {
        // Nothing is written on failure.
        EXPECT_EQ(threads, 0xDEADu);
        EXPECT_EQ(mask, 0xBEEFu);
    }
}

// Worked rows: process mask 0xA4 has bits 2, 5 and 7, so two threads take bits 2 and 5, which is
// 0x04 + 0x20 = 0x24. 0xFFFFFFFFF has 36 bits, but the default count stops at 16 and the mask at
// 0xFFFF. 0x300000003 has bits 0, 1, 32 and 33, of which the lower two count. An explicit mask is
// kept whole even when one thread leaves part of it idle. In the last row the count matches the
// mask's two bits, so the refusal comes from bit 1 lying outside 0x5.
const SThreadCase kThreadCases[] = {
    {"DefaultsOnEightProcessors", -1, 0xFFFFFFFF, 0xFF, S_OK, 8, 0xFF},
    {"DefaultsTakeTheLowestSetBitsOfASparseProcessMask", -1, 0xFFFFFFFF, 0xA5, S_OK, 4, 0xA5},
    {"ACountTakesTheLowestSetBitsOfASparseProcessMask", 2, 0xFFFFFFFF, 0xA4, S_OK, 2, 0x24},
    {"DefaultCountStopsAtSixteenProcessors", -1, 0xFFFFFFFF, 0xFFFFFFFFFull, S_OK, 16, 0xFFFF},
    {"ProcessorsPastThirtyOneAreNotCounted", -1, 0xFFFFFFFF, 0x300000003ull, S_OK, 2, 0x3},
    {"AnExplicitCountAndMask", 2, 0x6, 0xFF, S_OK, 2, 0x6},
    {"FewerThreadsThanProcessors", 1, 0x6, 0xFF, S_OK, 1, 0x6},
    {"MoreThreadsThanTheMaskHolds", 3, 0x5, 0xFF, KZ_E_INVALID_THREADS_MAXIMUM, 0, 0},
    {"NoThreads", 0, 0x5, 0xFF, KZ_E_INVALID_THREADS_MAXIMUM, 0, 0},
    {"NoThreadsWithTheDefaultMask", 0, 0xFFFFFFFF, 0xFF, KZ_E_INVALID_THREADS_MAXIMUM, 0, 0},
    {"AnEmptyMask", 1, 0, 0xFF, KZ_E_INVALID_THREADS_MAXIMUM, 0, 0},
    {"MoreThreadsThanTheProcessHas", 5, 0xFFFFFFFF, 0xF, KZ_E_INVALID_THREADS_MAXIMUM, 0, 0},
    {"ANegativeCountOtherThanTheDefault", -2, 0xFF, 0xFF, KZ_E_INVALID_THREADS_MAXIMUM, 0, 0},
    {"AProcessorOutsideTheProcess", 1, 0x100, 0xFF, KZ_E_INVALID_THREADS_AFFINITY_MASK, 0, 0},
    {"OneOfTwoOutsideASparseProcess", 2, 0x3, 0x5, KZ_E_INVALID_THREADS_AFFINITY_MASK, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(EngineThreads, EngineProcessingThreadsTest, testing::ValuesIn(kThreadCases),
                         [](const testing::TestParamInfo<SThreadCase>& info) { return info.param.name; });

TEST(EngineProcessingThreadsOfAnEngineTest, DefaultsToTheProcessorsOfTheProcess)
{
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
    const ULONG processors = KzqLogicalProcessorCount(processMask);
    // With no processors counted, the comparisons below would prove nothing.
    ASSERT_GT(processors, 0u);

    CKzqTestEngine engine(keKzHardwareProfileReserved);
    ASSERT_EQ(engine.Result(), S_OK);
    ULONG count = 0;
    ULONG mask = 0;
    ASSERT_EQ(engine->GetProcessingThreads(&count, &mask), S_OK);
    EXPECT_EQ(count, processors);
    EXPECT_EQ(static_cast<ULONG>(std::popcount(mask)), processors);
    // The bit count alone would accept a mask of the right size on the wrong processors.
    EXPECT_EQ(mask & ~static_cast<ULONG>(processMask), 0u);
    EXPECT_EQ(engine->GetProcessingThreads(nullptr, &mask), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(engine->GetProcessingThreads(&count, nullptr), KZ_E_INVALID_PARAMETER);
}

TEST(EngineProcessingThreadsOfAnEngineTest, ARecordTheProcessCannotServeFailsTheEngine)
{
    SKzQuorEngineCreationDescription description = KzqEngineCreationDescription(keKzHardwareProfileReserved);
    // Zero is not read as a request for the default, which is -1.
    description.lMaximumProcessingThreads = 0;
    CKzqTestEngine none(&description);
    EXPECT_EQ(none.Result(), KZ_E_INVALID_THREADS_MAXIMUM);

    // Processor 31 is outside the process on any machine this runs on with fewer processors;
    // skip where it is not.
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
    if (processMask & 0x80000000u)
        GTEST_SKIP() << "processor 31 belongs to the process";
    // One thread on one processor satisfies the count check, so the mask is what remains to be
    // refused. Leaving the 0 from above would give the count's error instead.
    description.lMaximumProcessingThreads = 1;
    description.ulProcessorAffinityMask = 0x80000000u;
    CKzqTestEngine outside(&description);
    EXPECT_EQ(outside.Result(), KZ_E_INVALID_THREADS_AFFINITY_MASK);
}

// --- thread-priority lists ---

struct SListCase
{
    const char* name;
    ULONG count;
    bool withPriorities;
    HRESULT expected;
    // This and the priorities are read for accepted rows only; a refused row's engine has no lists
    // to read back.
    ULONG expectedCount;
    // The whole four-entry list, including the entries past the count, which stay at the default
    // of 15.
    ULONG expectedPriorities[4];
};

void PrintTo(const SListCase& c, std::ostream* os)
{
    *os << c.name;
}

class EnginePriorityListTest : public testing::TestWithParam<SListCase>
{
};

// Distinct values show a wrong order or a shifted entry. There are more than four so that the row
// with a count of five still points at real entries.
ULONG g_requested[8] = {20, 21, 22, 23, 24, 25, 26, 27};

const SListCase kListCases[] = {
    {"AnEmptyListKeepsTheDefault", 0, true, S_OK, 1, {15, 15, 15, 15}},
    {"AnEmptyListWithoutPrioritiesKeepsTheDefault", 0, false, S_OK, 1, {15, 15, 15, 15}},
    {"OnePriority", 1, true, S_OK, 1, {20, 15, 15, 15}},
    {"FourPrioritiesFillTheList", 4, true, S_OK, 4, {20, 21, 22, 23}},
    {"FivePrioritiesAreRefused", 5, true, KZ_E_INVALID_PARAMETER, 1, {15, 15, 15, 15}},
    {"ACountWithoutPrioritiesIsRefused", 2, false, KZ_E_INVALID_PARAMETER, 1, {15, 15, 15, 15}},
};

// Each case on each of the three lists of an engine's creation record, read back through
// GetThreadPriorityLists; a refused list fails the engine.
TEST_P(EnginePriorityListTest, EachListOfTheRecordIsTakenOrRefused)
{
    const SListCase& c = GetParam();
    for (ULONG listIndex = 0; listIndex < 3; ++listIndex) {
        SCOPED_TRACE(listIndex);
        // Made afresh in each round, so that one list differs from the builder's record and the
        // other two must read back as the default, one entry of 15.
        SKzQuorEngineCreationDescription description = KzqEngineCreationDescription(keKzHardwareProfileReserved);
        description.asPriorityLists[listIndex] = {c.count, c.withPriorities ? g_requested : nullptr};
        CKzqTestEngine engine(&description);
        EXPECT_EQ(engine.Result(), c.expected);
        if (FAILED(c.expected))
            continue;
        // Zeroed, so that a 15 read back was written by the call.
        ULONG read[3][4] = {};
        // Each array needs room for four entries: the counts go in as 0, yet four entries are
        // expected to be written. The count is an output here, not the room given.
        SKzThreadPriorityList lists[3] = {{0, read[0]}, {0, read[1]}, {0, read[2]}};
        ASSERT_EQ(engine->GetThreadPriorityLists(&lists[0], &lists[1], &lists[2]), S_OK);
        for (ULONG other = 0; other < 3; ++other) {
            const bool given = other == listIndex;
            EXPECT_EQ(lists[other].ulCount, given ? c.expectedCount : 1u) << other;
            // Runs past the count on purpose. With one priority given, the list reads 20, 15, 15,
            // 15 with a count of 1.
            for (ULONG entry = 0; entry < 4; ++entry)
                EXPECT_EQ(read[other][entry], given ? c.expectedPriorities[entry] : 15u) << other << "/" << entry;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EngineLists, EnginePriorityListTest, testing::ValuesIn(kListCases),
                         [](const testing::TestParamInfo<SListCase>& info) { return info.param.name; });

TEST(EnginePriorityListReadTest, RefusesRecordsWithoutRoomAndWritesNothing)
{
    CKzqTestEngine engine(keKzHardwareProfileReserved);
    ASSERT_EQ(engine.Result(), S_OK);
    ULONG first[4] = {7, 7, 7, 7};
    ULONG third[4] = {7, 7, 7, 7};
    SKzThreadPriorityList list1{9, first};
    // The bad record sits in the middle: if the lists were checked and filled one by one, the
    // first would already be overwritten when this one is refused.
    SKzThreadPriorityList list2{9, nullptr};
    SKzThreadPriorityList list3{9, third};
    EXPECT_EQ(engine->GetThreadPriorityLists(&list1, &list2, &list3), KZ_E_INVALID_PARAMETER);
    // Here the record itself is missing, where the call above had a record without an array.
    EXPECT_EQ(engine->GetThreadPriorityLists(&list1, nullptr, &list3), KZ_E_INVALID_PARAMETER);
    // The markers 9 and 7 must survive both refusals.
    EXPECT_EQ(list1.ulCount, 9u);
    EXPECT_EQ(first[0], 7u);
    EXPECT_EQ(list3.ulCount, 9u);
}

}  // namespace
