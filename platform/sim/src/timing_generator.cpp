// The board's video timing generators on the virtual clock.
#include "kzsim/timing_generator.h"

#include <algorithm>

#include "kzsim/pci_board.h"
#include "kzwdm/clock.h"

namespace {

// Virtual time counts in units of 100 ns.
constexpr ULONGLONG kUnitsPerSecond = 10000000;
constexpr ULONGLONG kPixelClock = 74250000;

struct CodeEntry {
    ULONG width;
    ULONG lines;
    // With 2, every frame counts as two fields, so field counts and interrupts run at twice the
    // frame rate.
    ULONG fieldsPerFrame;
    ULONG frames; // whole frame rate
    bool followsReference; // 24, 30 and 60 families: 1000/1001 under a fractional reference
};

// Indexed by code; width 0 marks a code that is not a standard.
constexpr CodeEntry kCodes[32] = {
    {1920, 1080, 1, 24, true}, // 0
    {1920, 1080, 2, 24, true}, // 1 segmented
    {1920, 1080, 1, 25, false}, // 2
    {1920, 1080, 2, 25, false}, // 3
    {1920, 1080, 1, 30, true}, // 4
    {1920, 1080, 2, 30, true}, // 5
    {1280, 720, 1, 60, true}, // 6
    {1280, 720, 1, 30, true}, // 7
    {1280, 720, 1, 50, false}, // 8
    {1280, 720, 1, 25, false}, // 9
    {1280, 720, 1, 24, true}, // 10
    {},
    {1920, 1080, 1, 60, true}, // 12
    {1920, 1080, 1, 50, false}, // 13
    {},
    {},
    {720, 486, 2, 30, true}, // 16
    {720, 576, 2, 25, false}, // 17
    {720, 486, 1, 30, true}, // 18
    {720, 576, 1, 25, false}, // 19
};

// Cuts out a bit field; bits must be below 32. From 0x04650898, shift 0 with 12 bits gives 2200
// and shift 16 with 11 bits gives 1125.
ULONG Field(ULONG value, ULONG shift, ULONG bits) { return (value >> shift) & ((1u << bits) - 1); }

} // namespace

// Looks up a code and gives its frame rate as an exact fraction. Code 12 is 60/1 with an integer
// reference and 60000/1001 without; code 13 is 50/1 either way.
KzSimVideoTiming KzSimStandardTiming(ULONG code, bool integerRate)
{
    KzSimVideoTiming t;
    // Entries past the last one listed are zero as well, so codes 20 to 31 are refused by the
    // width test.
    if (code >= 32 || kCodes[code].width == 0)
        return t;
    const CodeEntry& e = kCodes[code];
    t.valid = true;
    t.width = e.width;
    t.frameLines = e.lines;
    t.fieldsPerFrame = e.fieldsPerFrame;
    const bool fractional = e.followsReference && !integerRate;
    t.rateNumerator = fractional ? e.frames * 1000ull : e.frames;
    t.rateDenominator = fractional ? 1001 : 1;
    return t;
}

CKzSimTimingGenerator::CKzSimTimingGenerator(ULONG base, ULONG firstSource) : m_base(base), m_firstSource(firstSource) {}

// Three reference registers are shared by all generators and each generator adds its own block.
// The handlers capture n by value because they run long after the loop has ended.
std::vector<KzSimRegister> CKzSimTimingGenerator::Registers()
{
    std::vector<KzSimRegister> r = {
        {m_base + KZSIM_TIMING_REFERENCE, KzSimRegisterKind::ReadWrite, 0x1000, 0x1F01, "timing reference", {}, {}},
        {m_base + KZSIM_TIMING_REFERENCE_DELAY, KzSimRegisterKind::ReadWrite, 0, 0x1F, "timing reference delay", {}, {}},
        {m_base + KZSIM_TIMING_REFERENCE_MODE, KzSimRegisterKind::ReadWrite, 0, 0xFFFFFFFFu, "timing reference mode", {},
         {}},
    };
    for (ULONG n = 0; n < KZSIM_TIMING_GENERATORS; ++n) {
        const ULONG g = m_base + KZSIM_TIMING_GENERATOR(n);
        r.push_back({g + KZSIM_TIMING_CONTROL, KzSimRegisterKind::ReadWrite, 0, 0xFFFFFFFFu, "timing control", {},
                     [this, n](CKzSimPciBoard& board, ULONG written) { Program(board, n, written); }});
        r.push_back({g + KZSIM_TIMING_FIELD_COUNT, KzSimRegisterKind::ReadOnly, 0, 0xFFFFFFFFu, "timing field count",
                     [this, n](CKzSimPciBoard&, ULONG) {
                         // The register shows the low 32 bits of the count and is worked out at
                         // the moment of the read.
                         return static_cast<ULONG>(FieldsAt(n, KzWdmClockNow()));
                     },
                     {}});
        r.push_back({g + KZSIM_TIMING_STATUS, KzSimRegisterKind::ReadOnly, 0, 0xFFFFFFFFu, "timing status",
                     [this, n](CKzSimPciBoard&, ULONG) { return Status(n, KzWdmClockNow()); }, {}});
        r.push_back({g + KZSIM_TIMING_INPUT_STANDARD, KzSimRegisterKind::ReadWrite, 0, 0x1F, "timing input standard",
                     {}, {}});
        r.push_back({g + KZSIM_TIMING_INPUT_PULSE, KzSimRegisterKind::ReadWrite, 0, 0x1, "timing input pulse", {},
                     [this, n, g](CKzSimPciBoard& board, ULONG written) {
                         Generator& gen = m_generators[n];
                         const ULONG pulse = written & 1;
                         // Only a change from 0 to 1 counts; the host must write 0 before it can
                         // trigger again.
                         if (pulse == 1 && gen.lastPulse == 0) {
                             const ULONG code = board.RegisterValue(g + KZSIM_TIMING_INPUT_STANDARD) & 0x1F;
                             const ULONG control = board.RegisterValue(g + KZSIM_TIMING_CONTROL);
                             // Puts the input's code into bits 4 to 8 and sets the run bit, so
                             // that a later read of the control register agrees with what is
                             // running.
                             board.SetRegisterValue(g + KZSIM_TIMING_CONTROL,
                                                    (control & ~0x1F0u) | (code << 4) | KZSIM_TIMING_RUN);
                             // Unlike a control write, a pulse restarts the generator even if the
                             // code is the same, which moves the start of its fields to now.
                             Start(board, n, code, false);
                         }
                         gen.lastPulse = pulse;
                     }});
        const char* names[] = {"timing size", "timing active", "timing offset", "timing scaled size",
                               "timing padding", "timing sync", "timing total"};
        for (ULONG i = 0; i < 7; ++i)
            r.push_back({g + KZSIM_TIMING_SIZE + i * 4, KzSimRegisterKind::ReadWrite, 0, 0xFFFFFFFFu, names[i], {}, {}});
    }
    return r;
}

void CKzSimTimingGenerator::Reset(CKzSimPciBoard&)
{
    m_generators = {};
}

// Acts on a control write. The code sits in bits 4 to 8, and custom timing needs both its flag and
// the custom code.
void CKzSimTimingGenerator::Program(CKzSimPciBoard& board, ULONG n, ULONG control)
{
    Generator& gen = m_generators[n];
    if ((control & KZSIM_TIMING_RUN) == 0) {
        // Only the running flag is cleared, so the status still shows the last code and StartTime
        // the last start.
        gen.running = false;
        return;
    }
    const ULONG code = Field(control, 4, 5);
    const bool custom = (control & KZSIM_TIMING_CUSTOM) != 0 && code == KZSIM_TIMING_CODE_CUSTOM;
    // A write that keeps the same timing running (other control bits) does not restart it.
    if (gen.running && gen.code == code && gen.custom == custom)
        return;
    Start(board, n, code, custom);
}

// Restarts a generator from the registers as they stand now. Later changes to the reference or the
// custom sizes have no effect until the next start, so the host must write them before the control
// register.
void CKzSimTimingGenerator::Start(CKzSimPciBoard& board, ULONG n, ULONG code, bool custom)
{
    Generator& gen = m_generators[n];
    const ULONG g = m_base + KZSIM_TIMING_GENERATOR(n);
    const ULONG lastPulse = gen.lastPulse;
    gen = Generator{};
    gen.code = code;
    gen.custom = custom;
    gen.start = KzWdmClockNow();
    // The pulse level survives the restart; otherwise a second write of 1 would look like a new
    // edge.
    gen.lastPulse = lastPulse;
    // Assumed bad until everything has been checked, so that both early returns leave the
    // generator stopped with the error in its status.
    gen.badCode = true;
    if (custom) {
        const ULONG total = board.RegisterValue(g + KZSIM_TIMING_TOTAL);
        const ULONG scaled = board.RegisterValue(g + KZSIM_TIMING_SCALED_SIZE);
        const ULONGLONG pixels = Field(total, 0, 12);
        const ULONGLONG lines = Field(total, 16, 11);
        // A zero total would give a period of 0, and FieldsAt divides by the period.
        if (pixels == 0 || lines == 0)
            return;
        gen.timing.valid = true;
        gen.timing.width = Field(scaled, 0, 12);
        gen.timing.frameLines = Field(scaled, 16, 11);
        gen.timing.fieldsPerFrame = 1;
        gen.timing.rateNumerator = kPixelClock;
        gen.timing.rateDenominator = pixels * lines;
        // The period is kept as periodUnits / periodDivisor so that no rounding builds up. A total
        // of 2200 by 1125 is 2475000 pixels, which at 74250000 per second is 333333.33 units, or
        // 30 frames a second.
        gen.periodUnits = pixels * lines * kUnitsPerSecond;
        gen.periodDivisor = kPixelClock;
    } else {
        const bool integerRate = (board.RegisterValue(m_base + KZSIM_TIMING_REFERENCE) & 1) != 0;
        gen.timing = KzSimStandardTiming(code, integerRate);
        if (!gen.timing.valid)
            return;
        // One field lasts units * denominator / (numerator * fields). Code 5 with a fractional
        // reference gives 10010000000 / 60000, about 166833.33 units.
        gen.periodUnits = kUnitsPerSecond * gen.timing.rateDenominator;
        gen.periodDivisor = gen.timing.rateNumerator * gen.timing.fieldsPerFrame;
    }
    gen.badCode = false;
    gen.running = true;
    board.Reschedule();
}

bool CKzSimTimingGenerator::Running(ULONG n) const { return n < KZSIM_TIMING_GENERATORS && m_generators[n].running; }

ULONGLONG CKzSimTimingGenerator::StartTime(ULONG n) const
{
    return n < KZSIM_TIMING_GENERATORS ? m_generators[n].start : 0;
}

KzSimVideoTiming CKzSimTimingGenerator::Timing(ULONG n) const
{
    // A stopped generator yields a default timing, not its last one.
    return Running(n) ? m_generators[n].timing : KzSimVideoTiming{};
}

// Counts the field ends that have passed since the start; it is the inverse of FieldEnd.
ULONGLONG CKzSimTimingGenerator::FieldsAt(ULONG n, ULONGLONG now) const
{
    if (!Running(n))
        return 0;
    const Generator& gen = m_generators[n];
    if (now < gen.start)
        return 0;
    // The last n with floor(n * units / divisor) <= elapsed.
    const unsigned __int128 elapsed = now - gen.start;
    // Adding 1 to elapsed and taking 1 off the product undoes the rounding down in FieldEnd. With
    // a period of 10010000000 / 60000 the first field ends at 166833: elapsed 166832 gives 0 and
    // 166833 gives 1. The product needs 128 bits, since with the custom divisor it passes 64 bits
    // after about seven hours.
    return static_cast<ULONGLONG>(((elapsed + 1) * gen.periodDivisor - 1) / gen.periodUnits);
}

// Multiplying before dividing keeps the fields from drifting: at 166833.33 units each, fields 1, 2
// and 3 end at 166833, 333666 and 500500.
ULONGLONG CKzSimTimingGenerator::FieldEnd(ULONG n, ULONGLONG field) const
{
    if (!Running(n))
        return ULLONG_MAX;
    const Generator& gen = m_generators[n];
    return gen.start +
           static_cast<ULONGLONG>(static_cast<unsigned __int128>(field) * gen.periodUnits / gen.periodDivisor);
}

ULONG CKzSimTimingGenerator::Status(ULONG n, ULONGLONG now) const
{
    const Generator& gen = m_generators[n];
    ULONG status = (gen.code & 0x1F) << 4;
    if (gen.running) {
        status |= KZSIM_TIMING_STATUS_RUNNING;
        const ULONGLONG fields = FieldsAt(n, now);
        // For two-field standards the bit is clear at a count of 1, set at 2 and clear again at 3;
        // before the first field end it stays clear.
        if (fields > 0 && gen.timing.fieldsPerFrame == 2 && (fields - 1) % 2 == 1)
            status |= KZSIM_TIMING_STATUS_PARITY;
    }
    if (gen.badCode)
        status |= KZSIM_TIMING_STATUS_BAD_CODE;
    return status;
}

// Raises the interrupt of each generator whose field count has grown and returns the earliest
// coming field end.
ULONGLONG CKzSimTimingGenerator::Advance(CKzSimPciBoard& board, ULONGLONG now)
{
    ULONGLONG next = ULLONG_MAX;
    for (ULONG n = 0; n < KZSIM_TIMING_GENERATORS; ++n) {
        Generator& gen = m_generators[n];
        if (!gen.running)
            continue;
        const ULONGLONG fields = FieldsAt(n, now);
        // If several fields have passed since the last call, they share one interrupt; the field
        // count register shows how many there were.
        if (fields > gen.signalled) {
            gen.signalled = fields;
            board.RaiseInterrupt(SourceBit(n));
        }
        // FieldsAt gives the last field that has ended, so the end of the next one is always later
        // than now and the clock moves on.
        next = std::min(next, FieldEnd(n, fields + 1));
    }
    return next;
}
