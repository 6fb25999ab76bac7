// The engine's effects: the "Video Effect List" plug-ins whose description says they can
// serve the engine's profile.
#pragma once

#include <IKzPluginEnumerators.h>
#include <IKzQuorEngine.h>

#include "enumerators/KzqPluginEnumerator.h"
#include "enumerators/KzqPluginList.h"

// Whether a profile type has neither an effects card nor a GPU for effects.
bool KzqIsProfileWithoutEffectHardware(ULONG profileType);

class CKzqEffectEnumerator : public TKzqPluginEnumerator<IKzEffectEnumerator, SKzEffectInfo, &IID_IKzEffectEnumerator>
{
public:
    CKzqEffectEnumerator() : TKzqPluginEnumerator(u"Quor Effect Enumerator") {}
    // A copy of the other's records with its own cursor.
    explicit CKzqEffectEnumerator(const CKzqEffectEnumerator& other)
        : TKzqPluginEnumerator(u"Quor Effect Enumerator", other)
    {
    }

    // Reads the list and keeps the description of every effect whose factory answers and
    // that the profile can serve: an effect without a CPU renderer needs effect hardware,
    // a description whose size the factory set to 0 is left out, and the upscale-to-HD
    // effect is left out of an engine with serializers while "SoftwareScalerEffect" is 0.
    // KZ_E_FAIL when the engine's profile cannot be read, E_FAIL when the key can be
    // neither opened nor created; S_OK whatever single effects answered.
    HRESULT Fill(IKzQuorEngine* engine, bool serializers,
                 const KzqPluginFactoryCreator& create = KzqCreateInprocFactory);

private:
    ~CKzqEffectEnumerator() override = default;
};
