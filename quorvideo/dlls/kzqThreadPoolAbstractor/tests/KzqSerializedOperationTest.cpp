// What every operation kind shares, shown on a few kinds: the pool that grows and keeps what
// it grew, the wait handle in input order, the printed name, waiting for the input and for
// the codec's completion of the alias, and an operation that lets go of everything after
// Execute and goes home.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <KzResultCodes.h>

#include "KzqOperationTestSupport.h"
#include "operations/KzqFrameCompressionOperations.h"
#include "operations/KzqFrameDecompressionOperations.h"

namespace {

using QueuedOperation = CKzqOperationTest;

TEST(OperationPool, GrowsWhenAllAreOutAndKeepsWhatItGrew)
{
    IKzPoolManager* pool =
        CreateOperationPool<CKzqCompressFrameOperation>(u"CKzqCodecAbstractor::CompressFrame", KZQ_OPERATION_POOL_COUNT);
    ASSERT_NE(pool, nullptr);
    IKzPoolManager2* counts = static_cast<IKzPoolManager2*>(pool);
    EXPECT_EQ(counts->GetNumberOfFreeElements(), KZQ_OPERATION_POOL_COUNT);
    std::vector<IUnknown*> taken(KZQ_OPERATION_POOL_COUNT + 1, nullptr);
    for (IUnknown*& element : taken)
        ASSERT_EQ(pool->GetElement(&element), S_OK);
    EXPECT_EQ(counts->GetNumberOfElementsInUse(), KZQ_OPERATION_POOL_COUNT + 1);
    EXPECT_EQ(counts->GetNumberOfFreeElements(), 0u);
    for (IUnknown* element : taken)
        element->Release();
    EXPECT_EQ(counts->GetNumberOfElementsInUse(), 0u);
    EXPECT_EQ(counts->GetNumberOfFreeElements(), KZQ_OPERATION_POOL_COUNT + 1);
    pool->Release();
}

TEST(OperationName, IsBoundedByTheBufferAndEmptyWithoutOne)
{
    CKzqTakenOperation<CKzqCompressFrameOperation> operation;
    ASSERT_NE(operation.Serialized(), nullptr);
    const std::string expected = "kzqThreadPoolAbstractor: CKzqCompressFrameOperation";
    EXPECT_EQ(operation.Serialized()->GetName(nullptr, 64), 0);

    char whole[128];
    EXPECT_EQ(operation.Serialized()->GetName(whole, sizeof(whole)), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(whole), expected);

    char small[16];
    std::memset(small, '#', sizeof(small));
    EXPECT_LT(operation.Serialized()->GetName(small, 10), 0);
    EXPECT_EQ(std::string(small, 10), expected.substr(0, 10));
    EXPECT_EQ(small[10], '#');
}

TEST_F(QueuedOperation, ReportsThePendingInputsInTheirOrder)
{
    CKzqTakenOperation<CKzqCompressFieldsOperation> operation;
    IKzSurface* first = CompressedSurface(1, true);
    IKzSurface* second = CompressedSurface(2, true);
    IKzSurface* output = TakeSurface();
    HANDLE firstHandle = nullptr;
    HANDLE secondHandle = nullptr;
    first->GetWriteCompletionEvent(&firstHandle);
    second->GetWriteCompletionEvent(&secondHandle);
    ASSERT_EQ(operation->PrepareOperation(first, second, output, m_pCodec, m_pAliases), S_OK);

    EXPECT_EQ(operation.Serialized()->GetWaitHandle(), firstHandle);
    first->SignalWriteCompletion();
    EXPECT_EQ(operation.Serialized()->GetWaitHandle(), secondHandle);
    second->SignalWriteCompletion();
    EXPECT_EQ(operation.Serialized()->GetWaitHandle(), INVALID_HANDLE_VALUE);

    EXPECT_EQ(operation.Serialized()->Execute(), S_OK);
    EXPECT_TRUE(output->IsWriteCompleted());
    EXPECT_EQ(operation.Serialized()->GetWaitHandle(), INVALID_HANDLE_VALUE); // idle again
    std::vector<IKzSurface*> surfaces{first, second, output};
    EXPECT_TRUE(AllHome(surfaces));
}

TEST_F(QueuedOperation, ReportsTheSecondInputWhenOnlyItIsPending)
{
    CKzqTakenOperation<CKzqCompressFieldsOperation> operation;
    IKzSurface* first = CompressedSurface(1);
    IKzSurface* second = CompressedSurface(2, true);
    IKzSurface* output = TakeSurface();
    HANDLE secondHandle = nullptr;
    second->GetWriteCompletionEvent(&secondHandle);
    ASSERT_EQ(operation->PrepareOperation(first, second, output, m_pCodec, m_pAliases), S_OK);
    EXPECT_EQ(operation.Serialized()->GetWaitHandle(), secondHandle);
    second->SignalWriteCompletion();
    EXPECT_EQ(operation.Serialized()->Execute(), S_OK);
    std::vector<IKzSurface*> surfaces{first, second, output};
    EXPECT_TRUE(AllHome(surfaces));
}

// After Execute the operation holds no content and no codec, and with the last outside
// reference gone it is back in its pool.
TEST_F(QueuedOperation, LetsGoOfEverythingAfterExecuteAndGoesHome)
{
    CKzqTakenOperation<CKzqDecompressFrameFxOperation> operation;
    IKzSurface* input = CompressedSurface(9);
    IKzSurface* output = TakeSurface(5);
    ASSERT_EQ(operation->PrepareOperation(input, output, nullptr, m_pCodec, m_pAliases), S_OK);
    EXPECT_EQ(operation.Serialized()->GetKey(), 5u);
    EXPECT_EQ(operation.InUse(), 1u);
    // A second request while it holds the first is refused and changes nothing.
    IKzSurface* other = TakeSurface(1);
    EXPECT_EQ(operation->PrepareOperation(input, other, nullptr, m_pCodec, m_pAliases), KZ_E_MODULE_BUSY);
    EXPECT_EQ(WriteCount(other), 0);
    EXPECT_EQ(operation.Serialized()->GetKey(), 5u);
    EXPECT_EQ(operation.Serialized()->Execute(), S_OK);
    EXPECT_EQ(FirstByte(output), 9);

    m_pCodec->AddRef();
    EXPECT_EQ(m_pCodec->Release(), 1u); // only the test's own
    std::vector<IKzSurface*> surfaces{input, output, other};
    EXPECT_TRUE(AllHome(surfaces)); // while the operation is still held
    operation.Drop();
    EXPECT_EQ(operation.InUse(), 0u);
    EXPECT_EQ(operation.Free(), 1u);
}

// An operation dropped before it ran gives its outputs back on its way home.
TEST_F(QueuedOperation, DroppedBeforeItRanGivesItsOutputsBack)
{
    CKzqTakenOperation<CKzqDecompressFieldsOperation> operation;
    IKzSurface* input = CompressedSurface(3, true);
    IKzSurface* first = TakeSurface();
    IKzSurface* second = TakeSurface();
    ASSERT_EQ(operation->PrepareOperation(input, first, second, m_pCodec, m_pAliases), S_OK);
    EXPECT_FALSE(first->IsWriteCompleted());
    operation.Drop();
    EXPECT_EQ(operation.Free(), 1u);
    for (IKzSurface* output : {first, second}) {
        EXPECT_TRUE(output->IsWriteCompleted());
        EXPECT_EQ(WriteCount(output), 0);
        EXPECT_EQ(LastError(output), KZ_E_REQUEST_FLUSHED);
    }
    EXPECT_TRUE(m_pCodec->Calls().empty());
    input->SignalWriteCompletion();
    std::vector<IKzSurface*> surfaces{input, first, second};
    EXPECT_TRUE(AllHome(surfaces));
}

// Cued with its input still being written, the operation runs only once the input is
// complete; its output completes when the codec completes the alias, not when the codec's
// call returns.
TEST_F(QueuedOperation, WaitsForItsInputAndForTheCodecToCompleteTheAlias)
{
    IKzPoolManager* pool =
        CreateOperationPool<CKzqDecompressFrameOperation>(u"CKzqCodecAbstractor::DecompressFrame", KZQ_OPERATION_POOL_COUNT);
    ASSERT_NE(pool, nullptr);
    m_pCodec->m_bHold = true;
    IKzSurface* input = CompressedSurface(0x41, true);
    IKzSurface* output = TakeSurface();
    ASSERT_EQ(KzqCueOperation<CKzqDecompressFrameOperation>(pool, m_pProcessorSerializer, input, output, m_pCodec,
                                                            m_pAliases),
              S_OK);
    EXPECT_TRUE(m_pCodec->Calls().empty()); // cannot run while its input is being written
    EXPECT_FALSE(output->IsWriteCompleted());

    input->SignalWriteCompletion();
    ASSERT_TRUE(KzqEventually([&] { return m_pCodec->Calls().size() == 1; }));
    EXPECT_FALSE(output->IsWriteCompleted()); // the codec has returned, the alias is still open
    m_pCodec->ReleaseHeld();
    ASSERT_TRUE(WaitWritten(output));
    EXPECT_EQ(FirstByte(output), 0x41);
    std::vector<IKzSurface*> surfaces{input, output};
    EXPECT_TRUE(AllHome(surfaces));
    IKzPoolManager2* counts = static_cast<IKzPoolManager2*>(pool);
    EXPECT_TRUE(KzqEventually([&] { return counts->GetNumberOfElementsInUse() == 0; }));
    pool->Release();
}

} // namespace
