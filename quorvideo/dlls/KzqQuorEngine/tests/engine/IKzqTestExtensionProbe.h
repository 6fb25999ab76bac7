// The test face of the engine-extension test module: every extension object of the module
// counts the notices it receives into one record that the whole module shares, and any of
// its objects reads that record back.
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
};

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
