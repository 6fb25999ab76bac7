/*
 * Builds surroundings in which a copy engine can run without hardware: contents, an engine
 * offering a chosen set of components, and components that record their calls and return an answer
 * set by the test. The fixture owns these objects, and the engine hands out its components with an
 * added reference or reports the device as not present. What a copy does ends up in a call log or
 * in the driver manager's request list. Queued operations run on the serializer's own thread, so
 * the shared lists are guarded and tests wait for them. The checks at the end read the contents'
 * counts to tell completed work from pending work.
 */
#include "KzqCopyTestSupport.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#include <KzResultCodes.h>
#include <gtest/gtest.h>

#include "contents/KzqAudioSamples.h"

namespace {

// Hang guard of the waits on other threads: long enough never to matter on a loaded machine.
constexpr auto kHangGuard = std::chrono::seconds(30);

// Hands out a component by the COM rule: the caller gets its own reference and must release it.
// For an absent component the output is set to null before the failure is returned, so the caller
// never keeps an old pointer.
template <class T>
HRESULT AbsentOr(T* component, T** out)
{
    if (out == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *out = component;
    if (component == nullptr)
        return KZ_E_DEVICE_NOT_PRESENT;
    // Separate from the reference that the engine holds itself.
    component->AddRef();
    return S_OK;
}

}  // namespace

// --- CKzqCopyTestDriverManager ---

STDMETHODIMP CKzqCopyTestDriverManager::IoControl(ULONG deviceIndex, ULONG controlCode, LPVOID input,
                                                  ULONG inputSize, LPVOID output, ULONG)
{
    // An index outside these five is refused before anything is recorded, so it does not show up
    // in the request count.
    if (deviceIndex != keKzqDriverTransfer0 && deviceIndex != keKzqDriverTransfer1 &&
        deviceIndex != keKzqDriverLQScaler && deviceIndex != keKzqDriverCoprocessor &&
        deviceIndex != keKzqDriverDeInterlacer)
        return KZ_E_DEVICE_NOT_PRESENT;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The input bytes are copied, because the sender's buffer may be gone when the test looks at
    // the request. The thread id lets a test tell a request sent from the serializer's thread from
    // one sent directly.
    SKzqSentRequest request{deviceIndex, controlCode, {}, output != nullptr, std::this_thread::get_id()};
    // A null input leaves oInput empty whatever size was given.
    if (input != nullptr)
        request.oInput.assign(static_cast<const BYTE*>(input), static_cast<const BYTE*>(input) + inputSize);
    m_requests.push_back(std::move(request));
    m_arrived.notify_all();
    // A refused request has already been recorded above, so a test can examine what was sent as
    // well as how the copy handles the refusal.
    return controlCode == m_refusedCode ? m_refusal : S_OK;
}

// Returns a copy, so the caller can go through it without the lock while other requests arrive.
std::vector<SKzqSentRequest> CKzqCopyTestDriverManager::Requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t CKzqCopyTestDriverManager::RequestCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

// True once at least count requests have arrived since the manager was made, false when the hang
// guard runs out.
bool CKzqCopyTestDriverManager::WaitForRequests(size_t count)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before the first wait, so requests that came earlier are not missed.
    return m_arrived.wait_for(lock, kHangGuard, [&] { return m_requests.size() >= count; });
}

// Reads the one request sent so far as a record of type T. The test fails if there are more or
// fewer, if the size differs from T, or if an output buffer was passed. In the first case the
// record comes back zeroed and device and code are not written.
template <class T>
T CKzqCopyTestDriverManager::Only(ULONG* device, ULONG* code)
{
    T record{};
    std::lock_guard<std::mutex> lock(m_mutex);
    EXPECT_EQ(m_requests.size(), 1u);
    if (m_requests.size() != 1)
        return record;
    const SKzqSentRequest& request = m_requests.front();
    EXPECT_EQ(request.oInput.size(), sizeof(T));
    EXPECT_FALSE(request.bOutput);
    // Copied only when the sizes agree; a shorter input would otherwise be read past its end.
    if (request.oInput.size() == sizeof(T))
        std::memcpy(&record, request.oInput.data(), sizeof(T));
    if (device)
        *device = request.ulDevice;
    if (code)
        *code = request.ulCode;
    return record;
}

// The template's body is in this file, so other test files can link only to the types instantiated
// here. A new record type needs its own line.
template SKzkFxTransferData CKzqCopyTestDriverManager::Only<SKzkFxTransferData>(ULONG*, ULONG*);
template SKzkGPDMATxElement CKzqCopyTestDriverManager::Only<SKzkGPDMATxElement>(ULONG*, ULONG*);
template SKzkGPDMAAudioTxElement CKzqCopyTestDriverManager::Only<SKzkGPDMAAudioTxElement>(ULONG*, ULONG*);
template SKzqLQScalerCopyRecord CKzqCopyTestDriverManager::Only<SKzqLQScalerCopyRecord>(ULONG*, ULONG*);
template SKzqLQScalerProcessRecord CKzqCopyTestDriverManager::Only<SKzqLQScalerProcessRecord>(ULONG*, ULONG*);
template SKzqDeinterlaceRecord CKzqCopyTestDriverManager::Only<SKzqDeinterlaceRecord>(ULONG*, ULONG*);

// --- recording components ---

SKzSurfaceRectangle KzqRecordedRectangle(const SKzSurfaceRectangle* rectangle)
{
    // A null rectangle is recorded as -1 in all four fields, so a test can tell that null was
    // passed on and not replaced by a full rectangle.
    return rectangle ? *rectangle : SKzSurfaceRectangle{-1, -1, -1, -1};
}

// Records the call and then moves the bytes, so that tests can check the result in memory. The
// rectangles are only recorded: the whole image is copied from its start. The read and write
// counts are not touched, so the contents stay pending.
STDMETHODIMP CKzqRecordingHostBufferEngine::CopySurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                                        IKzSurface* destination,
                                                        const SKzSurfaceRectangle* destinationRectangle, ULONG option1,
                                                        ULONG option2)
{
    SKzqComponentCall call;
    call.oName = "CopySurface";
    call.oContents = {source, destination};
    call.oRectangles = {KzqRecordedRectangle(sourceRectangle), KzqRecordedRectangle(destinationRectangle)};
    call.oValues = {option1, option2};
    // Logged before the buffers are requested, so the call is counted even when one of the
    // surfaces has no buffer to give.
    m_pLog->Add(call);
    // A plain byte copy between two host buffers, when both have one.
    SKzSurfaceBufferInfo from{};
    from.dwSize = sizeof(from);
    SKzSurfaceBufferInfo to{};
    to.dwSize = sizeof(to);
    // Nested so that each buffer is released only if it was obtained, the destination's first.
    if (SUCCEEDED(source->GetBufferInfo(0, 0, &from))) {
        if (SUCCEEDED(destination->GetBufferInfo(0, 0, &to))) {
            // The smaller size limits the copy: 1000 bytes into a 600 byte image moves 600.
            std::memcpy(reinterpret_cast<void*>(to.ui64Address), reinterpret_cast<const void*>(from.ui64Address),
                        std::min(from.ulImageSize, to.ulImageSize));
            destination->ReleaseBufferInfo(0, 0);
        }
        source->ReleaseBufferInfo(0, 0);
    }
    // The answer does not depend on whether bytes moved, so a test can ask for a failure and still
    // find the data copied.
    return m_pLog->answer;
}

STDMETHODIMP CKzqRecordingHostBufferEngine::SetConversionOptions(const SKzConversionOptions* options)
{
    SKzqComponentCall call;
    call.oName = "SetConversionOptions";
    // Keeps the address and not the values, so a test compares it with the pointer it passed in.
    call.pPointer = options;
    m_pLog->Add(call);
    return m_pLog->answer;
}

// Only records; no pixels are combined. The contents are listed as video, key, destination, which
// is the order the tests compare.
STDMETHODIMP CKzqRecordingHostBufferEngine::CombineVideoAndKeySurfaces(IKzSurface* videoSource, IKzSurface* keySource,
                                                                       IKzSurface* destination, ULONG option, BYTE flag)
{
    SKzqComponentCall call;
    call.oName = "CombineVideoAndKeySurfaces";
    call.oContents = {videoSource, keySource, destination};
    call.oValues = {option, flag};
    m_pLog->Add(call);
    return m_pLog->answer;
}

STDMETHODIMP CKzqRecordingHostBufferEngine::ExtractVideoAndKeySurfaces(IKzSurface* source,
                                                                       IKzSurface* videoDestination,
                                                                       IKzSurface* keyDestination, ULONG option)
{
    // Listed with the source first and then the video and key destinations. Nothing is written to
    // either.
    SKzqComponentCall call;
    call.oName = "ExtractVideoAndKeySurfaces";
    call.oContents = {source, videoDestination, keyDestination};
    call.oValues = {option};
    m_pLog->Add(call);
    return m_pLog->answer;
}

// The common end of the audio calls. The lists are taken by value and moved into the log entry,
// and the answer is read from the log at the time of the call, so a test can change it between
// calls.
HRESULT CKzqRecordingAudioSamplesEngine::Record(const char* name, std::vector<IUnknown*> contents,
                                                std::vector<ULONGLONG> values, const void* pointer)
{
    SKzqComponentCall call;
    call.oName = name;
    call.oContents = std::move(contents);
    call.oValues = std::move(values);
    call.pPointer = pointer;
    m_pLog->Add(call);
    return m_pLog->answer;
}

STDMETHODIMP CKzqRecordingAudioSamplesEngine::ApplyVolume(IKzAudioSamples* source, IKzAudioSamples* destination,
                                                          const SKzaVolumeRamp* ramps, ULONG rampCount,
                                                          ULONG engineIndex)
{
    // The ramps are recorded as an address in the last value; the ramp entries themselves are not
    // read.
    return Record("ApplyVolume", {source, destination}, {rampCount, engineIndex, reinterpret_cast<ULONGLONG>(ramps)});
}

// The one audio call here that moves data, so that a test can follow bytes from source to
// destination.
STDMETHODIMP CKzqRecordingAudioSamplesEngine::CopyAudioSamples(IKzAudioSamples* source, IKzAudioSamples* destination,
                                                               ULONG engineIndex)
{
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    ULONG length = 0;
    ULONG room = 0;
    // The conditions run from left to right, and nothing is copied if one fails. The destination's
    // current valid length is not asked for, since the room comes from its buffer size.
    if (SUCCEEDED(source->GetBuffer(&from, &length)) && SUCCEEDED(destination->GetBuffer(&to, nullptr)) &&
        SUCCEEDED(destination->GetBufferSize(&room))) {
        std::memcpy(to, from, std::min(length, room));
        // Sets what later readers of the destination will see. With 100 valid bytes and room for
        // 64, 64 are moved and 64 become valid.
        destination->SetValidLength(std::min(length, room));
    }
    return Record("CopyAudioSamples", {source, destination}, {engineIndex});
}

STDMETHODIMP CKzqRecordingAudioSamplesEngine::CopyAudioSamplesMonoToStereo(IKzAudioSamples* firstSource,
                                                                           IKzAudioSamples* secondSource,
                                                                           IKzAudioSamples* destination,
                                                                           ULONG engineIndex)
{
    // The two mono sources come first in the list and the destination last.
    return Record("CopyAudioSamplesMonoToStereo", {firstSource, secondSource, destination}, {engineIndex});
}

STDMETHODIMP CKzqRecordingAudioSamplesEngine::CopyAudioSamplesStereoToMono(IKzAudioSamples* source,
                                                                           IKzAudioSamples* firstDestination,
                                                                           IKzAudioSamples* secondDestination,
                                                                           ULONG engineIndex)
{
    return Record("CopyAudioSamplesStereoToMono", {source, firstDestination, secondDestination}, {engineIndex});
}

// The source array is recorded by its address in pPointer and its count as the first value. Only
// the destination is in the contents list, so a test that wants the single sources must go through
// its own array.
STDMETHODIMP CKzqRecordingAudioSamplesEngine::CopyAudioSamplesMonoToMux(IKzAudioSamples* const* sources,
                                                                        ULONG sourceCount,
                                                                        IKzAudioSamples* destination,
                                                                        const SKzaVolumeRamp* ramps, ULONG rampCount,
                                                                        ULONG engineIndex)
{
    return Record("CopyAudioSamplesMonoToMux", {destination}, {sourceCount, rampCount, engineIndex, reinterpret_cast<ULONGLONG>(ramps)},
                  sources);
}

STDMETHODIMP CKzqRecordingAudioSamplesEngine::CopyAudioSamplesStereoToMux(IKzAudioSamples* const* sources,
                                                                          ULONG sourceCount,
                                                                          IKzAudioSamples* destination,
                                                                          const SKzaVolumeRamp* ramps, ULONG rampCount,
                                                                          ULONG engineIndex)
{
    return Record("CopyAudioSamplesStereoToMux", {destination}, {sourceCount, rampCount, engineIndex, reinterpret_cast<ULONGLONG>(ramps)},
                  sources);
}

// The mirror of the calls into a mux: the single source is in the contents list, and the
// destination array is kept by address with its count as the first value.
STDMETHODIMP CKzqRecordingAudioSamplesEngine::CopyAudioSamplesMuxToMono(IKzAudioSamples* source,
                                                                        IKzAudioSamples* const* destinations,
                                                                        ULONG destinationCount,
                                                                        const SKzaVolumeRamp* ramps, ULONG rampCount,
                                                                        ULONG engineIndex)
{
    return Record("CopyAudioSamplesMuxToMono", {source}, {destinationCount, rampCount, engineIndex, reinterpret_cast<ULONGLONG>(ramps)},
                  destinations);
}

STDMETHODIMP CKzqRecordingAudioSamplesEngine::CopyAudioSamplesMuxToStereo(IKzAudioSamples* source,
                                                                          IKzAudioSamples* const* destinations,
                                                                          ULONG destinationCount,
                                                                          const SKzaVolumeRamp* ramps, ULONG rampCount,
                                                                          ULONG engineIndex)
{
    return Record("CopyAudioSamplesMuxToStereo", {source}, {destinationCount, rampCount, engineIndex, reinterpret_cast<ULONGLONG>(ramps)},
                  destinations);
}

STDMETHODIMP CKzqRecordingAudioSamplesEngine::DuplicateAudioSamples(IKzAudioSamples* source, ULONG sourceOffset,
                                                                    IKzAudioSamples* destination,
                                                                    ULONG destinationOffset, ULONG length,
                                                                    ULONG engineIndex)
{
    // The values follow the parameters: source offset, destination offset, length, engine index.
    return Record("DuplicateAudioSamples", {source, destination},
                  {sourceOffset, destinationOffset, length, engineIndex});
}

STDMETHODIMP CKzqRecordingAudioSamplesEngine::CreateAudioResampler(const SKzAudioSamplesFormat* sourceFormat,
                                                                   const SKzAudioSamplesFormat* destinationFormat,
                                                                   IUnknown** resampler, ULONG engineIndex)
{
    // No resampler is made, even when the answer set by the test is a success, so the caller gets
    // null and not an undefined pointer.
    if (resampler != nullptr)
        *resampler = nullptr;
    return Record("CreateAudioResampler", {}, {reinterpret_cast<ULONGLONG>(sourceFormat),
                                               reinterpret_cast<ULONGLONG>(destinationFormat), engineIndex},
                  resampler);
}

STDMETHODIMP CKzqRecordingAudioSamplesEngine::ProcessAudioResampler(IKzAudioSamples* source,
                                                                    IKzAudioSamples* destination, LONG mode,
                                                                    IUnknown* resampler, ULONG engineIndex)
{
    // The mode is signed and is widened to 64 bits: -1 is recorded as 0xFFFFFFFFFFFFFFFF, so a
    // test has to compare it with the same cast.
    return Record("ProcessAudioResampler", {source, destination}, {static_cast<ULONGLONG>(mode), engineIndex},
                  resampler);
}

STDMETHODIMP CKzqRecording3DDevice::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // One pointer serves both ids, because the private interface derives from the public one. The
    // cast chooses which base of this class the caller receives.
    if (IsEqualIID(riid, IID_IKzQuor3DDevice) || IsEqualIID(riid, IID_IKzQuor3DDevicePrivate))
        return KzGetInterface(static_cast<IKzQuor3DDevicePrivate*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Records like the host buffer engine but moves no bytes and leaves the contents' counts as they
// were.
STDMETHODIMP CKzqRecording3DDevice::CopyGPUSurface(IKzSurface* source, const SKzSurfaceRectangle* sourceRectangle,
                                                   IKzSurface* destination,
                                                   const SKzSurfaceRectangle* destinationRectangle, ULONG option1,
                                                   ULONG option2)
{
    SKzqComponentCall call;
    call.oName = "CopyGPUSurface";
    call.oContents = {source, destination};
    call.oRectangles = {KzqRecordedRectangle(sourceRectangle), KzqRecordedRectangle(destinationRectangle)};
    call.oValues = {option1, option2};
    m_pLog->Add(call);
    return m_pLog->answer;
}

// --- CKzqTestSerializer ---

CKzqTestSerializer::CKzqTestSerializer()
    : CKzLightUnknown(u"TestSerializer", nullptr), m_thread([this] { Run(); })
{
}

// The thread uses this object's members, so it has to be joined before they are destroyed. After
// an earlier Stop this does nothing more.
CKzqTestSerializer::~CKzqTestSerializer() { Stop(); }

STDMETHODIMP CKzqTestSerializer::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzProcessorSerializer))
        return KzGetInterface(static_cast<IKzProcessorSerializer*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzqTestSerializer::CueOperation(IKzSerializedOperation* operation)
{
    // Tested first, so a refusing serializer takes no reference and queues nothing; the operation
    // remains entirely with the caller.
    if (FAILED(m_refusal))
        return m_refusal;
    if (operation == nullptr)
        return KZ_E_INVALID_POINTER;
    // The queue's own reference. Run gives it back after executing the operation, or Stop does if
    // it was never executed.
    operation->AddRef();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(operation);
    m_changed.notify_all();
    return S_OK;
}

// Executes operations one at a time in the order they were queued. The front one stays in the
// queue while its event is awaited, so that Stop still finds it there and can release it.
void CKzqTestSerializer::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_bStop || !m_queue.empty(); });
        // A stop goes before remaining work: operations still queued are not executed.
        if (m_bStop)
            return;
        IKzSerializedOperation* operation = m_queue.front();
        // The lock is not held during the wait, so that others can queue operations or call Stop
        // meanwhile.
        lock.unlock();
        // Waits for the operation's event in short steps, so that Stop is seen.
        HANDLE pending = operation->GetWaitHandle();
        bool stopped = false;
        // INVALID_HANDLE_VALUE means that the operation has nothing left to wait for.
        while (pending != INVALID_HANDLE_VALUE && !stopped) {
            {
                std::lock_guard<std::mutex> seen(m_mutex);
                // Published for WaitForPending, which lets a test act at the moment the operation
                // is being held up.
                m_hPending = pending;
                m_changed.notify_all();
                stopped = m_bStop;
            }
            if (!stopped) {
                ::WaitForSingleObject(pending, 20);
                // Asked again after each step, whether the wait ended or timed out. The operation
                // itself decides when it is ready, by returning INVALID_HANDLE_VALUE.
                pending = operation->GetWaitHandle();
            }
        }
        lock.lock();
        // Looked at again because an operation with nothing to wait for skips the loop, and Stop
        // may have been called in the meantime.
        if (stopped || m_bStop)
            return;
        // Taken out before it runs. From here this thread alone is responsible for the queue's
        // reference, and Stop will not release it a second time.
        m_queue.pop_front();
        lock.unlock();
        // Runs without the lock, so an operation may queue another one without a deadlock.
        m_lastResult = operation->Execute();
        operation->Release();
        lock.lock();
        // Counted after the release, so when WaitForExecuted returns, the queue's reference to the
        // operation is gone as well.
        ++m_executed;
        m_changed.notify_all();
    }
}

// The count is the total since the serializer was made, not since the last call. False means that
// the hang guard ran out.
bool CKzqTestSerializer::WaitForExecuted(ULONG count)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kHangGuard, [&] { return m_executed >= count; });
}

// Gives the latest handle that Run published, which still belongs to the operation. The result is
// false if none appeared within the hang guard.
bool CKzqTestSerializer::WaitForPending(HANDLE* handle)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool seen = m_changed.wait_for(lock, kHangGuard, [&] { return m_hPending != nullptr; });
    *handle = m_hPending;
    return seen;
}

void CKzqTestSerializer::Stop()
{
    {
        // The block ends the lock before the join. Run needs the mutex to see the flag, so joining
        // while holding it would never finish.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
        m_changed.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
    // Run has ended and no longer uses the queue. What is left, including an operation whose wait
    // was cut short, is released without being executed.
    for (IKzSerializedOperation* operation : m_queue)
        operation->Release();
    m_queue.clear();
}

// --- CKzqCopyTestEngine ---

CKzqCopyTestEngine::CKzqCopyTestEngine(const SKzqCopyComponents& components)
    : CKzqStubEngine(u"CopyTestEngine"), m_sComponents(components)
{
    // Takes a reference on each component that was given; a null entry is one the engine will
    // report as absent. The list is typed as IUnknown so that different interfaces fit in one
    // loop.
    for (IUnknown* component :
         std::initializer_list<IUnknown*>{m_sComponents.pHostBufferEngine, m_sComponents.pAudioSamplesEngine,
                                          m_sComponents.p3DDevice, m_sComponents.pSerializer,
                                          m_sComponents.pDriverManager})
        if (component)
            component->AddRef();
}

CKzqCopyTestEngine::~CKzqCopyTestEngine()
{
    // Must name the same components as the constructor, or a reference is lost or released twice.
    for (IUnknown* component :
         std::initializer_list<IUnknown*>{m_sComponents.pHostBufferEngine, m_sComponents.pAudioSamplesEngine,
                                          m_sComponents.p3DDevice, m_sComponents.pSerializer,
                                          m_sComponents.pDriverManager})
        if (component)
            component->Release();
}

STDMETHODIMP CKzqCopyTestEngine::GetKernelDriverManager(IKzqKernelDriverManager** driverManager)
{
    return AbsentOr(m_sComponents.pDriverManager, driverManager);
}
STDMETHODIMP CKzqCopyTestEngine::GetProcessorSerializer(IKzProcessorSerializer** serializer)
{
    return AbsentOr(m_sComponents.pSerializer, serializer);
}
STDMETHODIMP CKzqCopyTestEngine::Get3DDevice(IKzQuor3DDevice** device)
{
    return AbsentOr(m_sComponents.p3DDevice, device);
}
STDMETHODIMP CKzqCopyTestEngine::GetAudioSamplesEngine(IKzAudioSamplesEngine** engine)
{
    return AbsentOr(m_sComponents.pAudioSamplesEngine, engine);
}
STDMETHODIMP CKzqCopyTestEngine::GetHostBufferEngine(IKzHostBufferEngine** engine)
{
    return AbsentOr(m_sComponents.pHostBufferEngine, engine);
}

// --- CKzqCopyFixture ---

CKzqCopyFixture::CKzqCopyFixture()
    : m_pAudioDriverManager(new CKzqTestDriverManager())
    , m_pDriverManager(new CKzqCopyTestDriverManager())
    , m_pHostBufferEngine(new CKzqRecordingHostBufferEngine(&m_oHostLog))
    , m_pAudioSamplesEngine(new CKzqRecordingAudioSamplesEngine(&m_oAudioLog))
    , m_p3DDevice(new CKzqRecording3DDevice(&m_oDeviceLog))
    , m_pSerializer(new CKzqTestSerializer())
{
}

CKzqCopyFixture::~CKzqCopyFixture()
{
    // Operations still queued hold contents: the serializer lets them go first.
    m_pSerializer->Stop();
    // Goes backwards, so contents made later are released before those made earlier, and the
    // engines, which stand at the front, come after all contents.
    for (auto it = m_oHeld.rbegin(); it != m_oHeld.rend(); ++it)
        (*it)->Release();
    // The fixture's own references go after the engines have returned theirs. The logs that the
    // components write to are members and still exist at this point.
    m_pSerializer->Release();
    m_p3DDevice->Release();
    m_pAudioSamplesEngine->Release();
    m_pHostBufferEngine->Release();
    m_pDriverManager->Release();
    m_pAudioDriverManager->Release();
}

// Makes a new engine on each call that offers only the components named by the bits. Engines of
// one fixture share the same component objects and therefore the same logs.
IKzQuorEngine* CKzqCopyFixture::Engine(ULONG components)
{
    SKzqCopyComponents given;
    if (components & keKzqHasHostBufferEngine)
        given.pHostBufferEngine = m_pHostBufferEngine;
    if (components & keKzqHasAudioSamplesEngine)
        given.pAudioSamplesEngine = m_pAudioSamplesEngine;
    if (components & keKzqHas3DDevice)
        given.p3DDevice = static_cast<IKzQuor3DDevicePrivate*>(m_p3DDevice);
    if (components & keKzqHasSerializer)
        given.pSerializer = m_pSerializer;
    if (components & keKzqHasDriverManager)
        given.pDriverManager = m_pDriverManager;
    // The first reference goes to m_oHeld; the pointer returned is borrowed.
    auto* engine = new CKzqCopyTestEngine(given);
    m_oHeld.insert(m_oHeld.begin(), static_cast<IKzQuorEngine*>(engine));  // released last
    return engine;
}

// Leaves both counts as they are on a new surface. Tests that check completion need Source or
// Destination instead.
IKzSurface* CKzqCopyFixture::Surface(ULONG location, ULONG format, ULONG polarity, ULONG width, ULONG height)
{
    const SKzCreateSurfaceDescription description = KzqDescription(format, 8, width, height, location, polarity);
    IKzSurface* surface = m_oSurfaces.MakeDescribed(description);
    m_oHeld.push_back(surface);
    return surface;
}

IKzSurface* CKzqCopyFixture::Source(ULONG location, ULONG format, ULONG polarity, ULONG width, ULONG height)
{
    IKzSurface* surface = Surface(location, format, polarity, width, height);
    // Raises the count that a copy is expected to take back when it completes. KzqExpectRead looks
    // for 0 afterwards, KzqExpectPending for 1.
    surface->IncrementReadCount();
    return surface;
}

IKzSurface* CKzqCopyFixture::Destination(ULONG location, ULONG format, ULONG polarity, ULONG width, ULONG height)
{
    IKzSurface* surface = Surface(location, format, polarity, width, height);
    // The same for the write side, checked by KzqExpectWritten once the operation is over.
    surface->IncrementWriteCount();
    return surface;
}

// An alias made without a surface behind it, for the cases in which a copy cannot reach the memory
// of its contents. The counts are left to the caller.
IKzSurface* CKzqCopyFixture::EmptyAlias()
{
    HRESULT hr = E_FAIL;
    IKzSurface* surface = m_oSurfaces.Make(keKzAVContentAlias, nullptr, 1, &hr);
    // An exception makes gtest fail the test at once. The ASSERT macros cannot be used here, since
    // they need a function that returns void.
    if (surface == nullptr)
        throw std::runtime_error("an alias could not be made");
    m_oHeld.push_back(surface);
    return surface;
}

IKzAudioSamples* CKzqCopyFixture::Audio(ULONG location)
{
    const SKzCreateAudioSamplesDescription description = KzqTestDescription(location, 256);
    HRESULT hr = E_FAIL;
    // Uses a driver manager of its own, so whatever making the samples sends does not appear among
    // the requests that tests count on m_pDriverManager.
    IKzAudioSamples* samples = KzqTestCreateAudioSamples(keKzAVContentDescribed, &description, m_pAudioDriverManager, &hr);
    if (samples == nullptr)
        throw std::runtime_error("audio samples could not be made");
    m_oHeld.push_back(samples);
    return samples;
}

IKzAudioSamples* CKzqCopyFixture::AudioSource(ULONG location)
{
    // Like Source, hands the samples over with one read outstanding.
    IKzAudioSamples* samples = Audio(location);
    samples->IncrementReadCount();
    return samples;
}

IKzAudioSamples* CKzqCopyFixture::AudioDestination(ULONG location)
{
    // Like Destination, hands the samples over with one write outstanding.
    IKzAudioSamples* samples = Audio(location);
    samples->IncrementWriteCount();
    return samples;
}

// --- readers and checks ---

namespace {
// The buffer description that the content's memory (of interface TMemory) gives.
template <class TMemory, class TDescription>
TDescription BufferDescriptionThrough(IUnknown* content, REFIID memoryId)
{
    TDescription description{};
    // The size is filled in before the call, as with the other descriptions in this file that
    // carry one.
    description.dwSize = sizeof(description);
    TMemory* memory = nullptr;
    // A content without this interface raises no failure here: the description comes back zeroed
    // except for its size, and the caller's own checks have to notice.
    if (SUCCEEDED(content->QueryInterface(memoryId, reinterpret_cast<void**>(&memory)))) {
        EXPECT_EQ(memory->GetBufferDescription(&description), S_OK);
        memory->Release();
    }
    return description;
}
}  // namespace

SKzSurfaceBufferDescription KzqBufferDescriptionOf(IKzSurface* surface)
{
    return BufferDescriptionThrough<IKzSurfaceMemoryPrivate, SKzSurfaceBufferDescription>(surface,
                                                                                          IID_IKzSurfaceMemoryPrivate);
}

SKzAudioSamplesBufferDescription KzqAudioBufferDescriptionOf(IKzAudioSamples* samples)
{
    return BufferDescriptionThrough<IKzAudioSamplesMemoryPrivate, SKzAudioSamplesBufferDescription>(
        samples, IID_IKzAudioSamplesMemoryPrivate);
}

ULONG KzqBufferStateOf(IKzSurface* surface)
{
    // Stays 0 for a surface that does not offer the buffer interface, which differs from the
    // states 1 and 2 that the tests expect.
    ULONG state = 0;
    IKzSurfaceMemoryBuffer* buffer = nullptr;
    if (SUCCEEDED(surface->QueryInterface(IID_IKzSurfaceMemoryBuffer, reinterpret_cast<void**>(&buffer)))) {
        buffer->GetBufferState(&state);
        buffer->Release();
    }
    return state;
}

void KzqExpectRead(IKzAVContent* source)
{
    // Starts at -1, so a getter that writes nothing cannot be mistaken for a count of 0.
    LONG reads = -1;
    EXPECT_EQ(source->GetReadCount(&reads), S_OK);
    EXPECT_EQ(reads, 0);
}

// A finished write shows in three places: the count is back at 0, the write is reported as
// completed, and the last error is the code given. A count of 0 alone would not show whether the
// failure was passed on.
void KzqExpectWritten(IKzAVContent* destination, HRESULT code)
{
    LONG writes = -1;
    EXPECT_EQ(destination->GetWriteCount(&writes), S_OK);
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(destination->IsWriteCompleted());
    HRESULT error = S_OK;
    EXPECT_EQ(destination->GetLastError(&error), S_OK);
    EXPECT_EQ(error, code);
}

// Both counts must be exactly the 1 that Source and Destination raised. A 0 would mean that the
// copy completed contents which were already in the hands of a component.
void KzqExpectPending(IKzAVContent* source, IKzAVContent* destination)
{
    LONG reads = -1;
    LONG writes = -1;
    EXPECT_EQ(source->GetReadCount(&reads), S_OK);
    EXPECT_EQ(destination->GetWriteCount(&writes), S_OK);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(writes, 1);
}
