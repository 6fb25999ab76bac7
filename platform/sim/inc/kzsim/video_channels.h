// The board's video channels: four DMA paths between the video interfaces and on-board
// memory, each driven by the fields of one timing generator (kzsim/timing_generator.h).
// At every field that ends while a channel is enabled, a capture channel writes one
// field into on-board memory at its programmed address and a playback channel reads one
// field from there and keeps it; then the channel raises its interrupt source.
//
// Registers of channel n (0 to 3) at the block's base (0x1400 by default) + n * 0x40, all RW
// unless said:
//   ADDRESS   +0x00  bits 0-29: the buffer's byte offset in on-board memory
//   CONTROL   +0x04  bit 31 enable; bits 24-25 field mode (1: the field's lines go to every
//                    other line of a frame buffer, the second field's starting one line
//                    down; other modes: the field's lines follow each other); bits 0-10
//                    the line pitch in 32-bit words for playback
//   PITCH     +0x08  capture line pitch in 32-bit words: bits 0-10, or bits 16-26 when
//                    bits 0-10 are 0
//   SOURCE    +0x0C  the timing generator (0 to 3) whose fields drive the channel
//                    (reset: the channel's own number)
//   FIELDS    +0x10  RO: fields moved since the channel was enabled
//   STATUS    +0x14  RO: bit 0 the last field was moved, bit 1 the last field did not fit
//                    in on-board memory (nothing was moved), bit 8 the channel captures
//
// A field has the timing's field lines of pitch bytes (a pitch of 0 moves width * 2 bytes a
// line). Capture writes, without frames given by a test, the pattern byte
// (frame + frame line + byte in line) AND 0xFF, where frame counts the frames captured
// since the channel was enabled and frame line is the field's line in its frame (for two
// fields a frame: 2 * line + parity). Frames a test queues are used first, one frame for
// the fields of one frame, each field taking its lines from it; a frame shorter than
// needed leaves the rest as the pattern. Playback keeps the last 64 fields it read. A
// channel that falls behind its generator (the clock stepped over many fields at once)
// moves only the last 64 of the fields it missed.
#pragma once

#include <array>
#include <deque>
#include <vector>

#include "kzsim/board_model.h"

inline constexpr ULONG KZSIM_VIDEO_BASE = 0x1400;
inline constexpr ULONG KZSIM_VIDEO_FIRST_SOURCE = 12; // interrupt bits 12 to 15
inline constexpr ULONG KZSIM_VIDEO_CHANNELS = 4;

inline constexpr ULONG KZSIM_VIDEO_CHANNEL(ULONG n) { return n * 0x40; }
inline constexpr ULONG KZSIM_VIDEO_ADDRESS = 0x00;
inline constexpr ULONG KZSIM_VIDEO_CONTROL = 0x04;
inline constexpr ULONG KZSIM_VIDEO_PITCH = 0x08;
inline constexpr ULONG KZSIM_VIDEO_SOURCE = 0x0C;
inline constexpr ULONG KZSIM_VIDEO_FIELDS = 0x10;
inline constexpr ULONG KZSIM_VIDEO_STATUS = 0x14;

inline constexpr ULONG KZSIM_VIDEO_ENABLE = 0x80000000u;
inline constexpr ULONG KZSIM_VIDEO_FIELD_MODE_INTERLEAVED = 1;
inline constexpr ULONG KZSIM_VIDEO_STATUS_MOVED = 0x1;
inline constexpr ULONG KZSIM_VIDEO_STATUS_OUT_OF_RANGE = 0x2;
inline constexpr ULONG KZSIM_VIDEO_STATUS_CAPTURE = 0x100;

// One field a playback channel read.
struct KzSimPlayedField {
    ULONGLONG field = 0; // the generator's field number (from 1)
    ULONG parity = 0; // 1: the second field of a frame
    ULONG address = 0;
    std::vector<UCHAR> bytes; // the field's lines, one after another
};

class CKzSimVideoChannels final : public CKzSimBoardBlock
{
public:
    // capture: which channels capture (bit n for channel n); the others play back.
    explicit CKzSimVideoChannels(ULONG capture = 0x3, ULONG base = KZSIM_VIDEO_BASE,
                                 ULONG firstSource = KZSIM_VIDEO_FIRST_SOURCE);

    std::vector<KzSimRegister> Registers() override;
    void Reset(CKzSimPciBoard& board) override;
    ULONGLONG Advance(CKzSimPciBoard& board, ULONGLONG now) override;

    // For tests (with the board's lock held): a frame for a capture channel's next fields;
    // the fields a playback channel read, oldest first.
    void QueueFrame(ULONG channel, std::vector<UCHAR> frame);
    const std::vector<KzSimPlayedField>& Played(ULONG channel) const;
    void ClearPlayed(ULONG channel);
    // The pattern byte of a captured frame.
    static UCHAR PatternByte(ULONGLONG frame, ULONG frameLine, ULONG byte)
    {
        return static_cast<UCHAR>((frame + frameLine + byte) & 0xFF);
    }
    ULONG SourceBit(ULONG channel) const { return 1u << (m_firstSource + channel); }

private:
    struct Channel {
        bool capture = false;
        bool enabled = false;
        ULONG generator = 0;
        ULONGLONG generatorStart = 0; // the generator start the counts below belong to
        ULONGLONG done = 0; // generator fields handled
        ULONGLONG moved = 0; // fields moved since enabled
        ULONGLONG frames = 0; // frames captured since enabled
        ULONG status = 0;
        std::deque<std::vector<UCHAR>> queued;
        std::vector<KzSimPlayedField> played;
    };

    void ResetChannels();
    void Enable(CKzSimPciBoard& board, ULONG channel, ULONG control);
    void MoveField(CKzSimPciBoard& board, ULONG channel, ULONGLONG field);

    ULONG m_captureMask;
    ULONG m_base;
    ULONG m_firstSource;
    std::array<Channel, KZSIM_VIDEO_CHANNELS> m_channels{};
};
