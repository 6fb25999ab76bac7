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
    if (surface == nullptr || m_pEngine == nullptr)
        return KZ_E_INVALID_PARAMETER;
    SKzSurfaceDescription description{};
    description.dwSize = sizeof description;
    HRESULT hr = surface->GetSurfaceDescription(&description);
    if (FAILED(hr))
        return hr;
    std::vector<double> values;
    try {
        values = KzqLookupCurve(description.ulWidth);
    } catch (const std::bad_alloc&) {
        return KZ_E_OUT_OF_MEMORY;
    }
    TKzSmartPtr<IKzQuor3DDevice> device;
    if (FAILED(m_pEngine->Get3DDevice(&device)) || !device)
        return KZ_E_DEVICE_NOT_PRESENT;

    SKzCreateSurfaceDescription hostDescription;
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
    if (FAILED(hr) || !host)
        return KZ_E_OUT_OF_MEMORY;
    SKzSurfaceBufferInfo lock{};
    lock.dwSize = sizeof lock;
    if (FAILED(host->GetBufferInfo(0, 1, &lock)) || lock.ui64Address == 0)
        return KZ_E_FAIL;
    const ULONG texels = lock.ulWidth < description.ulWidth ? lock.ulWidth : description.ulWidth;
    BYTE* bytes = reinterpret_cast<BYTE*>(static_cast<ULONG_PTR>(lock.ui64Address));
    // The host surface holds 32-bit texels, as the texture does.
    for (ULONG i = 0; i < texels; ++i)
        std::memset(bytes + 4 * i, static_cast<BYTE>(values[i]), 4);
    host->ReleaseBufferInfo(0, 1);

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
