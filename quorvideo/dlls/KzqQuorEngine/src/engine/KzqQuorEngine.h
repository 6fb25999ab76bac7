// The engine object: the hub that clients and every component reach through
// IKzQuorEngine. Built for one hardware profile, it registers in the machine-wide engine
// list, opens the driver manager of the profile (the kernel driver manager for the board's
// drivers; the software driver manager on the profile without them, and for a helper
// engine whose board drivers cannot be opened), takes its thread-priority lists, its
// processing threads and their processors from the creation record, keeps the pool of
// surface containers, the copy engines and the optional extension, and creates surfaces,
// audio samples, effects and de-interlacer contexts for its clients. Its last release
// tears everything down in the reverse order and leaves the engine list.
//
// The component manager creates and holds every component of the profile; the engine's
// getters hand them out. The work-surface managers and the codec and effect enumerators
// come with later work: their members stay empty, their construction and teardown steps
// are kept in place, and the operations of neighbours not built yet (codec abstractors,
// file readers and writers, IEEE 1394, transport streams, work contents) answer
// KZ_E_NOT_IMPLEMENTED.
#pragma once

#include <mutex>

#include <IKzEffect.h>
#include <IKzQuorEngine.h>
#include <IKzQuorEngineCreator.h>
#include <IKzQuorEngineExtension.h>
#include <IKzqKernelDriverManager.h>
#include <KzSmartPtr.h>
#include <KzUnknown.h>

#include "copyengines/KzqCopyEngineManager.h"
#include "engine/KzqEngineThreadSettings.h"
#include "enginelist/KzqAutoEngineListManager.h"

class CKzPoolManager;
// Members that later work fills; each stays null until its class exists.
class CKzqWorkSurfaceManager;
class CKzqWorkAudioSamplesManager;
class CKzqQuorComponentManager;
class CKzqEffectEnumerator;
class CKzqCodecEnumerator;
class CKzqVideoCodecEnumerator;
class CKzqAudioCodecEnumerator;

class CKzqQuorEngine : public CKzLightUnknown, public IKzqQuorEngineInternal
{
public:
    // Builds the engine for the creation record; the creator (or null) is kept with one
    // reference, taken by the caller before construction and released at teardown. The
    // object always exists afterwards; a negative *result tells the caller to release it.
    CKzqQuorEngine(const SKzQuorEngineCreationDescription* description, IKzQuorEngineCreator* creator, bool serializers,
                   HRESULT* result);
    CKzqQuorEngine(const CKzqQuorEngine&) = delete;
    CKzqQuorEngine& operator=(const CKzqQuorEngine&) = delete;

    KZ_DECLARE_IUNKNOWN
    // IKzQuorEngine, IKzQuorEnginePrivate and IKzqQuorEngineInternal give the engine's
    // table; IKzProcessorSerializer gives what GetProcessorSerializer gives.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP ApplyVolume(IKzAudioSamples* source, IKzAudioSamples* destination, const SKzaVolumeRamp* ramps,
                             ULONG rampCount, ULONG engineIndex) override;
    STDMETHODIMP CopyAudioSamples(IKzAudioSamples* source, IKzAudioSamples* destination, ULONG engineIndex) override;
    STDMETHODIMP CopyAudioSamplesMonoToStereo(IKzAudioSamples* firstSource, IKzAudioSamples* secondSource,
                                              IKzAudioSamples* destination, ULONG engineIndex) override;
    STDMETHODIMP CopyAudioSamplesStereoToMono(IKzAudioSamples* source, IKzAudioSamples* firstDestination,
                                              IKzAudioSamples* secondDestination, ULONG engineIndex) override;
    STDMETHODIMP CopyAudioSamplesMonoToMux(IKzAudioSamples* const* sources, ULONG sourceCount,
                                           IKzAudioSamples* destination, const SKzaVolumeRamp* ramps, ULONG rampCount,
                                           ULONG engineIndex) override;
    STDMETHODIMP CopyAudioSamplesStereoToMux(IKzAudioSamples* const* sources, ULONG sourceCount,
                                             IKzAudioSamples* destination, const SKzaVolumeRamp* ramps, ULONG rampCount,
                                             ULONG engineIndex) override;
    STDMETHODIMP CopyAudioSamplesMuxToMono(IKzAudioSamples* source, IKzAudioSamples* const* destinations,
                                           ULONG destinationCount, const SKzaVolumeRamp* ramps, ULONG rampCount,
                                           ULONG engineIndex) override;
    STDMETHODIMP CopyAudioSamplesMuxToStereo(IKzAudioSamples* source, IKzAudioSamples* const* destinations,
                                             ULONG destinationCount, const SKzaVolumeRamp* ramps, ULONG rampCount,
                                             ULONG engineIndex) override;
    STDMETHODIMP CopySurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, IKzSurface* destination,
                             const SKzSurfaceRectangle* destinationRectangle, ULONG option1, ULONG option2) override;
    STDMETHODIMP UpscaleSurfaceDefault(IKzSurface* source, ULONG mode, IKzSurface* destination, ULONG secondValue,
                                       ULONG* thirdValue) override;
    STDMETHODIMP UpscaleSurface(IKzSurface* source, ULONG mode, IKzSurface* destination, ULONG secondValue,
                                ULONG* thirdValue, LONG last) override;
    STDMETHODIMP ScaleSurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, ULONG parameter1,
                              IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle,
                              ULONG parameter2, ULONG parameter3, const ULONG* values, ULONG parameter4) override;
    STDMETHODIMP ScaleSurfaceWithPolarity(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                          IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle,
                                          const ULONG* values, ULONG parameter1, ULONG parameter2, ULONG parameter3,
                                          ULONG parameter4) override;
    STDMETHODIMP DeinterlaceSurface(IKzSurface* firstSource, IKzSurface* secondSource, ULONG parameter1,
                                    IKzSurface* destination, ULONG parameter2, IUnknown* context, ULONG mode,
                                    ULONG parameter3) override;
    STDMETHODIMP CreateDeInterlacerContext(IUnknown** context) override;
    STDMETHODIMP CombineVideoAndKeySurfacesDefault(IKzSurface* videoSource, IKzSurface* keySource,
                                                   IKzSurface* destination, ULONG option) override;
    STDMETHODIMP ExtractVideoAndKeySurfaces(IKzSurface* source, IKzSurface* videoDestination,
                                            IKzSurface* keyDestination, ULONG option) override;
    STDMETHODIMP CreateCodecAbstractor(const CLSID* codecClass, IUnknown** abstractor) override;
    STDMETHODIMP CreateCodecAbstractorEx(const CLSID* codecClass, IUnknown** abstractor) override;
    STDMETHODIMP CreateEffect(const CLSID* effectClass, IKzEffect** effect) override;
    STDMETHODIMP CreateQuorWriter(IUnknown** writer) override;
    STDMETHODIMP CreateQuorReader(IUnknown** reader) override;
    STDMETHODIMP CreateAudioSamples(const SKzCreateAudioSamplesDescription* description,
                                    IKzAudioSamples** audioSamples) override;
    STDMETHODIMP CreateAudioSamplesAlias(IKzAudioSamples** audioSamples) override;
    STDMETHODIMP CreateAudioSamplesForUserBuffer(IKzAudioSamples** audioSamples) override;
    STDMETHODIMP CreateSurface(const SKzCreateSurfaceDescription* description, IKzSurface** surface) override;
    STDMETHODIMP CreateSurfaceWithScanMode(const SKzCreateSurfaceDescription* description, ULONG scanMode,
                                           IKzSurface** surface) override;
    STDMETHODIMP CreateSurfaceWithBufferSize(const SKzCreateSurfaceDescription* description, LONG bufferSize,
                                             ULONG scanMode, IKzSurface** surface) override;
    STDMETHODIMP CreateSurfaceAlias(IKzSurface** surface) override;
    STDMETHODIMP GetSurfaceContainer(IKzContainer** container) override;
    STDMETHODIMP CreateSurfaceForUserBuffer(IKzSurface** surface) override;
    STDMETHODIMP CreateSurfaceForUserBufferWithScanMode(ULONG scanMode, IKzSurface** surface) override;
    STDMETHODIMP CreateAVContentPoolManager(ULONG waitThreadPriority, IKzAVContentCompletionObserver* observer,
                                            LPCWSTR name, IKzAVContentPoolManager** pool) override;
    STDMETHODIMP DuplicateAudioSamples(IKzAudioSamples* source, ULONG sourceOffset, IKzAudioSamples* destination,
                                       ULONG destinationOffset, ULONG length, ULONG engineIndex) override;
    STDMETHODIMP GetAudioMixer(IKzAudioMixer** audioMixer) override;
    STDMETHODIMP GetAudioBytesPerPicture(const SKzCreateAudioSamplesDescription* description,
                                         const SKzResolutionDescription* resolution, ULONG* maximum,
                                         ULONG* minimum) override;
    STDMETHODIMP GetClock(IKzClock** clock) override;
    STDMETHODIMP GetCompositor(IKzCompositor** compositor) override;
    STDMETHODIMP GetDVAudio(IKzDVAudio** dvAudio) override;
    STDMETHODIMP GetFrameProperties(IKzFrameProperties** frameProperties) override;
    STDMETHODIMP GetProfileInfo(SKzHardwareProfileInformation* information) override;
    STDMETHODIMP Get3DDevice(IKzQuor3DDevice** device) override;
    STDMETHODIMP GetHardwareInformation(IKzHardwareInformation** information) override;
    STDMETHODIMP GetInputOutputIndependent(IKzInputOutputIndependent** inputOutput) override;
    STDMETHODIMP GetInputOutput(IKzInputOutput** inputOutput) override;
    STDMETHODIMP GetPlayListCreator(IKzPlayListCreator** creator) override;
    STDMETHODIMP GetSlowMotion(IKzSlowMotion** slowMotion) override;
    STDMETHODIMP GetSurfaceBufferSize(const SKzCreateSurfaceDescription* description, ULONG* size) override;
    STDMETHODIMP GetWorkAudioSamples(ULONG type, ULONG instance, IKzAudioSamples** audioSamples) override;
    STDMETHODIMP GetWorkSurface(ULONG type, ULONG instance, IKzSurface** surface) override;
    STDMETHODIMP GetWorkSurfaceCount(ULONG type, ULONG* count) override;
    STDMETHODIMP GetGlentHD(IKzGlentHD** scaler) override;
    STDMETHODIMP ReleaseWorkAudioSamples(IKzAudioSamples* audioSamples) override;
    STDMETHODIMP ReleaseWorkSurface(IKzSurface* surface) override;
    STDMETHODIMP SetConversionOptions(const SKzConversionOptions* options) override;
    STDMETHODIMP SetRealTimeThreadPriority(ULONG level) override;
    STDMETHODIMP CreateQuor1394Reader(IUnknown* argument, ULONG value, IUnknown** reader) override;
    STDMETHODIMP CreateQuor1394Writer(IUnknown* argument, ULONG value, IUnknown** writer) override;
    STDMETHODIMP GetKavuControl(IKzKavuControl** control) override;
    STDMETHODIMP_(BOOL) SetEvent(HANDLE event) override;
    STDMETHODIMP_(BOOL) ResetEvent(HANDLE event) override;
    STDMETHODIMP_(HANDLE) OpenEvent(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name) override;
    STDMETHODIMP_(BOOL) CloseHandle(HANDLE object) override;
    STDMETHODIMP_(HANDLE)
    CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name) override;
    STDMETHODIMP_(DWORD) WaitForSingleObject(HANDLE object, DWORD milliseconds) override;
    STDMETHODIMP_(DWORD) WaitForObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) override;
    STDMETHODIMP GetDisplayManager(IKzDisplayManager** displayManager) override;
    STDMETHODIMP CombineVideoAndKeySurfaces(IKzSurface* videoSource, IKzSurface* keySource, IKzSurface* destination,
                                            ULONG option, BYTE flag) override;
    STDMETHODIMP GetIPInputOutput(IKzIPInputOutput** inputOutput) override;
    STDMETHODIMP GetVancPacketExtractor(IKzVancPacketExtractor** extractor) override;
    STDMETHODIMP GetVancPacketInserter(IKzVancPacketInserter** inserter) override;
    STDMETHODIMP GetVancRadudirer(IKzVancRadudirer** radudirer) override;
    STDMETHODIMP CreateMediaReader(IUnknown** reader) override;
    STDMETHODIMP CreateMediaWriter(IUnknown** writer) override;
    STDMETHODIMP CreateTSEncoder(IUnknown** encoder) override;
    STDMETHODIMP CreateMPEG2TSMuxer(IUnknown** muxer) override;
    STDMETHODIMP GetDeviceDescription(REFGUID interfaceClass, ULONG index, SKzqDeviceDescription* description) override;
    STDMETHODIMP GetDeviceCount(REFGUID interfaceClass, ULONG* count) override;
    STDMETHODIMP LockMemory(void* address, ULONG size, ULONGLONG* handle) override;
    STDMETHODIMP UnlockMemory(ULONGLONG handle) override;
    STDMETHODIMP MapLockedMemory(ULONGLONG handle, ULONG* value, void** pointer) override;
    STDMETHODIMP GetPhysicalAddress(void* address, ULONGLONG* physicalAddress) override;
    STDMETHODIMP RegisterProcessMemory(void* pointer, ULONG value) override;
    STDMETHODIMP UnregisterProcessMemory(void* pointer, ULONG value) override;
    STDMETHODIMP GetProcessorSerializer(IKzProcessorSerializer** serializer) override;
    STDMETHODIMP GetProcessorSerializerAssistant(IKzProcessorSerializer2** assistant) override;
    STDMETHODIMP GetProcessorSerializerBase(IKzProcessorSerializer** serializer) override;
    STDMETHODIMP GetSyncBufferEngine(IUnknown** engine, ULONG index) override;
    STDMETHODIMP CheckLookupSurface(ULONG first, ULONG second, ULONG third) override;
    STDMETHODIMP GetSharedThreadPool(IKzSharedThreadPool** pool, ULONG index) override;
    STDMETHODIMP GetThreadPriorityLists(SKzThreadPriorityList* list1, SKzThreadPriorityList* list2,
                                        SKzThreadPriorityList* list3) override;
    STDMETHODIMP AcquireGpu() override;
    STDMETHODIMP ReleaseGpu() override;
    STDMETHODIMP SetResolution(const SKzResolutionDescription* resolution) override;
    STDMETHODIMP CreateSurfaceForOnBoardBuffer(ULONG scanMode, IKzSurface** surface) override;
    STDMETHODIMP GetProcessingThreads(ULONG* count, ULONG* mask) override;
    STDMETHODIMP CreateAudioResampler(const SKzAudioSamplesFormat* sourceFormat,
                                      const SKzAudioSamplesFormat* destinationFormat, IUnknown** resampler,
                                      ULONG engineIndex) override;
    STDMETHODIMP ProcessAudioResampler(IKzAudioSamples* source, IKzAudioSamples* destination, LONG mode,
                                       IUnknown* resampler, ULONG engineIndex) override;
    STDMETHODIMP GetBoardConfiguration(IKzBoardConfiguration** configuration) override;
    STDMETHODIMP GetAudioSamplesEngine(IKzAudioSamplesEngine** engine) override;
    STDMETHODIMP GetHostBufferEngine(IKzHostBufferEngine** engine) override;
    STDMETHODIMP GetKernelDriverManager(IKzqKernelDriverManager** driverManager) override;

    // What the engine decided at construction, for its components and for the tests.
    // Whether the engine wants a 3D device: a profile with a GPU or effects card whose GPU
    // no other engine holds.
    bool WantsGpu() const { return m_bWantsGpu; }
    // The engine id that the engine list gave (0xFFFFFFFF for profiles it does not list).
    ULONG GetEngineId() const { return m_oEngineList.GetEngineId(); }

private:
    // The engine is destroyed through its last release only.
    ~CKzqQuorEngine() override;

    HRESULT Construct(const SKzQuorEngineCreationDescription* description);
    HRESULT CreateDriverManager();
    template <class TManager>
    HRESULT CreateDriverManagerOf();
    HRESULT TakePriorityLists(const SKzQuorEngineCreationDescription& description);
    HRESULT CreateSurfaceContainerPool();
    HRESULT CreateWorkManagers();
    void DecideGpu();
    HRESULT TakeProcessingThreads(const SKzQuorEngineCreationDescription& description);
    HRESULT CreateComponents();
    // The component manager's GPU components, rebuilt when the engine takes the GPU and
    // given up with it.
    HRESULT RecreateGpuComponents();
    HRESULT ReleaseGpuComponents();
    // The object of the IEEE 1394 control factory that the engine's query hands out.
    HRESULT GetQuor1394ControlObject(void** object);
    HRESULT CreateEnumerators();
    // A new copy of one of the four enumerators for its identifier; E_NOINTERFACE for any
    // other identifier.
    HRESULT QueryEnumerator(REFIID riid, void** ppv);
    void CreateExtension();
    // The teardown steps of the members that later work brings.
    void DestroyEnumerators();
    void DestroyComponentManager();
    void DestroyWorkManagers();

    // A surface or audio samples of the kind, handed out with the creation reference; a
    // construction that reports a failure is destroyed and its result returned.
    HRESULT BuildSurface(ULONG kind, const SKzCreateSurfaceDescription* description, ULONG scanMode, LONG bufferSize,
                         IKzSurface** surface);
    HRESULT BuildAudioSamples(ULONG kind, const SKzCreateAudioSamplesDescription* description,
                              IKzAudioSamples** audioSamples);
    // The checks of every create-surface operation with a description.
    static HRESULT CheckSurfaceDescription(const SKzCreateSurfaceDescription* description, ULONG scanMode,
                                           IKzSurface** surface);
    // The upscale effect with its settings pool, made on first use, and a settings object
    // set for this run, both handed out with a reference.
    HRESULT PrepareUpscale(ULONG mode, ULONG secondValue, ULONG thirdValue, IKzEffect** effect,
                           IKzEffectSettings** settings);
    // One request to the miscellaneous driver through the driver manager.
    HRESULT MiscellaneousRequest(ULONG controlCode, void* input, ULONG inputSize, void* output, ULONG outputSize);
    // Audio engines are addressed by an index into the engine's first priority list (one
    // audio and host buffer engine per entry).
    bool IsEngineIndex(ULONG engineIndex) const { return engineIndex < m_asPriorityLists[0].sList.ulCount; }

    ULONG ProfileType() const { return m_sProfileInformation.sHeader.ulProfileType; }
    ULONG DefaultScanMode() const { return m_sProfileInformation.sResolution.ulScanMode; }
    IKzQuorEngine* Engine() { return static_cast<IKzQuorEngine*>(this); }

    // Declared first: the registration is undone last, after everything else is gone.
    CKzqAutoEngineListManager m_oEngineList;
    TKzSmartPtr<IKzqKernelDriverManager> m_pDriverManager;
    SKzHardwareProfileInformation m_sProfileInformation;
    CKzqWorkSurfaceManager* m_pWorkSurfaceManager;
    CKzqWorkAudioSamplesManager* m_pWorkAudioSamplesManager;
    CKzqQuorComponentManager* m_pComponentManager;
    CKzqCopyEngineManager m_oCopyEngineManager;
    CKzqEffectEnumerator* m_pEffectEnumerator;
    CKzqCodecEnumerator* m_pCodecEnumerator;
    CKzqVideoCodecEnumerator* m_pVideoCodecEnumerator;
    CKzqAudioCodecEnumerator* m_pAudioCodecEnumerator;
    IKzQuorEngineCreator* m_pCreator;
    CKzPoolManager* m_pSurfaceContainerPool;
    IKzQuorEngineExtension* m_pExtension;
    // Lists 1, 2 and 3 with their storage.
    SKzqPriorityListStorage m_asPriorityLists[KZQ_PRIORITY_LIST_COUNT];
    // Whether the engine's components include processor serializers.
    bool m_bSerializers;
    bool m_bWantsGpu;
    // The upscale effect's cache; the lock keeps two first uses from making it twice.
    std::mutex m_oUpscaleLock;
    TKzSmartPtr<IKzEffect> m_pUpscaleEffect;
    TKzSmartPtr<IKzEffectSettingsPool> m_pUpscaleSettingsPool;
    TKzSmartPtr<IKzEffectSettings> m_pUpscaleSettings;
    TKzSmartPtr<IUnknown> m_pClipFactory;
    ULONG m_ulProcessingThreads;
    ULONG m_ulAffinityMask;
};
