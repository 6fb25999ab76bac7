// Creation records filled as the example client, the benchmarks and the tests give them:
// the engine on a profile, host surfaces and host audio samples. Inline, so that any of
// them includes this without linking anything.
#pragma once

#include "KzAVContentRecords.h"
#include "KzQuorEngineRecords.h"

// The creation record of an engine on the profile: width x height, 10 bits, 16:9, 25
// frames, scan mode 1; no thread limit, no mask, empty priority lists.
inline SKzQuorEngineCreationDescription KzqEngineCreationDescription(ULONG profileType, ULONG boardIndex = 0,
                                                                     ULONG width = 1920, ULONG height = 1080)
{
    SKzQuorEngineCreationDescription description{};
    description.dwSize = sizeof(description);
    description.ulProfileType = profileType;
    description.ulBoardIndex = boardIndex;
    description.sResolution = SKzResolutionDescription{sizeof(SKzResolutionDescription), width, height, 10, 2, 3, 1};
    description.lMaximumProcessingThreads = KZ_PROCESSING_THREADS_UNLIMITED;
    description.ulProcessorAffinityMask = KZ_PROCESSOR_MASK_NONE;
    return description;
}

// The record of the first CreateEngine form with the same resolution; empty priority lists.
inline SKzQuorEngineBasicCreationDescription KzqEngineBasicCreationDescription(ULONG profileType, ULONG boardIndex = 0,
                                                                               ULONG width = 1920, ULONG height = 1080)
{
    SKzQuorEngineBasicCreationDescription description{};
    description.dwSize = sizeof(description);
    description.ulProfileType = profileType;
    description.ulBoardIndex = boardIndex;
    description.sResolution = SKzResolutionDescription{sizeof(SKzResolutionDescription), width, height, 10, 2, 3, 1};
    return description;
}

// The same for an engine without the board's drivers, board 0: the reserved profile, which
// runs on the software driver manager (the software-only profile needs a board's drivers).
inline SKzQuorEngineCreationDescription KzqSoftwareOnlyEngineDescription(ULONG width = 1920, ULONG height = 1080)
{
    return KzqEngineCreationDescription(keKzHardwareProfileReserved, 0, width, height);
}

// A host surface of format 5 (8 bits), type 1, width x height, polarity 4.
inline SKzCreateSurfaceDescription KzqHostSurfaceDescription(ULONG width, ULONG height)
{
    SKzCreateSurfaceDescription description{};
    description.dwSize = sizeof(description);
    description.ulWidth = width;
    description.ulHeight = height;
    description.ulDepth = 1;
    description.ulComponentBitCount = 8;
    description.ulSurfaceFormat = 5;
    description.ulSurfaceType = 1;
    description.ulMemoryLocation = keKzMemoryHost;
    description.ulPolarity = 4;
    return description;
}

// Host audio samples, 2 channels of 16-bit PCM at 48 kHz, 1920 samples, polarity 4.
inline SKzCreateAudioSamplesDescription KzqHostAudioSamplesDescription()
{
    SKzCreateAudioSamplesDescription description{};
    description.dwSize = sizeof(description);
    description.ulBufferSize = 1920 * 4;
    description.ulPolarity = 4;
    description.ulMemoryLocation = keKzMemoryHost;
    description.sFormat = SKzAudioSamplesFormat{sizeof(SKzAudioSamplesFormat), 2, 1, 48000, 16, 16};
    return description;
}
