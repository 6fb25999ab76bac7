/*
 * Describes one fixed audio buffer and lets the shared list reuse or create an object of that
 * description by type and instance. The engine is asked only when the list has no match.
 */
#include "worksurfaces/KzqWorkAudioSamplesManager.h"

#include <cstring>

#include <KzResultCodes.h>

SKzCreateAudioSamplesDescription KzqWorkAudioSamplesDescription()
{
    SKzCreateAudioSamplesDescription d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    // With 2 channels of 32 bits a sample frame takes 8 bytes, so the buffer holds 2002 frames.
    d.ulBufferSize = 16016;
    d.ulPolarity = 0;
    d.ulMemoryLocation = keKzMemoryHost;
    d.sFormat.dwSize = sizeof d.sFormat;
    d.sFormat.ulChannels = 2;
    d.sFormat.ulDataType = 1;
    d.sFormat.ulSamplesPerSecond = 48000;
    d.sFormat.ulBitsPerSample = 32;
    d.sFormat.ulValidBitsPerSample = 32;
    return d;
}

HRESULT CKzqWorkAudioSamplesManager::GetWorkAudioSamples(ULONG type, ULONG instance, IKzAudioSamples** samples)
{
    const auto make = [this, type](IKzAudioSamples** made, ULONG*, ULONG*) -> HRESULT {
        // A refused type never enters the list, so each request for it ends here.
        if (type != 1)
            return KZ_E_INVALID_PARAMETER;
        if (m_pEngine == nullptr)
            return KZ_E_WRONG_STATE;
        const SKzCreateAudioSamplesDescription description = KzqWorkAudioSamplesDescription();
        return m_pEngine->CreateAudioSamples(&description, made);
    };
    return m_oSamples.Get(type, instance, samples, make);
}
