#include "KzqEngineTestSupport.h"

#include <KzResultCodes.h>

#include "engine/KzqQuorEngine.h"

CKzqTestEngine::CKzqTestEngine(ULONG profileType, ULONG boardIndex)
    : m_pEngine(nullptr)
    , m_hrConstruction(KZ_E_FAIL)
{
    const SKzQuorEngineCreationDescription description = KzqTestCreationDescription(profileType, boardIndex);
    m_pEngine = new CKzqQuorEngine(&description, nullptr, false, &m_hrConstruction);
}

CKzqTestEngine::CKzqTestEngine(const SKzQuorEngineCreationDescription* description)
    : m_pEngine(nullptr)
    , m_hrConstruction(KZ_E_FAIL)
{
    m_pEngine = new CKzqQuorEngine(description, nullptr, false, &m_hrConstruction);
}

CKzqTestEngine::~CKzqTestEngine()
{
    if (m_pEngine)
        m_pEngine->Release();
}

SKzQuorEngineCreationDescription KzqTestCreationDescription(ULONG profileType, ULONG boardIndex)
{
    SKzQuorEngineCreationDescription description{};
    description.dwSize = sizeof(description);
    description.ulProfileType = profileType;
    description.ulBoardIndex = boardIndex;
    description.sResolution = SKzResolutionDescription{sizeof(SKzResolutionDescription), 1920, 1080, 10, 2, 3, 1};
    description.lMaximumProcessingThreads = KZ_PROCESSING_THREADS_UNLIMITED;
    description.ulProcessorAffinityMask = KZ_PROCESSOR_MASK_NONE;
    return description;
}

SKzCreateSurfaceDescription KzqTestSurfaceDescription()
{
    SKzCreateSurfaceDescription description{};
    description.dwSize = sizeof(description);
    description.ulWidth = 720;
    description.ulHeight = 486;
    description.ulDepth = 1;
    description.ulComponentBitCount = 8;
    description.ulSurfaceFormat = 5;
    description.ulSurfaceType = 1;
    description.ulMemoryLocation = keKzMemoryHost;
    description.ulPolarity = 4;
    return description;
}

SKzCreateAudioSamplesDescription KzqTestAudioDescription()
{
    SKzCreateAudioSamplesDescription description{};
    description.dwSize = sizeof(description);
    description.ulBufferSize = 1920 * 4;
    description.ulPolarity = 4;
    description.ulMemoryLocation = keKzMemoryHost;
    description.sFormat = SKzAudioSamplesFormat{sizeof(SKzAudioSamplesFormat), 2, 1, 48000, 16, 16};
    return description;
}
