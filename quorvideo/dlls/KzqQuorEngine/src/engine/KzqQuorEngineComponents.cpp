// The engine's components: made and held by its component manager, handed out by the
// engine's getters. An engine without a manager (a helper engine, or one whose
// construction ended before its components) answers as for absent components.
#include <IKzAudioSamples.h>
#include <IKzEffect.h>
#include <IKzQuor3DDevice.h>
#include <IKzSurface.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <new>
#include <objbase.h>

#include "components/KzqQuorComponentManager.h"
#include "engine/KzqQuorEngine.h"
#include "engine/KzqQuorEngineHelpers.h"

using kzq_engine::MakeObject;

namespace {

// The profile whose engine reports no clock, even when it has one.
constexpr ULONG kProfileWithoutClock = 31;

}  // namespace

// The manager is given the engine's list 1 with list 2 in the record after it, and list 3.
HRESULT CKzqQuorEngine::CreateComponents()
{
    // Success is judged by the pointer below. This hr is there because MakeObject takes one, and
    // it is not read again in this method.
    HRESULT hr = S_OK;
    m_pComponentManager = MakeObject<CKzqQuorComponentManager>(
        [] { return new (std::nothrow) CKzqQuorComponentManager(); }, &hr);
    // The member is null at this point, so after this failure the getters below answer through
    // AbsentComponent and the GPU rebuild and release calls do nothing.
    if (m_pComponentManager == nullptr)
        return E_OUTOFMEMORY;
    // Each element of m_asPriorityLists holds its list as the member sList, so the first two lists
    // are copied into one plain array to stand back to back. The array lives on this method's
    // stack: its address is good only until SetEngine returns. List 3 is passed as the address of
    // the engine's own member instead.
    const SKzThreadPriorityList lists[2] = {m_asPriorityLists[0].sList, m_asPriorityLists[1].sList};
    // If SetEngine fails, the manager is not deleted here. It stays in the member, so the getters
    // go on forwarding to it until DestroyComponentManager runs.
    return m_pComponentManager->SetEngine(Engine(), m_bSerializers, lists, &m_asPriorityLists[2].sList, m_bWantsGpu);
}

// May be called on an engine that has no manager, and more than once: deleting a null pointer does
// nothing, and the member is null after the first call.
void CKzqQuorEngine::DestroyComponentManager()
{
    delete m_pComponentManager;
    // The getters decide by comparing this pointer with null. Without the reset they would forward
    // into the deleted manager.
    m_pComponentManager = nullptr;
}

// An engine whose construction ended before its components has none to rebuild.
HRESULT CKzqQuorEngine::RecreateGpuComponents()
{
    if (m_pComponentManager == nullptr)
        return S_OK;
    // The lists are passed as addresses of the engine's own members, not as copies like the pair
    // in CreateComponents.
    return m_pComponentManager->RecreateGpuComponents(m_bSerializers, &m_asPriorityLists[0].sList,
                                                      &m_asPriorityLists[2].sList);
}

HRESULT CKzqQuorEngine::ReleaseGpuComponents()
{
    // With no manager there is nothing to release, and that counts as success. A caller can
    // therefore run release and rebuild on any engine without first asking whether it has
    // components.
    if (m_pComponentManager == nullptr)
        return S_OK;
    return m_pComponentManager->ReleaseGpuComponents(&m_asPriorityLists[2].sList);
}

// The untyped out pointer is treated as an IUnknown pointer on both paths. What arrives is an
// IUnknown, and a caller must query it for the interface it wants rather than cast it.
HRESULT CKzqQuorEngine::GetQuor1394ControlObject(void** object)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(reinterpret_cast<IUnknown**>(object));
    return m_pComponentManager->GetQuor1394ControlObject(reinterpret_cast<IUnknown**>(object));
}

// ---- Components ----

STDMETHODIMP CKzqQuorEngine::GetClock(IKzClock** clock)
{
    // Two separate reasons lead to the same answer. With a manager present, profile 31 is still
    // refused while profile 30 is forwarded. The profile is asked on each call, not remembered
    // from the time the components were made.
    if (m_pComponentManager == nullptr || ProfileType() == kProfileWithoutClock)
        return kzq_engine::AbsentComponent(clock);
    return m_pComponentManager->GetClock(clock);
}

// The pattern of the getters that follow: test the manager, answer for an absent component if
// there is none, otherwise return the manager's result unchanged. A new getter needs the same test
// first, because the manager pointer is null on a helper engine.
STDMETHODIMP CKzqQuorEngine::GetAudioMixer(IKzAudioMixer** audioMixer)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(audioMixer);
    return m_pComponentManager->GetAudioMixer(audioMixer);
}

STDMETHODIMP CKzqQuorEngine::GetCompositor(IKzCompositor** compositor)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(compositor);
    return m_pComponentManager->GetCompositor(compositor);
}

STDMETHODIMP CKzqQuorEngine::GetDVAudio(IKzDVAudio** dvAudio)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(dvAudio);
    return m_pComponentManager->GetDVAudio(dvAudio);
}

STDMETHODIMP CKzqQuorEngine::GetFrameProperties(IKzFrameProperties** frameProperties)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(frameProperties);
    return m_pComponentManager->GetFrameProperties(frameProperties);
}

// CreateEffect calls this to find out whether a GPU renderer can be used, so a failure here also
// decides which effects the engine accepts.
STDMETHODIMP CKzqQuorEngine::Get3DDevice(IKzQuor3DDevice** device)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(device);
    return m_pComponentManager->GetQuor3DDevice(device);
}

STDMETHODIMP CKzqQuorEngine::GetHardwareInformation(IKzHardwareInformation** information)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(information);
    return m_pComponentManager->GetHardwareInformation(information);
}

// Not interchangeable with GetInputOutput below: the two hand out different interfaces and reach
// different methods of the manager.
STDMETHODIMP CKzqQuorEngine::GetInputOutputIndependent(IKzInputOutputIndependent** inputOutput)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(inputOutput);
    return m_pComponentManager->GetInputOutputIndependent(inputOutput);
}

STDMETHODIMP CKzqQuorEngine::GetInputOutput(IKzInputOutput** inputOutput)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(inputOutput);
    return m_pComponentManager->GetInputOutput(inputOutput);
}

STDMETHODIMP CKzqQuorEngine::GetPlayListCreator(IKzPlayListCreator** creator)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(creator);
    return m_pComponentManager->GetPlayListCreator(creator);
}

STDMETHODIMP CKzqQuorEngine::GetSlowMotion(IKzSlowMotion** slowMotion)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(slowMotion);
    return m_pComponentManager->GetSlowMotion(slowMotion);
}

STDMETHODIMP CKzqQuorEngine::GetGlentHD(IKzGlentHD** scaler)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(scaler);
    return m_pComponentManager->GetGlentHD(scaler);
}

STDMETHODIMP CKzqQuorEngine::GetKavuControl(IKzKavuControl** control)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(control);
    return m_pComponentManager->GetKavuControl(control);
}

STDMETHODIMP CKzqQuorEngine::GetDisplayManager(IKzDisplayManager** displayManager)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(displayManager);
    return m_pComponentManager->GetDisplayManager(displayManager);
}

STDMETHODIMP CKzqQuorEngine::GetIPInputOutput(IKzIPInputOutput** inputOutput)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(inputOutput);
    return m_pComponentManager->GetIPInputOutput(inputOutput);
}

STDMETHODIMP CKzqQuorEngine::GetVancPacketExtractor(IKzVancPacketExtractor** extractor)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(extractor);
    return m_pComponentManager->GetVancPacketExtractor(extractor);
}

STDMETHODIMP CKzqQuorEngine::GetVancPacketInserter(IKzVancPacketInserter** inserter)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(inserter);
    return m_pComponentManager->GetVancPacketInserter(inserter);
}

STDMETHODIMP CKzqQuorEngine::GetVancRadudirer(IKzVancRadudirer** radudirer)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(radudirer);
    return m_pComponentManager->GetVancRadudirer(radudirer);
}

// GetProcessorSerializerBase hands out the same interface type from another method of the manager.
// The compiler cannot tell the two apart, so a mix-up would show only at run time.
STDMETHODIMP CKzqQuorEngine::GetProcessorSerializer(IKzProcessorSerializer** serializer)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(serializer);
    return m_pComponentManager->GetProcessorSerializer(serializer);
}

// The assistant comes as IKzProcessorSerializer2, not as the interface that its two neighbours
// hand out.
STDMETHODIMP CKzqQuorEngine::GetProcessorSerializerAssistant(IKzProcessorSerializer2** assistant)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(assistant);
    return m_pComponentManager->GetProcessorSerializerAssistant(assistant);
}

STDMETHODIMP CKzqQuorEngine::GetProcessorSerializerBase(IKzProcessorSerializer** serializer)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(serializer);
    return m_pComponentManager->GetProcessorSerializerBase(serializer);
}

STDMETHODIMP CKzqQuorEngine::GetAudioSamplesEngine(IKzAudioSamplesEngine** engine)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(engine);
    return m_pComponentManager->GetAudioSamplesEngine(engine);
}

STDMETHODIMP CKzqQuorEngine::GetHostBufferEngine(IKzHostBufferEngine** engine)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(engine);
    return m_pComponentManager->GetHostBufferEngine(engine);
}

STDMETHODIMP CKzqQuorEngine::GetBoardConfiguration(IKzBoardConfiguration** configuration)
{
    // This getter names its own result, KZ_E_NOT_SUPPORTED, where most getters here pass none. A
    // caller that tells the codes apart depends on it.
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(configuration, KZ_E_NOT_SUPPORTED);
    return m_pComponentManager->GetBoardConfiguration(configuration);
}

// The index is not checked here; its range is the manager's business. The object comes as a plain
// IUnknown, to be queried by the caller.
STDMETHODIMP CKzqQuorEngine::GetSyncBufferEngine(IUnknown** engine, ULONG index)
{
    // Without a manager the index plays no part: any value gets KZ_E_FAIL, a different code from
    // the one GetBoardConfiguration names.
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(engine, KZ_E_FAIL);
    return m_pComponentManager->GetSyncBufferEngine(engine, index);
}

// As with the sync buffer engines, the index goes to the manager unchecked. Without a manager it
// is ignored, and no special result code is named.
STDMETHODIMP CKzqQuorEngine::GetSharedThreadPool(IKzSharedThreadPool** pool, ULONG index)
{
    if (m_pComponentManager == nullptr)
        return kzq_engine::AbsentComponent(pool);
    return m_pComponentManager->GetSharedThreadPool(pool, index);
}
