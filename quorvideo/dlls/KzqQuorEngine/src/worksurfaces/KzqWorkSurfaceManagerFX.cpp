/*
 * Passes the effects card's memory locations and lookup format to the base's table, and fills the
 * lookup texture through a temporary host surface. The fill writes and unlocks the host surface,
 * has the 3D device copy it across, and returns only once the copy is signalled or the wait runs
 * out.
 */
#include "worksurfaces/KzqWorkSurfaceManagerFX.h"

#include <cstring>

#include <IKzQuor3DDevice.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>

HRESULT CKzqWorkSurfaceManagerFX::DescribeWorkSurface(ULONG type, SKzCreateSurfaceDescription* description,
                                                      ULONG* describedType, ULONG* aliasType)
{
    return DescribeFromTable(type, 7, keKzMemoryGraphic1, keKzMemoryGraphic2, keKzMemoryGraphic1, description,
                             describedType, aliasType);
}

// The values go into a host surface of the texture's shape, which the 3D device copies
// into the texture; the texture's write completion ends the wait.
HRESULT CKzqWorkSurfaceManagerFX::InitializeWorkSurface(IKzSurface* surface)
{
    // The engine supplies both the 3D device and the host surface, so the fill needs SetEngine to
    // have been called with one.
    if (surface == nullptr || m_pEngine == nullptr)
        return KZ_E_INVALID_PARAMETER;
    SKzSurfaceDescription description;
    std::vector<double> values;
    HRESULT hr = LookupValuesOf(surface, &description, &values);
    if (FAILED(hr))
        return hr;
    TKzSmartPtr<IKzQuor3DDevice> device;
    if (FAILED(m_pEngine->Get3DDevice(&device)) || !device)
        return KZ_E_DEVICE_NOT_PRESENT;

    SKzCreateSurfaceDescription hostDescription;
    // Zeroed first, so each field not set below goes to CreateSurface as 0.
    std::memset(&hostDescription, 0, sizeof hostDescription);
    hostDescription.dwSize = sizeof hostDescription;
    hostDescription.ulWidth = description.ulWidth;
    hostDescription.ulHeight = 1;
    hostDescription.ulDepth = 1;
    hostDescription.ulComponentBitCount = 8;
    hostDescription.ulSurfaceFormat = description.ulSurfaceFormat;
    hostDescription.ulSurfaceType = 1;
    hostDescription.ulMemoryLocation = keKzMemoryHost;
    hostDescription.ulPolarity = 4;
    hostDescription.ulImageOrigin = 1;
    TKzSmartPtr<IKzSurface> host;
    hr = m_pEngine->CreateSurface(&hostDescription, &host);
    // A success without a surface counts as a failure too, and the engine's own code is replaced.
    if (FAILED(hr) || !host)
        return KZ_E_OUT_OF_MEMORY;
    // The host surface holds 32-bit texels, as the texture does.
    hr = WriteLookupTexels(host, description.ulWidth, values);
    if (FAILED(hr))
        return hr;
    // The host buffer is unlocked before the device reads from it.
    host->ReleaseBufferInfo(0, 1);

    // Fetched before the copy starts, so a missing event ends the fill with nothing under way.
    HANDLE completion = nullptr;
    if (FAILED(surface->GetWriteCompletionEvent(&completion)) || completion == nullptr)
        return KZ_E_FAIL;
    hr = device->CopyGPUSurface(host, nullptr, surface, nullptr, 0, 0);
    if (FAILED(hr))
        return hr;
    if (::WaitForSingleObject(completion, KZQ_LOOKUP_COPY_TIMEOUT_MS) != WAIT_OBJECT_0)
        return KZ_E_TIME_OUT;
    return S_OK;
}
