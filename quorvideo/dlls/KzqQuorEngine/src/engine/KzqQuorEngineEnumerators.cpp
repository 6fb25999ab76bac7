// The engine's plug-in enumerators: effects, codecs, video codecs and audio codecs.
#include <IKzAudioSamples.h>
#include <IKzEffect.h>
#include <IKzQuor3DDevice.h>
#include <IKzSurface.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <objbase.h>

#include "engine/KzqQuorEngine.h"
#include "engine/KzqQuorEngineHelpers.h"

// The effect, codec, video codec and audio codec enumerators come with the plug-ins;
// until then the engine answers their identifiers as it answers any other.
HRESULT CKzqQuorEngine::CreateEnumerators()
{
    return S_OK;
}

void CKzqQuorEngine::DestroyEnumerators()
{
    m_pAudioCodecEnumerator = nullptr;
    m_pVideoCodecEnumerator = nullptr;
    m_pCodecEnumerator = nullptr;
    m_pEffectEnumerator = nullptr;
}
