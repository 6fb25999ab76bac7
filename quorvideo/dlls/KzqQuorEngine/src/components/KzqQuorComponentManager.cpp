/*
 * Creates the engine's components in a fixed order, keeps a reference to each and hands out
 * further ones through the getters. SetEngine reads the profile type, which selects some
 * components and decides whether others are required; a required one that fails ends the creation,
 * an optional one stays empty and its getter reports it absent. The compositor and the 3D device
 * can be replaced later and are guarded by m_oGpuLock, while shared thread pools are made on
 * demand under m_oPoolLock. The other members are read without a lock, so SetEngine has to finish
 * before other threads use the getters.
 */
#include "components/KzqQuorComponentManager.h"

#include <algorithm>
#include <initializer_list>
#include <new>

#include <IKzHostBufferEngineAbstractorFactory.h>
#include <IKzProcessorSerializerAssistant.h>
#include <IKzQuor3DDeviceCreator.h>
#include <IKzSyncBufferEngine.h>
#include <IKzqAudioSamplesEngineFactory.h>
#include <KzLog.h>
#include <KzResultCodes.h>
#include <objbase.h>

#include "clock/KzqClock.h"
#include "engine/KzqQuorEngineHelpers.h"
#include "threadpool/KzqSharedThreadPool.h"
#include "worksurfaces/KzqSyncBufferEngineCreator.h"

using kzq_engine::MakeObject;

namespace {

constexpr DWORD kLogModuleId = 3005;
constexpr DWORD kLogArea = 1;
constexpr DWORD kLogCategory = 16;
constexpr LPCSTR kLogSourceFile = "CKzqQuorComponentManager";
constexpr LPCSTR kSetEngine = "CKzqQuorComponentManager::SetEngine";

bool IsOneOf(ULONG type, std::initializer_list<ULONG> types)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

// The profiles whose external box control is required.
bool NeedsKavuControl(ULONG type)
{
    return IsOneOf(type, {20, 21, 26});
}

// Asked twice by SetEngine: once to create the display manager and once, at the end, to hand it
// the engine.
bool HasDisplayManager(ULONG type)
{
    return IsOneOf(type, {21, 25, 26});
}

// The profiles with a GPU or an effects card: there a compositor that could not make its
// GPU renderer is refused.
bool IsGpuProfile(ULONG type)
{
    return IsOneOf(type, {2, 4, 6, 8, 9, 11, 12, 14, 15, 17, 19, 21, 23, 24, 25, 26, 28, 30, 33});
}

// The first priority of a list; the engine's lists always have room for it.
LONG FirstPriority(const SKzThreadPriorityList& list)
{
    // A list without an array counts as priority 0; the base serializer, one level higher, then
    // gets 1.
    return list.pulPriorities ? static_cast<LONG>(list.pulPriorities[0]) : 0;
}

// An in-process object of the class asked for the interface; the smart pointer, empty
// before, takes the reference.
template <class T>
HRESULT CreateInProcess(REFCLSID clsid, REFIID riid, TKzSmartPtr<T>& into)
{
    // A raw pointer first, so that an object handed out together with a failure can be released
    // and never reaches the caller.
    T* object = nullptr;
    const HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) {
        if (object)
            object->Release();
        return hr;
    }
    // Emptied first, because the store through the pointer's address takes over the new reference
    // without releasing an old one.
    into = nullptr;
    *(&into) = object;
    return hr;
}

// Whether a creation left a component in its member; a failed one gives back what it
// handed out with the failure, so that the member is empty.
template <class T>
bool Kept(HRESULT hr, TKzSmartPtr<T>& member)
{
    // Both tests are needed: a success code with an empty member counts as absent too.
    if (SUCCEEDED(hr) && member)
        return true;
    member = nullptr;
    return false;
}

// Shared path of the plain getters. The out pointer is written in either case, so an absent
// component gives null along with the error code; a present one carries a reference that the
// caller must release.
template <class T>
HRESULT HandOut(T* component, T** out, HRESULT absent = KZ_E_DEVICE_NOT_PRESENT)
{
    if (out == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *out = component;
    if (component == nullptr)
        return absent;
    component->AddRef();
    return S_OK;
}

}  // namespace

CKzqQuorComponentManager::CKzqQuorComponentManager()
    : m_pSyncBufferEngineCreator(nullptr)
    , m_pEngine(nullptr)
{
}

// The creator first, then the pools, then the components from the last declared to the
// first; none is told anything before its release.
CKzqQuorComponentManager::~CKzqQuorComponentManager()
{
    delete m_pSyncBufferEngineCreator;
    m_pSyncBufferEngineCreator = nullptr;
    // Gives back the list's own reference only; callers of GetSharedThreadPool were given separate
    // ones.
    for (IKzSharedThreadPool* pool : m_apSharedThreadPools)
        pool->Release();
    m_apSharedThreadPools.clear();
    m_pBoardConfiguration = nullptr;
    m_pIPInputOutput = nullptr;
    m_pDisplayManager = nullptr;
    m_pKavuControl = nullptr;
    m_pQuor1394ControlFactory = nullptr;
    m_pPlayListCreator = nullptr;
    m_pProcessorSerializerAssistant = nullptr;
    m_pProcessorSerializerBase = nullptr;
    m_pProcessorSerializer = nullptr;
    m_pGlentHD = nullptr;
    m_pInputOutputIndependent = nullptr;
    m_pInputOutput = nullptr;
    m_pHardwareInformation = nullptr;
    m_p3DDevice = nullptr;
    m_pAudioMixer = nullptr;
    m_pCompositor = nullptr;
    m_pClock = nullptr;
    m_pAudioSamplesEngine = nullptr;
    m_pFrameProperties = nullptr;
    m_pDVAudio = nullptr;
    m_pVancRadudirer = nullptr;
    m_pVancPacketInserter = nullptr;
    m_pVancPacketExtractor = nullptr;
    m_pSlowMotion = nullptr;
    m_pHostBufferEngine = nullptr;
}

void CKzqQuorComponentManager::Trace(const char* function, const char* text) const
{
    // The text goes in as an argument of "%s", so a percent sign in it is not taken as a format.
    // The logged line number is the one here, not the caller's.
    KzLogText(kLogModuleId, kLogArea, kLogCategory, KZ_LOG_LEVEL_NORMAL, kLogSourceFile, __LINE__, function, "%s",
              text);
}

HRESULT CKzqQuorComponentManager::FetchProfile(SKzHardwareProfileInformation* information) const
{
    *information = SKzHardwareProfileInformation{};
    // The size word is set after the clearing and before the engine is asked. Without an engine
    // the result is KZ_E_WRONG_STATE, which is how the GPU methods fail before SetEngine.
    information->dwSize = sizeof(SKzHardwareProfileInformation);
    return m_pEngine ? m_pEngine->GetProfileInfo(information) : KZ_E_WRONG_STATE;
}

HRESULT CKzqQuorComponentManager::SetEngine(IKzQuorEngine* engine, bool serializers,
                                            const SKzThreadPriorityList* lists, const SKzThreadPriorityList* list3,
                                            bool wants3DDevice)
{
    if (engine == nullptr || lists == nullptr || list3 == nullptr)
        return KZ_E_INVALID_PARAMETER;
    // The engine is stored before the first step and kept when a later one fails, so a second call
    // is refused even after a failed first one. Components made up to the failure stay until the
    // destructor.
    if (m_pEngine != nullptr)
        return KZ_E_WRONG_STATE;
    const SKzThreadPriorityList& list1 = lists[0];
    m_pEngine = engine;
    SKzHardwareProfileInformation information;
    HRESULT hr = FetchProfile(&information);
    if (FAILED(hr))
        return hr;
    const ULONG type = information.sHeader.ulProfileType;

    CreateClock();
    if (serializers) {
        hr = CreateSerializers(list1);
        if (FAILED(hr))
            return hr;
    }
    {
        // The inner scope releases the factory as soon as its product is made; the blocks below do
        // the same.
        TKzSmartPtr<IKzqAudioMixerFactory> factory;
        hr = CreateInProcess(CLSID_KzqAudioMixerFactory, IID_IKzqAudioMixerFactory, factory);
        if (SUCCEEDED(hr))
            hr = factory->CreateAudioMixer(engine, list3->ulCount, list3->pulPriorities, &m_pAudioMixer);
        // Whether the factory or its product failed, the caller gets one code that names the
        // missing component, not the underlying error.
        if (!Kept(hr, m_pAudioMixer))
            return KZ_E_AUDIO_MIXER_NOT_PRESENT;
    }
    {
        TKzSmartPtr<IKzHostBufferEngineAbstractorFactory> factory;
        hr = CreateInProcess(CLSID_KzqHostBufferEngineAbstractorFactory, IID_IKzHostBufferEngineAbstractorFactory,
                             factory);
        if (SUCCEEDED(hr))
            hr = factory->CreateHostBufferEngineAbstractor(engine, list1.ulCount, list1.pulPriorities,
                                                           &m_pHostBufferEngine);
        if (!Kept(hr, m_pHostBufferEngine))
            return KZ_E_BUFFER_ENGINE_NOT_PRESENT;
        Trace(kSetEngine, "KzqQuorEngine - After CreateHostBufferEngineAbstractor.");
    }
    // Optional: a failure here shows only later, when GetSyncBufferEngine answers KZ_E_FAIL.
    CreateSyncBufferEngineCreator(*list3);
    hr = CreateHardwareInformation();
    if (FAILED(hr))
        return hr;
    {
        TKzSmartPtr<IKzSlowMotionAbstractorFactory> factory;
        hr = CreateInProcess(CLSID_KzqSlowMotionAbstractorFactory, IID_IKzSlowMotionAbstractorFactory, factory);
        if (SUCCEEDED(hr))
            hr = factory->CreateSlowMotionAbstractor(engine, list3->ulCount, list3->pulPriorities, &m_pSlowMotion);
        if (!Kept(hr, m_pSlowMotion))
            return KZ_E_SLOW_MOTION_NOT_PRESENT;
        Trace(kSetEngine, "KzqQuorEngine - After CreateSlowMotionAbstractor.");
    }
    CreateVancComponents(*list3);
    {
        TKzSmartPtr<IKzDVAudioAbstractorFactory> factory;
        hr = CreateInProcess(CLSID_KzqDVAudioAbstractorFactory, IID_IKzDVAudioAbstractorFactory, factory);
        if (SUCCEEDED(hr))
            hr = factory->CreateDVAudioAbstractor(engine, list3->ulCount, list3->pulPriorities, &m_pDVAudio,
                                                  &m_pFrameProperties);
        // One factory call fills two members, so the frame properties are dropped along with a
        // failed DV audio component. Missing frame properties alone do not end the creation.
        if (!Kept(hr, m_pDVAudio)) {
            m_pFrameProperties = nullptr;
            return KZ_E_DV_AUDIO_ABSTRACTOR_NOT_PRESENT;
        }
    }
    hr = CreateKavuControl(information);
    if (FAILED(hr))
        return hr;
    {
        TKzSmartPtr<IKzqAudioSamplesEngineFactory> factory;
        hr = CreateInProcess(CLSID_KzqAudioSamplesEngineAbstractorFactory, IID_IKzqAudioSamplesEngineFactory, factory);
        if (SUCCEEDED(hr))
            hr = factory->CreateAudioSamplesEngineAbstractor(engine, list1.ulCount, list1.pulPriorities,
                                                             &m_pAudioSamplesEngine);
        if (!Kept(hr, m_pAudioSamplesEngine))
            return KZ_E_AUDIO_SAMPLES_ENGINE_NOT_PRESENT;
    }
    // Required on these profiles, though a failure is reported with the input/output code. The
    // object receives its engine only at the end of this method.
    if (HasDisplayManager(type)) {
        hr = CreateInProcess(CLSID_KzDisplayManager, IID_IKzDisplayManager, m_pDisplayManager);
        if (!Kept(hr, m_pDisplayManager))
            return KZ_E_INPUT_OUTPUT_NOT_PRESENT;
    }
    // Made only on request, but then required. It comes before the compositor, the same order as
    // in RecreateGpuComponents.
    if (wants3DDevice && FAILED(CreateQuor3DDevice(serializers, &list1)))
        return KZ_E_QUOR3D_DEVICE_NOT_PRESENT;
    if (FAILED(CreateCompositor(list3)))
        return KZ_E_COMPOSITOR_NOT_PRESENT;
    hr = CreateInputOutput(type);
    if (FAILED(hr))
        return hr;
    if (IsOneOf(type, {2, 3, 5, 6, 8, 25}))
        CreateGlentHD();
    hr = CreateInProcess(CLSID_KzPlayListCreator, IID_IKzPlayListCreator, m_pPlayListCreator);
    // The answer is ignored because the component is optional; the call matters for emptying the
    // member after a failure.
    Kept(hr, m_pPlayListCreator);
    if (type == 36)
        CreateBoardConfiguration();

    hr = CreateInProcess(CLSID_KzQuor1394ControlFactory, IID_IKzQuor1394ControlFactory, m_pQuor1394ControlFactory);
    if (FAILED(hr))
        return hr;
    // A success without a factory ends the creation here, still as a success. The IP input/output
    // and the display manager's engine are set up only past this point.
    if (!m_pQuor1394ControlFactory)
        return S_OK;
    CreateIPInputOutput(list1);
    if (HasDisplayManager(type) && m_pDisplayManager) {
        TKzSmartPtr<IKzDisplayManagerPrivate> display;
        // The private interface is optional here: a display manager that does not offer it is kept
        // and the creation still succeeds.
        if (SUCCEEDED(m_pDisplayManager->QueryInterface(IID_IKzDisplayManagerPrivate,
                                                        reinterpret_cast<void**>(&display))) &&
            display)
            display->SetEngine(engine);
    }
    return S_OK;
}

// The clock is optional: one that reports a failure is let go again.
void CKzqQuorComponentManager::CreateClock()
{
    HRESULT hr = S_OK;
    IKzQuorEngine* engine = m_pEngine;
    CKzqClock* clock = MakeObject<CKzqClock>([engine, &hr] { return new (std::nothrow) CKzqClock(engine, &hr); }, &hr);
    if (clock == nullptr)
        return;
    // The constructor reports through hr, so an object can exist although its construction failed.
    // Releasing it undoes the steps it had completed.
    if (FAILED(hr)) {
        clock->Release();
        return;
    }
    *(&m_pClock) = clock;  // takes over the creation reference
}

// The processor serializer and the base serializer are required: their own failure ends
// the creation. A factory that succeeds without a serializer counts as a missing module
// rather than as a success. The assistant is optional.
HRESULT CKzqQuorComponentManager::CreateSerializers(const SKzThreadPriorityList& list1)
{
    {
        // Has to run before the assistant's block, which passes the finished serializer on.
        TKzSmartPtr<IKzProcessorSerializerFactory> factory;
        HRESULT hr = CreateInProcess(CLSID_KzqProcessorSerializerFactory, IID_IKzProcessorSerializerFactory, factory);
        if (FAILED(hr))
            return hr;
        hr = factory->CreateProcessorSerializer(FirstPriority(list1), &m_pProcessorSerializer);
        if (!Kept(hr, m_pProcessorSerializer))
            return FAILED(hr) ? hr : KZ_E_DEVICE_NOT_PRESENT;
    }
    {
        m_pProcessorSerializerAssistant = nullptr;
        TKzSmartPtr<IKzProcessorSerializerAssistantFactory> factory;
        HRESULT hr = CreateInProcess(CLSID_KzqProcessorSerializerAssistantFactory,
                                     IID_IKzProcessorSerializerAssistantFactory, factory);
        if (SUCCEEDED(hr)) {
            // The CPU manager is known here by its IUnknown part only.
            IKzCPUManager* cpuManager = nullptr;
            // The CPU manager is needed only as an argument for the assistant; if it cannot be
            // made, the assistant is not attempted.
            hr = factory->CreateCPUManager(m_pEngine, &cpuManager);
            if (SUCCEEDED(hr))
                hr = factory->CreateProcessorSerializerAssistant(m_pEngine, m_pProcessorSerializer, cpuManager,
                                                                  FirstPriority(list1),
                                                                  &m_pProcessorSerializerAssistant);
            // The cast relies on a COM interface beginning with the methods of IUnknown. This
            // reference goes back whether or not the assistant was made.
            if (cpuManager)
                reinterpret_cast<IUnknown*>(cpuManager)->Release();
            Kept(hr, m_pProcessorSerializerAssistant);
        }
    }
    {
        TKzSmartPtr<IKzProcessorSerializerFactory> factory;
        HRESULT hr =
            CreateInProcess(CLSID_KzqProcessorSerializerBaseFactory, IID_IKzProcessorSerializerFactory, factory);
        if (FAILED(hr))
            return hr;
        // One level above the processor serializer's.
        hr = factory->CreateProcessorSerializer(FirstPriority(list1) + 1, &m_pProcessorSerializerBase);
        if (!Kept(hr, m_pProcessorSerializerBase))
            return FAILED(hr) ? hr : KZ_E_DEVICE_NOT_PRESENT;
    }
    return S_OK;
}

void CKzqQuorComponentManager::CreateSyncBufferEngineCreator(const SKzThreadPriorityList& list3)
{
    HRESULT hr = S_OK;
    IKzQuorEngine* engine = m_pEngine;
    m_pSyncBufferEngineCreator = MakeObject<CKzqSyncBufferEngineCreator>(
        [engine, &list3, &hr] { return new (std::nothrow) CKzqSyncBufferEngineCreator(engine, list3, &hr); }, &hr);
    // A creator that reported a failure is deleted directly, not released like the clock, and the
    // member is cleared so that the destructor does not delete it again.
    if (m_pSyncBufferEngineCreator && FAILED(hr)) {
        delete m_pSyncBufferEngineCreator;
        m_pSyncBufferEngineCreator = nullptr;
    }
}

// Works in two steps: the object is created with its public interface, then initialised through
// its private one. A failure in either, or a success without a pointer, empties the member and
// gives the same error code.
HRESULT CKzqQuorComponentManager::CreateHardwareInformation()
{
    HRESULT hr = CreateInProcess(CLSID_KzHardwareInformation, IID_IKzHardwareInformation, m_pHardwareInformation);
    if (SUCCEEDED(hr) && m_pHardwareInformation) {
        TKzSmartPtr<IKzHardwareInformationPrivate> initialisation;
        hr = m_pHardwareInformation->QueryInterface(IID_IKzHardwareInformationPrivate,
                                                    reinterpret_cast<void**>(&initialisation));
        if (SUCCEEDED(hr))
            hr = initialisation ? initialisation->InitializeFromEngine(m_pEngine) : KZ_E_FAIL;
    }
    return Kept(hr, m_pHardwareInformation) ? S_OK : KZ_E_HARDWARE_INFO_NOT_PRESENT;
}

// The three components do not depend on each other: one that fails leaves its member empty and the
// next is still tried. The factories get only the count of the list, not its priorities.
void CKzqQuorComponentManager::CreateVancComponents(const SKzThreadPriorityList& list3)
{
    {
        TKzSmartPtr<IKzVancPacketExtractorAbstractorFactory> factory;
        HRESULT hr = CreateInProcess(CLSID_KzqVancPacketExtractorAbstractorFactory,
                                     IID_IKzVancPacketExtractorAbstractorFactory, factory);
        if (SUCCEEDED(hr))
            hr = factory->CreateVancPacketExtractorAbstractor(m_pEngine, list3.ulCount, &m_pVancPacketExtractor);
        Kept(hr, m_pVancPacketExtractor);
        // Written whatever the result was, so this log line does not prove that the extractor
        // exists.
        Trace(kSetEngine, "KzqQuorEngine - After CreateVancPacketExtractorAbstractor.");
    }
    {
        TKzSmartPtr<IKzVancPacketInserterAbstractorFactory> factory;
        HRESULT hr = CreateInProcess(CLSID_KzqVancPacketInserterAbstractorFactory,
                                     IID_IKzVancPacketInserterAbstractorFactory, factory);
        if (SUCCEEDED(hr))
            hr = factory->CreateVancPacketInserterAbstractor(m_pEngine, list3.ulCount, &m_pVancPacketInserter);
        Kept(hr, m_pVancPacketInserter);
    }
    {
        TKzSmartPtr<IKzVancRadudirerAbstractorFactory> factory;
        HRESULT hr =
            CreateInProcess(CLSID_KzqVancRadudirerAbstractorFactory, IID_IKzVancRadudirerAbstractorFactory, factory);
        if (SUCCEEDED(hr))
            hr = factory->CreateVancRadudirerAbstractor(m_pEngine, list3.ulCount, &m_pVancRadudirer);
        Kept(hr, m_pVancRadudirer);
    }
    Trace(kSetEngine, "KzqQuorEngine - After CreateVancPacketInserterAbstractor.");
}

// Required on the profiles with an external box only. A control that exists is opened,
// a box in a state other than 0, 1, 5, 6 or 7 is moved on to state 3, and the control is
// closed again; none of this ends the creation.
HRESULT CKzqQuorComponentManager::CreateKavuControl(const SKzHardwareProfileInformation& information)
{
    // The control is tried on every profile; the type only decides whether its absence is an
    // error.
    const bool required = NeedsKavuControl(information.sHeader.ulProfileType);
    TKzSmartPtr<IKzKavuControlFactory> factory;
    HRESULT hr = CreateInProcess(CLSID_KzKavuControlFactory, IID_IKzKavuControlFactory, factory);
    if (SUCCEEDED(hr) && factory)
        hr = factory->CreateKavuControl(&information.sHeader, &m_pKavuControl);
    if (!Kept(hr, m_pKavuControl))
        return required ? KZ_E_DEVICE_NOT_PRESENT : S_OK;
    if (SUCCEEDED(m_pKavuControl->Open())) {
        TKzSmartPtr<IKzKavuControlPrivate> control;
        ULONG state = 0;
        // State 4, for example, leads to SetState(3), while 5 is left alone. The state is looked
        // at only after GetState succeeded.
        if (SUCCEEDED(m_pKavuControl->QueryInterface(IID_IKzKavuControlPrivate, reinterpret_cast<void**>(&control))) &&
            control && SUCCEEDED(control->GetState(&state)) && !IsOneOf(state, {0, 1, 5, 6, 7}))
            control->SetState(3);
    }
    // Reached on both outcomes of Open.
    m_pKavuControl->Close();
    return S_OK;
}

// The input/output object of the profile, created with its private interface, initialised
// with the engine and asked for its public face; profiles without one succeed at once.
HRESULT CKzqQuorComponentManager::CreateInputOutput(ULONG profileType)
{
    const CLSID* clsid = nullptr;
    // The three lists share no type, so their order does not matter. A type in none of them, such
    // as 4 or 36, gets no input/output object and still succeeds.
    if (IsOneOf(profileType, {2, 3, 8}))
        clsid = &CLSID_KzQuorInputOutput;
    else if (IsOneOf(profileType, {5, 6, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 22, 23, 24, 25, 27, 28, 29, 30, 31,
                                   32, 33}))
        clsid = &CLSID_KzQuorInputOutputIndependent;
    else if (IsOneOf(profileType, {20, 21, 26}))
        clsid = &CLSID_KzQuorInputOutputIndependentUsb;
    else
        return S_OK;
    TKzSmartPtr<IKzInputOutputPrivate> inputOutput;
    HRESULT hr = CreateInProcess(*clsid, IID_IKzInputOutputPrivate, inputOutput);
    if (SUCCEEDED(hr))
        hr = inputOutput ? inputOutput->Initialize(m_pEngine) : KZ_E_FAIL;
    if (FAILED(hr))
        return KZ_E_INPUT_OUTPUT_NOT_PRESENT;
    // Comparing addresses is enough, because clsid was set from one of these same constants. Types
    // 2, 3 and 8 fill m_pInputOutput and the others the independent member, so at most one of the
    // two getters finds an object.
    if (clsid == &CLSID_KzQuorInputOutput) {
        hr = inputOutput->QueryInterface(IID_IKzInputOutput, reinterpret_cast<void**>(&m_pInputOutput));
        return Kept(hr, m_pInputOutput) ? S_OK : KZ_E_INPUT_OUTPUT_NOT_PRESENT;
    }
    hr = inputOutput->QueryInterface(IID_IKzInputOutputIndependent,
                                     reinterpret_cast<void**>(&m_pInputOutputIndependent));
    return Kept(hr, m_pInputOutputIndependent) ? S_OK : KZ_E_INPUT_OUTPUT_NOT_PRESENT;
}

// The object is initialised before its public interface is asked for, so GetGlentHD never hands
// out one whose initialisation failed.
void CKzqQuorComponentManager::CreateGlentHD()
{
    TKzSmartPtr<IKzGlentHDPrivate> scaler;
    HRESULT hr = CreateInProcess(CLSID_KzQuorGlentHD, IID_IKzGlentHDPrivate, scaler);
    if (SUCCEEDED(hr))
        hr = scaler ? scaler->Initialize(m_pEngine) : KZ_E_FAIL;
    if (SUCCEEDED(hr))
        hr = scaler->QueryInterface(IID_IKzGlentHD, reinterpret_cast<void**>(&m_pGlentHD));
    Kept(hr, m_pGlentHD);
}

// The object is kept even when it does not offer the private interface through which it would get
// the engine.
void CKzqQuorComponentManager::CreateBoardConfiguration()
{
    const HRESULT hr =
        CreateInProcess(CLSID_KzQuorBoardConfiguration, IID_IKzBoardConfiguration, m_pBoardConfiguration);
    if (!Kept(hr, m_pBoardConfiguration))
        return;
    TKzSmartPtr<IKzBoardConfigurationPrivate> configuration;
    if (SUCCEEDED(m_pBoardConfiguration->QueryInterface(IID_IKzBoardConfigurationPrivate,
                                                        reinterpret_cast<void**>(&configuration))) &&
        configuration)
        configuration->SetEngine(m_pEngine);
}

// Asks for the same level as the base serializer, one above the first priority of the list.
// Optional, so a failure only leaves the member empty.
void CKzqQuorComponentManager::CreateIPInputOutput(const SKzThreadPriorityList& list1)
{
    TKzSmartPtr<IKzqIPInputOutputFactory> factory;
    HRESULT hr = CreateInProcess(CLSID_KzqIPInputOutputFactory, IID_IKzqIPInputOutputFactory, factory);
    if (SUCCEEDED(hr) && factory)
        hr = factory->CreateIPInputOutput(m_pEngine, static_cast<ULONG>(FirstPriority(list1) + 1), &m_pIPInputOutput);
    Kept(hr, m_pIPInputOutput);
}

// Serves both SetEngine and RecreateGpuComponents, so it reads the profile afresh instead of
// relying on what SetEngine saw. The type picks the creator class and is passed on with the board
// index and the resolution.
HRESULT CKzqQuorComponentManager::CreateQuor3DDevice(bool serializers, const SKzThreadPriorityList* list1)
{
    if (list1 == nullptr)
        return KZ_E_INVALID_PARAMETER;
    SKzHardwareProfileInformation information;
    HRESULT hr = FetchProfile(&information);
    if (FAILED(hr))
        return hr;
    const ULONG type = information.sHeader.ulProfileType;
    const CLSID& clsid =
        IsOneOf(type, {2, 4, 6, 15, 24}) ? CLSID_KzQuor3DDeviceCreatorAlternative : CLSID_KzQuor3DDeviceCreator;
    TKzSmartPtr<IKzQuor3DDeviceCreator> creator;
    TKzSmartPtr<IKzQuor3DDevice> device;
    hr = CreateInProcess(clsid, IID_IKzQuor3DDeviceCreator, creator);
    if (SUCCEEDED(hr) && creator) {
        // Value-initialised, so fields not set below are zero.
        SKzQuor3DDeviceCreation creation{};
        creation.ulSize = sizeof(creation);
        creation.ulProfileType = type;
        creation.ulBoardIndex = information.sHeader.ulBoardIndex;
        creation.sResolution = information.sResolution;
        creation.bSerializers = serializers ? 1 : 0;
        hr = creator->CreateDevice(m_pEngine, &creation, IID_IKzQuor3DDevicePrivate, list1->ulCount,
                                   list1->pulPriorities, &device);
    }
    // Taken only for the exchange; the creation above runs without the lock, so getters are not
    // held up by it.
    std::lock_guard<std::mutex> lock(m_oGpuLock);
    // A device that came back replaces the one held, whatever the result said.
    if (device)
        m_p3DDevice = device;
    // While a device is held, new or earlier, the creation's own result is returned, which may be
    // a failure even though a device was stored. Only an empty member gives the not-present code.
    return m_p3DDevice ? hr : KZ_E_QUOR3D_DEVICE_NOT_PRESENT;
}

// Builds the compositor in a local pointer and publishes it only on success. When just the GPU
// renderer could not be made, the profile decides: type 2 is refused, type 20 accepts the
// compositor and the result becomes S_OK.
HRESULT CKzqQuorComponentManager::CreateCompositor(const SKzThreadPriorityList* list3)
{
    if (list3 == nullptr)
        return KZ_E_INVALID_PARAMETER;
    SKzHardwareProfileInformation information;
    HRESULT hr = FetchProfile(&information);
    if (FAILED(hr))
        return hr;
    TKzSmartPtr<IKzCompositorRendererFactory> factory;
    TKzSmartPtr<IKzCompositor> compositor;
    hr = CreateInProcess(CLSID_KzCompositorRendererFactory, IID_IKzCompositorRendererFactory, factory);
    if (SUCCEEDED(hr) && factory)
        hr = factory->CreateCompositorRenderer(1, 1, m_pEngine, list3->ulCount, list3->pulPriorities, &compositor);
    // A compositor without its GPU renderer serves a profile without a GPU.
    if (hr == KZ_E_HW_RENDERER_CREATION_FAILED && compositor)
        hr = IsGpuProfile(information.sHeader.ulProfileType) ? KZ_E_COMPOSITOR_NOT_PRESENT : S_OK;
    // Brings the remaining failures, and a success without an object, to one code; only a null
    // list or a failed profile query returns something else.
    if (FAILED(hr) || !compositor)
        hr = KZ_E_COMPOSITOR_NOT_PRESENT;
    {
        std::lock_guard<std::mutex> lock(m_oGpuLock);
        // A failure leaves the member untouched; RecreateGpuComponents and ReleaseGpuComponents
        // have emptied it beforehand, so no old compositor reappears.
        if (SUCCEEDED(hr))
            m_pCompositor = compositor;
    }
    if (SUCCEEDED(hr))
        Trace("CKzqQuorComponentManager::CreateCompositor", "KzqQuorEngine - After CreateCompositorRenderer.");
    return hr;
}

// Drops the compositor, makes the 3D device anew and then a new compositor. In between,
// GetCompositor reports the component as absent, so callers must expect that.
HRESULT CKzqQuorComponentManager::RecreateGpuComponents(bool serializers, const SKzThreadPriorityList* list1,
                                                        const SKzThreadPriorityList* list3)
{
    // The record itself is not used; the query makes the method fail before anything has been
    // given up.
    SKzHardwareProfileInformation information;
    const HRESULT hr = FetchProfile(&information);
    if (FAILED(hr))
        return hr;
    TKzSmartPtr<IKzCompositor> previous;
    {
        std::lock_guard<std::mutex> lock(m_oGpuLock);
        previous = m_pCompositor;
        m_pCompositor = nullptr;
    }
    // Released outside the lock: the compositor may call back into the engine.
    previous = nullptr;
    // The result is not looked at: an earlier device stays in place when no new one comes back,
    // and the compositor alone decides the outcome.
    CreateQuor3DDevice(serializers, list1);
    return CreateCompositor(list3);
}

// Lets go of the compositor and the 3D device, then makes a new compositor at once. The device
// stays absent until RecreateGpuComponents makes one, so the result speaks only for the new
// compositor.
HRESULT CKzqQuorComponentManager::ReleaseGpuComponents(const SKzThreadPriorityList* list3)
{
    TKzSmartPtr<IKzCompositor> compositor;
    TKzSmartPtr<IKzQuor3DDevice> device;
    {
        std::lock_guard<std::mutex> lock(m_oGpuLock);
        compositor = m_pCompositor;
        device = m_p3DDevice;
        m_pCompositor = nullptr;
        m_p3DDevice = nullptr;
    }
    // The compositor goes before the device, and both outside the lock for the same reason as in
    // RecreateGpuComponents.
    compositor = nullptr;
    device = nullptr;
    return CreateCompositor(list3);
}

// ---- Getters ----

HRESULT CKzqQuorComponentManager::GetHostBufferEngine(IKzHostBufferEngine** out) const
{
    return HandOut<IKzHostBufferEngine>(m_pHostBufferEngine, out);
}
HRESULT CKzqQuorComponentManager::GetSlowMotion(IKzSlowMotion** out) const
{
    return HandOut<IKzSlowMotion>(m_pSlowMotion, out);
}
HRESULT CKzqQuorComponentManager::GetVancPacketExtractor(IKzVancPacketExtractor** out) const
{
    return HandOut<IKzVancPacketExtractor>(m_pVancPacketExtractor, out);
}
HRESULT CKzqQuorComponentManager::GetVancPacketInserter(IKzVancPacketInserter** out) const
{
    return HandOut<IKzVancPacketInserter>(m_pVancPacketInserter, out);
}
HRESULT CKzqQuorComponentManager::GetVancRadudirer(IKzVancRadudirer** out) const
{
    return HandOut<IKzVancRadudirer>(m_pVancRadudirer, out);
}
HRESULT CKzqQuorComponentManager::GetDVAudio(IKzDVAudio** out) const
{
    return HandOut<IKzDVAudio>(m_pDVAudio, out);
}
// Can be absent even when GetDVAudio succeeds, since only the DV audio component is checked at
// creation.
HRESULT CKzqQuorComponentManager::GetFrameProperties(IKzFrameProperties** out) const
{
    return HandOut<IKzFrameProperties>(m_pFrameProperties, out);
}
HRESULT CKzqQuorComponentManager::GetAudioSamplesEngine(IKzAudioSamplesEngine** out) const
{
    return HandOut<IKzAudioSamplesEngine>(m_pAudioSamplesEngine, out);
}
HRESULT CKzqQuorComponentManager::GetClock(IKzClock** out) const
{
    return HandOut<IKzClock>(m_pClock, out);
}
HRESULT CKzqQuorComponentManager::GetCompositor(IKzCompositor** out)
{
    // Held until HandOut has added the caller's reference; otherwise another thread could release
    // the compositor between the read and the AddRef.
    std::lock_guard<std::mutex> lock(m_oGpuLock);
    return HandOut<IKzCompositor>(m_pCompositor, out);
}
HRESULT CKzqQuorComponentManager::GetAudioMixer(IKzAudioMixer** out) const
{
    return HandOut<IKzAudioMixer>(m_pAudioMixer, out);
}
HRESULT CKzqQuorComponentManager::GetQuor3DDevice(IKzQuor3DDevice** out)
{
    // Covers the read and the AddRef together, as in GetCompositor.
    std::lock_guard<std::mutex> lock(m_oGpuLock);
    return HandOut<IKzQuor3DDevice>(m_p3DDevice, out);
}
HRESULT CKzqQuorComponentManager::GetHardwareInformation(IKzHardwareInformation** out) const
{
    return HandOut<IKzHardwareInformation>(m_pHardwareInformation, out);
}
HRESULT CKzqQuorComponentManager::GetInputOutput(IKzInputOutput** out) const
{
    return HandOut<IKzInputOutput>(m_pInputOutput, out);
}
HRESULT CKzqQuorComponentManager::GetInputOutputIndependent(IKzInputOutputIndependent** out) const
{
    return HandOut<IKzInputOutputIndependent>(m_pInputOutputIndependent, out);
}
HRESULT CKzqQuorComponentManager::GetGlentHD(IKzGlentHD** out) const
{
    return HandOut<IKzGlentHD>(m_pGlentHD, out);
}
// Absent when SetEngine was called without serializers, and so are the base serializer and the
// assistant.
HRESULT CKzqQuorComponentManager::GetProcessorSerializer(IKzProcessorSerializer** out) const
{
    return HandOut<IKzProcessorSerializer>(m_pProcessorSerializer, out);
}
HRESULT CKzqQuorComponentManager::GetProcessorSerializerBase(IKzProcessorSerializer** out) const
{
    return HandOut<IKzProcessorSerializer>(m_pProcessorSerializerBase, out);
}
HRESULT CKzqQuorComponentManager::GetProcessorSerializerAssistant(IKzProcessorSerializer2** out) const
{
    return HandOut<IKzProcessorSerializer2>(m_pProcessorSerializerAssistant, out);
}
HRESULT CKzqQuorComponentManager::GetPlayListCreator(IKzPlayListCreator** out) const
{
    return HandOut<IKzPlayListCreator>(m_pPlayListCreator, out);
}
HRESULT CKzqQuorComponentManager::GetQuor1394ControlFactory(IKzQuor1394ControlFactory** out) const
{
    return HandOut<IKzQuor1394ControlFactory>(m_pQuor1394ControlFactory, out);
}
HRESULT CKzqQuorComponentManager::GetKavuControl(IKzKavuControl** out) const
{
    return HandOut<IKzKavuControl>(m_pKavuControl, out);
}
HRESULT CKzqQuorComponentManager::GetDisplayManager(IKzDisplayManager** out) const
{
    return HandOut<IKzDisplayManager>(m_pDisplayManager, out);
}
HRESULT CKzqQuorComponentManager::GetIPInputOutput(IKzIPInputOutput** out) const
{
    return HandOut<IKzIPInputOutput>(m_pIPInputOutput, out);
}
// Answers KZ_E_NOT_SUPPORTED when absent, unlike the other getters; only profile type 36 creates
// this component.
HRESULT CKzqQuorComponentManager::GetBoardConfiguration(IKzBoardConfiguration** out) const
{
    return HandOut<IKzBoardConfiguration>(m_pBoardConfiguration, out, KZ_E_NOT_SUPPORTED);
}

HRESULT CKzqQuorComponentManager::GetSyncBufferEngine(IUnknown** out, ULONG index) const
{
    if (out == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *out = nullptr;
    if (m_pSyncBufferEngineCreator == nullptr)
        return KZ_E_FAIL;
    // A typed local is needed because the creator fills an IKzSyncBufferEngine pointer, while the
    // caller receives it as IUnknown. The creator's result is passed on unchanged.
    IKzSyncBufferEngine* engine = nullptr;
    const HRESULT hr = m_pSyncBufferEngineCreator->GetSyncBufferEngine(&engine, index);
    *out = engine;
    return hr;
}

// The manager keeps only the factory and asks it on each call, so the outcome is the factory's
// own.
HRESULT CKzqQuorComponentManager::GetQuor1394ControlObject(IUnknown** out) const
{
    if (out == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *out = nullptr;
    if (!m_pQuor1394ControlFactory)
        return KZ_E_DEVICE_NOT_PRESENT;
    return m_pQuor1394ControlFactory->GetControlObject(out);
}

// The index is the priority that a pool is made for, not a position in the list. Requests for 5, 5
// and 7 give two pools: the second request shares the first one's. A pool stays in the list until
// the manager is destroyed, even when no caller holds it any more.
HRESULT CKzqQuorComponentManager::GetSharedThreadPool(IKzSharedThreadPool** out, ULONG index)
{
    if (out == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *out = nullptr;
    KzLogText(kLogModuleId, kLogArea, kLogCategory, KZ_LOG_LEVEL_NORMAL, kLogSourceFile, __LINE__,
              "CKzqQuorComponentManager::GetSharedThreadPool",
              "CKzqQuorComponentManager::GetSharedThreadPool -> Shared thread pool to get : %d\n",
              static_cast<int>(index));
    // Two first requests for one priority must not make two pools.
    std::lock_guard<std::mutex> lock(m_oPoolLock);
    for (IKzSharedThreadPool* pool : m_apSharedThreadPools)
        if (pool->GetPriority() == index) {
            // Added under the lock, for the caller; the list keeps its own reference.
            pool->AddRef();
            *out = pool;
            return S_OK;
        }
    HRESULT hr = S_OK;
    IKzQuorEngine* engine = m_pEngine;
    CKzqSharedThreadPool* pool = MakeObject<CKzqSharedThreadPool>(
        [engine, index, &hr] { return new (std::nothrow) CKzqSharedThreadPool(engine, index, &hr); }, &hr);
    // As with the clock, an object can come back with a failed result, so both are checked and a
    // leftover object is released.
    if (pool == nullptr || FAILED(hr)) {
        KzLogText(kLogModuleId, kLogArea, kLogCategory, KZ_LOG_LEVEL_NORMAL, kLogSourceFile, __LINE__,
                  "CKzqQuorComponentManager::GetSharedThreadPool",
                  "CKzqQuorComponentManager::SetEngine -> Error creating shared thread pool object: %d\n",
                  static_cast<int>(index));
        if (pool)
            pool->Release();
        // No object and no failure code is reported as lack of memory.
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    IKzSharedThreadPool* face = pool;
    try {
        // The creation reference passes to the list here. If the list cannot grow, the pool is
        // released again and the caller's pointer stays null.
        m_apSharedThreadPools.push_back(face);
    } catch (const std::bad_alloc&) {
        face->Release();
        return E_OUTOFMEMORY;
    }
    // A second reference, this one for the caller, next to the one the list holds.
    face->AddRef();
    *out = face;
    return S_OK;
}
