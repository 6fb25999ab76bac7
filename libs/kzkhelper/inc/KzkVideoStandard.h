// The 5-bit hardware standard code that every video timing generator of the board is
// programmed with, derived from a video standard record, and the integer-rate flag of
// the genlock reference.
#pragma once

#include <wdm.h>

#include "KzkResourceServer.h"

// Frame rate codes of a video standard record.
constexpr ULONG kKzkFrameRate24 = 1;
constexpr ULONG kKzkFrameRate23_98 = 2;
constexpr ULONG kKzkFrameRate25 = 3;
constexpr ULONG kKzkFrameRate30 = 4;
constexpr ULONG kKzkFrameRate29_97 = 5;
constexpr ULONG kKzkFrameRate50 = 6;
constexpr ULONG kKzkFrameRate60 = 7;
constexpr ULONG kKzkFrameRate59_94 = 8;

// The progressive scan mode; 1 and 2 are interlaced, 4 and 5 segmented frames.
constexpr ULONG kKzkScanProgressive = 3;

// The code of the 486-line interlaced standard, which every unsupported record yields.
constexpr ULONG kKzkStandardCodeDefault = 16;

// The hardware code of a standard:
//   width <= 720: 16 + (1 when height > 486) + (2 when progressive);
//   wider, height <= 720: by frame rate 1 -> 10, 3 -> 9, 4/5 -> 7, 6 -> 8, 7/8 -> 6;
//   wider, height > 720: 1/2 -> 0 progressive, 1 segmented (scan 4, 5); 3 -> 2 progressive,
//   3 otherwise; 4/5 -> 4 progressive, 5 otherwise; 7/8 -> 12 and 6 -> 13 progressive only.
// Every other combination (and a null record) gives 16. Codes 11, 14 and 15 never occur.
ULONG KzkGetStandardCode(const SKzResolutionInfo* standard);

// 1 unless the frame rate code is 2, 5 or 8 (the rates of 1000/1001); a null record gives 1.
ULONG KzkIsIntegerRate(const SKzResolutionInfo* standard);
