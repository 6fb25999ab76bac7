// The audio sample routines of the audio bus build.
#include "KzkAudioSamples.h"

#include <cstring>

namespace {

// Multiplies as signed 1.31 fixed point: the upper half of the 64-bit product is doubled, so the
// lowest result bit is zero. Half times half, 0x40000000 * 0x40000000, has the upper half
// 0x10000000 and gives 0x20000000, a quarter.
LONG Gained(LONG sample, LONG gain)
{
    const LONGLONG product = static_cast<LONGLONG>(sample) * gain;
    const ULONG high = static_cast<ULONG>(static_cast<ULONGLONG>(product) >> 32);
    return static_cast<LONG>(high << 1);
}

LONG GainAt(const UCHAR* address)
{
    LONG gain = 0;
    // Copied bytewise, as a byte offset into the table need not be LONG-aligned.
    std::memcpy(&gain, address, sizeof(gain));
    return gain;
}

}  // namespace

void ApplyGainRamp(LONG* frames, const UCHAR* gainTable, ULONG byteOffset, ULONG frameCount)
{
    if (frames == nullptr || gainTable == nullptr)
        return;
    for (ULONG i = 0; i < frameCount; ++i) {
        const LONG gain = GainAt(gainTable + byteOffset + 4ull * i);
        frames[2 * i] = Gained(frames[2 * i], gain);
        frames[2 * i + 1] = Gained(frames[2 * i + 1], gain);
    }
}

void ApplyGainRampReverse(LONG* frames, const LONG* firstGain, ULONG, ULONG frameCount)
{
    if (frames == nullptr || firstGain == nullptr)
        return;
    for (ULONG i = 0; i < frameCount; ++i) {
        // Gains are read downwards from firstGain, so frameCount - 1 entries must lie before it.
        const LONG gain = GainAt(reinterpret_cast<const UCHAR*>(firstGain - i));
        frames[2 * i] = Gained(frames[2 * i], gain);
        frames[2 * i + 1] = Gained(frames[2 * i + 1], gain);
    }
}

void Expand16To32(const SHORT* input, LONG* output, ULONG inputBytes)
{
    if (input == nullptr || output == nullptr)
        return;
    // Rounds down to whole stereo frames: 10 bytes give 4 samples and the last 2 bytes are
    // ignored.
    const ULONG samples = inputBytes / 4 * 2;
    for (ULONG i = 0; i < samples; ++i)
        output[i] = static_cast<LONG>(static_cast<ULONG>(static_cast<USHORT>(input[i])) << 16);
}

void ScatterStereoPair(const UCHAR* input, UCHAR* output, ULONG inputBytes)
{
    if (input == nullptr || output == nullptr)
        return;
    // Pairs land 32 bytes apart (input offset 8 goes to 32); the 24 bytes between them stay
    // untouched.
    for (ULONG offset = 0; offset + 8 <= inputBytes; offset += 8)
        std::memcpy(output + 4ull * offset, input + offset, 8);
}

void GatherStereoPair(const UCHAR* input, UCHAR* output, ULONG outputBytes)
{
    if (input == nullptr || output == nullptr)
        return;
    // The length counts packed output: 24 bytes read the input at 0, 32 and 64.
    for (ULONG offset = 0; offset + 8 <= outputBytes; offset += 8)
        std::memcpy(output + offset, input + 4ull * offset, 8);
}
