// The audio operations of the copy engine manager: copies go to the CPU copy or, between
// on-board and host memory, to the IO DMA copy; the conversions, volume, duplication and
// resampling go to the engine's audio-samples engine, those that read the memory
// locations only for host-side audio.
#include "copyengines/KzqCopyEngineManager.h"

#include <IKzAudioSamples.h>
#include <KzResultCodes.h>

namespace {

// Two location codes count as host side. On-board is neither of them, which lets
// AudioTransferMethod tell the two ends of a board transfer apart.
bool IsHostLocation(ULONG location)
{
    return location == keKzMemoryHost || location == keKzMemoryUser;
}

// A null array or a zero count gives null instead of reading contents[0]. AudioTransferMethod
// turns that null into KZ_E_INVALID_POINTER, so an empty list handed to CheckHostAudio fails
// before the audio-samples engine is called.
IKzAudioSamples* FirstOf(IKzAudioSamples* const* contents, ULONG count)
{
    return contents != nullptr && count > 0 ? contents[0] : nullptr;
}

// Completion of an operation over several sources and one destination.
HRESULT FailSources(IKzAudioSamples* const* sources, ULONG count, IKzAudioSamples* destination, HRESULT code)
{
    // The single destination is completed here, together with the first source, so it gets its
    // failure once however many sources there are.
    CKzqCopyEngine::SignalCopyCompletion(FirstOf(sources, count), destination, code);
    // Starts at 1 because sources[0] was completed above. With a count of 3, the call above takes
    // sources[0] and the destination, and the loop takes sources[1] and sources[2]. A null array
    // skips the loop whatever the count says.
    for (ULONG i = 1; sources != nullptr && i < count; ++i)
        CKzqCopyEngine::SignalReadCompletion(sources[i]);
    return code;
}

// Completion of an operation over one source and several destinations.
HRESULT FailDestinations(IKzAudioSamples* source, IKzAudioSamples* const* destinations, ULONG count, HRESULT code)
{
    // The mirror of FailSources: the one source is completed here with the first destination, and
    // the loop leaves it alone.
    CKzqCopyEngine::SignalCopyCompletion(source, FirstOf(destinations, count), code);
    // The remaining destinations each need the code as a write failure. With a count of 2 only
    // destinations[1] is left for the loop; with 0 or 1 nothing is.
    for (ULONG i = 1; destinations != nullptr && i < count; ++i)
        CKzqCopyEngine::SignalWriteFailure(destinations[i], code);
    return code;
}

// Returns the code it signals, so that a caller can complete both contents and leave in one
// statement.
HRESULT FailCopy(IKzAudioSamples* source, IKzAudioSamples* destination, HRESULT code)
{
    CKzqCopyEngine::SignalCopyCompletion(source, destination, code);
    return code;
}

}  // namespace

// Decides from the memory locations in the two descriptions. It signals nothing on failure:
// completing the contents is left to the calling operation, which knows all of them.
HRESULT CKzqCopyEngineManager::AudioTransferMethod(IKzAudioSamples* source, IKzAudioSamples* destination,
                                                   ULONG* transferMethod)
{
    *transferMethod = keKzqTransferNone;
    if (source == nullptr || destination == nullptr)
        return KZ_E_INVALID_POINTER;
    SKzAudioSamplesDescription from{};
    from.dwSize = sizeof(from);
    SKzAudioSamplesDescription to{};
    to.dwSize = sizeof(to);
    // The destination is asked only if the source answered, and the first failure is the one
    // returned. The method then stays at keKzqTransferNone, set on entry.
    HRESULT hr = source->GetDescription(&from);
    if (SUCCEEDED(hr))
        hr = destination->GetDescription(&to);
    if (FAILED(hr))
        return hr;
    // The direction does not matter, but exactly one side must be on board and the other in host
    // or user memory. On-board to user gives 4 and user to on-board gives 4 as well, while host to
    // user gives 1.
    const bool acrossTheBoard = (from.ulMemoryLocation == keKzMemoryOnBoard && IsHostLocation(to.ulMemoryLocation)) ||
                                (to.ulMemoryLocation == keKzMemoryOnBoard && IsHostLocation(from.ulMemoryLocation));
    *transferMethod = acrossTheBoard ? keKzqTransferIODMA : keKzqTransferCPU;
    return S_OK;
}

// Signals nothing itself, because an operation may have more contents than the two passed here.
// Each caller completes its own full set when this fails.
HRESULT CKzqCopyEngineManager::CheckHostAudio(IKzAudioSamples* source, IKzAudioSamples* destination) const
{
    ULONG transferMethod = keKzqTransferNone;
    const HRESULT hr = AudioTransferMethod(source, destination, &transferMethod);
    if (FAILED(hr))
        return hr;
    // A successful AudioTransferMethod gives either the CPU code or the IO DMA code, so this
    // refuses the pairs that cross between on-board and host memory.
    if (transferMethod != keKzqTransferCPU)
        return KZ_E_UNSUPPORTED_MEMORY_LOCATION;
    // Tested last, so a null content or an unsuitable location is reported ahead of a missing
    // engine. S_OK also means that the pointer is set, which is why callers use it without another
    // test.
    return m_pAudioSamplesEngine ? S_OK : KZ_E_DEVICE_NOT_PRESENT;
}

// Unlike the other operations here, this one goes to an engine of the table, chosen by the
// transfer method, and works without an audio-samples engine.
HRESULT CKzqCopyEngineManager::CopyAudioSamples(IKzAudioSamples* source, IKzAudioSamples* destination,
                                                ULONG engineIndex)
{
    ULONG transferMethod = keKzqTransferNone;
    const HRESULT hr = AudioTransferMethod(source, destination, &transferMethod);
    if (FAILED(hr))
        return FailCopy(source, destination, hr);
    // The index is 1 or 4 at this point. An empty slot gives null and ends as
    // KZ_E_DEVICE_NOT_PRESENT with both contents completed.
    CKzqCopyEngine* const engine = GetCopyEngine(transferMethod);
    if (engine == nullptr)
        return FailCopy(source, destination, KZ_E_DEVICE_NOT_PRESENT);
    // From this call on the manager signals nothing more; the engine's result is returned as it
    // is.
    return engine->CopyAudioSamples(source, destination, engineIndex);
}

HRESULT CKzqCopyEngineManager::ApplyVolume(IKzAudioSamples* source, IKzAudioSamples* destination,
                                           const SKzaVolumeRamp* ramps, ULONG rampCount, ULONG engineIndex)
{
    const HRESULT hr = CheckHostAudio(source, destination);
    if (FAILED(hr))
        return FailCopy(source, destination, hr);
    return m_pAudioSamplesEngine->ApplyVolume(source, destination, ramps, rampCount, engineIndex);
}

// Tests the engine before the locations, the reverse of the order in CheckHostAudio. With no
// engine, an on-board first source and a host destination give KZ_E_DEVICE_NOT_PRESENT here but
// KZ_E_UNSUPPORTED_MEMORY_LOCATION in CopyAudioSamplesStereoToMux.
HRESULT CKzqCopyEngineManager::CopyAudioSamplesMonoToMux(IKzAudioSamples* const* sources, ULONG sourceCount,
                                                         IKzAudioSamples* destination, const SKzaVolumeRamp* ramps,
                                                         ULONG rampCount, ULONG engineIndex)
{
    // Without an audio-samples engine whatever the memory locations.
    if (!m_pAudioSamplesEngine)
        return FailSources(sources, sourceCount, destination, KZ_E_DEVICE_NOT_PRESENT);
    // The first source stands for the whole list in the location rule; the later ones are only
    // passed on or, on failure, completed.
    const HRESULT hr = CheckHostAudio(FirstOf(sources, sourceCount), destination);
    if (FAILED(hr))
        return FailSources(sources, sourceCount, destination, hr);
    return m_pAudioSamplesEngine->CopyAudioSamplesMonoToMux(sources, sourceCount, destination, ramps, rampCount,
                                                            engineIndex);
}

HRESULT CKzqCopyEngineManager::CopyAudioSamplesStereoToMux(IKzAudioSamples* const* sources, ULONG sourceCount,
                                                           IKzAudioSamples* destination, const SKzaVolumeRamp* ramps,
                                                           ULONG rampCount, ULONG engineIndex)
{
    // The missing engine is covered by this check too, after the locations, so no separate test
    // comes before it.
    const HRESULT hr = CheckHostAudio(FirstOf(sources, sourceCount), destination);
    if (FAILED(hr))
        return FailSources(sources, sourceCount, destination, hr);
    return m_pAudioSamplesEngine->CopyAudioSamplesStereoToMux(sources, sourceCount, destination, ramps, rampCount,
                                                              engineIndex);
}

HRESULT CKzqCopyEngineManager::CopyAudioSamplesMuxToMono(IKzAudioSamples* source, IKzAudioSamples* const* destinations,
                                                         ULONG destinationCount, const SKzaVolumeRamp* ramps,
                                                         ULONG rampCount, ULONG engineIndex)
{
    // The first destination stands for the list here, and an empty list fails as a null pointer.
    const HRESULT hr = CheckHostAudio(source, FirstOf(destinations, destinationCount));
    if (FAILED(hr))
        return FailDestinations(source, destinations, destinationCount, hr);
    return m_pAudioSamplesEngine->CopyAudioSamplesMuxToMono(source, destinations, destinationCount, ramps, rampCount,
                                                            engineIndex);
}

HRESULT CKzqCopyEngineManager::CopyAudioSamplesMuxToStereo(IKzAudioSamples* source,
                                                           IKzAudioSamples* const* destinations,
                                                           ULONG destinationCount, const SKzaVolumeRamp* ramps,
                                                           ULONG rampCount, ULONG engineIndex)
{
    // Same rule as for the mono split: S_OK from here is what permits the use of the engine
    // pointer below.
    const HRESULT hr = CheckHostAudio(source, FirstOf(destinations, destinationCount));
    if (FAILED(hr))
        return FailDestinations(source, destinations, destinationCount, hr);
    return m_pAudioSamplesEngine->CopyAudioSamplesMuxToStereo(source, destinations, destinationCount, ramps,
                                                              rampCount, engineIndex);
}

// Does not go through CheckHostAudio: the locations are not read, and only the presence of the
// engine decides whether the call goes on.
HRESULT CKzqCopyEngineManager::CopyAudioSamplesMonoToStereo(IKzAudioSamples* firstSource,
                                                            IKzAudioSamples* secondSource,
                                                            IKzAudioSamples* destination, ULONG engineIndex)
{
    if (!m_pAudioSamplesEngine) {
        // Three contents need completing. The first source goes alone and the second is paired
        // with the destination, so the destination is signalled only once.
        CKzqCopyEngine::SignalReadCompletion(firstSource);
        return FailCopy(secondSource, destination, KZ_E_DEVICE_NOT_PRESENT);
    }
    return m_pAudioSamplesEngine->CopyAudioSamplesMonoToStereo(firstSource, secondSource, destination, engineIndex);
}

HRESULT CKzqCopyEngineManager::CopyAudioSamplesStereoToMono(IKzAudioSamples* source,
                                                            IKzAudioSamples* firstDestination,
                                                            IKzAudioSamples* secondDestination, ULONG engineIndex)
{
    if (!m_pAudioSamplesEngine) {
        // The source is completed with the first destination, and the second destination then gets
        // the failure by itself, so the source is not completed twice.
        CKzqCopyEngine::SignalCopyCompletion(source, firstDestination, KZ_E_DEVICE_NOT_PRESENT);
        CKzqCopyEngine::SignalWriteFailure(secondDestination, KZ_E_DEVICE_NOT_PRESENT);
        return KZ_E_DEVICE_NOT_PRESENT;
    }
    return m_pAudioSamplesEngine->CopyAudioSamplesStereoToMono(source, firstDestination, secondDestination,
                                                               engineIndex);
}

// No location rule applies here either; offsets and length reach the engine unchanged.
HRESULT CKzqCopyEngineManager::DuplicateAudioSamples(IKzAudioSamples* source, ULONG sourceOffset,
                                                     IKzAudioSamples* destination, ULONG destinationOffset,
                                                     ULONG length, ULONG engineIndex)
{
    if (!m_pAudioSamplesEngine)
        return FailCopy(source, destination, KZ_E_DEVICE_NOT_PRESENT);
    return m_pAudioSamplesEngine->DuplicateAudioSamples(source, sourceOffset, destination, destinationOffset, length,
                                                        engineIndex);
}

HRESULT CKzqCopyEngineManager::CreateAudioResampler(const SKzAudioSamplesFormat* sourceFormat,
                                                    const SKzAudioSamplesFormat* destinationFormat,
                                                    IUnknown** resampler, ULONG engineIndex)
{
    if (!m_pAudioSamplesEngine) {
        // The caller's pointer is cleared so that it holds no stale resampler after the failure.
        // There are no contents to complete in this operation.
        if (resampler != nullptr)
            *resampler = nullptr;
        return KZ_E_DEVICE_NOT_PRESENT;
    }
    return m_pAudioSamplesEngine->CreateAudioResampler(sourceFormat, destinationFormat, resampler, engineIndex);
}

HRESULT CKzqCopyEngineManager::ProcessAudioResampler(IKzAudioSamples* source, IKzAudioSamples* destination, LONG mode,
                                                     IUnknown* resampler, ULONG engineIndex)
{
    // A resampling pass has a source and a destination like a copy, so both are completed when
    // there is no engine to take them.
    if (!m_pAudioSamplesEngine)
        return FailCopy(source, destination, KZ_E_DEVICE_NOT_PRESENT);
    return m_pAudioSamplesEngine->ProcessAudioResampler(source, destination, mode, resampler, engineIndex);
}
