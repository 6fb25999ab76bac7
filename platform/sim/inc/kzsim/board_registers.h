// The register map of the core blocks that every simulated PCI board carries in its
// register window (the first memory resource, BAR0), and the DMA descriptor format. Drivers
// written against the simulated boards include this header beside wdm.h; it needs nothing
// of the board itself.
//
// Every register is 32 bits wide, little-endian, at a 4-byte aligned offset. A 1- or 2-byte
// read returns those bytes of the register; a 1- or 2-byte write changes only those bytes
// of a read-write register and acts on the shifted value for the other kinds; an 8-byte
// access is two 4-byte accesses, low word first. Offsets that name no register read 0 and
// ignore writes. Kinds:
//   RO      read-only: writes are ignored.
//   WO      write-only: the board takes the value, reads return 0.
//   RW      read-write.
//   STROBE  a write triggers an action; reads return 0.
//   STICKY  status bits set by the board and kept until the driver writes 1 to them.
//
// Offsets 0x000 to 0x3FF belong to the core blocks; a board model places its own registers
// from KZSIM_BOARD_REGISTERS_BASE up.
#pragma once

#include "kzwdm/base.h"

// ---- Identification and control block ----------------------------------------------------
inline constexpr ULONG KZSIM_REG_BOARD_ID = 0x000; // RO: the model's board identifier
inline constexpr ULONG KZSIM_REG_BOARD_REVISION = 0x004; // RO: the model's board revision
inline constexpr ULONG KZSIM_REG_SCRATCH = 0x008; // RW: free for the driver (reset 0)
// STROBE: writing KZSIM_RESET_KEY puts every register back to its reset value, aborts the
// DMA channels and clears the interrupt status; other values are ignored.
inline constexpr ULONG KZSIM_REG_RESET = 0x00C;
inline constexpr ULONG KZSIM_RESET_KEY = 0x00000001;

// ---- Free-running clock counter ---------------------------------------------------------
// The counter runs on the kernel's virtual clock (KzWdmClockNow) at the model's frequency
// from the moment the board is built; it is not reset by KZSIM_REG_RESET. Reading the low
// word latches the high word, so LOW then HIGH reads one 64-bit value.
inline constexpr ULONG KZSIM_REG_CLOCK_LOW = 0x010; // RO: counter bits 31:0 (latches HIGH)
inline constexpr ULONG KZSIM_REG_CLOCK_HIGH = 0x014; // RO: counter bits 63:32 as latched
inline constexpr ULONG KZSIM_REG_CLOCK_FREQUENCY = 0x018; // RO: counts per second

// ---- Interrupt controller ----------------------------------------------------------------
// The board's one interrupt line (level-sensitive, shareable) is asserted while
// (STATUS & ENABLE & KZSIM_INT_SOURCES) != 0 and ENABLE has KZSIM_INT_MASTER_ENABLE, and the
// interrupt-disable bit of the PCI command register is clear. It drops as soon as the
// driver clears the status bits (or the enables) that hold it.
inline constexpr ULONG KZSIM_REG_INT_STATUS = 0x100; // STICKY: pending sources, write 1 to clear
inline constexpr ULONG KZSIM_REG_INT_ENABLE = 0x104; // RW: source enables and the master enable
inline constexpr ULONG KZSIM_REG_INT_CLEAR = 0x108; // WO: clears the status bits written as 1
inline constexpr ULONG KZSIM_REG_INT_SET = 0x10C; // WO: sets the status bits written as 1 (software interrupt)

inline constexpr ULONG KZSIM_INT_MASTER_ENABLE = 0x80000000u; // in INT_ENABLE only
inline constexpr ULONG KZSIM_INT_SOURCES = 0x7FFFFFFFu;
// Sources of the core blocks: channel n's done and error bits.
inline constexpr ULONG KZSIM_INT_DMA_DONE(ULONG channel) { return 0x1u << channel; }
inline constexpr ULONG KZSIM_INT_DMA_ERROR(ULONG channel) { return 0x10u << channel; }
// Bits 8 to 30 are the board model's own sources.
inline constexpr ULONG KZSIM_INT_BOARD_FIRST_BIT = 8;

// ---- DMA engine --------------------------------------------------------------------------
// Up to KZSIM_DMA_MAX_CHANNELS channels (the model says how many), channel n at
// KZSIM_DMA_CHANNEL_BASE + n * KZSIM_DMA_CHANNEL_STRIDE. A transfer walks a list of
// KZSIM_DMA_DESCRIPTOR records that the driver writes in host memory: LIST_LOW/HIGH hold its
// physical address (the list must be physically contiguous: one page, or contiguous memory),
// COUNT the number of records. Each record names a host range by physical address; the
// on-board side is one run of on-board memory from BOARD_ADDRESS (a byte offset in the
// memory window), each element following the previous one. CONTROL's direction says which
// way the bytes go.
//
// Writing KZSIM_DMA_START_GO to START while the channel is idle starts it: STATUS shows BUSY,
// DONE and ERROR are cleared and both progress counters start at 0. Data moves on the
// virtual clock at the model's transfer rate (in stepped mode as the clock is advanced; with
// a rate of 0 the whole transfer is done within the START write). BYTES_DONE counts the bytes
// moved, ELEMENTS_DONE the records finished. When the last record is done, STATUS shows DONE
// and KZSIM_INT_DMA_DONE(n) is set in the interrupt status. A record that cannot be read, a
// zero or oversized length, a host range not backed by memory or an on-board range outside
// the memory window stops the channel with ERROR (the cause in the error field), and
// KZSIM_INT_DMA_ERROR(n) is set. KZSIM_DMA_START_ABORT stops a busy channel with ABORTED
// (no interrupt). Writing the set-up registers while the channel is busy has no effect on
// the running transfer.
inline constexpr ULONG KZSIM_DMA_MAX_CHANNELS = 4;
inline constexpr ULONG KZSIM_DMA_CHANNEL_BASE = 0x200;
inline constexpr ULONG KZSIM_DMA_CHANNEL_STRIDE = 0x40;
inline constexpr ULONG KZSIM_DMA_CHANNEL(ULONG channel)
{
    return KZSIM_DMA_CHANNEL_BASE + channel * KZSIM_DMA_CHANNEL_STRIDE;
}
// Offsets within a channel.
inline constexpr ULONG KZSIM_DMA_LIST_LOW = 0x00; // RW: descriptor list physical address 31:0
inline constexpr ULONG KZSIM_DMA_LIST_HIGH = 0x04; // RW: descriptor list physical address 63:32
inline constexpr ULONG KZSIM_DMA_COUNT = 0x08; // RW: descriptors in the list (1 to KZSIM_DMA_MAX_DESCRIPTORS)
inline constexpr ULONG KZSIM_DMA_BOARD_ADDRESS = 0x0C; // RW: on-board memory offset of the first byte
inline constexpr ULONG KZSIM_DMA_CONTROL = 0x10; // RW: KZSIM_DMA_CONTROL_* bits
inline constexpr ULONG KZSIM_DMA_START = 0x14; // STROBE: KZSIM_DMA_START_GO or KZSIM_DMA_START_ABORT
inline constexpr ULONG KZSIM_DMA_STATUS = 0x18; // RO: KZSIM_DMA_STATUS_* bits and the error field
inline constexpr ULONG KZSIM_DMA_BYTES_DONE = 0x1C; // RO: bytes moved by the current or last transfer
inline constexpr ULONG KZSIM_DMA_ELEMENTS_DONE = 0x20; // RO: descriptors finished

inline constexpr ULONG KZSIM_DMA_CONTROL_TO_HOST = 0x1; // clear: host to board; set: board to host

inline constexpr ULONG KZSIM_DMA_START_GO = 0x1;
inline constexpr ULONG KZSIM_DMA_START_ABORT = 0x2;

inline constexpr ULONG KZSIM_DMA_STATUS_BUSY = 0x1;
inline constexpr ULONG KZSIM_DMA_STATUS_DONE = 0x2;
inline constexpr ULONG KZSIM_DMA_STATUS_ERROR = 0x4;
inline constexpr ULONG KZSIM_DMA_STATUS_ABORTED = 0x8;
// The error field: STATUS bits 15:8.
inline constexpr ULONG KZSIM_DMA_ERROR_SHIFT = 8;
inline constexpr ULONG KZSIM_DMA_ERROR_MASK = 0xFF00;
inline constexpr ULONG KZSIM_DMA_ERROR_NONE = 0;
inline constexpr ULONG KZSIM_DMA_ERROR_COUNT = 1; // COUNT is 0 or above the maximum
inline constexpr ULONG KZSIM_DMA_ERROR_LIST = 2; // a descriptor could not be read from host memory
inline constexpr ULONG KZSIM_DMA_ERROR_LENGTH = 3; // a descriptor's length is 0 or above the maximum
inline constexpr ULONG KZSIM_DMA_ERROR_HOST = 4; // a host range is not backed by memory
inline constexpr ULONG KZSIM_DMA_ERROR_BOARD = 5; // the on-board range leaves the memory window

inline constexpr ULONG KZSIM_DMA_MAX_DESCRIPTORS = 4096;
inline constexpr ULONG KZSIM_DMA_MAX_ELEMENT_LENGTH = 0x01000000; // 16 MiB

// One element of a transfer, 16 bytes, little-endian, in host memory.
typedef struct _KZSIM_DMA_DESCRIPTOR {
    ULONG HostAddressLow;
    ULONG HostAddressHigh;
    ULONG Length; // bytes, 1 to KZSIM_DMA_MAX_ELEMENT_LENGTH
    ULONG Reserved; // 0
} KZSIM_DMA_DESCRIPTOR, *PKZSIM_DMA_DESCRIPTOR;
static_assert(sizeof(KZSIM_DMA_DESCRIPTOR) == 16);

// ---- The board model's own registers -----------------------------------------------------
inline constexpr ULONG KZSIM_BOARD_REGISTERS_BASE = 0x400;

// ---- PCI configuration space -------------------------------------------------------------
// The standard type-0 header, then one capability at KZSIM_PCI_CAP_EXPRESS: the PCI Express
// capability. BAR0 is the register window (32-bit memory), BAR1 the on-board memory window
// (64-bit prefetchable memory, BAR1 and BAR2). The interrupt pin is INTA; the interrupt line
// holds the vector's low byte. Writable: command (memory space, bus master, interrupt
// disable), cache line size, latency timer, the BARs (a BAR written with all ones reads back
// its size mask, any other value is kept as written; the windows stay where the machine put
// them), the interrupt line, the Express device control and link control words. The rest of
// the 4 KiB space reads 0 (no extended capabilities).
inline constexpr ULONG KZSIM_PCI_CAP_EXPRESS = 0x40;
inline constexpr ULONG KZSIM_PCI_EXPRESS_LINK_CAPABILITIES = KZSIM_PCI_CAP_EXPRESS + 0x0C;
inline constexpr ULONG KZSIM_PCI_EXPRESS_LINK_STATUS = KZSIM_PCI_CAP_EXPRESS + 0x12;
// Link capabilities and status: speed in bits 3:0 (1: 2.5 GT/s, 2: 5 GT/s, 3: 8 GT/s), width
// in bits 9:4 (lanes).
inline constexpr ULONG KZSIM_PCI_LINK_SPEED_MASK = 0x000F;
inline constexpr ULONG KZSIM_PCI_LINK_WIDTH_SHIFT = 4;
inline constexpr ULONG KZSIM_PCI_LINK_WIDTH_MASK = 0x03F0;
