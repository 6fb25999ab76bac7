// What the copy-engine tests share: an engine that hands out only the components the copy
// engines take (host buffer engine, audio-samples engine, 3D device, processor serializer,
// driver manager), each a test object or absent; a driver manager that records the
// transfer requests it is sent and can refuse a code; a host buffer engine and an
// audio-samples engine that record what they are given and copy bytes; a 3D device that
// records its copies; a serializer that runs cued operations on its own thread once their
// pending key clears; a de-interlacer context; and the surfaces and audio samples of the
// memory locations the tests need.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <IKzAudioSamples.h>
#include <IKzAudioSamplesEngine.h>
#include <IKzHostBufferEngine.h>
#include <IKzProcessorSerializer.h>
#include <IKzQuor3DDevice.h>
#include <IKzQuorEngine.h>
#include <IKzSurface.h>
#include <IKzqDeInterlacerContext.h>
#include <IKzqKernelDriverManager.h>
#include <KzAVContentRecords.h>
#include <KzUnknown.h>
#include <KzqStubDriverManager.h>
#include <KzqStubEngine.h>

#include "KzqAudioTestSupport.h"
#include "KzqSurfaceTestSupport.h"

// One request that reached the test driver manager.
struct SKzqSentRequest
{
    ULONG ulDevice;
    ULONG ulCode;
    std::vector<BYTE> oInput;
    bool bOutput;
    std::thread::id oThread;
};

// Records every request to the transfer channels (4, 5), the LQ scaler (6), the effects
// card (8) and the de-interlacer (10) and accepts it; every other device is absent.
class CKzqCopyTestDriverManager : public CKzqStubDriverManager
{
public:
    CKzqCopyTestDriverManager() : CKzqStubDriverManager(u"CopyTestDriverManager") {}

    STDMETHODIMP IoControl(ULONG deviceIndex, ULONG controlCode, LPVOID input, ULONG inputSize, LPVOID output,
                           ULONG outputSize) override;

    // The code answers hr from now on (recorded all the same); 0 refuses nothing.
    void Refuse(ULONG controlCode, HRESULT hr)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refusedCode = controlCode;
        m_refusal = hr;
    }
    std::vector<SKzqSentRequest> Requests();
    size_t RequestCount();
    // The one request sent, as a record of its type (fails the test otherwise).
    template <class T>
    T Only(ULONG* device = nullptr, ULONG* code = nullptr);
    // Waits until count requests arrived; false when the hang guard ran out.
    bool WaitForRequests(size_t count);

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<SKzqSentRequest> m_requests;
    ULONG m_refusedCode = 0;
    HRESULT m_refusal = S_OK;
};

// One call that a recording component received.
struct SKzqComponentCall
{
    std::string oName;
    std::vector<IUnknown*> oContents;  // in argument order, without references
    std::vector<SKzSurfaceRectangle> oRectangles;  // {-1,-1,-1,-1} for a null rectangle
    std::vector<ULONGLONG> oValues;  // the other arguments in order
    const void* pPointer = nullptr;  // the pointer argument, when there is one
};

// The calls of the recording components, and the answer they give.
class CKzqCallLog
{
public:
    void Add(SKzqComponentCall call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::vector<SKzqComponentCall> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::atomic<HRESULT> answer{S_OK};

private:
    std::mutex m_mutex;
    std::vector<SKzqComponentCall> m_calls;
};

SKzSurfaceRectangle KzqRecordedRectangle(const SKzSurfaceRectangle* rectangle);

// Copies the bytes of a host source surface into a host destination for CopySurface;
// records every call and answers the log's answer.
class CKzqRecordingHostBufferEngine : public IKzHostBufferEngine, public CKzLightUnknown
{
public:
    explicit CKzqRecordingHostBufferEngine(CKzqCallLog* log)
        : CKzLightUnknown(u"RecordingHostBufferEngine", nullptr), m_pLog(log)
    {
    }

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP CopySurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle, IKzSurface* destination,
                             const SKzSurfaceRectangle* destinationRectangle, ULONG option1, ULONG option2) override;
    STDMETHODIMP ClearSurface(IKzSurface*, ULONG, FLOAT, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetConversionOptions(const SKzConversionOptions* options) override;
    STDMETHODIMP CombineVideoAndKeySurfaces(IKzSurface* videoSource, IKzSurface* keySource, IKzSurface* destination,
                                            ULONG option, BYTE flag) override;
    STDMETHODIMP ExtractVideoAndKeySurfaces(IKzSurface* source, IKzSurface* videoDestination,
                                            IKzSurface* keyDestination, ULONG option) override;

private:
    CKzqCallLog* m_pLog;
};

// Copies the sample bytes for CopyAudioSamples; records every call and answers the log's answer.
class CKzqRecordingAudioSamplesEngine : public IKzAudioSamplesEngine, public CKzLightUnknown
{
public:
    explicit CKzqRecordingAudioSamplesEngine(CKzqCallLog* log)
        : CKzLightUnknown(u"RecordingAudioSamplesEngine", nullptr), m_pLog(log)
    {
    }

    KZ_DECLARE_IUNKNOWN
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
    STDMETHODIMP DuplicateAudioSamples(IKzAudioSamples* source, ULONG sourceOffset, IKzAudioSamples* destination,
                                       ULONG destinationOffset, ULONG length, ULONG engineIndex) override;
    STDMETHODIMP CreateAudioResampler(const SKzAudioSamplesFormat* sourceFormat,
                                      const SKzAudioSamplesFormat* destinationFormat, IUnknown** resampler,
                                      ULONG engineIndex) override;
    STDMETHODIMP ProcessAudioResampler(IKzAudioSamples* source, IKzAudioSamples* destination, LONG mode,
                                       IUnknown* resampler, ULONG engineIndex) override;

private:
    HRESULT Record(const char* name, std::vector<IUnknown*> contents, std::vector<ULONGLONG> values,
                   const void* pointer = nullptr);

    CKzqCallLog* m_pLog;
};

// A 3D device whose surface copies are recorded and answered with the log's answer.
class CKzqRecording3DDevice : public IKzQuor3DDevicePrivate, public CKzLightUnknown
{
public:
    explicit CKzqRecording3DDevice(CKzqCallLog* log) : CKzLightUnknown(u"Recording3DDevice", nullptr), m_pLog(log) {}

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP CreateGPUSurface(const SKzCreateSurfaceDescription*, SKzSurfaceBufferDescription*, ULONG,
                                  IKzSurfaceMemoryBuffer**) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP ClearGPUSurface(IKzSurface*, ULONG, FLOAT) override { return E_NOTIMPL; }
    STDMETHODIMP CopyGPUSurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                IKzSurface* destination, const SKzSurfaceRectangle* destinationRectangle,
                                ULONG option1, ULONG option2) override;

    LONG References() const { return m_cRef; }

private:
    CKzqCallLog* m_pLog;
};

// Runs cued operations one at a time on its own thread, each once its pending key is
// INVALID_HANDLE_VALUE, then releases it. CueOperation answers the given refusal instead
// when one is set.
class CKzqTestSerializer : public IKzProcessorSerializer, public CKzLightUnknown
{
public:
    CKzqTestSerializer();
    ~CKzqTestSerializer() override;

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP CueOperation(IKzSerializedOperation* operation) override;

    void Refuse(HRESULT hr) { m_refusal = hr; }
    // Waits until count operations ran; false when the hang guard ran out.
    bool WaitForExecuted(ULONG count);
    // Waits until an operation was seen waiting for a handle, and gives that handle.
    bool WaitForPending(HANDLE* handle);
    ULONG Executed() const { return m_executed; }
    std::thread::id ThreadId() const { return m_thread.get_id(); }
    // The result of the last Execute.
    HRESULT LastExecuteResult() const { return m_lastResult; }

    // Stops the thread; operations still queued are released unrun.
    void Stop();

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<IKzSerializedOperation*> m_queue;
    bool m_bStop = false;
    HANDLE m_hPending = nullptr;
    std::atomic<ULONG> m_executed{0};
    std::atomic<HRESULT> m_refusal{S_OK};
    std::atomic<HRESULT> m_lastResult{S_OK};
    std::thread m_thread;
};

// A de-interlacer context of the engine's kind with a given location, or none.
class CKzqTestDeInterlacerContext : public IKzqDeInterlacerContextPrivate, public CKzLightUnknown
{
public:
    CKzqTestDeInterlacerContext(HRESULT answer, ULONG location)
        : CKzLightUnknown(u"TestDeInterlacerContext", nullptr), m_answer(answer), m_location(location)
    {
    }

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IKzqDeInterlacerContextPrivate))
            return KzGetInterface(static_cast<IKzqDeInterlacerContextPrivate*>(this), ppv);
        return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetLocation(ULONG* location) override
    {
        if (location == nullptr)
            return KZ_E_INVALID_PARAMETER;
        if (FAILED(m_answer))
            return m_answer;
        *location = m_location;
        return S_OK;
    }

private:
    HRESULT m_answer;
    ULONG m_location;
};

// The components a test engine hands out (null: absent).
struct SKzqCopyComponents
{
    IKzHostBufferEngine* pHostBufferEngine = nullptr;
    IKzAudioSamplesEngine* pAudioSamplesEngine = nullptr;
    IKzQuor3DDevice* p3DDevice = nullptr;
    IKzProcessorSerializer* pSerializer = nullptr;
    IKzqKernelDriverManager* pDriverManager = nullptr;
};

// Answers E_NOTIMPL for everything but the five getters of the copy engines; an absent
// component's getter answers KZ_E_DEVICE_NOT_PRESENT with null.
class CKzqCopyTestEngine : public CKzqStubEngine
{
public:
    explicit CKzqCopyTestEngine(const SKzqCopyComponents& components);
    ~CKzqCopyTestEngine() override;

    STDMETHODIMP GetKernelDriverManager(IKzqKernelDriverManager** driverManager) override;
    STDMETHODIMP GetProcessorSerializer(IKzProcessorSerializer** serializer) override;
    STDMETHODIMP Get3DDevice(IKzQuor3DDevice** device) override;
    STDMETHODIMP GetAudioSamplesEngine(IKzAudioSamplesEngine** engine) override;
    STDMETHODIMP GetHostBufferEngine(IKzHostBufferEngine** engine) override;

private:
    SKzqCopyComponents m_sComponents;
};

// Which components the engine of a test has.
enum EKzqComponent : ULONG
{
    keKzqHasHostBufferEngine = 1,
    keKzqHasAudioSamplesEngine = 2,
    keKzqHas3DDevice = 4,
    keKzqHasSerializer = 8,
    keKzqHasDriverManager = 16,
    keKzqHasAll = 31,
};

// The services and contents of a test: every content made is released at the end; a
// source is made with its read count raised, a destination with its write count raised,
// as a client does before handing them to a copy.
class CKzqCopyFixture
{
public:
    CKzqCopyFixture();
    ~CKzqCopyFixture();
    CKzqCopyFixture(const CKzqCopyFixture&) = delete;
    CKzqCopyFixture& operator=(const CKzqCopyFixture&) = delete;

    // An engine with the components named by the mask, released at the end.
    IKzQuorEngine* Engine(ULONG components);

    // Surfaces of the memory location: format, 8 bits, width x height, polarity.
    IKzSurface* Surface(ULONG location, ULONG format = 5, ULONG polarity = 3, ULONG width = 64, ULONG height = 16);
    IKzSurface* Source(ULONG location, ULONG format = 5, ULONG polarity = 3, ULONG width = 64, ULONG height = 16);
    IKzSurface* Destination(ULONG location, ULONG format = 5, ULONG polarity = 3, ULONG width = 64,
                            ULONG height = 16);
    // A surface alias without a reference: it has no memory.
    IKzSurface* EmptyAlias();
    // Audio samples in host (1), on-board (5) memory; 2 channels of 16 bits, 256 bytes.
    IKzAudioSamples* Audio(ULONG location);
    IKzAudioSamples* AudioSource(ULONG location);
    IKzAudioSamples* AudioDestination(ULONG location);

    CKzqSurfaceFixture m_oSurfaces;
    CKzqTestDriverManager* m_pAudioDriverManager;
    CKzqCopyTestDriverManager* m_pDriverManager;
    CKzqCallLog m_oHostLog;
    CKzqCallLog m_oAudioLog;
    CKzqCallLog m_oDeviceLog;
    CKzqRecordingHostBufferEngine* m_pHostBufferEngine;
    CKzqRecordingAudioSamplesEngine* m_pAudioSamplesEngine;
    CKzqRecording3DDevice* m_p3DDevice;
    CKzqTestSerializer* m_pSerializer;

private:
    std::vector<IUnknown*> m_oHeld;
};

// Two records of one type hold the same bytes.
template <class T>
bool KzqSameBytes(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The buffer description a surface's memory gives.
SKzSurfaceBufferDescription KzqBufferDescriptionOf(IKzSurface* surface);
SKzAudioSamplesBufferDescription KzqAudioBufferDescriptionOf(IKzAudioSamples* samples);
// The state of a surface's buffer (0 when it has none).
ULONG KzqBufferStateOf(IKzSurface* surface);
// A source was read: its read count is back at 0.
void KzqExpectRead(IKzAVContent* source);
// A destination was completed with the code: write count 0, done event set, last error.
void KzqExpectWritten(IKzAVContent* destination, HRESULT code);
// Neither completed: the counts still stand.
void KzqExpectPending(IKzAVContent* source, IKzAVContent* destination);
