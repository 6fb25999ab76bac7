// The engine's work surfaces and work audio samples.
#include <IKzAudioSamples.h>
#include <IKzEffect.h>
#include <IKzQuor3DDevice.h>
#include <IKzSurface.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <objbase.h>

#include "engine/KzqQuorEngine.h"
#include "engine/KzqQuorEngineHelpers.h"

// The work-surface manager and the shared work audio samples come with their own work;
// until then the engine has neither and their operations answer KZ_E_NOT_IMPLEMENTED.
HRESULT CKzqQuorEngine::CreateWorkManagers()
{
    return S_OK;
}

void CKzqQuorEngine::DestroyWorkManagers()
{
    m_pWorkAudioSamplesManager = nullptr;
    m_pWorkSurfaceManager = nullptr;
}

STDMETHODIMP CKzqQuorEngine::GetWorkAudioSamples(ULONG, ULONG, IKzAudioSamples**)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::GetWorkSurface(ULONG, ULONG, IKzSurface**)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::GetWorkSurfaceCount(ULONG, ULONG*)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::ReleaseWorkAudioSamples(IKzAudioSamples*)
{
    return KZ_E_NOT_IMPLEMENTED;
}
STDMETHODIMP CKzqQuorEngine::ReleaseWorkSurface(IKzSurface*)
{
    return KZ_E_NOT_IMPLEMENTED;
}
