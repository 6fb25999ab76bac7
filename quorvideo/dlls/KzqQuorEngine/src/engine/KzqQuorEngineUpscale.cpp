// The engine's upscale conversion: the pairs of 8-bit 4:2:2 host surfaces it converts,
// run through the upscale effect, which the engine makes on first use and keeps.
#include <initializer_list>

#include <IKzSurface.h>
#include <IKzUpscaleToHDEffect.h>
#include <KzResultCodes.h>

#include "contents/KzqSurfaceDescriptions.h"
#include "engine/KzqQuorEngine.h"
#include "engine/KzqQuorEngineHelpers.h"

using kzq_engine::Refuse;

namespace {

// Both surfaces of a pair must have this format and kUpscaleBits bits per component; CheckPair
// refuses the rest.
constexpr ULONG kUpscaleFormat = 5;  // 8-bit 4:2:2
constexpr ULONG kUpscaleBits = 8;
// A surface with this polarity is checked as a full frame; CheckSizes takes every other polarity
// value as a field.
constexpr ULONG kProgressive = 4;
constexpr ULONG kFieldPairMode = 2;  // the mode that converts 1920-wide pictures to 1440

struct SSize
{
    ULONG width;
    ULONG height;
    ULONG polarity;
};

bool IsOneOf(ULONG value, std::initializer_list<ULONG> values)
{
    for (ULONG candidate : values)
        if (value == candidate)
            return true;
    return false;
}

// The pairs of sizes the effect converts.
HRESULT CheckSizes(const SSize& source, const SSize& destination, ULONG mode)
{
    // A 1440-wide source is decided completely here: the destination must be 720 or 1920 wide and
    // have the same polarity.
    if (source.width == 1440) {
        if (destination.width != 720 && destination.width != 1920)
            return KZ_E_INCOMPATIBLE_WIDTH;
        return source.polarity == destination.polarity ? S_OK : KZ_E_INVALID_POLARITY;
    }
    // 1920 to 1440 passes only in mode 2 and with equal heights, 1080 or 540. In another mode the
    // same pair matches none of the cases below and ends as KZ_E_INCOMPATIBLE_WIDTH.
    const bool fieldPair = mode == kFieldPairMode && destination.width == 1440;
    if (fieldPair && source.width == 1920 && destination.height == source.height &&
        (source.height == 1080 || source.height == 540))
        return S_OK;
    if (source.width == 1920 && source.height == 540 && destination.width == 720 &&
        IsOneOf(destination.height, {240, 243, 288}))
        return S_OK;
    if (((source.width == 1920 && source.height == 1080) || (source.width == 1280 && source.height == 720)) &&
        destination.width == 720 && IsOneOf(destination.height, {480, 486, 576}))
        return S_OK;
    // This pair is accepted before polarity is looked at. Below, a progressive source of 243 or
    // 288 lines would be refused.
    if (source.width == 720 && IsOneOf(source.height, {243, 288}) && destination.width == 1920 &&
        destination.height == 540)
        return S_OK;
    // From here on the source is 720 wide, and polarity decides which heights are valid.
    if (source.width != 720)
        return KZ_E_INCOMPATIBLE_WIDTH;

    const bool sourceFrame = source.polarity == kProgressive;
    if (sourceFrame && !IsOneOf(source.height, {486, 576}))
        return KZ_E_INCOMPATIBLE_HEIGHT;
    if (!sourceFrame && !IsOneOf(source.height, {243, 288}))
        return KZ_E_UNSUPPORTED_INPUT_WIDTH_HEIGHT;
    if (destination.width != 1920 && destination.width != 1440)
        return KZ_E_INCOMPATIBLE_WIDTH;
    const bool destinationFrame = destination.polarity == kProgressive;
    if (destinationFrame && destination.height != 1080)
        return KZ_E_INCOMPATIBLE_HEIGHT;
    if (!destinationFrame && destination.height != 540)
        return KZ_E_UNSUPPORTED_INPUT_WIDTH_HEIGHT;
    // Each side has passed its own height check, but a frame converts only to a frame and a field
    // only to a field. A progressive 720x486 source with a progressive 1920x1080 destination gives
    // S_OK; with a 1440x540 field it gives KZ_E_INVALID_POLARITY.
    return sourceFrame == destinationFrame ? S_OK : KZ_E_INVALID_POLARITY;
}

// The order of the checks decides which code a pair with several mismatches gets: pointers,
// description, format, memory location, alignment, bit count, then sizes.
HRESULT CheckPair(IKzSurface* source, IKzSurface* destination, ULONG mode)
{
    if (source == nullptr || destination == nullptr)
        return KZ_E_INVALID_POINTER;
    SKzSurfaceDescription from;
    SKzSurfaceDescription to;
    const HRESULT hr = KzqDescribeSurfacePair(source, destination, &from, &to);
    if (FAILED(hr))
        return hr;
    if (from.ulSurfaceFormat != kUpscaleFormat || to.ulSurfaceFormat != kUpscaleFormat)
        return KZ_E_FORMAT_NOT_SUPPORTED;
    auto hostMemory = [](ULONG location) { return location == keKzMemoryHost || location == keKzMemoryUser; };
    if (!hostMemory(from.ulMemoryLocation) || !hostMemory(to.ulMemoryLocation))
        return KZ_E_UNSUPPORTED_MEMORY_LOCATION;
    if (!from.bAligned || !to.bAligned)
        return KZ_E_POINTER_NOT_ALIGNED;
    if (from.ulComponentBitCount != kUpscaleBits || to.ulComponentBitCount != kUpscaleBits)
        return KZ_E_INCOMPATIBLE_COMPONENT_BIT_COUNT;
    return CheckSizes({from.ulWidth, from.ulHeight, from.ulPolarity}, {to.ulWidth, to.ulHeight, to.ulPolarity}, mode);
}

}  // namespace

STDMETHODIMP CKzqQuorEngine::UpscaleSurfaceDefault(IKzSurface* source, ULONG mode, IKzSurface* destination,
                                                   ULONG secondValue, ULONG* thirdValue)
{
    return UpscaleSurface(source, mode, destination, secondValue, thirdValue, 0);
}

// Every refusal before the effect runs completes both surfaces, the failure as the
// destination's last error: a caller waiting on the destination learns of it.
STDMETHODIMP CKzqQuorEngine::UpscaleSurface(IKzSurface* source, ULONG mode, IKzSurface* destination,
                                            ULONG secondValue, ULONG* thirdValue, LONG last)
{
    // A null surface may be passed on to Refuse, which skips it and still completes the other one.
    HRESULT hr = CheckPair(source, destination, mode);
    if (FAILED(hr))
        return Refuse({source}, {destination}, hr);
    TKzSmartPtr<IKzEffect> effect;
    TKzSmartPtr<IKzEffectSettings> settings;
    // The third value is only read; a null pointer counts as 0, and nothing is written back
    // through it.
    hr = PrepareUpscale(mode, secondValue, thirdValue != nullptr ? *thirdValue : 0, &effect, &settings);
    if (FAILED(hr))
        return Refuse({source}, {destination}, hr);
    // From this call on the effect has the surfaces, and its result is returned as it is, without
    // Refuse. The local smart pointers keep effect and settings referenced until the call returns.
    IKzSurface* sources[1] = {source};
    return effect->UpstreamFilter(destination, 1, sources, settings, 0, last);
}

// Makes what is missing, fills in fresh settings and hands out effect and settings with one added
// reference each. The outputs are written only on success. The lock covers the shared members, not
// the effect's run, so another call may replace m_pUpscaleSettings meanwhile.
HRESULT CKzqQuorEngine::PrepareUpscale(ULONG mode, ULONG secondValue, ULONG thirdValue, IKzEffect** effect,
                                       IKzEffectSettings** settings)
{
    std::lock_guard<std::mutex> lock(m_oUpscaleLock);
    if (!m_pUpscaleEffect) {
        IKzEffect* made = nullptr;
        const HRESULT hr = CreateEffect(&CLSID_KzcUpscaleToHDEffect, &made);
        if (FAILED(hr))
            return hr;
        if (made == nullptr)
            return KZ_E_FAILED_TO_CREATE_SOFTWARE_SCALER_EFFECT;
        *(&m_pUpscaleEffect) = made;  // takes over the creation reference
    }
    // When this query fails the effect stays stored, so the next call repeats only this step. A
    // success code without a pool counts as KZ_E_FAIL.
    if (!m_pUpscaleSettingsPool) {
        const HRESULT hr = m_pUpscaleEffect->QueryInterface(IID_IKzEffectSettingsPool,
                                                            reinterpret_cast<void**>(&m_pUpscaleSettingsPool));
        if (FAILED(hr) || !m_pUpscaleSettingsPool)
            return FAILED(hr) ? hr : KZ_E_FAIL;
    }
    // Drops the engine's reference to the previous call's settings before the pool is asked again;
    // a call still running holds its own.
    m_pUpscaleSettings = nullptr;
    HRESULT hr = m_pUpscaleSettingsPool->GetSettings(&m_pUpscaleSettings);
    if (FAILED(hr) || !m_pUpscaleSettings)
        return FAILED(hr) ? hr : KZ_E_FAIL;
    TKzSmartPtr<IkzcUpscaleToHDEffectSettings> upscale;
    hr = m_pUpscaleSettings->QueryInterface(IID_IkzcUpscaleToHDEffectSettings, reinterpret_cast<void**>(&upscale));
    if (FAILED(hr) || !upscale)
        return FAILED(hr) ? hr : KZ_E_FAIL;
    // The values are set while the lock is held and before the settings are handed out.
    upscale->SetMode(mode);
    upscale->SetSecondValue(secondValue);
    upscale->SetThirdValue(thirdValue);
    *effect = m_pUpscaleEffect;
    (*effect)->AddRef();
    *settings = m_pUpscaleSettings;
    (*settings)->AddRef();
    return S_OK;
}
