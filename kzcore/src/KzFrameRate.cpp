/*
 * Converts between frame or field positions and 48 kHz audio sample positions, and splits a frame
 * rate code into rate and scale. Rates with a 1001 divisor whose frames do not hold a whole number
 * of samples use five-member cadences, whose sums are exact; the other codes use plain integer
 * arithmetic. The phase picks the cadence member on which a run starts, so both directions must be
 * given the same phase to agree.
 */
#include "KzFrameRate.h"

namespace {

constexpr ULONGLONG kSamplesPerSecond = 48000;

// The cadence sequences, members S0 to S4.
constexpr ULONGLONG kCadence8008[5] = {1602, 1601, 1602, 1601, 1602};
// One frame at 60000/1001 lasts 800.8 samples, so five last exactly 4004.
constexpr ULONGLONG kCadence4004[5] = {801, 801, 800, 801, 801};
constexpr ULONGLONG kCadence2002[5] = {400, 401, 400, 401, 400};

// Folds any phase into 0 to 4. The remainder of a negative number is negative or zero in C++, so
// -1 gives -1 and then 4.
ULONGLONG PhaseIndex(LONGLONG phase)
{
    const LONGLONG p = phase % 5;
    return static_cast<ULONGLONG>(p < 0 ? p + 5 : p);
}

// The start of unit k (0 to 4) of a run that begins with member p.
ULONGLONG CadenceStart(const ULONGLONG (&sequence)[5], ULONGLONG k, ULONGLONG p)
{
    ULONGLONG start = 0;
    // With kCadence8008, k = 2 and p = 4 this adds S4 and S0: 1602 + 1602 = 3204.
    for (ULONGLONG i = 0; i < k; ++i)
        start += sequence[(p + i) % 5];
    return start;
}

// Whole runs are counted by their sum, which does not depend on the phase; only the remainder
// walks the sequence. Position 7 in kCadence8008 at phase 0 is 8008 + 1602 + 1601 = 11211.
ULONGLONG CadencePosition(const ULONGLONG (&sequence)[5], ULONGLONG position, LONGLONG phase)
{
    const ULONGLONG run = sequence[0] + sequence[1] + sequence[2] + sequence[3] + sequence[4];
    return (position / 5) * run + CadenceStart(sequence, position % 5, PhaseIndex(phase));
}

ULONGLONG CadenceFrame(const ULONGLONG (&sequence)[5], ULONGLONG samples, LONGLONG phase)
{
    const ULONGLONG run = sequence[0] + sequence[1] + sequence[2] + sequence[3] + sequence[4];
    const ULONGLONG p = PhaseIndex(phase);
    const ULONGLONG e = samples % run;
    ULONGLONG k = 4;
    // Searches down for the last unit that starts at or before e. At phase 0 in kCadence8008, e =
    // 3202 is still in unit 1, as unit 2 starts at 3203.
    while (k > 0 && e < CadenceStart(sequence, k, p))
        --k;
    return (samples / run) * 5 + k;
}

// Samples per frame of the codes with a whole number; 0 for the others.
ULONGLONG FixedSamplesPerFrame(DWORD frameRate)
{
    switch (frameRate) {
    case keKzFrameRate24: return 2000;
    case keKzFrameRate23_976: return 2002;
    case keKzFrameRate25: return 1920;
    case keKzFrameRate30: return 1600;
    case keKzFrameRate50: return 960;
    case keKzFrameRate60: return 800;
    default: return 0;
    }
}

} // namespace

ULONGLONG KzFramesToAudioSamples(ULONGLONG position, LONGLONG phase, const SKzResolutionInfo* resolution,
                                 ULONGLONG rate, ULONGLONG scale)
{
    if (resolution == nullptr)
        return 0;
    const bool fields =
        resolution->dwScanMode == keKzScanModeFirstFieldTop || resolution->dwScanMode == keKzScanModeSecondFieldTop;
    switch (resolution->dwFrameRate) {
    case keKzFrameRate23_976:
        // 2002 per frame, 1001 per field: the halving is exact.
        return fields ? position * 1001 : position * 2002;
    case keKzFrameRate29_97:
        return fields ? CadencePosition(kCadence4004, position, phase) : CadencePosition(kCadence8008, position, phase);
    case keKzFrameRate59_94:
        return fields ? CadencePosition(kCadence2002, position, phase) : CadencePosition(kCadence4004, position, phase);
    case keKzFrameRateVariable: {
        if (rate == 0)
            return 0;
        const ULONGLONG product = position * (kSamplesPerSecond * scale / rate);
        return fields ? product >> 1 : product;
    }
    // An unlisted code has 0 samples per frame, so the result is 0.
    default: {
        const ULONGLONG product = position * FixedSamplesPerFrame(resolution->dwFrameRate);
        return fields ? product >> 1 : product;
    }
    }
}

ULONGLONG KzAudioSamplesToFrames(ULONGLONG samples, LONGLONG phase, DWORD frameRate, ULONGLONG rate, ULONGLONG scale)
{
    switch (frameRate) {
    case keKzFrameRate24: return samples * 24 / kSamplesPerSecond;
    case keKzFrameRate25: return samples * 25 / kSamplesPerSecond;
    case keKzFrameRate30: return samples * 30 / kSamplesPerSecond;
    case keKzFrameRate50: return samples * 50 / kSamplesPerSecond;
    case keKzFrameRate60: return samples * 60 / kSamplesPerSecond;
    case keKzFrameRate23_976: return samples / 2002;
    case keKzFrameRate29_97: return CadenceFrame(kCadence8008, samples, phase);
    case keKzFrameRate59_94: return CadenceFrame(kCadence4004, samples, phase);
    case keKzFrameRateVariable: return scale == 0 ? 0 : samples * rate / scale / kSamplesPerSecond;
    default: return 0;
    }
}

// Pairs with KzFrameRateCodeToScale: the frame rate is rate divided by scale, and an unlisted code
// gives 30000/1001.
DWORD KzFrameRateCodeToRate(DWORD frameRate)
{
    switch (frameRate) {
    case keKzFrameRate24: return 24;
    case keKzFrameRate23_976: return 24000;
    case keKzFrameRate25: return 25;
    case keKzFrameRate30: return 30;
    case keKzFrameRate29_97: return 30000;
    case keKzFrameRate50: return 50;
    case keKzFrameRate60: return 60;
    case keKzFrameRate59_94: return 60000;
    case keKzFrameRateVariable: return 30;
    default: return 30000;
    }
}

DWORD KzFrameRateCodeToScale(DWORD frameRate)
{
    switch (frameRate) {
    case keKzFrameRate24:
    case keKzFrameRate25:
    case keKzFrameRate30:
    case keKzFrameRate50:
    case keKzFrameRate60:
    case keKzFrameRateVariable: return 1;
    default: return 1001;
    }
}
