/*
 * Keeps surfaces whose buffers the 3D device creates, and answers for them with that device or
 * with the buffer object in m_oBuffer. The base constructor stores the description, looks up the
 * device's private interface and then asks it for a buffer; with noAllocation the memory starts
 * without one. Buffer access and clearing are refused with KZ_E_REFERENCE_NOT_ASSIGNED while
 * m_oBuffer is empty. The three derived classes differ only in GetTransferMethod, which turns the
 * source's memory location into a method number.
 */
#include "contents/KzqGPUSurfaceMemory.h"

#include <cmath>

#include <IKzQuor3DDevice.h>
#include <IKzSettingsManager.h>
#include <KzManagerSingleton.h>
#include <KzResultCodes.h>

namespace {

// The older effects board takes the host-to-GPU conversions of graphic locations 3 and 4
// itself.
bool UsesOldEffectsBoard()
{
    // Each step that fails answers false, so a machine without a settings manager or a readable
    // value is treated as having the newer board.
    CKzInternalManagerSingleton* const managers = CKzInternalManagerSingleton::GetInstance();
    if (managers == nullptr)
        return false;
    IKzReadOnlySettingsManager* const settings = managers->GetIKzReadOnlySettingsManager();
    if (settings == nullptr)
        return false;
    ULONG value = 0;
    if (FAILED(settings->GetULong("DirectShow\\TreeAlgorithms", "UseOldVIPFXBoard", &value, 0)))
        return false;
    // Exactly 1 switches the setting on; 0 and 2 both count as off.
    return value == 1;
}

} // namespace

// --- CKzqDeviceSurfaceMemory ---

CKzqDeviceSurfaceMemory::CKzqDeviceSurfaceMemory(const SKzqSurfaceMemoryContext& context,
                                                 const SKzCreateSurfaceDescription& description, bool noAllocation,
                                                 HRESULT* result)
    : CKzqSurfaceMemory(context)
    , m_p3DDevice(nullptr)
{
    // The description is stored before the device is looked up, so it is in place even when the
    // lookup fails.
    TakeDescription(description);
    HRESULT hr = S_OK;
    IKzQuor3DDevicePrivate* device = nullptr;
    // A query that succeeds but yields a null pointer counts as a missing device too.
    if (context.p3DDevice == nullptr ||
        FAILED(context.p3DDevice->QueryInterface(IID_IKzQuor3DDevicePrivate, reinterpret_cast<void**>(&device))) ||
        device == nullptr) {
        hr = KZ_E_DEVICE_NOT_PRESENT;
    } else {
        // Kept without a reference.
        device->Release();
        m_p3DDevice = device;
    }
    // CKzqSurface::AssignAlias creates its memory with noAllocation and afterwards attaches the
    // buffer of the surface it refers to.
    if (SUCCEEDED(hr) && !noAllocation) {
        // The device gets a writable copy: the sample word it leaves there is read back below,
        // while the caller's description stays untouched.
        SKzCreateSurfaceDescription created = description;
        // A surface one line high is requested with sample word 0 whatever the caller gave; any
        // other height passes the caller's word on.
        if (created.ulHeight == 1)
            created.ulSampleWord = 0;
        // An exception from the device must not leave the constructor; it becomes an ordinary
        // failure code.
        try {
            hr = m_p3DDevice->CreateGPUSurface(&created, &m_sBufferDescription, 0, &m_oBuffer);
            if (SUCCEEDED(hr)) {
                m_pDescription->bAligned = 1;
                m_pDescription->ulSampleWord = created.ulSampleWord;
            }
        } catch (...) {
            hr = KZ_E_INVALID_POINTER;
        }
    }
    // A constructor has no return value, so the outcome travels through result, which may be null.
    if (result != nullptr)
        *result = hr;
}

// A failed notification does not stop this read, whereas ReleaseBufferInfo returns such a failure
// to the caller.
HRESULT CKzqDeviceSurfaceMemory::GetBufferInfo(ULONG fieldSelection, ULONG plane, SKzSurfaceBufferInfo* info)
{
    if (!m_oBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    (void)m_oBuffer->NotifyContentChanged();
    return m_oBuffer->GetBufferInfo(fieldSelection, plane, info);
}

HRESULT CKzqDeviceSurfaceMemory::ReleaseBufferInfo(ULONG fieldSelection, ULONG plane)
{
    if (!m_oBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    const HRESULT hr = m_oBuffer->NotifyContentChanged();
    if (FAILED(hr))
        return hr;
    return m_oBuffer->ReleaseBufferInfo(fieldSelection, plane);
}

// Switches between fields 1 and 2 and puts the vertical origin on an even line. Both origins are
// adjusted first and put back if the change turns out not to be allowed.
HRESULT CKzqDeviceSurfaceMemory::SetPolarity(ULONG polarity)
{
    const FLOAT savedY = m_pDescription->fOriginY;
    const LONG savedIntegerY = m_sBufferDescription.lOriginY;
    // An odd line moves one line towards zero.
    const double y = std::trunc(static_cast<double>(savedY));
    // The finite test comes first because fmod of an infinity is NaN, which would compare as odd
    // and then be cast to LONG.
    if (std::isfinite(y) && std::fmod(y, 2.0) != 0.0) {
        const double moved = y > 0 ? y - 1.0 : y + 1.0;
        // The fraction is kept: 5.5 gives y = 5 and moved = 4, so the origins become 4.5 and 4;
        // -3.25 becomes -2.25 and -2.
        m_pDescription->fOriginY = static_cast<FLOAT>(moved + (static_cast<double>(savedY) - y));
        m_sBufferDescription.lOriginY = static_cast<LONG>(moved);
    }
    const ULONG current = m_pDescription->ulPolarity;
    // Both the current and the requested polarity must be 1 or 2; asking again for the current
    // field passes as well.
    if (!((current == 1 || current == 2) && (polarity == 1 || polarity == 2))) {
        m_pDescription->fOriginY = savedY;
        m_sBufferDescription.lOriginY = savedIntegerY;
        return KZ_E_NOT_SUPPORTED;
    }
    m_pDescription->ulPolarity = polarity;
    // The flag depends on scan mode and polarity together, so it is recomputed with each accepted
    // change.
    m_pDescription->bTopLine = KzqTopLineFlag(m_ulScanMode, polarity);
    return S_OK;
}

HRESULT CKzqDeviceSurfaceMemory::Clear(ULONG value, double level, ULONG /*flags*/)
{
    if (!m_oBuffer)
        return KZ_E_REFERENCE_NOT_ASSIGNED;
    try {
        (void)m_oBuffer->NotifyContentChanged();
        return m_p3DDevice->ClearGPUSurface(m_pOwner, value, static_cast<FLOAT>(level));
    } catch (...) {
        return KZ_E_INVALID_POINTER;
    }
}

// --- CKzqGraphicSurfaceMemory ---

CKzqGraphicSurfaceMemory::CKzqGraphicSurfaceMemory(const SKzqSurfaceMemoryContext& context,
                                                   const SKzCreateSurfaceDescription& description, bool noAllocation,
                                                   HRESULT* result)
    : CKzqDeviceSurfaceMemory(context, description, noAllocation, result)
{
}

HRESULT CKzqGraphicSurfaceMemory::GetTransferMethod(IKzSurface* source, ULONG* transferMethod)
{
    SKzSurfaceDescription s{};
    const HRESULT hr = ReadSourceDescription(source, transferMethod, &s);
    if (FAILED(hr))
        return hr;
    const ULONG l = s.ulMemoryLocation;
    // A source already on the GPU side takes method 3, whatever the two formats are.
    if ((l >= keKzMemoryGraphic1 && l <= keKzMemoryGraphic3) || l == keKzMemoryHostGPU) {
        *transferMethod = 3;
        return S_OK;
    }
    if (l != keKzMemoryHost && l != keKzMemoryUser)
        return KZ_E_NOT_SUPPORTED;
    const ULONG own = m_pDescription->ulMemoryLocation;
    // Only formats 5 and 6 going into format 3 at one of the three graphic locations count as a
    // conversion.
    const bool converts = (s.ulSurfaceFormat == 5 || s.ulSurfaceFormat == 6) && m_pDescription->ulSurfaceFormat == 3 &&
                          own >= keKzMemoryGraphic1 && own <= keKzMemoryGraphic3;
    // Format 5 from host memory into format 3 gives method 2 at keKzMemoryGraphic1 without reading
    // the setting; at the other two locations it gives 2, or 1 with the older board.
    if (!converts)
        *transferMethod = 1;
    else if (own != keKzMemoryGraphic1 && UsesOldEffectsBoard())
        *transferMethod = 1;
    else
        *transferMethod = 2;
    return S_OK;
}

// --- CKzqHostGPUSurfaceMemory ---

CKzqHostGPUSurfaceMemory::CKzqHostGPUSurfaceMemory(const SKzqSurfaceMemoryContext& context,
                                                   const SKzCreateSurfaceDescription& description, bool noAllocation,
                                                   HRESULT* result)
    : CKzqDeviceSurfaceMemory(context, description, noAllocation, result)
{
}

HRESULT CKzqHostGPUSurfaceMemory::GetTransferMethod(IKzSurface* source, ULONG* transferMethod)
{
    SKzSurfaceDescription s{};
    const HRESULT hr = ReadSourceDescription(source, transferMethod, &s);
    if (FAILED(hr))
        return hr;
    const ULONG l = s.ulMemoryLocation;
    // keKzMemoryGraphicDX1 goes with the host sources here, while the other two Direct3D locations
    // take method 6. Another host-GPU source matches neither test and is refused.
    if (l == keKzMemoryHost || l == keKzMemoryUser || l == keKzMemoryGraphicDX1) {
        *transferMethod = 1;
        return S_OK;
    }
    if (l == keKzMemoryGraphicDX2 || l == keKzMemoryGraphicDX3) {
        *transferMethod = 6;
        return S_OK;
    }
    return KZ_E_NOT_SUPPORTED;
}

// --- CKzqGraphicDXSurfaceMemory ---

CKzqGraphicDXSurfaceMemory::CKzqGraphicDXSurfaceMemory(const SKzqSurfaceMemoryContext& context,
                                                       const SKzCreateSurfaceDescription& description,
                                                       bool noAllocation, HRESULT* result)
    : CKzqDeviceSurfaceMemory(context, description, noAllocation, result)
{
}

HRESULT CKzqGraphicDXSurfaceMemory::GetTransferMethod(IKzSurface* source, ULONG* transferMethod)
{
    SKzSurfaceDescription s{};
    const HRESULT hr = ReadSourceDescription(source, transferMethod, &s);
    if (FAILED(hr))
        return hr;
    const ULONG l = s.ulMemoryLocation;
    if (l == keKzMemoryHost || l == keKzMemoryUser) {
        *transferMethod = 1;
        return S_OK;
    }
    // The range test relies on the numbering of the locations, 7 to 10, so it takes in the
    // device's host memory and the three Direct3D locations.
    if (l >= keKzMemoryHostGPU && l <= keKzMemoryGraphicDX3) {
        *transferMethod = 6;
        return S_OK;
    }
    return KZ_E_NOT_SUPPORTED;
}
