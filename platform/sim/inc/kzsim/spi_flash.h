// A serial flash (16 Mbit by default, 256-byte pages, 64 KiB sectors) behind the SPI master
// of an on-board device, reached through the device's serial register interface.
//
// Registers (offsets from the block's base, 0x2400 by default):
//   +0x00 status      read-write: 1 announces a direct access, 0 ends it; bit 31 (busy) reads 0
//   +0x04 address     read-write: bits 9-0 the device address, bit 10 the page (ignored)
//   +0x08 FIFO data   a write queues a byte (bits 7-0) for the addressed device register;
//                     a read answers a read of it: bit 31 valid, bits 25-16 the address,
//                     bits 7-0 the data; bit 30 for an address the device does not have
//   +0x0C direct data a write is a direct write; the first read after an address write is
//                     0 (not answered yet), the next ones the answer
//   +0x10 FIFO level  read-only: free FIFO entries (512: queued bytes are executed at once)
// Device registers: 1 control (0x41 selects the flash, a word with bit 1 releases it), 2 data
// (a byte written is shifted out to the flash; reading gives the byte shifted in meanwhile).
//
// Flash commands: 0x06 write enable, 0x04 write disable, 0x05 read status (bit 0 write in
// progress, bit 1 write enabled, bits 4-2 block protection, bit 7 status write disable),
// 0x01 write status, 0x03 read, 0x0B fast read (one dummy byte), 0x02 page program (wraps
// in its page; only clears bits), 0xD8 sector erase, 0xC7 bulk erase, 0x9F identification.
// Program, erase and status writes need write enable, refuse protected areas (a bulk erase
// any protection), and run for their time on the virtual clock with bit 0 set; meanwhile
// only the status can be read (other commands answer 0xFF and do nothing). The end of
// each write raises the block's first interrupt source.
#pragma once

#include <array>
#include <climits>
#include <vector>

#include "kzsim/board_model.h"

constexpr ULONG KZSIM_SPI_BASE = 0x2400;
constexpr ULONG KZSIM_SPI_STATUS = 0x00;
constexpr ULONG KZSIM_SPI_ADDRESS = 0x04;
constexpr ULONG KZSIM_SPI_FIFO = 0x08;
constexpr ULONG KZSIM_SPI_DIRECT = 0x0C;
constexpr ULONG KZSIM_SPI_LEVEL = 0x10;
constexpr ULONG KZSIM_SPI_INT_BITS = 3u << 24;
constexpr ULONG KZSIM_SPI_FIFO_DEPTH = 512;

struct KzSimSpiFlashOptions {
    ULONG size = 0x200000;
    // Manufacturer, memory type, capacity (2 to the power of the last byte).
    std::array<UCHAR, 3> identification = {0x5A, 0x20, 0x15};
    // 100 ns units.
    ULONGLONG pageProgramTime = 14000;
    ULONGLONG sectorEraseTime = 10000000;
    ULONGLONG bulkEraseTime = 170000000;
    ULONGLONG writeStatusTime = 50000;
};

class CKzSimSpiFlash final : public CKzSimBoardBlock
{
public:
    explicit CKzSimSpiFlash(ULONG base = KZSIM_SPI_BASE, ULONG interruptBits = KZSIM_SPI_INT_BITS,
                            KzSimSpiFlashOptions options = {});

    std::vector<KzSimRegister> Registers() override;
    void Reset(CKzSimPciBoard& board) override;
    ULONGLONG Advance(CKzSimPciBoard& board, ULONGLONG now) override;

    // For tests, with the board's lock held.
    std::vector<UCHAR> Contents(ULONG address, ULONG length) const;
    void SetContents(ULONG address, const std::vector<UCHAR>& bytes);
    UCHAR StatusRegister() const { return m_status; }
    void SetStatusRegister(UCHAR status) { m_status = status; }
    // A write that starts while stuck never ends (bit 0 stays set).
    void SetStuck(bool stuck) { m_stuck = stuck; }
    // A FIFO that never drains: the level reads 0 and queued bytes are lost.
    void SetFifoStuck(bool stuck) { m_fifoStuck = stuck; }
    ULONG Base() const { return m_base; }

private:
    enum class Cycle { None, Program, SectorErase, BulkErase, WriteStatus };

    UCHAR Shift(UCHAR byte);
    void EndCommand(CKzSimPciBoard& board);
    void StartCycle(CKzSimPciBoard& board, Cycle cycle, ULONGLONG duration);
    bool Protected(ULONG address) const;
    void DeviceWrite(CKzSimPciBoard& board, ULONG address, UCHAR value);
    ULONG DeviceRead(ULONG address) const;

    ULONG m_base;
    ULONG m_interruptBits;
    KzSimSpiFlashOptions m_options;
    std::vector<UCHAR> m_memory;
    UCHAR m_status = 0;
    bool m_selected = false;
    std::vector<UCHAR> m_command;
    UCHAR m_shiftedIn = 0xFF;
    Cycle m_cycle = Cycle::None;
    ULONGLONG m_cycleDue = ULLONG_MAX;
    ULONG m_cycleAddress = 0;
    std::vector<UCHAR> m_cycleData;
    UCHAR m_cycleStatus = 0;
    ULONG m_address = 0;
    bool m_directAnswered = false;
    bool m_stuck = false;
    bool m_fifoStuck = false;
};
