// The D-10 AES3 audio element builder.
#include "KzAES3Element.h"

#include <cstring>

#include "KzResultCodes.h"

namespace {

// The five entries add up to 8008 samples, an average of 1601.6; the field counts below add up to
// half that, 4004.
constexpr DWORD kFrameSequence[5] = {1602, 1601, 1602, 1601, 1602};
constexpr DWORD kFieldSequence[5] = {801, 801, 800, 801, 801};
constexpr DWORD kMaxSampleCount = 0xFFFF;  // the header's 16-bit count field
constexpr DWORD kBlockStartBit = 1u << 3;

// Places a sample in bits 4 to 27, leaving the low four for the channel index and block-start bit.
// Both widths align at the top: 16-bit 0x8000 and 32-bit 0x80000000 both give 0x08000000. A 32-bit
// sample loses its low eight bits.
DWORD SampleBits(const void* samples, DWORD index, bool sixteenBit)
{
    // A channel with a count but no samples is still present and is written as zeros.
    if (samples == nullptr) {
        return 0;
    }
    if (sixteenBit) {
        return static_cast<DWORD>(static_cast<const WORD*>(samples)[index]) << 12;
    }
    return (static_cast<const DWORD*>(samples)[index] >> 4) & 0x0FFFFFF0u;
}

}  // namespace

HRESULT KzInitAES3ElementState(SKzAES3ElementState* state, DWORD startingPosition)
{
    if (state == nullptr) {
        return E_INVALIDARG;
    }
    state->bHeader = 0;
    state->dwSequencePosition = startingPosition % 5;
    std::memcpy(state->adwFrameSequence, kFrameSequence, sizeof(kFrameSequence));
    std::memcpy(state->adwFieldSequence, kFieldSequence, sizeof(kFieldSequence));
    state->dwSampleCounter = 0;
    return S_OK;
}

HRESULT KzBuildAES3Element(SKzAES3ElementState* state, DWORD* output, DWORD outputBytes, SKzAES3ElementInput* input,
                           bool sixteenBit, bool valid, bool cadence)
{
    if (state == nullptr || output == nullptr || input == nullptr) {
        return E_INVALIDARG;
    }

    // The present channels: one common count, and no samples on an absent channel.
    input->dwActiveChannelCount = 0;
    DWORD flags = 0;
    DWORD commonCount = 0;
    for (DWORD ch = 0; ch < kKzAES3ChannelCount; ++ch) {
        const SKzAES3ChannelEntry& entry = input->aChannels[ch];
        if (entry.dwSampleCount == 0) {
            if (entry.pvSamples != nullptr) {
                return E_INVALIDARG;
            }
            continue;
        }
        if (commonCount == 0) {
            commonCount = entry.dwSampleCount;
        } else if (entry.dwSampleCount != commonCount) {
            return E_INVALIDARG;
        }
        ++input->dwActiveChannelCount;
        flags |= 1u << ch;
    }

    // The count must fit the header and must not read past any channel's samples.
    const DWORD n = input->dwSampleCount;
    const DWORD active = input->dwActiveChannelCount;
    // n may be below the common count. With no active channel only the 16-bit limit applies, and
    // the sample loop then writes no words but still advances the counter.
    if (n > kMaxSampleCount || (active != 0 && n > commonCount)) {
        return E_INVALIDARG;
    }
    if (KzAES3ElementBytes(n, active) > outputBytes) {
        return KZ_E_DESTINATION_BUFFER_TOO_SMALL;
    }

    state->bHeader = valid ? 0x80 : 0;

    DWORD sequenceCount = 0;
    if (cadence) {
        // The stored position can be 5 after the increment below, so it is reduced here. Position
        // 4 gives sequence count 5, and the next cadenced call starts at 0 and gives 1; a count of
        // 0 means no cadence.
        state->dwSequencePosition %= 5;
        const DWORD i = state->dwSequencePosition;
        // Either table may match at each position: position 2 accepts 1602 or 800. A mismatch
        // leaves position and sample counter unchanged.
        if (n != state->adwFrameSequence[i] && n != state->adwFieldSequence[i]) {
            return KZ_E_INVALID_AUDIO_SEQUENCE;
        }
        sequenceCount = i + 1;
        ++state->dwSequencePosition;
    }

    DWORD* word = output;
    *word++ = static_cast<DWORD>(state->bHeader | sequenceCount) | (n << 8) | (flags << 24);
    for (DWORD s = 0; s < n; ++s) {
        // The counter carries over between calls, so a block may span elements.
        const DWORD blockStart = state->dwSampleCounter % kKzAES3BlockRows == 0 ? kBlockStartBit : 0;
        for (DWORD ch = 0; ch < kKzAES3ChannelCount; ++ch) {
            if ((flags & (1u << ch)) != 0) {
                *word++ = SampleBits(input->aChannels[ch].pvSamples, s, sixteenBit) | blockStart | ch;
            }
        }
        if (++state->dwSampleCounter >= kKzAES3SampleCounterWrap) {
            state->dwSampleCounter = 0;
        }
    }
    return S_OK;
}
