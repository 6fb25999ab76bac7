// The serial flash behind an on-board device's serial register interface (see
// kzsim/spi_flash.h).
#include "kzsim/spi_flash.h"

#include <algorithm>

#include "kzsim/pci_board.h"
#include "kzwdm/clock.h"

namespace {

constexpr UCHAR kWip = 0x01;
constexpr UCHAR kWel = 0x02;
// A three-bit level in bits 2 to 4; Protected turns it into a range of addresses.
constexpr UCHAR kProtection = 0x1C;
constexpr UCHAR kWritable = 0x9C; // the bits a status write sets
constexpr ULONG kValid = 0x80000000u;
constexpr ULONG kAddressError = 0x40000000u;
constexpr ULONG kControl = 1;
constexpr ULONG kData = 2;
constexpr ULONG kPage = 256;
constexpr ULONG kSector = 0x10000;

// Joins command bytes 1 to 3, high byte first: 01 02 03 gives 0x010203. The command must already
// hold four bytes.
ULONG AddressOf(const std::vector<UCHAR>& command)
{
    return (static_cast<ULONG>(command[1]) << 16) | (static_cast<ULONG>(command[2]) << 8) | command[3];
}

} // namespace

CKzSimSpiFlash::CKzSimSpiFlash(ULONG base, ULONG interruptBits, KzSimSpiFlashOptions options)
    : m_base(base), m_interruptBits(interruptBits), m_options(options), m_memory(options.size, 0xFF)
{
}

// Bytes written to the FIFO or the direct register reach the flash at once; only the write cycles
// take virtual time.
std::vector<KzSimRegister> CKzSimSpiFlash::Registers()
{
    return {
        {m_base + KZSIM_SPI_STATUS, KzSimRegisterKind::ReadWrite, 0, 0x1u, "SriStatus", {}, {}},
        {m_base + KZSIM_SPI_ADDRESS, KzSimRegisterKind::ReadWrite, 0, 0x7FFu, "SriAddress", {},
         [this](CKzSimPciBoard&, ULONG written) {
             m_address = written & 0x3FFu;
             // Choosing an address makes the next direct read return 0 again, without the valid
             // bit; the reads after it carry the data.
             m_directAnswered = false;
         }},
        {m_base + KZSIM_SPI_FIFO, KzSimRegisterKind::ReadWrite, 0, 0xFFu, "SriFifo",
         [this](CKzSimPciBoard&, ULONG) { return DeviceRead(m_address); },
         [this](CKzSimPciBoard& board, ULONG written) {
             // A stuck FIFO swallows writes and reads as level 0, while the direct register keeps
             // working.
             if (!m_fifoStuck)
                 DeviceWrite(board, m_address, static_cast<UCHAR>(written));
         }},
        {m_base + KZSIM_SPI_DIRECT, KzSimRegisterKind::ReadWrite, 0, 0xFFu, "SriDirect",
         [this](CKzSimPciBoard&, ULONG) {
             if (!m_directAnswered) {
                 m_directAnswered = true;
                 return 0u;
             }
             return DeviceRead(m_address);
         },
         [this](CKzSimPciBoard& board, ULONG written) { DeviceWrite(board, m_address, static_cast<UCHAR>(written)); }},
        {m_base + KZSIM_SPI_LEVEL, KzSimRegisterKind::ReadOnly, 0, 0xFFFFFFFFu, "SriLevel",
         [this](CKzSimPciBoard&, ULONG) { return m_fifoStuck ? 0u : KZSIM_SPI_FIFO_DEPTH; }, {}},
    };
}

// A cycle still running is dropped before it has touched the array, since Advance applies the
// change only at the end.
void CKzSimSpiFlash::Reset(CKzSimPciBoard&)
{
    // The array and the non-volatile status bits survive a board reset.
    m_status &= static_cast<UCHAR>(~(kWip | kWel));
    m_selected = false;
    m_command.clear();
    m_shiftedIn = 0xFF;
    m_cycle = Cycle::None;
    m_cycleDue = ULLONG_MAX;
    m_address = 0;
    m_directAnswered = false;
}

// Finishes the running cycle once its time has come and returns the next due time. While m_stuck
// is set the cycle never ends, so the status keeps showing it as running.
ULONGLONG CKzSimSpiFlash::Advance(CKzSimPciBoard& board, ULONGLONG now)
{
    if (m_cycle == Cycle::None || m_stuck || now < m_cycleDue)
        return m_cycle == Cycle::None || m_stuck ? ULLONG_MAX : m_cycleDue;
    switch (m_cycle) {
    case Cycle::Program:
        for (size_t i = 0; i < m_cycleData.size(); ++i) {
            // The address wraps inside its page.
            const ULONG at = (m_cycleAddress & ~(kPage - 1)) | ((m_cycleAddress + i) & (kPage - 1));
            if (at < m_memory.size())
                m_memory[at] &= m_cycleData[i];
        }
        break;
    case Cycle::SectorErase: {
        const ULONG first = m_cycleAddress & ~(kSector - 1);
        // Both ends are clamped so that an array that is not a whole number of sectors is not
        // overrun.
        std::fill(m_memory.begin() + std::min<size_t>(first, m_memory.size()),
                  m_memory.begin() + std::min<size_t>(first + kSector, m_memory.size()), 0xFF);
        break;
    }
    case Cycle::BulkErase:
        std::fill(m_memory.begin(), m_memory.end(), 0xFF);
        break;
    case Cycle::WriteStatus:
        // Bits outside kWritable keep their value, so a status write cannot change kWip or kWel.
        m_status = static_cast<UCHAR>((m_status & ~kWritable) | (m_cycleStatus & kWritable));
        break;
    case Cycle::None:
        break;
    }
    m_cycle = Cycle::None;
    m_cycleDue = ULLONG_MAX;
    // Write enable ends with each cycle, so the host must send 0x06 before the next one.
    m_status &= static_cast<UCHAR>(~(kWip | kWel));
    // x & (~x + 1) keeps only the lowest set bit, so 0x30 raises 0x10.
    board.RaiseInterrupt(m_interruptBits & (~m_interruptBits + 1));
    return ULLONG_MAX;
}

// Returns fewer bytes than asked for when the range runs past the end of the array.
std::vector<UCHAR> CKzSimSpiFlash::Contents(ULONG address, ULONG length) const
{
    std::vector<UCHAR> bytes;
    for (ULONG i = 0; i < length && address + i < m_memory.size(); ++i)
        bytes.push_back(m_memory[address + i]);
    return bytes;
}

// Replaces bytes directly, without the erase, write enable or protection rules; bytes past the end
// are ignored.
void CKzSimSpiFlash::SetContents(ULONG address, const std::vector<UCHAR>& bytes)
{
    for (size_t i = 0; i < bytes.size() && address + i < m_memory.size(); ++i)
        m_memory[address + i] = bytes[i];
}

bool CKzSimSpiFlash::Protected(ULONG address) const
{
    const ULONG level = (m_status & kProtection) >> 2;
    if (level == 0)
        return false;
    if (level >= 6)
        return true;
    // Levels 1 to 5 protect the top 1/32, 1/16, 1/8, 1/4 and 1/2 of the array.
    const ULONG protectedBytes = static_cast<ULONG>(m_memory.size() >> (6 - level));
    return address >= m_memory.size() - protectedBytes;
}

// A command is one selection: 0x41 to the control address opens it, data bytes are shifted in, and
// 0x02 closes it and lets EndCommand act. Data outside a selection is ignored.
void CKzSimSpiFlash::DeviceWrite(CKzSimPciBoard& board, ULONG address, UCHAR value)
{
    if (address == kControl) {
        if ((value & 0x41) == 0x41 && !m_selected) {
            m_selected = true;
            m_command.clear();
        } else if ((value & 0x02) != 0 && m_selected) {
            m_selected = false;
            EndCommand(board);
        }
        return;
    }
    if (address == kData && m_selected)
        m_shiftedIn = Shift(value);
}

// Reading has no effect on the flash; it returns the reply to the last byte shifted, so the host
// must write a filler byte for each byte it wants.
ULONG CKzSimSpiFlash::DeviceRead(ULONG address) const
{
    if (address == kControl)
        return kValid | (address << 16) | (m_selected ? 0x41u : 0u);
    if (address == kData)
        return kValid | (address << 16) | m_shiftedIn;
    return kAddressError;
}

// Takes one byte in and returns the one the flash sends at the same time. The reply depends on the
// position in the command, so the opcode itself gets 0xFF.
UCHAR CKzSimSpiFlash::Shift(UCHAR byte)
{
    m_command.push_back(byte);
    const size_t index = m_command.size() - 1;
    if (index == 0)
        return 0xFF;
    const UCHAR opcode = m_command[0];
    // This comes before the busy check so that a host can poll kWip during a cycle.
    if (opcode == 0x05)
        return m_status;
    // While a write runs the flash decodes nothing but the status read.
    if (m_cycle != Cycle::None)
        return 0xFF;
    switch (opcode) {
    case 0x03:
        // Opcode and address take indexes 0 to 3, so index 4 returns the byte at the address
        // itself; reading on past the end wraps to the start.
        if (index >= 4)
            return m_memory[(AddressOf(m_command) + index - 4) % m_memory.size()];
        return 0xFF;
    case 0x0B:
        // This read has one filler byte behind the address, so its data starts one index later.
        if (index >= 5)
            return m_memory[(AddressOf(m_command) + index - 5) % m_memory.size()];
        return 0xFF;
    case 0x9F:
        return index <= 3 ? m_options.identification[index - 1] : 0x00;
    default:
        return 0xFF;
    }
}

void CKzSimSpiFlash::StartCycle(CKzSimPciBoard& board, Cycle cycle, ULONGLONG duration)
{
    m_cycle = cycle;
    m_cycleDue = KzWdmClockNow() + duration;
    m_status |= kWip;
    // The cycle and its due time must be set by now, as Advance reports nothing due while m_cycle
    // is None.
    board.Reschedule();
}

// Opcodes that change something act here, when the selection ends, because only then is their
// length known. During a cycle the whole command is dropped, write enable included.
void CKzSimSpiFlash::EndCommand(CKzSimPciBoard& board)
{
    if (m_command.empty() || m_cycle != Cycle::None)
        return;
    const UCHAR opcode = m_command[0];
    const bool enabled = (m_status & kWel) != 0;
    switch (opcode) {
    case 0x06:
        m_status |= kWel;
        return;
    case 0x04:
        m_status &= static_cast<UCHAR>(~kWel);
        return;
    case 0x01:
        if (enabled && m_command.size() >= 2) {
            m_cycleStatus = m_command[1];
            StartCycle(board, Cycle::WriteStatus, m_options.writeStatusTime);
        }
        return;
    case 0x02:
        // Opcode, three address bytes and at least one data byte are needed. A shorter command is
        // ignored and leaves write enable set.
        if (!enabled || m_command.size() < 5)
            return;
        m_cycleAddress = AddressOf(m_command) % m_memory.size();
        // A protected target ends the command without a cycle: kWip never rises, no interrupt
        // comes, and write enable is lost.
        if (Protected(m_cycleAddress)) {
            m_status &= static_cast<UCHAR>(~kWel);
            return;
        }
        m_cycleData.assign(m_command.begin() + 4, m_command.end());
        if (m_cycleData.size() > kPage)
            m_cycleData.erase(m_cycleData.begin(), m_cycleData.end() - kPage);
        StartCycle(board, Cycle::Program, m_options.pageProgramTime);
        return;
    case 0xD8:
        if (!enabled || m_command.size() < 4)
            return;
        m_cycleAddress = AddressOf(m_command) % m_memory.size();
        if (Protected(m_cycleAddress)) {
            m_status &= static_cast<UCHAR>(~kWel);
            return;
        }
        StartCycle(board, Cycle::SectorErase, m_options.sectorEraseTime);
        return;
    case 0xC7:
        if (!enabled)
            return;
        // A bulk erase touches everything, so any protection level blocks it.
        if ((m_status & kProtection) != 0) {
            m_status &= static_cast<UCHAR>(~kWel);
            return;
        }
        StartCycle(board, Cycle::BulkErase, m_options.bulkEraseTime);
        return;
    default:
        return;
    }
}
