// The EL4511 sync separator: its registers and their power-up values for standard- and
// high-definition references.
#include "KzkBoardChips.h"

namespace {

// Describes the chip's registers in a table and brings them to their power-up values over SPI. A
// row's position is the register's index, which also selects its power-up value, so both tables
// must keep the same order. CreateRegisters makes a descriptor per row, then writes the values for
// the chosen standard.
struct SEl4511Row {
    const char* name;
    ULONG address;
    bool writable;
};

const SEl4511Row kRows[kKzkEl4511RegisterCount] = {
    {"GeneralCtl1", 1, true},          {"GeneralCtl2", 2, true},
    {"VBlankCtl1", 3, true},           {"VBlankCtl2", 4, true},
    {"OscillatorCtl2", 6, true},       {"VBlankOP1", 7, false},
    {"VBlankOP2", 8, false},           {"AnalogCtl1", 9, true},
    {"AbsoluteTimingRef1", 13, false}, {"AbsoluteTimingRef2", 14, false},
    {"OscillatorStatus  ", 16, false},
};

// Indexed by selector x 11 + index; the read-only registers' entries are never written.
const UCHAR kPowerUp[2 * kKzkEl4511RegisterCount] = {
    0x00, 0x10, 0x90, 0x4C, 0x22, 0x0D, 0x20, 0xD0, 0x10, 0x00, 0x00,
    0x00, 0x10, 0x90, 0x4C, 0x22, 0x20, 0xD0, 0xD0, 0x10, 0x00, 0x00,
};

}  // namespace

// Any nonzero standard is kept as 1. Both access rights are passed because the base class refuses
// reads or writes without them.
CEl4511Chip::CEl4511Chip(CKzkDebugManager* manager, IKzkSpiController* controller, UCHAR standard,
                         ULONG chipSelect)
    : CKzkSpiChip(manager, "El4511", controller, kKzkEl4511RegisterCount,
                  kKzkRegisterReadRight | kKzkRegisterWriteRight, chipSelect),
      m_secondDebug(manager, "El4511Sec"), m_standard(standard != 0 ? 1 : 0)
{
    m_secondDebug.m_levelMask = 7;
}

UCHAR CEl4511Chip::PowerUpValue(UCHAR standard, ULONG index)
{
    if (index >= kKzkEl4511RegisterCount)
        return 0;
    // Two runs of 11 values lie one after the other: standard 1 with index 3 picks entry 14.
    return kPowerUp[(standard != 0 ? 1 : 0) * kKzkEl4511RegisterCount + index];
}

NTSTATUS CEl4511Chip::CreateRegisters()
{
    NTSTATUS status = CKzkSpiChip::CreateRegisters();
    if (!NT_SUCCESS(status))
        return status;
    for (ULONG i = 0; i < kKzkEl4511RegisterCount; ++i) {
        const SEl4511Row& row = kRows[i];
        CKzkRegister* descriptor;
        if (row.writable)
            descriptor = new CKzkReadWriteRegister(this, row.address, 1, row.name);
        else
            descriptor = new CKzkReadOnlyRegister(this, row.address, 1, row.name);
        status = SetRegister(i, descriptor);
        if (!NT_SUCCESS(status))
            return status;
    }
    status = STATUS_SUCCESS;
    // Writing starts only once every descriptor is in place. Read-only registers are skipped, and
    // the first failed write ends creation with its status, leaving later registers unwritten.
    for (ULONG i = 0; i < kKzkEl4511RegisterCount; ++i) {
        CKzkRegister* descriptor = GetRegister(i);
        if (descriptor == nullptr || !descriptor->CanWrite())
            continue;
        status = descriptor->Write(PowerUpValue(m_standard, i));
        if (!NT_SUCCESS(status))
            return status;
    }
    return status;
}

ULONG CEl4511Chip::ReadRegister(ULONG address, ULONG width)
{
    // Reads are marked by a bit in the address; the table holds plain addresses, which writes use
    // unchanged.
    return CKzkSpiChip::ReadRegister(address | kKzkEl4511ReadBit, width);
}
