/*
 * Replaces the on-board driver, the 3D device and the host buffer engine with doubles that record
 * what surface code asks of them. CKzqSurfaceFixture owns one of each and passes them to every
 * surface it builds through Services(). The driver double keeps handles and sizes without
 * reserving memory, while the fake device backs its surfaces with host blocks. The device and its
 * buffers write to one shared SKzqDeviceCalls, which also holds the results they are told to
 * return, so it has to outlive them both. The free functions at the end build descriptions and
 * turn out-parameter getters into plain return values.
 */
#include "KzqSurfaceTestSupport.h"

#include <cstring>
#include <stdexcept>

#include <KzResultCodes.h>

#include "contents/KzqSurfaceLayout.h"
#include "drivermanagers/KzqSoftwareDriverManager.h"

// --- CKzqBoardDriverManager ---

CKzqBoardDriverManager::CKzqBoardDriverManager()
    : CKzqStubDriverManager(u"BoardDriverManager")
    , m_pSoftware(new CKzqSoftwareDriverManager())
{
}

CKzqBoardDriverManager::~CKzqBoardDriverManager() { m_pSoftware->Release(); }

// Completes the description in place and books a handle for it. A failed layout returns before a
// handle is used up or anything is booked.
HRESULT CKzqBoardDriverManager::Allocate(SKzSurfaceBufferDescription* b)
{
    SKzSurfaceDescription& d = b->sDescription;
    SKzqSurfaceLayout layout{};
    const HRESULT hr = KzqComputeSurfaceLayout(d.ulWidth, d.ulHeight, d.ulComponentBitCount, d.ulSurfaceFormat,
                                               keKzMemoryOnBoard, d.ulBufferSize, &layout);
    if (FAILED(hr))
        return hr;
    d.ulRowLength = layout.ulRowLength;
    d.ulPitch = layout.ulPitch;
    // A size given by the caller wins over the computed one, and both fields end up equal. With a
    // computed size of 4096, a requested 0 gives 4096 in both, and a requested 8192 gives 8192 in
    // both.
    d.ulImageSize = d.ulBufferSize != 0 ? d.ulBufferSize : layout.ulImageSize;
    d.ulBufferSize = d.ulImageSize;
    // Guards the handle counter and the map together, since frees and the live count use the same
    // map.
    std::lock_guard<std::mutex> lock(m_mutex);
    const ULONG handle = m_nextHandle++;
    m_liveHandles[handle] = d.ulImageSize;
    b->ulOnBoardHandle = handle;
    // Nothing backs this address: it is only a distinct non-zero number per handle, for example
    // 0x100003000 for handle 3, and must not be dereferenced.
    b->ui64DataAddress = 0x100000000ull + static_cast<ULONGLONG>(handle) * 0x1000;
    return S_OK;
}

// Computes the same layout as Allocate but books no handle, so it leaves the live count alone.
HRESULT CKzqBoardDriverManager::Describe(SKzSurfaceDescription* d)
{
    SKzqSurfaceLayout layout{};
    const HRESULT hr = KzqComputeSurfaceLayout(d->ulWidth, d->ulHeight, d->ulComponentBitCount, d->ulSurfaceFormat,
                                               keKzMemoryOnBoard, d->ulBufferSize, &layout);
    if (FAILED(hr))
        return hr;
    d->ulRowLength = layout.ulRowLength;
    d->ulPitch = layout.ulPitch;
    // A fixed layout keeps the sizes the caller passed in; otherwise both are overwritten with the
    // computed size.
    if (!layout.bFixed)
        d->ulImageSize = d->ulBufferSize = layout.ulImageSize;
    return S_OK;
}

STDMETHODIMP CKzqBoardDriverManager::IoControl(ULONG deviceIndex, ULONG controlCode, LPVOID input, ULONG inputSize,
                                               LPVOID output, ULONG outputSize)
{
    // Tested before any routing, so a refused code fails on whichever device it is sent to and
    // changes no state.
    if (controlCode == m_refusedCode)
        return m_refusal;
    if (deviceIndex == keKzqDriverMiscellaneous) {
        const HRESULT hr = m_pSoftware->IoControl(deviceIndex, controlCode, input, inputSize, output, outputSize);
        // The output holds a record address only after a successful create, hence the check on hr.
        // Just the latest record is remembered, as a bare pointer.
        if (SUCCEEDED(hr) && controlCode == KZ_IOCTL_MISC_CREATE_SYNCHRO_OBJECT)
            m_pLastRecord = reinterpret_cast<SKzSynchroObjectRecord*>(
                static_cast<SKzSynchroObjectCreate*>(output)->ui64RecordAddress);
        return hr;
    }
    if (deviceIndex == keKzqDriverLQScalerClear && controlCode == KZ_IOCTL_CLEAR_ON_BOARD_SURFACE) {
        if (inputSize != sizeof(SKzSurfaceClearRequest))
            return KZ_E_INVALID_PARAMETER;
        const auto* request = static_cast<const SKzSurfaceClearRequest*>(input);
        // The clear is recorded, not carried out, because on-board surfaces have no memory here.
        m_lastClearValue = request->ulValue;
        m_lastClearLevel = request->ulLevel;
        ++m_clearCount;
        return S_OK;
    }
    if (deviceIndex != keKzqDriverMemoryManager)
        return KZ_E_DEVICE_NOT_PRESENT;
    switch (controlCode) {
    case KZ_IOCTL_MEM_ALLOCATE_SURFACE:
        // Allocation works in place: the request is read and the answer written through one
        // structure, so both pointers must be the same.
        if (inputSize != sizeof(SKzSurfaceBufferDescription) || output != input)
            return KZ_E_INVALID_PARAMETER;
        return Allocate(static_cast<SKzSurfaceBufferDescription*>(output));
    case KZ_IOCTL_MEM_FREE_SURFACE: {
        if (inputSize != sizeof(SKzSurfaceBufferDescription))
            return KZ_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> lock(m_mutex);
        const ULONG handle = static_cast<const SKzSurfaceBufferDescription*>(input)->ulOnBoardHandle;
        // erase returns the number of entries removed, so an unknown handle or a second free of
        // the same one gives 0 and is reported as an invalid parameter.
        return m_liveHandles.erase(handle) == 1 ? S_OK : KZ_E_INVALID_PARAMETER;
    }
    case KZ_IOCTL_MEM_DESCRIBE:
        if (inputSize != sizeof(SKzSurfaceDescription) || outputSize != sizeof(SKzSurfaceDescription))
            return KZ_E_INVALID_PARAMETER;
        // Reads its request from output as well as writing there, so output must hold the
        // description on entry.
        return Describe(static_cast<SKzSurfaceDescription*>(output));
    case KZ_IOCTL_MEM_REGION: {
        if (inputSize != sizeof(SKzRegionRequest))
            return KZ_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied by value, so it can be read back after the caller's request has gone.
        m_lastRegion = *static_cast<const SKzRegionRequest*>(input);
        return S_OK;
    }
    default:
        return KZ_E_DEVICE_NOT_PRESENT;
    }
}

// Counts allocations not yet freed; a test that releases all its surfaces can expect 0.
size_t CKzqBoardDriverManager::GetLiveOnBoardSurfaces()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_liveHandles.size();
}

SKzRegionRequest CKzqBoardDriverManager::GetLastRegion()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastRegion;
}

// Synchro requests are forwarded to the software manager, so the objects are counted in its table.
size_t CKzqBoardDriverManager::GetSynchroObjectCount() { return m_pSoftware->GetSynchroObjectTable()->GetObjectCount(); }

// --- the fake 3D device ---

namespace {

// A GPU surface of the fake device: a host block with the device's counters.
class CKzqFakeGPUBuffer : public IKzSurfaceMemoryBuffer, public IKzDirect3DSurfaceAccessPrivate, public CKzLightUnknown
{
public:
    // The image size must be final by now, as it fixes the size of the pixel block. The block
    // starts zeroed and is never resized, which keeps the address stored in m_sInfo valid for the
    // life of the buffer.
    CKzqFakeGPUBuffer(SKzqDeviceCalls* calls, const SKzSurfaceBufferDescription& description)
        : CKzLightUnknown(u"FakeGPUBuffer", nullptr)
        , m_pCalls(calls)
        , m_oPixels(description.sDescription.ulImageSize)
    {
        m_sInfo.dwSize = sizeof(m_sInfo);
        m_sInfo.ulWidth = description.sDescription.ulWidth;
        m_sInfo.ulHeight = description.sDescription.ulHeight;
        m_sInfo.ulPitch = description.sDescription.ulPitch;
        m_sInfo.ulImageSize = description.sDescription.ulImageSize;
        m_sInfo.ui64Address = reinterpret_cast<ULONGLONG>(m_oPixels.data());
        ++m_pCalls->liveBuffers;
    }
    ~CKzqFakeGPUBuffer() override { --m_pCalls->liveBuffers; }

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        // Each interface is a separate base with its own subobject, so the cast has to select the
        // one that was asked for.
        if (IsEqualIID(riid, IID_IKzSurfaceMemoryBuffer))
            return KzGetInterface(static_cast<IKzSurfaceMemoryBuffer*>(this), ppv);
        if (IsEqualIID(riid, IID_IKzDirect3DSurfaceAccessPrivate))
            return KzGetInterface(static_cast<IKzDirect3DSurfaceAccessPrivate*>(this), ppv);
        return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP UpdateFromBufferDescription(const SKzSurfaceBufferDescription*) override { return E_NOTIMPL; }
    STDMETHODIMP NotifyContentChanged() override
    {
        ++m_pCalls->notified;
        return S_OK;
    }
    STDMETHODIMP LockBuffer() override { return S_OK; }
    STDMETHODIMP UnlockBuffer() override { return S_OK; }
    STDMETHODIMP GetBufferInfo(ULONG, ULONG, SKzSurfaceBufferInfo* info) override
    {
        *info = m_sInfo;
        return S_OK;
    }
    STDMETHODIMP ReleaseBufferInfo(ULONG, ULONG) override { return S_OK; }
    STDMETHODIMP GetBufferState(ULONG* state) override
    {
        *state = m_ulState;
        return S_OK;
    }
    STDMETHODIMP SetBufferState(ULONG state) override
    {
        m_ulState = state;
        return S_OK;
    }
    STDMETHODIMP Redescribe(SKzSurfaceDescription*) override { return E_NOTIMPL; }
    STDMETHODIMP ComputeRegionOffset(LONG, LONG, ULONG, ULONG, ULONG* offset, SKzSurfaceBufferDescription*) override
    {
        *offset = 0;
        return S_OK;
    }
    STDMETHODIMP ReadRawBufferInfo(SKzSurfaceBufferInfo* info) override
    {
        *info = m_sInfo;
        return S_OK;
    }
    STDMETHODIMP SetTransportStreamBufferSize(ULONG, SKzSurfaceBufferDescription*) override
    {
        return KZ_E_NOT_SUPPORTED;
    }

    STDMETHODIMP LockSurface(ULONG first, ULONG second, ULONG value) override
    {
        // Only the pair 0 and 1 is accepted; other values leave the counters untouched.
        if (first != 0 || second != 1)
            return KZ_E_INVALID_PARAMETER;
        m_pCalls->lockValue = value;
        // Counts accepted attempts, not successes: it goes up even when lockResult is a failure.
        ++m_pCalls->locked;
        return m_pCalls->lockResult;
    }
    STDMETHODIMP OnSurfaceLocked() override
    {
        ++m_pCalls->onLocked;
        return S_OK;
    }
    STDMETHODIMP_(bool) UnlockSurface() override
    {
        ++m_pCalls->unlocked;
        return m_pCalls->unlockAnswer;
    }

private:
    SKzqDeviceCalls* m_pCalls;
    std::vector<BYTE> m_oPixels;
    SKzSurfaceBufferInfo m_sInfo{};
    ULONG m_ulState = 1;
};

} // namespace

CKzqFake3DDevice::CKzqFake3DDevice(SKzqDeviceCalls* calls) : CKzLightUnknown(u"Fake3DDevice", nullptr), m_pCalls(calls)
{
}

STDMETHODIMP CKzqFake3DDevice::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // Both ids are answered with the same pointer.
    if (IsEqualIID(riid, IID_IKzQuor3DDevice) || IsEqualIID(riid, IID_IKzQuor3DDevicePrivate))
        return KzGetInterface(static_cast<IKzQuor3DDevicePrivate*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzqFake3DDevice::CreateGPUSurface(const SKzCreateSurfaceDescription* description,
                                                SKzSurfaceBufferDescription* bufferDescription, ULONG reserved,
                                                IKzSurfaceMemoryBuffer** buffer)
{
    // The throw comes first, then the configured failure, then the argument check. Whichever
    // applies, no buffer is made and created does not change.
    if (m_pCalls->throwOnCreate)
        throw std::runtime_error("the device is lost");
    if (FAILED(m_pCalls->createResult))
        return m_pCalls->createResult;
    if (description == nullptr || bufferDescription == nullptr || buffer == nullptr || reserved != 0)
        return KZ_E_INVALID_PARAMETER;
    m_pCalls->lastSampleWord = description->ulSampleWord;
    SKzSurfaceDescription& d = bufferDescription->sDescription;
    // Uses four bytes per pixel whatever the format: 64 by 16 gives a pitch of 256 and an image
    // size of 4096. This must precede the construction of the buffer, which sizes its block from
    // these fields and takes width and height from bufferDescription as the caller filled them.
    d.ulRowLength = d.ulPitch = description->ulWidth * 4;
    d.ulImageSize = d.ulBufferSize = d.ulPitch * description->ulHeight;
    // The reference from construction passes to the caller, so no AddRef is needed.
    auto* made = new CKzqFakeGPUBuffer(m_pCalls, *bufferDescription);
    SKzSurfaceBufferInfo info{};
    made->ReadRawBufferInfo(&info);
    bufferDescription->ui64DataAddress = info.ui64Address;
    *buffer = made;
    ++m_pCalls->created;
    return S_OK;
}

STDMETHODIMP CKzqFake3DDevice::ClearGPUSurface(IKzSurface* surface, ULONG, FLOAT)
{
    // Kept for comparison only; no reference is taken.
    m_pCalls->lastCleared = surface;
    ++m_pCalls->cleared;
    return S_OK;
}

// --- CKzqFillingHostBufferEngine ---

STDMETHODIMP CKzqFillingHostBufferEngine::ClearSurface(IKzSurface* surface, ULONG value, FLOAT level, ULONG flags)
{
    // Counted before the steps that can fail, so failed clears are included.
    ++clears;
    lastLevel = level;
    lastFlags = flags;
    SKzSurfaceDescription description{};
    description.dwSize = sizeof(description);
    HRESULT hr = surface->GetSurfaceDescription(&description);
    if (FAILED(hr))
        return hr;
    SKzSurfaceBufferInfo info{};
    info.dwSize = sizeof(info);
    hr = surface->GetBufferInfo(0, 0, &info);
    if (FAILED(hr))
        return hr;
    BYTE* rows = reinterpret_cast<BYTE*>(info.ui64Address);
    // Repeats the four bytes of value, lowest first, restarting on each line: 0x11223344 is
    // written as 44 33 22 11. Only ulRowLength bytes per line are touched, so with a row length of
    // 100 and a pitch of 128, bytes 100 to 127 keep their content and the next line starts at 128.
    for (ULONG line = 0; line < info.ulHeight; ++line)
        for (ULONG i = 0; i < description.ulRowLength; ++i)
            rows[static_cast<size_t>(line) * info.ulPitch + i] = static_cast<BYTE>(value >> (8 * (i % 4)));
    return surface->ReleaseBufferInfo(0, 0);
}

// --- builders ---

SKzCreateSurfaceDescription KzqDescription(ULONG format, ULONG bits, ULONG width, ULONG height, ULONG location,
                                           ULONG polarity)
{
    // Fields not set below stay zero, ulSampleWord among them.
    SKzCreateSurfaceDescription d{};
    d.dwSize = sizeof(d);
    d.ulWidth = width;
    d.ulHeight = height;
    d.ulDepth = 1;
    d.ulComponentBitCount = bits;
    d.ulSurfaceFormat = format;
    d.ulMemoryLocation = location;
    d.ulPolarity = polarity;
    d.ulImageOrigin = 1;
    return d;
}

SKzUserSurfaceDescription KzqUserDescription(ULONG format, ULONG bits, ULONG width, ULONG height, ULONG pitch,
                                             const void* block, ULONG bufferSize, ULONG polarity)
{
    SKzUserSurfaceDescription d{};
    d.dwSize = sizeof(d);
    d.ulWidth = width;
    d.ulHeight = height;
    d.ulDepth = 1;
    d.ulPitch = pitch;
    d.ulComponentBitCount = bits;
    d.ulBufferSize = bufferSize;
    // Only the address is stored, so the caller must keep the block alive while the description is
    // in use.
    d.ui64BufferAddress = reinterpret_cast<ULONGLONG>(block);
    d.ulSurfaceFormat = format;
    d.ulPolarity = polarity;
    d.ulImageOrigin = 1;
    return d;
}

CKzqSurfaceFixture::CKzqSurfaceFixture()
    : m_pDriverManager(new CKzqBoardDriverManager())
    , m_p3DDevice(new CKzqFake3DDevice(&m_sDeviceCalls))
    , m_pHostBufferEngine(new CKzqFillingHostBufferEngine())
{
}

// Surfaces holding fake GPU buffers must be released before this runs, because those buffers
// decrement a counter in m_sDeviceCalls, which dies with the fixture.
CKzqSurfaceFixture::~CKzqSurfaceFixture()
{
    m_pHostBufferEngine->Release();
    m_p3DDevice->Release();
    m_pDriverManager->Release();
}

SKzqSurfaceServices CKzqSurfaceFixture::Services()
{
    return SKzqSurfaceServices{m_pDriverManager, static_cast<IKzQuor3DDevice*>(m_p3DDevice), m_pHostBufferEngine};
}

IKzSurface* CKzqSurfaceFixture::Make(ULONG kind, const SKzCreateSurfaceDescription* description, ULONG scanMode,
                                     HRESULT* result, LONG explicitSize, IKzQuorEngineExtension* extension)
{
    auto* made = new CKzqSurface(kind, description, Services(), extension, scanMode, result, explicitSize);
    // The constructor reports failure through result, but the object exists all the same and has
    // to be released here.
    if (FAILED(*result)) {
        made->NonDelegatingRelease();
        return nullptr;
    }
    IKzSurface* surface = nullptr;
    // Takes the caller's reference before the construction reference is dropped; in the reverse
    // order the object would be destroyed first. The caller ends up owning one reference.
    made->NonDelegatingQueryInterface(IID_IKzSurface, reinterpret_cast<void**>(&surface));
    made->NonDelegatingRelease();
    return surface;
}

IKzSurface* CKzqSurfaceFixture::MakeDescribed(const SKzCreateSurfaceDescription& description, ULONG scanMode)
{
    // Starts as a failure, so a result that was never written also ends in the throw.
    HRESULT hr = E_FAIL;
    IKzSurface* surface = Make(keKzAVContentDescribed, &description, scanMode, &hr);
    if (FAILED(hr))
        throw std::runtime_error("a described surface could not be made");
    return surface;
}

// --- readers ---

SKzSurfaceDescription KzqDescriptionOf(IKzSurface* surface)
{
    SKzSurfaceDescription d{};
    d.dwSize = sizeof(d);
    // The result is ignored: if the call fails without writing, the caller sees zeros apart from
    // dwSize.
    surface->GetSurfaceDescription(&d);
    return d;
}

SKzSurfaceBufferInfo KzqBufferInfoOf(IKzSurface* surface)
{
    SKzSurfaceBufferInfo info{};
    info.dwSize = sizeof(info);
    surface->GetBufferInfo(0, 0, &info);
    // Balances the call above before returning, so the address in the copy is good only while the
    // surface keeps its memory in place.
    surface->ReleaseBufferInfo(0, 0);
    return info;
}

LONG KzqReadCount(IKzAVContent* content)
{
    // If the getter writes nothing, -100 comes back and stands out from a real count.
    LONG count = -100;
    content->GetReadCount(&count);
    return count;
}

LONG KzqWriteCount(IKzAVContent* content)
{
    LONG count = -100;
    content->GetWriteCount(&count);
    return count;
}

HRESULT KzqLastError(IKzAVContent* content)
{
    // Starting from a failure code keeps a getter that writes nothing from looking like S_OK.
    HRESULT error = E_UNEXPECTED;
    content->GetLastError(&error);
    return error;
}

// A zero timeout polls without blocking. On an auto-reset event a true answer also consumes the
// signal, so asking again gives false.
bool KzqIsSignalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
