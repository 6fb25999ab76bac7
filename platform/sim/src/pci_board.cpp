// The simulated PCI board: building it from a model, attaching it to the machine, its
// register file (core blocks and the model's table) and its interrupt controller.
#include <cstdio>
#include <cstring>
#include <set>

#include "board_state.h"
#include "kzwdm/clock.h"

namespace {

// A power of two shares no bit with the number below it. 0x3000 & 0x2FFF gives 0x2000, so that
// size is refused; zero already fails the first test.
bool PowerOfTwoAtLeast4K(ULONGLONG size) { return size >= 0x1000 && (size & (size - 1)) == 0; }

// Create runs this on the model after the blocks' registers have joined it, so a clash between a
// block and the model's own table is refused too.
bool CheckModel(const KzSimBoardModel& m)
{
    if (!PowerOfTwoAtLeast4K(m.registerWindowSize) || !PowerOfTwoAtLeast4K(m.memoryWindowSize))
        return false;
    // The clock runs in units of 100 ns, so 10000000 is one count per unit, the finest the counter
    // can show.
    if (m.dmaChannels > KZSIM_DMA_MAX_CHANNELS || m.clockFrequency == 0 || m.clockFrequency > 10000000)
        return false;
    if (m.linkMaxWidth == 0 || m.linkMaxWidth > 32 || m.linkWidth == 0 || m.linkWidth > m.linkMaxWidth ||
        m.linkSpeed == 0 || m.linkSpeed > 15)
        return false;
    std::set<ULONG> offsets;
    // Offsets must be dword aligned, lie above the core registers and fit the window.
    // insert().second is false for an offset already seen, which catches duplicates. The
    // subtraction cannot wrap because the window was found to be at least 0x1000 bytes.
    for (const KzSimRegister& r : m.registers) {
        if (r.offset % 4 != 0 || r.offset < KZSIM_BOARD_REGISTERS_BASE || r.offset > m.registerWindowSize - 4 ||
            !offsets.insert(r.offset).second)
            return false;
    }
    return true;
}

// Callers pass as many values as their format uses; snprintf ignores the rest and would cut text
// that did not fit.
std::string Hex(const char* format, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0, unsigned e = 0)
{
    char text[80];
    std::snprintf(text, sizeof text, format, a, b, c, d, e);
    return text;
}

} // namespace

// The most specific ID comes first, and HardwareId relies on that by taking the front. The
// subsystem ID precedes its vendor: 0x1234 and 0xABCD give SUBSYS_1234ABCD.
std::vector<std::string> KzSimHardwareIdsOf(const KzSimPciIdentity& i)
{
    return {Hex("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", i.vendorId, i.deviceId, i.subsystemId,
                i.subsystemVendorId, i.revision),
            Hex("PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X", i.vendorId, i.deviceId, i.subsystemId, i.subsystemVendorId)};
}

std::vector<std::string> KzSimCompatibleIdsOf(const KzSimPciIdentity& i)
{
    return {Hex("PCI\\VEN_%04X&DEV_%04X&REV_%02X", i.vendorId, i.deviceId, i.revision),
            Hex("PCI\\VEN_%04X&DEV_%04X", i.vendorId, i.deviceId)};
}

// ---- Building and attaching ------------------------------------------------------------

NTSTATUS CKzSimPciBoard::Create(const KzSimBoardModel& model, std::unique_ptr<CKzSimPciBoard>* board)
{
    if (!board)
        return STATUS_INVALID_PARAMETER;
    // Cleared before anything can fail, so the caller holds either a finished board or null.
    board->reset();
    auto state = std::make_unique<State>();
    state->model = model;
    // The blocks' registers join the model's table, under the same rules.
    for (const KzSimBlockFactory& factory : model.blocks) {
        // An empty factory and one that returns null are both refused as a bad model.
        std::unique_ptr<CKzSimBoardBlock> block = factory ? factory() : nullptr;
        if (!block)
            return STATUS_INVALID_PARAMETER;
        for (KzSimRegister& r : block->Registers())
            state->model.registers.push_back(std::move(r));
        state->blocks.push_back(std::move(block));
    }
    if (!CheckModel(state->model))
        return STATUS_INVALID_PARAMETER;
    state->memory = static_cast<PUCHAR>(KzWdmAllocateBoardMemory(model.memoryWindowSize));
    if (!state->memory)
        return STATUS_INSUFFICIENT_RESOURCES;
    state->memorySize = model.memoryWindowSize;
    // Each entry points into state->model.registers, so that vector must not grow or be replaced
    // after this loop. The map holds the live value and the table the description.
    for (const KzSimRegister& r : state->model.registers)
        state->registers[r.offset] = State::Register{&r, r.resetValue};
    state->clockOrigin = KzWdmClockNow();
    // These raw back pointers stay good when the unique_ptr is moved into the board, because the
    // State object itself does not move.
    state->registerWindow.state = state.get();
    state->memoryWindow.state = state.get();
    state->pciFunction.state = state.get();
    KeInitializeTimer(&state->timer);
    KeInitializeDpc(&state->dpc, State::TimerDpc, state.get());
    state->InitConfig();
    board->reset(new CKzSimPciBoard(std::move(state)));
    return STATUS_SUCCESS;
}

CKzSimPciBoard::CKzSimPciBoard(std::unique_ptr<State> state) : m_state(std::move(state))
{
    // Blocks and register callbacks receive the board through self, which can only be set here,
    // once the board exists.
    m_state->self = this;
}

CKzSimPciBoard::~CKzSimPciBoard()
{
    // Detach comes first: it stops the DMA channels and takes the board off the bus before the
    // timer and DPC are torn down.
    Detach();
    // The board's timer and DPC must not reach the state once it is gone: the timer is
    // cancelled, a queued DPC taken off the queue, and one running on the DPC thread waited for.
    KeCancelTimer(&m_state->timer);
    KeRemoveQueueDpc(&m_state->dpc);
    // KeFlushQueuedDpcs may be called only at PASSIVE_LEVEL, hence the IRQL test.
    if (KzWdmClockGetMode() == KzWdmClockThreaded && KeGetCurrentIrql() == PASSIVE_LEVEL)
        KeFlushQueuedDpcs();
}

// Attaches the register window, the memory window and then the PCI function. A failing step undoes
// the earlier ones in reverse order, so an error leaves the board detached.
NTSTATUS CKzSimPciBoard::Attach(std::string_view instancePath, const KzSimBoardPlacement& placement)
{
    State& s = *m_state;
    KzSimBoardPlacement p = placement;
    if (instancePath.empty())
        return STATUS_INVALID_PARAMETER;
    // A length of zero asks for the model's full window.
    if (p.registerLength == 0)
        p.registerLength = s.model.registerWindowSize;
    if (p.memoryLength == 0)
        p.memoryLength = s.model.memoryWindowSize;
    // A window may be given smaller than the model's, never larger, and stays whole pages.
    if (p.registerLength > s.model.registerWindowSize || p.memoryLength > s.model.memoryWindowSize ||
        p.registerLength % 0x1000 != 0 || p.memoryLength % 0x1000 != 0)
        return STATUS_INVALID_PARAMETER;
    const std::string path(instancePath);
    {
        // The lock is held just for the test and released before the bus calls, for the reason
        // given in Detach.
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        if (s.attached)
            return STATUS_DEVICE_BUSY;
    }
    NTSTATUS status = KzWdmAttachBusWindow(p.registerBase, p.registerLength, &s.registerWindow);
    if (!NT_SUCCESS(status))
        return status;
    status = KzWdmAttachBusWindow(p.memoryBase, p.memoryLength, &s.memoryWindow);
    if (!NT_SUCCESS(status)) {
        KzWdmDetachBusWindow(p.registerBase);
        return status;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        // Placement and attached are in force before the PCI function is attached, so calls
        // arriving through it find the board already placed.
        s.placement = p;
        s.instancePath = path;
        s.attached = true;
        s.PlaceBars();
        s.lineAsserted = false;
    }
    status = KzWdmAttachPciFunction(path.c_str(), &s.pciFunction);
    if (!NT_SUCCESS(status)) {
        {
            std::lock_guard<std::recursive_mutex> guard(s.lock);
            s.attached = false;
        }
        KzWdmDetachBusWindow(p.memoryBase);
        KzWdmDetachBusWindow(p.registerBase);
        return status;
    }
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // An interrupt raised while detached is kept in intStatus but does not drive the line. This
    // call asserts it now if it is enabled.
    s.UpdateLine();
    return STATUS_SUCCESS;
}

// Resources are taken by order: the first memory range holds the registers, the second the board
// memory, and the first interrupt gives the vector. Further ones are ignored; a missing one fails
// the call.
NTSTATUS CKzSimPciBoard::Attach(const KzMachineDevice& device)
{
    KzSimBoardPlacement p;
    int memories = 0;
    bool interrupt = false;
    for (const KzMachineResource& r : device.resources) {
        if (r.type == CmResourceTypeMemory && memories == 0) {
            p.registerBase = r.start;
            p.registerLength = r.length;
            ++memories;
        } else if (r.type == CmResourceTypeMemory && memories == 1) {
            p.memoryBase = r.start;
            p.memoryLength = r.length;
            ++memories;
        } else if (r.type == CmResourceTypeInterrupt && !interrupt) {
            p.vector = static_cast<ULONG>(r.start);
            interrupt = true;
        }
    }
    if (memories < 2 || !interrupt)
        return STATUS_INVALID_PARAMETER;
    return Attach(device.instancePath, p);
}

// Does nothing on a detached board, so the destructor can call it in either case.
void CKzSimPciBoard::Detach()
{
    State& s = *m_state;
    KzSimBoardPlacement p;
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        if (!s.attached)
            return;
        // Running transfers are ended while the lock is held, so no later DmaMove carries them on
        // after the windows are gone.
        for (ULONG c = 0; c < s.model.dmaChannels; ++c)
            s.DmaAbort(c);
        // The line is lowered by hand, with the vector of the placement that is about to end.
        if (s.lineAsserted)
            KzWdmSetInterruptLine(s.placement.vector, FALSE);
        s.lineAsserted = false;
        s.attached = false;
        // Copies are taken because the calls below run without the lock.
        p = s.placement;
        path = s.instancePath;
    }
    // Outside the board's lock: the kernel calls into the board under its own locks.
    KzWdmDetachPciFunction(path.c_str());
    KzWdmDetachBusWindow(p.memoryBase);
    KzWdmDetachBusWindow(p.registerBase);
}

bool CKzSimPciBoard::IsAttached() const
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    return m_state->attached;
}

// Detach leaves the path and the placement as they were, so after it these still give the last
// ones; IsAttached tells whether they are in force.
std::string CKzSimPciBoard::InstancePath() const
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    return m_state->instancePath;
}

KzSimBoardPlacement CKzSimPciBoard::Placement() const
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    return m_state->placement;
}

// ---- Identity ----------------------------------------------------------------------------

const KzSimBoardModel& CKzSimPciBoard::Model() const { return m_state->model; }
std::string CKzSimPciBoard::HardwareId() const { return KzSimHardwareIdsOf(m_state->model.identity).front(); }
std::vector<std::string> CKzSimPciBoard::HardwareIds() const { return KzSimHardwareIdsOf(m_state->model.identity); }
std::vector<std::string> CKzSimPciBoard::CompatibleIds() const
{
    return KzSimCompatibleIdsOf(m_state->model.identity);
}

// ---- The board's side ----------------------------------------------------------------------

ULONG CKzSimPciBoard::RegisterValue(ULONG offset) const
{
    State& s = *m_state;
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // Returns stored values without the effects of a driver's read: no catching up, no onRead
    // callback. An offset not found gives 0.
    switch (offset) {
    case KZSIM_REG_SCRATCH:
        return s.scratch;
    case KZSIM_REG_INT_STATUS:
        return s.intStatus;
    case KZSIM_REG_INT_ENABLE:
        return s.intEnable;
    default:
        break;
    }
    auto it = s.registers.find(offset);
    return it == s.registers.end() ? 0 : it->second.value;
}

// Sets a value from the board's side, so the register's kind and write mask do not apply and
// onWrite is not called.
void CKzSimPciBoard::SetRegisterValue(ULONG offset, ULONG value)
{
    State& s = *m_state;
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (offset == KZSIM_REG_INT_STATUS) {
        // Replaces the whole status, whereas a driver's write to this register can only clear
        // bits.
        s.intStatus = value & KZSIM_INT_SOURCES;
        s.UpdateLine();
        return;
    }
    auto it = s.registers.find(offset);
    if (it != s.registers.end())
        it->second.value = value;
}

void CKzSimPciBoard::SetRegisterBits(ULONG offset, ULONG bits)
{
    // Held across both calls so that no other thread changes the register between the read and the
    // write. Each call locks again, which the recursive mutex allows.
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    SetRegisterValue(offset, RegisterValue(offset) | bits);
}

void CKzSimPciBoard::RaiseInterrupt(ULONG sources)
{
    State& s = *m_state;
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // Sources are recorded even when disabled; enabling them later raises the line.
    s.intStatus |= sources & KZSIM_INT_SOURCES;
    s.UpdateLine();
}

// Tells the level last driven on the line, so a source that is pending but masked gives false.
bool CKzSimPciBoard::InterruptAsserted() const
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    return m_state->lineAsserted;
}

ULONG CKzSimPciBoard::InterruptVector() const
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    return m_state->placement.vector;
}

PUCHAR CKzSimPciBoard::BoardMemory() { return m_state->memory; }
ULONG CKzSimPciBoard::BoardMemorySize() const { return m_state->memorySize; }

void CKzSimPciBoard::SetLinkWidth(UCHAR width)
{
    State& s = *m_state;
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // A width the model cannot have is ignored and the old one stays.
    if (width == 0 || width > s.model.linkMaxWidth)
        return;
    const USHORT status = static_cast<USHORT>((s.model.linkSpeed & KZSIM_PCI_LINK_SPEED_MASK) |
                                              (width << KZSIM_PCI_LINK_WIDTH_SHIFT));
    // Only the config space copy changes; the model keeps its linkWidth.
    std::memcpy(&s.config[KZSIM_PCI_EXPRESS_LINK_STATUS], &status, sizeof status);
}

// Unlike a driver's read of the low half, this leaves clockHighLatch alone.
ULONGLONG CKzSimPciBoard::ClockCounter() const
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    return m_state->ClockCount();
}

size_t CKzSimPciBoard::BlockCount() const { return m_state->blocks.size(); }

// The board keeps ownership, so the pointer must not outlive it. An index past the end gives null.
CKzSimBoardBlock* CKzSimPciBoard::Block(size_t index) const
{
    return index < m_state->blocks.size() ? m_state->blocks[index].get() : nullptr;
}

// A block calls this after changing its own due time; otherwise blocksNext would keep the old one
// until the next register access or timer step.
void CKzSimPciBoard::Reschedule()
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    m_state->CatchUp();
}

// Lets a caller make several calls as one step; the same thread can still use the board while
// holding it.
std::unique_lock<std::recursive_mutex> CKzSimPciBoard::Lock() const
{
    return std::unique_lock<std::recursive_mutex>(m_state->lock);
}

// ---- The driver's side ---------------------------------------------------------------------

ULONG CKzSimPciBoard::ReadRegister(ULONG offset)
{
    // Goes through the same window as the driver, so latches, callbacks and the interrupt logic
    // behave alike.
    return static_cast<ULONG>(m_state->registerWindow.Read(offset, 4));
}

void CKzSimPciBoard::WriteRegister(ULONG offset, ULONG value) { m_state->registerWindow.Write(offset, value, 4); }

IKzWdmPciFunction* CKzSimPciBoard::PciFunction() { return &m_state->pciFunction; }

// ---- The register file -------------------------------------------------------------------

ULONGLONG CKzSimPciBoard::State::ClockCount() const
{
    // Scales 100 ns units to counts, rounding down: 25 units at 1000000 Hz are 2 counts. The
    // product needs 128 bits, since at 10 MHz it would pass 64 bits after about 51 hours.
    const ULONGLONG elapsed = KzWdmClockNow() - clockOrigin;
    return static_cast<ULONGLONG>(static_cast<unsigned __int128>(elapsed) * model.clockFrequency / 10000000u);
}

// Two gates must both be open: the source's own enable bit and the master enable.
bool CKzSimPciBoard::State::InterruptPending() const
{
    return (intStatus & intEnable & KZSIM_INT_SOURCES) != 0 && (intEnable & KZSIM_INT_MASTER_ENABLE) != 0;
}

// Derives the line afresh from the status, the enables, the config command word and attached, so
// it must run after a change to any of them.
void CKzSimPciBoard::State::UpdateLine()
{
    USHORT command, status;
    std::memcpy(&command, &config[0x04], sizeof command);
    std::memcpy(&status, &config[0x06], sizeof status);
    const bool pending = InterruptPending();
    // The status bit follows the pending state even when the command word keeps the line itself
    // low.
    status = static_cast<USHORT>(pending ? status | PCI_STATUS_INTERRUPT_PENDING : status & ~PCI_STATUS_INTERRUPT_PENDING);
    std::memcpy(&config[0x06], &status, sizeof status);
    const bool assert = attached && pending && (command & PCI_DISABLE_LEVEL_INTERRUPT) == 0;
    // The machine is told only about changes of level, so repeated calls are harmless.
    if (assert == lineAsserted)
        return;
    lineAsserted = assert;
    KzWdmSetInterruptLine(placement.vector, assert ? TRUE : FALSE);
}

void CKzSimPciBoard::State::Reset()
{
    for (auto& [offset, r] : registers)
        r.value = r.desc->resetValue;
    scratch = 0;
    intStatus = 0;
    intEnable = 0;
    // The blank Channel replaces the aborted status as well, so a driver sees no trace of the old
    // transfer. Board memory and clockOrigin are not touched here, so the counter runs on through
    // a reset.
    for (ULONG c = 0; c < model.dmaChannels; ++c) {
        DmaAbort(c);
        channels[c] = Channel{};
    }
    for (auto& block : blocks)
        block->Reset(*self);
    UpdateLine();
    // Blocks have dropped their due times, so blocksNext has to be worked out again.
    CatchUp();
}

ULONG CKzSimPciBoard::State::Read32(ULONG offset)
{
    // Moves the DMA bytes and block work due by now first, so that status and counters read as of
    // this moment.
    CatchUp();
    switch (offset) {
    case KZSIM_REG_BOARD_ID:
        return model.boardId;
    case KZSIM_REG_BOARD_REVISION:
        return model.boardRevision;
    case KZSIM_REG_SCRATCH:
        return scratch;
    case KZSIM_REG_CLOCK_LOW: {
        const ULONGLONG count = ClockCount();
        // Reading the low half saves the high half of the same count, so the driver must read low
        // first. At 0x1FFFFFFFF it gets 0xFFFFFFFF and then 1, even if the counter has rolled over
        // in between.
        clockHighLatch = static_cast<ULONG>(count >> 32);
        return static_cast<ULONG>(count);
    }
    case KZSIM_REG_CLOCK_HIGH:
        return clockHighLatch;
    case KZSIM_REG_CLOCK_FREQUENCY:
        return model.clockFrequency;
    case KZSIM_REG_INT_STATUS:
        return intStatus;
    case KZSIM_REG_INT_ENABLE:
        return intEnable;
    default:
        break;
    }
    // The upper bound is where the channel after the last would start, so channels the model lacks
    // fall through to the register table.
    if (offset >= KZSIM_DMA_CHANNEL_BASE && offset < KZSIM_DMA_CHANNEL(model.dmaChannels)) {
        const Channel& c = channels[(offset - KZSIM_DMA_CHANNEL_BASE) / KZSIM_DMA_CHANNEL_STRIDE];
        switch ((offset - KZSIM_DMA_CHANNEL_BASE) % KZSIM_DMA_CHANNEL_STRIDE) {
        case KZSIM_DMA_LIST_LOW:
            return c.listLow;
        case KZSIM_DMA_LIST_HIGH:
            return c.listHigh;
        case KZSIM_DMA_COUNT:
            return c.count;
        case KZSIM_DMA_BOARD_ADDRESS:
            return c.boardAddress;
        case KZSIM_DMA_CONTROL:
            return c.control;
        case KZSIM_DMA_STATUS:
            return c.status;
        case KZSIM_DMA_BYTES_DONE:
            // The register shows the low 32 bits of a 64-bit count.
            return static_cast<ULONG>(c.bytesDone);
        case KZSIM_DMA_ELEMENTS_DONE:
            return c.elementsDone;
        default:
            return 0;
        }
    }
    auto it = registers.find(offset);
    if (it == registers.end())
        return 0;
    Register& r = it->second;
    switch (r.desc->kind) {
    case KzSimRegisterKind::WriteOnly:
    case KzSimRegisterKind::Strobe:
        return 0;
    default:
        // A callback's result replaces the stored value, which it receives as an argument.
        return r.desc->onRead ? r.desc->onRead(*self, r.value) : r.value;
    }
}

// mask marks the bits this access really covers: a byte write to offset 1 of a register comes with
// 0xFF00. Bits outside it must keep their value.
void CKzSimPciBoard::State::Write32(ULONG offset, ULONG value, ULONG mask)
{
    CatchUp();
    const ULONG bits = value & mask;
    switch (offset) {
    case KZSIM_REG_SCRATCH:
        scratch = (scratch & ~mask) | bits;
        return;
    case KZSIM_REG_RESET:
        if (bits == KZSIM_RESET_KEY)
            Reset();
        return;
    case KZSIM_REG_INT_STATUS:
    case KZSIM_REG_INT_CLEAR:
        // Writing a one clears: status 5 written with 1 leaves 4. Zeros change nothing, so a
        // driver can acknowledge one source without losing another.
        intStatus &= ~bits;
        UpdateLine();
        return;
    case KZSIM_REG_INT_ENABLE:
        intEnable = (intEnable & ~mask) | bits;
        UpdateLine();
        return;
    case KZSIM_REG_INT_SET:
        intStatus |= bits & KZSIM_INT_SOURCES;
        UpdateLine();
        return;
    default:
        break;
    }
    if (offset >= KZSIM_DMA_CHANNEL_BASE && offset < KZSIM_DMA_CHANNEL(model.dmaChannels)) {
        const ULONG index = (offset - KZSIM_DMA_CHANNEL_BASE) / KZSIM_DMA_CHANNEL_STRIDE;
        Channel& c = channels[index];
        // A bit changes only if it is both covered by the access and writable. 0x11223344 written
        // with 0xAB00 under mask 0xFF00 becomes 0x1122AB44.
        auto merge = [&](ULONG& field, ULONG writable) { field = (field & ~(mask & writable)) | (bits & writable); };
        // DmaStart copies list address, count, board address and direction, so writes to them
        // during a transfer take effect at the next start.
        switch ((offset - KZSIM_DMA_CHANNEL_BASE) % KZSIM_DMA_CHANNEL_STRIDE) {
        case KZSIM_DMA_LIST_LOW:
            merge(c.listLow, 0xFFFFFFFFu);
            break;
        case KZSIM_DMA_LIST_HIGH:
            merge(c.listHigh, 0xFFFFFFFFu);
            break;
        case KZSIM_DMA_COUNT:
            merge(c.count, 0xFFFFFFFFu);
            break;
        case KZSIM_DMA_BOARD_ADDRESS:
            merge(c.boardAddress, 0xFFFFFFFFu);
            break;
        case KZSIM_DMA_CONTROL:
            merge(c.control, KZSIM_DMA_CONTROL_TO_HOST);
            break;
        case KZSIM_DMA_START:
            // Abort wins when both bits are written together.
            if (bits & KZSIM_DMA_START_ABORT)
                DmaAbort(index);
            else if (bits & KZSIM_DMA_START_GO)
                DmaStart(index);
            break;
        default:
            break;
        }
        return;
    }
    auto it = registers.find(offset);
    if (it == registers.end())
        return;
    Register& r = it->second;
    switch (r.desc->kind) {
    case KzSimRegisterKind::ReadOnly:
        return;
    case KzSimRegisterKind::WriteOnly:
        r.value = (r.value & ~mask) | bits;
        break;
    case KzSimRegisterKind::ReadWrite:
        // Bits outside writeMask keep their value whatever the driver writes.
        r.value = (r.value & ~(mask & r.desc->writeMask)) | (bits & r.desc->writeMask);
        break;
    // Nothing is stored for a strobe; its whole effect is the callback below.
    case KzSimRegisterKind::Strobe:
        break;
    case KzSimRegisterKind::StickyStatus:
        r.value &= ~bits;
        break;
    }
    // Runs after the value is stored, and receives only the bits of this write, not the merged
    // register.
    if (r.desc->onWrite)
        r.desc->onWrite(*self, bits);
}

// ---- Windows -------------------------------------------------------------------------------

ULONGLONG CKzSimPciBoard::State::RegisterWindow::Read(ULONGLONG offset, ULONG width)
{
    std::lock_guard<std::recursive_mutex> guard(state->lock);
    // A detached board still answers ReadRegister and WriteRegister, over the model's full window.
    const ULONGLONG length = state->attached ? state->placement.registerLength : state->model.registerWindowSize;
    // Compared by subtraction so that a huge offset cannot wrap round and pass.
    if (offset >= length || width > length - offset)
        return 0;
    const ULONG at = static_cast<ULONG>(offset);
    switch (width) {
    case 8: {
        // The low half is read first, the order that the clock latch depends on.
        const ULONGLONG low = state->Read32(at);
        return low | (static_cast<ULONGLONG>(state->Read32(at + 4)) << 32);
    }
    case 4:
        if (at % 4 == 0)
            return state->Read32(at);
        break;
    case 1:
    case 2:
        break;
    default:
        return 0;
    }
    // Narrow or unaligned: the bytes of the registers they fall in.
    ULONGLONG value = 0;
    // A two-byte read at offset 3 takes the top byte of the register at 0 and the bottom byte of
    // the one at 4. Each byte is a full Read32, so read callbacks run once per byte.
    for (ULONG i = 0; i < width; ++i) {
        const ULONG byte = at + i;
        const ULONG reg = state->Read32(byte & ~3u);
        value |= static_cast<ULONGLONG>((reg >> ((byte & 3) * 8)) & 0xFF) << (i * 8);
    }
    return value;
}

void CKzSimPciBoard::State::RegisterWindow::Write(ULONGLONG offset, ULONGLONG value, ULONG width)
{
    std::lock_guard<std::recursive_mutex> guard(state->lock);
    const ULONGLONG length = state->attached ? state->placement.registerLength : state->model.registerWindowSize;
    if (offset >= length || width > length - offset)
        return;
    const ULONG at = static_cast<ULONG>(offset);
    switch (width) {
    case 8:
        // Low half before high, so a register's callback in the upper half sees the lower one
        // already written.
        state->Write32(at, static_cast<ULONG>(value), 0xFFFFFFFFu);
        state->Write32(at + 4, static_cast<ULONG>(value >> 32), 0xFFFFFFFFu);
        return;
    case 4:
        if (at % 4 == 0) {
            state->Write32(at, static_cast<ULONG>(value), 0xFFFFFFFFu);
            return;
        }
        break;
    case 1:
    case 2:
        break;
    default:
        return;
    }
    // Each byte becomes its own masked write: 0xAB at offset 6 is Write32(4, 0x00AB0000,
    // 0x00FF0000). Write callbacks therefore run once per byte.
    for (ULONG i = 0; i < width; ++i) {
        const ULONG byte = at + i;
        const ULONG shift = (byte & 3) * 8;
        state->Write32(byte & ~3u, static_cast<ULONG>((value >> (i * 8)) & 0xFF) << shift, 0xFFu << shift);
    }
}

ULONGLONG CKzSimPciBoard::State::MemoryWindow::Read(ULONGLONG offset, ULONG width)
{
    std::lock_guard<std::recursive_mutex> guard(state->lock);
    // The limit is the memory actually allocated, which is the model's full size even when the
    // placement is smaller. An access that does not fit entirely reads as 0.
    if (width > 8 || offset >= state->memorySize || width > state->memorySize - offset)
        return 0;
    // Starts at zero so that the bytes above a narrow read are clear.
    ULONGLONG value = 0;
    std::memcpy(&value, &state->memory[offset], width);
    return value;
}

void CKzSimPciBoard::State::MemoryWindow::Write(ULONGLONG offset, ULONGLONG value, ULONG width)
{
    // Memory accesses do not catch up the DMA engine; they work on what the last register access
    // or timer step left.
    std::lock_guard<std::recursive_mutex> guard(state->lock);
    if (width > 8 || offset >= state->memorySize || width > state->memorySize - offset)
        return;
    std::memcpy(&state->memory[offset], &value, width);
}

// Hands out the storage itself, so accesses through this pointer do not take the board's lock.
PVOID CKzSimPciBoard::State::MemoryWindow::Memory() { return state->memory; }
