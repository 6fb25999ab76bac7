// The alias pools for queued work over a real engine: batches of aliases bound to the
// caller's contents with their polarity and time stamp and the caller's pending write
// moved to the alias, reuse of the aliases that came home, and teardown with one out.
#include <gtest/gtest.h>

#include <vector>

#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <KzqQueuedWorkAliasPool.h>

#include "KzqClientPoolTestSupport.h"

namespace {

class QueuedWorkPoolTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(m_oEngine.Result(), S_OK); }

    // A caller's surface with a write in progress and a time stamp of its own.
    IKzSurface* Written(ULONG polarity, ULONGLONG timeStamp)
    {
        IKzSurface* surface = KzqMakeHostSurface(m_oEngine.Get());
        EXPECT_NE(surface, nullptr);
        if (surface == nullptr)
            return nullptr;
        EXPECT_EQ(surface->SetPolarity(polarity), S_OK);
        EXPECT_EQ(surface->SetTimeStamp(&timeStamp), S_OK);
        EXPECT_EQ(surface->IncrementWriteCount(), S_OK);
        return surface;
    }
    static ULONGLONG TimeStampOf(IKzAVContent* content)
    {
        ULONGLONG timeStamp = 0;
        content->GetTimeStamp(&timeStamp);
        return timeStamp;
    }

    CKzqClientPoolTestEngine m_oEngine;
};

TEST_F(QueuedWorkPoolTest, ABatchMovesEachWriteToAnAliasBoundToItsReference)
{
    CKzqAvContentPoolSurfaceAlias* pool = new CKzqAvContentPoolSurfaceAlias(m_oEngine.Get());
    const ULONG polarities[3] = {1, 2, 4};
    IKzSurface* references[3] = {};
    for (int i = 0; i < 3; ++i) {
        references[i] = Written(polarities[i], 1000 + i);
        ASSERT_NE(references[i], nullptr);
    }
    IKzSurface* aliases[3] = {};
    ASSERT_EQ(pool->GetSurfaceAliases(references, 3, aliases), S_OK);
    EXPECT_EQ(pool->GetNumberOfAliasesCreated(), 3u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(aliases[i], nullptr);
        EXPECT_TRUE(KzqIsAliasOf(aliases[i], references[i])) << i;
        EXPECT_EQ(KzqPolarityOf(aliases[i]), polarities[i]) << i;
        EXPECT_EQ(TimeStampOf(aliases[i]), 1000u + i) << i;
        EXPECT_EQ(KzqWriteCountOf(aliases[i]), 1) << i;
        EXPECT_EQ(KzqReadCountOf(aliases[i]), 0) << i;
        // The caller's own write is complete; what the reference still counts is the
        // alias's write, which the alias holds on it until the worker is done.
        EXPECT_EQ(KzqWriteCountOf(references[i]), 1) << i;
        EXPECT_FALSE(references[i]->IsWriteCompleted()) << i;
        ASSERT_EQ(aliases[i]->SignalWriteCompletion(), S_OK);
        EXPECT_EQ(KzqWriteCountOf(references[i]), 0) << i;
        EXPECT_TRUE(references[i]->IsWriteCompleted()) << i;
        aliases[i]->Release();
    }

    // The three came home: the next batch makes none.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(references[i]->IncrementWriteCount(), S_OK);
    ASSERT_EQ(pool->GetSurfaceAliases(references, 3, aliases), S_OK);
    EXPECT_EQ(pool->GetNumberOfAliasesCreated(), 3u);
    for (int i = 0; i < 3; ++i) {
        aliases[i]->SignalWriteCompletion();
        aliases[i]->Release();
        references[i]->Release();
    }
    pool->Release();
}

TEST_F(QueuedWorkPoolTest, AudioBatchesCarryPolarityTimeStampAndTheWrite)
{
    CKzqAvContentPoolAudioSamplesAlias* pool = new CKzqAvContentPoolAudioSamplesAlias(m_oEngine.Get());
    IKzAudioSamples* reference = KzqMakeHostAudioSamples(m_oEngine.Get());
    ASSERT_NE(reference, nullptr);
    const ULONGLONG timeStamp = 777;
    ASSERT_EQ(reference->SetPolarity(2), S_OK);
    ASSERT_EQ(reference->SetTimeStamp(&timeStamp), S_OK);
    ASSERT_EQ(reference->IncrementWriteCount(), S_OK);
    IKzAudioSamples* alias = nullptr;
    ASSERT_EQ(pool->GetAudioSamplesAliases(&reference, 1, &alias), S_OK);
    ASSERT_NE(alias, nullptr);
    EXPECT_TRUE(KzqIsAliasOf(alias, reference));
    SKzAudioSamplesDescription description{};
    description.dwSize = sizeof(description);
    ASSERT_EQ(alias->GetDescription(&description), S_OK);
    EXPECT_EQ(description.ulPolarity, 2u);
    EXPECT_EQ(TimeStampOf(alias), timeStamp);
    EXPECT_EQ(KzqWriteCountOf(alias), 1);
    EXPECT_EQ(KzqReadCountOf(alias), 0);
    ASSERT_EQ(alias->SignalWriteCompletion(), S_OK);
    EXPECT_EQ(KzqWriteCountOf(reference), 0);
    alias->Release();
    reference->Release();
    pool->Release();
}

TEST_F(QueuedWorkPoolTest, EachKindRefusesTheOtherKindAndEmptyBatchesTouchNothing)
{
    CKzqAvContentPoolSurfaceAlias* surfaces = new CKzqAvContentPoolSurfaceAlias(m_oEngine.Get());
    CKzqAvContentPoolAudioSamplesAlias* audio = new CKzqAvContentPoolAudioSamplesAlias(m_oEngine.Get());
    IKzSurface* surfaceOut = reinterpret_cast<IKzSurface*>(0x1);
    IKzAudioSamples* audioOut = reinterpret_cast<IKzAudioSamples*>(0x1);
    IKzSurface* noSurface = nullptr;
    IKzAudioSamples* noAudio = nullptr;
    EXPECT_EQ(surfaces->GetAudioSamplesAliases(&noAudio, 1, &audioOut), KZ_E_FAIL);
    EXPECT_EQ(audio->GetSurfaceAliases(&noSurface, 1, &surfaceOut), KZ_E_FAIL);
    EXPECT_EQ(surfaces->GetSurfaceAliases(nullptr, 0, &surfaceOut), S_OK);
    EXPECT_EQ(audio->GetAudioSamplesAliases(nullptr, 0, &audioOut), S_OK);
    EXPECT_EQ(surfaceOut, reinterpret_cast<IKzSurface*>(0x1));
    EXPECT_EQ(audioOut, reinterpret_cast<IKzAudioSamples*>(0x1));
    EXPECT_EQ(surfaces->GetSurfaceAliases(&noSurface, 1, &surfaceOut), KZ_E_INVALID_POINTER);
    EXPECT_EQ(surfaces->GetSurfaceAliases(nullptr, 1, &surfaceOut), KZ_E_INVALID_POINTER);
    EXPECT_EQ(surfaces->GetNumberOfAliasesCreated(), 0u);
    surfaces->Release();
    audio->Release();

    CKzqAvContentPoolSurfaceAlias* engineless = new CKzqAvContentPoolSurfaceAlias(nullptr);
    IKzSurface* reference = Written(4, 1);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(engineless->GetSurfaceAliases(&reference, 1, &surfaceOut), KZ_E_NOT_INITIALIZED);
    IKzAVContent* alias = nullptr;
    EXPECT_EQ(engineless->CreateAlias(&alias), KZ_E_NOT_INITIALIZED);
    engineless->Release();
    reference->SignalWriteCompletion();
    reference->Release();
}

// Slow: the engine pool waits its 10 s for the alias that is out before it lets it go.
TEST_F(QueuedWorkPoolTest, AnAliasOutWhenThePoolGoesComesBackLaterWithoutReachingIt)
{
    CKzqAvContentPoolSurfaceAlias* pool = new CKzqAvContentPoolSurfaceAlias(m_oEngine.Get());
    IKzSurface* reference = Written(4, 9);
    ASSERT_NE(reference, nullptr);
    IKzSurface* alias = nullptr;
    ASSERT_EQ(pool->GetSurfaceAliases(&reference, 1, &alias), S_OK);
    pool->Release();
    // The worker finishes after the pool is gone.
    EXPECT_EQ(alias->SignalWriteCompletion(), S_OK);
    alias->Release();
    EXPECT_EQ(KzqWriteCountOf(reference), 0);
    EXPECT_EQ(KzqReadCountOf(reference), 0);
    reference->Release();
}

} // namespace
