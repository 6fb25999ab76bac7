// The board's video timing generators: a genlock reference and four field generators that
// run on the kernel's virtual clock at the field rate of the standard code they are
// programmed with, counting fields and raising one interrupt source each at every field.
//
// Registers (offsets from the block's base, 0x1000 by default; all RW unless said):
//   REFERENCE        +0x000  bits 8-12 the reference's standard code, bit 0 the integer-rate
//                            flag: 1 runs the 24, 30 and 60 frame families at whole rates,
//                            0 at 1000/1001 of them (reset 0x1000: code 16, 1000/1001)
//   REFERENCE_DELAY  +0x004  bits 0-4 a code (kept)
//   REFERENCE_MODE   +0x008  kept
//   generator n (0 to 3) at +0x100 + n * 0x40:
//   CONTROL          +0x00   bit 0 run, bits 4-8 standard code, bit 16 custom timing (with
//                            code 31: the field's size comes from the timing registers).
//                            A write that leaves bit 0 set restarts the generator when it was
//                            stopped or when the code or bit 16 changed: its field count
//                            goes to 0 and the first field ends one field period later. A
//                            write with bit 0 clear stops it.
//   FIELD_COUNT      +0x04   RO: fields ended since the last start
//   STATUS           +0x08   RO: bit 0 running, bit 1 parity of the last field (1: the
//                            second field of a frame), bits 4-8 the code in force, bit 31
//                            the code is not a standard (11, 14, 15, 20 to 30, or custom
//                            timing without a size) and the generator does not run
//   INPUT_STANDARD   +0x0C   bits 0-4 a standard code
//   INPUT_PULSE      +0x10   a write of 1 after 0 starts the generator with INPUT_STANDARD's
//                            code (as CONTROL bits 4-8 with bit 0 set)
//   TIMING_SIZE ... TIMING_TOTAL  +0x14 to +0x2C: the seven timing registers of a scaled
//                            output (size, active, offset, scaled size, padding, sync,
//                            total). With custom timing a field lasts TOTAL bits 0-11 pixels
//                            times TOTAL bits 16-26 lines of a 74.25 MHz pixel clock and has
//                            SCALED_SIZE bits 16-26 active lines of bits 0-11 pixels.
//
// Standard codes: 0 1080p24, 1 1080PsF24, 2 1080p25, 3 1080i50, 4 1080p30, 5 1080i60,
// 6 720p60, 7 720p30, 8 720p50, 9 720p25, 10 720p24, 12 1080p60, 13 1080p50, 16 486-line
// interlaced at 30 frames, 17 576-line interlaced at 25, 18 486-line progressive at 30,
// 19 576-line progressive at 25. Interlaced and segmented standards have two fields a
// frame, progressive ones one. The 24, 30 and 60 frame families (codes 0, 1, 4, 5, 6, 7, 10,
// 12, 16, 18) follow the reference's integer-rate flag.
//
// Field n of a start at time s ends at s + floor(n * field period), in 100 ns units. The
// reference's integer-rate flag and the timing registers are taken when a generator starts.
#pragma once

#include <array>

#include "kzsim/board_model.h"

inline constexpr ULONG KZSIM_TIMING_BASE = 0x1000;
inline constexpr ULONG KZSIM_TIMING_FIRST_SOURCE = 8; // interrupt bits 8 to 11
inline constexpr ULONG KZSIM_TIMING_GENERATORS = 4;

inline constexpr ULONG KZSIM_TIMING_REFERENCE = 0x000;
inline constexpr ULONG KZSIM_TIMING_REFERENCE_DELAY = 0x004;
inline constexpr ULONG KZSIM_TIMING_REFERENCE_MODE = 0x008;
inline constexpr ULONG KZSIM_TIMING_GENERATOR(ULONG n) { return 0x100 + n * 0x40; }
inline constexpr ULONG KZSIM_TIMING_CONTROL = 0x00;
inline constexpr ULONG KZSIM_TIMING_FIELD_COUNT = 0x04;
inline constexpr ULONG KZSIM_TIMING_STATUS = 0x08;
inline constexpr ULONG KZSIM_TIMING_INPUT_STANDARD = 0x0C;
inline constexpr ULONG KZSIM_TIMING_INPUT_PULSE = 0x10;
inline constexpr ULONG KZSIM_TIMING_SIZE = 0x14;
inline constexpr ULONG KZSIM_TIMING_ACTIVE = 0x18;
inline constexpr ULONG KZSIM_TIMING_OFFSET = 0x1C;
inline constexpr ULONG KZSIM_TIMING_SCALED_SIZE = 0x20;
inline constexpr ULONG KZSIM_TIMING_PADDING = 0x24;
inline constexpr ULONG KZSIM_TIMING_SYNC = 0x28;
inline constexpr ULONG KZSIM_TIMING_TOTAL = 0x2C;

inline constexpr ULONG KZSIM_TIMING_RUN = 0x1;
inline constexpr ULONG KZSIM_TIMING_CUSTOM = 0x10000;
inline constexpr ULONG KZSIM_TIMING_CODE_CUSTOM = 31;
inline constexpr ULONG KZSIM_TIMING_STATUS_RUNNING = 0x1;
inline constexpr ULONG KZSIM_TIMING_STATUS_PARITY = 0x2;
inline constexpr ULONG KZSIM_TIMING_STATUS_BAD_CODE = 0x80000000u;

// The field geometry and rate of a code: the rate is rateNumerator / rateDenominator
// frames a second.
struct KzSimVideoTiming {
    bool valid = false;
    ULONG width = 0; // active pixels a line
    ULONG frameLines = 0; // active lines a frame
    ULONG fieldsPerFrame = 1;
    ULONGLONG rateNumerator = 0;
    ULONGLONG rateDenominator = 1;
    // Lines of one field.
    ULONG FieldLines() const { return fieldsPerFrame == 2 ? frameLines / 2 : frameLines; }
};

// The timing of a standard code under the reference's integer-rate flag (custom timing
// is the generator's, not a code's: invalid here).
KzSimVideoTiming KzSimStandardTiming(ULONG code, bool integerRate);

class CKzSimTimingGenerator final : public CKzSimBoardBlock
{
public:
    explicit CKzSimTimingGenerator(ULONG base = KZSIM_TIMING_BASE, ULONG firstSource = KZSIM_TIMING_FIRST_SOURCE);

    std::vector<KzSimRegister> Registers() override;
    void Reset(CKzSimPciBoard& board) override;
    ULONGLONG Advance(CKzSimPciBoard& board, ULONGLONG now) override;

    // For the board's other blocks and for tests (with the board's lock held).
    bool Running(ULONG generator) const;
    // Fields ended by the time given, since the generator's start; 0 when stopped.
    ULONGLONG FieldsAt(ULONG generator, ULONGLONG now) const;
    // The time field n ends at (ULLONG_MAX when stopped).
    ULONGLONG FieldEnd(ULONG generator, ULONGLONG n) const;
    // When the generator last started (changes at every restart).
    ULONGLONG StartTime(ULONG generator) const;
    // The timing in force (invalid when stopped).
    KzSimVideoTiming Timing(ULONG generator) const;
    ULONG Base() const { return m_base; }
    ULONG SourceBit(ULONG generator) const { return 1u << (m_firstSource + generator); }

private:
    struct Generator {
        bool running = false;
        ULONG code = 0;
        bool custom = false;
        ULONGLONG start = 0;
        KzSimVideoTiming timing;
        // The field period is periodUnits / periodDivisor 100 ns units.
        ULONGLONG periodUnits = 0;
        ULONGLONG periodDivisor = 1;
        ULONGLONG signalled = 0; // fields whose interrupt was raised
        bool badCode = false; // the last start found no timing
        ULONG lastPulse = 0;
    };

    void Program(CKzSimPciBoard& board, ULONG generator, ULONG control);
    void Start(CKzSimPciBoard& board, ULONG generator, ULONG code, bool custom);
    ULONG Status(ULONG generator, ULONGLONG now) const;

    ULONG m_base;
    ULONG m_firstSource;
    std::array<Generator, KZSIM_TIMING_GENERATORS> m_generators{};
};
