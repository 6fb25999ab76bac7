// The test face of the engine-extension test module: every extension object of the module
// counts the notices it receives into one record that the whole module shares, and any of
// its objects reads that record back. The module also serves test effects, one class for
// each way an effect's renderers can be, and an upscale effect under the upscale effect's
// class, which count themselves and their calls into the same record.
#pragma once

#include <IKzQuorEngine.h>
#include <unknwn.h>

// {3D0C8E51-7B0A-4C8F-9E36-2B5D4A61F0C7}
KZ_DEFINE_GUID(IID_IKzqTestExtensionProbe, 0x3D0C8E51, 0x7B0A, 0x4C8F, 0x9E, 0x36, 0x2B, 0x5D, 0x4A, 0x61, 0xF0, 0xC7);

struct SKzqTestExtensionState
{
    LONG lSetEngineCalls;
    IKzQuorEngine* pLastEngine;  // of the last SetEngine
    LONG lSurfacesCreated;
    LONG lSurfacesDestroyed;
    LONG lAudioSamplesCreated;
    LONG lAudioSamplesDestroyed;
    IKzQuorEngine* pNoticeEngine;  // of the last creation or destruction notice
    LONG lLiveExtensions;  // extension objects of the module alive now
    LONG lEngineDestroyedCalls;
    IKzQuorEngine* pDestroyedEngine;  // of the last OnEngineDestroyed
    LONG lLiveExtensionsAtEngineDestroyed;  // lLiveExtensions at the last OnEngineDestroyed
    LONG lLiveEffects;  // test effects alive now
    LONG lEffectsCreated;  // by the test effect factories' CreateEffect
    ULONG ulLastPriorityCount;  // given to the last CreateEffect
    ULONG ulLastFirstPriority;
    // The test upscale effect (served under the upscale effect's class).
    LONG lUpscaleEffectsCreated;
    LONG lUpscaleRuns;
    ULONG ulUpscaleMode;
    ULONG ulUpscaleSecondValue;
    ULONG ulUpscaleThirdValue;
    ULONG ulUpscaleSourceCount;
    LONG lUpscaleLast;
    bool bUpscaleSettingsGiven;
};

// The test effect classes: a CPU renderer; a GPU renderer only; no renderer; a CPU renderer
// whose creation answers KZ_E_HW_RENDERER_CREATION_FAILED with an effect; a CPU renderer
// whose creation succeeds without an effect.
// {6E1F3A20-5B7C-4D1E-9A2B-3C4D5E6F7A01}
KZ_DEFINE_GUID(CLSID_KzqTestEffectCpu, 0x6E1F3A20, 0x5B7C, 0x4D1E, 0x9A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x7A, 0x01);
// {6E1F3A20-5B7C-4D1E-9A2B-3C4D5E6F7A02}
KZ_DEFINE_GUID(CLSID_KzqTestEffectGpuOnly, 0x6E1F3A20, 0x5B7C, 0x4D1E, 0x9A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x7A, 0x02);
// {6E1F3A20-5B7C-4D1E-9A2B-3C4D5E6F7A03}
KZ_DEFINE_GUID(CLSID_KzqTestEffectNoRenderer, 0x6E1F3A20, 0x5B7C, 0x4D1E, 0x9A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x7A,
               0x03);
// {6E1F3A20-5B7C-4D1E-9A2B-3C4D5E6F7A04}
KZ_DEFINE_GUID(CLSID_KzqTestEffectHardwareFailed, 0x6E1F3A20, 0x5B7C, 0x4D1E, 0x9A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F,
               0x7A, 0x04);
// {6E1F3A20-5B7C-4D1E-9A2B-3C4D5E6F7A05}
KZ_DEFINE_GUID(CLSID_KzqTestEffectEmpty, 0x6E1F3A20, 0x5B7C, 0x4D1E, 0x9A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x7A, 0x05);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzqTestExtensionProbe : public IUnknown
{
    STDMETHOD(GetState)(SKzqTestExtensionState* state) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
