// The audio sample routines of the audio bus build, used by its audio streams and mixers:
// gain ramps over stereo frames of signed 32-bit samples, widening of 16-bit samples, and
// placing a stereo pair into (and taking it out of) frames of eight 32-bit channels.
//
// Frame counts of 0 and byte counts of 0 do nothing; a byte count that is not a multiple
// of the routine's step is taken rounded down to whole steps.
#pragma once

#include <wdm.h>

// Gain of a frame's two samples: the high 32 bits of the 64-bit product of the sample and
// the signed 32-bit gain, doubled (Q31: 0x40000000 is one half). The gain of frame i is
// the one at gainTable + byteOffset + 4 x i.
void ApplyGainRamp(LONG* frames, const UCHAR* gainTable, ULONG byteOffset, ULONG frameCount);
// The same with the gain of frame i at firstGain - i (the ramp read backwards).
void ApplyGainRampReverse(LONG* frames, const LONG* firstGain, ULONG ignored, ULONG frameCount);
// Each 16-bit sample becomes a 32-bit sample holding it in its upper 16 bits (4 input
// bytes a step).
void Expand16To32(const SHORT* input, LONG* output, ULONG inputBytes);
// Each 8-byte group of the input goes to the first 8 bytes of a 32-byte output frame.
void ScatterStereoPair(const UCHAR* input, UCHAR* output, ULONG inputBytes);
// The first 8 bytes of each 32-byte input frame go to consecutive 8-byte groups of the
// output.
void GatherStereoPair(const UCHAR* input, UCHAR* output, ULONG outputBytes);
