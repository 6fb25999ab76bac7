// The way home of a released content: the wait for its reads and then its writes on the
// wait thread, the completion observer's one look per cycle, a failing flush, the limit
// of 62 watched contents, a waiter that gives up while its content is on its way, and the
// full cycle of a surface that the engine made.
#include <gtest/gtest.h>

#include <list>
#include <thread>
#include <vector>

#include <IKzSurface.h>
#include <KzResultCodes.h>

#include "KzqPoolTestSupport.h"

namespace {

using PoolCompletionTest = CKzqPoolTest;

bool IsSignalled(HANDLE event)
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

TEST_F(PoolCompletionTest, AContentIsRecycledOnlyAfterItsReadsAndThenItsWritesAreDone)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* content = MakeLinkedContent(pool);
    ASSERT_EQ(content->IncrementWriteCount(), S_OK);
    ASSERT_EQ(content->IncrementReadCount(), S_OK);
    ASSERT_EQ(content->IncrementReadCount(), S_OK);
    HANDLE readDone = nullptr;
    HANDLE writeDone = nullptr;
    ASSERT_EQ(content->GetReadCompletionEvent(&readDone), S_OK);
    ASSERT_EQ(content->GetWriteCompletionEvent(&writeDone), S_OK);
    content->m_ulWriteEventQueries = 0;

    content->Release();
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 1, 1, 0, 0}));
    EXPECT_EQ(content->References(), 1) << "only the pool holds it while it waits";

    ASSERT_EQ(content->SignalReadCompletion(), S_OK);
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 1, 1, 0, 0}));
    ASSERT_EQ(content->SignalReadCompletion(), S_OK);
    ASSERT_TRUE(IsSignalled(readDone));
    // The reads are done; the write still counts, so the wait thread files the content
    // again, now for its write.
    ASSERT_TRUE(KzqWaitUntil(
        [&] { return content->m_ulWriteEventQueries == 1 && Counts(pool) == SKzqPoolCounts{1, 1, 1, 0, 0}; }));
    EXPECT_EQ(content->m_ulFlushes, 0u);

    ASSERT_EQ(content->SignalWriteCompletion(), S_OK);
    ASSERT_TRUE(WaitForCounts(pool, SKzqPoolCounts{1, 0, 0, 1, 0}));
    EXPECT_EQ(content->m_ulFlushes, 1u);
    EXPECT_TRUE(CKzqAVContentPoolManagerInspector::AllHome(pool));
    // The flush reset both done events for the next cycle.
    EXPECT_FALSE(IsSignalled(readDone));
    EXPECT_FALSE(IsSignalled(writeDone));
    pool->Release();
    EXPECT_EQ(m_destroyed, 1);
}

TEST_F(PoolCompletionTest, AReturnedContentGoesToTheOldestWaitingRequest)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* content = MakeLinkedContent(pool);
    CKzqTestReceiver oldest;
    CKzqTestReceiver newest;
    ASSERT_EQ(pool->RequestToUseAVContent(&oldest), S_OK);
    ASSERT_EQ(pool->RequestToUseAVContent(&newest), S_OK);
    ASSERT_EQ(content->IncrementReadCount(), S_OK);
    content->Release();
    EXPECT_TRUE(oldest.Received().empty());
    // Delivered by the wait thread once the read is done.
    ASSERT_EQ(content->SignalReadCompletion(), S_OK);
    ASSERT_TRUE(KzqWaitUntil([&] { return oldest.Received().size() == 1; }));
    EXPECT_TRUE(newest.Received().empty());
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 1, 0, 0, 1}));
    // Once the receiver and the delivery have let go, it goes straight on to the next request.
    oldest.ReleaseAll();
    ASSERT_TRUE(KzqWaitUntil([&] { return newest.Received().size() == 1; }));
    EXPECT_EQ(newest.Received()[0], static_cast<IKzAVContent*>(content));
    newest.ReleaseAll();
    EXPECT_TRUE(WaitForCounts(pool, SKzqPoolCounts{1, 0, 0, 1, 0}));
    pool->Release();
}

TEST_F(PoolCompletionTest, TheObserverSeesAContentOnceAndItsNextReturnRecyclesIt)
{
    CKzqTestObserver observer(true);
    IKzAVContentPoolManager* pool = MakePool(&observer);
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* content = MakeLinkedContent(pool);
    content->Release();
    EXPECT_EQ(observer.m_ulCalls, 1u);
    EXPECT_EQ(content->m_ulFlushes, 0u) << "the observer sees it before the flush";
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 1, 0, 0, 0}));

    observer.ReleaseKept();
    EXPECT_EQ(observer.m_ulCalls, 1u);
    EXPECT_EQ(content->m_ulFlushes, 1u);
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 0, 0, 1, 0}));

    // A new cycle: seen once more.
    IKzAVContent* taken = nullptr;
    ASSERT_EQ(pool->GetAVContent(&taken), S_OK);
    taken->Release();
    EXPECT_EQ(observer.m_ulCalls, 2u);
    observer.ReleaseKept();
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 0, 0, 1, 0}));
    pool->Release();
    EXPECT_EQ(m_destroyed, 1);
}

TEST_F(PoolCompletionTest, AContentWhoseFlushFailsIsDestroyed)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* keeps = MakeLinkedContent(pool);
    CKzqPoolTestContent* fails = MakeLinkedContent(pool);
    keeps->Release();
    fails->m_hrFlush = KZ_E_AVCONTENT_IN_USE;
    EXPECT_FALSE(CKzqAVContentPoolManagerInspector::AllHome(pool));
    fails->Release();
    EXPECT_EQ(m_destroyed, 1);
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 0, 0, 1, 0}));
    EXPECT_TRUE(CKzqAVContentPoolManagerInspector::AllHome(pool));
    std::list<std::u16string> names;
    EXPECT_EQ(pool->GetOutOfPoolAVContentNames(&names), S_OK);
    EXPECT_TRUE(names.empty());
    pool->Release();
    EXPECT_EQ(m_destroyed, 2);
}

TEST_F(PoolCompletionTest, TheFirst62WaitingContentsAreWatchedAndThe63rdAsSoonAsOneCompletes)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    constexpr int kContents = 70;
    std::vector<CKzqPoolTestContent*> contents;
    for (int i = 0; i < kContents; ++i) {
        contents.push_back(MakeLinkedContent(pool));
        ASSERT_EQ(contents.back()->IncrementReadCount(), S_OK);
    }
    for (CKzqPoolTestContent* content : contents)
        content->Release();
    ASSERT_EQ(Counts(pool), (SKzqPoolCounts{70, 70, 70, 0, 0}));

    // The 62nd is watched: it comes home by itself.
    ASSERT_EQ(contents[61]->SignalReadCompletion(), S_OK);
    ASSERT_TRUE(WaitForCounts(pool, SKzqPoolCounts{70, 69, 69, 1, 0}));
    // Now the 63rd is among the first 62: it comes home too.
    ASSERT_EQ(contents[62]->SignalReadCompletion(), S_OK);
    ASSERT_TRUE(WaitForCounts(pool, SKzqPoolCounts{70, 68, 68, 2, 0}));

    // The 65th is past the first 62 until one of them completes; it is then seen, after
    // the first one (the unused list hands out the last one home first).
    ASSERT_EQ(contents[64]->SignalReadCompletion(), S_OK);
    ASSERT_EQ(contents[0]->SignalReadCompletion(), S_OK);
    ASSERT_TRUE(WaitForCounts(pool, SKzqPoolCounts{70, 66, 66, 4, 0}));
    IKzAVContent* last = nullptr;
    IKzAVContent* before = nullptr;
    ASSERT_EQ(pool->GetAVContent(&last), S_OK);
    ASSERT_EQ(pool->GetAVContent(&before), S_OK);
    EXPECT_EQ(last, static_cast<IKzAVContent*>(contents[64]));
    EXPECT_EQ(before, static_cast<IKzAVContent*>(contents[0]));
    last->Release();
    before->Release();

    for (int i = 0; i < kContents; ++i) {
        if (i != 0 && i != 61 && i != 62 && i != 64) {
            ASSERT_EQ(contents[i]->SignalReadCompletion(), S_OK);
        }
    }
    ASSERT_TRUE(WaitForCounts(pool, SKzqPoolCounts{70, 0, 0, 70, 0}));
    pool->Release();
    EXPECT_EQ(m_destroyed, kContents);
}

// A waiter times out while the content that serves its request is on its way to it: the
// waiter answers KZ_E_TIME_OUT and the content goes home instead of waiting for nobody.
TEST_F(PoolCompletionTest, AContentDeliveredToAWaiterThatGaveUpComesHome)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    CKzqPoolTestContent* content = MakeLinkedContent(pool);

    HRESULT waited = E_FAIL;
    IKzAVContent* taken = nullptr;
    std::thread waiter([&] { waited = pool->WaitForAVContent(&taken, 200); });
    ASSERT_TRUE(KzqWaitUntil([&] { return Counts(pool).pendingReceivers == 1; }));

    // The hand-over takes its delivery reference first; it is held there until the
    // waiter has given up.
    HANDLE inDelivery = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE proceed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    content->m_onNextAddRef = [&] {
        SetEvent(inDelivery);
        WaitForSingleObject(proceed, INFINITE);
    };
    std::thread releaser([&] { content->Release(); });
    ASSERT_EQ(WaitForSingleObject(inDelivery, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(Counts(pool).pendingReceivers, 0u) << "the request was taken for this delivery";
    waiter.join();
    EXPECT_EQ(waited, KZ_E_TIME_OUT);
    EXPECT_EQ(taken, nullptr);
    SetEvent(proceed);
    releaser.join();
    CloseHandle(inDelivery);
    CloseHandle(proceed);

    EXPECT_EQ(CKzqAVContentPoolManagerInspector::AbandonedDeliveries(pool), 1u);
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 0, 0, 1, 0}));
    EXPECT_EQ(content->References(), 1);
    // The next waiter is served from the unused list, not from a stale delivery.
    ASSERT_EQ(pool->WaitForAVContent(&taken, 0), S_OK);
    EXPECT_EQ(taken, static_cast<IKzAVContent*>(content));
    taken->Release();
    pool->Release();
    EXPECT_EQ(m_destroyed, 1);
}

// A read-only alias counts no write of its own, but its reference is still being written:
// the pool keeps it until the reference's write completes (which completes the alias).
TEST_F(PoolCompletionTest, AReadOnlyAliasWaitsForItsReferencesWrite)
{
    IKzAVContentPoolManager* pool = MakePool();
    ASSERT_NE(pool, nullptr);
    const SKzCreateSurfaceDescription description = KzqHostSurfaceDescription(720, 486);
    IKzSurface* reference = nullptr;
    ASSERT_EQ(m_engine->CreateSurface(&description, &reference), S_OK);
    ASSERT_EQ(reference->IncrementWriteCount(), S_OK);
    IKzSurface* alias = nullptr;
    ASSERT_EQ(m_engine->CreateSurfaceAlias(&alias), S_OK);
    ASSERT_EQ(alias->AssignAliasReference(reference, 2), S_OK);
    ASSERT_FALSE(alias->IsWriteCompleted());
    ASSERT_EQ(pool->LinkAVContent(alias), S_OK);

    alias->Release();
    EXPECT_EQ(Counts(pool), (SKzqPoolCounts{1, 1, 1, 0, 0}));
    ASSERT_EQ(reference->SignalWriteCompletion(), S_OK);
    ASSERT_TRUE(WaitForCounts(pool, SKzqPoolCounts{1, 0, 0, 1, 0}));
    // The flush gave back the alias's hold on its reference.
    LONG reads = -1;
    EXPECT_EQ(reference->GetReadCount(&reads), S_OK);
    EXPECT_EQ(reads, 0);
    pool->Release();
    reference->Release();
}

TEST_F(PoolCompletionTest, AnEngineSurfaceGoesThroughWriteReadAndReleaseBackToThePool)
{
    IKzAVContentPoolManager* pool = nullptr;
    ASSERT_EQ(m_engine->CreateAVContentPoolManager(18, nullptr, u"Frames", &pool), S_OK);
    SKzCreateSurfaceDescription description = KzqHostSurfaceDescription(720, 486);
    description.ulWidth = 1920;
    description.ulHeight = 1080;
    for (int i = 0; i < 2; ++i) {
        IKzSurface* surface = nullptr;
        ASSERT_EQ(m_engine->CreateSurface(&description, &surface), S_OK);
        ASSERT_EQ(pool->LinkAVContent(surface), S_OK);
        surface->Release();
    }
    ASSERT_TRUE(WaitForCounts(pool, SKzqPoolCounts{2, 0, 0, 2, 0}));

    for (int frame = 0; frame < 8; ++frame) {
        IKzAVContent* content = nullptr;
        ASSERT_EQ(pool->WaitForAVContent(&content, 10000), S_OK);
        ASSERT_EQ(content->IncrementWriteCount(), S_OK);
        ASSERT_EQ(content->IncrementReadCount(), S_OK);
        content->Release();  // returned with a write and a read outstanding
        EXPECT_EQ(Counts(pool).pendingWait, 1u);
        std::thread consumer([content] {
            content->SignalWriteCompletion();
            content->SignalReadCompletion();
        });
        consumer.join();
        ASSERT_TRUE(WaitForCounts(pool, SKzqPoolCounts{2, 0, 0, 2, 0}));
    }
    EXPECT_EQ(pool->Release(), 0u);
}

}  // namespace
