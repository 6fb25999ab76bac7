// The copy of a surface's internal timecode (the custom object the file writer attaches)
// into the timecodes of the surface's status block, which the encoders and the file
// writer read.
#pragma once

#include <cstddef>

#include <IKzSurface.h>
#include <kzwin/types.h>

// The status block of a surface as its timecodes lay it out; each timecode is a compact
// timecode word with a valid byte.
struct SKzTimecodeStatusBlock
{
    DWORD dwSize;  // 64
    DWORD dwReserved;
    ULONGLONG ui64LtcTimeCode;
    BYTE bLtcValid;
    BYTE abPad1[7];
    ULONGLONG ui64VitcTimeCode;
    BYTE bVitcValid;
    BYTE abPad2[7];
    ULONGLONG ui64ThirdTimeCode;
    BYTE bThirdValid;
    BYTE abPad3[15];
};

static_assert(sizeof(SKzTimecodeStatusBlock) == sizeof(SKzSynchroStatusBlock));
static_assert(offsetof(SKzTimecodeStatusBlock, ui64LtcTimeCode) == 8);
static_assert(offsetof(SKzTimecodeStatusBlock, bLtcValid) == 16);
static_assert(offsetof(SKzTimecodeStatusBlock, ui64VitcTimeCode) == 24);
static_assert(offsetof(SKzTimecodeStatusBlock, bVitcValid) == 32);
static_assert(offsetof(SKzTimecodeStatusBlock, ui64ThirdTimeCode) == 40);
static_assert(offsetof(SKzTimecodeStatusBlock, bThirdValid) == 48);

// Reads the surface's status block, takes the record of its internal timecode object
// (a zero record when there is none) and, with T the record's timecode:
//   second and start flags set, or second flag set and neither LTC nor VITC valid:
//     LTC = T, VITC = T, VITC valid and third valid set;
//   second flag set, start flag clear, LTC or VITC valid already: nothing changes;
//   second flag clear: LTC = T and third valid set; the VITC pair stays as it was, so a
//     captured VITC is kept.
// The LTC valid byte and the third timecode are never written. The block is written back
// in every case. Returns the result of GetCustomObject or of the query for
// IKzqInternalTimeCode (KZ_E_NOT_FOUND when none is attached); E_POINTER for a null
// surface. Throws CKzSmartPointerException when the surface does not answer IKzAVContent.
// Read and write are two surface calls: a change of the block by another thread between
// them is overwritten.
HRESULT KzqApplyContentTimecode(IKzSurface* surface);
