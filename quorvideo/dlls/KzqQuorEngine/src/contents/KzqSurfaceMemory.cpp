/*
 * Keeps what the kinds of surface memory share: one buffer description, one window and a reference
 * to the buffer that holds the pixels. What callers see is derived, not stored by the buffer: raw
 * buffer numbers go through KzqComputeFieldView with the polarity, scan mode and window, and the
 * result is written into the description. Operations that change the view work on a copy and store
 * it only after the last step that can fail. A buffer has to be attached before any view, window
 * or state can be asked for. The factory at the end picks the derived class by memory location.
 */
#include "contents/KzqSurfaceMemory.h"

#include <cmath>
#include <new>

#include <KzResultCodes.h>

#include "contents/KzqGPUSurfaceMemory.h"
#include "contents/KzqHostSurfaceMemory.h"
#include "contents/KzqIOSurfaceMemory.h"

namespace {

constexpr LONG KZQ_ORIGIN_OUT_OF_RANGE = static_cast<LONG>(0x80000000u);
// A board buffer's handle lies above this value.
constexpr ULONG KZQ_LOWEST_ON_BOARD_HANDLE = 0x6F00000;

bool IsFieldPolarity(ULONG polarity) { return polarity == 1 || polarity == 2; }

// The integer copy of an origin coordinate; values outside the 32-bit range (and NaN)
// become 0x80000000.
LONG OriginInteger(double value)
{
    // The test is negated because every comparison with NaN is false, which sends NaN into this
    // branch too. Converting a double outside the range of LONG would be undefined.
    if (!(value >= -2147483648.0 && value < 2147483648.0))
        return KZQ_ORIGIN_OUT_OF_RANGE;
    return static_cast<LONG>(value);
}

} // namespace

// m_pDescription points into the object's own m_sBufferDescription. Assigning a whole new buffer
// description therefore changes what m_pDescription shows, and the pointer stays valid.
CKzqSurfaceMemory::CKzqSurfaceMemory(const SKzqSurfaceMemoryContext& context)
    : CKzLightUnknown(u"SurfaceMemoryPrivate", nullptr)
    , m_pOwner(context.pOwner)
    , m_sBufferDescription{}
    , m_pDescription(&m_sBufferDescription.sDescription)
    , m_ulScanMode(context.ulScanMode)
    , m_sRegion{}
{
    // Both sizes are set once here and travel with every copy handed out, so a receiver that
    // checks dwSize finds it filled.
    m_sBufferDescription.dwSize = sizeof(SKzSurfaceBufferDescription);
    m_pDescription->dwSize = sizeof(SKzSurfaceDescription);
    m_sBufferDescription.ui64SynchroObjectId = context.ui64SynchroObjectId;
}

STDMETHODIMP CKzqSurfaceMemory::NonDelegatingQueryInterface(REFIID /*riid*/, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    IKzSurfaceMemoryBuffer* const buffer = m_oBuffer;
    if (buffer == nullptr)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    // The pointer handed out is the attached buffer's, not this object's, and the caller owns the
    // reference added here. Without a buffer the out pointer stays null.
    buffer->AddRef();
    *ppv = buffer;
    return S_OK;
}

// --- description ---

void CKzqSurfaceMemory::TakeDescription(const SKzCreateSurfaceDescription& c)
{
    SKzSurfaceDescription& d = *m_pDescription;
    d.ulWidth = c.ulWidth;
    d.ulHeight = c.ulHeight;
    d.ulDepth = c.ulDepth;
    d.ulComponentBitCount = c.ulComponentBitCount;
    d.ulSampleWord = c.ulSampleWord;
    d.ulAttributeWord = c.ulAttributeWord;
    d.ulSurfaceFormat = c.ulSurfaceFormat;
    d.ulSurfaceType = c.ulSurfaceType;
    d.ulMemoryLocation = c.ulMemoryLocation;
    d.ulPolarity = c.ulPolarity;
    d.ulImageOrigin = c.ulImageOrigin;
    d.fOriginX = c.fOriginX;
    d.fOriginY = c.fOriginY;
    d.bAttributeFlag = c.bAttributeFlag;
    d.bShapedVideo = c.bShapedVideo;
    // The flag comes from this object's scan mode together with the polarity, so the scan mode
    // must be known before a description is taken.
    d.bTopLine = KzqTopLineFlag(m_ulScanMode, c.ulPolarity);
    // Records how the buffer holds its fields. SetFieldPolarity later changes only ulPolarity,
    // what is seen, and each view is computed from the pair.
    m_sBufferDescription.ulCreationPolarity = c.ulPolarity;
    m_sBufferDescription.ulDescribed = 1;
    StoreTruncatedOrigin(c.fOriginX, c.fOriginY);
}

// Cuts towards zero, so 10.7 becomes 10 and -1.5 becomes -1. Only the integer copies change; the
// floating-point origin keeps its fraction, unlike in StoreOrigin.
void CKzqSurfaceMemory::StoreTruncatedOrigin(FLOAT x, FLOAT y)
{
    m_sBufferDescription.lOriginX = OriginInteger(std::trunc(static_cast<double>(x)));
    m_sBufferDescription.lOriginY = OriginInteger(std::trunc(static_cast<double>(y)));
}

// Rounds to the nearest whole number, halves upwards, and stores the result in both the
// floating-point and the integer origin. While a single field is seen, an odd line moves up by
// one: 6.6 becomes 7 and then 6. An infinite value skips that step, since fmod has no result for
// it.
void CKzqSurfaceMemory::StoreOrigin(FLOAT x, FLOAT y)
{
    const double roundedX = std::floor(static_cast<double>(x) + 0.5);
    double roundedY = std::floor(static_cast<double>(y) + 0.5);
    if (IsFieldPolarity(m_pDescription->ulPolarity) && std::isfinite(roundedY) && std::fmod(roundedY, 2.0) != 0.0)
        roundedY -= 1.0;
    m_pDescription->fOriginX = static_cast<FLOAT>(roundedX);
    m_pDescription->fOriginY = static_cast<FLOAT>(roundedY);
    m_sBufferDescription.lOriginX = OriginInteger(roundedX);
    m_sBufferDescription.lOriginY = OriginInteger(roundedY);
}

// Computes the view of raw and writes it into target, which stays unchanged on failure. Creation
// polarity, image origin and row length are read from target, so they must be right before the
// call. The polarity is only used, not stored: a caller that changes it has to write ulPolarity
// itself.
HRESULT CKzqSurfaceMemory::ApplyFieldView(const SKzSurfaceBufferInfo& raw, ULONG polarity,
                                          const SKzqSurfaceRegion& region, SKzSurfaceBufferDescription* target) const
{
    SKzSurfaceDescription& d = target->sDescription;
    const BYTE topLine = KzqTopLineFlag(m_ulScanMode, polarity);
    const SKzqFieldViewSettings settings{target->ulCreationPolarity, polarity, d.ulImageOrigin, topLine,
                                         d.ulRowLength};
    SKzqFieldView view{};
    const HRESULT hr = KzqComputeFieldView(raw, settings, region, &view);
    if (FAILED(hr))
        return hr;
    target->ui64DataAddress = view.ui64Address;
    d.ulWidth = view.ulWidth;
    d.ulHeight = view.ulHeight;
    d.ulPitch = view.ulPitch;
    d.ulRowLength = view.ulRowLength;
    d.bTopLine = topLine;
    d.bAligned = KzqAlignedFlag(view.ui64Address, view.ulPitch, d.ulSurfaceFormat);
    return S_OK;
}

// Derives the view again for the current polarity and window, after the buffer has changed beneath
// them.
HRESULT CKzqSurfaceMemory::RefreshFieldView()
{
    if (!m_oBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    // The raw numbers are read afresh because the stored ones already describe a view: deriving
    // from them again would double a pitch of 15360 to 30720.
    SKzSurfaceBufferInfo raw{};
    raw.dwSize = sizeof(raw);
    HRESULT hr = m_oBuffer->ReadRawBufferInfo(&raw);
    if (FAILED(hr))
        return hr;
    SKzSurfaceBufferDescription work = m_sBufferDescription;
    hr = ApplyFieldView(raw, m_pDescription->ulPolarity, m_sRegion, &work);
    if (FAILED(hr))
        return hr;
    m_sBufferDescription = work;
    return S_OK;
}

// --- virtual operations ---

HRESULT CKzqSurfaceMemory::SetScanMode(ULONG scanMode)
{
    // The stored top-line flag is not recomputed here; GetHostBufferInfo and ApplyFieldView read
    // the new mode when they next run.
    m_ulScanMode = scanMode;
    return S_OK;
}

// A null pointer clears all three values; otherwise values must point to at least three.
HRESULT CKzqSurfaceMemory::SetAuxiliaryValues(const ULONG* values)
{
    for (int i = 0; i < 3; ++i)
        m_pDescription->aulAuxiliary[i] = values != nullptr ? values[i] : 0;
    return S_OK;
}

// Makes this memory share the buffer of another surface, with that surface's description and
// window. A null reference only detaches. A scanMode of 0 takes over the reference's mode.
HRESULT CKzqSurfaceMemory::AttachBuffer(IKzSurface* reference, ULONG scanMode)
{
    // The old buffer and window go first, so after any failure below the object has no buffer and
    // the operations that need one refuse.
    m_oBuffer = nullptr;
    m_sRegion = SKzqSurfaceRegion{};
    if (reference == nullptr)
        return S_OK;

    TKzSmartPtr<IKzSurfaceMemoryBuffer> buffer;
    if (FAILED(reference->QueryInterface(IID_IKzSurfaceMemoryBuffer, reinterpret_cast<void**>(&buffer))) ||
        !buffer)
        return KZ_E_FAIL;
    TKzSmartPtr<IKzSurfaceMemoryPrivate> memory;
    if (FAILED(reference->QueryInterface(IID_IKzSurfaceMemoryPrivate, reinterpret_cast<void**>(&memory))) ||
        !memory)
        return KZ_E_FAIL;

    // Everything is collected in locals until the last call that can fail; the members then change
    // together and never mix two surfaces.
    SKzSurfaceBufferDescription borrowed{};
    borrowed.dwSize = sizeof(borrowed);
    HRESULT hr = memory->GetBufferDescription(&borrowed);
    if (FAILED(hr))
        return hr;
    ULONG referenceScanMode = 0;
    hr = memory->GetScanMode(&referenceScanMode);
    if (FAILED(hr))
        return hr;
    SKzqSurfaceRegion region{};
    BOOL regionSet = FALSE;
    hr = memory->GetRegion(&regionSet, &region.lOriginX, &region.lOriginY, &region.ulWidth, &region.ulHeight,
                           &region.ulRowLength, &region.ulOffset);
    if (FAILED(hr))
        return hr;
    region.bSet = regionSet != FALSE;

    // The identifier belongs to this memory, not to the shared buffer. It has to survive the copy,
    // because SetBufferDescription later compares against it.
    const ULONGLONG ownIdentifier = m_sBufferDescription.ui64SynchroObjectId;
    m_sBufferDescription = borrowed;
    m_sBufferDescription.ui64SynchroObjectId = ownIdentifier;
    m_sBufferDescription.ulDescribed = 1;
    m_ulScanMode = scanMode != 0 ? scanMode : referenceScanMode;
    m_sRegion = region;
    m_oBuffer = buffer;
    return S_OK;
}

// The shared class has no user memory, so these three refuse; a derived class that takes user
// memory has to override them.
HRESULT CKzqSurfaceMemory::SetUserBufferSize(ULONG) { return KZ_E_NOT_IMPLEMENTED; }
HRESULT CKzqSurfaceMemory::SetUserBuffer(ULONGLONG) { return KZ_E_NOT_IMPLEMENTED; }
HRESULT CKzqSurfaceMemory::AssignUserBuffer(const SKzUserSurfaceDescription*) { return KZ_E_NOT_IMPLEMENTED; }

HRESULT CKzqSurfaceMemory::SetAttributeFlag(BYTE flag)
{
    m_pDescription->bAttributeFlag = flag;
    return S_OK;
}

HRESULT CKzqSurfaceMemory::SetAttributeWord(ULONG word)
{
    m_pDescription->ulAttributeWord = word;
    return S_OK;
}

HRESULT CKzqSurfaceMemory::SetOrigin(FLOAT x, FLOAT y)
{
    StoreOrigin(x, y);
    return S_OK;
}

// Only relabels the pixels: pitch, size and address stay, so both formats must have the same bytes
// per pixel. Formats 1, 3 and 38 take 4 bytes at 8 bits, 2 and 4 take 3.
HRESULT CKzqSurfaceMemory::SetSurfaceFormat(ULONG surfaceFormat)
{
    auto group = [](ULONG f) -> int {
        if (f == 1 || f == 3 || f == 38)
            return 1;
        if (f == 2 || f == 4)
            return 2;
        return 0;
    };
    // Group 0 matches nothing, not even itself, so a surface in format 5 refuses format 5 as well.
    const int current = group(m_pDescription->ulSurfaceFormat);
    if (current == 0 || current != group(surfaceFormat))
        return KZ_E_NOT_SUPPORTED;
    m_pDescription->ulSurfaceFormat = surfaceFormat;
    return S_OK;
}

// Refused here, while SetFieldPolarity below holds the working version for derived classes to
// call. RedescribeBuffer, HostTransferMethod and GetHostBufferInfo stand in the same relation to
// the refusals that follow.
HRESULT CKzqSurfaceMemory::SetPolarity(ULONG) { return KZ_E_NOT_IMPLEMENTED; }

HRESULT CKzqSurfaceMemory::SetShapedVideo(BYTE shaped)
{
    m_pDescription->bShapedVideo = shaped;
    return S_OK;
}

HRESULT CKzqSurfaceMemory::SetTransportStreamBufferSize(ULONG) { return KZ_E_NOT_SUPPORTED; }
HRESULT CKzqSurfaceMemory::Redescribe(const SKzCreateSurfaceDescription*) { return KZ_E_NOT_SUPPORTED; }
HRESULT CKzqSurfaceMemory::Clear(ULONG, double, ULONG) { return KZ_E_NOT_IMPLEMENTED; }
HRESULT CKzqSurfaceMemory::GetTransferMethod(IKzSurface*, ULONG*) { return KZ_E_NOT_IMPLEMENTED; }

HRESULT CKzqSurfaceMemory::GetSurfaceDescription(SKzSurfaceDescription* description)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *description = *m_pDescription;
    return S_OK;
}

HRESULT CKzqSurfaceMemory::GetBufferInfo(ULONG, ULONG, SKzSurfaceBufferInfo*) { return KZ_E_NOT_IMPLEMENTED; }
HRESULT CKzqSurfaceMemory::ReleaseBufferInfo(ULONG, ULONG) { return KZ_E_NOT_IMPLEMENTED; }

// The state lives in the buffer, so memories that share one through AttachBuffer read and change
// the same state.
HRESULT CKzqSurfaceMemory::GetBufferState(ULONG* state)
{
    if (!m_oBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return m_oBuffer->GetBufferState(state);
}

HRESULT CKzqSurfaceMemory::SetBufferState(ULONG state)
{
    if (!m_oBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return m_oBuffer->SetBufferState(state);
}

// Sets the window through which the buffer is seen. The offset, the window and the view are all
// worked out on a copy, so a refused window leaves the previous one in force.
HRESULT CKzqSurfaceMemory::SetRegion(LONG originX, LONG originY, ULONG width, ULONG height)
{
    if (originX < 0 || originY < 0)
        return KZ_E_INVALID_PARAMETER;
    if (!m_oBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    SKzSurfaceBufferDescription work = m_sBufferDescription;
    ULONG offset = 0;
    // Has to run before the window is built, because the window's row length is read from work
    // after this call.
    HRESULT hr = m_oBuffer->ComputeRegionOffset(originX, originY, width, height, &offset, &work);
    if (FAILED(hr))
        return hr;

    SKzqSurfaceRegion region{true, originX, originY, width, height, work.sDescription.ulRowLength, offset};
    const ULONG p = work.ulCreationPolarity;
    const ULONG q = work.sDescription.ulPolarity;
    if (p < 1 || p > 5)
        return KZ_E_FAIL;
    // Buffers that hold a single field keep the window as given. For the others, origin 10 and
    // height 100 are stored as 20 and 200, and KzqComputeFieldView halves them back to 10 and 100
    // for either field.
    if (p >= 3 && IsFieldPolarity(q)) {
        // Given in the lines of the field seen, kept in frame lines.
        const ULONGLONG y = static_cast<ULONGLONG>(originY) * 2;
        const ULONGLONG h = static_cast<ULONGLONG>(height) * 2;
        // The origin must still fit a signed LONG after doubling, so the highest line accepted is
        // 0x3FFFFFFF; the height may use all 32 bits.
        if (y > 0x7FFFFFFFull || h > 0xFFFFFFFFull)
            return KZ_E_INVALID_PARAMETER;
        region.lOriginY = static_cast<LONG>(y);
        region.ulHeight = static_cast<ULONG>(h);
    }

    // The window is placed on the raw buffer, not on the view of an earlier window, so successive
    // calls do not add up.
    SKzSurfaceBufferInfo raw{};
    raw.dwSize = sizeof(raw);
    hr = m_oBuffer->ReadRawBufferInfo(&raw);
    if (FAILED(hr))
        return hr;
    hr = ApplyFieldView(raw, q, region, &work);
    if (FAILED(hr))
        return hr;
    m_sRegion = region;
    m_sBufferDescription = work;
    return S_OK;
}

// --- shared by the host and on-board classes ---

HRESULT CKzqSurfaceMemory::SetFieldPolarity(ULONG polarity)
{
    // The origin moves before the comparison below, so a memory already at this polarity gets its
    // even line too: 7.5 becomes 6.5, with 6 as the integer copy.
    if (IsFieldPolarity(polarity)) {
        // A single field starts on an even line.
        const double y = static_cast<double>(m_pDescription->fOriginY);
        const double line = std::trunc(y);
        if (std::isfinite(line) && std::fmod(line, 2.0) != 0.0) {
            m_pDescription->fOriginY = static_cast<FLOAT>(y - 1.0);
            m_sBufferDescription.lOriginY = OriginInteger(line - 1.0);
        }
    }
    if (polarity == m_pDescription->ulPolarity)
        return S_OK;
    if (polarity < 1 || polarity > 5)
        return KZ_E_INVALID_POLARITY;
    // A buffer created with one field has no lines of the other, so it can be seen as a field but
    // not as a frame.
    if (IsFieldPolarity(m_sBufferDescription.ulCreationPolarity) && !IsFieldPolarity(polarity))
        return KZ_E_NOT_SUPPORTED;
    if (!m_oBuffer)
        return KZ_E_FAIL;
    SKzSurfaceBufferInfo raw{};
    raw.dwSize = sizeof(raw);
    if (FAILED(m_oBuffer->ReadRawBufferInfo(&raw)))
        return KZ_E_FAIL;
    SKzSurfaceBufferDescription work = m_sBufferDescription;
    // The window is kept in frame lines for buffers with both fields, so the same m_sRegion serves
    // whichever field is now chosen.
    const HRESULT hr = ApplyFieldView(raw, polarity, m_sRegion, &work);
    if (FAILED(hr))
        return hr;
    // ApplyFieldView does not store the polarity, and it is written only now that the buffer has
    // proved able to show it.
    work.sDescription.ulPolarity = polarity;
    m_sBufferDescription = work;
    return S_OK;
}

// Fetches the buffer's info for the selection and plane, then narrows it in place to the field and
// window seen. After success the caller ends the use with ReleaseHostBufferInfo, giving the same
// selection and plane.
HRESULT CKzqSurfaceMemory::GetHostBufferInfo(ULONG fieldSelection, ULONG plane, SKzSurfaceBufferInfo* info)
{
    if (info == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (!m_oBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    HRESULT hr = m_oBuffer->GetBufferInfo(fieldSelection, plane, info);
    if (FAILED(hr))
        return hr;
    const SKzSurfaceDescription& d = *m_pDescription;
    const SKzqFieldViewSettings settings{m_sBufferDescription.ulCreationPolarity, d.ulPolarity, d.ulImageOrigin,
                                         KzqTopLineFlag(m_ulScanMode, d.ulPolarity), d.ulRowLength};
    SKzqFieldView view{};
    hr = KzqComputeFieldView(*info, settings, m_sRegion, &view);
    // The caller gets an error and will not release anything, so the info obtained above is given
    // back here.
    if (FAILED(hr)) {
        m_oBuffer->ReleaseBufferInfo(fieldSelection, plane);
        return hr;
    }
    info->ulWidth = view.ulWidth;
    info->ulHeight = view.ulHeight;
    info->ulPitch = view.ulPitch;
    info->ulImageSize = view.ulImageSize;
    info->ui64Address = view.ui64Address;
    return S_OK;
}

HRESULT CKzqSurfaceMemory::ReleaseHostBufferInfo(ULONG fieldSelection, ULONG plane)
{
    if (!m_oBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return m_oBuffer->ReleaseBufferInfo(fieldSelection, plane);
}

// Gives the attached buffer a new shape without replacing it. The new record is built apart and
// offered to the buffer first; if the buffer refuses, this object's description and window stay as
// they were.
HRESULT CKzqSurfaceMemory::RedescribeBuffer(const SKzCreateSurfaceDescription* c)
{
    if (c == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (c->dwSize != sizeof(SKzCreateSurfaceDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    if (c->ulPolarity < 1 || c->ulPolarity > 5)
        return KZ_E_INVALID_POLARITY;
    if (!m_oBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    SKzSurfaceDescription d{};
    d.dwSize = sizeof(d);
    d.ulWidth = c->ulWidth;
    d.ulHeight = c->ulHeight;
    d.ulDepth = c->ulDepth;
    d.ulComponentBitCount = c->ulComponentBitCount;
    d.ulSampleWord = c->ulSampleWord;
    d.ulAttributeWord = c->ulAttributeWord;
    d.ulSurfaceFormat = c->ulSurfaceFormat;
    d.ulSurfaceType = c->ulSurfaceType;
    d.ulMemoryLocation = c->ulMemoryLocation;
    d.ulPolarity = c->ulPolarity;
    d.ulImageOrigin = c->ulImageOrigin;
    d.fOriginX = c->fOriginX;
    d.fOriginY = c->fOriginY;
    d.bTopLine = KzqTopLineFlag(m_ulScanMode, c->ulPolarity);
    d.bAttributeFlag = c->bAttributeFlag;
    d.bShapedVideo = c->bShapedVideo;
    // The creation record supplies neither the aligned flag nor the auxiliary values here, so they
    // are carried over from the present description.
    d.bAligned = m_pDescription->bAligned;
    for (int i = 0; i < 3; ++i)
        d.aulAuxiliary[i] = m_pDescription->aulAuxiliary[i];
    const HRESULT hr = m_oBuffer->Redescribe(&d);
    if (FAILED(hr))
        return hr;
    // The window was measured in the old dimensions and pitch, so it cannot be kept for the new
    // ones.
    m_sRegion = SKzqSurfaceRegion{};
    *m_pDescription = d;
    m_sBufferDescription.ulCreationPolarity = d.ulPolarity;
    StoreTruncatedOrigin(d.fOriginX, d.fOriginY);
    // The whole new buffer is seen again: its address and pitch come from the buffer.
    (void)RefreshFieldView();
    return S_OK;
}

// Shared start of the transfer queries. The method is set to 0 first, so a caller that gets a
// failure does not read an old value. described must not be null.
HRESULT CKzqSurfaceMemory::ReadSourceDescription(IKzSurface* source, ULONG* transferMethod,
                                                 SKzSurfaceDescription* described)
{
    if (source == nullptr || transferMethod == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *transferMethod = 0;
    *described = SKzSurfaceDescription{};
    described->dwSize = sizeof(SKzSurfaceDescription);
    return source->GetSurfaceDescription(described);
}

HRESULT CKzqSurfaceMemory::HostTransferMethod(IKzSurface* source, ULONG* transferMethod)
{
    SKzSurfaceDescription s{};
    const HRESULT hr = ReadSourceDescription(source, transferMethod, &s);
    if (FAILED(hr))
        return hr;
    // A location outside 1 to 8 leaves the method at the 0 already written.
    const ULONG l = s.ulMemoryLocation;
    if (l < 1 || l > 8)
        return KZ_E_NOT_SUPPORTED;
    // Method 2 needs all three conditions: a source at location 3, in format 3, going to a surface
    // in format 6. Otherwise only an on-board source differs from the general method 1.
    if (l == 3 && s.ulSurfaceFormat == 3 && m_pDescription->ulSurfaceFormat == 6)
        *transferMethod = 2;
    else if (l == keKzMemoryOnBoard)
        *transferMethod = 4;
    else
        *transferMethod = 1;
    return S_OK;
}

// --- IKzSurfaceMemoryPrivate ---

STDMETHODIMP CKzqSurfaceMemory::ClipRectangle(const SKzSurfaceRectangle* rectangle, SKzSurfaceRectangle* clipped)
{
    if (clipped == nullptr)
        return KZ_E_INVALID_PARAMETER;
    // Widened to signed 64 bits so that a size above 0x7FFFFFFF does not turn negative when
    // compared with a LONG edge.
    const LONGLONG width = m_pDescription->ulWidth;
    const LONGLONG height = m_pDescription->ulHeight;
    auto bound = [](LONGLONG value, LONGLONG limit) { return static_cast<LONG>(value < limit ? value : limit); };
    if (rectangle == nullptr) {
        *clipped = SKzSurfaceRectangle{0, 0, bound(width, 0x7FFFFFFF), bound(height, 0x7FFFFFFF)};
        return S_OK;
    }
    // Working on a copy lets both arguments be the same rectangle. Left and top are bounded only
    // from below, right and bottom only from above: 2000 to 2100 on a width of 1920 comes out as
    // 2000 to 1920, so right may lie left of left.
    SKzSurfaceRectangle r = *rectangle;
    if (r.left < 0)
        r.left = 0;
    if (r.top < 0)
        r.top = 0;
    r.right = bound(r.right, width);
    r.bottom = bound(r.bottom, height);
    *clipped = r;
    return S_OK;
}

STDMETHODIMP CKzqSurfaceMemory::GetBufferDescription(SKzSurfaceBufferDescription* description)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (description->dwSize != sizeof(SKzSurfaceBufferDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    *description = m_sBufferDescription;
    return S_OK;
}

STDMETHODIMP CKzqSurfaceMemory::GetScanMode(ULONG* scanMode)
{
    if (scanMode == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *scanMode = m_ulScanMode;
    return S_OK;
}

// Takes the description of a board buffer for a surface that has been waiting for it. It must name
// an on-board handle, a non-zero buffer size, the on-board stream format and this memory's own
// identifier, which ties it to the right surface.
STDMETHODIMP CKzqSurfaceMemory::SetBufferDescription(const SKzSurfaceBufferDescription* description)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (description->dwSize != sizeof(SKzSurfaceBufferDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    const SKzSurfaceDescription& d = description->sDescription;
    if (description->ulOnBoardHandle <= KZQ_LOWEST_ON_BOARD_HANDLE || d.ulMemoryLocation != keKzMemoryOnBoard ||
        d.ulBufferSize == 0 || d.ulSurfaceFormat != keKzqFormatOnBoardStream ||
        description->ui64SynchroObjectId != m_sBufferDescription.ui64SynchroObjectId)
        return KZ_E_INVALID_PARAMETER;
    m_sBufferDescription = *description;
    // Without a buffer the description is just kept; with one, the buffer is brought into line
    // with it and its result is returned.
    if (!m_oBuffer)
        return S_OK;
    return m_oBuffer->UpdateFromBufferDescription(&m_sBufferDescription);
}

// Gives the buffer's raw numbers, without the field and window that GetHostBufferInfo applies.
STDMETHODIMP CKzqSurfaceMemory::ReadBufferInfo(SKzSurfaceBufferInfo* info)
{
    if (info == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (!m_oBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return m_oBuffer->ReadRawBufferInfo(info);
}

STDMETHODIMP CKzqSurfaceMemory::GetRegion(BOOL* set, LONG* originX, LONG* originY, ULONG* width, ULONG* height,
                                          ULONG* rowLength, ULONG* offset)
{
    if (set == nullptr || originX == nullptr || originY == nullptr || width == nullptr || height == nullptr ||
        rowLength == nullptr || offset == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *set = m_sRegion.bSet ? TRUE : FALSE;
    *originX = m_sRegion.lOriginX;
    *originY = m_sRegion.lOriginY;
    *width = m_sRegion.ulWidth;
    *height = m_sRegion.ulHeight;
    *rowLength = m_sRegion.ulRowLength;
    *offset = m_sRegion.ulOffset;
    return S_OK;
}

// --- creation ---

HRESULT KzqCreateSurfaceMemory(ULONG memoryLocation, const SKzCreateSurfaceDescription* description,
                               ULONG explicitSize, bool noAllocation, const SKzqSurfaceMemoryContext& context,
                               CKzqSurfaceMemory** memory)
{
    if (memory == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *memory = nullptr;
    // Surface types 4 to 18 exist in one location only. A null description passes here and is
    // refused further down where one is needed.
    if (description != nullptr && description->ulSurfaceType >= 4 && description->ulSurfaceType <= 18 &&
        memoryLocation != keKzMemoryGraphicDX3)
        return KZ_E_NOT_SUPPORTED;
    // Only the host and on-board classes take an explicit size, so it is refused elsewhere instead
    // of being dropped silently.
    if (explicitSize != 0 && memoryLocation != keKzMemoryHost && memoryLocation != keKzMemoryOnBoard)
        return KZ_E_NOT_SUPPORTED;
    if (memoryLocation < keKzMemoryHost || memoryLocation > keKzMemoryGraphicDX3)
        return KZ_E_INVALID_PARAMETER;
    // Every location but user memory takes the description.
    if (memoryLocation != keKzMemoryUser) {
        if (description == nullptr)
            return KZ_E_INVALID_PARAMETER;
        if (description->dwSize != sizeof(SKzCreateSurfaceDescription))
            return KZ_E_INVALID_STRUCTURE_SIZE;
    }

    // A constructor cannot return a result, so each one reports through hr, and a non-null object
    // may still have failed.
    HRESULT hr = S_OK;
    CKzqSurfaceMemory* made = nullptr;
    switch (memoryLocation) {
    case keKzMemoryHost:
        made = new (std::nothrow) CKzqAllocatedHostSurfaceMemory(context, *description, explicitSize, noAllocation, &hr);
        break;
    case keKzMemoryOnBoard:
        made = new (std::nothrow) CKzqIOSurfaceMemory(context, *description, explicitSize, noAllocation, &hr);
        break;
    case keKzMemoryUser:
        made = new (std::nothrow) CKzqUserSurfaceMemory(context, &hr);
        break;
    case keKzMemoryHostGPU:
        made = new (std::nothrow) CKzqHostGPUSurfaceMemory(context, *description, noAllocation, &hr);
        break;
    case keKzMemoryGraphicDX1:
    case keKzMemoryGraphicDX2:
    case keKzMemoryGraphicDX3:
        made = new (std::nothrow) CKzqGraphicDXSurfaceMemory(context, *description, noAllocation, &hr);
        break;
    default:
        made = new (std::nothrow) CKzqGraphicSurfaceMemory(context, *description, noAllocation, &hr);
        break;
    }
    // The nothrow form of new gives null instead of an exception, which becomes an ordinary
    // failure code here.
    if (made == nullptr)
        return KZ_E_FAIL;
    if (FAILED(hr)) {
        // The object is reference-counted, so a failed one is given up through Release rather than
        // delete. On success that same first reference passes to the caller.
        made->Release();
        return hr;
    }
    *memory = made;
    return S_OK;
}
