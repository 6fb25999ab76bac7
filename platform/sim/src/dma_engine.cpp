// The board's DMA engine: each channel walks the descriptor list the driver wrote in host
// memory and moves the bytes between host pages (by physical address) and on-board memory.
// Progress follows the virtual clock at the model's rate: the bytes due by now are moved
// whenever the board is touched and when its timer fires at the next step (an element's end
// or a page of bytes, whichever comes first). A rate of 0 moves the whole transfer at once.
#include <algorithm>
#include <climits>

#include "board_state.h"
#include "kzwdm/clock.h"

namespace {

// The timer steps a transfer at most this many bytes at a time, so counters advance visibly.
constexpr ULONGLONG kStepBytes = 0x1000;

} // namespace

void CKzSimPciBoard::State::DmaStart(ULONG index)
{
    Channel& c = channels[index];
    if (!attached || (c.status & KZSIM_DMA_STATUS_BUSY))
        return;
    c.listAddress = (static_cast<ULONGLONG>(c.listHigh) << 32) | c.listLow;
    c.runCount = c.count;
    c.boardPosition = c.boardAddress;
    c.toHost = (c.control & KZSIM_DMA_CONTROL_TO_HOST) != 0;
    c.startTime = KzWdmClockNow();
    c.bytesDone = 0;
    c.elementsDone = 0;
    c.elementLoaded = false;
    if (c.runCount == 0 || c.runCount > KZSIM_DMA_MAX_DESCRIPTORS) {
        c.status = KZSIM_DMA_STATUS_ERROR | (KZSIM_DMA_ERROR_COUNT << KZSIM_DMA_ERROR_SHIFT);
        intStatus |= KZSIM_INT_DMA_ERROR(index);
        UpdateLine();
        return;
    }
    c.status = KZSIM_DMA_STATUS_BUSY;
    CatchUp();
}

void CKzSimPciBoard::State::DmaAbort(ULONG index)
{
    Channel& c = channels[index];
    if (!(c.status & KZSIM_DMA_STATUS_BUSY))
        return;
    c.status = KZSIM_DMA_STATUS_ABORTED;
    c.elementLoaded = false;
}

void CKzSimPciBoard::State::DmaMove()
{
    const ULONGLONG now = KzWdmClockNow();
    bool changed = false;
    for (ULONG index = 0; index < model.dmaChannels; ++index) {
        Channel& c = channels[index];
        if (!(c.status & KZSIM_DMA_STATUS_BUSY))
            continue;
        ULONGLONG due = ULLONG_MAX;
        if (model.dmaBytesPerSecond != 0)
            due = static_cast<ULONGLONG>(static_cast<unsigned __int128>(now - c.startTime) * model.dmaBytesPerSecond /
                                         10000000u);
        auto fail = [&](ULONG code) {
            c.status = KZSIM_DMA_STATUS_ERROR | (code << KZSIM_DMA_ERROR_SHIFT);
            c.elementLoaded = false;
            intStatus |= KZSIM_INT_DMA_ERROR(index);
            changed = true;
        };
        while ((c.status & KZSIM_DMA_STATUS_BUSY) && c.bytesDone < due) {
            if (!c.elementLoaded) {
                KZSIM_DMA_DESCRIPTOR d;
                const ULONGLONG at = c.listAddress + ULONGLONG{c.elementsDone} * sizeof d;
                if (at < c.listAddress || !KzWdmReadPhysical(at, &d, sizeof d)) {
                    fail(KZSIM_DMA_ERROR_LIST);
                    break;
                }
                if (d.Length == 0 || d.Length > KZSIM_DMA_MAX_ELEMENT_LENGTH) {
                    fail(KZSIM_DMA_ERROR_LENGTH);
                    break;
                }
                const ULONGLONG window = attached ? placement.memoryLength : 0;
                if (c.boardPosition > window || d.Length > window - c.boardPosition) {
                    fail(KZSIM_DMA_ERROR_BOARD);
                    break;
                }
                c.elementHost = (static_cast<ULONGLONG>(d.HostAddressHigh) << 32) | d.HostAddressLow;
                c.elementLength = d.Length;
                c.elementDone = 0;
                c.elementLoaded = true;
            }
            const ULONG count =
                static_cast<ULONG>(std::min<ULONGLONG>(c.elementLength - c.elementDone, due - c.bytesDone));
            UCHAR* board = memory + c.boardPosition;
            const ULONGLONG host = c.elementHost + c.elementDone;
            const BOOLEAN moved = c.toHost ? KzWdmWritePhysical(host, board, count) : KzWdmReadPhysical(host, board, count);
            if (!moved) {
                fail(KZSIM_DMA_ERROR_HOST);
                break;
            }
            c.elementDone += count;
            c.boardPosition += count;
            c.bytesDone += count;
            if (c.elementDone == c.elementLength) {
                c.elementLoaded = false;
                if (++c.elementsDone == c.runCount) {
                    c.status = KZSIM_DMA_STATUS_DONE;
                    intStatus |= KZSIM_INT_DMA_DONE(index);
                    changed = true;
                }
            }
        }
    }
    if (changed)
        UpdateLine();
}

ULONGLONG CKzSimPciBoard::State::DmaNext() const
{
    if (model.dmaBytesPerSecond == 0)
        return ULLONG_MAX;
    // The earliest step of a running channel: its next element end or page of bytes.
    ULONGLONG next = ULLONG_MAX;
    for (ULONG index = 0; index < model.dmaChannels; ++index) {
        const Channel& c = channels[index];
        if (!(c.status & KZSIM_DMA_STATUS_BUSY))
            continue;
        ULONGLONG step = kStepBytes - c.bytesDone % kStepBytes;
        if (c.elementLoaded)
            step = std::min<ULONGLONG>(step, c.elementLength - c.elementDone);
        const ULONGLONG target = c.bytesDone + step;
        const auto units = static_cast<ULONGLONG>(
            (static_cast<unsigned __int128>(target) * 10000000u + model.dmaBytesPerSecond - 1) / model.dmaBytesPerSecond);
        next = std::min(next, c.startTime + units);
    }
    return next;
}

void CKzSimPciBoard::State::CatchUp()
{
    DmaMove();
    const ULONGLONG now = KzWdmClockNow();
    blocksNext = ULLONG_MAX;
    for (auto& block : blocks)
        blocksNext = std::min(blocksNext, block->Advance(*self, now));
    Arm();
}

void CKzSimPciBoard::State::Arm()
{
    const ULONGLONG next = std::min(DmaNext(), blocksNext);
    if (next == ULLONG_MAX)
        return;
    // Timers are set at DISPATCH_LEVEL at most; from a service routine the board's DPC does it.
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        KeInsertQueueDpc(&dpc, nullptr, nullptr);
        return;
    }
    const ULONGLONG now = KzWdmClockNow();
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(next > now ? next - now : 1);
    KeSetTimer(&timer, due, &dpc);
}

void CKzSimPciBoard::State::TimerDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* s = static_cast<State*>(context);
    std::lock_guard<std::recursive_mutex> guard(s->lock);
    s->CatchUp();
}
