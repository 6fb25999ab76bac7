/*
 * Builds the effect list for one engine by combining its hardware profile, a registry setting and
 * what each plug-in's factory reports. The profile and the setting are read once before the loop,
 * so every effect is judged against the same values. A failing plug-in costs only its own entry.
 */
#include "enumerators/KzqEffectEnumerator.h"

#include <IKzUpscaleToHDEffect.h>
#include <KzQuorEngineRecords.h>

// Unlisted types, including unknown ones, count as having hardware: 3 gives true, 2 gives false.
bool KzqIsProfileWithoutEffectHardware(ULONG profileType)
{
    switch (profileType) {
    case 1: case 3: case 10: case 13: case 16: case 18: case 20:
    case 22: case 26: case 27: case 29: case 31: case 32:
        return true;
    default:
        return false;
    }
}

HRESULT CKzqEffectEnumerator::Fill(IKzQuorEngine* engine, bool serializers, const KzqPluginFactoryCreator& create)
{
    if (engine == nullptr)
        return KZ_E_FAIL;
    SKzHardwareProfileInformation profile{};
    profile.dwSize = sizeof profile;
    if (FAILED(engine->GetProfileInfo(&profile)))
        return KZ_E_FAIL;
    HKEY key = nullptr;
    if (FAILED(KzqOpenPluginKey(KZQ_VIDEO_EFFECT_KEY, &key)))
        return E_FAIL;
    const std::vector<CLSID> classes = KzqReadClassList(key, KZQ_VIDEO_EFFECT_LIST);
    const DWORD softwareScaler = KzqReadSoftwareScalerEffect();
    const bool withoutHardware = KzqIsProfileWithoutEffectHardware(profile.sHeader.ulProfileType);
    for (const CLSID& classId : classes) {
        IKzEffectRendererFactory* factory = nullptr;
        if (FAILED(create(classId, IID_IKzEffectRendererFactory, reinterpret_cast<void**>(&factory))) ||
            factory == nullptr)
            continue;
        SKzEffectInfo info{};
        info.dwSize = sizeof info;
        const HRESULT hr = factory->GetEffectInfo(engine, &info);
        factory->Release();
        if (FAILED(hr))
            continue;
        // On profile 3 an effect with a CPU renderer passes and one without is dropped; on profile
        // 2 both pass.
        if (info.bHasCpuRenderer == 0 && withoutHardware)
            continue;
        if (info.dwSize == 0)
            continue;
        // A missing setting reads as 0, so it also leaves this effect out.
        if (serializers && IsEqualGUID(info.clsidEffect, CLSID_KzcUpscaleToHDEffect) && softwareScaler == 0)
            continue;
        m_asRecords.push_back(info);
    }
    ::RegCloseKey(key);
    return S_OK;
}
