// The board scaler: the named transfer controller that computes its scaling words from
// the two rectangles of a request.
#include "KzkVideoTransfer.h"

#include "KzkChip.h"

namespace {

// Keeps a start address within 30 bits after the offset of the first pixel is added.
constexpr ULONG kAddressMask = 0x3FFFFFFFu;

// The source's format code of the command word and whether it is a video format.
bool SourceCode(ULONG format, ULONG* code, bool* video)
{
    *video = true;
    // Both BGRA formats share code 7 and differ only in the video flag, which Scale turns into a
    // command bit of its own. For an unknown format the code is left unset, so the result must be
    // checked first.
    switch (format) {
    case keKzkFormatYUYV422:
        *code = 0;
        return true;
    case keKzkFormatYUAYVA4224:
        *code = 4;
        return true;
    case keKzkFormatBGRAGraphic:
        *code = 7;
        *video = false;
        return true;
    case keKzkFormatBGRAVideo:
        *code = 7;
        return true;
    case keKzkFormatV210:
    case keKzkFormat2VUY:
        *code = 1;
        return true;
    default:
        return false;
    }
}

// The destination's format code of the control word: the source's code of the same
// format; false for a format without one (the graphics formats are sources only).
bool DestinationCode(ULONG format, ULONG* code)
{
    // Required by SourceCode and then dropped; the destination has no use for it.
    bool video = true;
    return format != keKzkFormatBGRAGraphic && format != keKzkFormatBGRAVideo && SourceCode(format, code, &video);
}

// Keeps 19 bits and sets the top bit for factors above 0x10000: 0x18000 becomes 0x80018000, while
// 0x10000 and 0x8000 stay as they are.
ULONG FactorWord(ULONG factor)
{
    return (factor & 0x7FFFFu) | (factor > 0x10000 ? 0x80000000u : 0);
}

bool IsFrame(const SKzkSurfaceBufferDescription& surface)
{
    return surface.polarity == kKzkPolarityFrame;
}

}  // namespace

CKzkBoardScaler::CKzkBoardScaler(CKzkDebugManager* manager, EKzkBusBuild build)
    : CKzkNamedTransferController(manager, "BScaler", build), m_scalerDebug(manager, "EnScaler")
{
}

CKzkBoardScaler::~CKzkBoardScaler() = default;

// Adds the destination line register to those the base class stores and fixes both alignments at
// 32 bytes. The unnamed parameters are ignored.
NTSTATUS CKzkBoardScaler::Initialize(CKzkRegister* destinationAddress, CKzkRegister* destinationControl,
                                     CKzkRegister* destinationLines, CKzkRegister* sourceAddress, CKzkRegister* pairA,
                                     CKzkRegister* command, CKzkRegister* sourceSpan, CKzkRegister* sourceGeometry,
                                     CKzkRegister* pairB, CKzkRegister* horizontalFactor,
                                     CKzkRegister* verticalFactor, CKzkRegister* horizontalStep,
                                     CKzkRegister* verticalPhase, CKzkRegister* verticalStep, ULONG, ULONG, ULONG,
                                     ULONG, ULONG, const SKzkCounterSource* counter)
{
    m_registers[keKzkVtDestinationLines] = destinationLines;
    // Left null, so Scale skips its extra word unless SetRegister supplies a register afterwards.
    m_registers[keKzkVtExtra] = nullptr;
    return CKzkNamedTransferController::Initialize(destinationAddress, destinationControl, sourceAddress, pairA,
                                                   command, sourceSpan, sourceGeometry, pairB, horizontalFactor,
                                                   verticalFactor, horizontalStep, verticalPhase, verticalStep, 32, 0,
                                                   32, 0, counter);
}

// Builds a local request of kind 1. PlaceRectangle may move a rectangle's first line, and this way
// the change stays in the copy and the caller's const rectangles are kept.
NTSTATUS CKzkBoardScaler::ScaleSurfaces(const SKzkSurfaceBufferDescription* source,
                                        const SKzkScaleRectangle* sourceRectangle,
                                        const SKzkSurfaceBufferDescription* destination,
                                        const SKzkScaleRectangle* destinationRectangle)
{
    if (source == nullptr || sourceRectangle == nullptr || destination == nullptr || destinationRectangle == nullptr)
        return STATUS_INVALID_PARAMETER;
    SKzkScaleRequest request{};
    request.size = sizeof(request);
    request.source = *source;
    request.destination = *destination;
    request.sourceRectangle = *sourceRectangle;
    request.destinationRectangle = *destinationRectangle;
    request.filterTaps = 20;
    request.extraMode = 1;
    request.frameRequest = 1;
    return Scale(&request, 1);
}

// Picks the kind: 2 for a field request, which takes precedence, 4 when frameRequest is 2, and 3
// otherwise. The request is passed on itself, so its rectangles can come back with a later first
// line.
NTSTATUS CKzkBoardScaler::ScaleRequest(SKzkScaleRequest* request)
{
    if (request == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (request->fieldRequest != 0)
        return Scale(request, 2);
    return Scale(request, request->frameRequest == 2 ? 4 : 3);
}

// Works in two phases: all words are computed and checked first, and the registers are written
// only after that. A request that fails has therefore programmed nothing, though its rectangles
// may already have been moved for alignment.
NTSTATUS CKzkBoardScaler::Scale(SKzkScaleRequest* request, ULONG kind)
{
    if (request == nullptr)
        return STATUS_INVALID_PARAMETER;
    static const ULONG kNeeded[] = {keKzkVtDestinationAddress, keKzkVtDestinationControl, keKzkVtDestinationLines,
                                    keKzkVtSourceAddress,      keKzkVtCommand,            keKzkVtSourceSpan,
                                    keKzkVtSourceGeometry,     keKzkVtHorizontalFactor,   keKzkVtVerticalFactor,
                                    keKzkVtHorizontalStep,     keKzkVtVerticalPhase,      keKzkVtVerticalStep};
    // The two pair registers and the extra register are not demanded here, because their writes
    // check for null.
    if (!HasRegisters(kNeeded, sizeof(kNeeded) / sizeof(kNeeded[0])))
        return STATUS_DEVICE_NOT_READY;
    const SKzkSurfaceBufferDescription& source = request->source;
    const SKzkSurfaceBufferDescription& destination = request->destination;

    // A frame request scales into the whole frame that the destination field belongs to.
    SKzkSurfaceBufferDescription destinationCopy = destination;
    // Copies, so that the doubling below affects the scaling and the line count while the start
    // address still comes from the field's own rectangle.
    SKzkScaleRectangle rectangleCopy = request->destinationRectangle;
    // Lines of a field become lines of the frame: 10 to 250 turns into 20 to 500, and the height
    // doubles with them.
    if (kind == 4) {
        if (destination.polarity != 1 && destination.polarity != 2)
            return STATUS_INVALID_PARAMETER;
        destinationCopy.polarity = kKzkPolarityFrame;
        destinationCopy.fieldFlag = 0;
        destinationCopy.height *= 2;
        rectangleCopy.firstLine *= 2;
        rectangleCopy.endLine *= 2;
    }
    SKzkScaling scaling{};
    // Runs before PlaceRectangle, so the factors come from the rectangles as requested and not
    // from ones shortened for alignment.
    NTSTATUS status = ComputeScaling(kind, &source, &request->sourceRectangle, &destinationCopy, &rectangleCopy,
                                     &scaling);
    if (!NT_SUCCESS(status))
        return status;

    // Mode 2 gives 0x200. Mode 3 carries a value limited to 15 in its low bits: 20 gives 0x30F.
    ULONG extra = 0;
    if (request->extraMode == 2)
        extra = 0x200;
    else if (request->extraMode == 3)
        extra = 0x300 | (request->extraValue < 15 ? request->extraValue : 15);

    // Set when the destination has alpha and the source has none; the command word uses it only
    // for a YUAYVA4224 source.
    const bool alpha = destination.alphaFlag != 0 && source.alphaFlag == 0;
    const ULONG horizontalFactorWord = FactorWord(scaling.horizontalFactor);
    const ULONG verticalFactorWord = FactorWord(scaling.verticalFactor);
    const ULONG horizontalStepWord = scaling.horizontalStep & 0x1FFFFFFFu;
    const ULONG verticalStepWord = scaling.verticalStep & 0x1FFFFFFFu;
    const ULONG verticalPhaseWord = scaling.verticalPhase & 0x7FFFFu;

    SKzkScaleRectangle& destinationRectangle = request->destinationRectangle;
    ULONG destinationStart = 0;
    // Takes the request's rectangle and not the doubled copy, since the address is counted in
    // lines of the destination surface with its own pitch.
    status = PlaceRectangle(&destination, &destinationRectangle, destination.destinationPitch,
                            m_destinationAlignment, m_destinationLimit, &destinationStart);
    if (!NT_SUCCESS(status))
        return status;

    ULONG base = 0x2000000u;
    if (kind == 4)
        base = destination.fieldFlag != 0 ? 0x2020000u : 0x2030000u;
    if (m_extendedScaling && m_verticalStep) {
        const ULONG pitch = destination.destinationPitch;
        const ULONG lineBytes =
            KzkDestinationRunBytes(&destination, destinationRectangle.endPixel - destinationRectangle.firstPixel);
        // The low 11 bits hold the pitch in units of 4 bytes: 7680 bytes give 1920 or 0x780.
        base = (base & ~0x7FFu) | ((pitch / 4) & 0x7FFu);
        // Lines that do not fill the pitch need a different mode bit, and the start moves right to
        // the first pixel. Full lines keep the start of the line.
        if (pitch != lineBytes) {
            base = (base & 0xFCFFFFFFu) | 0x40000u;
            destinationStart =
                (destinationStart + KzkDestinationRunBytes(&destination, destinationRectangle.firstPixel)) &
                kAddressMask;
        }
    }
    ULONG destinationCode = 0;
    if (!DestinationCode(destination.format, &destinationCode))
        return STATUS_UNSUCCESSFUL;
    // Bits 20 to 23 are cleared in the base because the format code and the 10-bit flag go there.
    ULONG control = 0x88000000u | (destination.componentBitCount == 10 ? 0x800000u : 0) | (destinationCode << 20) |
                    (base & 0xFF0FFFFFu);
    // Set only for kind 1 from one field to another, when the source's field flag is set and the
    // destination's is clear.
    if (kind == 1 && m_extendedScaling && (source.fieldFlag != 0) != (destination.fieldFlag != 0) &&
        destination.fieldFlag == 0 && !IsFrame(source) && !IsFrame(destination))
        control |= 0x40000000u;
    // Counted from the copy, so kind 4 gets the doubled number and lines skipped for alignment
    // still count. 480 lines become 0x1E00000.
    const ULONG destinationLinesWord = ((rectangleCopy.endLine - rectangleCopy.firstLine) << 16) & 0x7FF0000u;

    SKzkScaleRectangle& sourceRectangle = request->sourceRectangle;
    ULONG sourceStart = 0;
    status = PlaceRectangle(&source, &sourceRectangle, source.sourcePitch, m_sourceAlignment, m_sourceLimit,
                            &sourceStart);
    if (!NT_SUCCESS(status))
        return status;
    // Computed after PlaceRectangle, so the height leaves out source lines that were skipped for
    // alignment.
    const ULONG geometry = (((sourceRectangle.endLine - sourceRectangle.firstLine) << 16) & 0x7FF0000u) |
                           (KzkSourceUnitsPerLine(&source) & 0x7FFu);
    // First pixel in the upper half, width in the lower: pixels 16 to 736 give 0x10 and 0x2D0,
    // together 0x1002D0.
    const ULONG span = ((sourceRectangle.firstPixel & 0x7FFu) << 16) |
                       ((sourceRectangle.endPixel - sourceRectangle.firstPixel) & 0x7FFu);

    ULONG sourceCode = 0;
    bool video = false;
    if (!SourceCode(source.format, &sourceCode, &video))
        return STATUS_UNSUCCESSFUL;
    ULONG field = 0x20000u;
    // For a field request the word depends on whether the selectors agree. With selector A at 1, B
    // at 1 gives 0xA0000 and B at 2 gives 0xE0000; with any other A, B has to be 2 for 0xA0000.
    if (kind == 2)
        field = request->fieldSelectorB == (request->fieldSelectorA == 1 ? 1u : 2u) ? 0xA0000u : 0xE0000u;
    // The masks keep the parts apart: the pitch in 4-byte units stays in the low 11 bits, and the
    // field word cannot reach those or the format bits.
    ULONG command = 0x88000000u | (alpha && source.format == keKzkFormatYUAYVA4224 ? 0x2000000u : 0) |
                    (video ? 0x1000000u : 0) | (source.componentBitCount == 10 ? 0x800000u : 0) |
                    (sourceCode << 20) | ((source.sourcePitch / 4) & 0x7FFu) | (field & 0xFC0FF800u);
    command = ApplyLayoutBits(command, &source, &destination);

    // Every check has passed: the transfer is programmed.
    if (kind != 1)
        SetPairWords(0x400, 0x400, 0x40, 0x3FF, 0);
    // Scaling words, addresses and sizes are all in place before the command word, which comes
    // last.
    Write(keKzkVtVerticalPhase, verticalPhaseWord);
    Write(keKzkVtHorizontalStep, horizontalStepWord);
    Write(keKzkVtVerticalStep, verticalStepWord);
    Write(keKzkVtHorizontalFactor, horizontalFactorWord);
    Write(keKzkVtVerticalFactor, verticalFactorWord);
    Write(keKzkVtDestinationAddress, destinationStart);
    Write(keKzkVtDestinationControl, control);
    Write(keKzkVtDestinationLines, destinationLinesWord);
    Write(keKzkVtSourceAddress, sourceStart);
    Write(keKzkVtSourceGeometry, geometry);
    Write(keKzkVtSourceSpan, span);
    if (m_registers[keKzkVtExtra] != nullptr)
        Write(keKzkVtExtra, extra);
    // Taken only now, after the last possible refusal, so a rejected request uses up no slot.
    TakeSlotForTransfer();
    Write(keKzkVtCommand, command);
    return STATUS_SUCCESS;
}
