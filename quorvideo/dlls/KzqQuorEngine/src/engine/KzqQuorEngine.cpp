#include "engine/KzqQuorEngine.h"

#include <new>

#include <IKzAudioSamples.h>
#include <IKzProcessorSerializer.h>
#include <IKzSurface.h>
#include <KzExceptions.h>
#include <KzPoolManager.h>
#include <KzResultCodes.h>
#include <objbase.h>

#include "contents/KzqAudioSamples.h"
#include "contents/KzqSurface.h"
#include "contents/KzqSurfaceContainer.h"
#include "drivermanagers/KzqSoftwareDriverManager.h"
#include "engine/KzqHardwareProfileInformation.h"
#include "pools/KzqAVContentPoolManager.h"

namespace {

constexpr ULONG kSurfaceContainerPoolSize = 5;

bool IsScanMode(ULONG scanMode)
{
    return scanMode >= 1 && scanMode <= 5;
}
bool IsPolarity(ULONG polarity)
{
    return polarity >= 1 && polarity <= 5;
}

// The answer of a getter whose component the engine does not have.
template <class T>
HRESULT AbsentComponent(T** component, HRESULT absent = KZ_E_DEVICE_NOT_PRESENT)
{
    if (component == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *component = nullptr;
    return absent;
}

// Runs the construction of an object; an exception of the common library or a failed
// allocation inside it becomes KZ_E_FAIL with nothing made.
template <class T, class Make>
T* MakeObject(Make make, HRESULT* result)
{
    try {
        return make();
    } catch (const CKzBaseException&) {
        *result = KZ_E_FAIL;
    } catch (const std::bad_alloc&) {
        *result = KZ_E_FAIL;
    }
    return nullptr;
}

// Completion of the contents of an operation that nobody took charge of: read completion
// of the source; the failure as last error, then write completion, of the destination.
// Null contents are skipped.
void CompleteSource(IKzAVContent* source)
{
    if (source)
        source->SignalReadCompletion();
}

void CompleteDestination(IKzAVContent* destination, HRESULT code)
{
    if (destination) {
        destination->SetLastError(code);
        destination->SignalWriteCompletion();
    }
}

}  // namespace

CKzqQuorEngine::CKzqQuorEngine(const SKzQuorEngineCreationDescription* description, IKzQuorEngineCreator* creator,
                               bool serializers, HRESULT* result)
    : CKzLightUnknown(u"QuorEngine", nullptr)
    , m_sProfileInformation{}
    , m_pCreator(creator)
    , m_pSurfaceContainerPool(nullptr)
    , m_pExtension(nullptr)
    , m_bSerializers(serializers)
{
    const HRESULT hr = Construct(description);
    if (result)
        *result = hr;
}

HRESULT CKzqQuorEngine::Construct(const SKzQuorEngineCreationDescription* description)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (description->dwSize != sizeof(SKzQuorEngineCreationDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    // The profile information, as registration in the engine list fills it.
    KzqFillHardwareProfileInformation(*description, &m_sProfileInformation);

    HRESULT hr = CreateDriverManager();
    if (FAILED(hr))
        return hr;
    // A helper engine has its driver manager and nothing else.
    if (ProfileType() == keKzHardwareProfileHelper)
        return S_OK;

    hr = CreateSurfaceContainerPool();
    if (FAILED(hr))
        return hr;
    CreateExtension();
    // The copy engines take the components made above.
    m_oCopyEngineManager.CreateCopyEngines(Engine());
    return S_OK;
}

CKzqQuorEngine::~CKzqQuorEngine()
{
    // The copy engines hold the components: they go first.
    m_oCopyEngineManager.DestroyCopyEngines();
    if (m_pExtension) {
        m_pExtension->OnEngineDestroyed(Engine());
        m_pExtension->Release();
        m_pExtension = nullptr;
    }
    if (m_pCreator) {
        m_pCreator->Release();
        m_pCreator = nullptr;
    }
    if (m_pSurfaceContainerPool) {
        m_pSurfaceContainerPool->Release();
        m_pSurfaceContainerPool = nullptr;
    }
    m_pDriverManager = nullptr;
}

// The kernel driver manager on every profile but the reserved one; a helper engine, and the
// software-only profile on a machine without the board's drivers, fall back to the
// software driver manager.
HRESULT CKzqQuorEngine::CreateDriverManager()
{
    const ULONG type = ProfileType();
    if (type != keKzHardwareProfileReserved) {
        const HRESULT hr = CreateKernelDriverManager();
        if (SUCCEEDED(hr) || (type != keKzHardwareProfileHelper && type != keKzHardwareProfileSoftwareOnly))
            return hr;
    }
    return CreateSoftwareDriverManager();
}

// The board's drivers are opened by the kernel driver manager, which comes with the board
// drivers: until then no driver of the board can be opened.
HRESULT CKzqQuorEngine::CreateKernelDriverManager()
{
    return KZ_E_KERNEL_DRIVER_NOT_PRESENT;
}

HRESULT CKzqQuorEngine::CreateSoftwareDriverManager()
{
    HRESULT hr = S_OK;
    CKzqSoftwareDriverManager* manager =
        MakeObject<CKzqSoftwareDriverManager>([] { return new (std::nothrow) CKzqSoftwareDriverManager(); }, &hr);
    if (manager == nullptr)
        return KZ_E_FAIL;
    manager->SetProfileType(ProfileType());
    *(&m_pDriverManager) = manager;  // takes over the creation reference
    return S_OK;
}

HRESULT CKzqQuorEngine::CreateSurfaceContainerPool()
{
    HRESULT hr = S_OK;
    CKzqSurfaceContainerAllocator* allocator = MakeObject<CKzqSurfaceContainerAllocator>(
        [] { return new (std::nothrow) CKzqSurfaceContainerAllocator(); }, &hr);
    if (allocator == nullptr)
        return KZ_E_FAIL;
    m_pSurfaceContainerPool = MakeObject<CKzPoolManager>(
        [allocator] {
            return new (std::nothrow)
                CKzPoolManager(u"Surface Container Pool Manager", kSurfaceContainerPoolSize, allocator, false);
        },
        &hr);
    // The pool keeps its own reference on the allocator.
    allocator->Release();
    return m_pSurfaceContainerPool ? S_OK : KZ_E_FAIL;
}

// The extension is optional: without its class, or when it fails, the engine has none.
void CKzqQuorEngine::CreateExtension()
{
    IKzQuorEngineExtension* extension = nullptr;
    if (FAILED(CoCreateInstance(CLSID_KzQuorEngineExtension, nullptr, CLSCTX_INPROC_SERVER, IID_IKzQuorEngineExtension,
                                reinterpret_cast<void**>(&extension))) ||
        extension == nullptr)
        return;
    m_pExtension = extension;
    m_pExtension->SetEngine(Engine());
}

STDMETHODIMP CKzqQuorEngine::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzQuorEngine) || IsEqualIID(riid, IID_IKzQuorEnginePrivate) ||
        IsEqualIID(riid, IID_IKzqQuorEngineInternal))
        return KzGetInterface(Engine(), ppv);
    if (IsEqualIID(riid, IID_IKzProcessorSerializer))
        return GetProcessorSerializer(reinterpret_cast<IKzProcessorSerializer**>(ppv));
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---- Contents ----

HRESULT CKzqQuorEngine::BuildSurface(ULONG kind, const SKzCreateSurfaceDescription* description, ULONG scanMode,
                                     LONG bufferSize, IKzSurface** surface)
{
    HRESULT hr = KZ_E_FAIL;
    IKzQuorEngine* engine = Engine();
    IKzQuorEngineExtension* extension = m_pExtension;
    CKzqSurface* made = MakeObject<CKzqSurface>(
        [&] { return new (std::nothrow) CKzqSurface(kind, description, engine, extension, scanMode, &hr, bufferSize); },
        &hr);
    if (made == nullptr)
        return hr;
    if (SUCCEEDED(hr))
        hr = made->NonDelegatingQueryInterface(IID_IKzSurface, reinterpret_cast<void**>(surface));
    made->NonDelegatingRelease();
    return hr;
}

HRESULT CKzqQuorEngine::BuildAudioSamples(ULONG kind, const SKzCreateAudioSamplesDescription* description,
                                          IKzAudioSamples** audioSamples)
{
    HRESULT hr = KZ_E_FAIL;
    IKzQuorEngine* engine = Engine();
    IKzQuorEngineExtension* extension = m_pExtension;
    CKzqAudioSamples* made = MakeObject<CKzqAudioSamples>(
        [&] { return new (std::nothrow) CKzqAudioSamples(kind, description, engine, extension, &hr); }, &hr);
    if (made == nullptr)
        return hr;
    if (SUCCEEDED(hr))
        hr = made->NonDelegatingQueryInterface(IID_IKzAudioSamples, reinterpret_cast<void**>(audioSamples));
    made->NonDelegatingRelease();
    return hr;
}

HRESULT CKzqQuorEngine::CheckSurfaceDescription(const SKzCreateSurfaceDescription* description, ULONG scanMode,
                                                IKzSurface** surface)
{
    if (surface != nullptr)
        *surface = nullptr;
    if (description == nullptr || surface == nullptr || !IsScanMode(scanMode))
        return KZ_E_INVALID_PARAMETER;
    if (description->dwSize != sizeof(SKzCreateSurfaceDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    if (!IsPolarity(description->ulPolarity))
        return KZ_E_INVALID_POLARITY;
    return S_OK;
}

STDMETHODIMP CKzqQuorEngine::CreateAudioSamples(const SKzCreateAudioSamplesDescription* description,
                                                IKzAudioSamples** audioSamples)
{
    if (audioSamples != nullptr)
        *audioSamples = nullptr;
    if (description == nullptr || audioSamples == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (description->dwSize != sizeof(SKzCreateAudioSamplesDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    // Buffers of the fixed-count data type take no attribute flags and live in host or user
    // memory.
    if (description->sFormat.ulDataType == KZ_AUDIO_DATA_TYPE_FIXED_1024 &&
        (description->bAttributeFlag1 != 0 || description->bAttributeFlag2 != 0 ||
         (description->ulMemoryLocation != keKzMemoryHost && description->ulMemoryLocation != keKzMemoryUser)))
        return KZ_E_NOT_SUPPORTED;
    return BuildAudioSamples(keKzAVContentDescribed, description, audioSamples);
}

STDMETHODIMP CKzqQuorEngine::CreateAudioSamplesAlias(IKzAudioSamples** audioSamples)
{
    if (audioSamples == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *audioSamples = nullptr;
    return BuildAudioSamples(keKzAVContentAlias, nullptr, audioSamples);
}

STDMETHODIMP CKzqQuorEngine::CreateAudioSamplesForUserBuffer(IKzAudioSamples** audioSamples)
{
    if (audioSamples == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *audioSamples = nullptr;
    return BuildAudioSamples(keKzAVContentUserBuffer, nullptr, audioSamples);
}

STDMETHODIMP CKzqQuorEngine::CreateSurface(const SKzCreateSurfaceDescription* description, IKzSurface** surface)
{
    if (surface != nullptr)
        *surface = nullptr;
    if (description == nullptr || surface == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (description->dwSize != sizeof(SKzCreateSurfaceDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    if (!IsPolarity(description->ulPolarity))
        return KZ_E_INVALID_POLARITY;
    return BuildSurface(keKzAVContentDescribed, description, DefaultScanMode(), 0, surface);
}

STDMETHODIMP CKzqQuorEngine::CreateSurfaceWithScanMode(const SKzCreateSurfaceDescription* description, ULONG scanMode,
                                                       IKzSurface** surface)
{
    const HRESULT hr = CheckSurfaceDescription(description, scanMode, surface);
    if (FAILED(hr))
        return hr;
    return BuildSurface(keKzAVContentDescribed, description, scanMode, 0, surface);
}

STDMETHODIMP CKzqQuorEngine::CreateSurfaceWithBufferSize(const SKzCreateSurfaceDescription* description,
                                                         LONG bufferSize, ULONG scanMode, IKzSurface** surface)
{
    const HRESULT hr = CheckSurfaceDescription(description, scanMode, surface);
    if (FAILED(hr))
        return hr;
    return BuildSurface(keKzAVContentDescribed, description, scanMode, bufferSize, surface);
}

STDMETHODIMP CKzqQuorEngine::CreateSurfaceAlias(IKzSurface** surface)
{
    if (surface == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *surface = nullptr;
    return BuildSurface(keKzAVContentAlias, nullptr, DefaultScanMode(), 0, surface);
}

STDMETHODIMP CKzqQuorEngine::CreateSurfaceForUserBuffer(IKzSurface** surface)
{
    if (surface == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *surface = nullptr;
    return BuildSurface(keKzAVContentUserBuffer, nullptr, DefaultScanMode(), 0, surface);
}

STDMETHODIMP CKzqQuorEngine::CreateSurfaceForUserBufferWithScanMode(ULONG scanMode, IKzSurface** surface)
{
    if (surface != nullptr)
        *surface = nullptr;
    if (surface == nullptr || !IsScanMode(scanMode))
        return KZ_E_INVALID_PARAMETER;
    return BuildSurface(keKzAVContentUserBuffer, nullptr, scanMode, 0, surface);
}

STDMETHODIMP CKzqQuorEngine::CreateSurfaceForOnBoardBuffer(ULONG scanMode, IKzSurface** surface)
{
    if (surface != nullptr)
        *surface = nullptr;
    if (surface == nullptr || !IsScanMode(scanMode))
        return KZ_E_INVALID_PARAMETER;
    // A description holding only its size: another component describes the buffer later.
    SKzCreateSurfaceDescription description{};
    description.dwSize = sizeof(description);
    return BuildSurface(keKzAVContentOnBoardStream, &description, scanMode, 0, surface);
}

STDMETHODIMP CKzqQuorEngine::GetSurfaceContainer(IKzContainer** container)
{
    if (container == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *container = nullptr;
    if (m_pSurfaceContainerPool == nullptr)
        return KZ_E_DEVICE_NOT_PRESENT;
    IUnknown* element = nullptr;
    HRESULT hr = m_pSurfaceContainerPool->GetElement(&element);
    if (FAILED(hr))
        return hr;
    const HRESULT query = element->QueryInterface(IID_IKzContainer, reinterpret_cast<void**>(container));
    element->Release();
    return FAILED(query) ? query : hr;
}

STDMETHODIMP CKzqQuorEngine::CreateAVContentPoolManager(ULONG waitThreadPriority,
                                                        IKzAVContentCompletionObserver* observer, LPCWSTR name,
                                                        IKzAVContentPoolManager** pool)
{
    if (pool == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *pool = nullptr;
    return KzqCreateAVContentPoolManager(waitThreadPriority, observer, Engine(), m_pExtension, name, pool);
}

// ---- Engine services ----

STDMETHODIMP CKzqQuorEngine::GetProfileInfo(SKzHardwareProfileInformation* information)
{
    if (information == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (information->dwSize != sizeof(SKzHardwareProfileInformation))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    *information = m_sProfileInformation;
    return S_OK;
}

STDMETHODIMP CKzqQuorEngine::GetKernelDriverManager(IKzqKernelDriverManager** driverManager)
{
    if (driverManager == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *driverManager = m_pDriverManager;
    if (*driverManager == nullptr)
        return KZ_E_DEVICE_NOT_PRESENT;
    (*driverManager)->AddRef();
    return S_OK;
}

STDMETHODIMP CKzqQuorEngine::SetRealTimeThreadPriority(ULONG level)
{
    if (level < KZ_REALTIME_PRIORITY_MINIMUM || level > KZ_REALTIME_PRIORITY_MAXIMUM)
        return KZ_E_INVALID_THREAD_PRIORITY;
    if (!::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL))
        return KZ_E_INVALID_THREAD_PRIORITY;
    if (level == KZ_REALTIME_PRIORITY_MINIMUM)
        return S_OK;
    if (!m_pDriverManager)
        return KZ_E_INVALID_THREAD_PRIORITY;
    ULONG input = level;
    return m_pDriverManager->IoControl(keKzqDriverMiscellaneous, KZ_IOCTL_MISC_SET_REALTIME_PRIORITY, &input,
                                       sizeof(input), nullptr, 0);
}

STDMETHODIMP_(BOOL) CKzqQuorEngine::SetEvent(HANDLE event)
{
    return ::SetEvent(event);
}
STDMETHODIMP_(BOOL) CKzqQuorEngine::ResetEvent(HANDLE event)
{
    return ::ResetEvent(event);
}

STDMETHODIMP_(HANDLE) CKzqQuorEngine::OpenEvent(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name)
{
    return ::OpenEventA(desiredAccess, inheritHandle, name);
}

STDMETHODIMP_(BOOL) CKzqQuorEngine::CloseHandle(HANDLE object)
{
    return ::CloseHandle(object);
}

STDMETHODIMP_(HANDLE)
CKzqQuorEngine::CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    return ::CreateEventA(attributes, manualReset, initialState, name);
}

STDMETHODIMP_(DWORD) CKzqQuorEngine::WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    return ::WaitForSingleObject(object, milliseconds);
}

STDMETHODIMP_(DWORD)
CKzqQuorEngine::WaitForObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    return ::WaitForMultipleObjects(count, handles, waitAll, milliseconds);
}

// ---- Components: none is created yet ----

STDMETHODIMP CKzqQuorEngine::GetAudioMixer(IKzAudioMixer** audioMixer)
{
    return AbsentComponent(audioMixer);
}
STDMETHODIMP CKzqQuorEngine::GetClock(IKzClock** clock)
{
    return AbsentComponent(clock);
}
STDMETHODIMP CKzqQuorEngine::GetCompositor(IKzCompositor** compositor)
{
    return AbsentComponent(compositor);
}
STDMETHODIMP CKzqQuorEngine::GetDVAudio(IKzDVAudio** dvAudio)
{
    return AbsentComponent(dvAudio);
}

STDMETHODIMP CKzqQuorEngine::GetFrameProperties(IKzFrameProperties** frameProperties)
{
    return AbsentComponent(frameProperties);
}

STDMETHODIMP CKzqQuorEngine::Get3DDevice(IKzQuor3DDevice** device)
{
    return AbsentComponent(device);
}

STDMETHODIMP CKzqQuorEngine::GetHardwareInformation(IKzHardwareInformation** information)
{
    return AbsentComponent(information);
}

STDMETHODIMP CKzqQuorEngine::GetInputOutputIndependent(IKzInputOutputIndependent** inputOutput)
{
    return AbsentComponent(inputOutput);
}

STDMETHODIMP CKzqQuorEngine::GetInputOutput(IKzInputOutput** inputOutput)
{
    return AbsentComponent(inputOutput);
}
STDMETHODIMP CKzqQuorEngine::GetPlayListCreator(IKzPlayListCreator** creator)
{
    return AbsentComponent(creator);
}
STDMETHODIMP CKzqQuorEngine::GetSlowMotion(IKzSlowMotion** slowMotion)
{
    return AbsentComponent(slowMotion);
}
STDMETHODIMP CKzqQuorEngine::GetGlentHD(IKzGlentHD** scaler)
{
    return AbsentComponent(scaler);
}
STDMETHODIMP CKzqQuorEngine::GetKavuControl(IKzKavuControl** control)
{
    return AbsentComponent(control);
}

STDMETHODIMP CKzqQuorEngine::GetDisplayManager(IKzDisplayManager** displayManager)
{
    return AbsentComponent(displayManager);
}

STDMETHODIMP CKzqQuorEngine::GetIPInputOutput(IKzIPInputOutput** inputOutput)
{
    return AbsentComponent(inputOutput);
}

STDMETHODIMP CKzqQuorEngine::GetVancPacketExtractor(IKzVancPacketExtractor** extractor)
{
    return AbsentComponent(extractor);
}

STDMETHODIMP CKzqQuorEngine::GetVancPacketInserter(IKzVancPacketInserter** inserter)
{
    return AbsentComponent(inserter);
}

STDMETHODIMP CKzqQuorEngine::GetVancRadudirer(IKzVancRadudirer** radudirer)
{
    return AbsentComponent(radudirer);
}

STDMETHODIMP CKzqQuorEngine::GetProcessorSerializer(IKzProcessorSerializer** serializer)
{
    return AbsentComponent(serializer);
}

STDMETHODIMP CKzqQuorEngine::GetProcessorSerializerAssistant(IKzProcessorSerializer2** assistant)
{
    return AbsentComponent(assistant);
}

STDMETHODIMP CKzqQuorEngine::GetProcessorSerializerBase(IKzProcessorSerializer** serializer)
{
    return AbsentComponent(serializer);
}

STDMETHODIMP CKzqQuorEngine::GetBoardConfiguration(IKzBoardConfiguration** configuration)
{
    return AbsentComponent(configuration, KZ_E_NOT_SUPPORTED);
}

STDMETHODIMP CKzqQuorEngine::GetAudioSamplesEngine(IKzAudioSamplesEngine** engine)
{
    return AbsentComponent(engine);
}
STDMETHODIMP CKzqQuorEngine::GetHostBufferEngine(IKzHostBufferEngine** engine)
{
    return AbsentComponent(engine);
}

// ---- Copy operations: carried out by the copy engine manager, arguments and results unchanged ----

STDMETHODIMP CKzqQuorEngine::ApplyVolume(IKzAudioSamples* source, IKzAudioSamples* destination,
                                         const SKzaVolumeRamp* ramps, ULONG rampCount, ULONG engineIndex)
{
    return m_oCopyEngineManager.ApplyVolume(source, destination, ramps, rampCount, engineIndex);
}

STDMETHODIMP CKzqQuorEngine::CopyAudioSamples(IKzAudioSamples* source, IKzAudioSamples* destination,
                                              ULONG engineIndex)
{
    return m_oCopyEngineManager.CopyAudioSamples(source, destination, engineIndex);
}

STDMETHODIMP CKzqQuorEngine::CopyAudioSamplesMonoToStereo(IKzAudioSamples* firstSource, IKzAudioSamples* secondSource,
                                                          IKzAudioSamples* destination, ULONG engineIndex)
{
    return m_oCopyEngineManager.CopyAudioSamplesMonoToStereo(firstSource, secondSource, destination, engineIndex);
}

STDMETHODIMP CKzqQuorEngine::CopyAudioSamplesStereoToMono(IKzAudioSamples* source, IKzAudioSamples* firstDestination,
                                                          IKzAudioSamples* secondDestination, ULONG engineIndex)
{
    return m_oCopyEngineManager.CopyAudioSamplesStereoToMono(source, firstDestination, secondDestination,
                                                             engineIndex);
}

STDMETHODIMP CKzqQuorEngine::CopyAudioSamplesMonoToMux(IKzAudioSamples* const* sources, ULONG sourceCount,
                                                       IKzAudioSamples* destination, const SKzaVolumeRamp* ramps,
                                                       ULONG rampCount, ULONG engineIndex)
{
    return m_oCopyEngineManager.CopyAudioSamplesMonoToMux(sources, sourceCount, destination, ramps, rampCount,
                                                          engineIndex);
}

STDMETHODIMP CKzqQuorEngine::CopyAudioSamplesStereoToMux(IKzAudioSamples* const* sources, ULONG sourceCount,
                                                         IKzAudioSamples* destination, const SKzaVolumeRamp* ramps,
                                                         ULONG rampCount, ULONG engineIndex)
{
    return m_oCopyEngineManager.CopyAudioSamplesStereoToMux(sources, sourceCount, destination, ramps, rampCount,
                                                            engineIndex);
}

STDMETHODIMP CKzqQuorEngine::CopyAudioSamplesMuxToMono(IKzAudioSamples* source, IKzAudioSamples* const* destinations,
                                                       ULONG destinationCount, const SKzaVolumeRamp* ramps,
                                                       ULONG rampCount, ULONG engineIndex)
{
    return m_oCopyEngineManager.CopyAudioSamplesMuxToMono(source, destinations, destinationCount, ramps, rampCount,
                                                          engineIndex);
}

STDMETHODIMP CKzqQuorEngine::CopyAudioSamplesMuxToStereo(IKzAudioSamples* source, IKzAudioSamples* const* destinations,
                                                         ULONG destinationCount, const SKzaVolumeRamp* ramps,
                                                         ULONG rampCount, ULONG engineIndex)
{
    return m_oCopyEngineManager.CopyAudioSamplesMuxToStereo(source, destinations, destinationCount, ramps, rampCount,
                                                            engineIndex);
}

STDMETHODIMP CKzqQuorEngine::CopySurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                         IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle,
                                         ULONG option1, ULONG option2)
{
    return m_oCopyEngineManager.CopySurface(source, sourceRectangle, destination, destinationRectangle, option1,
                                            option2);
}

STDMETHODIMP CKzqQuorEngine::UpscaleSurfaceDefault(IKzSurface* source, ULONG mode, IKzSurface* destination,
                                                   ULONG secondValue, ULONG* thirdValue)
{
    return UpscaleSurface(source, mode, destination, secondValue, thirdValue, 0);
}

// The upscale runs through the software scaler effect, which comes with the effects.
STDMETHODIMP CKzqQuorEngine::UpscaleSurface(IKzSurface* source, ULONG, IKzSurface* destination, ULONG, ULONG*, LONG)
{
    CompleteSource(source);
    CompleteDestination(destination, KZ_E_NOT_IMPLEMENTED);
    return KZ_E_NOT_IMPLEMENTED;
}

STDMETHODIMP CKzqQuorEngine::ScaleSurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                          ULONG parameter1, IKzSurface* destination,
                                          const SKzSurfaceRectangle* destinationRectangle, ULONG parameter2,
                                          ULONG parameter3, const ULONG* values, ULONG parameter4)
{
    return m_oCopyEngineManager.ScaleSurface(source, sourceRectangle, parameter1, destination, destinationRectangle,
                                             parameter2, parameter3, values, parameter4);
}

STDMETHODIMP CKzqQuorEngine::ScaleSurfaceWithPolarity(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                                      IKzSurface* destination,
                                                      const SKzSurfaceRectangle* destinationRectangle,
                                                      const ULONG* values, ULONG parameter1, ULONG parameter2,
                                                      ULONG parameter3, ULONG parameter4)
{
    return m_oCopyEngineManager.ScaleSurfaceWithPolarity(source, sourceRectangle, destination, destinationRectangle,
                                                         values, parameter1, parameter2, parameter3, parameter4);
}

STDMETHODIMP CKzqQuorEngine::DeinterlaceSurface(IKzSurface* firstSource, IKzSurface* secondSource, ULONG parameter1,
                                                IKzSurface* destination, ULONG parameter2, IUnknown* context,
                                                ULONG mode, ULONG parameter3)
{
    return m_oCopyEngineManager.DeinterlaceSurface(firstSource, secondSource, parameter1, destination, parameter2,
                                                   context, mode, parameter3);
}

STDMETHODIMP CKzqQuorEngine::CombineVideoAndKeySurfacesDefault(IKzSurface* videoSource, IKzSurface* keySource,
                                                               IKzSurface* destination, ULONG option)
{
    return CombineVideoAndKeySurfaces(videoSource, keySource, destination, option, 0);
}

STDMETHODIMP CKzqQuorEngine::ExtractVideoAndKeySurfaces(IKzSurface* source, IKzSurface* videoDestination,
                                                        IKzSurface* keyDestination, ULONG option)
{
    return m_oCopyEngineManager.ExtractVideoAndKeySurfaces(source, videoDestination, keyDestination, option);
}

STDMETHODIMP CKzqQuorEngine::DuplicateAudioSamples(IKzAudioSamples* source, ULONG sourceOffset,
                                                   IKzAudioSamples* destination, ULONG destinationOffset, ULONG length,
                                                   ULONG engineIndex)
{
    return m_oCopyEngineManager.DuplicateAudioSamples(source, sourceOffset, destination, destinationOffset, length,
                                                      engineIndex);
}

STDMETHODIMP CKzqQuorEngine::SetConversionOptions(const SKzConversionOptions* options)
{
    return m_oCopyEngineManager.SetConversionOptions(options);
}

STDMETHODIMP CKzqQuorEngine::CombineVideoAndKeySurfaces(IKzSurface* videoSource, IKzSurface* keySource,
                                                        IKzSurface* destination, ULONG option, BYTE flag)
{
    return m_oCopyEngineManager.CombineVideoAndKeySurfaces(videoSource, keySource, destination, option, flag);
}

STDMETHODIMP CKzqQuorEngine::CreateAudioResampler(const SKzAudioSamplesFormat* sourceFormat,
                                                  const SKzAudioSamplesFormat* destinationFormat, IUnknown** resampler,
                                                  ULONG engineIndex)
{
    return m_oCopyEngineManager.CreateAudioResampler(sourceFormat, destinationFormat, resampler, engineIndex);
}

STDMETHODIMP CKzqQuorEngine::ProcessAudioResampler(IKzAudioSamples* source, IKzAudioSamples* destination, LONG mode,
                                                   IUnknown* resampler, ULONG engineIndex)
{
    return m_oCopyEngineManager.ProcessAudioResampler(source, destination, mode, resampler, engineIndex);
}

// ---- Operations of neighbours that come later ----
// The de-interlacer context, codec abstractors, effects, file readers and writers, the
// audio computations, work contents, IEEE 1394, transport streams, the miscellaneous
// driver's memory requests, synchronous buffer engines, shared thread pools, the GPU
// hand-over and the processing threads.

STDMETHODIMP CKzqQuorEngine::CreateDeInterlacerContext(IUnknown**)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::CreateCodecAbstractor(const CLSID*, IUnknown**)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::CreateCodecAbstractorEx(const CLSID*, IUnknown**)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::CreateEffect(const CLSID*, IKzEffect**)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::CreateQuorWriter(IUnknown**)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::CreateQuorReader(IUnknown**)
{
    return KZ_E_NOT_IMPLEMENTED;
}

STDMETHODIMP CKzqQuorEngine::GetAudioBytesPerPicture(const SKzCreateAudioSamplesDescription*,
                                                     const SKzResolutionDescription*, ULONG*, ULONG*)
{
    return KZ_E_NOT_IMPLEMENTED;
}

STDMETHODIMP CKzqQuorEngine::GetSurfaceBufferSize(const SKzCreateSurfaceDescription*, ULONG*)
{
    return KZ_E_NOT_IMPLEMENTED;
}

STDMETHODIMP CKzqQuorEngine::GetWorkAudioSamples(ULONG, ULONG, IKzAudioSamples**)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::GetWorkSurface(ULONG, ULONG, IKzSurface**)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::GetWorkSurfaceCount(ULONG, ULONG*)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::ReleaseWorkAudioSamples(IKzAudioSamples*)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::ReleaseWorkSurface(IKzSurface*)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::CreateQuor1394Reader(IUnknown*, ULONG, IUnknown**)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::CreateQuor1394Writer(IUnknown*, ULONG, IUnknown**)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::CreateMediaReader(IUnknown**)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::CreateMediaWriter(IUnknown**)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::CreateTSEncoder(IUnknown**)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::CreateMPEG2TSMuxer(IUnknown**)
{
    return KZ_E_NOT_IMPLEMENTED;
}

STDMETHODIMP CKzqQuorEngine::GetDeviceDescription(REFGUID, ULONG, SKzqDeviceDescription*)
{
    return KZ_E_NOT_IMPLEMENTED;
}

STDMETHODIMP CKzqQuorEngine::GetDeviceCount(REFGUID, ULONG*)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::LockMemory(void*, ULONG, ULONGLONG*)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::UnlockMemory(ULONGLONG)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::MapLockedMemory(ULONGLONG, ULONG*, void**)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::GetPhysicalAddress(void*, ULONGLONG*)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::RegisterProcessMemory(void*, ULONG)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::UnregisterProcessMemory(void*, ULONG)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::GetSyncBufferEngine(IUnknown**, ULONG)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::CheckLookupSurface(ULONG, ULONG, ULONG)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::GetSharedThreadPool(IKzSharedThreadPool**, ULONG)
{
    return KZ_E_NOT_IMPLEMENTED;
}

STDMETHODIMP CKzqQuorEngine::GetThreadPriorityLists(SKzThreadPriorityList*, SKzThreadPriorityList*,
                                                    SKzThreadPriorityList*)
{
    return KZ_E_NOT_IMPLEMENTED;
}

STDMETHODIMP CKzqQuorEngine::AcquireGpu()
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::ReleaseGpu()
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::SetResolution(const SKzResolutionDescription*)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::GetProcessingThreads(ULONG*, ULONG*)
{
    return KZ_E_NOT_IMPLEMENTED;
}
