/*
 * Holds or borrows the pixels of a surface in three ways: aligned heap memory, board memory
 * obtained through the kernel driver, or memory whose address a caller hands over. Each kind fills
 * the caller's description in place and then copies address and layout into the base class's
 * m_sInfo, which the info getters hand out. Later redescriptions and size changes never move or
 * reallocate pixels; they are measured against the capacity recorded at the start. The allocating
 * constructors report failure through their result argument, so a creator has to look at it before
 * using the object.
 */
#include "contents/KzqSurfaceMemoryBuffer.h"

#include <cstring>
#include <new>

#include <IKzLogManager.h>
#include <KzLog.h>
#include <KzResultCodes.h>

#include "contents/KzqSurfaceLayout.h"

namespace {

constexpr DWORD KZQ_HOST_BUFFER_MODULE = 8;
constexpr const char* KZQ_HOST_BUFFER_SOURCE = "CKzqHostSurfaceMemoryBuffer";

// The line of a host allocation or release and, when detailed traces of the engine are
// kept, its trace record: the fixed text in 184 bytes followed by the two trace values.
void LogHostSurface(int line, const char* method, const char* format, const char* traceText, ULONG size)
{
    KzLogText(KZQ_HOST_BUFFER_MODULE, 5, 16, KZ_LOG_LEVEL_NORMAL, KZQ_HOST_BUFFER_SOURCE, line, method, format,
              static_cast<int>(size));
    IKzLogManager* const logManager = KzGetEnabledLogManager();
    // Nothing is requested from the log manager unless detailed logging is on, so the normal case
    // costs only the text line above.
    if (logManager == nullptr || !logManager->IsLogEnabled(KZQ_HOST_BUFFER_MODULE, 3, 2, KZ_LOG_LEVEL_DETAILED))
        return;
    void* const text = logManager->GetLogBuffer(KZQ_HOST_BUFFER_MODULE, 3, 2, KZ_LOG_LEVEL_DETAILED,
                                                KZQ_HOST_BUFFER_SOURCE, line, method, 1);
    if (text == nullptr)
        return;
    BYTE* const bytes = static_cast<BYTE*>(text);
    // The text is copied without its terminator, so the zeros written here end it. "QuorEngine -
    // Free Host Surface" fills bytes 0 to 29, bytes 30 to 183 stay zero and the two values start
    // at 184. A trace text must therefore be shorter than 184 bytes.
    std::memset(bytes, 0, KZ_LOG_TRACE_TEXT_BYTES);
    std::memcpy(bytes, traceText, std::strlen(traceText));
    DWORD values[2] = {0, 0};
    logManager->GetTraceValues(&values[0], &values[1]);
    std::memcpy(bytes + KZ_LOG_TRACE_TEXT_BYTES, values, sizeof(values));
    // The record is completed last, once both the text and the values are in it.
    KzCompleteLogRecord(text);
}

// Lays a redescribed surface out in host-addressable memory: row length, pitch and image
// size into the description; KZ_E_BUFFER_SIZE_MISMATCH when it needs more than capacity.
HRESULT DescribeLayout(SKzSurfaceDescription* description, ULONG capacity)
{
    SKzqSurfaceLayout layout{};
    const HRESULT hr = KzqComputeSurfaceLayout(description->ulWidth, description->ulHeight,
                                               description->ulComponentBitCount, description->ulSurfaceFormat,
                                               description->ulMemoryLocation, 0, &layout);
    if (FAILED(hr))
        return hr;
    description->ulRowLength = layout.ulRowLength;
    description->ulPitch = layout.ulPitch;
    description->ulImageSize = description->ulBufferSize = layout.ulImageSize;
    // The description already carries the new layout when the size turns out too large. Callers
    // return before TakeLayout in that case, so the buffer's own info keeps the old layout.
    return description->ulBufferSize > capacity ? KZ_E_BUFFER_SIZE_MISMATCH : S_OK;
}

bool IsValidState(ULONG state)
{
    return state >= KZ_SURFACE_BUFFER_STATE_FIRST && state <= KZ_SURFACE_BUFFER_STATE_LAST;
}

} // namespace

// --- CKzqSurfaceMemoryBufferBase ---

CKzqSurfaceMemoryBufferBase::CKzqSurfaceMemoryBufferBase()
    : CKzLightUnknown(u"SurfaceMemoryBuffer", nullptr)
    , m_sInfo{}
    , m_lState(KZ_SURFACE_BUFFER_STATE_FIRST)
{
    // Set once and left alone by FillInfo and TakeLayout, so each copy of m_sInfo handed out
    // carries a valid structure size.
    m_sInfo.dwSize = sizeof(SKzSurfaceBufferInfo);
}

STDMETHODIMP CKzqSurfaceMemoryBufferBase::NotifyContentChanged() { return S_OK; }

// Waits without a time limit, and every call needs a matching UnlockBuffer. The buffer methods
// here do not take this lock themselves; a caller that needs several calls to see one consistent
// state holds it around them, most simply with CKzSurfaceMemoryBufferAutolock.
STDMETHODIMP CKzqSurfaceMemoryBufferBase::LockBuffer()
{
    m_oLock.Wait(INFINITE);
    return S_OK;
}

STDMETHODIMP CKzqSurfaceMemoryBufferBase::UnlockBuffer()
{
    m_oLock.Release();
    return S_OK;
}

STDMETHODIMP CKzqSurfaceMemoryBufferBase::GetBufferInfo(ULONG /*fieldSelection*/, ULONG /*plane*/,
                                                        SKzSurfaceBufferInfo* info)
{
    if (info == nullptr)
        return KZ_E_INVALID_PARAMETER;
    // The caller must set dwSize beforehand, because the whole structure is overwritten by the
    // assignment below. Field and plane play no part: the answer describes the entire buffer.
    if (info->dwSize != sizeof(SKzSurfaceBufferInfo))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    *info = m_sInfo;
    return S_OK;
}

// GetBufferInfo only copies a structure and neither locks nor maps anything, so there is nothing
// to undo.
STDMETHODIMP CKzqSurfaceMemoryBufferBase::ReleaseBufferInfo(ULONG /*fieldSelection*/, ULONG /*plane*/) { return S_OK; }

// Comparing with 0 and exchanging for 0 never changes the state but returns it in one atomic step,
// so no lock is needed to read it.
STDMETHODIMP CKzqSurfaceMemoryBufferBase::GetBufferState(ULONG* state)
{
    if (state == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *state = static_cast<ULONG>(InterlockedCompareExchange(&m_lState, 0, 0));
    return S_OK;
}

STDMETHODIMP CKzqSurfaceMemoryBufferBase::SetBufferState(ULONG state)
{
    // The check comes before the exchange, so a refused value leaves the previous state in place.
    // The order of states is not checked: any valid state may follow any other.
    if (!IsValidState(state))
        return KZ_E_INVALID_PARAMETER;
    InterlockedExchange(&m_lState, static_cast<LONG>(state));
    return S_OK;
}

// Unlike GetBufferInfo, this does not look at the caller's dwSize, so the structure may be passed
// in uninitialised.
STDMETHODIMP CKzqSurfaceMemoryBufferBase::ReadRawBufferInfo(SKzSurfaceBufferInfo* info)
{
    if (info == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *info = m_sInfo;
    return S_OK;
}

// Used when a buffer receives its pixels, since it sets the address together with the layout.
// Redescribe calls TakeLayout alone, which keeps the address.
void CKzqSurfaceMemoryBufferBase::FillInfo(const SKzSurfaceBufferDescription& description)
{
    TakeLayout(description.sDescription);
    m_sInfo.ui64Address = description.ui64DataAddress;
}

void CKzqSurfaceMemoryBufferBase::TakeLayout(const SKzSurfaceDescription& description)
{
    m_sInfo.ulWidth = description.ulWidth;
    m_sInfo.ulHeight = description.ulHeight;
    m_sInfo.ulDepth = description.ulDepth;
    m_sInfo.ulPitch = description.ulPitch;
    m_sInfo.ulImageSize = description.ulImageSize;
}

// Finds the byte offset of a window within a row and lays out a row of the window's width. Only
// the horizontal origin enters the offset; originY is not used. Offset and description are written
// after all checks have passed, so a failure leaves both as they were.
HRESULT CKzqSurfaceMemoryBufferBase::ComputeHostRegionOffset(LONG originX, LONG /*originY*/, ULONG width,
                                                             ULONG height, ULONG* offset,
                                                             SKzSurfaceBufferDescription* description)
{
    // A negative origin has to be refused here, because it would become a huge value in the
    // unsigned conversion below.
    if (offset == nullptr || description == nullptr || originX < 0)
        return KZ_E_INVALID_PARAMETER;
    if (description->ulCreationPolarity < 1 || description->ulCreationPolarity > 4)
        return KZ_E_INVALID_POLARITY;
    const SKzSurfaceDescription& d = description->sDescription;
    SKzqSurfaceLayout layout{};
    const HRESULT hr =
        KzqComputeSurfaceLayout(width, height, d.ulComponentBitCount, d.ulSurfaceFormat, d.ulMemoryLocation, 0, &layout);
    if (FAILED(hr))
        return hr;
    if (layout.bFixed)
        return KZ_E_UNSUPPORTED_COMPRESSION_TYPE;
    const ULONG x = static_cast<ULONG>(originX);
    // Pixels are stored in groups that cannot be split, so a window may begin only on a group
    // boundary. With 2 pixels in 4 bytes per group, an origin of 10 is 5 groups or 20 bytes, while
    // an origin of 11 is refused.
    if (x % layout.ulPixelsPerGroup != 0)
        return KZ_E_ORIGIN_NOT_ALIGNED_WITH_FORMAT_GRANULARITY;
    // Computed in 64 bits so that neither the product nor the sum in the next check can wrap. With
    // an offset of 20 and a window row of 200 bytes, the pitch must be at least 220. Once that
    // holds, the offset fits the 32-bit result.
    const ULONGLONG bytes = static_cast<ULONGLONG>(x / layout.ulPixelsPerGroup) * layout.ulBytesPerGroup;
    // The rows of the buffer itself bound the window.
    if (static_cast<ULONGLONG>(m_sInfo.ulPitch) < layout.ulRowLength + bytes)
        return KZ_E_INCOMPATIBLE_WIDTH;
    *offset = static_cast<ULONG>(bytes);
    // Only the row length shrinks to the window. The pitch stays that of the whole buffer, because
    // the window's rows still lie one full buffer row apart.
    description->sDescription.ulRowLength = layout.ulRowLength;
    return S_OK;
}

// --- CKzqHostSurfaceMemoryBuffer ---

CKzqHostSurfaceMemoryBuffer::CKzqHostSurfaceMemoryBuffer(SKzSurfaceBufferDescription* description,
                                                         ULONG explicitSize, HRESULT* result)
    : m_pPixels(nullptr)
    , m_ulAllocatedSize(0)
{
    // A constructor cannot return a code, so the outcome goes through result. After a failure
    // m_pPixels is still null and the destructor has nothing to free.
    const HRESULT hr = Allocate(description, explicitSize);
    if (result != nullptr)
        *result = hr;
}

// Sizes the memory either from explicitSize or, when that is 0, from the computed layout. The
// sizes are written into the description before the allocation, so they remain there even if
// memory runs out; the address is written only on success.
HRESULT CKzqHostSurfaceMemoryBuffer::Allocate(SKzSurfaceBufferDescription* description, ULONG explicitSize)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    SKzSurfaceDescription& d = description->sDescription;
    ULONG size = 0;
    if (explicitSize != 0) {
        if (d.ulSurfaceFormat != keKzqFormatTransportStream)
            return KZ_E_UNSUPPORTED_SURFACE_FORMAT;
        // A transport stream buffer holds whole packets, so a size that would cut the last one is
        // refused rather than rounded.
        if (explicitSize % KZQ_TRANSPORT_STREAM_PACKET_BYTES != 0)
            return KZ_E_INVALID_PARAMETER;
        size = explicitSize;
        d.ulBufferSize = d.ulImageSize = size;
    } else {
        SKzqSurfaceLayout layout{};
        const HRESULT hr = KzqComputeSurfaceLayout(d.ulWidth, d.ulHeight, d.ulComponentBitCount, d.ulSurfaceFormat,
                                                   d.ulMemoryLocation, 0, &layout);
        if (FAILED(hr))
            return hr;
        d.ulRowLength = layout.ulRowLength;
        d.ulPitch = layout.ulPitch;
        d.ulImageSize = d.ulBufferSize = layout.ulImageSize;
        size = layout.ulImageSize;
    }
    if (size == 0)
        return KZ_E_INVALID_PARAMETER;

    // The nothrow form gives null instead of an exception, which lets the failure travel as a
    // result code. Memory obtained with an explicit alignment must be released with the same one,
    // so the destructor's value has to change together with this one.
    m_pPixels = ::operator new(size, std::align_val_t{KZQ_HOST_PITCH_ALIGNMENT}, std::nothrow);
    if (m_pPixels == nullptr)
        return KZ_E_OUT_OF_MEMORY;
    m_ulAllocatedSize = size;
    // The address must be in the description before FillInfo, which copies it from there into
    // m_sInfo.
    description->ui64DataAddress = reinterpret_cast<ULONGLONG>(m_pPixels);
    FillInfo(*description);
    LogHostSurface(__LINE__, "CKzqHostSurfaceMemoryBuffer::CKzqHostSurfaceMemoryBuffer",
                   "QuorEngine - Create Host Surface, SizeInBytes= %d", "QuorEngine - Create Host Surface", size);
    return S_OK;
}

CKzqHostSurfaceMemoryBuffer::~CKzqHostSurfaceMemoryBuffer()
{
    if (m_pPixels == nullptr)
        return;
    ::operator delete(m_pPixels, std::align_val_t{KZQ_HOST_PITCH_ALIGNMENT});
    // Logs the size really allocated. The image size in m_sInfo may be smaller by now, after
    // Redescribe or SetTransportStreamBufferSize.
    LogHostSurface(__LINE__, "CKzqHostSurfaceMemoryBuffer::~CKzqHostSurfaceMemoryBuffer",
                   "QuorEngine - Free Host Surface, SizeInBytes= %d", "QuorEngine - Free Host Surface",
                   m_ulAllocatedSize);
}

STDMETHODIMP CKzqHostSurfaceMemoryBuffer::UpdateFromBufferDescription(const SKzSurfaceBufferDescription*)
{
    return KZ_E_NOT_IMPLEMENTED;
}

STDMETHODIMP CKzqHostSurfaceMemoryBuffer::Redescribe(SKzSurfaceDescription* description)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (description->ulMemoryLocation != keKzMemoryHost)
        return KZ_E_UNSUPPORTED_MEMORY_LOCATION;
    // The limit is the original allocation, not the current image size, so a surface can shrink
    // and grow back. With 1000 bytes allocated, a change to 600 and then to 1000 succeeds, while
    // 1001 gives KZ_E_BUFFER_SIZE_MISMATCH.
    const HRESULT hr = DescribeLayout(description, m_ulAllocatedSize);
    if (FAILED(hr))
        return hr;
    TakeLayout(*description);
    return S_OK;
}

STDMETHODIMP CKzqHostSurfaceMemoryBuffer::ComputeRegionOffset(LONG originX, LONG originY, ULONG width, ULONG height,
                                                              ULONG* offset, SKzSurfaceBufferDescription* description)
{
    return ComputeHostRegionOffset(originX, originY, width, height, offset, description);
}

STDMETHODIMP CKzqHostSurfaceMemoryBuffer::SetTransportStreamBufferSize(ULONG bytes,
                                                                       SKzSurfaceBufferDescription* description)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (bytes > m_ulAllocatedSize)
        return KZ_E_BUFFER_SIZE_MISMATCH;
    // The packet rule binds only transport streams; for other formats the allocated size is the
    // sole limit.
    if (description->sDescription.ulSurfaceFormat == keKzqFormatTransportStream &&
        bytes % KZQ_TRANSPORT_STREAM_PACKET_BYTES != 0)
        return KZ_E_INVALID_PARAMETER;
    description->sDescription.ulBufferSize = description->sDescription.ulImageSize = bytes;
    m_sInfo.ulImageSize = bytes;
    return S_OK;
}

// --- CKzqIOSurfaceMemoryBuffer ---

CKzqIOSurfaceMemoryBuffer::CKzqIOSurfaceMemoryBuffer(SKzSurfaceBufferDescription* description, ULONG explicitSize,
                                                     IKzqKernelDriverManager* driverManager, HRESULT* result)
    : m_sDescription{}
    , m_bAllocated(false)
    , m_ulBufferSize(0)
    , m_ulOnBoardHandle(KZ_NO_ON_BOARD_HANDLE)
{
    m_oDriverManager = driverManager;
    HRESULT hr = S_OK;
    if (description == nullptr || driverManager == nullptr) {
        hr = description == nullptr ? KZ_E_INVALID_PARAMETER : KZ_E_DEVICE_NOT_PRESENT;
    } else {
        // The requested size travels to the driver in the description. No format is checked here,
        // unlike in the host buffer.
        if (explicitSize != 0)
            description->sDescription.ulBufferSize = explicitSize;
        // The same structure is input and output, so the driver's answer, with address, layout and
        // handle, replaces the caller's description.
        hr = driverManager->IoControl(keKzqDriverMemoryManager, KZ_IOCTL_MEM_ALLOCATE_SURFACE, description,
                                      sizeof(*description), description, sizeof(*description));
        if (SUCCEEDED(hr)) {
            m_bAllocated = true;
            FillInfo(*description);
            m_ulOnBoardHandle = description->ulOnBoardHandle;
            // The image size reported by the driver becomes the capacity against which later
            // redescriptions and stream sizes are measured.
            m_ulBufferSize = description->sDescription.ulImageSize;
            m_sDescription = *description;
            // Other success codes of the driver are reduced to S_OK.
            hr = S_OK;
        }
    }
    if (result != nullptr)
        *result = hr;
}

CKzqIOSurfaceMemoryBuffer::~CKzqIOSurfaceMemoryBuffer()
{
    // Without a successful allocation there is no driver manager to rely on and nothing to free.
    // Otherwise the driver receives the description saved at allocation, untouched by later
    // redescriptions.
    if (!m_bAllocated)
        return;
    m_sDescription.ulOnBoardHandle = m_ulOnBoardHandle;
    // The release's answer changes nothing: the buffer goes either way.
    (void)m_oDriverManager->IoControl(keKzqDriverMemoryManager, KZ_IOCTL_MEM_FREE_SURFACE, &m_sDescription,
                                      sizeof(m_sDescription), nullptr, 0);
}

STDMETHODIMP CKzqIOSurfaceMemoryBuffer::UpdateFromBufferDescription(const SKzSurfaceBufferDescription*)
{
    return KZ_E_NOT_IMPLEMENTED;
}

// Tells an unknown format from a known one with the wrong depth by its result code. Format 5
// passes with 8 or 10 bits; format 1 with 10 bits gives KZ_E_UNSUPPORTED_COMPONENT_BIT_COUNT.
// Transport streams have no depth check, and are accepted by Redescribe but not for regions.
HRESULT CKzqIOSurfaceMemoryBuffer::CheckBoardFormat(const SKzSurfaceDescription& description,
                                                    bool allowTransportStream)
{
    const ULONG bits = description.ulComponentBitCount;
    switch (description.ulSurfaceFormat) {
    case 1:
    case 38:
    case 39:
    case 54:
        return bits == 8 ? S_OK : KZ_E_UNSUPPORTED_COMPONENT_BIT_COUNT;
    case 5:
    case 6:
        return bits == 8 || bits == 10 ? S_OK : KZ_E_UNSUPPORTED_COMPONENT_BIT_COUNT;
    case 51:
    case 53:
        return bits == 10 ? S_OK : KZ_E_UNSUPPORTED_COMPONENT_BIT_COUNT;
    case keKzqFormatTransportStream:
        return allowTransportStream ? S_OK : KZ_E_UNSUPPORTED_SURFACE_FORMAT;
    default:
        return KZ_E_UNSUPPORTED_SURFACE_FORMAT;
    }
}

STDMETHODIMP CKzqIOSurfaceMemoryBuffer::Redescribe(SKzSurfaceDescription* description)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (description->ulMemoryLocation != keKzMemoryOnBoard)
        return KZ_E_UNSUPPORTED_MEMORY_LOCATION;
    const HRESULT hr = CheckBoardFormat(*description, true);
    if (FAILED(hr))
        return hr;
    if (!m_oDriverManager)
        return KZ_E_DEVICE_NOT_PRESENT;
    // The capacity goes in through ulBufferSize and the same field is read back afterwards. A
    // refusal by the driver and an answer above the capacity both end as
    // KZ_E_BUFFER_SIZE_MISMATCH, so the driver's own code is not passed on.
    description->ulBufferSize = m_ulBufferSize;
    if (FAILED(m_oDriverManager->IoControl(keKzqDriverMemoryManager, KZ_IOCTL_MEM_DESCRIBE, description,
                                           sizeof(*description), description, sizeof(*description))) ||
        description->ulBufferSize > m_ulBufferSize)
        return KZ_E_BUFFER_SIZE_MISMATCH;
    TakeLayout(*description);
    return S_OK;
}

STDMETHODIMP CKzqIOSurfaceMemoryBuffer::ComputeRegionOffset(LONG originX, LONG originY, ULONG width, ULONG height,
                                                            ULONG* offset, SKzSurfaceBufferDescription* description)
{
    if (offset == nullptr || description == nullptr || originY < 0)
        return KZ_E_INVALID_PARAMETER;
    const HRESULT hr = CheckBoardFormat(description->sDescription, false);
    if (FAILED(hr))
        return hr;
    if (originX != 0)
        return KZ_E_NONZERO_HORIZONTAL_OFFSET_NOT_SUPPORTED_FOR_IO;
    if (!m_oDriverManager)
        return KZ_E_DEVICE_NOT_PRESENT;
    SKzRegionRequest request{};
    request.dwSize = sizeof(request);
    // The request carries the description's address rather than a copy, so the description must
    // stay valid until IoControl returns.
    request.ui64BufferDescriptionAddress = reinterpret_cast<ULONGLONG>(description);
    request.ulOriginX = 0;
    request.ulOriginY = static_cast<ULONG>(originY);
    request.ulWidth = width;
    request.ulHeight = height;
    request.ulOnBoardHandle = m_ulOnBoardHandle;
    const HRESULT sent = m_oDriverManager->IoControl(keKzqDriverMemoryManager, KZ_IOCTL_MEM_REGION, &request,
                                                     sizeof(request), &request, sizeof(request));
    // Here the driver's code is returned unchanged, and offset stays unwritten. On success the
    // offset is 0, as a horizontal shift was refused above and the vertical origin went to the
    // driver.
    if (FAILED(sent))
        return sent;
    *offset = 0;
    return S_OK;
}

STDMETHODIMP CKzqIOSurfaceMemoryBuffer::SetTransportStreamBufferSize(ULONG bytes,
                                                                     SKzSurfaceBufferDescription* description)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    // m_ulBufferSize is not lowered by this method, so a smaller stream size can be raised again
    // later up to the allocated capacity.
    if (bytes > m_ulBufferSize)
        return KZ_E_BUFFER_SIZE_MISMATCH;
    if (!m_oDriverManager)
        return KZ_E_DEVICE_NOT_PRESENT;
    SKzSurfaceDescription& d = description->sDescription;
    d.ulBufferSize = bytes;
    if (FAILED(m_oDriverManager->IoControl(keKzqDriverMemoryManager, KZ_IOCTL_MEM_DESCRIBE, &d, sizeof(d), &d,
                                           sizeof(d))))
        return KZ_E_BUFFER_SIZE_MISMATCH;
    m_sInfo.ulImageSize = bytes;
    return S_OK;
}

// --- CKzqUserSurfaceMemoryBuffer ---

CKzqUserSurfaceMemoryBuffer::CKzqUserSurfaceMemoryBuffer() : m_ulBufferSize(0) {}

// Adopts the address and layout of memory that this class neither allocates nor frees. Until this
// has been called the capacity is 0, so a Redescribe that computes a layout of any nonzero size
// fails.
STDMETHODIMP CKzqUserSurfaceMemoryBuffer::UpdateFromBufferDescription(const SKzSurfaceBufferDescription* description)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    FillInfo(*description);
    m_ulBufferSize = description->sDescription.ulImageSize;
    return S_OK;
}

STDMETHODIMP CKzqUserSurfaceMemoryBuffer::Redescribe(SKzSurfaceDescription* description)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (description->ulMemoryLocation != keKzMemoryUser)
        return KZ_E_UNSUPPORTED_MEMORY_LOCATION;
    // For these formats no layout is computed, and the pitch and sizes are taken as the
    // description gives them.
    if (!KzqIsLayoutFreeUserFormat(description->ulSurfaceFormat)) {
        const HRESULT hr = DescribeLayout(description, m_ulBufferSize);
        if (FAILED(hr))
            return hr;
    }
    TakeLayout(*description);
    return S_OK;
}

STDMETHODIMP CKzqUserSurfaceMemoryBuffer::ComputeRegionOffset(LONG originX, LONG originY, ULONG width, ULONG height,
                                                              ULONG* offset, SKzSurfaceBufferDescription* description)
{
    return ComputeHostRegionOffset(originX, originY, width, height, offset, description);
}

STDMETHODIMP CKzqUserSurfaceMemoryBuffer::SetTransportStreamBufferSize(ULONG, SKzSurfaceBufferDescription*)
{
    return KZ_E_NOT_SUPPORTED;
}

// --- CKzSurfaceMemoryBufferAutolock ---

CKzSurfaceMemoryBufferAutolock::CKzSurfaceMemoryBufferAutolock(IKzSurfaceMemoryBuffer* buffer)
{
    // A null buffer is allowed and makes both constructor and destructor do nothing. Otherwise the
    // lock lasts as long as this object, so every return path of the enclosing scope releases it.
    m_oBuffer = buffer;
    if (m_oBuffer)
        m_oBuffer->LockBuffer();
}

CKzSurfaceMemoryBufferAutolock::~CKzSurfaceMemoryBufferAutolock()
{
    if (m_oBuffer)
        m_oBuffer->UnlockBuffer();
}
