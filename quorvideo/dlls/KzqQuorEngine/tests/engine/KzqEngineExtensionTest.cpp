// The engine's optional extension, served by a test module registered in a private
// registry: the engine gives it itself once, hands it to every surface and audio samples
// it creates, and tells it of its teardown before it lets it go at its end.
#include <gtest/gtest.h>

#include <IKzAudioSamples.h>
#include <IKzQuorEngineExtension.h>
#include <IKzSurface.h>
#include <KzSmartPtr.h>
#include <KzTestLog.h>
#include <memory>
#include <objbase.h>

#include "IKzqTestExtensionProbe.h"
#include "KzqEngineExtensionTestSupport.h"
#include "KzqEngineTestSupport.h"

namespace {

class EngineExtensionTest : public CKzqExtensionProbeTest<>
{
};

TEST_F(EngineExtensionTest, TheEngineGivesItselfToItsExtensionAndItsContents)
{
    IKzQuorEngine* engineGiven = nullptr;
    {
        CKzqTestEngine engine(keKzHardwareProfileReserved);
        ASSERT_EQ(engine.Result(), S_OK);
        engineGiven = engine.Get();
        SKzqTestExtensionState state = State();
        EXPECT_EQ(state.lSetEngineCalls, 1);
        EXPECT_EQ(state.pLastEngine, engine.Get());
        EXPECT_EQ(state.lLiveExtensions, 2);  // the probe and the engine's
        EXPECT_EQ(state.lEngineDestroyedCalls, 0);

        const SKzCreateSurfaceDescription surfaceDescription = KzqHostSurfaceDescription(720, 486);
        const SKzCreateAudioSamplesDescription audioDescription = KzqHostAudioSamplesDescription();
        IKzSurface* surface = nullptr;
        IKzAudioSamples* samples = nullptr;
        ASSERT_EQ(engine->CreateSurface(&surfaceDescription, &surface), S_OK);
        ASSERT_EQ(engine->CreateAudioSamples(&audioDescription, &samples), S_OK);
        state = State();
        EXPECT_EQ(state.lSurfacesCreated, 1);
        EXPECT_EQ(state.lAudioSamplesCreated, 1);
        EXPECT_EQ(state.pNoticeEngine, engine.Get());
        surface->Release();
        samples->Release();
        state = State();
        EXPECT_EQ(state.lSurfacesDestroyed, 1);
        EXPECT_EQ(state.lAudioSamplesDestroyed, 1);
    }
    // The engine's extension went with the engine, told of its teardown first with the
    // engine's pointer.
    const SKzqTestExtensionState state = State();
    EXPECT_EQ(state.lLiveExtensions, 1);
    EXPECT_EQ(state.lEngineDestroyedCalls, 1);
    EXPECT_EQ(state.pDestroyedEngine, engineGiven);
    EXPECT_EQ(state.lLiveExtensionsAtEngineDestroyed, 2);
}

TEST_F(EngineExtensionTest, AHelperEngineCreatesNoExtension)
{
    CKzqTestEngine engine(keKzHardwareProfileHelper);
    ASSERT_EQ(engine.Result(), S_OK);
    EXPECT_EQ(State().lSetEngineCalls, 0);
    EXPECT_EQ(State().lLiveExtensions, 1);
}

}  // namespace
