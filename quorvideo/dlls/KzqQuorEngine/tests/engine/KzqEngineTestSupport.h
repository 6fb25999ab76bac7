// What the engine tests share: engines built directly on a profile, held by a releasing
// holder, and descriptions of host contents.
#pragma once

#include <IKzQuorEngine.h>
#include <KzAVContentRecords.h>

class CKzqQuorEngine;

// An engine and its construction result; releases the engine at the end of its scope.
class CKzqTestEngine
{
public:
    explicit CKzqTestEngine(ULONG profileType, ULONG boardIndex = 0);
    // The same from a creation record given whole (or none).
    explicit CKzqTestEngine(const SKzQuorEngineCreationDescription* description);
    ~CKzqTestEngine();
    CKzqTestEngine(const CKzqTestEngine&) = delete;
    CKzqTestEngine& operator=(const CKzqTestEngine&) = delete;

    HRESULT Result() const { return m_hrConstruction; }
    IKzQuorEngine* operator->() const { return m_pEngine; }
    IKzQuorEngine* Get() const { return m_pEngine; }

private:
    IKzQuorEngine* m_pEngine;
    HRESULT m_hrConstruction;
};

// The creation record of an engine on the profile: 1920 x 1080, 10 bits, 16:9, 25 frames,
// scan mode 1; no thread limit, no mask, empty priority lists.
SKzQuorEngineCreationDescription KzqTestCreationDescription(ULONG profileType, ULONG boardIndex = 0);

// A host surface of format 5 (8 bits), 720 x 486, polarity 4.
SKzCreateSurfaceDescription KzqTestSurfaceDescription();
// Host audio samples, 2 channels of 16-bit PCM at 48 kHz, 1920 samples.
SKzCreateAudioSamplesDescription KzqTestAudioDescription();
