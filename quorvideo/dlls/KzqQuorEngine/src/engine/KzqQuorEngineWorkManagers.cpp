// The engine's work surfaces and work audio samples: the work-surface manager of the
// profile (the GPU board's or the effects card's) and the shared work audio samples.
#include <new>

#include <IKzAudioSamples.h>
#include <IKzSurface.h>
#include <KzResultCodes.h>

#include "engine/KzqQuorEngine.h"
#include "worksurfaces/KzqWorkAudioSamplesManager.h"
#include "worksurfaces/KzqWorkSurfaceManager.h"

// Runs once the profile is known (after the registration).
HRESULT CKzqQuorEngine::CreateWorkManagers()
{
    m_pWorkSurfaceManager = new (std::nothrow) CKzqWorkSurfaceManager();
    if (m_pWorkSurfaceManager == nullptr)
        return KZ_E_OUT_OF_MEMORY;
    const HRESULT hr = m_pWorkSurfaceManager->Initialize(Engine());
    if (FAILED(hr))
        return hr;
    m_pWorkAudioSamplesManager = new (std::nothrow) CKzqWorkAudioSamplesManager(Engine());
    return m_pWorkAudioSamplesManager ? S_OK : KZ_E_OUT_OF_MEMORY;
}

// The lists give back their own references; surfaces and samples that users still hold
// live on with them.
void CKzqQuorEngine::DestroyWorkManagers()
{
    delete m_pWorkAudioSamplesManager;
    m_pWorkAudioSamplesManager = nullptr;
    delete m_pWorkSurfaceManager;
    m_pWorkSurfaceManager = nullptr;
}

namespace {

CKzqWorkSurfaceManagerBase* Surfaces(CKzqWorkSurfaceManager* manager)
{
    return manager ? manager->Get() : nullptr;
}

}  // namespace

STDMETHODIMP CKzqQuorEngine::GetWorkAudioSamples(ULONG type, ULONG instance, IKzAudioSamples** audioSamples)
{
    if (audioSamples == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (m_pWorkAudioSamplesManager == nullptr)
        return KZ_E_WRONG_STATE;
    return m_pWorkAudioSamplesManager->GetWorkAudioSamples(type, instance, audioSamples);
}

STDMETHODIMP CKzqQuorEngine::GetWorkSurface(ULONG type, ULONG instance, IKzSurface** surface)
{
    if (surface == nullptr)
        return KZ_E_INVALID_PARAMETER;
    CKzqWorkSurfaceManagerBase* surfaces = Surfaces(m_pWorkSurfaceManager);
    return surfaces ? surfaces->GetWorkSurface(type, instance, surface) : KZ_E_WRONG_STATE;
}

STDMETHODIMP CKzqQuorEngine::GetWorkSurfaceCount(ULONG type, ULONG* count)
{
    if (count == nullptr)
        return KZ_E_INVALID_PARAMETER;
    CKzqWorkSurfaceManagerBase* surfaces = Surfaces(m_pWorkSurfaceManager);
    return surfaces ? surfaces->GetWorkSurfaceCount(type, count) : KZ_E_WRONG_STATE;
}

STDMETHODIMP CKzqQuorEngine::ReleaseWorkAudioSamples(IKzAudioSamples* audioSamples)
{
    if (audioSamples == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (m_pWorkAudioSamplesManager == nullptr)
        return KZ_E_NOT_FOUND;
    return m_pWorkAudioSamplesManager->ReleaseWorkAudioSamples(audioSamples);
}

STDMETHODIMP CKzqQuorEngine::ReleaseWorkSurface(IKzSurface* surface)
{
    if (surface == nullptr)
        return KZ_E_INVALID_PARAMETER;
    CKzqWorkSurfaceManagerBase* surfaces = Surfaces(m_pWorkSurfaceManager);
    return surfaces ? surfaces->ReleaseWorkSurface(surface) : KZ_E_NOT_FOUND;
}

// The GPU board's lookup texture filled again; the effects card's needs nothing.
STDMETHODIMP CKzqQuorEngine::CheckLookupSurface(ULONG, ULONG, ULONG)
{
    CKzqWorkSurfaceManagerBase* surfaces = Surfaces(m_pWorkSurfaceManager);
    return surfaces ? surfaces->CheckLookupSurface() : KZ_E_WRONG_STATE;
}
