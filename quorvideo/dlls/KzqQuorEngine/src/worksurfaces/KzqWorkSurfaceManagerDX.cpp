#include "worksurfaces/KzqWorkSurfaceManagerDX.h"

#include <KzResultCodes.h>

HRESULT CKzqWorkSurfaceManagerDX::DescribeWorkSurface(ULONG type, SKzCreateSurfaceDescription* description,
                                                      ULONG* describedType, ULONG* aliasType)
{
    return DescribeFromTable(type, 1, keKzMemoryGraphicDX1, keKzMemoryGraphicDX3, keKzMemoryGraphicDX3, description,
                             describedType, aliasType);
}

HRESULT CKzqWorkSurfaceManagerDX::InitializeWorkSurface(IKzSurface* surface)
{
    if (surface == nullptr)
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
    SKzSurfaceBufferInfo lock{};
    lock.dwSize = sizeof lock;
    if (FAILED(surface->GetBufferInfo(0, 1, &lock)) || lock.ui64Address == 0)
        return KZ_E_FAIL;
    // The lock's own width bounds the texels written.
    const ULONG texels = lock.ulWidth < description.ulWidth ? lock.ulWidth : description.ulWidth;
    ULONG* texel = reinterpret_cast<ULONG*>(static_cast<ULONG_PTR>(lock.ui64Address));
    for (ULONG i = 0; i < texels; ++i)
        texel[i] = static_cast<ULONG>(static_cast<BYTE>(values[i])) * 0x01010101u;
    return FAILED(surface->ReleaseBufferInfo(0, 1)) ? KZ_E_FAIL : S_OK;
}

HRESULT CKzqWorkSurfaceManagerDX::CheckLookupSurface()
{
    IKzSurface* lookup = nullptr;
    HRESULT hr = GetWorkSurface(keKzqWorkSurfaceLookup, 0, &lookup);
    if (FAILED(hr))
        return hr;
    hr = InitializeWorkSurface(lookup);
    ReleaseWorkSurface(lookup);
    return hr;
}
