// Work surfaces of the effects card: its memory, and a lookup texture copied in from a
// host surface through the engine's 3D device.
#pragma once

#include "worksurfaces/KzqWorkSurfaceManagerBase.h"

// The longest wait for the lookup texture's copy.
constexpr DWORD KZQ_LOOKUP_COPY_TIMEOUT_MS = 5000;

class CKzqWorkSurfaceManagerFX : public CKzqWorkSurfaceManagerBase
{
public:
    HRESULT DescribeWorkSurface(ULONG type, SKzCreateSurfaceDescription* description, ULONG* describedType,
                                ULONG* aliasType) override;
    // KZ_E_DEVICE_NOT_PRESENT without a 3D device; KZ_E_TIME_OUT when the copy has not
    // completed within KZQ_LOOKUP_COPY_TIMEOUT_MS.
    HRESULT InitializeWorkSurface(IKzSurface* surface) override;
};
