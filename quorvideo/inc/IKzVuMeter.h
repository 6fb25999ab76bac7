// The audio level meter: a client hands it audio-sample buffers one after the other and
// reads, per channel, an average-responding level, the buffer's peak and a clip flag, in
// dB relative to full scale. Each meter object keeps its own running state, so
// consecutive buffers of one stream give a continuous reading; Reset starts afresh.
#pragma once

#include <unknwn.h>

#include <cstddef>

#include "IKzAudioSamples.h"

// The level meter class, "OrluneVideo VuMeter". {DC7DF872-008E-4C42-BFE7-6F60ACD8BC5B}
KZ_DEFINE_GUID(CLSID_KzVuMeter, 0xDC7DF872, 0x008E, 0x4C42, 0xBF, 0xE7, 0x6F, 0x60, 0xAC, 0xD8, 0xBC, 0x5B);
// {AED7551C-34A1-47CF-9E62-7E8A2B81027E}
KZ_DEFINE_GUID(IID_IKzVuMeter, 0xAED7551C, 0x34A1, 0x47CF, 0x9E, 0x62, 0x7E, 0x8A, 0x2B, 0x81, 0x02, 0x7E);

// Written into both dB fields for silence.
constexpr float KZ_VUMETER_SILENCE_DB = -999.9f;

// The reading of one channel.
struct SKzVuMeterLevel
{
    BYTE abNotWritten[4];  // left as the caller set it
    float fLevel;  // average level, dBFS, at most 0
    float fPeak;  // peak of the buffer, dBFS
    BYTE bClip;  // 1 when the peak reached full scale
    BYTE abPad[3];
};

static_assert(sizeof(SKzVuMeterLevel) == 16);
static_assert(offsetof(SKzVuMeterLevel, fLevel) == 4 && offsetof(SKzVuMeterLevel, fPeak) == 8 &&
              offsetof(SKzVuMeterLevel, bClip) == 12);

// The reading of a stereo (or mono) buffer after the caller's header.
struct SKzVuMeterStereoLevels
{
    BYTE abHeader[4];  // left as the caller set it
    SKzVuMeterLevel sLeft;
    SKzVuMeterLevel sRight;
};

static_assert(sizeof(SKzVuMeterStereoLevels) == 36);
static_assert(offsetof(SKzVuMeterStereoLevels, sLeft) == 4 && offsetof(SKzVuMeterStereoLevels, sRight) == 20);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// A refused call leaves the meter's state and the caller's records untouched.
interface IKzVuMeter : public IUnknown
{
    // Measures a 16-bit or 24-bit stereo buffer, or a 24-bit mono one (whose right
    // channel reads silence); wider formats answer KZ_E_INVALID_PARAMETER.
    STDMETHOD(GetStereoLevels)(IKzAudioSamples* samples, SKzVuMeterStereoLevels* levels) PURE;
    // Measures the whole buffer into one record per channel; the records beyond the
    // buffer's channels read silence. 16-bit stereo takes exactly 2 records, the 24-bit
    // formats at least their channel count.
    STDMETHOD(GetLevels)(IKzAudioSamples* samples, SKzVuMeterLevel* records, ULONG recordCount) PURE;
    // Clears the running averages.
    STDMETHOD(Reset)() PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
