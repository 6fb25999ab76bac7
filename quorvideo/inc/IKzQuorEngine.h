// The engine's hub interface, handed to every component and plug-in: it creates AV
// contents, pools, codec abstractors, effects and file readers and writers, hands out the
// components and a shared thread pool, forwards the copy and conversion operations to the
// copy engines, and wraps the Win32 event calls. IKzQuorEnginePrivate and
// IKzqQuorEngineInternal are the same table of 105 operations.
#pragma once

#include <unknwn.h>

#include "KzQuorEngineRecords.h"

// {DE969FB6-7496-4370-99E4-9328639384D7}
KZ_DEFINE_GUID(IID_IKzQuorEngine, 0xDE969FB6, 0x7496, 0x4370, 0x99, 0xE4, 0x93, 0x28, 0x63, 0x93, 0x84, 0xD7);
// {A6DF377E-D5D5-4AB1-AE16-A927D9FA01B6}
KZ_DEFINE_GUID(IID_IKzQuorEnginePrivate, 0xA6DF377E, 0xD5D5, 0x4AB1, 0xAE, 0x16, 0xA9, 0x27, 0xD9, 0xFA, 0x01, 0xB6);
// {49083A83-0C7A-4524-930E-DCE8D8FD408B}
KZ_DEFINE_GUID(IID_IKzqQuorEngineInternal, 0x49083A83, 0x0C7A, 0x4524, 0x93, 0x0E, 0xDC, 0xE8, 0xD8, 0xFD, 0x40,
               0x8B);

// Contents, pools and the records they are made from.
interface IKzAudioSamples;
interface IKzSurface;
interface IKzContainer;
interface IKzAVContentPoolManager;
interface IKzAVContentCompletionObserver;
struct SKzCreateSurfaceDescription;
struct SKzCreateAudioSamplesDescription;
struct SKzAudioSamplesFormat;
struct SKzConversionOptions;
struct SKzaVolumeRamp;
struct SKzqDeviceDescription;
struct SKzSurfaceRectangle;

// The components the engine hands out.
interface IKzAudioMixer;
interface IKzAudioSamplesEngine;
interface IKzBoardConfiguration;
interface IKzClock;
interface IKzCompositor;
interface IKzDisplayManager;
interface IKzDVAudio;
interface IKzEffect;
interface IKzFrameProperties;
interface IKzGlentHD;
interface IKzHardwareInformation;
interface IKzHostBufferEngine;
interface IKzInputOutput;
interface IKzInputOutputIndependent;
interface IKzIPInputOutput;
interface IKzKavuControl;
interface IKzPlayListCreator;
interface IKzProcessorSerializer;
interface IKzProcessorSerializer2;
interface IKzQuor3DDevice;
interface IKzqKernelDriverManager;
interface IKzSharedThreadPool;
interface IKzSlowMotion;
interface IKzVancPacketExtractor;
interface IKzVancPacketInserter;
interface IKzVancRadudirer;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Operations in interface order; the comment before each group gives the slot of its first
// operation (0 to 2 are IUnknown's). Outputs carry a new reference, and a null output
// pointer gives KZ_E_INVALID_PARAMETER. Component getters answer KZ_E_DEVICE_NOT_PRESENT
// when the engine has no such component. The copy operations are carried out by the copy
// engines with the arguments unchanged; an operation that fails before a copy engine takes
// charge of its contents completes them (read completion of every source, write completion
// with the failure as last error of every destination) and returns the failure.
interface IKzQuorEngine : public IUnknown
{
    // 3: audio copies and conversions, and the surface copy.
    STDMETHOD(ApplyVolume)(IKzAudioSamples* source, IKzAudioSamples* destination, const SKzaVolumeRamp* ramps,
                           ULONG rampCount, ULONG engineIndex) PURE;
    STDMETHOD(CopyAudioSamples)(IKzAudioSamples* source, IKzAudioSamples* destination, ULONG engineIndex) PURE;
    STDMETHOD(CopyAudioSamplesMonoToStereo)(IKzAudioSamples* firstSource, IKzAudioSamples* secondSource,
                                            IKzAudioSamples* destination, ULONG engineIndex) PURE;
    STDMETHOD(CopyAudioSamplesStereoToMono)(IKzAudioSamples* source, IKzAudioSamples* firstDestination,
                                            IKzAudioSamples* secondDestination, ULONG engineIndex) PURE;
    STDMETHOD(CopyAudioSamplesMonoToMux)(IKzAudioSamples* const* sources, ULONG sourceCount,
                                         IKzAudioSamples* destination, const SKzaVolumeRamp* ramps, ULONG rampCount,
                                         ULONG engineIndex) PURE;
    STDMETHOD(CopyAudioSamplesStereoToMux)(IKzAudioSamples* const* sources, ULONG sourceCount,
                                           IKzAudioSamples* destination, const SKzaVolumeRamp* ramps,
                                           ULONG rampCount, ULONG engineIndex) PURE;
    STDMETHOD(CopyAudioSamplesMuxToMono)(IKzAudioSamples* source, IKzAudioSamples* const* destinations,
                                         ULONG destinationCount, const SKzaVolumeRamp* ramps, ULONG rampCount,
                                         ULONG engineIndex) PURE;
    STDMETHOD(CopyAudioSamplesMuxToStereo)(IKzAudioSamples* source, IKzAudioSamples* const* destinations,
                                           ULONG destinationCount, const SKzaVolumeRamp* ramps, ULONG rampCount,
                                           ULONG engineIndex) PURE;
    // A null rectangle stands for the whole surface.
    STDMETHOD(CopySurface)(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, IKzSurface* destination,
                           const SKzSurfaceRectangle* destinationRectangle, ULONG option1, ULONG option2) PURE;

    // 12: the upscale conversion, through the software scaler effect; the first form passes
    // a last argument of 0.
    STDMETHOD(UpscaleSurfaceDefault)(IKzSurface* source, ULONG mode, IKzSurface* destination, ULONG secondValue,
                                     ULONG* thirdValue) PURE;
    STDMETHOD(UpscaleSurface)(IKzSurface* source, ULONG mode, IKzSurface* destination, ULONG secondValue,
                              ULONG* thirdValue, LONG last) PURE;

    // 14: scaling and de-interlacing; values points to five 32-bit values or is null.
    STDMETHOD(ScaleSurface)(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, ULONG parameter1,
                            IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle,
                            ULONG parameter2, ULONG parameter3, const ULONG* values, ULONG parameter4) PURE;
    STDMETHOD(ScaleSurfaceWithPolarity)(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                        IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle,
                                        const ULONG* values, ULONG parameter1, ULONG parameter2, ULONG parameter3,
                                        ULONG parameter4) PURE;
    STDMETHOD(DeinterlaceSurface)(IKzSurface* firstSource, IKzSurface* secondSource, ULONG parameter1,
                                  IKzSurface* destination, ULONG parameter2, IUnknown* context, ULONG mode,
                                  ULONG parameter3) PURE;

    // 17: the de-interlacer's on-board work buffer.
    STDMETHOD(CreateDeInterlacerContext)(IUnknown** context) PURE;

    // 18: CombineVideoAndKeySurfaces with a flag of 0; then the extraction.
    STDMETHOD(CombineVideoAndKeySurfacesDefault)(IKzSurface* videoSource, IKzSurface* keySource,
                                                 IKzSurface* destination, ULONG option) PURE;
    STDMETHOD(ExtractVideoAndKeySurfaces)(IKzSurface* source, IKzSurface* videoDestination,
                                          IKzSurface* keyDestination, ULONG option) PURE;

    // 20: codec abstractors, effects and the engine's file writer and reader.
    STDMETHOD(CreateCodecAbstractor)(const CLSID* codecClass, IUnknown** abstractor) PURE;
    STDMETHOD(CreateCodecAbstractorEx)(const CLSID* codecClass, IUnknown** abstractor) PURE;
    STDMETHOD(CreateEffect)(const CLSID* effectClass, IKzEffect** effect) PURE;
    STDMETHOD(CreateQuorWriter)(IUnknown** writer) PURE;
    STDMETHOD(CreateQuorReader)(IUnknown** reader) PURE;

    // 25: audio samples: described (the size field must be 44), alias, for a user buffer.
    STDMETHOD(CreateAudioSamples)(const SKzCreateAudioSamplesDescription* description,
                                  IKzAudioSamples** audioSamples) PURE;
    STDMETHOD(CreateAudioSamplesAlias)(IKzAudioSamples** audioSamples) PURE;
    STDMETHOD(CreateAudioSamplesForUserBuffer)(IKzAudioSamples** audioSamples) PURE;

    // 28: surfaces. The size field of a description must be 72 and its polarity 1 to 5
    // (KZ_E_INVALID_POLARITY otherwise); a scan mode is 1 to 5 (KZ_E_INVALID_PARAMETER
    // otherwise); the forms without one take the scan mode of the engine's resolution.
    STDMETHOD(CreateSurface)(const SKzCreateSurfaceDescription* description, IKzSurface** surface) PURE;
    STDMETHOD(CreateSurfaceWithScanMode)(const SKzCreateSurfaceDescription* description, ULONG scanMode,
                                         IKzSurface** surface) PURE;
    // With the buffer size fixed by the caller.
    STDMETHOD(CreateSurfaceWithBufferSize)(const SKzCreateSurfaceDescription* description, LONG bufferSize,
                                           ULONG scanMode, IKzSurface** surface) PURE;
    STDMETHOD(CreateSurfaceAlias)(IKzSurface** surface) PURE;
    // A surface container from the engine's pool of them, empty.
    STDMETHOD(GetSurfaceContainer)(IKzContainer** container) PURE;
    STDMETHOD(CreateSurfaceForUserBuffer)(IKzSurface** surface) PURE;
    STDMETHOD(CreateSurfaceForUserBufferWithScanMode)(ULONG scanMode, IKzSurface** surface) PURE;

    // 35: an AV-content pool whose wait thread runs at the given real-time level.
    STDMETHOD(CreateAVContentPoolManager)(ULONG waitThreadPriority, IKzAVContentCompletionObserver* observer,
                                          LPCWSTR name, IKzAVContentPoolManager** pool) PURE;

    // 36
    STDMETHOD(DuplicateAudioSamples)(IKzAudioSamples* source, ULONG sourceOffset, IKzAudioSamples* destination,
                                     ULONG destinationOffset, ULONG length, ULONG engineIndex) PURE;

    // 37: components, the audio bytes of one picture, the profile information.
    STDMETHOD(GetAudioMixer)(IKzAudioMixer** audioMixer) PURE;
    STDMETHOD(GetAudioBytesPerPicture)(const SKzCreateAudioSamplesDescription* description,
                                       const SKzResolutionDescription* resolution, ULONG* maximum,
                                       ULONG* minimum) PURE;
    STDMETHOD(GetClock)(IKzClock** clock) PURE;
    STDMETHOD(GetCompositor)(IKzCompositor** compositor) PURE;
    STDMETHOD(GetDVAudio)(IKzDVAudio** dvAudio) PURE;
    STDMETHOD(GetFrameProperties)(IKzFrameProperties** frameProperties) PURE;
    // Copies the engine's profile information; the caller sets the size field to 556
    // (KZ_E_INVALID_STRUCTURE_SIZE otherwise, with the record untouched).
    STDMETHOD(GetProfileInfo)(SKzHardwareProfileInformation* information) PURE;
    STDMETHOD(Get3DDevice)(IKzQuor3DDevice** device) PURE;
    STDMETHOD(GetHardwareInformation)(IKzHardwareInformation** information) PURE;
    STDMETHOD(GetInputOutputIndependent)(IKzInputOutputIndependent** inputOutput) PURE;
    STDMETHOD(GetInputOutput)(IKzInputOutput** inputOutput) PURE;
    STDMETHOD(GetPlayListCreator)(IKzPlayListCreator** creator) PURE;
    STDMETHOD(GetSlowMotion)(IKzSlowMotion** slowMotion) PURE;
    STDMETHOD(GetSurfaceBufferSize)(const SKzCreateSurfaceDescription* description, ULONG* size) PURE;

    // 51: shared work contents.
    STDMETHOD(GetWorkAudioSamples)(ULONG type, ULONG instance, IKzAudioSamples** audioSamples) PURE;
    STDMETHOD(GetWorkSurface)(ULONG type, ULONG instance, IKzSurface** surface) PURE;
    STDMETHOD(GetWorkSurfaceCount)(ULONG type, ULONG* count) PURE;
    STDMETHOD(GetGlentHD)(IKzGlentHD** scaler) PURE;
    STDMETHOD(ReleaseWorkAudioSamples)(IKzAudioSamples* audioSamples) PURE;
    STDMETHOD(ReleaseWorkSurface)(IKzSurface* surface) PURE;

    // 57
    STDMETHOD(SetConversionOptions)(const SKzConversionOptions* options) PURE;

    // 58: raises the calling thread to THREAD_PRIORITY_TIME_CRITICAL and, for levels 16 to
    // 31, has the miscellaneous driver run it at that real-time level. Levels outside 15 to
    // 31 give KZ_E_INVALID_THREAD_PRIORITY.
    STDMETHOD(SetRealTimeThreadPriority)(ULONG level) PURE;

    // 59: IEEE 1394 readers and writers.
    STDMETHOD(CreateQuor1394Reader)(IUnknown* argument, ULONG value, IUnknown** reader) PURE;
    STDMETHOD(CreateQuor1394Writer)(IUnknown* argument, ULONG value, IUnknown** writer) PURE;
    STDMETHOD(GetKavuControl)(IKzKavuControl** control) PURE;

    // 62: the Win32 calls of the same names, results unchanged.
    STDMETHOD_(BOOL, SetEvent)(HANDLE event) PURE;
    STDMETHOD_(BOOL, ResetEvent)(HANDLE event) PURE;
    STDMETHOD_(HANDLE, OpenEvent)(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name) PURE;
    STDMETHOD_(BOOL, CloseHandle)(HANDLE object) PURE;
    STDMETHOD_(HANDLE, CreateEvent)(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                                    LPCSTR name) PURE;
    STDMETHOD_(DWORD, WaitForSingleObject)(HANDLE object, DWORD milliseconds) PURE;
    // WaitForMultipleObjects.
    STDMETHOD_(DWORD, WaitForObjects)(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) PURE;

    // 69
    STDMETHOD(GetDisplayManager)(IKzDisplayManager** displayManager) PURE;
    STDMETHOD(CombineVideoAndKeySurfaces)(IKzSurface* videoSource, IKzSurface* keySource, IKzSurface* destination,
                                          ULONG option, BYTE flag) PURE;
    STDMETHOD(GetIPInputOutput)(IKzIPInputOutput** inputOutput) PURE;
    STDMETHOD(GetVancPacketExtractor)(IKzVancPacketExtractor** extractor) PURE;
    STDMETHOD(GetVancPacketInserter)(IKzVancPacketInserter** inserter) PURE;
    STDMETHOD(GetVancRadudirer)(IKzVancRadudirer** radudirer) PURE;

    // 75: media readers and writers, transport streams.
    STDMETHOD(CreateMediaReader)(IUnknown** reader) PURE;
    STDMETHOD(CreateMediaWriter)(IUnknown** writer) PURE;
    STDMETHOD(CreateTSEncoder)(IUnknown** encoder) PURE;
    STDMETHOD(CreateMPEG2TSMuxer)(IUnknown** muxer) PURE;

    // 79: the driver manager's devices and the miscellaneous driver's memory requests.
    STDMETHOD(GetDeviceDescription)(REFGUID interfaceClass, ULONG index, SKzqDeviceDescription* description) PURE;
    STDMETHOD(GetDeviceCount)(REFGUID interfaceClass, ULONG* count) PURE;
    STDMETHOD(LockMemory)(void* address, ULONG size, ULONGLONG* handle) PURE;
    STDMETHOD(UnlockMemory)(ULONGLONG handle) PURE;
    STDMETHOD(MapLockedMemory)(ULONGLONG handle, ULONG* value, void** pointer) PURE;
    STDMETHOD(GetPhysicalAddress)(void* address, ULONGLONG* physicalAddress) PURE;
    STDMETHOD(RegisterProcessMemory)(void* pointer, ULONG value) PURE;
    STDMETHOD(UnregisterProcessMemory)(void* pointer, ULONG value) PURE;

    // 87: the processor serializers, the synchronous buffer engines, shared thread pools.
    STDMETHOD(GetProcessorSerializer)(IKzProcessorSerializer** serializer) PURE;
    STDMETHOD(GetProcessorSerializerAssistant)(IKzProcessorSerializer2** assistant) PURE;
    STDMETHOD(GetProcessorSerializerBase)(IKzProcessorSerializer** serializer) PURE;
    STDMETHOD(GetSyncBufferEngine)(IUnknown** engine, ULONG index) PURE;
    STDMETHOD(CheckLookupSurface)(ULONG first, ULONG second, ULONG third) PURE;
    STDMETHOD(GetSharedThreadPool)(IKzSharedThreadPool** pool, ULONG index) PURE;
    // Writes each list's count into its record and its priorities into the array the
    // record points to.
    STDMETHOD(GetThreadPriorityLists)(SKzThreadPriorityList* list1, SKzThreadPriorityList* list2,
                                      SKzThreadPriorityList* list3) PURE;

    // 94: the GPU moving between engines; the resolution of an engine with a 3D device.
    STDMETHOD(AcquireGpu)() PURE;
    STDMETHOD(ReleaseGpu)() PURE;
    STDMETHOD(SetResolution)(const SKzResolutionDescription* resolution) PURE;

    // 97: a surface for an on-board buffer that another component describes later.
    STDMETHOD(CreateSurfaceForOnBoardBuffer)(ULONG scanMode, IKzSurface** surface) PURE;
    STDMETHOD(GetProcessingThreads)(ULONG* count, ULONG* mask) PURE;

    // 99: audio resampling.
    STDMETHOD(CreateAudioResampler)(const SKzAudioSamplesFormat* sourceFormat,
                                    const SKzAudioSamplesFormat* destinationFormat, IUnknown** resampler,
                                    ULONG engineIndex) PURE;
    STDMETHOD(ProcessAudioResampler)(IKzAudioSamples* source, IKzAudioSamples* destination, LONG mode,
                                     IUnknown* resampler, ULONG engineIndex) PURE;

    // 101: KZ_E_NOT_SUPPORTED without a board configuration.
    STDMETHOD(GetBoardConfiguration)(IKzBoardConfiguration** configuration) PURE;
    STDMETHOD(GetAudioSamplesEngine)(IKzAudioSamplesEngine** engine) PURE;
    STDMETHOD(GetHostBufferEngine)(IKzHostBufferEngine** engine) PURE;
    // The kernel driver manager on board profiles, the software driver manager without the
    // board's drivers.
    STDMETHOD(GetKernelDriverManager)(IKzqKernelDriverManager** driverManager) PURE;
};

// The same table under the identifiers of the engine's private faces.
interface IKzQuorEnginePrivate : public IKzQuorEngine
{
};

interface IKzqQuorEngineInternal : public IKzQuorEnginePrivate
{
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
