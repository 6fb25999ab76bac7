// The engine's components: made and held by its component manager, handed out by the
// engine's getters.
#include <IKzAudioSamples.h>
#include <IKzEffect.h>
#include <IKzQuor3DDevice.h>
#include <IKzSurface.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <objbase.h>

#include "engine/KzqQuorEngine.h"
#include "engine/KzqQuorEngineHelpers.h"

// The component manager creates every component of the profile; it comes with the
// components, so the engine has none yet and its getters answer as for absent ones.
HRESULT CKzqQuorEngine::CreateComponents()
{
    return S_OK;
}

void CKzqQuorEngine::DestroyComponentManager()
{
    m_pComponentManager = nullptr;
}

// ---- Components: they come with the component manager, which the engine does not have yet ----

STDMETHODIMP CKzqQuorEngine::GetAudioMixer(IKzAudioMixer** audioMixer)
{
    return kzq_engine::AbsentComponent(audioMixer);
}
STDMETHODIMP CKzqQuorEngine::GetClock(IKzClock** clock)
{
    return kzq_engine::AbsentComponent(clock);
}
STDMETHODIMP CKzqQuorEngine::GetCompositor(IKzCompositor** compositor)
{
    return kzq_engine::AbsentComponent(compositor);
}
STDMETHODIMP CKzqQuorEngine::GetDVAudio(IKzDVAudio** dvAudio)
{
    return kzq_engine::AbsentComponent(dvAudio);
}

STDMETHODIMP CKzqQuorEngine::GetFrameProperties(IKzFrameProperties** frameProperties)
{
    return kzq_engine::AbsentComponent(frameProperties);
}

STDMETHODIMP CKzqQuorEngine::Get3DDevice(IKzQuor3DDevice** device)
{
    return kzq_engine::AbsentComponent(device);
}

STDMETHODIMP CKzqQuorEngine::GetHardwareInformation(IKzHardwareInformation** information)
{
    return kzq_engine::AbsentComponent(information);
}

STDMETHODIMP CKzqQuorEngine::GetInputOutputIndependent(IKzInputOutputIndependent** inputOutput)
{
    return kzq_engine::AbsentComponent(inputOutput);
}

STDMETHODIMP CKzqQuorEngine::GetInputOutput(IKzInputOutput** inputOutput)
{
    return kzq_engine::AbsentComponent(inputOutput);
}
STDMETHODIMP CKzqQuorEngine::GetPlayListCreator(IKzPlayListCreator** creator)
{
    return kzq_engine::AbsentComponent(creator);
}
STDMETHODIMP CKzqQuorEngine::GetSlowMotion(IKzSlowMotion** slowMotion)
{
    return kzq_engine::AbsentComponent(slowMotion);
}
STDMETHODIMP CKzqQuorEngine::GetGlentHD(IKzGlentHD** scaler)
{
    return kzq_engine::AbsentComponent(scaler);
}
STDMETHODIMP CKzqQuorEngine::GetKavuControl(IKzKavuControl** control)
{
    return kzq_engine::AbsentComponent(control);
}

STDMETHODIMP CKzqQuorEngine::GetDisplayManager(IKzDisplayManager** displayManager)
{
    return kzq_engine::AbsentComponent(displayManager);
}

STDMETHODIMP CKzqQuorEngine::GetIPInputOutput(IKzIPInputOutput** inputOutput)
{
    return kzq_engine::AbsentComponent(inputOutput);
}

STDMETHODIMP CKzqQuorEngine::GetVancPacketExtractor(IKzVancPacketExtractor** extractor)
{
    return kzq_engine::AbsentComponent(extractor);
}

STDMETHODIMP CKzqQuorEngine::GetVancPacketInserter(IKzVancPacketInserter** inserter)
{
    return kzq_engine::AbsentComponent(inserter);
}

STDMETHODIMP CKzqQuorEngine::GetVancRadudirer(IKzVancRadudirer** radudirer)
{
    return kzq_engine::AbsentComponent(radudirer);
}

STDMETHODIMP CKzqQuorEngine::GetProcessorSerializer(IKzProcessorSerializer** serializer)
{
    return kzq_engine::AbsentComponent(serializer);
}

STDMETHODIMP CKzqQuorEngine::GetProcessorSerializerAssistant(IKzProcessorSerializer2** assistant)
{
    return kzq_engine::AbsentComponent(assistant);
}

STDMETHODIMP CKzqQuorEngine::GetProcessorSerializerBase(IKzProcessorSerializer** serializer)
{
    return kzq_engine::AbsentComponent(serializer);
}

STDMETHODIMP CKzqQuorEngine::GetBoardConfiguration(IKzBoardConfiguration** configuration)
{
    return kzq_engine::AbsentComponent(configuration, KZ_E_NOT_SUPPORTED);
}

STDMETHODIMP CKzqQuorEngine::GetAudioSamplesEngine(IKzAudioSamplesEngine** engine)
{
    return kzq_engine::AbsentComponent(engine);
}
STDMETHODIMP CKzqQuorEngine::GetHostBufferEngine(IKzHostBufferEngine** engine)
{
    return kzq_engine::AbsentComponent(engine);
}

STDMETHODIMP CKzqQuorEngine::GetSyncBufferEngine(IUnknown** engine, ULONG)
{
    return kzq_engine::AbsentComponent(engine);
}

STDMETHODIMP CKzqQuorEngine::GetSharedThreadPool(IKzSharedThreadPool** pool, ULONG)
{
    return kzq_engine::AbsentComponent(pool);
}
