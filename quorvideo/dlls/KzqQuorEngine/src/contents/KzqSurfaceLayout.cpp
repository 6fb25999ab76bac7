/*
 * Turns a surface's dimensions and format into byte counts, and a finished buffer into the part of
 * it that a caller sees. The layout functions sort a format into pixel groups, a fixed size or
 * neither, and the user-buffer size reuses that result to refuse what has no layout. The field
 * view starts from a real buffer's address and pitch instead: it picks the field first and then
 * places the window in it. No state is kept between calls, and the arithmetic runs in 64 bits
 * before it is narrowed into 32-bit fields.
 */
#include "contents/KzqSurfaceLayout.h"

#include <KzResultCodes.h>

namespace {

constexpr ULONGLONG KZQ_MAX_32 = 0xFFFFFFFFull;

// A format whose rows are made of pixel groups.
struct SKzqGroupLayout
{
    ULONG ulPixelsPerGroup;
    ULONG ulBytesPerGroup;
    // In pixels. The width is rounded up to it before the pitch is counted, and graphic locations
    // put 32 in its place.
    ULONG ulGranularity;
    bool bAlignedPitch;  // padded to 128 bytes in the locations that align
    ULONG ulWidthMultiple;  // the width must be a multiple of it (1: any)
};

enum class EKzqFormatClass
{
    Grouped,
    Fixed,
    Unsupported,
};

// Fills group only when it returns Grouped. The bit count is part of the choice for grouped
// formats, so format 5 passes at 8 and 10 bits but not at 16; fixed formats ignore it.
EKzqFormatClass ClassifyFormat(ULONG format, ULONG bits, SKzqGroupLayout* group)
{
    auto grouped = [group](ULONG ppg, ULONG bpg, ULONG granularity, bool aligned, ULONG widthMultiple) {
        *group = SKzqGroupLayout{ppg, bpg, granularity, aligned, widthMultiple};
        return EKzqFormatClass::Grouped;
    };
    switch (format) {
    case 1:
    case 3:
    case 33:
    case 38:
    case 39:
        if (bits == 8)
            return grouped(1, 4, 1, false, 1);
        break;
    case 2:
    case 4:
        if (bits == 8)
            return grouped(1, 3, 1, false, 1);
        break;
    case 5:
        if (bits == 8)
            return grouped(2, 4, 16, true, 1);
        // The one entry with a width rule: 16 pixels share 40 bytes, so a width of 1920 passes and
        // 1912 is refused later.
        if (bits == 10)
            return grouped(16, 40, 16, true, 16);
        break;
    case 6:
        if (bits == 8)
            return grouped(8, 24, 16, true, 1);
        if (bits == 10)
            return grouped(1, 4, 16, true, 1);
        break;
    case 7:
        if (bits == 8)
            return grouped(1, 1, 1, false, 1);
        if (bits == 16)
            return grouped(1, 2, 1, false, 1);
        break;
    case 37:
        if (bits == 8)
            return grouped(1, 2, 1, false, 1);
        break;
    case 51:
        if (bits == 10)
            return grouped(1, 4, 1, false, 1);
        break;
    case 53:
        if (bits == 10)
            return grouped(6, 16, 6, true, 1);
        break;
    case 54:
        if (bits == 8)
            return grouped(2, 4, 16, true, 1);
        break;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 41:
    case 42:
    case 55:
        return EKzqFormatClass::Fixed;
    default:
        break;
    }
    return EKzqFormatClass::Unsupported;
}

// The size of a fixed format; 0 when the format does not allow these dimensions.
ULONG FixedImageSize(ULONG format, ULONG width, ULONG height, ULONG fixedSize)
{
    const bool ntsc = height == 480 || height == 486;
    const bool pal = height == 576;
    switch (format) {
    case 11:
        return width == 720 && ntsc ? 120000 : 0;
    case 12:
        return width == 720 && pal ? 144000 : 0;
    case 13:
        return width != 720 ? 0 : ntsc ? 120000 : pal ? 144000 : 0;
    case 14:
        return width != 720 ? 0 : ntsc ? 240000 : pal ? 288000 : 0;
    // From here to format 42 the size does not depend on the dimensions, so no width or height is
    // refused.
    case 15:
        return 480000;
    case 16:
        return 576000;
    case 17:
    case 18:
        return 240000;
    case 41:
    case 42:
        return 288000;
    case 55:
        return fixedSize;
    default:
        return 0;
    }
}

// The multiple must not be 0. RoundUp(1440, 128) gives 1536 and DivideUp(1280, 6) gives 214.
ULONGLONG RoundUp(ULONGLONG value, ULONGLONG multiple) { return (value + multiple - 1) / multiple * multiple; }
ULONGLONG DivideUp(ULONGLONG value, ULONGLONG divisor) { return (value + divisor - 1) / divisor; }

bool AlignsPitch(ULONG location) { return location == keKzMemoryHost || location == keKzMemoryUser; }

bool IsGraphicLocation(ULONG location)
{
    return (location >= keKzMemoryGraphic1 && location <= keKzMemoryGraphic3) ||
           (location >= keKzMemoryGraphicDX1 && location <= keKzMemoryGraphicDX3);
}

} // namespace

HRESULT KzqComputeSurfaceLayout(ULONG width, ULONG height, ULONG componentBitCount, ULONG surfaceFormat,
                                ULONG memoryLocation, ULONG fixedSize, SKzqSurfaceLayout* layout)
{
    if (layout == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *layout = SKzqSurfaceLayout{};
    if (surfaceFormat < 1 || surfaceFormat > 56)
        return KZ_E_NOT_SUPPORTED;
    SKzqGroupLayout group{};
    switch (ClassifyFormat(surfaceFormat, componentBitCount, &group)) {
    case EKzqFormatClass::Unsupported:
        return KZ_E_NOT_SUPPORTED;
    case EKzqFormatClass::Fixed: {
        const ULONG size = FixedImageSize(surfaceFormat, width, height, fixedSize);
        // A size of 0 means refusal, except for format 55, where it is the caller's own number and
        // may be 0.
        if (size == 0 && surfaceFormat != keKzqFormatTransportStream)
            return KZ_E_NOT_SUPPORTED;
        layout->bFixed = true;
        layout->ulImageSize = size;
        // A height of 0 leaves no rows to divide the size into.
        layout->ulRowLength = layout->ulPitch = height != 0 ? size / height : 0;
        return S_OK;
    }
    case EKzqFormatClass::Grouped:
        break;
    }
    // A width of 0 passes this test and ends in a layout with zero sizes and S_OK.
    if (width % group.ulWidthMultiple != 0)
        return KZ_E_NOT_SUPPORTED;

    // Host and user memory may pad the pitch to 128 bytes, graphic memory widens the granularity
    // to 32 pixels, and any other location keeps the format's granularity without padding.
    ULONG granularity = group.ulGranularity;
    bool alignPitch = false;
    if (AlignsPitch(memoryLocation))
        alignPitch = group.bAlignedPitch;
    else if (IsGraphicLocation(memoryLocation))
        granularity = 32;

    // Format 53 at 1280 pixels needs 214 groups of 16 bytes, 3424 in all; dividing downwards would
    // give 213 groups and lose the last pixels. In host memory its pitch then grows to 3456.
    const ULONGLONG rowLength = DivideUp(width, group.ulPixelsPerGroup) * group.ulBytesPerGroup;
    // Rounded up, so that the pitch never falls short of the row when the granularity is not
    // a multiple of the group.
    ULONGLONG pitch = DivideUp(RoundUp(width, granularity), group.ulPixelsPerGroup) * group.ulBytesPerGroup;
    if (alignPitch)
        pitch = RoundUp(pitch, KZQ_HOST_PITCH_ALIGNMENT);
    const ULONGLONG imageSize = pitch * height;
    // The pitch test also protects the size test: pitch x height can only wrap in 64 bits when the
    // pitch alone is above 32 bits. On refusal the layout stays zeroed.
    if (rowLength > KZQ_MAX_32 || pitch > KZQ_MAX_32 || imageSize > KZQ_MAX_32)
        return KZ_E_INVALID_PARAMETER;

    layout->bFixed = false;
    layout->ulPixelsPerGroup = group.ulPixelsPerGroup;
    layout->ulBytesPerGroup = group.ulBytesPerGroup;
    layout->ulGranularity = granularity;
    layout->ulRowLength = static_cast<ULONG>(rowLength);
    layout->ulPitch = static_cast<ULONG>(pitch);
    layout->ulImageSize = static_cast<ULONG>(imageSize);
    return S_OK;
}

// ClassifyFormat has no case for these numbers, so asking for their layout would end in
// KZ_E_NOT_SUPPORTED.
bool KzqIsLayoutFreeUserFormat(ULONG f)
{
    return (f >= 19 && f <= 27) || (f >= 30 && f <= 32) || f == 35 || f == 36 || (f >= 43 && f <= 49) || f == 56;
}

HRESULT KzqRequiredUserBufferSize(ULONG width, ULONG height, ULONG pitch, ULONG componentBitCount, ULONG surfaceFormat,
                                  ULONGLONG* required)
{
    if (required == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *required = 0;
    // Format 29 is taken from callers as it comes, like the layout-free ones.
    if (KzqIsLayoutFreeUserFormat(surfaceFormat) || surfaceFormat == 29)
        return S_OK;
    // The layout serves to check format, bit count and width; for grouped formats the size comes
    // from the caller's own pitch, so 1600 x 576 needs 921600 bytes even where the layout's pitch
    // is 1536. The fixed size passed is 0, which makes the result for format 55 0 too.
    SKzqSurfaceLayout layout{};
    const HRESULT hr =
        KzqComputeSurfaceLayout(width, height, componentBitCount, surfaceFormat, keKzMemoryUser, 0, &layout);
    if (FAILED(hr))
        return hr;
    *required = layout.bFixed ? layout.ulImageSize : static_cast<ULONGLONG>(pitch) * height;
    return S_OK;
}

BYTE KzqTopLineFlag(ULONG scanMode, ULONG polarity)
{
    if (scanMode == 1 && polarity == 2)
        return 0;
    if (scanMode == 2 && polarity == 1)
        return 0;
    if ((scanMode == 3 || scanMode == 4) && polarity == 2)
        return 0;
    // Polarities 3 to 5 match none of the tests, so a frame has the flag set in every scan mode.
    return 1;
}

BYTE KzqAlignedFlag(ULONGLONG address, ULONG pitch, ULONG surfaceFormat)
{
    if ((surfaceFormat >= 1 && surfaceFormat <= 4) || surfaceFormat == 38 || surfaceFormat == 51)
        return address % 16 == 0 ? 1 : 0;
    if (address % KZQ_HOST_PITCH_ALIGNMENT != 0)
        return 0;
    // Tests where the second row starts. Masking the pitch loses nothing, as 256 is a multiple of
    // 128: a pitch of 1536 passes, 1440 leaves 32 bytes over and fails.
    if (surfaceFormat == 5 || surfaceFormat == 6)
        return (address + (pitch & 0xFF)) % KZQ_HOST_PITCH_ALIGNMENT == 0 ? 1 : 0;
    return 1;
}

// Works on 64-bit copies of raw and writes view only at the end, so a failed call leaves view as
// it was.
HRESULT KzqComputeFieldView(const SKzSurfaceBufferInfo& raw, const SKzqFieldViewSettings& settings,
                            const SKzqSurfaceRegion& region, SKzqFieldView* view)
{
    if (view == nullptr)
        return KZ_E_INVALID_PARAMETER;
    const ULONG p = settings.ulCreationPolarity;
    const ULONG q = settings.ulPolarity;
    const bool qField = q == 1 || q == 2;
    const bool qFrame = q == 3 || q == 4;

    ULONGLONG address = raw.ui64Address;
    ULONGLONG pitch = raw.ulPitch;
    ULONGLONG height = raw.ulHeight;
    ULONGLONG width = raw.ulWidth;
    ULONGLONG rowLength = settings.ulRowLength;
    // A region's lines count in frame lines and are halved into one field.
    bool halveRegion = false;
    bool startsFirst = true;

    switch (p) {
    case 1:
    case 2:
        if (!qField)
            return KZ_E_NOT_SUPPORTED;
        break;
    case 3:
    case 4:
        // The fields alternate line by line. With a pitch of 7680 and 1080 lines, one field is 540
        // lines at a pitch of 15360, and the other starts 7680 bytes later.
        if (qField) {
            startsFirst = settings.bTopLine != 0 ? settings.ulImageOrigin == 1 : settings.ulImageOrigin == 2;
            if (!startsFirst)
                address += pitch;
            pitch *= 2;
            height /= 2;
            halveRegion = true;
        } else if (!qFrame) {
            return KZ_E_NOT_SUPPORTED;
        }
        break;
    case 5:
        if (q == 1) {
            height /= 2;
            halveRegion = true;
        } else if (q == 2) {
            address += pitch * (height / 2);
            height /= 2;
            startsFirst = false;
            halveRegion = true;
        } else if (q != 5) {
            return KZ_E_NOT_SUPPORTED;
        }
        break;
    default:
        return KZ_E_NOT_SUPPORTED;
    }
    if (pitch > KZQ_MAX_32)
        return KZ_E_INVALID_PARAMETER;

    if (region.bSet) {
        const ULONGLONG y = static_cast<ULONGLONG>(region.lOriginY < 0 ? 0 : region.lOriginY);
        ULONGLONG lines = y;
        ULONGLONG regionHeight = region.ulHeight;
        if (halveRegion) {
            // The first line at or below y that belongs to this field.
            lines = startsFirst ? (y + 1) / 2 : y / 2;
            const bool parityAgrees = (y % 2) == (startsFirst ? 0u : 1u);
            regionHeight = (region.ulHeight % 2 != 0 && !parityAgrees) ? region.ulHeight / 2
                                                                        : (region.ulHeight + 1ull) / 2;
        }
        address += region.ulOffset + pitch * lines;
        height = regionHeight;
        width = region.ulWidth;
        rowLength = region.ulRowLength;
        // A window must lie inside the buffer: a field window given in field lines is
        // doubled into frame lines and could reach past the end.
        if (height != 0) {
            // The last row counts with its own bytes, not a full pitch, so a window may end
            // exactly at the buffer's end. A height of 0 is kept out because height - 1 would
            // wrap.
            const ULONGLONG end = raw.ui64Address + raw.ulImageSize;
            if (address + (height - 1) * pitch + rowLength > end)
                return KZ_E_INCOMPATIBLE_HEIGHT;
        }
    }

    // The whole buffer keeps its own size (its bytes need not follow a layout); a part of it
    // reaches at most to the end of the buffer.
    ULONGLONG span = raw.ulImageSize;
    if (halveRegion || region.bSet) {
        const ULONGLONG bufferEnd = raw.ui64Address + raw.ulImageSize;
        const ULONGLONG remaining = address < bufferEnd ? bufferEnd - address : 0;
        // For the second of two alternating fields, pitch x height equals the whole buffer while
        // the start is one line in, so the span is cut by that line.
        span = pitch * height;
        if (span > remaining)
            span = remaining;
    }

    view->ulWidth = static_cast<ULONG>(width);
    view->ulHeight = static_cast<ULONG>(height);
    view->ulPitch = static_cast<ULONG>(pitch);
    view->ulRowLength = static_cast<ULONG>(rowLength);
    view->ulImageSize = static_cast<ULONG>(span);
    view->ui64Address = address;
    return S_OK;
}
