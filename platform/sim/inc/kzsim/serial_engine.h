// The board's serial engine: a serial register interface (SRI) in front of an I2C master
// and an SPI master, with the chips behind them: a temperature sensor and an EEPROM on the
// I2C bus, a sync separator on the SPI bus; and the delay line's code register.
//
// Registers (offsets from the block's base, 32 bits each; see kzsim/board_registers.h for
// the kinds):
//   +0x00 SRI_STATUS     RW  bit 31 busy. Writing 1 asks for direct access, 0 ends it.
//   +0x04 SRI_ADDRESS    RW  bits 0-9 the engine register, bit 10 the page (page 1 holds
//                            nothing: its addresses answer with an address error).
//   +0x08 SRI_FIFO_DATA  RW  a write queues (address, bits 0-7) in the command queue; a
//                            read gives the result word of the addressed register once the
//                            queue is empty (not valid while entries are pending).
//   +0x0C SRI_DIRECT     RW  direct access while it is asked for: a write reaches the
//                            register at once; the first read after an address starts the
//                            access and is not valid yet, the next one carries the answer.
//   +0x10 SRI_FIFO_LEVEL RO  free entries of the command queue (KZSIM_SERIAL_QUEUE_DEPTH
//                            when empty).
//   +0x14 STATUS         RO  KZSIM_SERIAL_STATUS_* bits.
//   +0x18 DELAY_CODE     RW  the delay line's 8-bit code (bits 0-7).
// Result word: bit 31 valid, bit 30 address error, bits 16-25 the address, bits 0-7 data.
//
// The queue runs its entries in order on the virtual clock: an I2C control entry takes
// KZSIM_SERIAL_I2C_CONDITION_TIME, an I2C byte KZSIM_SERIAL_I2C_BYTE_TIME (nine clocks at
// 400 kHz); an SPI control entry KZSIM_SERIAL_SPI_CONTROL_TIME, an SPI byte
// KZSIM_SERIAL_SPI_BYTE_TIME. A write to a full queue is lost.
//
// Engine registers behind the SRI:
//   1 SPI control, 2 SPI data; 3 I2C control, 4 I2C data. Any other address of page 0
//   answers with an address error.
// I2C control word (bits 0-2; bits above are the port and ignored): bit 0 clear makes a
// start (a repeated start while the bus is held), bit 1 clear a stop; bit 2 clear makes the
// master acknowledge the bytes it clocks in, set lets the last byte go unacknowledged.
// So 6 is a start, 5 a stop, 7 the idle word, 3 receive with acknowledge. A data write
// right after a start is the address byte (bit 0 the read direction); afterwards a data
// write sends the byte (write direction) or clocks one in (read direction, the byte written
// is ignored). Reading the data register gives the last byte clocked in; reading the
// control register gives bit 0 bus held, bit 1 a byte or address not acknowledged since
// the last start.
// SPI control word: bits 0-1 the code (1 selects the chip of bits 2-7 and begins a frame,
// 2 ends the frame, 0 with bits 2-7 clear deselects every chip; 0 with a chip select only
// latches it), bits 2-7 the chip select. A data write shifts a byte out to the selected
// chip and one in, which the data register then gives (0xFF without a chip).
//
// Chips:
//   - Temperature sensor at I2C address 0x48 (bus form 0x90): a pointer byte, then
//     register 0 the temperature (read-only, two bytes, nine significant bits: degrees in
//     the upper byte, bit 7 of the lower byte half a degree, two's complement), 1 the
//     configuration (one byte; bit 0 shuts the conversion down: the reading stays), 2 THyst
//     and 3 TSet (two bytes each, power-up 75 and 80 degrees). Reads of a register repeat
//     its bytes. The alarm output (comparator mode; the fault queue is not modelled) turns
//     on when the reading reaches TSet and off when it falls below THyst; turning on
//     raises the alarm interrupt source.
//   - EEPROM at I2C address 0x50 (bus form 0xA0): 256 bytes, a word-address byte, then
//     sequential reads (wrapping at 256) or a page write of up to 8 bytes (wrapping in the
//     page), committed by the stop; it then does not acknowledge its address for
//     KZSIM_SERIAL_EEPROM_WRITE_TIME. The board's image keeps its checksum in the last
//     byte: the 256 bytes add up to 0 modulo 256 (KzSimEepromChecksum).
//   - Sync separator at SPI chip select 8: the first byte of a frame is the register
//     address (bit 7 set for a read), then the value written or clocked out. Registers 7,
//     8, 13, 14 and 16 are read-only; register 16 bit 0 tells that a reference is locked.
#pragma once

#include <array>
#include <deque>
#include <vector>

#include "kzsim/board_model.h"

inline constexpr ULONG KZSIM_SERIAL_BASE = 0x2000;
inline constexpr ULONG KZSIM_SERIAL_ALARM_BIT = 22; // interrupt source of the temperature alarm

inline constexpr ULONG KZSIM_SERIAL_SRI_STATUS = 0x00;
inline constexpr ULONG KZSIM_SERIAL_SRI_ADDRESS = 0x04;
inline constexpr ULONG KZSIM_SERIAL_SRI_FIFO_DATA = 0x08;
inline constexpr ULONG KZSIM_SERIAL_SRI_DIRECT = 0x0C;
inline constexpr ULONG KZSIM_SERIAL_SRI_FIFO_LEVEL = 0x10;
inline constexpr ULONG KZSIM_SERIAL_STATUS = 0x14;
inline constexpr ULONG KZSIM_SERIAL_DELAY_CODE = 0x18;

inline constexpr ULONG KZSIM_SERIAL_SRI_BUSY = 0x80000000u;
inline constexpr ULONG KZSIM_SERIAL_RESULT_VALID = 0x80000000u;
inline constexpr ULONG KZSIM_SERIAL_RESULT_ADDRESS_ERROR = 0x40000000u;
inline constexpr ULONG KZSIM_SERIAL_RESULT_ADDRESS_SHIFT = 16;

inline constexpr ULONG KZSIM_SERIAL_STATUS_ALARM = 0x1; // the sensor's alarm output is on
inline constexpr ULONG KZSIM_SERIAL_STATUS_QUEUE_LOST = 0x2; // a write to a full queue was lost
inline constexpr ULONG KZSIM_SERIAL_STATUS_STUCK = 0x4; // the engine is held (test)

inline constexpr ULONG KZSIM_SERIAL_QUEUE_DEPTH = 512;

inline constexpr ULONG KZSIM_SERIAL_SPI_CONTROL = 1;
inline constexpr ULONG KZSIM_SERIAL_SPI_DATA = 2;
inline constexpr ULONG KZSIM_SERIAL_I2C_CONTROL = 3;
inline constexpr ULONG KZSIM_SERIAL_I2C_DATA = 4;

inline constexpr ULONG KZSIM_SERIAL_I2C_HELD = 0x1; // I2C control read
inline constexpr ULONG KZSIM_SERIAL_I2C_NACK = 0x2;

inline constexpr UCHAR KZSIM_SERIAL_SENSOR_ADDRESS = 0x48;
inline constexpr UCHAR KZSIM_SERIAL_EEPROM_ADDRESS = 0x50;
inline constexpr ULONG KZSIM_SERIAL_EEPROM_SIZE = 256;
inline constexpr ULONG KZSIM_SERIAL_EEPROM_PAGE = 8;
inline constexpr ULONG KZSIM_SERIAL_SYNC_CHIP_SELECT = 8;

// Times in 100 ns units of the virtual clock.
inline constexpr ULONGLONG KZSIM_SERIAL_I2C_CONDITION_TIME = 25;
inline constexpr ULONGLONG KZSIM_SERIAL_I2C_BYTE_TIME = 225;
inline constexpr ULONGLONG KZSIM_SERIAL_SPI_CONTROL_TIME = 1;
inline constexpr ULONGLONG KZSIM_SERIAL_SPI_BYTE_TIME = 8;
inline constexpr ULONGLONG KZSIM_SERIAL_EEPROM_WRITE_TIME = 50000; // 5 ms

// The last byte that makes the image's 256 bytes add up to 0 modulo 256.
UCHAR KzSimEepromChecksum(const UCHAR* image);

class CKzSimSerialEngine final : public CKzSimBoardBlock
{
public:
    explicit CKzSimSerialEngine(ULONG base = KZSIM_SERIAL_BASE, ULONG alarmBit = KZSIM_SERIAL_ALARM_BIT);

    std::vector<KzSimRegister> Registers() override;
    void Reset(CKzSimPciBoard& board) override;
    ULONGLONG Advance(CKzSimPciBoard& board, ULONGLONG now) override;

    // ---- For tests (with the board's lock held: CKzSimPciBoard::Lock) -------------------
    // The sensor's temperature in 1/256 degrees Celsius; the reading takes it unless the
    // conversion is shut down. The alarm output follows at once.
    void SetTemperature(CKzSimPciBoard& board, LONG fractionalDegrees);
    bool AlarmOutput() const { return m_alarm; }
    // The sensor's registers as the chip holds them (index 0 to 3).
    USHORT SensorRegister(ULONG index) const;
    // The EEPROM's bytes (the power-on image has a valid checksum).
    const std::array<UCHAR, KZSIM_SERIAL_EEPROM_SIZE>& Eeprom() const { return m_eeprom; }
    void SetEeprom(const std::array<UCHAR, KZSIM_SERIAL_EEPROM_SIZE>& image) { m_eeprom = image; }
    // Flips the bits of one byte, so the checksum no longer holds.
    void CorruptEeprom(ULONG offset, UCHAR bits);
    // The sync separator's register file (address 0 to 31) and its reference lock.
    UCHAR SyncRegister(ULONG address) const { return m_sync[address & 31]; }
    void SetReferenceLocked(bool locked);
    // The delay line's code as last programmed.
    UCHAR DelayCode() const { return m_delayCode; }
    // A held engine runs no entry of its queue and stays busy for direct accesses (a chip
    // that hangs the bus); releasing it lets the queue run on.
    void SetStuck(CKzSimPciBoard& board, bool stuck);
    size_t PendingEntries() const { return m_queue.size(); }

    // The power-on EEPROM image.
    static std::array<UCHAR, KZSIM_SERIAL_EEPROM_SIZE> DefaultEeprom();

private:
    void PowerOn();

    struct Entry {
        ULONG address;
        UCHAR value;
        ULONGLONG due; // when it has run
    };

    ULONG ResultWord(ULONG address);
    ULONG QueueLevel() const { return KZSIM_SERIAL_QUEUE_DEPTH - static_cast<ULONG>(m_queue.size()); }
    void Queue(CKzSimPciBoard& board, ULONG address, UCHAR value);
    ULONGLONG Duration(ULONG address) const;
    // One engine register write or read.
    void Execute(CKzSimPciBoard& board, ULONG address, UCHAR value);
    UCHAR ReadEngine(ULONG address) const;

    // I2C master and its chips.
    void I2cControl(CKzSimPciBoard& board, UCHAR value);
    void I2cData(CKzSimPciBoard& board, UCHAR value);
    void I2cStop(CKzSimPciBoard& board);
    bool SensorWrite(UCHAR value);
    UCHAR SensorRead();
    bool EepromWrite(UCHAR value);
    UCHAR EepromRead();
    void UpdateAlarm(CKzSimPciBoard& board);
    // SPI master and its chip.
    void SpiControl(UCHAR value);
    UCHAR SpiShift(UCHAR value);

    ULONG m_base;
    ULONG m_alarmSource;

    // SRI.
    ULONG m_address = 0;
    bool m_directAsked = false;
    bool m_directStarted = false;
    std::deque<Entry> m_queue;
    bool m_queueLost = false;
    bool m_stuck = false;

    // I2C bus state.
    enum class I2cPhase { Idle, Address, Write, Read, Ignored };
    I2cPhase m_i2cPhase = I2cPhase::Idle;
    UCHAR m_i2cDevice = 0;
    bool m_i2cAck = false; // the master acknowledges clocked-in bytes
    bool m_i2cNack = false;
    bool m_firstWriteByte = false;
    UCHAR m_i2cReceived = 0;

    // Temperature sensor.
    LONG m_temperature = 25 * 256;
    USHORT m_sensor[4] = {};
    UCHAR m_sensorPointer = 0;
    UCHAR m_sensorByte = 0; // which byte of a two-byte register comes next
    UCHAR m_sensorHigh = 0; // the upper byte of a two-byte write
    bool m_alarm = false;

    // EEPROM.
    std::array<UCHAR, KZSIM_SERIAL_EEPROM_SIZE> m_eeprom{};
    UCHAR m_eepromPointer = 0;
    std::vector<std::pair<UCHAR, UCHAR>> m_eepromPage; // (address, byte) taken before the stop
    ULONGLONG m_eepromBusyUntil = 0;
    ULONGLONG m_now = 0;

    // SPI bus and the sync separator.
    UCHAR m_spiSelect = 0;
    bool m_spiFrame = false;
    ULONG m_spiBytes = 0; // bytes of the frame so far
    UCHAR m_spiAddress = 0;
    UCHAR m_spiReceived = 0xFF;
    std::array<UCHAR, 32> m_sync{};

    UCHAR m_delayCode = 0;
};
