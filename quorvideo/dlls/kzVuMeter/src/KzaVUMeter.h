// The level-meter engine: a leaky average of the rectified signal per channel (time
// constant about 2,880 samples, scaled so that a sine reads its peak amplitude), the peak
// of each buffer and a clip flag, for 16-bit stereo and for 24-bit audio in 32-bit
// containers of 1 to 16 channels at 48000 Hz.
#pragma once

#include <IKzVuMeter.h>

#include "KzaAudioProcessingUtil.h"

class CKzaVUMeter : public CKzaAudioProcessingUtil
{
public:
    // The running state starts cleared; when its block cannot be allocated every call
    // that needs it answers KZ_E_OUT_OF_MEMORY.
    CKzaVUMeter();
    ~CKzaVUMeter();

    HRESULT GetLevels(IKzAudioSamples* samples, SKzVuMeterLevel* records, ULONG recordCount);
    HRESULT GetStereoLevels(IKzAudioSamples* samples, SKzVuMeterStereoLevels* levels);
    HRESULT Reset();

    // The most channels the 24-bit state holds.
    static constexpr ULONG kMaxChannels = 16;

private:
    // The running state of the 24-bit routines, one lane per channel.
    struct alignas(16) SState
    {
        float afAccumulator[kMaxChannels];
        float afPrevious[kMaxChannels];  // the accumulator before the last sample
        LONG alPeak[kMaxChannels];
    };
    static_assert(sizeof(SState) == 192);

    HRESULT Measure16BitStereo(const BYTE* buffer, ULONG frames, SKzVuMeterLevel* records, ULONG recordCount);
    HRESULT Measure24Bit(ULONG channels, const BYTE* buffer, ULONG frames, SKzVuMeterLevel* records,
                         ULONG recordCount);

    ULONG m_aulAccumulator16[2];  // left, right
    SState* m_pState;
};
