// The engine's work-surface manager: the GPU board's or the effects card's
// implementation, chosen by the engine's profile type.
#pragma once

#include <memory>

#include "worksurfaces/KzqWorkSurfaceManagerBase.h"

// Whether a profile type's work surfaces are the GPU board's.
bool KzqIsDXWorkSurfaceProfile(ULONG profileType);

class CKzqWorkSurfaceManager
{
public:
    CKzqWorkSurfaceManager() = default;
    CKzqWorkSurfaceManager(const CKzqWorkSurfaceManager&) = delete;
    CKzqWorkSurfaceManager& operator=(const CKzqWorkSurfaceManager&) = delete;

    // Reads the engine's profile and builds the implementation of its type; a failure to
    // read the profile is returned, KZ_E_OUT_OF_MEMORY when it cannot be allocated.
    HRESULT Initialize(IKzQuorEngine* engine);
    // The implementation, or null before a successful Initialize.
    CKzqWorkSurfaceManagerBase* Get() const { return m_pImplementation.get(); }
    bool IsDX() const { return m_bDX; }

private:
    std::unique_ptr<CKzqWorkSurfaceManagerBase> m_pImplementation;
    bool m_bDX = false;
};
