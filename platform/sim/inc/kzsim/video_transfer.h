// The board's video transfer engine (transfer controller and board scaler): it moves a
// rectangle of a surface in on-board memory into another place of on-board memory,
// scaling it to the destination's size (nearest pixel), from the words the driver writes.
//
// Registers, at the block's base (default 0x1C00), all RW unless marked:
//   +0x00 DESTINATION_ADDRESS  byte offset of the destination's first line (and pixel)
//   +0x04 DESTINATION_CONTROL  bits 20-22 format code, bit 23 10 bits, bits 0-10 the line
//                              pitch in 32-bit words (0: lines follow each other)
//   +0x08 DESTINATION_LINES    bits 16-26: destination lines (0: from the vertical words)
//   +0x0C SOURCE_ADDRESS       byte offset of the source's first line
//   +0x10 PAIR_A, +0x20 PAIR_B kept, no effect
//   +0x14 COMMAND (WO)         bit 31 queues a transfer with the words written so far;
//                              bits 20-22 source format code, bit 23 10 bits, bits 0-10
//                              the source pitch in 32-bit words
//   +0x18 SOURCE_SPAN          bits 16-26 first pixel, bits 0-10 pixels
//   +0x1C SOURCE_GEOMETRY      bits 16-26 lines, bits 0-10 units per line
//   +0x24 HORIZONTAL_FACTOR    16.16 output per input (bits 0-18); bit 31: enlarging
//   +0x28 VERTICAL_FACTOR      likewise
//   +0x2C HORIZONTAL_STEP      input per output, scaled by 2^19
//   +0x30 VERTICAL_PHASE       kept, no effect
//   +0x34 VERTICAL_STEP        input per output, scaled by 2^19 (bits 0-28)
//   +0x38 EXTRA                kept, no effect
//   +0x3C..+0x48 WORD_TABLE    four words, kept, no effect
//   +0x50 PROGRESS (RO)        transfers completed, modulo 0x10000
//   +0x54 FREE_SLOTS (RO)      command slots free (KZSIM_VT_CAPACITY minus queued ones)
//   +0x58 STATUS (RO)          bit 0 busy, bit 1 an error since the reset, bits 8-15 the
//                              last error (KZSIM_VT_ERROR_*)
//
// Format codes: 0 two bytes a pixel, 4 three bytes a pixel (pairs with alpha), 7 four
// bytes a pixel, 1 two bytes a pixel (8 bits only); 10-bit surfaces are refused. Source
// and destination must have the same pixel size.
//
// Sizes: the destination is as wide as the source scaled by the horizontal words: when
// enlarging (bit 31), 1 + (source pixels - 1) x 2^19 / (step + 1); otherwise
// 1 + (source pixels - 1) x (factor - 1) / 2^16, both rounded to the nearest. Its lines are
// DESTINATION_LINES, or when 0: enlarging, 1 + (lines - 1) x 2^19 / vertical step;
// otherwise lines x factor / 2^16, rounded.
//
// A transfer takes KZSIM_VT_LINE_TIME of virtual time per destination line; transfers run
// one after another in the order they were queued. When one ends its pixels are written,
// PROGRESS counts it and the done source (first interrupt bit) is raised. A transfer whose
// formats are refused or whose bytes leave on-board memory writes nothing, counts as done
// and raises the error source (next bit) too; a command while every slot is taken is
// dropped with the error source.
#pragma once

#include <deque>

#include "kzsim/board_model.h"

inline constexpr ULONG KZSIM_VT_BASE = 0x1C00;
inline constexpr ULONG KZSIM_VT_FIRST_INTERRUPT_BIT = 20;

inline constexpr ULONG KZSIM_VT_DESTINATION_ADDRESS = 0x00;
inline constexpr ULONG KZSIM_VT_DESTINATION_CONTROL = 0x04;
inline constexpr ULONG KZSIM_VT_DESTINATION_LINES = 0x08;
inline constexpr ULONG KZSIM_VT_SOURCE_ADDRESS = 0x0C;
inline constexpr ULONG KZSIM_VT_PAIR_A = 0x10;
inline constexpr ULONG KZSIM_VT_COMMAND = 0x14;
inline constexpr ULONG KZSIM_VT_SOURCE_SPAN = 0x18;
inline constexpr ULONG KZSIM_VT_SOURCE_GEOMETRY = 0x1C;
inline constexpr ULONG KZSIM_VT_PAIR_B = 0x20;
inline constexpr ULONG KZSIM_VT_HORIZONTAL_FACTOR = 0x24;
inline constexpr ULONG KZSIM_VT_VERTICAL_FACTOR = 0x28;
inline constexpr ULONG KZSIM_VT_HORIZONTAL_STEP = 0x2C;
inline constexpr ULONG KZSIM_VT_VERTICAL_PHASE = 0x30;
inline constexpr ULONG KZSIM_VT_VERTICAL_STEP = 0x34;
inline constexpr ULONG KZSIM_VT_EXTRA = 0x38;
inline constexpr ULONG KZSIM_VT_WORD_TABLE = 0x3C;  // four words
inline constexpr ULONG KZSIM_VT_PROGRESS = 0x50;
inline constexpr ULONG KZSIM_VT_FREE_SLOTS = 0x54;
inline constexpr ULONG KZSIM_VT_STATUS = 0x58;

inline constexpr ULONG KZSIM_VT_START = 0x80000000u;
inline constexpr ULONG KZSIM_VT_CAPACITY = 4;
inline constexpr ULONG KZSIM_VT_PROGRESS_MODULUS = 0x10000;
inline constexpr ULONGLONG KZSIM_VT_LINE_TIME = 10;  // 1 us in 100 ns units

inline constexpr ULONG KZSIM_VT_STATUS_BUSY = 0x1;
inline constexpr ULONG KZSIM_VT_STATUS_ERROR = 0x2;
inline constexpr ULONG KZSIM_VT_ERROR_NONE = 0;
inline constexpr ULONG KZSIM_VT_ERROR_FORMAT = 1;    // a refused format or two pixel sizes
inline constexpr ULONG KZSIM_VT_ERROR_MEMORY = 2;    // bytes outside on-board memory
inline constexpr ULONG KZSIM_VT_ERROR_OVERFLOW = 3;  // a command with every slot taken

class CKzSimVideoTransferBlock final : public CKzSimBoardBlock
{
public:
    explicit CKzSimVideoTransferBlock(ULONG base = KZSIM_VT_BASE, ULONG firstInterruptBit = KZSIM_VT_FIRST_INTERRUPT_BIT);

    std::vector<KzSimRegister> Registers() override;
    void Reset(CKzSimPciBoard& board) override;
    ULONGLONG Advance(CKzSimPciBoard& board, ULONGLONG now) override;

    // For tests (under the board's lock).
    ULONG Completed() const { return m_completed; }
    ULONG LastError() const { return m_lastError; }
    size_t Queued() const { return m_queue.size(); }
    ULONG DoneSource() const { return 1u << m_firstBit; }
    ULONG ErrorSource() const { return 2u << m_firstBit; }

    // The words of one queued transfer.
    struct Transfer {
        ULONG destinationAddress, destinationControl, destinationLines, sourceAddress, command, sourceSpan,
            sourceGeometry, horizontalFactor, verticalFactor, horizontalStep, verticalStep;
        ULONGLONG due;
    };

private:
    void Queue(CKzSimPciBoard& board, ULONG command);
    // Writes the transfer's pixels; the error code (0 when done).
    ULONG Run(CKzSimPciBoard& board, const Transfer& transfer) const;
    ULONG Word(CKzSimPciBoard& board, ULONG offset) const;
    void Fail(CKzSimPciBoard& board, ULONG error);

    ULONG m_base;
    ULONG m_firstBit;
    std::deque<Transfer> m_queue;
    ULONG m_completed = 0;
    ULONG m_lastError = 0;
    bool m_failed = false;
};
