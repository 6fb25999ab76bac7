/*
 * Picks one of two work-surface implementations from the profile type the engine reports, gives it
 * the engine and holds it for later use. Profile types outside the switch get the FX
 * implementation.
 */
#include "worksurfaces/KzqWorkSurfaceManager.h"

#include <new>

#include <KzResultCodes.h>

#include "worksurfaces/KzqWorkSurfaceManagerDX.h"
#include "worksurfaces/KzqWorkSurfaceManagerFX.h"

bool KzqIsDXWorkSurfaceProfile(ULONG profileType)
{
    switch (profileType) {
    case 8: case 9: case 11: case 12: case 14: case 17: case 19:
    case 21: case 23: case 24: case 25: case 28: case 30: case 33:
        return true;
    default:
        return false;
    }
}

HRESULT CKzqWorkSurfaceManager::Initialize(IKzQuorEngine* engine)
{
    if (engine == nullptr)
        return KZ_E_INVALID_PARAMETER;
    SKzHardwareProfileInformation profile{};
    profile.dwSize = sizeof profile;
    const HRESULT hr = engine->GetProfileInfo(&profile);
    if (FAILED(hr))
        return hr;
    const bool dx = KzqIsDXWorkSurfaceProfile(profile.sHeader.ulProfileType);
    // The cast gives both branches of the conditional a common pointer type.
    CKzqWorkSurfaceManagerBase* made = dx ? static_cast<CKzqWorkSurfaceManagerBase*>(new (std::nothrow)
                                                                                         CKzqWorkSurfaceManagerDX())
                                          : new (std::nothrow) CKzqWorkSurfaceManagerFX();
    if (made == nullptr)
        return KZ_E_OUT_OF_MEMORY;
    // Replaced only after every check, so a failed call keeps an earlier implementation. A
    // repeated success destroys it, and pointers taken from Get before then dangle.
    m_pImplementation.reset(made);
    m_bDX = dx;
    made->SetEngine(engine);
    return S_OK;
}
