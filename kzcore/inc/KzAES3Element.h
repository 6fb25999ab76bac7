// The D-10 AES3 audio element (SMPTE 331M): up to eight channels of one frame's audio
// packed into 32-bit sample words behind a 4-byte element header, with the five-frame
// sample cadence of 30000/1001 video checked and the AES3 block starts marked.
//
// Element value (little-endian 32-bit words):
//   byte 0     bit 7 valid flag, bits 0-2 five-frame sequence count (1 to 5, 0 without cadence)
//   bytes 1-2  sample count n, low byte first
//   byte 3     channel valid flags, bit i for each channel i present
//   then, for each sample row and each present channel in ascending order, one word:
//     bits 0-2 channel, bit 3 block start (row counter a multiple of 192),
//     bits 4-27 the 24-bit sample, bits 28-31 zero.
// A state belongs to one muxer thread; nothing here locks.
#pragma once

#include <winerror.h>

// Number of channels an element carries.
constexpr DWORD kKzAES3ChannelCount = 8;
// Sample rows per AES3 block.
constexpr DWORD kKzAES3BlockRows = 192;
// The sample counter wraps to 0 here, the largest multiple of 192 that fits 32 bits, so the
// block phase runs on unbroken past the wrap.
constexpr DWORD kKzAES3SampleCounterWrap = 0xFFFFFFFFu / kKzAES3BlockRows * kKzAES3BlockRows;

// One muxer's element state, fields in this order.
struct SKzAES3ElementState
{
    BYTE bHeader;                     // 0x80 when the last build had its valid flag set, else 0
    DWORD dwSequencePosition;         // next position in the five-frame sequence
    DWORD adwFrameSequence[5];        // 1602, 1601, 1602, 1601, 1602
    DWORD adwFieldSequence[5];        // 801, 801, 800, 801, 801
    DWORD dwSampleCounter;            // sample rows written since initialisation, across elements
};

// One channel of an element's input.
struct SKzAES3ChannelEntry
{
    const void* pvSamples;  // 16-bit samples, or 32-bit containers with the sample in bits 8-31; may be null
    DWORD dwSampleCount;    // 0: the channel is absent
};

// One element's input, fields in this order.
struct SKzAES3ElementInput
{
    DWORD dwReserved0;
    DWORD dwSampleCount;         // n, samples per channel in this element
    DWORD dwActiveChannelCount;  // written by the builder
    DWORD dwReserved1;
    SKzAES3ChannelEntry aChannels[kKzAES3ChannelCount];
};

// Byte size of the element value for n samples on the given number of present channels.
constexpr ULONGLONG KzAES3ElementBytes(DWORD sampleCount, DWORD activeChannels)
{
    return 4 + 4ull * sampleCount * activeChannels;
}

// Header byte 0, sequence position startingPosition modulo 5, the two sequences, sample
// counter 0. E_INVALIDARG for a null state.
HRESULT KzInitAES3ElementState(SKzAES3ElementState* state, DWORD startingPosition);

// Writes one element value into output, which holds outputBytes bytes; the caller writes
// the KLV key and length in front of it. Sets the input's active channel count and the
// state's header byte from the valid flag. With the cadence flag the sample count must be
// the frame or the field count at the (reduced) sequence position, which then advances.
// Samples are 16-bit when sixteenBit is set, else 32-bit containers; a present channel
// with a null pointer carries only its channel number and block start.
// E_INVALIDARG for a null state, output or input, present channels whose counts differ, an
// absent channel with a pointer, a sample count above 65535 or above the channels' count;
// KZ_E_DESTINATION_BUFFER_TOO_SMALL when outputBytes is below the element's size;
// KZ_E_INVALID_AUDIO_SEQUENCE for a count outside the cadence. No word is written on failure.
HRESULT KzBuildAES3Element(SKzAES3ElementState* state, DWORD* output, DWORD outputBytes, SKzAES3ElementInput* input,
                           bool sixteenBit, bool valid, bool cadence);
