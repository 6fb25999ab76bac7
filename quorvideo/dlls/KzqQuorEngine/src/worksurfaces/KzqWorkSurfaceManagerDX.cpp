/*
 * Passes this board's memory locations and lookup format to the base's table, and fills the lookup
 * texture in place. A refill borrows the surface from the base's list and hands it back
 * afterwards.
 */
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
    SKzSurfaceDescription description;
    std::vector<double> values;
    HRESULT hr = LookupValuesOf(surface, &description, &values);
    if (FAILED(hr))
        return hr;
    hr = WriteLookupTexels(surface, description.ulWidth, values);
    if (FAILED(hr))
        return hr;
    // WriteLookupTexels leaves buffer 0 locked when it succeeds, so the lock is given back here.
    return FAILED(surface->ReleaseBufferInfo(0, 1)) ? KZ_E_FAIL : S_OK;
}

HRESULT CKzqWorkSurfaceManagerDX::CheckLookupSurface()
{
    IKzSurface* lookup = nullptr;
    HRESULT hr = GetWorkSurface(keKzqWorkSurfaceLookup, 0, &lookup);
    if (FAILED(hr))
        return hr;
    hr = InitializeWorkSurface(lookup);
    // Runs whether or not the fill succeeded, so no user stays counted.
    ReleaseWorkSurface(lookup);
    return hr;
}
