// The engine's component manager: creates the components of the engine's profile by class
// identifier in a fixed order, each given the engine and one of its thread-priority lists,
// holds them and hands them out. A required component that cannot be made ends the
// creation with its own "not present" code; an optional one leaves its member empty and
// its getter answers KZ_E_DEVICE_NOT_PRESENT. It also keeps the engine's shared thread
// pools (one per requested priority, made on demand) and the synchronous buffer engine
// creator.
//
// The compositor and the 3D device change after construction (the engine giving up or
// taking back the GPU) while other threads read them, and the pool array grows while
// others search it: each has a lock of its own.
#pragma once

#include <mutex>
#include <vector>

#include <IKzAudioMixer.h>
#include <IKzAudioSamplesEngine.h>
#include <IKzBoardConfiguration.h>
#include <IKzClock.h>
#include <IKzCompositor.h>
#include <IKzDVAudio.h>
#include <IKzDisplayManager.h>
#include <IKzGlentHD.h>
#include <IKzHardwareInformation.h>
#include <IKzHostBufferEngine.h>
#include <IKzIPInputOutput.h>
#include <IKzInputOutput.h>
#include <IKzKavuControl.h>
#include <IKzPlayListCreator.h>
#include <IKzProcessorSerializer.h>
#include <IKzQuor1394ControlFactory.h>
#include <IKzQuor3DDevice.h>
#include <IKzQuorEngine.h>
#include <IKzSharedThreadPool.h>
#include <IKzSlowMotion.h>
#include <IKzVancPacketExtractor.h>
#include <IKzVancPacketInserter.h>
#include <IKzVancRadudirer.h>
#include <KzQuorEngineRecords.h>
#include <KzSmartPtr.h>

class CKzqSyncBufferEngineCreator;

class CKzqQuorComponentManager
{
public:
    CKzqQuorComponentManager();
    virtual ~CKzqQuorComponentManager();
    CKzqQuorComponentManager(const CKzqQuorComponentManager&) = delete;
    CKzqQuorComponentManager& operator=(const CKzqQuorComponentManager&) = delete;

    // Creates every component of the engine's profile. lists points at the engine's list 1
    // with its list 2 in the record after it; list3 is the engine's third list. Null
    // arguments give KZ_E_INVALID_PARAMETER. Called once.
    HRESULT SetEngine(IKzQuorEngine* engine, bool serializers, const SKzThreadPriorityList* lists,
                      const SKzThreadPriorityList* list3, bool wants3DDevice);
    // The 3D device of the profile, replacing the one held; KZ_E_QUOR3D_DEVICE_NOT_PRESENT
    // without a device, else the creator's result.
    HRESULT CreateQuor3DDevice(bool serializers, const SKzThreadPriorityList* list1);
    // The compositor, replacing the one held; KZ_E_COMPOSITOR_NOT_PRESENT without one.
    HRESULT CreateCompositor(const SKzThreadPriorityList* list3);
    // When the engine takes the GPU: the compositor goes, the 3D device and the compositor
    // are made again; the compositor's result.
    HRESULT RecreateGpuComponents(bool serializers, const SKzThreadPriorityList* list1,
                                  const SKzThreadPriorityList* list3);
    // When the engine gives the GPU up: compositor and 3D device go, a compositor that
    // renders without the GPU is made; its result.
    HRESULT ReleaseGpuComponents(const SKzThreadPriorityList* list3);

    // Getters: KZ_E_INVALID_PARAMETER for a null out pointer, KZ_E_DEVICE_NOT_PRESENT (the
    // board configuration: KZ_E_NOT_SUPPORTED) with null stored when the component is
    // absent, else the component with a new reference.
    HRESULT GetHostBufferEngine(IKzHostBufferEngine** out) const;
    HRESULT GetSlowMotion(IKzSlowMotion** out) const;
    HRESULT GetVancPacketExtractor(IKzVancPacketExtractor** out) const;
    HRESULT GetVancPacketInserter(IKzVancPacketInserter** out) const;
    HRESULT GetVancRadudirer(IKzVancRadudirer** out) const;
    HRESULT GetDVAudio(IKzDVAudio** out) const;
    HRESULT GetFrameProperties(IKzFrameProperties** out) const;
    HRESULT GetAudioSamplesEngine(IKzAudioSamplesEngine** out) const;
    HRESULT GetClock(IKzClock** out) const;
    HRESULT GetCompositor(IKzCompositor** out);
    HRESULT GetAudioMixer(IKzAudioMixer** out) const;
    HRESULT GetQuor3DDevice(IKzQuor3DDevice** out);
    HRESULT GetHardwareInformation(IKzHardwareInformation** out) const;
    HRESULT GetInputOutput(IKzInputOutput** out) const;
    HRESULT GetInputOutputIndependent(IKzInputOutputIndependent** out) const;
    HRESULT GetGlentHD(IKzGlentHD** out) const;
    HRESULT GetProcessorSerializer(IKzProcessorSerializer** out) const;
    HRESULT GetProcessorSerializerBase(IKzProcessorSerializer** out) const;
    HRESULT GetProcessorSerializerAssistant(IKzProcessorSerializer2** out) const;
    HRESULT GetPlayListCreator(IKzPlayListCreator** out) const;
    HRESULT GetQuor1394ControlFactory(IKzQuor1394ControlFactory** out) const;
    HRESULT GetKavuControl(IKzKavuControl** out) const;
    HRESULT GetDisplayManager(IKzDisplayManager** out) const;
    HRESULT GetIPInputOutput(IKzIPInputOutput** out) const;
    HRESULT GetBoardConfiguration(IKzBoardConfiguration** out) const;
    // KZ_E_FAIL without a creator, else the creator's engine of that index.
    HRESULT GetSyncBufferEngine(IUnknown** out, ULONG index) const;
    // The object the IEEE 1394 control factory hands out for the engine's query;
    // KZ_E_DEVICE_NOT_PRESENT with null stored without a factory.
    HRESULT GetQuor1394ControlObject(IUnknown** out) const;
    // The pool of that priority, made on first request.
    HRESULT GetSharedThreadPool(IKzSharedThreadPool** out, ULONG index);

private:
    HRESULT FetchProfile(SKzHardwareProfileInformation* information) const;
    void CreateClock();
    HRESULT CreateSerializers(const SKzThreadPriorityList& list1);
    void CreateSyncBufferEngineCreator(const SKzThreadPriorityList& list3);
    HRESULT CreateHardwareInformation();
    void CreateVancComponents(const SKzThreadPriorityList& list3);
    HRESULT CreateKavuControl(const SKzHardwareProfileInformation& information);
    HRESULT CreateInputOutput(ULONG profileType);
    void CreateGlentHD();
    void CreateBoardConfiguration();
    void CreateIPInputOutput(const SKzThreadPriorityList& list1);
    void Trace(const char* function, const char* text) const;

    // In the order of their release, from the last to the first.
    TKzSmartPtr<IKzHostBufferEngine> m_pHostBufferEngine;
    TKzSmartPtr<IKzSlowMotion> m_pSlowMotion;
    TKzSmartPtr<IKzVancPacketExtractor> m_pVancPacketExtractor;
    TKzSmartPtr<IKzVancPacketInserter> m_pVancPacketInserter;
    TKzSmartPtr<IKzVancRadudirer> m_pVancRadudirer;
    TKzSmartPtr<IKzDVAudio> m_pDVAudio;
    TKzSmartPtr<IKzFrameProperties> m_pFrameProperties;
    TKzSmartPtr<IKzAudioSamplesEngine> m_pAudioSamplesEngine;
    TKzSmartPtr<IKzClock> m_pClock;
    TKzSmartPtr<IKzCompositor> m_pCompositor;
    TKzSmartPtr<IKzAudioMixer> m_pAudioMixer;
    TKzSmartPtr<IKzQuor3DDevice> m_p3DDevice;
    TKzSmartPtr<IKzHardwareInformation> m_pHardwareInformation;
    TKzSmartPtr<IKzInputOutput> m_pInputOutput;
    TKzSmartPtr<IKzInputOutputIndependent> m_pInputOutputIndependent;
    TKzSmartPtr<IKzGlentHD> m_pGlentHD;
    TKzSmartPtr<IKzProcessorSerializer> m_pProcessorSerializer;
    TKzSmartPtr<IKzProcessorSerializer> m_pProcessorSerializerBase;
    TKzSmartPtr<IKzProcessorSerializer2> m_pProcessorSerializerAssistant;
    TKzSmartPtr<IKzPlayListCreator> m_pPlayListCreator;
    TKzSmartPtr<IKzQuor1394ControlFactory> m_pQuor1394ControlFactory;
    TKzSmartPtr<IKzKavuControl> m_pKavuControl;
    TKzSmartPtr<IKzDisplayManager> m_pDisplayManager;
    TKzSmartPtr<IKzIPInputOutput> m_pIPInputOutput;
    TKzSmartPtr<IKzBoardConfiguration> m_pBoardConfiguration;
    std::vector<IKzSharedThreadPool*> m_apSharedThreadPools;
    CKzqSyncBufferEngineCreator* m_pSyncBufferEngineCreator;
    IKzQuorEngine* m_pEngine;

    // Guards the compositor and the 3D device.
    std::mutex m_oGpuLock;
    // Guards the shared thread pool array.
    std::mutex m_oPoolLock;
};
