// Effects made by the engine from the test module's effect classes: the renderer the
// engine can use is made with the engine's third priority list; an effect without a usable
// renderer is refused with a failure and nothing is made.
#include <gtest/gtest.h>

#include <IKzEffect.h>
#include <IKzQuorEngineExtension.h>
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

struct SEffectCase
{
    const char* name;
    const CLSID* effectClass;
    ULONG profileType;
    HRESULT expected;
    bool effectMade;  // by the factory
    bool effectKept;  // handed out
};

void PrintTo(const SEffectCase& c, std::ostream* os)
{
    *os << c.name;
}

class EngineEffectTest : public CKzqExtensionProbeTest<testing::TestWithParam<SEffectCase>>
{
};

// {6E1F3A20-5B7C-4D1E-9A2B-3C4D5E6F7AFF}: registered by nobody.
const CLSID kUnregistered = {0x6E1F3A20, 0x5B7C, 0x4D1E, {0x9A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x7A, 0xFF}};

TEST_P(EngineEffectTest, MakesAnEffectOnlyWithARendererTheEngineCanUse)
{
    const SEffectCase& c = GetParam();
    CKzqTestEngine engine(c.profileType);
    const SKzqTestExtensionState before = State();
    IKzEffect* effect = reinterpret_cast<IKzEffect*>(0x1);
    const HRESULT hr = engine->CreateEffect(c.effectClass, &effect);
    if (c.expected == E_FAIL)
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    else
        EXPECT_EQ(hr, c.expected);
    const SKzqTestExtensionState after = State();
    EXPECT_EQ(after.lEffectsCreated - before.lEffectsCreated, c.effectMade ? 1 : 0);
    EXPECT_EQ(after.lLiveEffects - before.lLiveEffects, c.effectKept ? 1 : 0);
    if (c.effectKept) {
        ASSERT_NE(effect, nullptr);
        // The default third list: one priority of 15.
        EXPECT_EQ(after.ulLastPriorityCount, 1u);
        EXPECT_EQ(after.ulLastFirstPriority, 15u);
        effect->Release();
        EXPECT_EQ(State().lLiveEffects, before.lLiveEffects);
    } else {
        EXPECT_EQ(effect, nullptr);
    }
}

// Engines of the reserved profile have no 3D device. The GPU profile's engine stops at its
// drivers without a board; what it answers here is its profile's rule for renderers made
// without the GPU.
const SEffectCase kEffectCases[] = {
    {"ACpuRenderer", &CLSID_KzqTestEffectCpu, keKzHardwareProfileReserved, S_OK, true, true},
    {"AGpuRendererWithoutA3DDevice", &CLSID_KzqTestEffectGpuOnly, keKzHardwareProfileReserved,
     KZ_E_DEVICE_NOT_PRESENT, false, false},
    {"NoRendererAtAll", &CLSID_KzqTestEffectNoRenderer, keKzHardwareProfileReserved, KZ_E_NOT_SUPPORTED, false,
     false},
    {"ARendererWithoutTheGpuIsKeptWhereTheProfileAllows", &CLSID_KzqTestEffectHardwareFailed,
     keKzHardwareProfileReserved, S_OK, true, true},
    {"ARendererWithoutTheGpuIsRefusedOnAGpuProfile", &CLSID_KzqTestEffectHardwareFailed, keKzHardwareProfileGPU,
     KZ_E_HW_RENDERER_CREATION_FAILED, true, false},
    {"SuccessWithoutAnEffect", &CLSID_KzqTestEffectEmpty, keKzHardwareProfileReserved, KZ_E_FAIL, false, false},
    {"AnUnregisteredClass", &kUnregistered, keKzHardwareProfileReserved, E_FAIL, false, false},
};

INSTANTIATE_TEST_SUITE_P(EngineEffects, EngineEffectTest, testing::ValuesIn(kEffectCases),
                         [](const testing::TestParamInfo<SEffectCase>& info) { return info.param.name; });

TEST_F(EngineEffectTest, TheEffectTakesTheThirdPriorityList)
{
    ULONG priorities[2] = {22, 23};
    SKzQuorEngineCreationDescription description = KzqEngineCreationDescription(keKzHardwareProfileReserved);
    description.asPriorityLists[2] = {2, priorities};
    CKzqTestEngine engine(&description);
    ASSERT_EQ(engine.Result(), S_OK);
    TKzSmartPtr<IKzEffect> effect;
    ASSERT_EQ(engine->CreateEffect(&CLSID_KzqTestEffectCpu, &effect), S_OK);
    EXPECT_EQ(State().ulLastPriorityCount, 2u);
    EXPECT_EQ(State().ulLastFirstPriority, 22u);

    IKzEffect* none = reinterpret_cast<IKzEffect*>(0x1);
    EXPECT_EQ(engine->CreateEffect(nullptr, &none), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(engine->CreateEffect(&CLSID_KzqTestEffectCpu, nullptr), KZ_E_INVALID_PARAMETER);
}

}  // namespace
