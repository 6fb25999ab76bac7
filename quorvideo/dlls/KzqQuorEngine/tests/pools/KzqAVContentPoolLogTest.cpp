// The pool's lines read back from the capturing log manager, with the message manager
// that its critical errors are posted to: a failed flush, a refused wait-thread priority,
// a destructor that gives up on contents that never come home (which then outlive the
// pool safely), the trace line of an operation and the count lines of LogInformation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <KzResultCodes.h>
#include <KzTestLog.h>

#include "KzqPoolTestSupport.h"

namespace {

class PoolLogging : public CKzTestLogTest
{
protected:
    void SetUp() override
    {
        setenv("KZ_THREAD_NO_REALTIME", "1", 0);
        CKzTestLogTest::SetUp();
        ASSERT_EQ(Registry().Register(KZ_MESSAGE_MANAGER_PATH), S_OK);
        ASSERT_EQ(Registry().Register(KZ_SETTINGS_MANAGER_PATH), S_OK);
        m_engine = std::make_unique<CKzqTestEngine>(keKzHardwareProfileReserved);
        ASSERT_EQ(m_engine->Result(), S_OK);
    }
    void TearDown() override
    {
        m_engine.reset();
        CKzTestLogTest::TearDown();
    }

    IKzAVContentPoolManager* MakePool(ULONG priority = 18)
    {
        IKzAVContentPoolManager* pool = nullptr;
        m_hrCreation = (*m_engine)->CreateAVContentPoolManager(priority, nullptr, u"LogPool", &pool);
        return pool;
    }
    CKzqPoolTestContent* MakeLinkedContent(IKzAVContentPoolManager* pool)
    {
        CKzqPoolTestContent* content = new CKzqPoolTestContent(m_engine->Get(), &m_destroyed);
        EXPECT_EQ(content->Result(), S_OK);
        EXPECT_EQ(pool->LinkAVContent(content), S_OK);
        return content;
    }

    // The lines of a module with that text.
    std::vector<SKzTestLogRecord> Lines(DWORD moduleId, const std::string& text) const
    {
        std::vector<SKzTestLogRecord> lines;
        for (const SKzTestLogRecord& record : Records())
            if (record.moduleId == moduleId && record.text == text)
                lines.push_back(record);
        return lines;
    }

    std::unique_ptr<CKzqTestEngine> m_engine;
    std::atomic<int> m_destroyed{0};
    HRESULT m_hrCreation = E_FAIL;
};

TEST_F(PoolLogging, AFailedFlushIsReportedAsACriticalError)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* content = MakeLinkedContent(pool);
    content->m_hrFlush = KZ_E_AVCONTENT_IN_USE;
    content->Release();
    EXPECT_EQ(m_destroyed, 1);
    const auto lines = Lines(3003, "AVContentPoolManager: Critical error: Flush failed, deleting AVContent.");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].area, 1u);
    EXPECT_EQ(Lines(3003, "LogPool:CRITICAL ERROR \n").size(), 1u);
    pool->Release();
}

// The wait thread ends at once; the creation gives up after its 5000 ms.
TEST_F(PoolLogging, ARefusedWaitThreadPriorityIsReportedAndFailsTheCreation)
{
    IKzAVContentPoolManager* pool = MakePool(14);
    EXPECT_EQ(m_hrCreation, KZ_E_FAIL);
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(
        Lines(3003, "AVContentPoolManager: Critical error: Unable to set the thread priority of the working thread.")
            .size(),
        1u);
    EXPECT_EQ(Lines(3003, "LogPool:    SetThreadPriority failed. \n").size(), 1u);
}

// The destructor gives up after 10000 ms on contents that do not come home, reports it,
// and unlinks every content it still knows and drops the references its lists hold, so
// that a later release never reaches the destroyed pool.
TEST_F(PoolLogging, ContentsStillOutAreReportedAndOutliveTheirPool)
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
    EXPECT_EQ(unserved.References(), 2);

    EXPECT_EQ(pool->Release(), 0u);
    EXPECT_EQ(Lines(3003,
                    "AVContentPoolManager: Critical error: Timeout in the destructor while waiting for the AVContent "
                    "to return home.")
                  .size(),
              1u);
    EXPECT_EQ(Lines(3003, "LogPool:m_lstAVContentsPendingWait is not empty").size(), 1u);
    EXPECT_EQ(Lines(3003, "LogPool:m_deqPendingReceiver is not empty").size(), 1u);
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

TEST_F(PoolLogging, OperationsOpenWithATraceLineAndLogInformationWritesTheCountsThatAreNotZero)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* home = MakeLinkedContent(pool);
    CKzqPoolTestContent* out = MakeLinkedContent(pool);
    home->Release();
    const auto traces = Lines(3003, "LogPool:CKzqAVContentPoolManager::LinkAVContent \n");
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].area, 1u);
    EXPECT_EQ(traces[0].category, 4u);
    EXPECT_EQ(traces[0].function, "CKzqAVContentPoolManager::LogTrace");

    Inspector()->ClearRecords();
    EXPECT_EQ(pool->LogInformation(), S_OK);
    const std::vector<std::string> expected = {
        "LogPool:   Number of AVContent managed by the pool: 2 \n",
        "LogPool:   Number of AVContent outside of the pool: 1 \n",
        "LogPool:   Number of AVContent in Unused list: 1 \n",
    };
    std::vector<std::string> counts;
    for (const SKzTestLogRecord& record : Records())
        if (record.moduleId == 3004) {
            EXPECT_EQ(record.area, 9u);
            EXPECT_EQ(record.category, 16u);
            counts.push_back(record.text);
        }
    EXPECT_EQ(counts, expected);

    Inspector()->ClearRecords();
    out->SetName(u"Frame");
    ASSERT_EQ(pool->EnableDetailedLogging(true), S_OK);
    EXPECT_EQ(pool->LogInformation(), S_OK);
    EXPECT_EQ(Lines(9002, "Pool name:[LogPool]").size(), 1u);
    EXPECT_EQ(Lines(9002, std::string(57, '*')).size(), 2u);
    EXPECT_EQ(Lines(9002, "  List of AVContents out of the pool:").size(), 1u);
    out->Release();
    pool->Release();
    EXPECT_EQ(m_destroyed, 2);
}

}  // namespace
