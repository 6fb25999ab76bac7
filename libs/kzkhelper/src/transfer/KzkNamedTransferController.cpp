// The named transfer controller: a rectangle of one on-board surface moved into another
// with scaling words that the caller computed.
#include "KzkVideoTransfer.h"

#include "KzkChip.h"

namespace {

// Line starts and pixel offsets are cut to 30 bits before they go into an address register.
constexpr ULONG kAddressMask = 0x3FFFFFFFu;
constexpr ULONG kSurfaceLimit = 0x20000000u;       // 512 MiB
constexpr ULONG kVideoBusSurfaceLimit = 0x8000000u;  // 128 MiB

// ProgramVideoTransfer accepts only these two formats with 8 or 10 bits per component, on both
// sides.
bool IsYuvFormat(const SKzkSurfaceBufferDescription* surface)
{
    return (surface->format == keKzkFormatYUYV422 || surface->format == keKzkFormatYUAYVA4224) &&
           (surface->componentBitCount == 8 || surface->componentBitCount == 10);
}

// Equal ends pass, so an empty rectangle counts as ordered.
bool IsOrdered(const SKzkScaleRectangle* rectangle)
{
    return rectangle->endLine >= rectangle->firstLine && rectangle->endPixel >= rectangle->firstPixel;
}

}  // namespace

// The given name is used only outside the video build and when it is not null; otherwise the debug
// section is "LQScaler".
CKzkNamedTransferController::CKzkNamedTransferController(CKzkDebugManager* manager, const char* name,
                                                         EKzkBusBuild build)
    : CKzkFifoDma(manager),
      m_build(build),
      m_namedDebug(manager, build == keKzkBusBuildVideo || name == nullptr ? "LQScaler" : name)
{
}

CKzkNamedTransferController::~CKzkNamedTransferController() = default;

// Stores the register pointers without checking them. A missing one shows up later, when a
// transfer asks HasRegisters and returns STATUS_DEVICE_NOT_READY. The result here is that of
// SetCounterSource alone.
NTSTATUS CKzkNamedTransferController::Initialize(
    CKzkRegister* destinationAddress, CKzkRegister* destinationControl, CKzkRegister* sourceAddress,
    CKzkRegister* pairA, CKzkRegister* command, CKzkRegister* sourceSpan, CKzkRegister* sourceGeometry,
    CKzkRegister* pairB, CKzkRegister* horizontalFactor, CKzkRegister* verticalFactor, CKzkRegister* horizontalStep,
    CKzkRegister* verticalPhase, CKzkRegister* verticalStep, ULONG destinationAlignment, ULONG,
    ULONG sourceAlignment, ULONG, const SKzkCounterSource* counter)
{
    m_registers[keKzkVtDestinationAddress] = destinationAddress;
    m_registers[keKzkVtDestinationControl] = destinationControl;
    m_registers[keKzkVtSourceAddress] = sourceAddress;
    m_registers[keKzkVtPairA] = pairA;
    m_registers[keKzkVtCommand] = command;
    m_registers[keKzkVtSourceSpan] = sourceSpan;
    m_registers[keKzkVtSourceGeometry] = sourceGeometry;
    m_registers[keKzkVtPairB] = pairB;
    m_registers[keKzkVtHorizontalFactor] = horizontalFactor;
    m_registers[keKzkVtVerticalFactor] = verticalFactor;
    m_registers[keKzkVtHorizontalStep] = horizontalStep;
    m_registers[keKzkVtVerticalPhase] = verticalPhase;
    m_registers[keKzkVtVerticalStep] = verticalStep;
    // The build decides how far into on-board memory a surface may begin; both sides get the same
    // limit.
    const ULONG limit = m_build == keKzkBusBuildVideo ? kVideoBusSurfaceLimit : kSurfaceLimit;
    m_sourceLimit = limit;
    m_destinationLimit = limit;
    // An alignment of 0 asks for none.
    m_destinationAlignment = destinationAlignment != 0 ? destinationAlignment : 1;
    m_sourceAlignment = sourceAlignment != 0 ? sourceAlignment : 1;
    // Extended scaling is on for every build, the vertical step only outside the video build. Code
    // that tests both flags, such as the one that puts the pitch into the control word, therefore
    // skips the video build.
    m_extendedScaling = true;
    m_verticalStep = m_build != keKzkBusBuildVideo;
    return SetCounterSource(counter);
}

// Checks the index alone. A null register is accepted and makes the slot empty again.
bool CKzkNamedTransferController::SetRegister(ULONG index, CKzkRegister* reg)
{
    if (index >= keKzkVtRegisterCount)
        return false;
    m_registers[index] = reg;
    return true;
}

NTSTATUS CKzkNamedTransferController::PlaceRectangle(const SKzkSurfaceBufferDescription* surface,
                                                     SKzkScaleRectangle* rectangle, ULONG pitch, ULONG alignment,
                                                     ULONG limit, ULONG* start)
{
    // A surface that begins exactly at the limit is already refused.
    if (surface->onBoardOffset >= limit)
        return STATUS_INVALID_PARAMETER;
    if (alignment == 0)
        alignment = 1;
    ULONG address = rectangle->firstLine * pitch + surface->onBoardOffset;
    // The line starts repeat their alignment within as many lines as the alignment has
    // bytes, so the walk is bounded by it; a rectangle that cannot be aligned ends with its
    // first line at its end line.
    ULONG tries = 0;
    while (address % alignment != 0 && rectangle->firstLine < rectangle->endLine) {
        // The address is not computed again here. It stays unaligned, and the check below turns
        // that into STATUS_INVALID_PARAMETER.
        if (++tries > alignment) {
            rectangle->firstLine = rectangle->endLine;
            break;
        }
        rectangle->firstLine += 1;
        address = rectangle->firstLine * pitch + surface->onBoardOffset;
    }
    address &= kAddressMask;
    if (address % alignment != 0)
        return STATUS_INVALID_PARAMETER;
    *start = address;
    return STATUS_SUCCESS;
}

// Lets a transfer be refused before any word is computed. The indexes are used as given and must
// be below keKzkVtRegisterCount.
bool CKzkNamedTransferController::HasRegisters(const ULONG* indexes, ULONG count) const
{
    for (ULONG i = 0; i < count; ++i) {
        if (m_registers[indexes[i]] == nullptr)
            return false;
    }
    return true;
}

// Equal layouts leave the command as it is. Otherwise exactly one of two bits is set and the other
// cleared: 0x40000000 when the source has layout 2, 0x20000000 when it does not.
ULONG CKzkNamedTransferController::ApplyLayoutBits(ULONG command, const SKzkSurfaceBufferDescription* source,
                                                   const SKzkSurfaceBufferDescription* destination)
{
    if (source->layout == destination->layout)
        return command;
    if (source->layout == 2)
        return (command | 0x40000000u) & ~0x20000000u;
    return (command | 0x20000000u) & ~0x40000000u;
}

// Uses the register unchecked, so the caller must have tested the index with HasRegisters or
// against null.
void CKzkNamedTransferController::Write(ULONG index, ULONG value)
{
    m_registers[index]->Write(value);
}

// A command slot is taken only when the counter is driven by interrupts; in other modes this does
// nothing.
void CKzkNamedTransferController::TakeSlotForTransfer()
{
    if (CounterSource().mode == keKzkCounterFromInterrupts)
        TakeCommandSlot();
}

// Programs one transfer with factors the caller worked out. All checks come before the first
// register write, so a refusal leaves the hardware untouched, although either rectangle may
// already have a later first line.
NTSTATUS CKzkNamedTransferController::ProgramVideoTransfer(
    const SKzkSurfaceBufferDescription* source, SKzkScaleRectangle* sourceRectangle,
    const SKzkSurfaceBufferDescription* destination, SKzkScaleRectangle* destinationRectangle, ULONG horizontalFactor,
    ULONG horizontalStep, ULONG verticalFactor, ULONG verticalPhase, ULONG verticalStep)
{
    if (source == nullptr || sourceRectangle == nullptr || destination == nullptr || destinationRectangle == nullptr)
        return STATUS_INVALID_PARAMETER;
    static const ULONG kNeeded[] = {keKzkVtDestinationAddress, keKzkVtDestinationControl, keKzkVtSourceAddress,
                                    keKzkVtCommand,            keKzkVtSourceSpan,         keKzkVtSourceGeometry,
                                    keKzkVtHorizontalFactor,   keKzkVtVerticalFactor};
    static const ULONG kExtended[] = {keKzkVtHorizontalStep, keKzkVtVerticalPhase};
    // The step and phase registers are needed only with extended scaling. The vertical step
    // register is not demanded at all; its write below checks for it.
    if (!HasRegisters(kNeeded, sizeof(kNeeded) / sizeof(kNeeded[0])) ||
        (m_extendedScaling && !HasRegisters(kExtended, 2)))
        return STATUS_DEVICE_NOT_READY;
    // Widths and line counts are taken as differences: an end before its start is refused.
    if (!IsOrdered(sourceRectangle) || !IsOrdered(destinationRectangle))
        return STATUS_INVALID_PARAMETER;

    const bool alpha = destination->alphaFlag != 0 && source->alphaFlag == 0;
    // With extended scaling a factor above 0x10000 keeps 19 bits and gets the top bit, so 0x18000
    // becomes 0x80018000. Otherwise it is cut to 17 bits without that mark.
    const ULONG horizontalFactorWord = m_extendedScaling && horizontalFactor > 0x10000
                                           ? (horizontalFactor & 0x7FFFFu) | 0x80000000u
                                           : horizontalFactor & 0x1FFFFu;
    const ULONG horizontalStepWord = horizontalStep & 0x1FFFFFFFu;
    const ULONG verticalFactorWord = m_verticalStep && verticalFactor > 0x10000
                                         ? (verticalFactor & 0x7FFFFu) | 0x80000000u
                                         : verticalFactor & 0x1FFFFu;
    // The phase goes out as 0 when neither feature is on.
    const ULONG verticalPhaseWord = m_extendedScaling || m_verticalStep ? verticalPhase & 0x7FFFFu : 0;
    const ULONG verticalStepWord = (horizontalFactorWord & 0xE0000000u) | (verticalStep & 0x1FFFFFFFu);

    ULONG destinationStart = 0;
    // Must come before the start address is adjusted below, because it supplies the aligned line
    // start that the pixel offset is added to.
    NTSTATUS status = PlaceRectangle(destination, destinationRectangle, destination->destinationPitch,
                                     m_destinationAlignment, m_destinationLimit, &destinationStart);
    if (!NT_SUCCESS(status))
        return status;
    if (!IsYuvFormat(destination))
        return STATUS_INVALID_PARAMETER;

    ULONG base = 0x2000000u;
    if (m_extendedScaling && m_verticalStep) {
        const ULONG pitch = destination->destinationPitch;
        const ULONG lineBytes =
            KzkDestinationRunBytes(destination, destinationRectangle->endPixel - destinationRectangle->firstPixel);
        // The pitch in units of 4 bytes, limited to 11 bits: 5120 bytes give 1280 or 0x500.
        base = 0x2000000u | ((pitch & 0x1FFCu) / 4);
        // A rectangle narrower than the pitch switches the mode bits and starts at its first
        // pixel. The offset is added after the alignment check, so the final address can lie
        // between aligned positions.
        if (pitch != lineBytes) {
            base = (base & 0xFCFFFFFFu) | 0x10000000u;
            destinationStart =
                (destinationStart + KzkDestinationRunBytes(destination, destinationRectangle->firstPixel)) &
                kAddressMask;
        }
    }
    // Bits 21 to 23 of the base are cleared to make room for the 10-bit flag and the format bit.
    ULONG control = 0x88000000u | (destination->componentBitCount == 10 ? 0x800000u : 0) |
                    (destination->format == keKzkFormatYUAYVA4224 ? 0x400000u : 0) | (base & 0xFF1FFFFFu);
    // Marks a transfer from a source with the field flag set to a destination without it; the
    // opposite case gets no mark.
    if (m_extendedScaling && destination->fieldFlag == 0 && source->fieldFlag != 0)
        control |= 0x40000000u;

    ULONG sourceStart = 0;
    status = PlaceRectangle(source, sourceRectangle, source->sourcePitch, m_sourceAlignment, m_sourceLimit,
                            &sourceStart);
    if (!NT_SUCCESS(status))
        return status;
    const ULONG sourceWidth = sourceRectangle->endPixel - sourceRectangle->firstPixel;
    // These destination formats are written in pairs of pixels, so an odd source width is refused:
    // 720 passes and 719 does not.
    const bool pairedPixels = destination->format == keKzkFormatYUYV422 ||
                              (destination->format == keKzkFormatYUAYVA4224 && destination->componentBitCount == 8);
    if (pairedPixels && (sourceWidth & 1) != 0)
        return STATUS_INVALID_PARAMETER;
    // The height is taken after PlaceRectangle and leaves out the lines skipped there. 1080 lines
    // give 0x4380000 in the upper part; the units per line fill the low 11 bits.
    const ULONG geometry = (((sourceRectangle->endLine - sourceRectangle->firstLine) << 16) & 0x7FF0000u) |
                           (KzkSourceUnitsPerLine(source) & 0x7FFu);
    const ULONG span = ((sourceRectangle->firstPixel & 0x7FFu) << 16) | (sourceWidth & 0x7FFu);
    if (!IsYuvFormat(source))
        return STATUS_INVALID_PARAMETER;

    // The low 11 bits carry the source pitch in 4-byte units. The alpha bit needs a YUAYVA4224
    // source without alpha and a destination with it.
    ULONG command = 0x88020000u | (source->componentBitCount == 10 ? 0x800000u : 0) |
                    (source->format == keKzkFormatYUAYVA4224 ? 0x400000u : 0) |
                    (alpha && source->format == keKzkFormatYUAYVA4224 ? 0x4000000u : 0) |
                    ((source->sourcePitch / 4) & 0x7FFu);
    command = ApplyLayoutBits(command, source, destination);

    // From here on nothing can be refused. The step and phase registers may be null without
    // extended scaling, as they were not checked then, so their writes depend on the same flag.
    if (m_extendedScaling) {
        Write(keKzkVtHorizontalStep, horizontalStepWord);
        Write(keKzkVtVerticalPhase, verticalPhaseWord);
    }
    if (m_verticalStep && m_registers[keKzkVtVerticalStep] != nullptr)
        Write(keKzkVtVerticalStep, verticalStepWord);
    Write(keKzkVtHorizontalFactor, horizontalFactorWord);
    Write(keKzkVtVerticalFactor, verticalFactorWord);
    Write(keKzkVtDestinationAddress, destinationStart);
    Write(keKzkVtDestinationControl, control);
    Write(keKzkVtSourceAddress, sourceStart);
    Write(keKzkVtSourceGeometry, geometry);
    Write(keKzkVtSourceSpan, span);
    // Comes after every check and parameter, so that a slot stands only for a transfer that is
    // really started.
    TakeSlotForTransfer();
    // The command word starts the transfer.
    Write(keKzkVtCommand, command);
    return STATUS_SUCCESS;
}

// Each of the four low flag bits enables one 10-bit value with its own marker bit, two values to a
// register. With flags 3, a = 0x40 and b = 0x80, pair A becomes 0x80808040.
NTSTATUS CKzkNamedTransferController::SetPairWords(ULONG a, ULONG b, ULONG c, ULONG d, ULONG flags)
{
    CKzkRegister* pairA = m_registers[keKzkVtPairA];
    CKzkRegister* pairB = m_registers[keKzkVtPairB];
    // No flags means both pairs are cleared; the four values are ignored, which is how the board
    // scaler calls it.
    if (flags == 0) {
        if (pairB != nullptr)
            pairB->Write(0);
        if (pairA != nullptr)
            pairA->Write(0);
        return STATUS_SUCCESS;
    }
    // A pair with neither of its flags set keeps its old register value. If one flag is set, the
    // other half of the word is written as 0.
    if ((flags & 3) != 0 && pairA != nullptr) {
        ULONG value = (flags & 1) != 0 ? (a & 0x3FFu) | 0x8000u : 0;
        if ((flags & 2) != 0)
            value |= ((b & 0x3FFu) << 16) | 0x80000000u;
        pairA->Write(value);
    }
    if ((flags & 0xC) != 0 && pairB != nullptr) {
        ULONG value = (flags & 4) != 0 ? (c & 0x3FFu) | 0x8000u : 0;
        if ((flags & 8) != 0)
            value |= ((d & 0x3FFu) << 16) | 0x80000000u;
        pairB->Write(value);
    }
    return STATUS_SUCCESS;
}

// Takes exactly four words, and refuses another count or a null table even when nothing would be
// written.
NTSTATUS CKzkNamedTransferController::WriteWordTable(const ULONG* table, ULONG count)
{
    if (count != 4 || table == nullptr)
        return STATUS_INVALID_PARAMETER;
    // With extended scaling the table is not used. Success is returned so that callers need not
    // ask about the mode, and Initialize turns that mode on.
    if (m_extendedScaling)
        return STATUS_SUCCESS;
    for (ULONG i = 0; i < 4; ++i) {
        // Word registers are optional one by one; a null slot is passed over and the rest are
        // still written.
        if (m_registers[keKzkVtWordTable0 + i] != nullptr)
            m_registers[keKzkVtWordTable0 + i]->Write(table[i]);
    }
    return STATUS_SUCCESS;
}
