// The audio-samples engine that the engine hands out: copies, mono, stereo and
// multichannel conversions, per-channel volume, duplication and resampling of audio
// samples. The last argument of every operation selects the audio-samples engine behind
// the abstractor that serves the call; the others are passed on unchanged, and the results
// come back unchanged. Completion reaches the caller through the audio samples' own read
// and write completion.
#pragma once

#include <unknwn.h>

interface IKzAudioSamples;
struct SKzAudioSamplesFormat;
// The 12-byte per-channel gain record of the audio processing; arrays of them are passed
// through unread.
struct SKzaVolumeRamp;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzAudioSamplesEngine : public IUnknown
{
    STDMETHOD(ApplyVolume)(IKzAudioSamples* source, IKzAudioSamples* destination, const SKzaVolumeRamp* ramps,
                           ULONG rampCount, ULONG engineIndex) PURE;
    STDMETHOD(CopyAudioSamples)(IKzAudioSamples* source, IKzAudioSamples* destination, ULONG engineIndex) PURE;
    STDMETHOD(CopyAudioSamplesMonoToStereo)(IKzAudioSamples* firstSource, IKzAudioSamples* secondSource,
                                            IKzAudioSamples* destination, ULONG engineIndex) PURE;
    // One of the two destinations may be null.
    STDMETHOD(CopyAudioSamplesStereoToMono)(IKzAudioSamples* source, IKzAudioSamples* firstDestination,
                                            IKzAudioSamples* secondDestination, ULONG engineIndex) PURE;
    STDMETHOD(CopyAudioSamplesMonoToMux)(IKzAudioSamples* const* sources, ULONG sourceCount,
                                         IKzAudioSamples* destination, const SKzaVolumeRamp* ramps, ULONG rampCount,
                                         ULONG engineIndex) PURE;
    STDMETHOD(CopyAudioSamplesStereoToMux)(IKzAudioSamples* const* sources, ULONG sourceCount,
                                           IKzAudioSamples* destination, const SKzaVolumeRamp* ramps,
                                           ULONG rampCount, ULONG engineIndex) PURE;
    STDMETHOD(CopyAudioSamplesMuxToMono)(IKzAudioSamples* source, IKzAudioSamples* const* destinations,
                                         ULONG destinationCount, const SKzaVolumeRamp* ramps, ULONG rampCount,
                                         ULONG engineIndex) PURE;
    STDMETHOD(CopyAudioSamplesMuxToStereo)(IKzAudioSamples* source, IKzAudioSamples* const* destinations,
                                           ULONG destinationCount, const SKzaVolumeRamp* ramps, ULONG rampCount,
                                           ULONG engineIndex) PURE;
    STDMETHOD(DuplicateAudioSamples)(IKzAudioSamples* source, ULONG sourceOffset, IKzAudioSamples* destination,
                                     ULONG destinationOffset, ULONG length, ULONG engineIndex) PURE;
    // Makes a resampler object for the two formats; always served on the caller's thread.
    STDMETHOD(CreateAudioResampler)(const SKzAudioSamplesFormat* sourceFormat,
                                    const SKzAudioSamplesFormat* destinationFormat, IUnknown** resampler,
                                    ULONG engineIndex) PURE;
    STDMETHOD(ProcessAudioResampler)(IKzAudioSamples* source, IKzAudioSamples* destination, LONG mode,
                                     IUnknown* resampler, ULONG engineIndex) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
