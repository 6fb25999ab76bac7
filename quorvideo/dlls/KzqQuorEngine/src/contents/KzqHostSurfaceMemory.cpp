/*
 * Manages surface memory in host RAM in two forms: a block allocated with the surface, and a block
 * that the caller supplies and can replace. The allocated form gets its buffer in the constructor.
 * The caller's form is empty until AssignUserBuffer checks the block against its layout, and later
 * calls change its size or address. A nonzero ui64DataAddress in m_sBufferDescription marks a
 * block as assigned, and SetUserBuffer(0) must clear it before the next assignment. Reads of a
 * caller's block go through CurrentDescription, which prefers the layout held by the buffer object
 * to the stored one.
 */
#include "contents/KzqHostSurfaceMemory.h"

#include <new>

#include <IKzHostBufferEngine.h>
#include <KzResultCodes.h>

#include "contents/KzqSurfaceMemoryBuffer.h"

// --- CKzqHostSurfaceMemory ---

CKzqHostSurfaceMemory::CKzqHostSurfaceMemory(const SKzqSurfaceMemoryContext& context)
    : CKzqSurfaceMemory(context)
    , m_pHostBufferEngine(context.pHostBufferEngine)
{
}

// The level is narrowed to FLOAT, and the flags are passed on, which the device and on-board
// memories do not do.
HRESULT CKzqHostSurfaceMemory::Clear(ULONG value, double level, ULONG flags)
{
    if (m_pHostBufferEngine == nullptr)
        return KZ_E_DEVICE_NOT_PRESENT;
    return m_pHostBufferEngine->ClearSurface(m_pOwner, value, static_cast<FLOAT>(level), flags);
}

HRESULT CKzqHostSurfaceMemory::GetBufferInfo(ULONG fieldSelection, ULONG plane, SKzSurfaceBufferInfo* info)
{
    return GetHostBufferInfo(fieldSelection, plane, info);
}

HRESULT CKzqHostSurfaceMemory::ReleaseBufferInfo(ULONG fieldSelection, ULONG plane)
{
    return ReleaseHostBufferInfo(fieldSelection, plane);
}

HRESULT CKzqHostSurfaceMemory::SetPolarity(ULONG polarity) { return SetFieldPolarity(polarity); }

HRESULT CKzqHostSurfaceMemory::GetTransferMethod(IKzSurface* source, ULONG* transferMethod)
{
    return HostTransferMethod(source, transferMethod);
}

// --- CKzqAllocatedHostSurfaceMemory ---

CKzqAllocatedHostSurfaceMemory::CKzqAllocatedHostSurfaceMemory(const SKzqSurfaceMemoryContext& context,
                                                               const SKzCreateSurfaceDescription& description,
                                                               ULONG explicitSize, bool noAllocation, HRESULT* result)
    : CKzqHostSurfaceMemory(context)
{
    // This must come before the allocation, because the buffer is constructed from
    // m_sBufferDescription.
    TakeDescription(description);
    HRESULT hr = S_OK;
    if (!noAllocation) {
        CKzqHostSurfaceMemoryBuffer* const buffer =
            new (std::nothrow) CKzqHostSurfaceMemoryBuffer(&m_sBufferDescription, explicitSize, &hr);
        // There are three outcomes: no object at all, an object whose constructor reported a
        // failure in hr, and a usable buffer.
        if (buffer == nullptr) {
            hr = KZ_E_FAIL;
        } else if (FAILED(hr)) {
            // This gives up the creation reference of the failed buffer; hr keeps the reason for
            // the caller.
            buffer->Release();
        } else {
            *&m_oBuffer = buffer;  // the creation reference becomes the memory's
            m_pDescription->bAligned = 1;
        }
    }
    if (result != nullptr)
        *result = hr;
}

HRESULT CKzqAllocatedHostSurfaceMemory::SetTransportStreamBufferSize(ULONG bytes)
{
    // The format is tested before the buffer, so any other format answers KZ_E_NOT_SUPPORTED even
    // when there is no buffer.
    if (m_pDescription->ulSurfaceFormat != keKzqFormatTransportStream)
        return KZ_E_NOT_SUPPORTED;
    if (!m_oBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return m_oBuffer->SetTransportStreamBufferSize(bytes, &m_sBufferDescription);
}

HRESULT CKzqAllocatedHostSurfaceMemory::Redescribe(const SKzCreateSurfaceDescription* description)
{
    return RedescribeBuffer(description);
}

// --- CKzqUserSurfaceMemory ---

CKzqUserSurfaceMemory::CKzqUserSurfaceMemory(const SKzqSurfaceMemoryContext& context, HRESULT* result)
    : CKzqHostSurfaceMemory(context)
{
    if (result != nullptr)
        *result = S_OK;
}

// Checks the caller's block, copies its description and hands the result to the buffer object. The
// checks on pitch, earlier assignment and size all come before the first write, so a block they
// refuse leaves the stored description as it was.
HRESULT CKzqUserSurfaceMemory::AssignUserBuffer(const SKzUserSurfaceDescription* u)
{
    if (u == nullptr)
        return KZ_E_INVALID_PARAMETER;
    ULONG rowLength = 0;
    // For format 29 and the layout-free formats no layout is computed: rowLength stays 0 and the
    // pitch test below lets every pitch through. A fixed layout ends up the same way.
    if (u->ulSurfaceFormat != 29 && !KzqIsLayoutFreeUserFormat(u->ulSurfaceFormat)) {
        SKzqSurfaceLayout layout{};
        const HRESULT hr = KzqComputeSurfaceLayout(u->ulWidth, u->ulHeight, u->ulComponentBitCount, u->ulSurfaceFormat,
                                                   keKzMemoryUser, 0, &layout);
        if (FAILED(hr))
            return hr;
        rowLength = layout.bFixed ? 0 : layout.ulRowLength;
    }
    if (u->ulPitch < rowLength)
        return KZ_E_INVALID_PITCH;
    // An address still stored means that the previous block was not flushed. CKzqSurface::Flush
    // clears it through SetUserBuffer(0); a placeholder with address 0 does not block a later
    // assignment.
    if (m_sBufferDescription.ui64DataAddress != 0)
        return KZ_E_AVCONTENT_NOT_FLUSHED;
    // The caller's memory must hold what the layout reaches.
    ULONGLONG required = 0;
    HRESULT hr = KzqRequiredUserBufferSize(u->ulWidth, u->ulHeight, u->ulPitch, u->ulComponentBitCount,
                                           u->ulSurfaceFormat, &required);
    if (FAILED(hr))
        return hr;
    if (u->ulBufferSize < required)
        return KZ_E_BUFFER_SIZE_MISMATCH;

    SKzSurfaceDescription& d = *m_pDescription;
    d.ulWidth = u->ulWidth;
    d.ulHeight = u->ulHeight;
    d.ulDepth = u->ulDepth;
    d.ulRowLength = rowLength;
    d.ulPitch = u->ulPitch;
    // Both sizes take what the caller supplied, not what the layout needs: with 1000 bytes
    // required and 1200 supplied, both become 1200.
    d.ulImageSize = d.ulBufferSize = u->ulBufferSize;
    d.ulComponentBitCount = u->ulComponentBitCount;
    d.ulSurfaceFormat = u->ulSurfaceFormat;
    d.ulSurfaceType = u->ulSurfaceType;
    d.ulMemoryLocation = keKzMemoryUser;
    d.ulPolarity = u->ulPolarity;
    d.ulImageOrigin = u->ulImageOrigin;
    d.ulAttributeWord = u->ulAttributeWord;
    d.fOriginX = u->fOriginX;
    d.fOriginY = u->fOriginY;
    d.bAttributeFlag = u->bAttributeFlag;
    d.bShapedVideo = u->bShapedVideo;
    d.bAligned = KzqAlignedFlag(u->ui64BufferAddress, u->ulPitch, u->ulSurfaceFormat);
    d.bTopLine = KzqTopLineFlag(m_ulScanMode, u->ulPolarity);
    // From here on the block counts as assigned.
    m_sBufferDescription.ui64DataAddress = u->ui64BufferAddress;
    m_sBufferDescription.ulCreationPolarity = u->ulPolarity;
    StoreTruncatedOrigin(u->fOriginX, u->fOriginY);
    m_sBufferDescription.ulDescribed = 1;
    // A window chosen on an earlier block must not carry over to this one.
    m_sRegion = SKzqSurfaceRegion{};

    // The buffer object is created on the first assignment and reused by later ones.
    if (!m_oBuffer) {
        CKzqUserSurfaceMemoryBuffer* const buffer = new (std::nothrow) CKzqUserSurfaceMemoryBuffer();
        if (buffer == nullptr)
            return KZ_E_FAIL;
        *&m_oBuffer = buffer;
    }
    // The buffer object is updated last, when the description is complete.
    hr = m_oBuffer->UpdateFromBufferDescription(&m_sBufferDescription);
    return hr;
}

// Works on a copy, so reading never changes the stored description. Without a buffer, or when the
// buffer cannot be read, the stored values are returned as they are.
SKzSurfaceBufferDescription CKzqUserSurfaceMemory::CurrentDescription() const
{
    SKzSurfaceBufferDescription work = m_sBufferDescription;
    if (!m_oBuffer)
        return work;
    SKzSurfaceBufferInfo raw{};
    raw.dwSize = sizeof(raw);
    if (FAILED(m_oBuffer->ReadRawBufferInfo(&raw)))
        return work;
    // Size, pitch and address come from the buffer; format, polarity and the remaining fields stay
    // as stored.
    SKzSurfaceDescription& d = work.sDescription;
    d.ulWidth = raw.ulWidth;
    d.ulHeight = raw.ulHeight;
    d.ulDepth = raw.ulDepth;
    d.ulPitch = raw.ulPitch;
    d.ulImageSize = d.ulBufferSize = raw.ulImageSize;
    work.ui64DataAddress = raw.ui64Address;
    // A buffer that cannot show the polarity asked for is reported with its own layout.
    (void)ApplyFieldView(raw, d.ulPolarity, m_sRegion, &work);
    return work;
}

// The layout is read from the buffer and handed back to it with the new address and size. The
// stored description is not changed here, so callers update their own fields first.
HRESULT CKzqUserSurfaceMemory::UpdateBuffer(ULONGLONG address, ULONG size)
{
    if (!m_oBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    SKzSurfaceBufferInfo raw{};
    raw.dwSize = sizeof(raw);
    HRESULT hr = m_oBuffer->ReadRawBufferInfo(&raw);
    if (FAILED(hr))
        return hr;
    SKzSurfaceBufferDescription handed = m_sBufferDescription;
    SKzSurfaceDescription& d = handed.sDescription;
    d.ulWidth = raw.ulWidth;
    d.ulHeight = raw.ulHeight;
    d.ulDepth = raw.ulDepth;
    d.ulPitch = raw.ulPitch;
    d.ulImageSize = d.ulBufferSize = size;
    handed.ui64DataAddress = address;
    return m_oBuffer->UpdateFromBufferDescription(&handed);
}

// The size is checked against the buffer's dimensions and pitch combined with the stored bit count
// and format; the address stays the same.
HRESULT CKzqUserSurfaceMemory::SetUserBufferSize(ULONG bytes)
{
    if (!m_oBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    SKzSurfaceBufferInfo raw{};
    raw.dwSize = sizeof(raw);
    HRESULT hr = m_oBuffer->ReadRawBufferInfo(&raw);
    if (FAILED(hr))
        return hr;
    ULONGLONG required = 0;
    hr = KzqRequiredUserBufferSize(raw.ulWidth, raw.ulHeight, raw.ulPitch, m_pDescription->ulComponentBitCount,
                                   m_pDescription->ulSurfaceFormat, &required);
    if (FAILED(hr))
        return hr;
    // The requirement is held in 64 bits, so a layout beyond 4 GB compares as larger than any
    // ULONG size.
    if (bytes < required)
        return KZ_E_BUFFER_SIZE_MISMATCH;
    m_pDescription->ulImageSize = m_pDescription->ulBufferSize = bytes;
    return UpdateBuffer(raw.ui64Address, bytes);
}

HRESULT CKzqUserSurfaceMemory::SetUserBuffer(ULONGLONG address)
{
    // Storing 0 here is what lets the next AssignUserBuffer past its KZ_E_AVCONTENT_NOT_FLUSHED
    // test.
    m_sBufferDescription.ui64DataAddress = address;
    if (address == 0) {
        *m_pDescription = SKzSurfaceDescription{};
        // Zeroing the structure also cleared its size field, which has to be valid again.
        m_pDescription->dwSize = sizeof(SKzSurfaceDescription);
        m_sRegion = SKzqSurfaceRegion{};
        if (!m_oBuffer)
            return S_OK;
        // The buffer object is kept for the next block but is told that its address is gone.
        return m_oBuffer->UpdateFromBufferDescription(&m_sBufferDescription);
    }
    // A new address keeps the layout and size of the block before it.
    return UpdateBuffer(address, m_pDescription->ulBufferSize);
}

HRESULT CKzqUserSurfaceMemory::Redescribe(const SKzCreateSurfaceDescription* description)
{
    return RedescribeBuffer(description);
}

HRESULT CKzqUserSurfaceMemory::GetTransferMethod(IKzSurface* source, ULONG* transferMethod)
{
    // A surface that waits for a board buffer sits in this class but is described as on-board. It
    // answers 4 for any source, the number CKzqIOSurfaceMemory gives for host sources.
    if (m_pDescription->ulMemoryLocation == keKzMemoryOnBoard) {
        if (source == nullptr || transferMethod == nullptr)
            return KZ_E_INVALID_PARAMETER;
        *transferMethod = 4;
        return S_OK;
    }
    return HostTransferMethod(source, transferMethod);
}

HRESULT CKzqUserSurfaceMemory::GetSurfaceDescription(SKzSurfaceDescription* description)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *description = CurrentDescription().sDescription;
    return S_OK;
}

STDMETHODIMP CKzqUserSurfaceMemory::GetBufferDescription(SKzSurfaceBufferDescription* description)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    // The caller must set dwSize beforehand; a structure of another size is refused before
    // anything is written to it.
    if (description->dwSize != sizeof(SKzSurfaceBufferDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    *description = CurrentDescription();
    return S_OK;
}
