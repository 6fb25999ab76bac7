// The hardware standard code of a video standard record and its integer-rate flag.
#include "KzkVideoStandard.h"

namespace {

// Wider than 720 and at most 720 lines: the frame rate alone decides.
ULONG LinesUpTo720(ULONG frameRate)
{
    switch (frameRate) {
    case kKzkFrameRate24:
        return 10;
    case kKzkFrameRate25:
        return 9;
    case kKzkFrameRate30:
    case kKzkFrameRate29_97:
        return 7;
    case kKzkFrameRate50:
        return 8;
    case kKzkFrameRate60:
    case kKzkFrameRate59_94:
        return 6;
    default:
        return kKzkStandardCodeDefault;
    }
}

// Wider than 720 and more than 720 lines: frame rate and scan mode.
ULONG LinesAbove720(ULONG frameRate, ULONG scanMode)
{
    const bool progressive = scanMode == kKzkScanProgressive;
    const bool segmented = scanMode == 4 || scanMode == 5;
    // The segmented modes 4 and 5 count as other too, so at 25 and 30 they share a code with modes
    // 1 and 2. Only the 24 and 23.98 case tells them apart, giving segmented 1 and modes 1 and 2
    // the default code.
    const bool other = scanMode == 1 || scanMode == 2 || segmented;
    switch (frameRate) {
    case kKzkFrameRate24:
    case kKzkFrameRate23_98:
        return progressive ? 0 : segmented ? 1 : kKzkStandardCodeDefault;
    case kKzkFrameRate25:
        return progressive ? 2 : other ? 3 : kKzkStandardCodeDefault;
    case kKzkFrameRate30:
    case kKzkFrameRate29_97:
        return progressive ? 4 : other ? 5 : kKzkStandardCodeDefault;
    case kKzkFrameRate60:
    case kKzkFrameRate59_94:
        return progressive ? 12 : kKzkStandardCodeDefault;
    case kKzkFrameRate50:
        return progressive ? 13 : kKzkStandardCodeDefault;
    default:
        return kKzkStandardCodeDefault;
    }
}

}  // namespace

// The width is tested before the height, so a record at most 720 wide never reaches the rate
// tables, however many lines it has. A null record gets the default code.
ULONG KzkGetStandardCode(const SKzResolutionInfo* standard)
{
    if (standard == nullptr)
        return kKzkStandardCodeDefault;
    if (standard->dwWidth <= 720) {
        // Gives 16 to 19 without looking at the frame rate: 576 lines, not progressive, is 16 + 1
        // + 0 = 17, and 480 lines progressive is 16 + 0 + 2 = 18.
        return 16 + (standard->dwHeight > 486 ? 1 : 0) + (standard->dwScanMode == kKzkScanProgressive ? 2 : 0);
    }
    if (standard->dwHeight <= 720)
        return LinesUpTo720(standard->dwFrameRate);
    return LinesAbove720(standard->dwFrameRate, standard->dwScanMode);
}

// Only the three fractional rates give 0, so a null record or an unlisted rate counts as integer.
ULONG KzkIsIntegerRate(const SKzResolutionInfo* standard)
{
    if (standard == nullptr)
        return 1;
    switch (standard->dwFrameRate) {
    case kKzkFrameRate23_98:
    case kKzkFrameRate29_97:
    case kKzkFrameRate59_94:
        return 0;
    default:
        return 1;
    }
}
