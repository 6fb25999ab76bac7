// Timecodes of the frame-rate codes 1 to 8: a frame count becomes hours, minutes, seconds
// and frames, with drop-frame counting for the 1000/1001 rates 30000/1001 (two labels
// per minute) and 60000/1001 (four), except in every tenth minute; and a timecode becomes
// the packed 32-bit BCD word of ancillary data and timecode tracks.
//
//   code  counts at  drops/min  packed frame base  fractional flag
//   1     24         0          24                 no
//   2     24         0          24                 yes
//   3     25         0          25                 no
//   4     30         0          30                 no
//   5     30         2          30                 yes
//   6     50         0          25                 no
//   7     60         0          30                 no
//   8     60         4          30                 yes
//
// Codes 6, 7 and 8 are the high-rate codes; in the frame-based scan modes 3 and 4 their
// frames may be halved to the packed word's frame base. An object is used by one thread.
#pragma once

#include <winerror.h>

#include "KzResolutionInfo.h"

// One timecode, fields in this order.
struct SKzTimecodeValue
{
    ULONGLONG ullFrames;
    ULONGLONG ullSeconds;
    ULONGLONG ullMinutes;
    ULONGLONG ullHours;
};

static_assert(sizeof(SKzTimecodeValue) == 32);

class CKzTimecode
{
public:
    // Every field 0.
    CKzTimecode();

    // Converts the frame count at the record's frame-rate code into the computed timecode
    // and copies it to the current one; counts wrap at 24 hours. Drop-frame counting is
    // used (and the drop-frame active flag set) for codes 5 and 8 unless disabled. With
    // halve set, a high-rate code and scan mode 3 or 4, the frames of both copies are
    // halved. E_FAIL for a code outside 1 to 8 and E_POINTER for a null record; the
    // object is unchanged then.
    HRESULT SetFromFrameCount(const SKzResolutionInfo* resolution, ULONGLONG frameCount, bool halve);

    // Packs the current timecode into *packed (bits 32 to 63 cleared):
    //   0-3 frame units, 4-5 frame tens, 6 drop-frame active flag, 8-11 second units,
    //   12-14 second tens, 15 set except for code 8, 16-19 minute units, 20-22 minute
    //   tens, 24-27 hour units, 28-29 hour tens.
    // The drop-frame active flag becomes the code's fractional flag (0 when drop frame is
    // disabled). In scan modes 3 and 4 a high-rate code packs the mean of the current
    // frames and the frames (below 30, else 0) of secondFrameCount converted without
    // halving. Frames at or above the frame base carry one second into the current
    // timecode (seconds, minutes, hours; hours wrap at 24) and pack modulo the base; the
    // current frames stay. An unknown code packs with base 30 and no fractional flag.
    // E_POINTER for a null record or word, with nothing changed.
    HRESULT GetPackedTimecode(const SKzResolutionInfo* resolution, ULONGLONG secondFrameCount, ULONGLONG* packed);

    // The current timecode, and the result of the last conversion it was copied from.
    const SKzTimecodeValue& GetCurrent() const { return m_sCurrent; }
    const SKzTimecodeValue& GetComputed() const { return m_sComputed; }
    // Replaces the current timecode; E_INVALIDARG (nothing changed) unless hours < 24,
    // minutes < 60, seconds < 60 and frames < 60.
    HRESULT SetCurrent(const SKzTimecodeValue& value);

    // When disabled, conversions never use drop-frame counting.
    void SetDropFrameDisabled(bool disabled) { m_bDropFrameDisabled = disabled ? 1 : 0; }
    bool IsDropFrameDisabled() const { return m_bDropFrameDisabled != 0; }
    // Set by a conversion that used drop-frame counting; packing sets it to the code's
    // fractional flag.
    bool IsDropFrameActive() const { return m_bDropFrameActive != 0; }

private:
    SKzTimecodeValue m_sCurrent;
    SKzTimecodeValue m_sComputed;
    [[maybe_unused]] BYTE m_byReserved;  // used by other operations of the class
    BYTE m_bDropFrameDisabled;
    BYTE m_bDropFrameActive;
};

static_assert(sizeof(CKzTimecode) == 72);
