// The board's video transfer engine: queued surface moves with nearest-pixel scaling on
// the virtual clock.
#include "kzsim/video_transfer.h"

#include <cstring>
#include <vector>

#include "kzsim/pci_board.h"
#include "kzwdm/clock.h"

namespace {

// Simulates a queued engine that copies rectangles of pixels within on-board memory and scales
// them by picking the nearest source pixel. A command write with the start bit makes Queue copy
// the parameter registers into a transfer and give it a due time on the virtual clock. Advance
// later takes the due transfers in order, has Run check and copy each one, and raises the
// completion interrupt. SizesOf turns the raw register words into line and pixel counts for both
// Queue, which needs them for the duration, and Run, which needs them for the copy.
struct Sizes {
    ULONG sourceLines, sourceWidth, firstPixel, destinationLines, destinationWidth;
};

ULONGLONG Rounded(ULONGLONG numerator, ULONGLONG denominator)
{
    // Rounds halves up, so 7 / 2 gives (7 + 1) / 2 = 4. A zero denominator, which a zero step
    // register can produce, gives 0 instead of a division fault.
    return denominator == 0 ? 0 : (numerator + denominator / 2) / denominator;
}

Sizes SizesOf(const CKzSimVideoTransferBlock::Transfer& t)
{
    Sizes s{};
    s.sourceLines = (t.sourceGeometry >> 16) & 0x7FF;
    s.sourceWidth = t.sourceSpan & 0x7FF;
    s.firstPixel = (t.sourceSpan >> 16) & 0x7FF;
    const ULONGLONG widthSteps = s.sourceWidth > 0 ? s.sourceWidth - 1 : 0;
    if ((t.horizontalFactor & 0x80000000u) != 0) {
        // The step has 19 fraction bits and is stored less one, so 0x7FFFF keeps the size. For 720
        // pixels and 0xFFFFF, 719 / 2 rounds to 360 and the width is 361.
        s.destinationWidth = static_cast<ULONG>(1 + Rounded(widthSteps << 19, (t.horizontalStep & 0x1FFFFFFFu) + 1ull));
    } else {
        const ULONGLONG factor = t.horizontalFactor & 0x7FFFF;
        // The factor has 16 fraction bits and is stored plus one: 0x10001 keeps 720 pixels at 720,
        // and 0x8001 gives 361.
        s.destinationWidth = static_cast<ULONG>(1 + Rounded(widthSteps * (factor > 0 ? factor - 1 : 0), 1ull << 16));
    }
    // The formulas above start from 1, so an empty source would otherwise yield one pixel.
    if (s.sourceWidth == 0)
        s.destinationWidth = 0;
    // A line count in the register wins over scaling. Only when it is zero are the lines worked
    // out from the vertical step or factor; here 480 lines with factor 0x8000 give 240.
    s.destinationLines = (t.destinationLines >> 16) & 0x7FF;
    if (s.destinationLines == 0 && s.sourceLines > 0) {
        if ((t.verticalFactor & 0x80000000u) != 0)
            s.destinationLines = static_cast<ULONG>(
                1 + Rounded(static_cast<ULONGLONG>(s.sourceLines - 1) << 19, t.verticalStep & 0x1FFFFFFFu));
        else
            s.destinationLines =
                static_cast<ULONG>(Rounded(static_cast<ULONGLONG>(s.sourceLines) * (t.verticalFactor & 0x7FFFF), 1ull << 16));
    }
    return s;
}

// Bytes a pixel of a format code (0 for one the engine refuses).
ULONG PixelBytes(ULONG word)
{
    // Bit 23 rules a format out whatever the code in bits 20 to 22 says. The command and
    // destination control words share this layout.
    if ((word & 0x800000u) != 0)
        return 0;
    switch ((word >> 20) & 7) {
    case 0:
    case 1:
        return 2;
    case 4:
        return 3;
    case 7:
        return 4;
    default:
        return 0;
    }
}

// The nearest source position of a destination position, over n destination and m
// source positions.
ULONG Nearest(ULONG position, ULONG destinationCount, ULONG sourceCount)
{
    if (destinationCount <= 1 || sourceCount <= 1)
        return 0;
    // Counting gaps instead of positions maps the first to the first and the last to the last.
    // From 20 source to 10 destination positions, position 5 gives 95 / 9, rounded to 11, and
    // position 9 gives 19.
    return static_cast<ULONG>(
        Rounded(static_cast<ULONGLONG>(position) * (sourceCount - 1), destinationCount - 1));
}

} // namespace

CKzSimVideoTransferBlock::CKzSimVideoTransferBlock(ULONG base, ULONG firstInterruptBit)
    : m_base(base), m_firstBit(firstInterruptBit)
{
}

std::vector<KzSimRegister> CKzSimVideoTransferBlock::Registers()
{
    std::vector<KzSimRegister> registers;
    auto rw = [&](ULONG offset, const char* name) {
        registers.push_back({m_base + offset, KzSimRegisterKind::ReadWrite, 0, 0xFFFFFFFFu, name, {}, {}});
    };
    rw(KZSIM_VT_DESTINATION_ADDRESS, "vt destination address");
    rw(KZSIM_VT_DESTINATION_CONTROL, "vt destination control");
    rw(KZSIM_VT_DESTINATION_LINES, "vt destination lines");
    rw(KZSIM_VT_SOURCE_ADDRESS, "vt source address");
    rw(KZSIM_VT_PAIR_A, "vt pair a");
    rw(KZSIM_VT_SOURCE_SPAN, "vt source span");
    rw(KZSIM_VT_SOURCE_GEOMETRY, "vt source geometry");
    rw(KZSIM_VT_PAIR_B, "vt pair b");
    rw(KZSIM_VT_HORIZONTAL_FACTOR, "vt horizontal factor");
    rw(KZSIM_VT_VERTICAL_FACTOR, "vt vertical factor");
    rw(KZSIM_VT_HORIZONTAL_STEP, "vt horizontal step");
    rw(KZSIM_VT_VERTICAL_PHASE, "vt vertical phase");
    rw(KZSIM_VT_VERTICAL_STEP, "vt vertical step");
    rw(KZSIM_VT_EXTRA, "vt extra");
    for (ULONG i = 0; i < 4; ++i)
        rw(KZSIM_VT_WORD_TABLE + 4 * i, "vt word table");
    registers.push_back({m_base + KZSIM_VT_COMMAND, KzSimRegisterKind::WriteOnly, 0, 0xFFFFFFFFu, "vt command", {},
                         [this](CKzSimPciBoard& board, ULONG written) { Queue(board, written); }});
    // The count wraps at the modulus and includes transfers that failed, since Advance counts each
    // one it takes from the queue.
    registers.push_back({m_base + KZSIM_VT_PROGRESS, KzSimRegisterKind::ReadOnly, 0, 0xFFFFFFFFu, "vt progress",
                         [this](CKzSimPciBoard&, ULONG) { return m_completed % KZSIM_VT_PROGRESS_MODULUS; }, {}});
    registers.push_back({m_base + KZSIM_VT_FREE_SLOTS, KzSimRegisterKind::ReadOnly, 0, 0xFFFFFFFFu, "vt free slots",
                         [this](CKzSimPciBoard&, ULONG) {
                             return KZSIM_VT_CAPACITY - static_cast<ULONG>(m_queue.size());
                         },
                         {}});
    // The error bit and the last error code in bits 8 and up stay until Reset, even if later
    // transfers succeed.
    registers.push_back({m_base + KZSIM_VT_STATUS, KzSimRegisterKind::ReadOnly, 0, 0xFFFFFFFFu, "vt status",
                         [this](CKzSimPciBoard&, ULONG) {
                             return (m_queue.empty() ? 0 : KZSIM_VT_STATUS_BUSY) |
                                    (m_failed ? KZSIM_VT_STATUS_ERROR : 0) | (m_lastError << 8);
                         },
                         {}});
    return registers;
}

void CKzSimVideoTransferBlock::Reset(CKzSimPciBoard&)
{
    m_queue.clear();
    m_completed = 0;
    m_lastError = KZSIM_VT_ERROR_NONE;
    m_failed = false;
}

ULONG CKzSimVideoTransferBlock::Word(CKzSimPciBoard& board, ULONG offset) const
{
    return board.RegisterValue(m_base + offset);
}

void CKzSimVideoTransferBlock::Fail(CKzSimPciBoard& board, ULONG error)
{
    m_failed = true;
    m_lastError = error;
    board.RaiseInterrupt(ErrorSource());
}

void CKzSimVideoTransferBlock::Queue(CKzSimPciBoard& board, ULONG command)
{
    if ((command & KZSIM_VT_START) == 0)
        return;
    // A start that finds the queue full is dropped. It reports an error at once but never reaches
    // the progress count.
    if (m_queue.size() >= KZSIM_VT_CAPACITY) {
        Fail(board, KZSIM_VT_ERROR_OVERFLOW);
        return;
    }
    // The registers are copied at the start, so they can be rewritten for the next transfer while
    // this one waits.
    Transfer t{};
    t.destinationAddress = Word(board, KZSIM_VT_DESTINATION_ADDRESS);
    t.destinationControl = Word(board, KZSIM_VT_DESTINATION_CONTROL);
    t.destinationLines = Word(board, KZSIM_VT_DESTINATION_LINES);
    t.sourceAddress = Word(board, KZSIM_VT_SOURCE_ADDRESS);
    t.command = command;
    t.sourceSpan = Word(board, KZSIM_VT_SOURCE_SPAN);
    t.sourceGeometry = Word(board, KZSIM_VT_SOURCE_GEOMETRY);
    t.horizontalFactor = Word(board, KZSIM_VT_HORIZONTAL_FACTOR);
    t.verticalFactor = Word(board, KZSIM_VT_VERTICAL_FACTOR);
    t.horizontalStep = Word(board, KZSIM_VT_HORIZONTAL_STEP);
    t.verticalStep = Word(board, KZSIM_VT_VERTICAL_STEP);
    // A transfer begins when the one before it ends. Two transfers of 480 lines queued together on
    // an idle engine at time T are due at T + 480 and T + 960 line times.
    const ULONGLONG start = m_queue.empty() ? KzWdmClockNow() : m_queue.back().due;
    const ULONG lines = SizesOf(t).destinationLines;
    // A transfer with no lines still takes one line time, so it completes through Advance like the
    // others.
    t.due = start + (lines > 0 ? lines : 1) * KZSIM_VT_LINE_TIME;
    m_queue.push_back(t);
    board.Reschedule();
}

ULONG CKzSimVideoTransferBlock::Run(CKzSimPciBoard& board, const Transfer& t) const
{
    const ULONG pixel = PixelBytes(t.command);
    // Only the pixel sizes have to agree, as bytes are copied without conversion; codes 0 and 1
    // may therefore be mixed.
    if (pixel == 0 || pixel != PixelBytes(t.destinationControl))
        return KZSIM_VT_ERROR_FORMAT;
    const Sizes s = SizesOf(t);
    if (s.destinationLines == 0 || s.destinationWidth == 0)
        return KZSIM_VT_ERROR_NONE;
    const ULONGLONG sourcePitch = (t.command & 0x7FFu) * 4ull;
    ULONGLONG destinationPitch = (t.destinationControl & 0x7FFu) * 4ull;
    // A zero destination pitch means tightly packed lines. A zero source pitch is left alone and
    // makes each output line read the same source row.
    if (destinationPitch == 0)
        destinationPitch = static_cast<ULONGLONG>(s.destinationWidth) * pixel;
    const ULONGLONG size = board.BoardMemorySize();
    // Both areas inside on-board memory, before anything moves.
    const ULONGLONG sourceFirst = t.sourceAddress + static_cast<ULONGLONG>(s.firstPixel) * pixel;
    // The last line counts only up to its last pixel: 480 lines of 720 two-byte pixels at a pitch
    // of 2048 span 479 * 2048 + 1440 = 982432 bytes.
    const ULONGLONG sourceEnd = sourceFirst + (s.sourceLines - 1ull) * sourcePitch + static_cast<ULONGLONG>(s.sourceWidth) * pixel;
    const ULONGLONG destinationEnd = t.destinationAddress + (s.destinationLines - 1ull) * destinationPitch +
                                     static_cast<ULONGLONG>(s.destinationWidth) * pixel;
    // With sourceLines at zero the subtraction above wraps, so that case is refused before the
    // computed end can matter. It arises when the destination line count is given explicitly.
    if (s.sourceLines == 0 || sourceEnd > size || destinationEnd > size)
        return KZSIM_VT_ERROR_MEMORY;
    PUCHAR memory = board.BoardMemory();
    // The source is read whole first, so that overlapping areas move as a copy would.
    std::vector<UCHAR> source(memory + sourceFirst, memory + sourceEnd);
    for (ULONG y = 0; y < s.destinationLines; ++y) {
        // Offsets are relative to the copied source, which already begins at the first pixel.
        const ULONGLONG line = Nearest(y, s.destinationLines, s.sourceLines) * sourcePitch;
        PUCHAR out = memory + t.destinationAddress + y * destinationPitch;
        for (ULONG x = 0; x < s.destinationWidth; ++x) {
            const ULONGLONG at = line + static_cast<ULONGLONG>(Nearest(x, s.destinationWidth, s.sourceWidth)) * pixel;
            std::memcpy(out + static_cast<ULONGLONG>(x) * pixel, source.data() + at, pixel);
        }
    }
    return KZSIM_VT_ERROR_NONE;
}

ULONGLONG CKzSimVideoTransferBlock::Advance(CKzSimPciBoard& board, ULONGLONG now)
{
    while (!m_queue.empty() && m_queue.front().due <= now) {
        const Transfer t = m_queue.front();
        m_queue.pop_front();
        const ULONG error = Run(board, t);
        ++m_completed;
        // A failed transfer raises the error source and the done source too, so whoever waits for
        // completion is still woken.
        if (error != KZSIM_VT_ERROR_NONE)
            Fail(board, error);
        board.RaiseInterrupt(DoneSource());
    }
    return m_queue.empty() ? ULLONG_MAX : m_queue.front().due;
}
