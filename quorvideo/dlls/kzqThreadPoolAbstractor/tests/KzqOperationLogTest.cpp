// The operations' lines read back from the capturing log manager: a failed codec call and a
// refused set of outputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <KzResultCodes.h>
#include <KzTestLog.h>

#include "KzqOperationTestSupport.h"
#include "operations/KzqFrameCompressionOperations.h"
#include "operations/KzqFrameDecompressionOperations.h"

namespace {

// Joins the log-capturing test base with the operation fixture. Both bases have steps of their
// own, so SetUp and TearDown call them explicitly, the log base outermost.
class OperationLogging : public CKzTestLogTest, public CKzqOperationRoad
{
protected:
    void SetUp() override
    {
        CKzTestLogTest::SetUp();
        ASSERT_EQ(Registry().Register(KZ_QUOR_ENGINE_PATH), S_OK);
        m_bProcessorSerializer = false; // the tests' own serializer suffices here
        Start();
    }
    void TearDown() override
    {
        // The serializer thread is joined here, before the log base is torn down, so no operation
        // of the tests' serializer can still be logging at that point.
        Stop();
        CKzTestLogTest::TearDown();
    }

    std::vector<SKzTestLogRecord> Lines(const std::string& text) const
    {
        std::vector<SKzTestLogRecord> lines;
        // The text must match exactly, not as a part of a longer line, and records of other
        // modules are dropped, so the tests can count lines strictly.
        for (const SKzTestLogRecord& record : Records())
            if (record.moduleId == KZQ_OPERATION_LOG_MODULE && record.text == text)
                lines.push_back(record);
        return lines;
    }
};

TEST_F(OperationLogging, AFailedCodecCallLeavesOneLineAndTheOutputComplete)
{
    IKzPoolManager* pool =
        CreateOperationPool<CKzqCompressFrameOperation>(u"CKzqCodecAbstractor::CompressFrame", KZQ_OPERATION_POOL_COUNT);
    ASSERT_NE(pool, nullptr);
    m_pCodec->m_hrAnswer = KZ_E_INVALID_PARAMETER;
    IKzSurface* input = CompressedSurface(1);
    IKzSurface* output = TakeSurface();
    ASSERT_EQ(KzqCueOperation<CKzqCompressFrameOperation>(pool, m_pSerializer, input, output, m_pCodec, m_pAliases),
              S_OK);
    // The codec completes the output inside its call, before Execute returns. The written surface
    // alone therefore doesn't prove that the log line exists; waiting for one executed operation
    // does.
    ASSERT_TRUE(WaitWritten(output));
    ASSERT_TRUE(m_pSerializer->WaitForExecuted(1));
    EXPECT_EQ(LastError(output), KZ_E_INVALID_PARAMETER);

    const auto lines = Lines("kzqThreadPoolAbstractor: CKzqCompressFrameOperation::Execute failed with 0x89998044");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].area, KZQ_OPERATION_LOG_AREA);
    EXPECT_EQ(lines[0].category, KZQ_OPERATION_LOG_CATEGORY_EXECUTE);
    EXPECT_EQ(lines[0].function, "CKzqCompressFrameOperation::Execute");
    EXPECT_TRUE(lines[0].completed);
    std::vector<IKzSurface*> surfaces{input, output};
    EXPECT_TRUE(AllHome(surfaces));
    pool->Release();
}

TEST_F(OperationLogging, ARefusedSetOfOutputsIsLoggedByTheFillCall)
{
    IKzPoolManager* pool = CreateOperationPool<CKzqDecompressFrameAndVBIFromGOPOperation>(
        u"CKzqCodecAbstractor::DecompressFrameAndVBIFromGOP", KZQ_OPERATION_POOL_COUNT);
    ASSERT_NE(pool, nullptr);
    IKzSurface* group = CompressedSurface(1);
    IKzSurface* frame = TakeSurface();
    // Only the frame is given and the VBI output is null, so the fill call refuses the set and its
    // code comes back from the cueing call itself.
    EXPECT_EQ(KzqCueOperation<CKzqDecompressFrameAndVBIFromGOPOperation>(
                  pool, m_pSerializer, group, static_cast<IKzGroupOfPicturesDescriptor*>(nullptr),
                  static_cast<IKzSurface*>(nullptr), static_cast<IKzGroupOfPicturesDescriptor*>(nullptr), 0, frame,
                  static_cast<IKzSurface*>(nullptr), m_pCodec, m_pAliases),
              KZ_E_INVALID_POINTER);
    // A refused cue must leave no write open on the frame, or anyone waiting for its completion
    // would hang.
    EXPECT_EQ(WriteCount(frame), 0);
    const auto lines = Lines("--- PrepareOperation:  frame or VBI is NULL");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].category, KZQ_OPERATION_LOG_CATEGORY_PREPARE);
    EXPECT_EQ(lines[0].function, "CKzqDecompressFrameAndVBIFromGOPOperation::PrepareOperation");
    std::vector<IKzSurface*> surfaces{group, frame};
    EXPECT_TRUE(AllHome(surfaces));
    pool->Release();
}

} // namespace
