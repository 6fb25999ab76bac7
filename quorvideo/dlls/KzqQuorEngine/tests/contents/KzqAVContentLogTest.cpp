// The lines the AV content core writes on entry of its counting, error and flush
// operations, captured through the capturing log manager.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <KzResultCodes.h>

#include "KzTestLog.h"
#include "KzqTestAVContent.h"
#include "drivermanagers/KzqSoftwareDriverManager.h"

namespace
{

class KzqAVContentLogging : public CKzTestLogTest
{
protected:
    // Needs the capturing log manager in place before the content is made, and empties the records
    // at the end so that lines written during creation do not count as lines of the tested
    // operations.
    void SetUp() override
    {
        CKzTestLogTest::SetUp();
        ASSERT_NE(Inspector(), nullptr) << "the capturing log manager was not created";
        HRESULT hr = E_FAIL;
        m_pContent = new CKzqTestAVContent(m_pManager, keKzAVContentDescribed, &hr);
        ASSERT_EQ(hr, S_OK);
        Inspector()->ClearRecords();
    }
    // The content is released before the driver manager it was created on, and the capture ends
    // last.
    void TearDown() override
    {
        m_pContent->Release();
        m_pManager->Release();
        CKzTestLogTest::TearDown();
    }

    // Keeps the lines with this module id in their order, so lines logged by others during the
    // same calls do not disturb the count.
    std::vector<SKzTestLogRecord> ContentLines() const
    {
        std::vector<SKzTestLogRecord> lines;
        for (const SKzTestLogRecord& r : Records())
            if (r.moduleId == 3005)
                lines.push_back(r);
        return lines;
    }

    // Builds the part shared by every expected line: the content's identifier and the low 32 bits
    // of the core's address. Two groups of eight digits, the separator and the terminator take 20
    // of the 32 characters.
    std::string Ids() const
    {
        char text[32];
        std::snprintf(text, sizeof(text), "%08X / %08X", static_cast<unsigned>(m_pContent->Core().GetIdentifier()),
                      static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(&m_pContent->Core())));
        return text;
    }

    CKzqSoftwareDriverManager* m_pManager = new CKzqSoftwareDriverManager();
    CKzqTestAVContent* m_pContent = nullptr;
};

TEST_F(KzqAVContentLogging, EachOperationWritesItsLineOnEntry)
{
    // The calls build on each other, so the counts in each expected line depend on the ones
    // before. The write count is still 1 when the first read is counted, and both are back at 0
    // before Flush.
    m_pContent->IncrementWriteCount();
    m_pContent->IncrementReadCount();
    m_pContent->SignalWriteCompletion();
    m_pContent->SignalReadCompletion();
    // Setting S_OK writes no line: seven calls, six expected lines.
    m_pContent->SetLastError(S_OK);
    m_pContent->SetLastError(static_cast<HRESULT>(0x80004005));
    m_pContent->Flush();

    const std::string ids = Ids();
    struct Expected
    {
        const char* function;
        std::string text;
    } expected[] = {
        {"CKzqAVContent::IncrementWriteCount",
         "AVContent IncrementWriteCount: " + ids + " ReadCount:0, WriteCount:0-->1, AliasType:0"},
        {"CKzqAVContent::IncrementReadCount",
         "AVContent IncrementReadCount: " + ids + " ReadCount:0-->1, WriteCount:1, AliasType:0"},
        {"CKzqAVContent::SignalWriteCompletion",
         "AVContent SignalWriteCompletion: " + ids + " ReadCount:1, WriteCount:1-->0, AliasType:0"},
        {"CKzqAVContent::SignalReadCompletion",
         "AVContent SignalReadCompletion: " + ids + " ReadCount:1-->0, WriteCount:0, AliasType:0"},
        {"CKzqAVContent::SetLastError",
         "AVContent SetLastError: hr=80004005, " + ids + " ReadCount:0, WriteCount:0, AliasType:0"},
        {"CKzqAVContent::Flush", "AVContent Flush: " + ids + " ReadCount:0, WriteCount:0, AliasType:0"},
    };
    const std::vector<SKzTestLogRecord> lines = ContentLines();
    // An ASSERT, because the loop runs to lines.size() and uses the same index in the expected
    // array.
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].area, 1u);
        EXPECT_EQ(lines[i].category, 16u);
        EXPECT_EQ(lines[i].sourceFile, "CKzqAVContent");
        EXPECT_EQ(lines[i].function, expected[i].function);
        EXPECT_EQ(lines[i].text, expected[i].text);
        EXPECT_FALSE(lines[i].wide);
        EXPECT_TRUE(lines[i].completed);
    }
}

}  // namespace
