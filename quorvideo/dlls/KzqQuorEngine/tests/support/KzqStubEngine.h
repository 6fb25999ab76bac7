// A stub engine for the engine's tests: every operation of IKzQuorEngine answers E_NOTIMPL
// (the Win32 event wrappers answer FALSE, null or 0). Every method is virtual, so a test
// engine derives from it and overrides only what its test needs.
#pragma once

#include <IKzQuorEngine.h>
#include <KzUnknown.h>

// Gives tests a full IKzQuorEngine without writing each operation. The bodies ignore their
// arguments and keep no state, so calls can come in any order and an override never has to call
// back into the stub. A pure virtual added to the interface leaves this class abstract until it
// gets a body here, and the override keyword turns a changed signature into a compile error.
class CKzqStubEngine : public IKzQuorEngine, public CKzLightUnknown
{
public:
    explicit CKzqStubEngine(const WCHAR* objectName);
    // Has to stay without a body here: where the ABI places the virtual table beside a class's
    // out-of-line virtual, an inline destructor would give each including file its own copy of the
    // table.
    ~CKzqStubEngine() override;

    KZ_DECLARE_IUNKNOWN

    STDMETHODIMP ApplyVolume(IKzAudioSamples*, IKzAudioSamples*, const SKzaVolumeRamp*, ULONG, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP CopyAudioSamples(IKzAudioSamples*, IKzAudioSamples*, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP CopyAudioSamplesMonoToStereo(IKzAudioSamples*, IKzAudioSamples*, IKzAudioSamples*, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP CopyAudioSamplesStereoToMono(IKzAudioSamples*, IKzAudioSamples*, IKzAudioSamples*, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP CopyAudioSamplesMonoToMux(IKzAudioSamples* const*, ULONG, IKzAudioSamples*, const SKzaVolumeRamp*, ULONG, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP CopyAudioSamplesStereoToMux(IKzAudioSamples* const*, ULONG, IKzAudioSamples*, const SKzaVolumeRamp*, ULONG, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP CopyAudioSamplesMuxToMono(IKzAudioSamples*, IKzAudioSamples* const*, ULONG, const SKzaVolumeRamp*, ULONG, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP CopyAudioSamplesMuxToStereo(IKzAudioSamples*, IKzAudioSamples* const*, ULONG, const SKzaVolumeRamp*, ULONG, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP CopySurface(IKzSurface*, const SKzSurfaceRectangle*, IKzSurface*, const SKzSurfaceRectangle*, ULONG, ULONG) override { return E_NOTIMPL; }
    // Neither this nor UpscaleSurface writes through its ULONG pointer; whatever the caller stored
    // there before the call is still there afterwards.
    STDMETHODIMP UpscaleSurfaceDefault(IKzSurface*, ULONG, IKzSurface*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP UpscaleSurface(IKzSurface*, ULONG, IKzSurface*, ULONG, ULONG*, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP ScaleSurface(IKzSurface*, const SKzSurfaceRectangle*, ULONG, IKzSurface*, const SKzSurfaceRectangle*, ULONG, ULONG, const ULONG*, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP ScaleSurfaceWithPolarity(IKzSurface*, const SKzSurfaceRectangle*, IKzSurface*, const SKzSurfaceRectangle*, const ULONG*, ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP DeinterlaceSurface(IKzSurface*, IKzSurface*, ULONG, IKzSurface*, ULONG, IUnknown*, ULONG, ULONG) override { return E_NOTIMPL; }
    // No context is created and the out pointer keeps its old value, so callers should start it at
    // null and test the HRESULT before they use or release it.
    STDMETHODIMP CreateDeInterlacerContext(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP CombineVideoAndKeySurfacesDefault(IKzSurface*, IKzSurface*, IKzSurface*, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP ExtractVideoAndKeySurfaces(IKzSurface*, IKzSurface*, IKzSurface*, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP CreateCodecAbstractor(const CLSID*, IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateCodecAbstractorEx(const CLSID*, IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateEffect(const CLSID*, IKzEffect**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateQuorWriter(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateQuorReader(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateAudioSamples(const SKzCreateAudioSamplesDescription*, IKzAudioSamples**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateAudioSamplesAlias(IKzAudioSamples**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateAudioSamplesForUserBuffer(IKzAudioSamples**) override { return E_NOTIMPL; }
    // Leaves the out pointer alone, unlike the engine, whose refused CreateSurface sets it to null
    // in KzqSurfaceEngineTest. A test that relies on that null has to override this method.
    STDMETHODIMP CreateSurface(const SKzCreateSurfaceDescription*, IKzSurface**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateSurfaceWithScanMode(const SKzCreateSurfaceDescription*, ULONG, IKzSurface**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateSurfaceWithBufferSize(const SKzCreateSurfaceDescription*, LONG, ULONG, IKzSurface**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateSurfaceAlias(IKzSurface**) override { return E_NOTIMPL; }
    STDMETHODIMP GetSurfaceContainer(IKzContainer**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateSurfaceForUserBuffer(IKzSurface**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateSurfaceForUserBufferWithScanMode(ULONG, IKzSurface**) override { return E_NOTIMPL; }
    // The observer is neither called nor kept, so a test that waits for a completion through it
    // has to override this.
    STDMETHODIMP CreateAVContentPoolManager(ULONG, IKzAVContentCompletionObserver*, LPCWSTR, IKzAVContentPoolManager**) override { return E_NOTIMPL; }
    STDMETHODIMP DuplicateAudioSamples(IKzAudioSamples*, ULONG, IKzAudioSamples*, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetAudioMixer(IKzAudioMixer**) override { return E_NOTIMPL; }
    STDMETHODIMP GetAudioBytesPerPicture(const SKzCreateAudioSamplesDescription*, const SKzResolutionDescription*, ULONG*, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetClock(IKzClock**) override { return E_NOTIMPL; }
    STDMETHODIMP GetCompositor(IKzCompositor**) override { return E_NOTIMPL; }
    STDMETHODIMP GetDVAudio(IKzDVAudio**) override { return E_NOTIMPL; }
    STDMETHODIMP GetFrameProperties(IKzFrameProperties**) override { return E_NOTIMPL; }
    // CKzqProfileStubEngine replaces this one; in a stub without an override of its own the record
    // stays unfilled.
    STDMETHODIMP GetProfileInfo(SKzHardwareProfileInformation*) override { return E_NOTIMPL; }
    STDMETHODIMP Get3DDevice(IKzQuor3DDevice**) override { return E_NOTIMPL; }
    STDMETHODIMP GetHardwareInformation(IKzHardwareInformation**) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputOutputIndependent(IKzInputOutputIndependent**) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputOutput(IKzInputOutput**) override { return E_NOTIMPL; }
    STDMETHODIMP GetPlayListCreator(IKzPlayListCreator**) override { return E_NOTIMPL; }
    STDMETHODIMP GetSlowMotion(IKzSlowMotion**) override { return E_NOTIMPL; }
    STDMETHODIMP GetSurfaceBufferSize(const SKzCreateSurfaceDescription*, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetWorkAudioSamples(ULONG, ULONG, IKzAudioSamples**) override { return E_NOTIMPL; }
    STDMETHODIMP GetWorkSurface(ULONG, ULONG, IKzSurface**) override { return E_NOTIMPL; }
    STDMETHODIMP GetWorkSurfaceCount(ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetGlentHD(IKzGlentHD**) override { return E_NOTIMPL; }
    // This and ReleaseWorkSurface drop no reference on what they are given, so the test still has
    // to release the object itself.
    STDMETHODIMP ReleaseWorkAudioSamples(IKzAudioSamples*) override { return E_NOTIMPL; }
    STDMETHODIMP ReleaseWorkSurface(IKzSurface*) override { return E_NOTIMPL; }
    STDMETHODIMP SetConversionOptions(const SKzConversionOptions*) override { return E_NOTIMPL; }
    STDMETHODIMP SetRealTimeThreadPriority(ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP CreateQuor1394Reader(IUnknown*, ULONG, IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateQuor1394Writer(IUnknown*, ULONG, IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP GetKavuControl(IKzKavuControl**) override { return E_NOTIMPL; }
    // There is no HRESULT to return here, so the empty braces give the type's zero value: FALSE,
    // the Win32 sign of failure. The event is not set.
    STDMETHODIMP_(BOOL) SetEvent(HANDLE) override { return {}; }
    STDMETHODIMP_(BOOL) ResetEvent(HANDLE) override { return {}; }
    // Null is what the Win32 call returns on failure. No last error is set, so a caller that asks
    // for one gets an older value.
    STDMETHODIMP_(HANDLE) OpenEvent(DWORD, BOOL, LPCSTR) override { return {}; }
    // Closes nothing: a real handle passed to the stub stays open, and its owner must close it
    // elsewhere.
    STDMETHODIMP_(BOOL) CloseHandle(HANDLE) override { return {}; }
    STDMETHODIMP_(HANDLE) CreateEvent(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR) override { return {}; }
    // Zero is WAIT_OBJECT_0 in Win32, so this reads as a wait that succeeded at once, not as a
    // failure or a time-out. Code that loops on the wait runs without ever blocking, and a test of
    // time-outs has to override it.
    STDMETHODIMP_(DWORD) WaitForSingleObject(HANDLE, DWORD) override { return {}; }
    // Zero means WAIT_OBJECT_0 here too: the first handle is signalled, or all of them when the
    // wait is for all, whatever the count and the time-out are.
    STDMETHODIMP_(DWORD) WaitForObjects(DWORD, const HANDLE*, BOOL, DWORD) override { return {}; }
    STDMETHODIMP GetDisplayManager(IKzDisplayManager**) override { return E_NOTIMPL; }
    STDMETHODIMP CombineVideoAndKeySurfaces(IKzSurface*, IKzSurface*, IKzSurface*, ULONG, BYTE) override { return E_NOTIMPL; }
    STDMETHODIMP GetIPInputOutput(IKzIPInputOutput**) override { return E_NOTIMPL; }
    STDMETHODIMP GetVancPacketExtractor(IKzVancPacketExtractor**) override { return E_NOTIMPL; }
    STDMETHODIMP GetVancPacketInserter(IKzVancPacketInserter**) override { return E_NOTIMPL; }
    STDMETHODIMP GetVancRadudirer(IKzVancRadudirer**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateMediaReader(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateMediaWriter(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateTSEncoder(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP CreateMPEG2TSMuxer(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP GetDeviceDescription(REFGUID, ULONG, SKzqDeviceDescription*) override { return E_NOTIMPL; }
    // The count is not written. A caller that loops over devices must check the HRESULT first, or
    // it runs on whatever its variable held.
    STDMETHODIMP GetDeviceCount(REFGUID, ULONG*) override { return E_NOTIMPL; }
    // The ULONGLONG result is not written, and UnlockMemory and MapLockedMemory fail as well, so a
    // test of locked memory has to override the set together.
    STDMETHODIMP LockMemory(void*, ULONG, ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockMemory(ULONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP MapLockedMemory(ULONGLONG, ULONG*, void**) override { return E_NOTIMPL; }
    STDMETHODIMP GetPhysicalAddress(void*, ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP RegisterProcessMemory(void*, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP UnregisterProcessMemory(void*, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetProcessorSerializer(IKzProcessorSerializer**) override { return E_NOTIMPL; }
    STDMETHODIMP GetProcessorSerializerAssistant(IKzProcessorSerializer2**) override { return E_NOTIMPL; }
    STDMETHODIMP GetProcessorSerializerBase(IKzProcessorSerializer**) override { return E_NOTIMPL; }
    STDMETHODIMP GetSyncBufferEngine(IUnknown**, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP CheckLookupSurface(ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetSharedThreadPool(IKzSharedThreadPool**, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetThreadPriorityLists(SKzThreadPriorityList*, SKzThreadPriorityList*, SKzThreadPriorityList*) override { return E_NOTIMPL; }
    // Code that calls this before its work and gives up on failure gets no further; ReleaseGpu
    // fails too, and no state links the two.
    STDMETHODIMP AcquireGpu() override { return E_NOTIMPL; }
    STDMETHODIMP ReleaseGpu() override { return E_NOTIMPL; }
    STDMETHODIMP SetResolution(const SKzResolutionDescription*) override { return E_NOTIMPL; }
    STDMETHODIMP CreateSurfaceForOnBoardBuffer(ULONG, IKzSurface**) override { return E_NOTIMPL; }
    STDMETHODIMP GetProcessingThreads(ULONG*, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP CreateAudioResampler(const SKzAudioSamplesFormat*, const SKzAudioSamplesFormat*, IUnknown**, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessAudioResampler(IKzAudioSamples*, IKzAudioSamples*, LONG, IUnknown*, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetBoardConfiguration(IKzBoardConfiguration**) override { return E_NOTIMPL; }
    STDMETHODIMP GetAudioSamplesEngine(IKzAudioSamplesEngine**) override { return E_NOTIMPL; }
    STDMETHODIMP GetHostBufferEngine(IKzHostBufferEngine**) override { return E_NOTIMPL; }
    STDMETHODIMP GetKernelDriverManager(IKzqKernelDriverManager**) override { return E_NOTIMPL; }
};

// A stub engine that only reports its profile record (Profile(), zero but for its sizes,
// profile type and board index), or fails every request for it with the given answer.
// Created with one reference.
class CKzqProfileStubEngine : public CKzqStubEngine
{
public:
    // The answer matters only when it is a failure. With E_FAIL each GetProfileInfo call returns
    // E_FAIL; with S_FALSE, which is a success code, the call goes on to fill the record and
    // returns S_OK, not S_FALSE.
    CKzqProfileStubEngine(ULONG profileType, ULONG boardIndex, HRESULT answer = S_OK);
    ~CKzqProfileStubEngine() override;

    // The answer when it fails, else E_POINTER without a record, KZ_E_INVALID_STRUCTURE_SIZE
    // for a record of another size, else S_OK and the record.
    STDMETHODIMP GetProfileInfo(SKzHardwareProfileInformation* information) override;

    // A live reference into the engine, usable as long as the engine exists: a test sets further
    // fields here and the next GetProfileInfo call copies them out. The dwSize should stay as
    // built, because the check there uses the structure's real size while the copy would carry an
    // altered value to the caller.
    SKzHardwareProfileInformation& Profile() { return m_sProfile; }

private:
    // The braces zero the whole record before the constructor body assigns to it, so that body
    // only has to name the fields that differ from zero.
    SKzHardwareProfileInformation m_sProfile{};
    // No default here, so the constructor has to give it; nothing changes it afterwards.
    HRESULT m_hrAnswer;
};
