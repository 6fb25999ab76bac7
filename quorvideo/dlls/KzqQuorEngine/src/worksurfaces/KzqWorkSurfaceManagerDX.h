// Work surfaces of the GPU board: Direct3D memory, and a lookup texture written through
// the surface's buffer lock, each value in all four bytes of its texel.
#pragma once

#include "worksurfaces/KzqWorkSurfaceManagerBase.h"

class CKzqWorkSurfaceManagerDX : public CKzqWorkSurfaceManagerBase
{
public:
    // Fills the lookup texture of instance 0 again; its result.
    HRESULT CheckLookupSurface() override;
    HRESULT DescribeWorkSurface(ULONG type, SKzCreateSurfaceDescription* description, ULONG* describedType,
                                ULONG* aliasType) override;
    // KZ_E_FAIL when the lock or the unlock fails; a failed description read is returned.
    HRESULT InitializeWorkSurface(IKzSurface* surface) override;
};
