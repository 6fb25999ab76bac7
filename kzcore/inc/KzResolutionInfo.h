// The resolution record: the size-prefixed description of a video standard (picture
// size, component depth, aspect ratio, frame rate and scan mode) that the engine, device
// control, timing and timecodes share. Code 0 is invalid in each of the three codes.
#pragma once

#include <cstddef>

#include <kzwin/types.h>

enum EKzAspectRatio : DWORD
{
    keKzAspectRatioInvalid = 0,
    keKzAspectRatio4x3 = 1,
    keKzAspectRatio16x9 = 2,
    keKzAspectRatio2x1 = 3,
};

enum EKzFrameRate : DWORD
{
    keKzFrameRateInvalid = 0,
    keKzFrameRate24 = 1,
    keKzFrameRate23_976 = 2,  // 24000/1001
    keKzFrameRate25 = 3,
    keKzFrameRate30 = 4,
    keKzFrameRate29_97 = 5,  // 30000/1001
    keKzFrameRate50 = 6,
    keKzFrameRate60 = 7,
    keKzFrameRate59_94 = 8,  // 60000/1001
    keKzFrameRateVariable = 9,
};

enum EKzScanMode : DWORD
{
    keKzScanModeInvalid = 0,
    keKzScanModeFirstFieldTop = 1,   // interlaced, first field on the top line
    keKzScanModeSecondFieldTop = 2,  // interlaced, second field on the top line
    keKzScanModeProgressive = 3,
    keKzScanModePsF = 4,  // progressive segmented frame
    keKzScanModeIFF = 5,  // a further frame mode
};

struct SKzResolutionInfo
{
    DWORD dwSize;  // 28
    DWORD dwWidth;  // pixels
    DWORD dwHeight;  // lines
    DWORD dwComponentBitDepth;
    DWORD dwAspectRatio;  // EKzAspectRatio
    DWORD dwFrameRate;  // EKzFrameRate
    DWORD dwScanMode;  // EKzScanMode
};

static_assert(sizeof(SKzResolutionInfo) == 28);
static_assert(offsetof(SKzResolutionInfo, dwWidth) == 4 && offsetof(SKzResolutionInfo, dwHeight) == 8);
static_assert(offsetof(SKzResolutionInfo, dwComponentBitDepth) == 12);
static_assert(offsetof(SKzResolutionInfo, dwAspectRatio) == 16);
static_assert(offsetof(SKzResolutionInfo, dwFrameRate) == 20);
static_assert(offsetof(SKzResolutionInfo, dwScanMode) == 24);
