// The compact 64-bit timecode word, in which the file writer generates timecodes and the
// status blocks of surfaces carry them:
//   0-3 frame units, 4-5 frame tens, 6-9 second units, 10-12 second tens, 13-16 minute
//   units, 17-19 minute tens, 20-23 hour units, 24-25 hour tens, 26 drop-frame flag,
//   27-29 flags carried to bits 7, 15 and 23 of the packed word, 30-63 carried unchanged.
#pragma once

#include <winerror.h>

#include <kzwin/types.h>

// Writes the packed timecode word (digits at bits 0, 8, 16 and 24; compact bits 26 and 27
// at 6 and 7, 28 at 15, 29 at 23, 30 to 63 unchanged). E_POINTER for a null out pointer.
HRESULT KzCompactToPackedTimecode(ULONGLONG compact, ULONGLONG* packed);
