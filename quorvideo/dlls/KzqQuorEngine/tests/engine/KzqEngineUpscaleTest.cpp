// The engine's upscale conversion: the pairs of surfaces it takes, refusals that complete
// both surfaces with the failure, and accepted pairs run through the upscale effect, made
// once and given the caller's values (the test module serves it under the effect's class).
#include <gtest/gtest.h>

#include <IKzQuorEngineExtension.h>
#include <IKzSurface.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <KzTestLog.h>
#include <memory>
#include <objbase.h>
#include <ostream>

#include "IKzqTestExtensionProbe.h"
#include "KzqEngineExtensionTestSupport.h"
#include "KzqEngineTestSupport.h"

namespace {

struct SPicture
{
    ULONG width;
    ULONG height;
    // 4 in the cases named as frames and 1 in those named as fields, whose heights are half as
    // large: 1080 gives 540, 486 gives 243.
    ULONG polarity;
    // The defaults here and below are the values the conversion accepts; a case names them only to
    // be refused for them.
    ULONG format = 5;
    ULONG bits = 8;
};

// A source being read and a destination being written, made by the engine.
class CUpscalePair
{
public:
    CUpscalePair(IKzQuorEngine* engine, const SPicture& from, const SPicture& to)
    {
        // Each takes over the creation reference.
        *(&m_source) = Make(engine, from);
        *(&m_destination) = Make(engine, to);
        // Make reports a failure without ending the test, so either pointer may be null here. The
        // counts raised stand for work in progress, which a refused conversion has to bring to an
        // end.
        if (m_source)
            m_source->IncrementReadCount();
        if (m_destination)
            m_destination->IncrementWriteCount();
    }

    // The source read, the destination written with the code as its last error.
    void ExpectCompleted(HRESULT code) const
    {
        // Starts at -1 so that a count the call did not write cannot pass for 0.
        LONG reads = -1;
        EXPECT_EQ(m_source->GetReadCount(&reads), S_OK);
        EXPECT_EQ(reads, 0);
        HRESULT error = S_OK;
        EXPECT_TRUE(m_destination->IsWriteCompleted());
        EXPECT_EQ(m_destination->GetLastError(&error), S_OK);
        EXPECT_EQ(error, code);
    }

    TKzSmartPtr<IKzSurface> m_source;
    TKzSmartPtr<IKzSurface> m_destination;

private:
    // Returns the surface with its creation reference, which the caller must take over, or null
    // after a failure. A helper that returns a value cannot use the ASSERT macros, hence the plain
    // expectation inside.
    static IKzSurface* Make(IKzQuorEngine* engine, const SPicture& picture)
    {
        SKzCreateSurfaceDescription description = KzqHostSurfaceDescription(picture.width, picture.height);
        description.ulPolarity = picture.polarity;
        description.ulSurfaceFormat = picture.format;
        description.ulComponentBitCount = picture.bits;
        IKzSurface* surface = nullptr;
        EXPECT_EQ(engine->CreateSurface(&description, &surface), S_OK)
            << picture.width << "x" << picture.height << " format " << picture.format;
        return surface;
    }
};

class EngineUpscaleTest : public CKzqExtensionProbeTest<>
{
protected:
    void SetUp() override
    {
        CKzqExtensionProbeTest::SetUp();
        // A fatal failure in the base leaves only the base's SetUp, so without this check the
        // engine would be made on a half-prepared fixture.
        if (HasFatalFailure())
            return;
        m_engine = std::make_unique<CKzqTestEngine>(keKzHardwareProfileReserved);
        ASSERT_EQ(m_engine->Result(), S_OK);
    }
    void TearDown() override
    {
        // The engine keeps its effect until it is destroyed, so it goes before the base is torn
        // down, in the reverse order of SetUp. It may already be null, when a test has reset it or
        // SetUp stopped early.
        m_engine.reset();
        CKzqExtensionProbeTest::TearDown();
    }

    std::unique_ptr<CKzqTestEngine> m_engine;
};

struct SUpscaleCase
{
    const char* name;
    SPicture from;
    SPicture to;
    ULONG mode;
    HRESULT expected;
};

void PrintTo(const SUpscaleCase& c, std::ostream* os)
{
    *os << c.name;
}

// The parameter interface is added by itself because the fixture already derives from
// testing::Test; TestWithParam would bring in a second one.
class EngineUpscalePairTest : public EngineUpscaleTest, public testing::WithParamInterface<SUpscaleCase>
{
};

TEST_P(EngineUpscalePairTest, RunsTheEffectOnAnAcceptedPairAndCompletesARefusedOne)
{
    const SUpscaleCase& c = GetParam();
    CUpscalePair pair((*m_engine).Get(), c.from, c.to);
    ASSERT_TRUE(pair.m_source && pair.m_destination);
    // The counter is compared as a difference, so runs counted earlier do not matter.
    const LONG runsBefore = State().lUpscaleRuns;
    ULONG third = 9;
    // The values 7, 9 and 3 differ from one another, so arguments passed on in the wrong order
    // show up below. The third value travels by pointer.
    EXPECT_EQ((*m_engine)->UpscaleSurface(pair.m_source, c.mode, pair.m_destination, 7, &third, 3), c.expected);
    const SKzqTestExtensionState state = State();
    if (FAILED(c.expected)) {
        // The refusal must come before the effect is run, not from it.
        EXPECT_EQ(state.lUpscaleRuns, runsBefore);
        pair.ExpectCompleted(c.expected);
        return;
    }
    EXPECT_EQ(state.lUpscaleRuns, runsBefore + 1);
    EXPECT_EQ(state.ulUpscaleSourceCount, 1u);
    EXPECT_TRUE(state.bUpscaleSettingsGiven);
    EXPECT_EQ(state.ulUpscaleMode, c.mode);
    EXPECT_EQ(state.ulUpscaleSecondValue, 7u);
    EXPECT_EQ(state.ulUpscaleThirdValue, 9u);
    EXPECT_EQ(state.lUpscaleLast, 3);
}

// The same sizes may pass or fail by mode: 1920 to 1440 is taken in mode 2 and refused for its
// width in mode 1. A wrong height has its own answer for frames and for fields: 500 lines as a
// frame give the incompatible height, 250 lines as a field the unsupported width and height. When
// a 1440 frame goes to a 1920x540 field, the polarity is what gets reported. The last two rows
// change one source property each on an otherwise accepted pair.
const SUpscaleCase kUpscaleCases[] = {
    {"FullHdFrameToStandardDefinition", {1920, 1080, 4}, {720, 486, 4}, 0, S_OK},
    {"HdReadyToStandardDefinition", {1280, 720, 4}, {720, 576, 4}, 0, S_OK},
    {"FullHdFieldToStandardDefinitionField", {1920, 540, 1}, {720, 243, 1}, 0, S_OK},
    {"FullHdTo1440InTheFieldPairMode", {1920, 1080, 4}, {1440, 1080, 4}, 2, S_OK},
    {"From1440ToFullHd", {1440, 1080, 4}, {1920, 1080, 4}, 0, S_OK},
    {"StandardDefinitionFrameToFullHd", {720, 486, 4}, {1920, 1080, 4}, 0, S_OK},
    {"StandardDefinitionFieldToFullHdField", {720, 243, 1}, {1920, 540, 1}, 0, S_OK},
    {"StandardDefinitionFrameTo1440", {720, 576, 4}, {1440, 1080, 4}, 0, S_OK},
    {"HdReadyToFullHd", {1280, 720, 4}, {1920, 1080, 4}, 0, KZ_E_INCOMPATIBLE_WIDTH},
    {"FullHdTo1440InAnotherMode", {1920, 1080, 4}, {1440, 1080, 4}, 1, KZ_E_INCOMPATIBLE_WIDTH},
    {"From1440ToAnotherPolarity", {1440, 1080, 4}, {1920, 540, 1}, 0, KZ_E_INVALID_POLARITY},
    {"From1440To1280", {1440, 1080, 4}, {1280, 720, 4}, 0, KZ_E_INCOMPATIBLE_WIDTH},
    {"StandardDefinitionFrameOfAnOddHeight", {720, 500, 4}, {1920, 1080, 4}, 0, KZ_E_INCOMPATIBLE_HEIGHT},
    {"StandardDefinitionFieldOfAnOddHeight", {720, 250, 1}, {1920, 540, 1}, 0, KZ_E_UNSUPPORTED_INPUT_WIDTH_HEIGHT},
    {"StandardDefinitionFrameTo1280", {720, 486, 4}, {1280, 720, 4}, 0, KZ_E_INCOMPATIBLE_WIDTH},
    {"StandardDefinitionFrameToAnOddFullHdHeight", {720, 576, 4}, {1920, 1000, 4}, 0, KZ_E_INCOMPATIBLE_HEIGHT},
    {"StandardDefinitionFieldToAnOddFieldHeight", {720, 288, 1}, {1920, 500, 1}, 0,
     KZ_E_UNSUPPORTED_INPUT_WIDTH_HEIGHT},
    {"StandardDefinitionFrameToAField", {720, 486, 4}, {1920, 540, 1}, 0, KZ_E_INVALID_POLARITY},
    {"AnotherSourceWidth", {960, 540, 4}, {1920, 1080, 4}, 0, KZ_E_INCOMPATIBLE_WIDTH},
    {"AnotherFormat", {1920, 1080, 4, 1}, {720, 486, 4}, 0, KZ_E_FORMAT_NOT_SUPPORTED},
    {"TenBitComponents", {1920, 1080, 4, 5, 10}, {720, 486, 4}, 0, KZ_E_INCOMPATIBLE_COMPONENT_BIT_COUNT},
};

INSTANTIATE_TEST_SUITE_P(EngineUpscales, EngineUpscalePairTest, testing::ValuesIn(kUpscaleCases),
                         [](const testing::TestParamInfo<SUpscaleCase>& info) { return info.param.name; });

TEST_F(EngineUpscaleTest, TheEffectIsMadeOnceAndTheDefaultFormPassesALastArgumentOf0)
{
    const LONG madeBefore = State().lUpscaleEffectsCreated;
    // Two conversions on one engine, each with a fresh pair; the number of effects made must rise
    // by one, not two.
    for (int run = 0; run < 2; ++run) {
        CUpscalePair pair((*m_engine).Get(), {1920, 1080, 4}, {720, 486, 4});
        EXPECT_EQ((*m_engine)->UpscaleSurfaceDefault(pair.m_source, 0, pair.m_destination, 1, nullptr), S_OK);
        EXPECT_EQ(State().lUpscaleLast, 0);
        // A null pointer for the third value reaches the effect as 0.
        EXPECT_EQ(State().ulUpscaleThirdValue, 0u);
    }
    EXPECT_EQ(State().lUpscaleEffectsCreated, madeBefore + 1);
    // The effect goes with the engine.
    const LONG liveBefore = State().lLiveEffects;
    // Reset by hand to see the effect go; the state is read through the fixture, so it can still
    // be asked afterwards.
    m_engine.reset();
    EXPECT_EQ(State().lLiveEffects, liveBefore - 1);
}

TEST_F(EngineUpscaleTest, MissingSurfacesAreRefused)
{
    CUpscalePair pair((*m_engine).Get(), {1920, 1080, 4}, {720, 486, 4});
    EXPECT_EQ((*m_engine)->UpscaleSurface(pair.m_source, 0, nullptr, 0, nullptr, 0), KZ_E_INVALID_POINTER);
    LONG reads = -1;
    EXPECT_EQ(pair.m_source->GetReadCount(&reads), S_OK);
    // The source was being read when the call came, so even without a destination its read has to
    // be completed.
    EXPECT_EQ(reads, 0);
    // With both missing there is nothing to complete, and the answer is the same.
    EXPECT_EQ((*m_engine)->UpscaleSurface(nullptr, 0, nullptr, 0, nullptr, 0), KZ_E_INVALID_POINTER);
}

// Without the upscale effect an accepted pair is refused with the failure to make it, and
// both surfaces are completed with it.
TEST(EngineUpscaleWithoutEffectTest, AnAcceptedPairIsCompletedWithTheFailureToMakeTheEffect)
{
    // Made without the probe fixture, so the upscale effect is not served in this test.
    CKzqTestEngine engine(keKzHardwareProfileReserved);
    ASSERT_EQ(engine.Result(), S_OK);
    CUpscalePair pair(engine.Get(), {1920, 1080, 4}, {720, 486, 4});
    // The code is taken from the call instead of being fixed here; what matters is that the
    // destination carries the same failure as its last error.
    const HRESULT hr = engine->UpscaleSurface(pair.m_source, 0, pair.m_destination, 0, nullptr, 0);
    EXPECT_TRUE(FAILED(hr));
    pair.ExpectCompleted(hr);
}

}  // namespace
