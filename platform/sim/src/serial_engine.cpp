// The board's serial engine: the SRI with its command queue on the virtual clock, the I2C
// and SPI masters that decode the queued control and data words, and the chips behind
// them.
#include "kzsim/serial_engine.h"

#include <algorithm>

#include "kzsim/pci_board.h"
#include "kzwdm/clock.h"

namespace {

constexpr ULONG kSensorTemp = 0;
constexpr ULONG kSensorConfig = 1;
constexpr ULONG kSensorHysteresis = 2;
constexpr ULONG kSensorSet = 3;
// While this bit is set, SetTemperature leaves the temperature register at its last reading.
constexpr UCHAR kSensorShutdown = 0x01;
// Temperatures are in 1/256 degree, so the high byte of a register holds whole degrees; the limits
// are -55 and 125 degrees.
constexpr LONG kSensorMinimum = -55 * 256;
constexpr LONG kSensorMaximum = 125 * 256;

// Registers 7, 8, 13, 14 and 16 belong to the chip: SpiShift drops host writes to them, so they
// keep what PowerOn and SetReferenceLocked put there.
bool SyncRegisterWritable(ULONG address)
{
    return address != 7 && address != 8 && address != 13 && address != 14 && address != 16;
}

bool EngineAddress(ULONG address)
{
    return address == KZSIM_SERIAL_SPI_CONTROL || address == KZSIM_SERIAL_SPI_DATA ||
           address == KZSIM_SERIAL_I2C_CONTROL || address == KZSIM_SERIAL_I2C_DATA;
}

} // namespace

// Returns the byte that makes the whole image sum to zero modulo 256. If the other bytes add up to
// 0x1F0, the sum wraps to 0xF0 and the result is 0x10. The image must hold
// KZSIM_SERIAL_EEPROM_SIZE bytes.
UCHAR KzSimEepromChecksum(const UCHAR* image)
{
    UCHAR sum = 0;
    // The bound i + 1 leaves out the last byte, where the checksum itself is stored, so its old
    // content does not matter.
    for (ULONG i = 0; i + 1 < KZSIM_SERIAL_EEPROM_SIZE; ++i)
        sum = static_cast<UCHAR>(sum + image[i]);
    return static_cast<UCHAR>(0u - sum);
}

std::array<UCHAR, KZSIM_SERIAL_EEPROM_SIZE> CKzSimSerialEngine::DefaultEeprom()
{
    // The board's name, its production date (day, month, year - 1990) and its serial
    // number; the rest erased; the checksum last.
    std::array<UCHAR, KZSIM_SERIAL_EEPROM_SIZE> image;
    image.fill(0xFF);
    const char name[] = "SIMBOARD";
    // Eight characters are copied without the terminating zero, because the date starts right
    // behind them at offset 8.
    std::copy(name, name + 8, image.begin());
    image[8] = 19;
    image[9] = 12;
    image[10] = 36;
    image[11] = 0x00;
    image[12] = 0x01;
    image[13] = 0x23;
    image[14] = 0x45;
    // This has to follow every other store into the image, since the sum covers them all.
    image[KZSIM_SERIAL_EEPROM_SIZE - 1] = KzSimEepromChecksum(image.data());
    return image;
}

// The alarm source is kept as a mask, so alarmBit must be below 32.
CKzSimSerialEngine::CKzSimSerialEngine(ULONG base, ULONG alarmBit) : m_base(base), m_alarmSource(1u << alarmBit)
{
    PowerOn();
}

// Serves both the constructor and Reset. The EEPROM returns to its default image, so bytes written
// or corrupted earlier are lost, while m_temperature is kept and loaded into the sensor again.
void CKzSimSerialEngine::PowerOn()
{
    m_address = 0;
    m_directAsked = false;
    m_directStarted = false;
    m_queue.clear();
    m_queueLost = false;
    m_stuck = false;
    m_i2cPhase = I2cPhase::Idle;
    m_i2cDevice = 0;
    m_i2cAck = false;
    m_i2cNack = false;
    m_firstWriteByte = false;
    m_i2cReceived = 0xFF;
    m_sensor[kSensorTemp] = static_cast<USHORT>(m_temperature & 0xFF80);
    m_sensor[kSensorConfig] = 0;
    // The alarm is set at 80 degrees and clears below 75 until the host writes other limits.
    m_sensor[kSensorHysteresis] = 75 * 256;
    m_sensor[kSensorSet] = 80 * 256;
    m_sensorPointer = 0;
    m_sensorByte = 0;
    m_alarm = false;
    m_eeprom = DefaultEeprom();
    m_eepromPointer = 0;
    m_eepromPage.clear();
    m_eepromBusyUntil = 0;
    m_spiSelect = 0;
    m_spiFrame = false;
    m_spiBytes = 0;
    m_spiAddress = 0;
    m_spiReceived = 0xFF;
    m_sync.fill(0);
    m_sync[7] = 0x0D;
    m_sync[8] = 0x20;
    m_sync[13] = 0x10;
    // Bit 0 is the lock state that SetReferenceLocked changes, so the reference counts as locked
    // after power-on.
    m_sync[16] = 0x01;
    m_delayCode = 0;
}

// There are two ways to the engines. FIFO writes wait in m_queue and take virtual time; direct
// writes, once bit 0 of the status register is set, execute at once. The handlers capture this, so
// the engine must outlive the registers.
std::vector<KzSimRegister> CKzSimSerialEngine::Registers()
{
    return {
        {m_base + KZSIM_SERIAL_SRI_STATUS, KzSimRegisterKind::ReadWrite, 0, 0x1u, "serial SRI status",
         [this](CKzSimPciBoard&, ULONG) { return m_stuck && m_directAsked ? KZSIM_SERIAL_SRI_BUSY : 0u; },
         [this](CKzSimPciBoard&, ULONG written) {
             m_directAsked = (written & 1) != 0;
             m_directStarted = false;
         }},
        {m_base + KZSIM_SERIAL_SRI_ADDRESS, KzSimRegisterKind::ReadWrite, 0, 0x7FFu, "serial SRI address", {},
         [this](CKzSimPciBoard&, ULONG written) {
             m_address = written & 0x7FF;
             m_directStarted = false;
         }},
        {m_base + KZSIM_SERIAL_SRI_FIFO_DATA, KzSimRegisterKind::ReadWrite, 0, 0xFFFFFFFFu, "serial SRI FIFO data",
         [this](CKzSimPciBoard&, ULONG) {
             // An address error is reported even while entries are pending; a good address reads
             // 0, without the valid bit, until the queue has drained. Reading consumes nothing.
             ULONG result = ResultWord(m_address);
             if ((result & KZSIM_SERIAL_RESULT_ADDRESS_ERROR) == 0 && !m_queue.empty())
                 return 0u; // the answer comes behind the queued entries
             return result;
         },
         [this](CKzSimPciBoard& board, ULONG written) { Queue(board, m_address, static_cast<UCHAR>(written)); }},
        {m_base + KZSIM_SERIAL_SRI_DIRECT, KzSimRegisterKind::ReadWrite, 0, 0xFFFFFFFFu, "serial SRI direct data",
         [this](CKzSimPciBoard&, ULONG) {
             if (!m_directAsked)
                 return 0u;
             ULONG result = ResultWord(m_address);
             if ((result & KZSIM_SERIAL_RESULT_ADDRESS_ERROR) != 0)
                 return result;
             // The first direct read only starts the access and returns 0; the next one returns
             // the word. Writing the status or address register starts this over, and a stuck
             // engine returns 0 every time.
             if (!m_directStarted || m_stuck) {
                 m_directStarted = true;
                 return 0u;
             }
             return result;
         },
         [this](CKzSimPciBoard& board, ULONG written) {
             // Without the direct request, while stuck, or with address bit 0x400 set, the byte is
             // dropped and no error is recorded.
             if (m_directAsked && !m_stuck && (m_address & 0x400) == 0)
                 Execute(board, m_address, static_cast<UCHAR>(written));
         }},
        {m_base + KZSIM_SERIAL_SRI_FIFO_LEVEL, KzSimRegisterKind::ReadOnly, 0, 0xFFFFFFFFu, "serial SRI FIFO level",
         [this](CKzSimPciBoard&, ULONG) { return QueueLevel(); }, {}},
        {m_base + KZSIM_SERIAL_STATUS, KzSimRegisterKind::ReadOnly, 0, 0xFFFFFFFFu, "serial status",
         [this](CKzSimPciBoard&, ULONG) {
             return (m_alarm ? KZSIM_SERIAL_STATUS_ALARM : 0u) | (m_queueLost ? KZSIM_SERIAL_STATUS_QUEUE_LOST : 0u) |
                    (m_stuck ? KZSIM_SERIAL_STATUS_STUCK : 0u);
         },
         {}},
        {m_base + KZSIM_SERIAL_DELAY_CODE, KzSimRegisterKind::ReadWrite, 0, 0xFFu, "delay line code", {},
         [this](CKzSimPciBoard&, ULONG written) { m_delayCode = static_cast<UCHAR>(written); }},
    };
}

void CKzSimSerialEngine::Reset(CKzSimPciBoard&)
{
    PowerOn();
}

// Runs each entry that is due, oldest first, and returns when the next one is due, or ULLONG_MAX
// if the queue is empty or stuck.
ULONGLONG CKzSimSerialEngine::Advance(CKzSimPciBoard& board, ULONGLONG now)
{
    while (!m_stuck && !m_queue.empty() && m_queue.front().due <= now) {
        // The entry is copied because pop_front destroys the element that front() refers to.
        Entry entry = m_queue.front();
        m_queue.pop_front();
        // Each entry executes at its own due time and not at the time of the call, so an EEPROM
        // write begun by a late-handled stop still ends at the right moment.
        m_now = entry.due;
        Execute(board, entry.address, entry.value);
    }
    m_now = now;
    return m_stuck || m_queue.empty() ? ULLONG_MAX : m_queue.front().due;
}

ULONGLONG CKzSimSerialEngine::Duration(ULONG address) const
{
    switch (address) {
    case KZSIM_SERIAL_I2C_CONTROL:
        return KZSIM_SERIAL_I2C_CONDITION_TIME;
    case KZSIM_SERIAL_I2C_DATA:
        return KZSIM_SERIAL_I2C_BYTE_TIME;
    case KZSIM_SERIAL_SPI_DATA:
        return KZSIM_SERIAL_SPI_BYTE_TIME;
    default:
        return KZSIM_SERIAL_SPI_CONTROL_TIME;
    }
}

void CKzSimSerialEngine::Queue(CKzSimPciBoard& board, ULONG address, UCHAR value)
{
    // A full queue drops the new byte and sets the lost flag, which stays set until PowerOn.
    if (m_queue.size() >= KZSIM_SERIAL_QUEUE_DEPTH) {
        m_queueLost = true;
        return;
    }
    const ULONGLONG now = KzWdmClockNow();
    // Entries run one after the other, so a new one starts when the last one ends. Two bytes of
    // duration D queued at time 100 on an empty queue are due at 100 + D and 100 + 2D. The maximum
    // with now covers a last entry that is overdue but has not run yet.
    const ULONGLONG start = m_queue.empty() ? now : std::max(now, m_queue.back().due);
    m_queue.push_back({address, value, start + Duration(address)});
    // Only the first entry changes the next due time; later ones are always due behind it.
    if (m_queue.size() == 1)
        board.Reschedule();
}

// Holds the queue or lets it go again. While stuck, Advance executes nothing, but Queue still
// accepts entries up to the depth limit.
void CKzSimSerialEngine::SetStuck(CKzSimPciBoard& board, bool stuck)
{
    if (m_stuck == stuck)
        return;
    m_stuck = stuck;
    if (!stuck) {
        // The held entries run from now on, one after the other.
        ULONGLONG due = KzWdmClockNow();
        for (Entry& entry : m_queue) {
            // Old due times may lie in the past and would make the entries run all at once, so
            // each gets its full duration again, the front one included.
            due += Duration(entry.address);
            entry.due = due;
        }
    }
    board.Reschedule();
}

// Builds the word that both read paths return: flags, the low ten address bits and the engine's
// byte. Bit 0x400 or an address without an engine gives the error flag and no valid flag.
ULONG CKzSimSerialEngine::ResultWord(ULONG address)
{
    const ULONG field = (address & 0x3FF) << KZSIM_SERIAL_RESULT_ADDRESS_SHIFT;
    if ((address & 0x400) != 0 || !EngineAddress(address))
        return KZSIM_SERIAL_RESULT_ADDRESS_ERROR | field;
    return KZSIM_SERIAL_RESULT_VALID | field | ReadEngine(address);
}

UCHAR CKzSimSerialEngine::ReadEngine(ULONG address) const
{
    switch (address) {
    case KZSIM_SERIAL_I2C_CONTROL:
        // The bus counts as held from a start to the stop, even when no chip answered the address.
        return static_cast<UCHAR>((m_i2cPhase != I2cPhase::Idle ? KZSIM_SERIAL_I2C_HELD : 0) |
                                  (m_i2cNack ? KZSIM_SERIAL_I2C_NACK : 0));
    case KZSIM_SERIAL_I2C_DATA:
        return m_i2cReceived;
    case KZSIM_SERIAL_SPI_DATA:
        return m_spiReceived;
    default:
        return 0;
    }
}

void CKzSimSerialEngine::Execute(CKzSimPciBoard& board, ULONG address, UCHAR value)
{
    switch (address) {
    case KZSIM_SERIAL_SPI_CONTROL:
        SpiControl(value);
        break;
    case KZSIM_SERIAL_SPI_DATA:
        // The byte shifted in stays here until the next SPI data write, so the host writes a byte
        // first and then reads the reply.
        m_spiReceived = SpiShift(value);
        break;
    case KZSIM_SERIAL_I2C_CONTROL:
        I2cControl(board, value);
        break;
    case KZSIM_SERIAL_I2C_DATA:
        I2cData(board, value);
        break;
    default:
        break;
    }
}

// ---- I2C ----------------------------------------------------------------------------------

void CKzSimSerialEngine::I2cControl(CKzSimPciBoard& board, UCHAR value)
{
    if ((value & 0x1) == 0) {
        // A repeated start abandons a page write that no stop has committed.
        m_eepromPage.clear();
        m_i2cPhase = I2cPhase::Address;
        // The flag is sticky: once a byte is refused it stays set until the next start, so the
        // host can check it after a whole transfer.
        m_i2cNack = false;
    }
    if ((value & 0x2) == 0)
        I2cStop(board);
    // Each control write sets this anew, so a write that should keep acknowledging must have bit 2
    // clear.
    m_i2cAck = (value & 0x4) == 0;
}

void CKzSimSerialEngine::I2cStop(CKzSimPciBoard&)
{
    // Only a stop in the write phase commits the collected bytes. A transfer that set just the
    // pointer has an empty page and starts no busy time.
    if (m_i2cPhase == I2cPhase::Write && m_i2cDevice == KZSIM_SERIAL_EEPROM_ADDRESS && !m_eepromPage.empty()) {
        for (const auto& [address, byte] : m_eepromPage)
            m_eeprom[address] = byte;
        m_eepromBusyUntil = m_now + KZSIM_SERIAL_EEPROM_WRITE_TIME;
    }
    m_eepromPage.clear();
    m_i2cPhase = I2cPhase::Idle;
}

// Clocks one byte over the bus. The first byte after a start is the address, and its lowest bit
// picks the direction for those that follow, until the next start or stop.
void CKzSimSerialEngine::I2cData(CKzSimPciBoard& board, UCHAR value)
{
    switch (m_i2cPhase) {
    case I2cPhase::Idle:
        m_i2cNack = true; // no start: nobody listens
        return;
    case I2cPhase::Address: {
        // The upper seven bits are the device and bit 0 means read: 0xA1 gives device 0x50 and a
        // read.
        m_i2cDevice = value >> 1;
        const bool read = (value & 1) != 0;
        // A busy EEPROM does not answer its address, so a host can repeat start and address until
        // the NACK flag stays clear to learn that the write has finished.
        bool present = m_i2cDevice == KZSIM_SERIAL_SENSOR_ADDRESS ||
                       (m_i2cDevice == KZSIM_SERIAL_EEPROM_ADDRESS && m_now >= m_eepromBusyUntil);
        if (!present) {
            m_i2cNack = true;
            m_i2cPhase = I2cPhase::Ignored;
            return;
        }
        m_i2cPhase = read ? I2cPhase::Read : I2cPhase::Write;
        // The first byte of a write sets the chip's register or memory pointer. The pointer
        // outlives a repeated start, which is how a host writes the pointer and then reads from
        // there.
        m_firstWriteByte = !read;
        m_sensorByte = 0;
        return;
    }
    case I2cPhase::Write: {
        bool acknowledged = m_i2cDevice == KZSIM_SERIAL_SENSOR_ADDRESS ? SensorWrite(value) : EepromWrite(value);
        if (!acknowledged)
            m_i2cNack = true;
        // A new limit can set or clear the alarm without any change of temperature, so each write
        // is followed by a check.
        if (m_i2cDevice == KZSIM_SERIAL_SENSOR_ADDRESS)
            UpdateAlarm(board);
        return;
    }
    case I2cPhase::Read:
        // The value written is ignored during a read; the write only clocks in the next byte. The
        // acknowledge must be chosen before it: with it off, this byte still arrives and the ones
        // after it read 0xFF.
        m_i2cReceived = m_i2cDevice == KZSIM_SERIAL_SENSOR_ADDRESS ? SensorRead() : EepromRead();
        if (!m_i2cAck)
            m_i2cPhase = I2cPhase::Ignored; // not acknowledged: the chip lets the bus go
        return;
    case I2cPhase::Ignored:
        m_i2cReceived = 0xFF;
        return;
    }
}

bool CKzSimSerialEngine::SensorWrite(UCHAR value)
{
    if (m_firstWriteByte) {
        m_firstWriteByte = false;
        m_sensorPointer = value & 0x3;
        m_sensorByte = 0;
        return true;
    }
    // The configuration register is one byte wide, so it skips the high and low byte pairing
    // below.
    if (m_sensorPointer == kSensorConfig) {
        m_sensor[kSensorConfig] = value;
        return true;
    }
    if (m_sensorByte == 0) {
        m_sensorHigh = value;
        m_sensorByte = 1;
        return true;
    }
    m_sensorByte = 0;
    // Only nine bits are kept, in steps of half a degree: 0x19 then 0x80 stores 0x1980, which is
    // 25.5 degrees. Writes to the temperature register are acknowledged but change nothing.
    if (m_sensorPointer != kSensorTemp)
        m_sensor[m_sensorPointer] = static_cast<USHORT>(((m_sensorHigh << 8) | value) & 0xFF80);
    return true;
}

UCHAR CKzSimSerialEngine::SensorRead()
{
    if (m_sensorPointer == kSensorConfig)
        return static_cast<UCHAR>(m_sensor[kSensorConfig]);
    USHORT value = m_sensor[m_sensorPointer];
    // The high byte comes first and further reads alternate, so 0x4B00 reads as 0x4B, 0x00, 0x4B
    // and so on.
    UCHAR byte = m_sensorByte == 0 ? static_cast<UCHAR>(value >> 8) : static_cast<UCHAR>(value);
    m_sensorByte ^= 1;
    return byte;
}

// The gap between the two limits keeps the alarm from flickering. With 80 and 75 degrees, a
// reading of 80 sets it and raises the interrupt, 76 leaves it on, and 74.5 clears it without an
// interrupt.
void CKzSimSerialEngine::UpdateAlarm(CKzSimPciBoard& board)
{
    // The registers hold two's complement; without the cast, readings below zero would compare as
    // very hot.
    const SHORT reading = static_cast<SHORT>(m_sensor[kSensorTemp]);
    if (!m_alarm && reading >= static_cast<SHORT>(m_sensor[kSensorSet])) {
        m_alarm = true;
        board.RaiseInterrupt(m_alarmSource);
    } else if (m_alarm && reading < static_cast<SHORT>(m_sensor[kSensorHysteresis])) {
        m_alarm = false;
    }
}

void CKzSimSerialEngine::SetTemperature(CKzSimPciBoard& board, LONG fractionalDegrees)
{
    m_temperature = std::clamp(fractionalDegrees, kSensorMinimum, kSensorMaximum);
    if ((m_sensor[kSensorConfig] & kSensorShutdown) == 0)
        m_sensor[kSensorTemp] = static_cast<USHORT>(static_cast<ULONG>(m_temperature) & 0xFF80);
    UpdateAlarm(board);
}

USHORT CKzSimSerialEngine::SensorRegister(ULONG index) const
{
    return index < 4 ? m_sensor[index] : 0;
}

bool CKzSimSerialEngine::EepromWrite(UCHAR value)
{
    if (m_firstWriteByte) {
        m_firstWriteByte = false;
        m_eepromPointer = value;
        return true;
    }
    // Bytes only gather here; m_eeprom changes at the stop, so a repeated start can still discard
    // them.
    m_eepromPage.emplace_back(m_eepromPointer, value);
    // The pointer wraps within its page.
    const UCHAR page = static_cast<UCHAR>(m_eepromPointer & ~(KZSIM_SERIAL_EEPROM_PAGE - 1));
    m_eepromPointer = static_cast<UCHAR>(page | ((m_eepromPointer + 1) & (KZSIM_SERIAL_EEPROM_PAGE - 1)));
    return true;
}

// Unlike a write, a sequential read runs on across page borders.
UCHAR CKzSimSerialEngine::EepromRead()
{
    UCHAR value = m_eeprom[m_eepromPointer];
    m_eepromPointer = static_cast<UCHAR>(m_eepromPointer + 1);
    return value;
}

// Flips the given bits without touching the checksum, so the same call again undoes it.
void CKzSimSerialEngine::CorruptEeprom(ULONG offset, UCHAR bits)
{
    m_eeprom[offset % KZSIM_SERIAL_EEPROM_SIZE] ^= bits;
}

// ---- SPI ----------------------------------------------------------------------------------

void CKzSimSerialEngine::SpiControl(UCHAR value)
{
    const UCHAR select = value & 0xFC;
    switch (value & 0x3) {
    case 1: // select and begin a frame
        m_spiSelect = select;
        m_spiFrame = true;
        m_spiBytes = 0;
        break;
    case 2: // end of the frame
        m_spiFrame = false;
        break;
    case 0:
        m_spiSelect = select;
        if (select == 0)
            m_spiFrame = false;
        break;
    default:
        break;
    }
}

UCHAR CKzSimSerialEngine::SpiShift(UCHAR value)
{
    if (!m_spiFrame || m_spiSelect != KZSIM_SERIAL_SYNC_CHIP_SELECT)
        return 0xFF;
    // The first byte of a frame is the command: bit 7 means read and the low five bits name the
    // register. After 0x90 each further byte returns register 16. The register does not advance,
    // so another one needs a new frame.
    if (m_spiBytes++ == 0) {
        m_spiAddress = value;
        return 0xFF;
    }
    const ULONG address = m_spiAddress & 0x1F;
    if ((m_spiAddress & 0x80) != 0)
        return m_sync[address];
    if (SyncRegisterWritable(address))
        m_sync[address] = value;
    return 0xFF;
}

// Changes bit 0 only, leaving the other bits of register 16 as they are.
void CKzSimSerialEngine::SetReferenceLocked(bool locked)
{
    m_sync[16] = static_cast<UCHAR>(locked ? (m_sync[16] | 1) : (m_sync[16] & ~1));
}
