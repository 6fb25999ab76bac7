/*
 * Describes and controls a buffer that lives on the board and is reached through the driver
 * manager. The constructor stores that manager first, since the buffer is created with it, and
 * Clear later sends it a request carrying the whole buffer description. Format changes and
 * transfer methods follow fixed rules on the numbers; a format change outside them is left to the
 * base class, and an unknown source location is refused.
 */
#include "contents/KzqIOSurfaceMemory.h"

#include <cmath>
#include <new>

#include <KzResultCodes.h>

#include "contents/KzqSurfaceMemoryBuffer.h"

namespace {

bool InRange(ULONG f, ULONG first, ULONG last) { return f >= first && f <= last; }

// The level as the clear device takes it: level x 65535, truncated, within 32 bits.
ULONG ClearLevel(double level)
{
    // A level of 1.0 gives 65535 and 0.5 gives 32767.5, truncated to 32767.
    const double scaled = level * 65535.0;
    // Written as a negation so that NaN gives 0 as well, along with zero and negative levels.
    if (!(scaled > 0.0))
        return 0;
    // Converting a double beyond the range of ULONG is undefined in C++, so large levels stop at
    // the maximum.
    if (scaled >= 4294967295.0)
        return 0xFFFFFFFF;
    return static_cast<ULONG>(scaled);
}

} // namespace

CKzqIOSurfaceMemory::CKzqIOSurfaceMemory(const SKzqSurfaceMemoryContext& context,
                                         const SKzCreateSurfaceDescription& description, ULONG explicitSize,
                                         bool noAllocation, HRESULT* result)
    : CKzqSurfaceMemory(context)
{
    m_oDriverManager = context.pDriverManager;
    TakeDescription(description);
    HRESULT hr = S_OK;
    if (!noAllocation) {
        CKzqIOSurfaceMemoryBuffer* const buffer =
            new (std::nothrow) CKzqIOSurfaceMemoryBuffer(&m_sBufferDescription, explicitSize, m_oDriverManager, &hr);
        if (buffer == nullptr) {
            hr = KZ_E_FAIL;
        } else if (FAILED(hr)) {
            // The object exists but its constructor failed, so its creation reference is given up
            // and hr keeps the reason.
            buffer->Release();
        } else {
            *&m_oBuffer = buffer;  // the creation reference becomes the memory's
            m_pDescription->bAligned = 1;
        }
    }
    if (result != nullptr)
        *result = hr;
}

HRESULT CKzqIOSurfaceMemory::SetSurfaceFormat(ULONG f)
{
    // The allowed changes are not symmetric. Format 16 may become 12, but from 12 only 11 to 13
    // are accepted here, so a request to go back to 16 is passed to the base class.
    const ULONG current = m_pDescription->ulSurfaceFormat;
    bool allowed = false;
    if (InRange(current, 15, 18) || current == 41 || current == 42)
        allowed = InRange(f, 11, 18) || f == 20 || f == 41 || f == 42;
    else if (current == 14)
        allowed = InRange(f, 11, 14);
    else if (InRange(current, 11, 13))
        allowed = InRange(f, 11, 13);
    if (!allowed)
        return CKzqSurfaceMemory::SetSurfaceFormat(f);
    m_pDescription->ulSurfaceFormat = f;
    return S_OK;
}

HRESULT CKzqIOSurfaceMemory::SetPolarity(ULONG polarity) { return SetFieldPolarity(polarity); }

HRESULT CKzqIOSurfaceMemory::SetTransportStreamBufferSize(ULONG bytes)
{
    if (m_pDescription->ulSurfaceFormat != keKzqFormatTransportStream)
        return KZ_E_NOT_SUPPORTED;
    if (!m_oBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    return m_oBuffer->SetTransportStreamBufferSize(bytes, &m_sBufferDescription);
}

HRESULT CKzqIOSurfaceMemory::Redescribe(const SKzCreateSurfaceDescription* description)
{
    return RedescribeBuffer(description);
}

HRESULT CKzqIOSurfaceMemory::Clear(ULONG value, double level, ULONG /*flags*/)
{
    if (!m_oDriverManager)
        return KZ_E_DEVICE_NOT_PRESENT;
    // The request starts zeroed and takes a copy of the buffer description, which tells the driver
    // what to clear.
    SKzSurfaceClearRequest request{};
    request.dwSize = sizeof(request);
    request.sBuffer = m_sBufferDescription;
    request.ulValue = value;
    request.ulLevel = ClearLevel(level);
    return m_oDriverManager->IoControl(keKzqDriverLQScalerClear, KZ_IOCTL_CLEAR_ON_BOARD_SURFACE, &request,
                                       sizeof(request), nullptr, 0);
}

HRESULT CKzqIOSurfaceMemory::GetTransferMethod(IKzSurface* source, ULONG* transferMethod)
{
    SKzSurfaceDescription s{};
    const HRESULT hr = ReadSourceDescription(source, transferMethod, &s);
    if (FAILED(hr))
        return hr;
    // Host and user sources share method 4, and a copy within the board takes 5; GPU and Direct3D
    // locations fall to the default.
    switch (s.ulMemoryLocation) {
    case keKzMemoryHost:
    case keKzMemoryUser:
        *transferMethod = 4;
        return S_OK;
    case keKzMemoryOnBoard:
        *transferMethod = 5;
        return S_OK;
    default:
        return KZ_E_NOT_IMPLEMENTED;
    }
}

HRESULT CKzqIOSurfaceMemory::GetBufferInfo(ULONG, ULONG, SKzSurfaceBufferInfo*) { return KZ_E_NOT_SUPPORTED; }
HRESULT CKzqIOSurfaceMemory::ReleaseBufferInfo(ULONG, ULONG) { return KZ_E_NOT_SUPPORTED; }
