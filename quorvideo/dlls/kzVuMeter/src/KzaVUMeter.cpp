/*
 * Measures audio by adding each rectified sample to a decaying accumulator per channel, then
 * scales that to dB against full scale, beside the buffer's peak and a clip flag. GetLevels checks
 * the description, finds the routine for the format and hands the buffer to a 16-bit integer path
 * or a 24-bit float path; GetStereoLevels goes through GetLevels with two records. Accumulators
 * carry over between calls until Reset, while peaks restart with each buffer. Both paths check
 * their arguments before they touch state or records.
 */
#include "KzaVUMeter.h"

#include <KzResultCodes.h>
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

namespace {

// Routine indexes of the format table.
enum : ULONG
{
    eRoutine16BitStereo,
    eRoutine24Bit1,
    eRoutine24Bit2,
    eRoutine24Bit4,
    eRoutine24Bit8,
    eRoutine24Bit16,
};

// Both format columns are equal because GetLevels looks a format up paired with itself. A format
// without a row, such as 16-bit mono, is refused.
constexpr SKzaAudioProcessingEntry kFormats[] = {
    {eKzaAudioFormat16Bit48kStereo, eKzaAudioFormat16Bit48kStereo, eRoutine16BitStereo},
    {eKzaAudioFormat24In32Bit48kMono, eKzaAudioFormat24In32Bit48kMono, eRoutine24Bit1},
    {eKzaAudioFormat24In32Bit48kStereo, eKzaAudioFormat24In32Bit48kStereo, eRoutine24Bit2},
    {eKzaAudioFormat24In32Bit48k4Channels, eKzaAudioFormat24In32Bit48k4Channels, eRoutine24Bit4},
    {eKzaAudioFormat24In32Bit48k8Channels, eKzaAudioFormat24In32Bit48k8Channels, eRoutine24Bit8},
    {eKzaAudioFormat24In32Bit48k16Channels, eKzaAudioFormat24In32Bit48k16Channels, eRoutine24Bit16},
};

// 16-bit constants, fixed point with 28 fraction bits.
constexpr ULONG kDecay16 = 268342265;  // about 0.99965284 per sample
// Half of 1 - decay (0.00034716 / 2). The level adds two successive accumulators, so the two
// halves together turn them into a mean; a new decay needs a new weight.
constexpr ULONG kWeight16 = 46595;  // about 0.00017358
// A rectified sine averages 2 / pi of its peak, so this factor makes it read its peak amplitude.
constexpr ULONG kSineFactor16 = 421657428;  // pi / 2
constexpr LONG kFullScale16 = 32767;

// 24-bit constants.
constexpr float kDecay24 = 0.99965286f;
constexpr float kWeight24 = 0.00017358098f * 1.5707964f;
constexpr LONG kFullScale24 = 8388607;

// value x constant / 2^28, rounded: value x 16 x constant in 64 bits, the high 32 bits
// plus the top bit of the low 32 bits.
inline ULONG FixedMultiply(ULONG value, ULONG constant)
{
    // value x 16 is computed in 32 bits, so value must stay below 2^28. The accumulator does: at
    // constant full scale it settles near 32767 / 0.00034716, about 94.4 million. Rounding
    // example: 3 times one half (2^27) gives 1.5 x 2^32, high part 1 plus top bit 1, so 2.
    const ULONGLONG product = static_cast<ULONGLONG>(value * 16u) * constant;
    return static_cast<ULONG>(product >> 32) + static_cast<ULONG>((product >> 31) & 1);
}

inline float ToDb(float value, float fullScale) { return 20.0f * std::log10(value / fullScale); }

void WriteLevel(SKzVuMeterLevel& record, float level, LONG peak, LONG fullScale)
{
    // Zero is handled apart because its logarithm is minus infinity. The cap is needed because pi
    // / 2 only suits a sine: a full-scale square averages 32767, scales to about 51470 and would
    // read +3.9 dB.
    record.fLevel = level == 0.0f ? KZ_VUMETER_SILENCE_DB : std::min(ToDb(level, static_cast<float>(fullScale)), 0.0f);
    record.fPeak = peak == 0 ? KZ_VUMETER_SILENCE_DB : ToDb(static_cast<float>(peak), static_cast<float>(fullScale));
    record.bClip = peak >= fullScale ? 1 : 0;
}

void WriteSilence(SKzVuMeterLevel& record)
{
    record.fLevel = KZ_VUMETER_SILENCE_DB;
    record.fPeak = KZ_VUMETER_SILENCE_DB;
    record.bClip = 0;
}

// One to three channels at a time in single floats. The buffer need not be aligned.
void Run24BitScalar(ULONG channels, const BYTE* buffer, ULONG frames, float* accumulator, float* previous,
                    LONG* peak)
{
    for (ULONG frame = 0; frame < frames; ++frame) {
        for (ULONG c = 0; c < channels; ++c) {
            LONG sample;
            std::memcpy(&sample, buffer + (static_cast<size_t>(frame) * channels + c) * sizeof(LONG), sizeof(LONG));
            const LONG v = sample >> 8;
            // v >> 24 is 0 or -1, so a negative v becomes -v - 1: -8388608 gives 8388607, which
            // stays within full scale, and -1 gives 0.
            const LONG rectified = v ^ (v >> 24);
            peak[c] = std::max(peak[c], rectified);
            // Saved before the update, so it ends one sample behind the accumulator; the level
            // formula needs both.
            previous[c] = accumulator[c];
            accumulator[c] = accumulator[c] * kDecay24 + static_cast<float>(rectified);
        }
    }
}

// Four channels at a time in packed floats, for 4, 8 or 16 channels (Groups = channels / 4).
template <ULONG Groups>
void Run24BitPacked(const BYTE* buffer, ULONG frames, float* accumulator, float* previous, LONG* peak)
{
    __m128 acc[Groups], prev[Groups];
    __m128i top[Groups];
    for (ULONG g = 0; g < Groups; ++g) {
        // The aligned loads and stores need 16-byte addresses, which hold because SState is
        // aligned to 16 and each array is 64 bytes long. The sample buffer is read unaligned.
        acc[g] = _mm_load_ps(accumulator + 4 * g);
        prev[g] = _mm_load_ps(previous + 4 * g);
        top[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(peak + 4 * g));
    }
    const __m128 decay = _mm_set1_ps(kDecay24);
    for (ULONG frame = 0; frame < frames; ++frame) {
        const BYTE* row = buffer + static_cast<size_t>(frame) * Groups * 16;
        for (ULONG g = 0; g < Groups; ++g) {
            const __m128i v = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * g)), 8);
            const __m128i rectified = _mm_xor_si128(v, _mm_srai_epi32(v, 24));
            // SSE2 has no maximum for signed 32-bit lanes, so this mask picks the new value where
            // it is greater and the old peak elsewhere.
            const __m128i greater = _mm_cmpgt_epi32(rectified, top[g]);
            top[g] = _mm_or_si128(_mm_and_si128(greater, rectified), _mm_andnot_si128(greater, top[g]));
            prev[g] = acc[g];
            acc[g] = _mm_add_ps(_mm_mul_ps(acc[g], decay), _mm_cvtepi32_ps(rectified));
        }
    }
    for (ULONG g = 0; g < Groups; ++g) {
        _mm_store_ps(accumulator + 4 * g, acc[g]);
        _mm_store_ps(previous + 4 * g, prev[g]);
        _mm_store_si128(reinterpret_cast<__m128i*>(peak + 4 * g), top[g]);
    }
}

}  // namespace

CKzaVUMeter::CKzaVUMeter()
    : CKzaAudioProcessingUtil(kFormats, sizeof(kFormats) / sizeof(kFormats[0])),
      m_aulAccumulator16{0, 0},
      m_pState(new (std::nothrow) SState)
{
    // A constructor returns no result, so a failed allocation just leaves the pointer null for
    // Reset and Measure24Bit to report. 16-bit metering does not use the block.
    if (m_pState != nullptr)
        std::memset(m_pState, 0, sizeof(*m_pState));
    Reset();
}

CKzaVUMeter::~CKzaVUMeter() { delete m_pState; }

HRESULT CKzaVUMeter::Reset()
{
    // Cleared even when the call then fails for lack of the 24-bit block. Peaks are left alone, as
    // Measure24Bit zeroes those it uses.
    m_aulAccumulator16[0] = 0;
    m_aulAccumulator16[1] = 0;
    if (m_pState == nullptr)
        return KZ_E_OUT_OF_MEMORY;
    std::fill(std::begin(m_pState->afAccumulator), std::end(m_pState->afAccumulator), 0.0f);
    std::fill(std::begin(m_pState->afPrevious), std::end(m_pState->afPrevious), 0.0f);
    return S_OK;
}

HRESULT CKzaVUMeter::GetLevels(IKzAudioSamples* samples, SKzVuMeterLevel* records, ULONG recordCount)
{
    if (samples == nullptr)
        return KZ_E_INVALID_POINTER;
    SKzAudioSamplesDescription description{};
    description.dwSize = sizeof(description);
    HRESULT hr = samples->GetDescription(&description);
    if (FAILED(hr))
        return hr;
    if (description.ulMemoryLocation != 1 && description.ulMemoryLocation != 6)
        return KZ_E_UNSUPPORTED_MEMORY_LOCATION;
    if (description.sFormat.ulDataType == 3)
        return KZ_E_UNSUPPORTED_AUDIO_DATA_TYPE;
    ULONG format = eKzaAudioFormatUnsupported;
    ULONG routine = 0;
    if (FAILED(ClassifyFormat(description.sFormat, &format)) || FAILED(FindRoutine(format, format, &routine)))
        return KZ_E_INPUT_FORMAT_NOT_SUPPORTED;
    SKzaAudioBufferInfo info{};
    hr = GetBufferInfo(samples, &info);
    if (FAILED(hr))
        return hr;
    // The format may have changed between the two reads of the description.
    if (info.ulFormat != format)
        return KZ_E_INPUT_FORMAT_NOT_SUPPORTED;
    if (routine == eRoutine16BitStereo)
        return Measure16BitStereo(info.pBuffer, info.ulFrames, records, recordCount);
    // The channel count comes from the first description; the format comparison above ties it to
    // the buffer read afterwards.
    return Measure24Bit(description.sFormat.ulChannels, info.pBuffer, info.ulFrames, records, recordCount);
}

HRESULT CKzaVUMeter::GetStereoLevels(IKzAudioSamples* samples, SKzVuMeterStereoLevels* levels)
{
    if (samples == nullptr)
        return KZ_E_INVALID_POINTER;
    if (levels == nullptr)
        return KZ_E_INVALID_PARAMETER;
    SKzAudioSamplesDescription description{};
    description.dwSize = sizeof(description);
    HRESULT hr = samples->GetDescription(&description);
    if (FAILED(hr))
        return hr;
    // Checked before GetLevels runs, so here data type 3 is reported ahead of an unsupported
    // memory location.
    if (description.sFormat.ulDataType == 3)
        return KZ_E_UNSUPPORTED_AUDIO_DATA_TYPE;
    // Measured into copies, so that the caller's records change only on success and keep
    // the bytes the meter does not write.
    SKzVuMeterLevel records[2] = {levels->sLeft, levels->sRight};
    // With two records, 24-bit mono reads silence on the right, and formats of 4 or more channels
    // fail with KZ_E_INVALID_PARAMETER.
    hr = GetLevels(samples, records, 2);
    if (FAILED(hr))
        return hr;
    levels->sLeft = records[0];
    levels->sRight = records[1];
    return S_OK;
}

HRESULT CKzaVUMeter::Measure16BitStereo(const BYTE* buffer, ULONG frames, SKzVuMeterLevel* records,
                                        ULONG recordCount)
{
    // Exactly two records are required, unlike the 24-bit path, which accepts extra ones. At least
    // one frame ensures that the loop sets before[].
    if (records == nullptr || recordCount != 2 || frames == 0 || buffer == nullptr)
        return KZ_E_INVALID_PARAMETER;
    ULONG accumulator[2] = {m_aulAccumulator16[0], m_aulAccumulator16[1]};
    ULONG before[2] = {0, 0};
    LONG peak[2] = {0, 0};
    for (ULONG frame = 0; frame < frames; ++frame) {
        SHORT pair[2];
        std::memcpy(pair, buffer + static_cast<size_t>(frame) * sizeof(pair), sizeof(pair));
        for (int c = 0; c < 2; ++c) {
            const LONG x = pair[c];
            const LONG rectified = x ^ (x >> 15);
            peak[c] = std::max(peak[c], rectified);
            before[c] = accumulator[c];
            accumulator[c] = FixedMultiply(accumulator[c], kDecay16) + static_cast<ULONG>(rectified);
        }
    }
    for (int c = 0; c < 2; ++c) {
        m_aulAccumulator16[c] = accumulator[c];
        // A settled sine of peak 16384 has a rectified mean near 10430 and an accumulator near 30
        // million. Each weighted term gives about 5215, their sum 10430, and the sine factor about
        // 16384, which reads -6.02 dB.
        const ULONG level = FixedMultiply(
            FixedMultiply(accumulator[c], kWeight16) + FixedMultiply(before[c], kWeight16), kSineFactor16);
        WriteLevel(records[c], static_cast<float>(level), peak[c], kFullScale16);
    }
    return S_OK;
}

HRESULT CKzaVUMeter::Measure24Bit(ULONG channels, const BYTE* buffer, ULONG frames, SKzVuMeterLevel* records,
                                  ULONG recordCount)
{
    if (records == nullptr || recordCount < channels || frames == 0)
        return KZ_E_INVALID_PARAMETER;
    if (buffer == nullptr)
        return KZ_E_INVALID_POINTER;
    if (m_pState == nullptr)
        return KZ_E_OUT_OF_MEMORY;
    SState& s = *m_pState;
    // Each buffer resumes from the accumulator before the preceding buffer's last sample.
    for (ULONG c = 0; c < channels; ++c) {
        s.afAccumulator[c] = s.afPrevious[c];
        s.alPeak[c] = 0;
    }
    switch (channels) {
    case 4:
        Run24BitPacked<1>(buffer, frames, s.afAccumulator, s.afPrevious, s.alPeak);
        break;
    case 8:
        Run24BitPacked<2>(buffer, frames, s.afAccumulator, s.afPrevious, s.alPeak);
        break;
    case 16:
        Run24BitPacked<4>(buffer, frames, s.afAccumulator, s.afPrevious, s.alPeak);
        break;
    // Only 1 and 2 channels arrive here, as the format table admits no other remaining count.
    default:
        Run24BitScalar(channels, buffer, frames, s.afAccumulator, s.afPrevious, s.alPeak);
        break;
    }
    for (ULONG c = 0; c < channels; ++c)
        WriteLevel(records[c], kWeight24 * s.afPrevious[c] + kWeight24 * s.afAccumulator[c], s.alPeak[c],
                   kFullScale24);
    // Records past the buffer's channels read silence; those the state holds are cleared.
    for (ULONG c = channels; c < recordCount; ++c) {
        // recordCount may exceed the 16 lanes: with 16 channels and 20 records, records 16 to 19
        // have no state to clear.
        if (c < kMaxChannels) {
            s.afAccumulator[c] = 0.0f;
            s.afPrevious[c] = 0.0f;
            s.alPeak[c] = 0;
        }
        WriteSilence(records[c]);
    }
    return S_OK;
}
