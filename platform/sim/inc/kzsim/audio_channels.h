// The board's audio channels: one capture and one playback DMA path between on-board
// memory and the audio interface, each moving blocks of 32-bit samples (interleaved
// tracks) at the sample rate on the virtual clock and raising an interrupt source when a
// block completes.
//
// Each channel has these registers, at the block's base (default 0x1800) for capture and
// base + 0x40 for playback:
//   +0x00 CONTROL (RW)      a write with bit 31 queues a block: bits 21-22 the track code
//                           (2 << code tracks), bits 1-15 the length in 32-bit words
//                           (even; a block of 0 words is ignored). A write with bit 31 clear
//                           stops the channel and drops its blocks.
//   +0x04 ADDRESS (RW)      on-board byte offset of the next block (bits 0-29), taken when
//                           the block is queued
//   +0x08 POSITION (RO)     bytes of the running block moved so far
//   +0x0C STATUS (RO)       bit 0 running, bit 1 a block waits behind the running one
//   +0x10 SAMPLE_RATE (RW)  frames per second (reset 48000; 0 is taken as 48000)
//   +0x14 BLOCKS (RO)       blocks completed since the reset
//   +0x18 DROPPED (RO)      blocks refused: queued with two waiting, or leaving on-board
//                           memory
//
// A channel runs one block and keeps one more waiting; the waiting block starts the moment
// the running one ends, so a driver that queues ahead plays without a gap. A block of n
// bytes and t tracks lasts n / (4 t) frames. When it ends the channel raises its done
// source; when it ends with nothing waiting, the channel stops and also raises its starved
// source (a capture overrun, a playback underrun). Interrupt sources, from the first bit
// (default 16): capture done, playback done, capture starved, playback starved.
//
// Capture writes the block when it ends: the sample of frame f (counted since the reset,
// over every captured block) and track k is (f << 8) | k. Playback reads the block when it
// ends and keeps every sample it played, in order, for tests.
#pragma once

#include <vector>

#include "kzsim/board_model.h"

inline constexpr ULONG KZSIM_AUDIO_BASE = 0x1800;
inline constexpr ULONG KZSIM_AUDIO_FIRST_INTERRUPT_BIT = 16;
inline constexpr ULONG KZSIM_AUDIO_CAPTURE = 0x00;
inline constexpr ULONG KZSIM_AUDIO_PLAYBACK = 0x40;

inline constexpr ULONG KZSIM_AUDIO_CONTROL = 0x00;
inline constexpr ULONG KZSIM_AUDIO_ADDRESS = 0x04;
inline constexpr ULONG KZSIM_AUDIO_POSITION = 0x08;
inline constexpr ULONG KZSIM_AUDIO_STATUS = 0x0C;
inline constexpr ULONG KZSIM_AUDIO_SAMPLE_RATE = 0x10;
inline constexpr ULONG KZSIM_AUDIO_BLOCKS = 0x14;
inline constexpr ULONG KZSIM_AUDIO_DROPPED = 0x18;

inline constexpr ULONG KZSIM_AUDIO_GO = 0x80000000u;
inline constexpr ULONG KZSIM_AUDIO_STATUS_RUNNING = 0x1;
inline constexpr ULONG KZSIM_AUDIO_STATUS_WAITING = 0x2;
inline constexpr ULONG KZSIM_AUDIO_DEFAULT_RATE = 48000;

class CKzSimAudioChannelsBlock final : public CKzSimBoardBlock
{
public:
    explicit CKzSimAudioChannelsBlock(ULONG base = KZSIM_AUDIO_BASE,
                                      ULONG firstInterruptBit = KZSIM_AUDIO_FIRST_INTERRUPT_BIT);

    std::vector<KzSimRegister> Registers() override;
    void Reset(CKzSimPciBoard& board) override;
    ULONGLONG Advance(CKzSimPciBoard& board, ULONGLONG now) override;

    // For tests (under the board's lock).
    const std::vector<ULONG>& Played() const { return m_channels[1].played; }
    ULONG CapturedFrames() const { return m_capturedFrames; }
    ULONG DoneSource(bool playback) const { return 1u << (m_firstBit + (playback ? 1 : 0)); }
    ULONG StarvedSource(bool playback) const { return 1u << (m_firstBit + (playback ? 3 : 2)); }

private:
    struct Block {
        ULONG address;
        ULONG bytes;
        ULONG tracks;
        ULONGLONG start;
        ULONGLONG due;
    };
    struct Channel {
        bool running = false;
        Block current{};
        bool waiting = false;
        Block next{};
        ULONG rate = KZSIM_AUDIO_DEFAULT_RATE;
        ULONG blocks = 0;
        ULONG dropped = 0;
        std::vector<ULONG> played;
    };

    void Control(CKzSimPciBoard& board, ULONG index, ULONG value);
    ULONGLONG Duration(const Channel& channel, const Block& block) const;
    void Finish(CKzSimPciBoard& board, ULONG index);
    ULONG Position(ULONG index) const;

    ULONG m_base;
    ULONG m_firstBit;
    Channel m_channels[2];
    ULONG m_capturedFrames = 0;
};
