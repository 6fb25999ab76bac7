// The engine's shared work audio samples: of type 1 only, one host buffer of 16016 bytes
// of stereo 32-bit PCM at 48 kHz per instance, shared between users by a count of users.
// The list keeps a reference of its own, released with the last user.
#pragma once

#include <IKzAudioSamples.h>
#include <IKzQuorEngine.h>
#include <KzAVContentRecords.h>

#include "worksurfaces/KzqWorkList.h"

// The record the work audio samples are made from.
SKzCreateAudioSamplesDescription KzqWorkAudioSamplesDescription();

class CKzqWorkAudioSamplesManager
{
public:
    explicit CKzqWorkAudioSamplesManager(IKzQuorEngine* engine) : m_pEngine(engine) {}
    CKzqWorkAudioSamplesManager(const CKzqWorkAudioSamplesManager&) = delete;
    CKzqWorkAudioSamplesManager& operator=(const CKzqWorkAudioSamplesManager&) = delete;

    // KZ_E_INVALID_PARAMETER for a null output or a type other than 1.
    HRESULT GetWorkAudioSamples(ULONG type, ULONG instance, IKzAudioSamples** samples);
    // KZ_E_INVALID_PARAMETER for null, KZ_E_NOT_FOUND for samples never handed out.
    HRESULT ReleaseWorkAudioSamples(IKzAudioSamples* samples) { return m_oSamples.Release(samples); }
    ULONG GetEntryCount() { return m_oSamples.GetEntryCount(); }

private:
    IKzQuorEngine* m_pEngine;
    TKzqWorkList<IKzAudioSamples> m_oSamples;
};
