// The playback path: DMA address, pitch and format with the family's progress object, field
// playback with its vertical offset, colours, modes, counters and ancillary windows; with a
// timing generator, the output's timing, blanking and the output standard's code.
#include "../busservices/KzkServiceName.h"
#include "KzkVideoShared.h"

using namespace kzkvideo;

namespace {

// Playback channels alive in this driver.
volatile LONG g_playbackAlive = 0;

// SetMode drives bits 28 and 29: mode 2 sets 29 alone, mode 3 sets both, and mode 1 clears 29 but
// leaves 28 as it was.
constexpr ULONG kModeBit28 = 0x10000000u;
constexpr ULONG kModeBit29 = 0x20000000u;
// Each half of a colour register holds a 10-bit value in its low bits and its own enable in its
// top bit, so one half can be switched on without the other.
constexpr ULONG kColourEnableLow = 0x8000u;
constexpr ULONG kColourEnableHigh = 0x80000000u;
constexpr ULONG kCustomTiming = 0x101F0u;  // bit 16 and code 31: the seven timing registers
// The fields of kCustomTiming plus run bit 0. Clearing with this mask removes bit 16, the old code
// and the run bit in one step.
constexpr ULONG kTimingFields = 0x101F1u;

// The colours of modes 3 to 8 (A, B in the first colour register).
constexpr ULONG kModeColours[6][2] = {{64, 580}, {960, 444}, {364, 960}, {808, 888}, {660, 64}, {216, 136}};

// One colour register from two values under two mask bits: each value with its enable
// bit, the other half from base.
ULONG ColourWord(ULONG base, ULONG low, ULONG high, bool setLow, bool setHigh)
{
    ULONG value = base;
    // With base 0, low 64, high 580 and both flags set, the halves become 0x8040 and 0x8244,
    // giving 0x82448040. Values are cut to 10 bits, so an oversized one cannot reach the enable
    // bit.
    if (setLow)
        value = (value & 0xFFFF0000u) | (low & 0x3FFu) | kColourEnableLow;
    if (setHigh)
        value = (value & 0x0000FFFFu) | ((high & 0x3FFu) << 16) | kColourEnableHigh;
    return value;
}

LONG Smaller(LONG a, LONG b)
{
    return a < b ? a : b;
}

}  // namespace

// Fills values A to D and tells through the mask (bits 0 to 3) which of them count. With neither
// flag set the mask is left untouched, so the caller must initialise it. setValues replaces the
// whole mask with 7, while setD adds bit 3 to whatever is there.
void KzkOverrideColourValues(ULONG colour, BOOLEAN setValues, BOOLEAN dValue, BOOLEAN setD, ULONG values[4],
                             ULONG* mask)
{
    static constexpr ULONG kColours[6][3] = {{512, 512, 64},  {512, 512, 0},   {512, 512, 940},
                                             {364, 960, 324}, {216, 136, 576}, {960, 444, 160}};
    if (setValues) {
        *mask = 7;
        // A colour outside 1 to 6 leaves A, B and C as the caller had them, yet the mask still
        // marks them, so those earlier values get written.
        if (colour >= 1 && colour <= 6) {
            values[0] = kColours[colour - 1][0];
            values[1] = kColours[colour - 1][1];
            values[2] = kColours[colour - 1][2];
        }
    }
    if (setD) {
        // D is given one of the two ends of the 10-bit range.
        values[3] = dValue ? 1023 : 0;
        *mask |= 8;
    }
}

// Starts from 0 rather than the cached word: if just one half of a register is in the mask, the
// other half is cleared together with its enable bit. A register with neither of its mask bits set
// is not written. WriteStoredColours differs in keeping the unmasked half.
void KzkWriteColourPair(CKzkRegister* first, CKzkRegister* second, const ULONG values[4], ULONG mask)
{
    if (first != nullptr && (mask & 3) != 0)
        first->Write(ColourWord(0, values[0], values[1], (mask & 1) != 0, (mask & 2) != 0));
    if (second != nullptr && (mask & 12) != 0)
        second->Write(ColourWord(0, values[2], values[3], (mask & 4) != 0, (mask & 8) != 0));
}

namespace kzkvideo {

// Bit 31 of the result is set in either case and is the same bit as kStart; the argument decides
// bit 30. A controlBit of 1 gives 0xC0000000 in the top bits, 0 gives 0x80000000.
void WriteControlMode(CKzkRegister* control, ULONG controlBit)
{
    if (control == nullptr || controlBit == ~0u)
        return;
    control->Write((control->CachedValue() & 0x3FFFFFFFu) | ((2u | (controlBit & 1)) << 30));
}

bool HasTimingRegisters(CKzkRegister* const registers[keKzkVideoRegisterCount])
{
    // Relies on the timing roles being consecutive enum values. A role inserted between the first
    // and the last would become required here as well.
    for (ULONG role = keKzkVideoTiming; role <= keKzkVideoTimingTotal; ++role) {
        if (registers[role] == nullptr)
            return false;
    }
    return true;
}

void WriteOutputTiming(CKzkRegister* const registers[keKzkVideoRegisterCount], const SKzResolutionInfo* standard,
                       BOOLEAN scaled, CKzkDebugSection* debug)
{
    CKzkRegister* timing = registers[keKzkVideoTiming];
    const ULONG cached = timing->CachedValue();
    // The run bit goes off before anything else changes and comes back with the last write, so the
    // generator does not run on a half-written set of values.
    timing->Write(cached & ~1u);
    ULONG value = 0;
    if (!scaled) {
        // An unscaled output uses a standard's code in bits 4-8 and drops bit 16, which would
        // otherwise stay on from an earlier scaled output. Code 16, for instance, becomes 0x100.
        value = (cached & ~kTimingFields) | (KzkGetStandardCode(standard) << 4);
    } else {
        SKzkScaledTiming t;
        KzkComputeScaledTiming(standard, &t);
        if (t.paddingComputed && debug != nullptr)
            debug->Print(4, "Calculated Values -> HPadding[%lu]\n", static_cast<unsigned long>(t.padding));
        registers[keKzkVideoTimingSize]->Write(t.size);
        registers[keKzkVideoTimingActive]->Write(t.active);
        registers[keKzkVideoTimingOffset]->Write(0);
        registers[keKzkVideoTimingScaledSize]->Write(t.scaledSize);
        registers[keKzkVideoTimingPadding]->Write(t.paddingWord);
        registers[keKzkVideoTimingSync]->Write(0x20004u);
        registers[keKzkVideoTimingTotal]->Write(t.total);
        // No clearing is needed first: code 31 is all ones, so OR overwrites any earlier code.
        value = cached | kCustomTiming;
    }
    timing->Write(value | 1);
}

}  // namespace kzkvideo

// Works in three steps: round the lines, pick a listed width, then widen the padding until the
// rate is low enough. A progressive 1920 by 1080 gives 1088 lines, width 1920 and padding 122, so
// total holds 1112 and 2046, or 0x045807FE.
void KzkComputeScaledTiming(const SKzResolutionInfo* standard, SKzkScaledTiming* timing)
{
    static constexpr ULONG kWidths[] = {320, 480, 640, 720, 960, 1280, 1440, 1920};
    const ULONG w = standard->dwWidth;
    const ULONG height = standard->dwHeight;
    const bool progressive = standard->dwScanMode == kKzkScanProgressive;
    const ULONG e = progressive ? height : height / 2;
    // Interlaced standards are computed per field, hence half the height. Lines are rounded up to
    // a multiple of 16, so 1080 interlaced goes from 540 to 544. Height 486 is exempt and stays at
    // 486 or 243.
    ULONG h = height < 176 ? 176 : e;
    if (height != 486)
        h = (h + 15) & ~15u;
    // Takes the smallest listed width that holds the source, such as 1280 for 1000. A source wider
    // than 1920 finds no entry and keeps 1920.
    ULONG l = 1920;
    for (ULONG candidate : kWidths) {
        if (candidate >= w) {
            l = candidate;
            break;
        }
    }
    ULONG m = 122;
    timing->paddingComputed = FALSE;
    // True for widths 320 to 720. The list starts at 320, so the unsigned subtraction cannot wrap.
    // Padding falls from 524 at width 320, through 404 at 480 and 284 at 640, to 224 at 720.
    if (l - 320 <= 400) {
        m = (1000 - (l - 320) * 1000 / 400) * 300 / 1000 + 224;
        timing->paddingComputed = TRUE;
    }
    // The first padding from the start, in steps of 10, that keeps the field rate of the
    // 74.25 MHz pixel clock below 333 fields a second. The rate falls as the padding grows,
    // so the walk ends (at the latest when it reaches 0, taken as 1).
    for (;;) {
        const ULONGLONG pixels = static_cast<ULONGLONG>(h + 22) * (l + m);
        ULONGLONG q = pixels == 0 ? 1 : 74250000ull / pixels;
        if (q == 0)
            q = 1;
        // A q of 333 gives 3003 and ends the walk, while 334 gives 2994 and goes on. With width
        // 320 and 176 lines, padding starts at 524 (q 444) and stops at 804, where q is 333.
        if (1000000ull / q > 2999)
            break;
        m += 10;
    }
    // Both branches put a line count at bit 16. Shifting an interlaced height by 15 halves it on
    // the way: 1080 lands as 540. The mask drops an odd last line first, which would otherwise
    // spill into bit 15.
    const ULONG upper = progressive ? (height & 0x7FFu) << 16 : (height & 0xFFEu) << 15;
    timing->scaledLines = h;
    timing->scaledWidth = l;
    timing->padding = m;
    // Size keeps 11 bits of the width and active keeps 12, so the two words differ only for widths
    // of 2048 and above.
    timing->size = upper | (w & 0x7FFu);
    timing->active = upper | (w & 0xFFFu);
    timing->scaledSize = ((h & 0x7FFu) << 16) | (l & 0xFFFu);
    timing->paddingWord = (m & 0xFFFu) | 0x160000u;
    timing->total = ((l + m + 4) & 0xFFFu) | (((h + 24) & 0x7FFu) << 16);
}

// The running count supplies the number in the service name. As the destructor lowers it again, a
// number can come back after a channel has gone.
CKzkPlaybackChannel::CKzkPlaybackChannel(CKzkDebugManager* manager, ULONG granularity)
    : TKzkBusService<IKzkPlaybackChannel>(manager,
                                          KzkNumberedServiceName("Play_", InterlockedIncrement(&g_playbackAlive)).text),
      m_granularity(granularity)
{
}

CKzkPlaybackChannel::~CKzkPlaybackChannel()
{
    InterlockedDecrement(&g_playbackAlive);
}

LONG CKzkPlaybackChannel::LiveCount()
{
    return g_playbackAlive;
}

// Stores a bare pointer that the destructor does not free, so the register must outlive its use
// here. An unknown role is ignored. A slot may stay null: the methods test the slots they need and
// either fail or skip that part.
void CKzkPlaybackChannel::SetRegister(EKzkVideoRegister role, CKzkRegister* reg)
{
    if (role < keKzkVideoRegisterCount)
        m_registers[role] = reg;
}

// Validates the window, arms the progress object, writes the address and last the control word
// with its start bit. That order matters: once the start bit is written, the address and the
// progress state must already belong to this buffer.
NTSTATUS CKzkPlaybackChannel::ProgramPlayback(ULONG address, ULONG componentBits, ULONG fieldMode, ULONG pitch,
                                              ULONG surfaceKind, PVOID* nextBuffer, ULONG positionArgument,
                                              BOOLEAN flag)
{
    CKzkRegister* addressRegister = m_registers[keKzkVideoAddress];
    CKzkRegister* control = m_registers[keKzkVideoControl];
    if (addressRegister == nullptr || control == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    if (NTSTATUS status = CheckWindow(address, m_granularity, componentBits); !NT_SUCCESS(status))
        return status;
    if (m_progress != nullptr) {
        // This surface kind in mode 1 or 2 is armed as field playback whatever m_fieldPlayback
        // says.
        const BOOLEAN fieldArm =
            (surfaceKind == kKzkSurfaceKindYuayva && (m_mode == 1 || m_mode == 2)) ? TRUE : m_fieldPlayback;
        m_progress->Arm(fieldArm, m_mode, fieldMode);
        m_progress->Position(positionArgument, m_mode);
    }
    // Bits 30 and 31 of the register are not part of the address and keep their cached value.
    addressRegister->Write((addressRegister->CachedValue() & ~kAddressField) | (address & kAddressField));
    ULONG format = 0;
    switch (surfaceKind) {
    case kKzkSurfaceKindYuyv:
        format = 0;
        break;
    case kKzkSurfaceKindYuayva:
        format = 4;
        break;
    // Both kinds share format 1. Bit 23 of the control word is set from componentBits, not from
    // the surface kind, so the caller must pass the bits that match.
    case kKzkSurfaceKindV210:
    case kKzkSurfaceKind2Vuy:
        format = 1;
        break;
    default:
        return STATUS_INVALID_PARAMETER_5;
    }
    // The mask keeps bits 11-19 and 26-29, among them the mode bits set by SetMode. Pitch is
    // stored in units of four and cut to 11 bits, so 8188 is the largest that fits. Field mode 2,
    // ten bits, format 1 and pitch 5120 without the flag add up to 0x82900500 plus the kept bits.
    control->Write((control->CachedValue() & 0x3C0FF800u) | kStart | ((flag ? 1u : 0u) << 30) |
                   ((fieldMode & 3) << 24) | (TenBit(componentBits) << 23) | (format << 20) |
                   ((pitch >> 2) & kPitchField));
    // The caller gets null unless the progress object delivers a buffer. Failing to get one does
    // not fail the call, as playback has already been started.
    if (nextBuffer != nullptr) {
        *nextBuffer = nullptr;
        PVOID next = nullptr;
        if (m_progress != nullptr && NT_SUCCESS(m_progress->NextBuffer(&next, m_mode)))
            *nextBuffer = next;
    }
    return STATUS_SUCCESS;
}

// Turns source lines, destination lines and a vertical offset into a start line and a line count,
// then starts playback through ProgramPlayback. A positive offset moves the picture up from its
// centred place, a negative one down. The field mode may be exchanged on the way, so the one
// programmed can differ from the one passed in.
NTSTATUS CKzkPlaybackChannel::ProgramFieldPlayback(ULONG address, ULONG componentBits, ULONG fieldMode, ULONG pitch,
                                                   ULONG surfaceKind, PVOID* nextBuffer, ULONG positionArgument,
                                                   BOOLEAN flag, BOOLEAN fieldFlag, LONG sourceLines,
                                                   LONG destinationLines, LONG offset)
{
    // A frame needs lines on both sides; the computation below divides them.
    if (sourceLines < 1 || destinationLines < 1)
        return STATUS_INVALID_PARAMETER;
    LONG h = sourceLines;
    const LONG l = destinationLines;
    LONG m = offset;
    ULONG mode = fieldMode;
    bool field = fieldFlag != FALSE;
    const LONG o = (l - 1) / 2;
    // The start line of a centred picture, which is also the furthest an offset can move it up.
    LONG r = o - (h - 1) / 2;
    if (mode == 2) {
        if (field)
            m = m / 2;
    } else if (!field) {
        // A frame source is played as one of its fields here, so everything is converted to field
        // lines: 1080 source lines become 540.
        const LONG t = h / 2;
        r = o - (t - 1) / 2;
        // The two fields of an odd frame differ by one line, and for heights of the form 4n+1 that
        // shifts their centred start by one. Five lines split into 3 and 2, whose (lines - 1) / 2
        // are 1 and 0; seven split into 4 and 3, which both give 1.
        const LONG k = (h % 4 == 1) ? 1 : 0;
        m = m + k;
        // Field 0 owns the extra line of an odd height. The branches below go back to t when field
        // 1 is the one played.
        h = t + (h & 1);
        field = true;
        if (r < (m + 1) / 2 || m % 2 == 0) {
            m = m / 2;
            if (mode != 0)
                h = t;
            else
                m = m - k;
        } else if (mode != 0) {
            // An odd offset moves each line to the other parity, so the fields change places.
            // Field 1 becomes field 0 with the halved offset rounded up: offset 3 gives 2.
            m = (m + (m >= 0 ? 1 : 0)) / 2 - k;
            mode = 0;
        } else {
            m = m / 2;
            // At the limit r there is no room to move further up, so field 0 is kept. Otherwise
            // field 0 becomes field 1, with offset 3 halved to 1.
            if (m == r) {
                m = m - k;
            } else {
                h = t;
                mode = 1;
            }
        }
    }
    // Passes the possibly exchanged mode, so the field bits of the control word agree with the
    // offset computed below.
    NTSTATUS status =
        ProgramPlayback(address, componentBits, mode, pitch, surfaceKind, nextBuffer, positionArgument, flag);
    CKzkRegister* vertical = m_registers[keKzkVideoVerticalOffset];
    // The vertical register is optional: without it playback runs and the offset has no effect.
    if (vertical != nullptr && NT_SUCCESS(status)) {
        LONG t = field ? (l - 1) / 2 - (h - 1) / 2 : l - h;
        if (mode == 2)
            t = t / 2;
        // With 720 lines in 1080, mode 2 and no field flag, t is 180. Offset 0 then writes
        // 0x00B402D0 (start 180, 720 lines), offset 50 starts at 130, and 180 or more starts at 0.
        t -= Smaller(r, m);
        const LONG u = t > 0 ? t : 0;
        // Cuts the lines that would run past the bottom. In the same example, offset -400 starts
        // at 580 and leaves 500 of the 720 lines. A negative count is written as 0.
        if (l < h + u)
            h = l - u;
        ULONG value = (static_cast<ULONG>(u) & 0x7FFu) << 16;
        if (h >= 0)
            value |= static_cast<ULONG>(h) & 0x7FFu;
        vertical->Write(value);
    }
    return status;
}

NTSTATUS CKzkPlaybackChannel::ProgramSecondWindow(ULONG address, ULONG componentBits, ULONG fieldMode, ULONG valueC,
                                                  ULONG valueD)
{
    CKzkRegister* addressRegister = m_registers[keKzkVideoSecondAddress];
    CKzkRegister* control = m_registers[keKzkVideoSecondControl];
    if (addressRegister == nullptr || control == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    // The namespace must be spelled out, since the plain name would find this method itself.
    return kzkvideo::ProgramSecondWindow(addressRegister, control, m_granularity, &m_secondWindowDisabled, address,
                                         componentBits, fieldMode, valueC, valueD, 1);
}

NTSTATUS CKzkPlaybackChannel::ReportPosition(ULONG first, ULONG second)
{
    if (m_progress == nullptr)
        return STATUS_UNSUCCESSFUL;
    // Reports against the output standard last stored by OnChannelStandards.
    return m_progress->Report(first, second, &m_outputStandard, m_mode);
}

// Builds on the cached words, so a half whose mask bit is clear keeps its present value and
// enable.
void CKzkPlaybackChannel::WriteStoredColours()
{
    CKzkRegister* first = m_registers[keKzkVideoColour1];
    CKzkRegister* second = m_registers[keKzkVideoColour2];
    if (first != nullptr && (m_colourMask & 3) != 0)
        first->Write(ColourWord(first->CachedValue(), m_colours[0], m_colours[1], (m_colourMask & 1) != 0,
                                (m_colourMask & 2) != 0));
    if (second != nullptr && (m_colourMask & 12) != 0)
        second->Write(ColourWord(second->CachedValue(), m_colours[2], m_colours[3], (m_colourMask & 4) != 0,
                                 (m_colourMask & 8) != 0));
}

NTSTATUS CKzkPlaybackChannel::SetColourMode(ULONG mode)
{
    CKzkRegister* first = m_registers[keKzkVideoColour1];
    CKzkRegister* second = m_registers[keKzkVideoColour2];
    if (mode == 1) {
        if (second != nullptr)
            second->Write(0);
        if (first != nullptr)
            first->Write(0);
        if (m_registers[keKzkVideoExtraColour1] != nullptr && m_registers[keKzkVideoExtraColour2] != nullptr) {
            m_registers[keKzkVideoExtraColour1]->Write(0);
            m_registers[keKzkVideoExtraColour2]->Write(0);
        }
        // Stored colours and their mask survive this, so a later mode 2 brings them back.
        m_overrideActive = FALSE;
        return STATUS_SUCCESS;
    }
    if (mode == 2) {
        m_overrideActive = TRUE;
        WriteStoredColours();
        return STATUS_SUCCESS;
    }
    if (mode >= 3 && mode <= 8) {
        m_overrideActive = FALSE;
        // Mode 3 writes 0x82448040. The second colour register is not touched, so it keeps what an
        // earlier mode left there.
        if (first != nullptr)
            first->Write(ColourWord(0, kModeColours[mode - 3][0], kModeColours[mode - 3][1], true, true));
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

// The colours are remembered in any mode but reach the registers only while mode 2 is active;
// otherwise they wait for SetColourMode(2).
void CKzkPlaybackChannel::SetOverrideColour(ULONG colour, BOOLEAN setValues, BOOLEAN dValue, BOOLEAN setD)
{
    KzkOverrideColourValues(colour, setValues, dValue, setD, m_colours, &m_colourMask);
    if (m_overrideActive)
        WriteStoredColours();
}

NTSTATUS CKzkPlaybackChannel::SetMode(ULONG mode)
{
    CKzkRegister* control = m_registers[keKzkVideoControl];
    if (mode < 1 || mode > 3)
        return STATUS_INVALID_PARAMETER_1;
    if (control == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    ULONG value = control->CachedValue();
    if (mode == 1)
        value &= ~kModeBit29;
    else if (mode == 2)
        value = (value & ~kModeBit28) | kModeBit29;
    else
        value |= kModeBit28 | kModeBit29;
    // Changing the mode also clears the start bit, so playback stays off until a later control
    // write, such as ProgramPlayback's, sets it again.
    control->Write(value & ~kStart);
    m_mode = mode;
    return STATUS_SUCCESS;
}

// Checks everything before the first read, so on an error neither output is written. The second
// counter is optional. Read is used instead of the cached value because the hardware changes these
// registers.
NTSTATUS CKzkPlaybackChannel::GetCounters(ULONG* first, ULONG* second)
{
    if (first == nullptr || m_registers[keKzkVideoCounter1] == nullptr)
        return STATUS_INVALID_PARAMETER_1;
    if (second != nullptr && m_registers[keKzkVideoCounter2] == nullptr)
        return STATUS_INVALID_PARAMETER_2;
    *first = m_registers[keKzkVideoCounter1]->Read() & 0xFFFFu;
    if (second != nullptr)
        *second = m_registers[keKzkVideoCounter2]->Read() & 0xFFFFu;
    return STATUS_SUCCESS;
}

// Needs the registers of both groups even when just one group is valid.
NTSTATUS CKzkPlaybackChannel::SetAncillaryWindows(const SKzkVideoStatusRecord* record)
{
    if (record == nullptr || record->size != sizeof(SKzkVideoStatusRecord))
        return STATUS_INVALID_PARAMETER;
    CKzkRegister* const* r = m_registers;
    CKzkRegister* enable = r[keKzkVideoGroupABStatus];
    if (!r[keKzkVideoGroupA1] || !r[keKzkVideoGroupA2] || !r[keKzkVideoGroupB1] || !r[keKzkVideoGroupB2] ||
        enable == nullptr)
        return STATUS_NOT_SUPPORTED;
    ULONG enables = enable->CachedValue();
    struct SGroup {
        CKzkRegister* first;
        CKzkRegister* second;
        ULONG firstValue;
        ULONG secondValue;
        UCHAR valid;
        ULONG bit;
    };
    const SGroup groups[2] = {
        {r[keKzkVideoGroupA1], r[keKzkVideoGroupA2], record->groupAFirst, record->groupASecond, record->groupAValid, 1},
        {r[keKzkVideoGroupB1], r[keKzkVideoGroupB2], record->groupBFirst, record->groupBSecond, record->groupBValid, 2},
    };
    // The windows are written before the enable word, so a group is not switched on with old
    // bounds. An invalid group is zeroed and loses its bit: with A valid, B invalid and a cached
    // 2, the new word is 1.
    for (const SGroup& g : groups) {
        g.first->Write(g.valid ? g.firstValue : 0);
        g.second->Write(g.valid ? g.secondValue : 0);
        enables = g.valid ? (enables | g.bit) : (enables & ~g.bit);
    }
    enable->Write(enables);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkPlaybackChannel::OnChannelStandards(ULONG directions, const SKzResolutionInfo*,
                                                 const SKzResolutionInfo* output, ULONG)
{
    // Keeps a copy, which ReportPosition and the timing code use later. A call without the output
    // direction leaves the earlier standard in place.
    if ((directions & kKzkChannelOutput) != 0 && output != nullptr)
        m_outputStandard = *output;
    return STATUS_SUCCESS;
}

// ---- With a timing generator --------------------------------------------------------------

NTSTATUS CKzkPlaybackCrtcChannel::SetOutputTiming(const SKzResolutionInfo* standard, BOOLEAN scaled)
{
    // The lock is held across the whole stop, program and run sequence, because each step derives
    // its word from cached values that another thread could change in between.
    CKzkLockGuard guard(m_lock);
    if (!HasTimingRegisters(m_registers))
        return STATUS_INVALID_DEVICE_STATE;
    if (standard == nullptr || standard->dwSize != sizeof(SKzResolutionInfo))
        return STATUS_INVALID_PARAMETER;
    WriteOutputTiming(m_registers, standard, scaled, &m_debug);
    return STATUS_SUCCESS;
}

void CKzkPlaybackCrtcChannel::SetColours(ULONG colour, BOOLEAN setValues, BOOLEAN dValue, BOOLEAN setD,
                                         ULONG controlBit)
{
    CKzkLockGuard guard(m_lock);
    // While the client holds the output, between Blank and Unblank, colours set here are dropped,
    // not queued.
    if (m_clientHold)
        return;
    // Works on a copy, so the client's stored override colours stay intact. The mask must start at
    // 0, as the helper leaves it alone when neither flag is set.
    ULONG values[4] = {m_colours[0], m_colours[1], m_colours[2], m_colours[3]};
    ULONG mask = 0;
    KzkOverrideColourValues(colour, setValues, dValue, setD, values, &mask);
    KzkWriteColourPair(m_registers[keKzkVideoColour1], m_registers[keKzkVideoColour2], values, mask);
    WriteControlMode(m_registers[keKzkVideoControl], controlBit);
}

void CKzkPlaybackCrtcChannel::RestartTiming()
{
    CKzkLockGuard guard(m_lock);
    CKzkRegister* timing = m_registers[keKzkVideoTiming];
    if (timing == nullptr)
        return;
    // Clearing and then setting the run bit restarts the generator with its settings unchanged.
    timing->Write(timing->CachedValue() & ~1u);
    timing->Write(timing->CachedValue() | 1u);
}

void CKzkPlaybackCrtcChannel::ApplyBlanking(bool blank)
{
    CKzkLockGuard guard(m_lock);
    CKzkRegister* timing = m_registers[keKzkVideoTiming];
    if (timing == nullptr)
        return;
    timing->Write(timing->CachedValue() & ~1u);
    ULONG value = 0;
    if (blank) {
        // Takes away mode bit 29 without touching m_mode, so the other branch can restore the mode
        // from it.
        if (CKzkRegister* control = m_registers[keKzkVideoControl])
            control->Write(control->CachedValue() & ~kModeBit29);
        value = timing->CachedValue() | kCustomTiming;
    } else {
        // SetMode rejects other values, so it is called just for a valid one. It also clears the
        // start bit, so the picture returns with the next start of playback.
        if (m_mode >= 1 && m_mode <= 3)
            SetMode(m_mode);
        value = (timing->CachedValue() & ~kTimingFields) | (KzkGetStandardCode(&m_outputStandard) << 4);
    }
    timing->Write(value);
    timing->Write(value | 1u);
}

// Takes the output over for the client: the hold stops SetColours, and passing false brings back
// the client's mode and standard timing.
NTSTATUS CKzkPlaybackCrtcChannel::Blank()
{
    if (!m_familyBlank) {
        m_clientHold = TRUE;
        ApplyBlanking(false);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CKzkPlaybackCrtcChannel::Unblank()
{
    m_clientHold = FALSE;
    // Hands the output back with the custom timing, but only when the family wants blanking and
    // has not asked to keep the output as it is.
    if (!m_familyKeep && m_familyBlank)
        ApplyBlanking(true);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkPlaybackCrtcChannel::OnChannelStandards(ULONG directions, const SKzResolutionInfo* input,
                                                     const SKzResolutionInfo* output, ULONG channel)
{
    if ((directions & kKzkChannelOutput) == 0)
        return STATUS_SUCCESS;
    CKzkLockGuard guard(m_lock);
    CKzkRegister* timing = m_registers[keKzkVideoTiming];
    if (timing == nullptr)
        return STATUS_UNSUCCESSFUL;
    const ULONG stopped = timing->CachedValue() & ~1u;
    timing->Write(stopped);
    // The new code is written with the run bit still clear, and a separate write starts the
    // generator on it.
    const ULONG value = (stopped & ~kTimingFields) | (KzkGetStandardCode(output) << 4);
    timing->Write(value);
    timing->Write(value | 1u);
    // The base stores the standard, which ApplyBlanking later needs to rebuild the timing. It
    // takes no lock itself, so calling it under this one is fine.
    return CKzkPlaybackChannel::OnChannelStandards(directions, input, output, channel);
}
