// Frame-rate arithmetic of the video-standard codes: where a frame or field starts in
// 48 kHz audio samples and which frame holds a sample, and the rate and scale of a code.
//
// The 1000/1001 rates have no whole number of samples per unit; five units share 8008,
// 4004 or 2002 samples in a fixed cadence:
//   8008: 1602, 1601, 1602, 1601, 1602   code 5 by frames
//   4004:  801,  801,  800,  801,  801   code 5 by fields, code 8 by frames
//   2002:  400,  401,  400,  401,  400   code 8 by fields
// A phase (taken modulo 5, so -1 is 4) says with which member a run of five units starts.
// Stateless; safe on any thread.
#pragma once

#include <kzwin/types.h>

#include "KzResolutionInfo.h"

// The number of samples before the frame (or, in scan modes 1 and 2, the field) at
// position. Code 9 uses 48000 * scale / rate samples per frame (0 when rate is 0); a null
// record or another code gives 0.
ULONGLONG KzFramesToAudioSamples(ULONGLONG position, LONGLONG phase, const SKzResolutionInfo* resolution,
                                 ULONGLONG rate, ULONGLONG scale);

// The frame that holds the sample; counts frames only. Code 9 is
// floor(floor(samples * rate / scale) / 48000) (0 when scale is 0); another code gives 0.
ULONGLONG KzAudioSamplesToFrames(ULONGLONG samples, LONGLONG phase, DWORD frameRate, ULONGLONG rate, ULONGLONG scale);

// Rate / scale frames per second; code 9 gives 30 / 1, any unknown code 30000 / 1001.
DWORD KzFrameRateCodeToRate(DWORD frameRate);
DWORD KzFrameRateCodeToScale(DWORD frameRate);
