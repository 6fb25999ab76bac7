/*
 * Runs queued codec operations against a predictable codec, so tests can check pixels, order,
 * threads and error codes. An operation cued on the test serializer waits in a queue until its
 * wait handle reports it ready, then executes on the serializer's thread and calls the codec,
 * which writes marker bytes, records the call and completes the output aliases. The fixture builds
 * the engine, surface pool, alias pool, codec and serializers in Start and takes them down in
 * Stop, which has to end the serializer before the codec and pools go. The codec and the
 * serializer each guard their lists with a mutex, because tests read them while the work runs.
 */
#include "KzqOperationTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <objbase.h>

#include <IKzQuorEngineCreator.h>
#include <KzQuorEngineRecords.h>
#include <KzResultCodes.h>
#include <KzqRecordBuilders.h>

namespace {

constexpr ULONG kSurfaceWidth = 16;
constexpr ULONG kSurfaceHeight = 4;
constexpr ULONG kWaitThreadLevel = 18;
// Upper bound of one wait in the serializer's loop; after it the queue is scanned again even if
// nothing was signalled.
constexpr DWORD kSerializerWaitMs = 50;
constexpr DWORD kLongWaitMs = 20000;
constexpr LONG kSerializerPriority = 15;

// The pixels of a surface's buffer and its information; null when it has none.
BYTE* BufferPixels(IKzSurface* surface, SKzSurfaceBufferInfo* info)
{
    *info = SKzSurfaceBufferInfo{};
    info->dwSize = sizeof(*info);
    const HRESULT hr = surface->GetBufferInfo(0, 0, info);
    surface->ReleaseBufferInfo(0, 0);
    return SUCCEEDED(hr) ? reinterpret_cast<BYTE*>(static_cast<ULONG_PTR>(info->ui64Address)) : nullptr;
}

// Succeeds only for a buffer of at least five bytes, the four of the mark and one value byte, so
// callers may touch those without a further check.
bool Pixels(IKzSurface* surface, BYTE** pixels, ULONG* bytes)
{
    SKzSurfaceBufferInfo info;
    *pixels = BufferPixels(surface, &info);
    *bytes = info.ulImageSize;
    return *pixels != nullptr && *bytes >= sizeof(kKzqTestMark) + 1;
}

// The description starts zeroed, so the polarity reads 0 if the surface fills nothing in.
ULONG Polarity(IKzSurface* surface)
{
    SKzSurfaceDescription description{};
    description.dwSize = sizeof(description);
    surface->GetSurfaceDescription(&description);
    return description.ulPolarity;
}

// The call of a codec slot, with the effect settings it was given.
SKzqCodecCall Slot(int slot, IKzEffectSettings* first = nullptr, IKzEffectSettings* second = nullptr)
{
    SKzqCodecCall call;
    call.slot = slot;
    call.firstSettings = first;
    call.secondSettings = second;
    return call;
}

// The same for a group slot, with the group's arguments.
SKzqCodecCall GroupCall(int slot, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
                        IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex,
                        IKzEffectSettings* first = nullptr, IKzEffectSettings* second = nullptr)
{
    SKzqCodecCall call = Slot(slot, first, second);
    call.descriptor = descriptor;
    call.openGroup = openGroup;
    call.openDescriptor = openDescriptor;
    call.frameIndex = frameIndex;
    return call;
}

} // namespace

bool KzqEventually(const std::function<bool()>& condition)
{
    // The steady clock keeps the limit independent of changes to the system time. The condition is
    // tested before the deadline, so one that already holds returns without sleeping.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWaitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Sleep(1);
    }
    return true;
}

// ---- codec ----

STDMETHODIMP CKzqTestCodec::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // Both ids get the same pointer, since the Fx interface also carries the plain codec methods.
    if (IsEqualIID(riid, IID_IKzcCodec) || IsEqualIID(riid, IID_IKzcCodecFx))
        return KzGetInterface(static_cast<IKzcCodecFx*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

std::vector<SKzqCodecCall> CKzqTestCodec::Calls()
{
    // Returns a copy made under the lock, so a test can go through it while the serializer thread
    // adds further calls.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void CKzqTestCodec::ReleaseHeld()
{
    std::vector<IKzSurface*> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The list is swapped out under the lock and signalled outside it, so work set off by a
        // completion can enter Finish without blocking on this mutex. Holding stays switched on:
        // calls made later are held until the next ReleaseHeld.
        held.swap(m_held);
    }
    for (IKzSurface* alias : held) {
        alias->SignalWriteCompletion();
        alias->Release();
    }
}

// Common end of Compress and Decompress, reached on success and on failure alike. It notes the
// calling thread, the non-null aliases and their polarities, then completes or holds the aliases.
void CKzqTestCodec::Finish(SKzqCodecCall call, const std::vector<IKzSurface*>& aliases)
{
    call.thread = std::this_thread::get_id();
    for (IKzSurface* alias : aliases)
        if (alias != nullptr) {
            ++call.aliases;
            call.polarities.push_back(Polarity(alias));
        }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded before any alias is completed, so a test that has waited for an output finds the
    // call in Calls().
    m_calls.push_back(call);
    for (IKzSurface* alias : aliases) {
        if (alias == nullptr)
            continue;
        if (m_bHold) {
            // The caller may drop its alias once the codec call returns; this reference keeps it
            // alive until ReleaseHeld signals and releases it.
            alias->AddRef();
            m_held.push_back(alias);
        } else {
            alias->SignalWriteCompletion();
        }
    }
}

// Starts from the configured answer, which a missing mark replaces with KZ_E_INVALID_DATA. On
// either kind of failure the outputs keep their old pixels, yet Finish still completes them so
// that no waiter hangs.
HRESULT CKzqTestCodec::Decompress(SKzqCodecCall call, IKzSurface* input, std::vector<IKzSurface*> outputs)
{
    BYTE* source = nullptr;
    ULONG sourceBytes = 0;
    HRESULT hr = m_hrAnswer;
    if (!Pixels(input, &source, &sourceBytes) || std::memcmp(source, kKzqTestMark, sizeof(kKzqTestMark)) != 0)
        hr = KZ_E_INVALID_DATA;
    if (SUCCEEDED(hr)) {
        const BYTE value = source[sizeof(kKzqTestMark)];
        for (size_t i = 0; i < outputs.size(); ++i) {
            BYTE* pixels = nullptr;
            // A null output is skipped but keeps its place in the count: with value 5 and outputs
            // {null, vbi}, the VBI is filled with 6. Values wrap at a byte, so 255 + 1 gives 0.
            ULONG bytes = 0;
            if (outputs[i] != nullptr && Pixels(outputs[i], &pixels, &bytes))
                std::memset(pixels, static_cast<BYTE>(value + i), bytes);
        }
    }
    Finish(call, outputs);
    return hr;
}

// Adds up the first byte of each input modulo 256, so 200 and 100 give 44, and stores the sum
// behind the mark. A null or too small input turns the result into KZ_E_INVALID_DATA, and the
// output is then completed without being written.
HRESULT CKzqTestCodec::Compress(SKzqCodecCall call, std::vector<IKzSurface*> inputs, IKzSurface* output)
{
    HRESULT hr = m_hrAnswer;
    BYTE sum = 0;
    for (IKzSurface* input : inputs) {
        BYTE* pixels = nullptr;
        ULONG bytes = 0;
        if (input == nullptr || !Pixels(input, &pixels, &bytes))
            hr = KZ_E_INVALID_DATA;
        else
            sum = static_cast<BYTE>(sum + pixels[0]);
    }
    BYTE* pixels = nullptr;
    ULONG bytes = 0;
    if (SUCCEEDED(hr) && output != nullptr && Pixels(output, &pixels, &bytes)) {
        std::memcpy(pixels, kKzqTestMark, sizeof(kKzqTestMark));
        pixels[sizeof(kKzqTestMark)] = sum;
    }
    Finish(call, {output});
    return hr;
}

STDMETHODIMP CKzqTestCodec::CompressFrame(IKzSurface* input, IKzSurface* output)
{
    return Compress(Slot(3), {input}, output);
}

STDMETHODIMP CKzqTestCodec::DecompressFrame(IKzSurface* input, IKzSurface* output)
{
    return Decompress(Slot(4), input, {output});
}

STDMETHODIMP CKzqTestCodec::CompressFields(IKzSurface* first, IKzSurface* second, IKzSurface* output)
{
    return Compress(Slot(5), {first, second}, output);
}

STDMETHODIMP CKzqTestCodec::DecompressFields(IKzSurface* input, IKzSurface* first, IKzSurface* second)
{
    return Decompress(Slot(6), input, {first, second});
}

// Only the group surface is read. The descriptors, the open group and the frame index are merely
// recorded, so a test checks them through Calls() and not through the pixels.
STDMETHODIMP CKzqTestCodec::DecompressFrameFromGroupOfPictures(IKzSurface* group,
                                                               IKzGroupOfPicturesDescriptor* descriptor,
                                                               IKzSurface* openGroup,
                                                               IKzGroupOfPicturesDescriptor* openDescriptor,
                                                               INT frameIndex, IKzSurface* output)
{
    return Decompress(GroupCall(12, descriptor, openGroup, openDescriptor, frameIndex), group, {output});
}

STDMETHODIMP CKzqTestCodec::DecompressFieldsFromGroupOfPictures(IKzSurface* group,
                                                                IKzGroupOfPicturesDescriptor* descriptor,
                                                                IKzSurface* openGroup,
                                                                IKzGroupOfPicturesDescriptor* openDescriptor,
                                                                INT frameIndex, IKzSurface* first,
                                                                IKzSurface* second)
{
    return Decompress(GroupCall(13, descriptor, openGroup, openDescriptor, frameIndex), group, {first, second});
}

STDMETHODIMP CKzqTestCodec::CompressFrameVideoAndVbi(IKzSurface* frame, IKzSurface* vbi, IKzSurface* output)
{
    return Compress(Slot(14), {frame, vbi}, output);
}

STDMETHODIMP CKzqTestCodec::DecompressFrameVideoAndVbi(IKzSurface* input, IKzSurface* frame, IKzSurface* vbi)
{
    return Decompress(Slot(15), input, {frame, vbi});
}

STDMETHODIMP CKzqTestCodec::CompressFieldsVideoAndVbi(IKzSurface* first, IKzSurface* firstVbi, IKzSurface* second,
                                                      IKzSurface* secondVbi, IKzSurface* output)
{
    return Compress(Slot(16), {first, firstVbi, second, secondVbi}, output);
}

// Each field is followed by its VBI: for value 10 the outputs get first 10, firstVbi 11, second 12
// and secondVbi 13.
STDMETHODIMP CKzqTestCodec::DecompressFieldsVideoAndVbi(IKzSurface* input, IKzSurface* first, IKzSurface* firstVbi,
                                                        IKzSurface* second, IKzSurface* secondVbi)
{
    return Decompress(Slot(17), input, {first, firstVbi, second, secondVbi});
}

STDMETHODIMP CKzqTestCodec::DecompressFrameAndVBIFromGroupOfPictures(IKzSurface* group,
                                                                     IKzGroupOfPicturesDescriptor* descriptor,
                                                                     IKzSurface* openGroup,
                                                                     IKzGroupOfPicturesDescriptor* openDescriptor,
                                                                     INT frameIndex, IKzSurface* frame,
                                                                     IKzSurface* vbi)
{
    return Decompress(GroupCall(18, descriptor, openGroup, openDescriptor, frameIndex), group, {frame, vbi});
}

// Here both fields come before both VBIs, unlike the plain call: for value 10 second gets 11 and
// firstVbi 12. Swapping the order would change the bytes that tests expect.
STDMETHODIMP CKzqTestCodec::DecompressFieldsAndVBIFromGroupOfPictures(
    IKzSurface* group, IKzGroupOfPicturesDescriptor* descriptor, IKzSurface* openGroup,
    IKzGroupOfPicturesDescriptor* openDescriptor, INT frameIndex, IKzSurface* first, IKzSurface* second,
    IKzSurface* firstVbi, IKzSurface* secondVbi)
{
    return Decompress(GroupCall(19, descriptor, openGroup, openDescriptor, frameIndex), group,
                      {first, second, firstVbi, secondVbi});
}

// The settings have no effect on the pixels; their pointer is recorded without a reference, so it
// serves for comparing identity only.
STDMETHODIMP CKzqTestCodec::DecompressFrameFx(IKzSurface* input, IKzSurface* output, IKzEffectSettings* settings)
{
    return Decompress(Slot(20, settings), input, {output});
}

STDMETHODIMP CKzqTestCodec::DecompressFieldsFx(IKzSurface* input, IKzSurface* first, IKzSurface* second,
                                               IKzEffectSettings* firstSettings, IKzEffectSettings* secondSettings)
{
    return Decompress(Slot(21, firstSettings, secondSettings), input, {first, second});
}

STDMETHODIMP CKzqTestCodec::DecompressFrameFromGroupOfPicturesFX(IKzSurface* group,
                                                                 IKzGroupOfPicturesDescriptor* descriptor,
                                                                 IKzSurface* openGroup,
                                                                 IKzGroupOfPicturesDescriptor* openDescriptor,
                                                                 INT frameIndex, IKzSurface* output,
                                                                 IKzEffectSettings* settings)
{
    return Decompress(GroupCall(22, descriptor, openGroup, openDescriptor, frameIndex, settings), group, {output});
}

STDMETHODIMP CKzqTestCodec::DecompressFieldsFromGroupOfPicturesFX(IKzSurface* group,
                                                                  IKzGroupOfPicturesDescriptor* descriptor,
                                                                  IKzSurface* openGroup,
                                                                  IKzGroupOfPicturesDescriptor* openDescriptor,
                                                                  INT frameIndex, IKzSurface* first,
                                                                  IKzSurface* second,
                                                                  IKzEffectSettings* firstSettings,
                                                                  IKzEffectSettings* secondSettings)
{
    return Decompress(GroupCall(23, descriptor, openGroup, openDescriptor, frameIndex, firstSettings, secondSettings),
                      group, {first, second});
}

// ---- serializer ----

CKzqTestSerializer::CKzqTestSerializer()
    : CKzLightUnknown(u"CKzqTestSerializer", nullptr)
    , m_hWake(CreateEventA(nullptr, FALSE, FALSE, nullptr))
    , m_thread([this] { Run(); })
{
}

CKzqTestSerializer::~CKzqTestSerializer()
{
    // The thread has to be joined before the event is closed, because Run waits on that handle. A
    // second Stop after an explicit one is harmless: the thread is no longer joinable and the
    // queue is empty.
    Stop();
    CloseHandle(m_hWake);
}

STDMETHODIMP CKzqTestSerializer::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzProcessorSerializer))
        return KzGetInterface(static_cast<IKzProcessorSerializer*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzqTestSerializer::CueOperation(IKzSerializedOperation* operation)
{
    if (operation == nullptr)
        return KZ_E_INVALID_POINTER;
    // The queue owns this reference. Run releases it after executing the operation, or Stop does
    // if it never ran.
    operation->AddRef();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(operation);
        ++m_cued;
    }
    SetEvent(m_hWake);
    return S_OK;
}

void CKzqTestSerializer::Stop()
{
    // The flag is set before the event, so the woken loop sees it and leaves. An operation already
    // executing is finished first, since join waits for it; what remains in the queue can then be
    // released with no thread competing for it.
    m_bStop = true;
    SetEvent(m_hWake);
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (IKzSerializedOperation* operation : m_queue)
        operation->Release();
    m_queue.clear();
}

size_t CKzqTestSerializer::Cued()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cued;
}

std::vector<std::string> CKzqTestSerializer::Executed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_executed;
}

bool CKzqTestSerializer::WaitForExecuted(size_t count)
{
    return KzqEventually([&] { return Executed().size() >= count; });
}

// Each pass takes at most one ready operation and runs it, or waits for a change. The constructor
// starts this thread through m_thread, which is declared last in the class so that the mutex,
// queue and event exist before Run uses them.
void CKzqTestSerializer::Run()
{
    while (!m_bStop) {
        IKzSerializedOperation* ready = nullptr;
        std::vector<HANDLE> handles{m_hWake};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Stable sorting keeps cue order among equal keys: keys 5, 3, 5 become 3, then the
            // earlier 5, then the later one. Sorting again in each pass takes in operations cued
            // meanwhile.
            std::stable_sort(m_queue.begin(), m_queue.end(), [](IKzSerializedOperation* a, IKzSerializedOperation* b) {
                return a->GetKey() < b->GetKey();
            });
            for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
                const HANDLE handle = (*it)->GetWaitHandle();
                // This handle value means there is nothing left to wait for. An operation with a
                // smaller key that still waits doesn't hold back a ready one behind it.
                if (handle == INVALID_HANDLE_VALUE) {
                    ready = *it;
                    m_queue.erase(it);
                    break;
                }
                // The wake event takes one of the 64 places Windows allows in a wait, leaving 63
                // for operations. Those beyond are noticed through the timed rescan.
                if (handles.size() < MAXIMUM_WAIT_OBJECTS)
                    handles.push_back(handle);
            }
        }
        if (ready == nullptr) {
            // The result isn't needed: a new cue, a signalled operation, a stop and a timeout all
            // lead back to a fresh look at the queue.
            WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, kSerializerWaitMs);
            continue;
        }
        char name[256] = {};
        // The name is fetched before Release, after which the operation may no longer be used. The
        // zeroed buffer and the length of 255 leave room for the terminator.
        ready->GetName(name, sizeof(name) - 1);
        // Runs without the lock, so the operation may cue others and tests can query the
        // serializer meanwhile.
        ready->Execute();
        ready->Release();
        std::lock_guard<std::mutex> lock(m_mutex);
        // Added only after Execute has returned and the queue's reference is gone, so
        // WaitForExecuted also guarantees both.
        m_executed.push_back(name);
    }
}

// ---- fixture ----

void CKzqOperationRoad::Start()
{
    m_pStandIns = std::make_unique<CKzqStandInRegistry>();
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_TRUE(SUCCEEDED(init));
    // Set only once COM has been initialized, so that Stop balances it exactly once, even when a
    // later assertion ends Start early.
    m_bUninitialize = true;
    IKzQuorEngineCreator* creator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KzQuorEngineCreator, nullptr, CLSCTX_INPROC_SERVER, IID_IKzQuorEngineCreator,
                               reinterpret_cast<void**>(&creator)),
              S_OK);
    const SKzQuorEngineBasicCreationDescription description =
        KzqEngineBasicCreationDescription(keKzHardwareProfileReserved);
    const HRESULT created = creator->CreateEngine(&description, &m_pEngine);
    // Released before the result is checked, as a failing assertion returns at once and would leak
    // the creator. The factory below is handled the same way.
    creator->Release();
    ASSERT_EQ(created, S_OK);
    ASSERT_EQ(m_pEngine->CreateAVContentPoolManager(kWaitThreadLevel, nullptr, u"OperationSurfaces", &m_pSurfaces),
              S_OK);
    m_pAliases = new CKzqAvContentPoolSurfaceAlias(m_pEngine);
    m_pCodec = new CKzqTestCodec;
    m_pSerializer = new CKzqTestSerializer;
    if (m_bProcessorSerializer) {
        IKzProcessorSerializerFactory* factory = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_KzqProcessorSerializerFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IKzProcessorSerializerFactory, reinterpret_cast<void**>(&factory)),
                  S_OK);
        const HRESULT made = factory->CreateProcessorSerializer(kSerializerPriority, &m_pProcessorSerializer);
        factory->Release();
        ASSERT_EQ(made, S_OK);
    }
}

void CKzqOperationRoad::Stop()
{
    if (m_pProcessorSerializer)
        m_pProcessorSerializer->Release();
    m_pProcessorSerializer = nullptr;
    if (m_pSerializer) {
        m_pSerializer->Stop();
        m_pSerializer->Release();
        m_pSerializer = nullptr;
    }
    if (m_pCodec) {
        // Held aliases are completed and released while their pools and engine still exist.
        m_pCodec->ReleaseHeld();
        m_pCodec->Release();
        m_pCodec = nullptr;
    }
    if (m_pAliases)
        m_pAliases->Release();
    m_pAliases = nullptr;
    if (m_pSurfaces)
        m_pSurfaces->Release();
    m_pSurfaces = nullptr;
    if (m_pEngine)
        m_pEngine->Release();
    m_pEngine = nullptr;
    if (m_bUninitialize)
        CoUninitialize();
    m_bUninitialize = false;
    m_pStandIns.reset();
}

IKzSurface* CKzqOperationRoad::TakeSurface(ULONGLONG timeStamp)
{
    IKzAVContent* content = nullptr;
    // A failure is taken to mean that no surface is at home. A new 16 by 4 surface is then linked
    // to the pool and fetched through it, so that the pool counts it as out, which AllHome relies
    // on.
    if (FAILED(m_pSurfaces->GetAVContent(&content))) {
        const SKzCreateSurfaceDescription description = KzqHostSurfaceDescription(kSurfaceWidth, kSurfaceHeight);
        IKzSurface* made = nullptr;
        EXPECT_EQ(m_pEngine->CreateSurface(&description, &made), S_OK);
        if (made == nullptr)
            return nullptr;
        EXPECT_EQ(m_pSurfaces->LinkAVContent(made), S_OK);
        made->Release();
        EXPECT_EQ(m_pSurfaces->GetAVContent(&content), S_OK);
        if (content == nullptr)
            return nullptr;
    }
    IKzSurface* surface = nullptr;
    // The query adds a reference of its own, which goes to the caller; the content's reference is
    // dropped right after.
    content->QueryInterface(IID_IKzSurface, reinterpret_cast<void**>(&surface));
    content->Release();
    if (surface != nullptr)
        surface->SetTimeStamp(&timeStamp);
    return surface;
}

IKzSurface* CKzqOperationRoad::CompressedSurface(BYTE value, bool pending)
{
    IKzSurface* surface = TakeSurface();
    if (surface == nullptr)
        return nullptr;
    // Opens a write before the pixels are touched. With pending set it stays open, which lets a
    // test cue an operation whose input isn't finished yet.
    surface->IncrementWriteCount();
    BYTE* pixels = nullptr;
    ULONG bytes = 0;
    if (Pixels(surface, &pixels, &bytes)) {
        // Clears what an earlier use of the pooled surface left behind; only the mark and the
        // value differ from zero.
        std::memset(pixels, 0, bytes);
        std::memcpy(pixels, kKzqTestMark, sizeof(kKzqTestMark));
        pixels[sizeof(kKzqTestMark)] = value;
    }
    if (!pending)
        surface->SignalWriteCompletion();
    return surface;
}

bool CKzqOperationRoad::WaitWritten(IKzSurface* surface)
{
    HANDLE event = nullptr;
    if (FAILED(surface->GetWriteCompletionEvent(&event)) || event == nullptr)
        return false;
    return WaitForSingleObject(event, kLongWaitMs) == WAIT_OBJECT_0;
}

int CKzqOperationRoad::FirstByte(IKzSurface* surface, ULONG row)
{
    SKzSurfaceBufferInfo info;
    const BYTE* pixels = BufferPixels(surface, &info);
    // The row offset is computed in 64 bits so it can't overflow. With a pitch of 64 and an image
    // of 256 bytes, row 3 starts at 192 and is read, while row 4 starts at 256 and gives -1.
    if (pixels == nullptr || static_cast<ULONGLONG>(row) * info.ulPitch >= info.ulImageSize)
        return -1;
    return pixels[static_cast<ULONGLONG>(row) * info.ulPitch];
}

HRESULT CKzqOperationRoad::LastError(IKzSurface* surface)
{
    // Preset to a failure, so a query that writes nothing isn't mistaken for S_OK; WriteCount
    // presets -1 for the same reason.
    HRESULT error = E_FAIL;
    surface->GetLastError(&error);
    return error;
}

LONG CKzqOperationRoad::WriteCount(IKzSurface* surface)
{
    LONG count = -1;
    surface->GetWriteCount(&count);
    return count;
}

bool CKzqOperationRoad::AllHome(std::vector<IKzSurface*>& surfaces)
{
    // Each entry gives up one reference and is nulled in the caller's vector, so it can't be used
    // or released again by mistake.
    for (IKzSurface*& surface : surfaces) {
        if (surface != nullptr)
            surface->Release();
        surface = nullptr;
    }
    // Aliases may return their surfaces a little later on another thread, hence the polling. The
    // count covers the whole pool: a surface the test still holds but didn't list makes this time
    // out and return false.
    return KzqEventually([&] {
        ULONG linked = 0, out = 0, unused = 0, receivers = 0;
        m_pSurfaces->GetPoolManagerStatus(&linked, &out, &unused, &receivers);
        return out == 0;
    });
}
