// The entry point's work: class init routines on attach and detach.
#include <gtest/gtest.h>

#include <vector>

#include "KzModule.h"
#include "KzTestTable.h"

namespace {

// Runs the module entry point and the class init pass over a factory table built by the tests, and
// records what the init routines receive. The fixture fills the table, RecordInit appends one
// entry to s_initCalls for each call, and the tests then compare number, order and flag. Both the
// table and the call list are global, so SetUp resets them before each test.
struct SInitCall
{
    bool loading;
    const CLSID* clsid;
};
std::vector<SInitCall> s_initCalls;

void RecordInit(bool loading, const CLSID* clsid)
{
    s_initCalls.push_back({loading, clsid});
}

// Adds an entry while the routines run: the count is read again after each call.
void GrowTable(bool loading, const CLSID* clsid)
{
    RecordInit(loading, clsid);
    // The test's table holds two entries when this first runs, so one more is added. The condition
    // is false from then on, which keeps the table from growing without end.
    if (g_cKzFactoryTemplates == 2)
        KzAddTestEntry({u"Late", &CLSID_KzTestThird, nullptr, RecordInit, nullptr});
}

class KzEntryPoint : public testing::Test
{
protected:
    void SetUp() override
    {
        KzClearTestTable();
        KzAddTestEntry({u"First", &CLSID_KzTestFirst, nullptr, RecordInit, nullptr});
        // An entry without an init routine sits between two that have one. It must be skipped
        // without ending the walk, so three entries give two calls.
        KzAddTestEntry({u"NoInit", &CLSID_KzTestMissing, nullptr, nullptr, nullptr});
        KzAddTestEntry({u"Second", &CLSID_KzTestSecond, nullptr, RecordInit, nullptr});
        s_initCalls.clear();
    }
};

struct SReasonCase
{
    const char* name;
    DWORD reason;
    int calls;      // init routines called
    bool loading;   // their flag
};

void PrintTo(const SReasonCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzEntryReason : public KzEntryPoint, public testing::WithParamInterface<SReasonCase>
{
};

TEST_P(KzEntryReason, RunsInitRoutinesInTableOrder)
{
    const SReasonCase& c = GetParam();
    HINSTANCE self = GetModuleHandleA(nullptr);
    EXPECT_EQ(KzDllEntryPoint(self, c.reason, nullptr), TRUE);
    ASSERT_EQ(static_cast<int>(s_initCalls.size()), c.calls);
    // The thread reasons expect no calls, and then there is nothing to index.
    if (c.calls == 2) {
        EXPECT_EQ(s_initCalls[0].clsid, &CLSID_KzTestFirst);
        EXPECT_EQ(s_initCalls[1].clsid, &CLSID_KzTestSecond);
        EXPECT_EQ(s_initCalls[0].loading, c.loading);
        EXPECT_EQ(s_initCalls[1].loading, c.loading);
    }
    // Only process attach is checked for the stored instance, because the other rows do not
    // establish it themselves.
    if (c.reason == DLL_PROCESS_ATTACH) {
        EXPECT_EQ(KzGetModuleInstance(), self);
    }
}

INSTANTIATE_TEST_SUITE_P(Reasons, KzEntryReason,
                         testing::Values(SReasonCase{"ProcessAttach", DLL_PROCESS_ATTACH, 2, true},
                                         SReasonCase{"ProcessDetach", DLL_PROCESS_DETACH, 2, false},
                                         SReasonCase{"ThreadAttach", DLL_THREAD_ATTACH, 0, false},
                                         SReasonCase{"ThreadDetach", DLL_THREAD_DETACH, 0, false}),
                         [](const testing::TestParamInfo<SReasonCase>& info) { return std::string(info.param.name); });

TEST_F(KzEntryPoint, EntryCountIsReadAgainAfterEachCall)
{
    KzClearTestTable();
    KzAddTestEntry({u"First", &CLSID_KzTestFirst, nullptr, RecordInit, nullptr});
    KzAddTestEntry({u"Grows", &CLSID_KzTestSecond, nullptr, GrowTable, nullptr});
    KzCallClassInitRoutines(true);
    // First and Grows were in the table at the start, and Late was added during the second call. A
    // count read once before the loop would give 2 calls instead of 3.
    ASSERT_EQ(s_initCalls.size(), 3u);
    EXPECT_EQ(s_initCalls[2].clsid, &CLSID_KzTestThird);
}

} // namespace
