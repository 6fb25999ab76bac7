// The description a simulated PCI board is built from: its PCI identity, the sizes of its
// windows, the parameters of its core blocks (see kzsim/board_registers.h) and a table of
// its own registers with their kinds, reset values and behaviour.
#pragma once

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kzwdm/base.h"

class CKzSimPciBoard;

// What a register does with the driver's accesses (see kzsim/board_registers.h).
enum class KzSimRegisterKind {
    ReadOnly, // writes ignored; reads the stored value (set by the board) or onRead's
    WriteOnly, // the write is taken (onWrite sees it); reads 0
    ReadWrite, // the write is stored through writeMask; reads the stored value
    Strobe, // the write triggers onWrite; nothing is stored; reads 0
    StickyStatus, // the board sets bits (CKzSimPciBoard::SetRegisterBits); writing 1 clears them
};

// One register of the model's table. Offsets are 4-byte aligned, from
// KZSIM_BOARD_REGISTERS_BASE up and inside the register window.
struct KzSimRegister {
    ULONG offset = 0;
    KzSimRegisterKind kind = KzSimRegisterKind::ReadWrite;
    ULONG resetValue = 0; // the stored value after build and after a reset
    ULONG writeMask = 0xFFFFFFFFu; // ReadWrite: the bits a write may change
    const char* name = ""; // for messages
    // Optional behaviour, called with the board's lock held (the callbacks may use the board's
    // own methods, not the driver's accessors). onRead gives the value a read returns from
    // the stored one (a live value such as a sensor); onWrite runs after a write was taken,
    // with the value written (for ReadWrite after the store, for StickyStatus after the clear).
    std::function<ULONG(CKzSimPciBoard& board, ULONG stored)> onRead;
    std::function<void(CKzSimPciBoard& board, ULONG written)> onWrite;
};

// A functional block of a board beyond the core ones (a timing generator, video or audio
// channels, a serial engine with its chips, a flash, a CPLD link...). Each board builds its
// own blocks from the model's factories; a block keeps its state and is reached by tests
// through CKzSimPciBoard::Block. Every call comes with the board's lock held.
class CKzSimBoardBlock
{
public:
    virtual ~CKzSimBoardBlock() = default;
    // The block's registers, merged into the board's table when the board is built (the same
    // rules as the model's own registers: no offset twice). Their callbacks may use the block.
    virtual std::vector<KzSimRegister> Registers() { return {}; }
    // Back to the power-on state, after a board reset (KZSIM_REG_RESET).
    virtual void Reset(CKzSimPciBoard& board) { (void)board; }
    // Brings the block's work up to the virtual time now (KzWdmClockNow, 100 ns units); runs
    // before every register access and when the board's timer fires. Returns the next time
    // the block must run at (the board's timer is armed for it), ULLONG_MAX for none. A
    // register callback that starts timed work calls CKzSimPciBoard::Reschedule.
    virtual ULONGLONG Advance(CKzSimPciBoard& board, ULONGLONG now)
    {
        (void)board;
        (void)now;
        return ULLONG_MAX;
    }
};
using KzSimBlockFactory = std::function<std::unique_ptr<CKzSimBoardBlock>()>;

// The PCI identity: the configuration header's IDs and the hardware IDs derived from them.
struct KzSimPciIdentity {
    USHORT vendorId = 0;
    USHORT deviceId = 0;
    USHORT subsystemVendorId = 0;
    USHORT subsystemId = 0;
    UCHAR revision = 0;
    ULONG classCode = 0x048000; // base class, subclass, programming interface (multimedia, other)
};

struct KzSimBoardModel {
    std::string name; // the name a machine configuration's [device] "board" entry gives
    KzSimPciIdentity identity;
    ULONG boardId = 0; // KZSIM_REG_BOARD_ID
    ULONG boardRevision = 0; // KZSIM_REG_BOARD_REVISION

    // The windows' sizes when the machine configuration does not give them (powers of two,
    // at least 4 KiB).
    ULONG registerWindowSize = 0x10000;
    ULONG memoryWindowSize = 0x01000000;

    // The DMA engine: channels (0 to KZSIM_DMA_MAX_CHANNELS) and the transfer rate in bytes
    // per second of virtual time; 0 moves a whole transfer at once, within its start.
    ULONG dmaChannels = 1;
    ULONGLONG dmaBytesPerSecond = 0;

    // The clock counter's frequency (counts per second, 1 Hz to 10 MHz; 10 MHz counts the
    // clock's 100 ns units).
    ULONG clockFrequency = 10000000;

    // The PCI Express link: the maximum width and speed, and the width negotiated at build
    // (CKzSimPciBoard::SetLinkWidth changes it later).
    UCHAR linkMaxWidth = 4;
    UCHAR linkWidth = 4;
    UCHAR linkSpeed = 2;

    // The model's own registers.
    std::vector<KzSimRegister> registers;

    // The model's functional blocks, built anew for every board, in this order.
    std::vector<KzSimBlockFactory> blocks;
};
