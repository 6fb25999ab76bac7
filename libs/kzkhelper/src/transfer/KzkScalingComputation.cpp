// The scaling words between a source and a destination rectangle, and the sizes of the
// surface formats that the transfer services program.
#include "KzkVideoTransfer.h"

namespace {

bool IsFrame(const SKzkSurfaceBufferDescription* surface)
{
    return surface->polarity == kKzkPolarityFrame;
}

// A rectangle with lines and pixels, its ends after its starts.
bool HasExtent(const SKzkScaleRectangle* rectangle)
{
    // Equal ends fail too, so the counts that ComputeScaling divides by are at least 1 and a
    // reversed pair can't become a huge one.
    return rectangle->endLine > rectangle->firstLine && rectangle->endPixel > rectangle->firstPixel;
}

// The vertical phase of an enlargement, where the factor is above 1.
ULONG EnlargementPhase(ULONG kind, const SKzkSurfaceBufferDescription* source,
                       const SKzkSurfaceBufferDescription* destination, ULONG step)
{
    // The step of an enlargement is below 0x80000, so the subtractions here don't wrap. With a
    // step of 0x40000, kind 2 gives a destination field with fieldFlag 0 a phase of 0x60000.
    if (kind == 2)
        return IsFrame(destination) || destination->fieldFlag != 0 ? 0 : 0x80000u - step / 2;
    if ((kind == 3 || kind == 4) && IsFrame(source) && IsFrame(destination))
        return 0;
    const bool sameFields = (source->fieldFlag != 0) == (destination->fieldFlag != 0);
    // With a step of 0x40000, a source field with fieldFlag set gets 0x40000 here. Where the flags
    // differ and the destination is a field, the choice below turns round and fieldFlag 0 gets the
    // offset.
    if (sameFields || IsFrame(destination))
        return source->fieldFlag != 0 && !IsFrame(source) ? 0x80000u - step : 0;
    return source->fieldFlag == 0 ? 0x80000u - step : 0;
}

// The vertical phase of a reduction or an equal height, with the factor f.
ULONG ReductionPhase(ULONG kind, const SKzkSurfaceBufferDescription* source,
                     const SKzkSurfaceBufferDescription* destination, ULONGLONG f, ULONGLONG sourceLines,
                     ULONGLONG destinationLines)
{
    if (kind == 2)
        return static_cast<ULONG>(!IsFrame(destination) && destination->fieldFlag == 0 ? f / 2 : f);
    const bool sourceField = source->fieldFlag != 0;
    const bool destinationField = destination->fieldFlag != 0;
    // f can be 0x10000, whose square needs 33 bits, so the product is taken in 64. An f of 0x8000
    // gives 0x4000 for fieldFlag 0.
    if (sourceField != destinationField && !IsFrame(source))
        return static_cast<ULONG>(!sourceField ? (f * f) >> 16 : f);
    if ((sourceField && !IsFrame(source)) || (IsFrame(source) && !IsFrame(destination) && destinationField)) {
        // This comes to about (1 + f) / 2. From 1080 to 540 lines the ratio is 0x20000, half is
        // 0x18000 and the phase 0xC000. The line count that ComputeScaling raises by one doesn't
        // get here, as that case returns above.
        const ULONGLONG half = ((sourceLines << 16) / destinationLines + 0x10000u) / 2;
        return static_cast<ULONG>((half * f) >> 16);
    }
    return static_cast<ULONG>(f);
}

}  // namespace

// Factors are destination over source with 0x10000 for 1.0; steps are source distance per
// destination pixel or line, with 0x80000 for one. A vertical reduction leaves verticalStep
// cleared. A vertical failure leaves the horizontal results stored, so the status decides whether
// scaling can be used.
NTSTATUS ComputeScaling(ULONG kind, const SKzkSurfaceBufferDescription* source, const SKzkScaleRectangle* sourceRectangle,
                        const SKzkSurfaceBufferDescription* destination,
                        const SKzkScaleRectangle* destinationRectangle, SKzkScaling* scaling)
{
    if (source == nullptr || sourceRectangle == nullptr || destination == nullptr || destinationRectangle == nullptr ||
        scaling == nullptr)
        return STATUS_INVALID_PARAMETER;
    *scaling = SKzkScaling{};
    // Every extent is checked before anything is divided by it.
    if (!HasExtent(sourceRectangle) || !HasExtent(destinationRectangle))
        return kKzkStatusInvalidRectangle;

    const ULONGLONG sourceWidth = sourceRectangle->endPixel - sourceRectangle->firstPixel;
    const ULONGLONG destinationWidth = destinationRectangle->endPixel - destinationRectangle->firstPixel;
    const ULONGLONG s = sourceWidth > 1 ? sourceWidth - 1 : 1;
    const ULONGLONG d = destinationWidth > 1 ? destinationWidth - 1 : 1;
    ULONGLONG horizontalFactor = 0;
    ULONGLONG horizontalStep = 0;
    if (d > s) {
        // Widths of 3 and 5 give s = 2 and d = 4: r is 0x40000, the factor 0x20000 (2.0) and the
        // step 0x3FFFF.
        const ULONGLONG r = (s << 19) / d;
        // A ratio too large for the step's precision.
        if (r == 0)
            return kKzkStatusInvalidHzScalingFactor;
        horizontalFactor = ((1ull << 48) / r) >> 13;
        horizontalStep = r - 1;
    } else {
        // Adding 1 keeps the factor from being zero in the division below. Equal widths give a
        // factor of 0x10001 and a step of 0x7FFF8.
        horizontalFactor = (d << 16) / s + 1;
        horizontalStep = ((1ull << 48) / horizontalFactor) >> 13;
    }
    // Kinds 2 to 4 stop at 4.0. Other kinds stop at 8.0, but a full width ratio of 8 passes: 240
    // to 1920 pixels is measured as 1919 / 239, a little over 8.0.
    if (kind >= 2 && kind <= 4) {
        if (horizontalFactor > 0x40000)
            return kKzkStatusInvalidHzScalingFactor;
    } else if (horizontalFactor > 0x80000 && (destinationWidth << 16) / sourceWidth != 0x80000) {
        return kKzkStatusInvalidHzScalingFactor;
    }
    scaling->horizontalFactor = static_cast<ULONG>(horizontalFactor);
    scaling->horizontalStep = static_cast<ULONG>(horizontalStep);

    const ULONGLONG sourceLines = sourceRectangle->endLine - sourceRectangle->firstLine;
    ULONGLONG destinationLines = destinationRectangle->endLine - destinationRectangle->firstLine;
    ULONGLONG verticalFactor = 0;
    if (sourceLines >= destinationLines) {
        // The extra line needs more source than destination lines, so the factor can't pass 1.0.
        // From 540 to 270 lines the count becomes 271 and the factor 0x8079.
        if (kind == 1 && (source->fieldFlag != 0) != (destination->fieldFlag != 0) && !IsFrame(source) &&
            sourceLines > destinationLines)
            destinationLines += 1;
        verticalFactor = (destinationLines << 16) / sourceLines;
        if (verticalFactor > 0x10000)
            return kKzkStatusInvalidVtScalingFactor;
    } else {
        // One source line has no step between lines to spread over the destination.
        if (sourceLines < 2)
            return kKzkStatusInvalidRectangle;
        // r has eight more fraction bits than the step, so the factor loses less to rounding. From
        // 3 to 5 lines the step is 0x40000 and the factor 0x20000.
        const ULONGLONG r = ((sourceLines - 1) << 27) / (destinationLines - 1);
        if (r == 0)
            return kKzkStatusInvalidVtScalingFactor;
        const ULONGLONG step = r >> 8;
        verticalFactor = (1ull << 43) / r;
        scaling->verticalStep = static_cast<ULONG>(step);
        // A tiny enlargement, such as 100000 to 100001 lines, rounds down to 0x10000. It keeps its
        // step but takes its phase from ReductionPhase.
        if (verticalFactor > 0x10000) {
            scaling->verticalFactor = static_cast<ULONG>(verticalFactor);
            scaling->verticalPhase = EnlargementPhase(kind, source, destination, static_cast<ULONG>(step));
            return STATUS_SUCCESS;
        }
    }
    scaling->verticalFactor = static_cast<ULONG>(verticalFactor);
    scaling->verticalPhase = ReductionPhase(kind, source, destination, verticalFactor, sourceLines, destinationLines);
    return STATUS_SUCCESS;
}

ULONG KzkSourceUnitsPerLine(const SKzkSurfaceBufferDescription* source)
{
    const ULONG p = source->sourcePitch;
    const bool tenBits = source->componentBitCount == 10;
    // Results round down to whole units. V210 holds 6 in 16 bytes, so a pitch of 5120 gives 1920;
    // the product is 64 bits wide because 6 times the pitch can pass 32. Formats not listed count
    // as YUYV.
    switch (source->format) {
    case keKzkFormatYUAYVA4224:
        return tenBits ? p / 4 : p / 3;
    case keKzkFormatBGRAGraphic:
    case keKzkFormatBGRAVideo:
        return p / 4;
    case keKzkFormatV210:
        return static_cast<ULONG>(6ull * p / 16);
    case keKzkFormat2VUY:
        return p / 2;
    case keKzkFormatYUYV422:
    default:
        return tenBits ? static_cast<ULONG>(2ull * p / 5) : p / 2;
    }
}

ULONG KzkDestinationRunBytes(const SKzkSurfaceBufferDescription* destination, ULONG pixels)
{
    const ULONGLONG n = pixels;
    const bool tenBits = destination->componentBitCount == 10;
    // Multiplying before dividing keeps part groups until the end: 1920 V210 pixels take 5120
    // bytes, and 3 ten-bit YUYV pixels round down to 7. Formats not listed take 4 bytes a pixel,
    // unlike the fallback above.
    switch (destination->format) {
    case keKzkFormatYUYV422:
        return static_cast<ULONG>(tenBits ? n * 5 / 2 : n * 4 / 2);
    case keKzkFormatYUAYVA4224:
        return static_cast<ULONG>(tenBits ? n * 8 / 2 : n * 6 / 2);
    case keKzkFormatV210:
        return static_cast<ULONG>(n * 16 / 6);
    case keKzkFormat2VUY:
        return static_cast<ULONG>(n * 4 / 2);
    default:
        return static_cast<ULONG>(n * 8 / 2);
    }
}
