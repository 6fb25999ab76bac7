// The board's audio channels: blocks of samples moved at the sample rate on the virtual
// clock, with block-completion interrupts.
#include "kzsim/audio_channels.h"

#include <cstring>

#include "kzsim/pci_board.h"
#include "kzwdm/clock.h"

namespace {

// Runs a capture channel (index 0) and a playback channel (index 1), each with one running block
// and at most one waiting behind it. A control write goes through Control, which starts or queues
// a block and fixes when it ends. Advance then calls Finish for blocks whose end has passed and
// returns the earliest end still ahead. Samples move only in Finish, all at once, while Position
// works out progress from the clock in between.
constexpr ULONGLONG kUnitsPerSecond = 10000000ull;

} // namespace

CKzSimAudioChannelsBlock::CKzSimAudioChannelsBlock(ULONG base, ULONG firstInterruptBit)
    : m_base(base), m_firstBit(firstInterruptBit)
{
}

std::vector<KzSimRegister> CKzSimAudioChannelsBlock::Registers()
{
    std::vector<KzSimRegister> registers;
    for (ULONG index = 0; index < 2; ++index) {
        const ULONG at = m_base + (index == 0 ? KZSIM_AUDIO_CAPTURE : KZSIM_AUDIO_PLAYBACK);
        // The callbacks hold this block's pointer, so the returned list must not be used after the
        // block is gone.
        registers.push_back({at + KZSIM_AUDIO_CONTROL, KzSimRegisterKind::ReadWrite, 0, 0xFFFFFFFFu, "audio control",
                             {}, [this, index](CKzSimPciBoard& board, ULONG written) { Control(board, index, written); }});
        registers.push_back(
            {at + KZSIM_AUDIO_ADDRESS, KzSimRegisterKind::ReadWrite, 0, 0x3FFFFFFFu, "audio address", {}, {}});
        registers.push_back({at + KZSIM_AUDIO_POSITION, KzSimRegisterKind::ReadOnly, 0, 0xFFFFFFFFu, "audio position",
                             [this, index](CKzSimPciBoard&, ULONG) { return Position(index); }, {}});
        registers.push_back({at + KZSIM_AUDIO_STATUS, KzSimRegisterKind::ReadOnly, 0, 0xFFFFFFFFu, "audio status",
                             [this, index](CKzSimPciBoard&, ULONG) {
                                 const Channel& c = m_channels[index];
                                 return (c.running ? KZSIM_AUDIO_STATUS_RUNNING : 0) |
                                        (c.waiting ? KZSIM_AUDIO_STATUS_WAITING : 0);
                             },
                             {}});
        registers.push_back({at + KZSIM_AUDIO_SAMPLE_RATE, KzSimRegisterKind::ReadWrite, KZSIM_AUDIO_DEFAULT_RATE,
                             0xFFFFFFFFu, "audio sample rate", {},
                             [this, index](CKzSimPciBoard&, ULONG written) {
                                 // A new rate counts from the next Duration call: the running
                                 // block keeps its end time, while a waiting block is timed at the
                                 // rate in force when it starts.
                                 m_channels[index].rate = written != 0 ? written : KZSIM_AUDIO_DEFAULT_RATE;
                             }});
        registers.push_back({at + KZSIM_AUDIO_BLOCKS, KzSimRegisterKind::ReadOnly, 0, 0xFFFFFFFFu, "audio blocks",
                             [this, index](CKzSimPciBoard&, ULONG) { return m_channels[index].blocks; }, {}});
        registers.push_back({at + KZSIM_AUDIO_DROPPED, KzSimRegisterKind::ReadOnly, 0, 0xFFFFFFFFu, "audio dropped",
                             [this, index](CKzSimPciBoard&, ULONG) { return m_channels[index].dropped; }, {}});
    }
    return registers;
}

void CKzSimAudioChannelsBlock::Reset(CKzSimPciBoard&)
{
    // Also discards the recorded playback samples and any block in progress, without raising an
    // interrupt.
    for (Channel& c : m_channels)
        c = Channel{};
    m_capturedFrames = 0;
}

ULONGLONG CKzSimAudioChannelsBlock::Duration(const Channel& channel, const Block& block) const
{
    // Samples are 4 bytes, one per track in a frame. With 1920 bytes, 2 tracks and a rate of
    // 48000: 240 frames, so 50000 units of 100 ns, or 5 ms.
    const ULONGLONG frames = block.bytes / (4ull * block.tracks);
    return frames * kUnitsPerSecond / channel.rate;
}

ULONG CKzSimAudioChannelsBlock::Position(ULONG index) const
{
    const Channel& c = m_channels[index];
    if (!c.running)
        return 0;
    const ULONGLONG now = KzWdmClockNow();
    const ULONGLONG length = c.current.due - c.current.start;
    // A block too short to last one clock unit has length 0, which would divide by zero below.
    if (length == 0 || now >= c.current.due)
        return c.current.bytes;
    const ULONGLONG frames = c.current.bytes / (4ull * c.current.tracks);
    // Rounds down to whole frames, so the position never points inside one. Halfway through 240
    // frames of 2 tracks this gives 120 frames, or 960 bytes.
    const ULONGLONG done = (now - c.current.start) * frames / length;
    return static_cast<ULONG>(done * 4 * c.current.tracks);
}

void CKzSimAudioChannelsBlock::Control(CKzSimPciBoard& board, ULONG index, ULONG value)
{
    Channel& c = m_channels[index];
    // Stopping abandons both blocks: no samples move, no block is counted and no interrupt is
    // raised.
    if ((value & KZSIM_AUDIO_GO) == 0) {
        c.running = false;
        c.waiting = false;
        return;
    }
    Block block{};
    // The low bits count samples, with bit 0 ignored: 480 gives 1920 bytes. Bits 21-22 pick 2, 4,
    // 8 or 16 tracks.
    block.bytes = (value & 0xFFFEu) * 4;
    block.tracks = 2u << ((value >> 21) & 3);
    block.address = board.RegisterValue(m_base + (index == 0 ? KZSIM_AUDIO_CAPTURE : KZSIM_AUDIO_PLAYBACK) +
                                        KZSIM_AUDIO_ADDRESS) &
                    0x3FFFFFFFu;
    if (block.bytes == 0)
        return;
    // Finish uses the address unchecked, so a block must fit in on-board memory before it is
    // accepted here.
    if (c.waiting || static_cast<ULONGLONG>(block.address) + block.bytes > board.BoardMemorySize()) {
        ++c.dropped;
        return;
    }
    if (!c.running) {
        block.start = KzWdmClockNow();
        block.due = block.start + Duration(c, block);
        c.current = block;
        c.running = true;
    } else {
        // Start and due stay unset until Finish promotes the block, because it begins when the
        // current one ends.
        c.next = block;
        c.waiting = true;
    }
    board.Reschedule();
}

void CKzSimAudioChannelsBlock::Finish(CKzSimPciBoard& board, ULONG index)
{
    Channel& c = m_channels[index];
    const Block& block = c.current;
    PUCHAR memory = board.BoardMemory() + block.address;
    const ULONG samples = block.bytes / 4;
    if (index == 0) {
        for (ULONG i = 0; i < samples; ++i) {
            const ULONG frame = m_capturedFrames + i / block.tracks;
            // Frame number above the low byte, track in it: frame 5, track 1 gives 0x501.
            // Numbering runs on across blocks and stops until a reset, so a gap or repeat shows up
            // in the data.
            const ULONG sample = (frame << 8) | (i % block.tracks);
            std::memcpy(memory + 4ull * i, &sample, 4);
        }
        m_capturedFrames += samples / block.tracks;
    } else {
        for (ULONG i = 0; i < samples; ++i) {
            ULONG sample = 0;
            std::memcpy(&sample, memory + 4ull * i, 4);
            c.played.push_back(sample);
        }
    }
    ++c.blocks;
    ULONG sources = DoneSource(index == 1);
    if (c.waiting) {
        // Taken before the assignment below, since block refers to c.current and would then read
        // the promoted block. Starting at the old due time rather than now keeps blocks back to
        // back even when the clock jumped past the end.
        const ULONGLONG start = block.due;
        c.current = c.next;
        c.current.start = start;
        c.current.due = start + Duration(c, c.current);
        c.waiting = false;
    } else {
        c.running = false;
        sources |= StarvedSource(index == 1);
    }
    board.RaiseInterrupt(sources);
}

ULONGLONG CKzSimAudioChannelsBlock::Advance(CKzSimPciBoard& board, ULONGLONG now)
{
    ULONGLONG next = ULLONG_MAX;
    for (ULONG index = 0; index < 2; ++index) {
        // A loop, because one clock step can pass the end of both the current block and the one
        // promoted after it.
        while (m_channels[index].running && m_channels[index].current.due <= now)
            Finish(board, index);
        if (m_channels[index].running && m_channels[index].current.due < next)
            next = m_channels[index].current.due;
    }
    return next;
}
