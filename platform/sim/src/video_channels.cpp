// The board's video channels: fields moved between the video interfaces and on-board memory
// at the field boundaries of the timing generators.
#include "kzsim/video_channels.h"

#include <algorithm>
#include <cstring>

#include "kzsim/pci_board.h"
#include "kzsim/timing_generator.h"
#include "kzwdm/clock.h"

namespace {

// Runs the board's video channels, which copy one field at a time between on-board memory and a
// video interface. Registers ties each channel's register writes to its state. Advance asks the
// timing generator how many fields have ended by the given time and has MoveField carry out the
// new ones. Capture channels fill memory from queued frames or a generated pattern, while the
// others copy memory into a list of played fields that can be read back. Advance returns the time
// of the next field end, so enabling or re-sourcing a channel calls Reschedule.
constexpr size_t kKeptFields = 64;
constexpr ULONGLONG kCatchUpFields = 64;

} // namespace

CKzSimVideoChannels::CKzSimVideoChannels(ULONG capture, ULONG base, ULONG firstSource)
    : m_captureMask(capture), m_base(base), m_firstSource(firstSource)
{
    ResetChannels();
}

std::vector<KzSimRegister> CKzSimVideoChannels::Registers()
{
    std::vector<KzSimRegister> r;
    for (ULONG n = 0; n < KZSIM_VIDEO_CHANNELS; ++n) {
        const ULONG c = m_base + KZSIM_VIDEO_CHANNEL(n);
        r.push_back({c + KZSIM_VIDEO_ADDRESS, KzSimRegisterKind::ReadWrite, 0, 0x3FFFFFFFu, "video address", {}, {}});
        r.push_back({c + KZSIM_VIDEO_CONTROL, KzSimRegisterKind::ReadWrite, 0, 0xFFFFFFFFu, "video control", {},
                     [this, n](CKzSimPciBoard& board, ULONG written) { Enable(board, n, written); }});
        r.push_back({c + KZSIM_VIDEO_PITCH, KzSimRegisterKind::ReadWrite, 0, 0xFFFFFFFFu, "video pitch", {}, {}});
        r.push_back({c + KZSIM_VIDEO_SOURCE, KzSimRegisterKind::ReadWrite, n, 0x3, "video source", {},
                     [this, n](CKzSimPciBoard& board, ULONG written) {
                         m_channels[n].generator = written & 3;
                         m_channels[n].generatorStart = ULLONG_MAX; // counts again from now
                         board.Reschedule();
                     }});
        r.push_back({c + KZSIM_VIDEO_FIELDS, KzSimRegisterKind::ReadOnly, 0, 0xFFFFFFFFu, "video fields",
                     [this, n](CKzSimPciBoard&, ULONG) { return static_cast<ULONG>(m_channels[n].moved); }, {}});
        r.push_back({c + KZSIM_VIDEO_STATUS, KzSimRegisterKind::ReadOnly, 0, 0xFFFFFFFFu, "video status",
                     [this, n](CKzSimPciBoard&, ULONG) {
                         return m_channels[n].status | (m_channels[n].capture ? KZSIM_VIDEO_STATUS_CAPTURE : 0u);
                     },
                     {}});
    }
    return r;
}

void CKzSimVideoChannels::Reset(CKzSimPciBoard&) { ResetChannels(); }

void CKzSimVideoChannels::ResetChannels()
{
    for (ULONG n = 0; n < KZSIM_VIDEO_CHANNELS; ++n) {
        // Replacing the whole channel also drops its queued frames and played fields. The
        // direction comes back from the mask, so a mask of 0x5 makes channels 0 and 2 capture, and
        // the generator matches the source register's reset value n.
        m_channels[n] = Channel{};
        m_channels[n].capture = (m_captureMask >> n) & 1;
        m_channels[n].generator = n;
    }
}

void CKzSimVideoChannels::Enable(CKzSimPciBoard& board, ULONG n, ULONG control)
{
    Channel& c = m_channels[n];
    const bool enable = (control & KZSIM_VIDEO_ENABLE) != 0;
    // A control write that leaves the enable bit as it was keeps the counters, so the field mode
    // can change on a running channel; MoveField reads the register afresh for each field.
    if (enable == c.enabled)
        return;
    c.enabled = enable;
    if (enable) {
        c.moved = 0;
        c.frames = 0;
        c.status = 0;
        c.generatorStart = ULLONG_MAX; // the fields that end from now on
        board.Reschedule();
    }
}

void CKzSimVideoChannels::QueueFrame(ULONG channel, std::vector<UCHAR> frame)
{
    if (channel < KZSIM_VIDEO_CHANNELS)
        m_channels[channel].queued.push_back(std::move(frame));
}

const std::vector<KzSimPlayedField>& CKzSimVideoChannels::Played(ULONG channel) const
{
    // An out-of-range channel gets the last channel's list, because a reference has to name
    // something. The list behind it changes as MoveField adds fields.
    return m_channels[std::min<ULONG>(channel, KZSIM_VIDEO_CHANNELS - 1)].played;
}

void CKzSimVideoChannels::ClearPlayed(ULONG channel)
{
    if (channel < KZSIM_VIDEO_CHANNELS)
        m_channels[channel].played.clear();
}

void CKzSimVideoChannels::MoveField(CKzSimPciBoard& board, ULONG n, ULONGLONG field)
{
    Channel& c = m_channels[n];
    // Advance has already found the timing generator before it calls here, so the pointer is used
    // without a check.
    auto* timing = board.FindBlock<CKzSimTimingGenerator>();
    const KzSimVideoTiming t = timing->Timing(c.generator);
    const ULONG base = m_base + KZSIM_VIDEO_CHANNEL(n);
    const ULONG address = board.RegisterValue(base + KZSIM_VIDEO_ADDRESS) & 0x3FFFFFFFu;
    const ULONG control = board.RegisterValue(base + KZSIM_VIDEO_CONTROL);
    ULONG pitch = 0;
    if (c.capture) {
        const ULONG reg = board.RegisterValue(base + KZSIM_VIDEO_PITCH);
        // Pitches are held in units of 4 bytes, so 0x1E0 means 480 * 4 = 1920 bytes. Capture turns
        // to the upper half of its pitch register when the lower field is zero.
        pitch = (reg & 0x7FF) != 0 ? (reg & 0x7FF) * 4 : ((reg >> 16) & 0x7FF) * 4;
    } else {
        pitch = (control & 0x7FF) * 4;
    }
    if (pitch == 0)
        pitch = t.width * 2;
    // Fields count from 1: in a two-field frame, field 1 has parity 0 and field 2 has parity 1.
    const ULONG parity = t.fieldsPerFrame == 2 ? static_cast<ULONG>((field - 1) % 2) : 0;
    const bool interleaved = ((control >> 24) & 3) == KZSIM_VIDEO_FIELD_MODE_INTERLEAVED && t.fieldsPerFrame == 2;
    const ULONG lines = t.FieldLines();
    auto rowOffset = [&](ULONG line) -> ULONGLONG {
        return static_cast<ULONGLONG>(interleaved ? 2 * line + parity : line) * pitch;
    };
    // With 540 interleaved lines at parity 1 the last row is 1079, so the extent is 1080 pitches.
    const ULONGLONG extent = lines == 0 ? 0 : rowOffset(lines - 1) + pitch;
    const bool lastOfFrame = parity + 1 == t.fieldsPerFrame;
    if (lines == 0 || address + extent > board.BoardMemorySize()) {
        c.status = KZSIM_VIDEO_STATUS_OUT_OF_RANGE;
        // A capture field that cannot be stored still uses up its frame, which keeps later frames
        // in step with the generator. The moved count stays put and no interrupt is raised.
        if (c.capture && lastOfFrame) {
            if (!c.queued.empty())
                c.queued.pop_front();
            ++c.frames;
        }
        return;
    }
    PUCHAR memory = board.BoardMemory() + address;
    if (c.capture) {
        // The frame stays at the front of the queue until the last field of the frame, so both
        // fields draw on the same data.
        const std::vector<UCHAR>* frame = c.queued.empty() ? nullptr : &c.queued.front();
        for (ULONG line = 0; line < lines; ++line) {
            const ULONG frameLine = t.fieldsPerFrame == 2 ? 2 * line + parity : line;
            PUCHAR row = memory + rowOffset(line);
            for (ULONG x = 0; x < pitch; ++x) {
                const size_t at = static_cast<size_t>(frameLine) * pitch + x;
                row[x] = frame != nullptr && at < frame->size() ? (*frame)[at] : PatternByte(c.frames, frameLine, x);
            }
        }
        if (lastOfFrame) {
            if (!c.queued.empty())
                c.queued.pop_front();
            ++c.frames;
        }
    } else {
        KzSimPlayedField played;
        played.field = field;
        played.parity = parity;
        played.address = address;
        played.bytes.resize(static_cast<size_t>(lines) * pitch);
        for (ULONG line = 0; line < lines; ++line)
            std::memcpy(&played.bytes[static_cast<size_t>(line) * pitch], memory + rowOffset(line), pitch);
        if (c.played.size() == kKeptFields)
            c.played.erase(c.played.begin());
        c.played.push_back(std::move(played));
    }
    ++c.moved;
    c.status = KZSIM_VIDEO_STATUS_MOVED;
    board.RaiseInterrupt(SourceBit(n));
}

ULONGLONG CKzSimVideoChannels::Advance(CKzSimPciBoard& board, ULONGLONG now)
{
    auto* timing = board.FindBlock<CKzSimTimingGenerator>();
    if (timing == nullptr)
        return ULLONG_MAX;
    ULONGLONG next = ULLONG_MAX;
    for (ULONG n = 0; n < KZSIM_VIDEO_CHANNELS; ++n) {
        Channel& c = m_channels[n];
        if (!c.enabled || !timing->Running(c.generator))
            continue;
        const ULONGLONG fields = timing->FieldsAt(c.generator, now);
        if (c.generatorStart != timing->StartTime(c.generator)) {
            // Enabled, re-sourced or the generator restarted: from the next field on.
            c.generatorStart = timing->StartTime(c.generator);
            c.done = fields;
        }
        if (fields > c.done) {
            // After a long gap at most the latest 64 fields are moved: with done at 10 and fields
            // at 200, first is max(11, 137) and fields 137 to 200 run. Earlier ones are skipped
            // without being counted.
            const ULONGLONG first = std::max(c.done + 1, fields >= kCatchUpFields ? fields - kCatchUpFields + 1 : 1);
            for (ULONGLONG f = first; f <= fields; ++f)
                MoveField(board, n, f);
            c.done = fields;
        }
        next = std::min(next, timing->FieldEnd(c.generator, fields + 1));
    }
    return next;
}
