// What the test bus driver, its child function driver and their tests share: the test
// board's identity and register map, its children, its published service and the child
// driver's control codes. Plain types only, so that kernel and user-mode code include it.
#pragma once

#include <cstdint>

// The PCI identity the test bus driver's board factory recognises.
constexpr uint16_t kKzkTestBusVendor = 0x1A5A;
constexpr uint16_t kKzkTestBusSubsystemId = 0x9000;
constexpr uint16_t kKzkTestBusDeviceWithLink = 0x7A10;  // the link width is read from its configuration space
constexpr uint16_t kKzkTestBusDeviceNoLink = 0x7A11;    // no link width read (reported as 0)
// The configuration dword whose bits 20-25 are the negotiated link width (the link status
// word of the board's PCI Express capability).
constexpr uint32_t kKzkTestBusLinkOffset = 0x50;

// The board's registers (byte offsets in its register window) and their places in the
// board object's register table.
constexpr uint32_t kKzkTestRegBoardId = 0x000;     // read-only
constexpr uint32_t kKzkTestRegScratch = 0x008;     // read-write
constexpr uint32_t kKzkTestRegControl = 0x400;     // read-write: the board's start state
constexpr uint32_t kKzkTestRegCommand = 0x404;     // write-only: the board copies it to Echo
constexpr uint32_t kKzkTestRegTrigger = 0x408;     // strobe: each write counts in Pulses
constexpr uint32_t kKzkTestRegStatus = 0x40C;      // sticky status: writing 1 clears a bit
constexpr uint32_t kKzkTestRegEcho = 0x410;        // read-only: the last command
constexpr uint32_t kKzkTestRegPulses = 0x414;      // read-only: trigger writes counted
constexpr uint32_t kKzkTestRegClockLow = 0x010;    // read-only: the board's clock counter, low word
constexpr uint32_t kKzkTestRegClockValue = 0x418;  // read-write: the value a clock load takes
constexpr uint32_t kKzkTestRegClockLoad = 0x41C;   // strobe: loads the clock value
constexpr uint32_t kKzkTestRegClockField = 0x420;  // read-write: the clock's 21-bit field
enum : uint32_t {
    kKzkTestIndexBoardId = 0,
    kKzkTestIndexScratch,
    kKzkTestIndexControl,
    kKzkTestIndexCommand,
    kKzkTestIndexTrigger,
    kKzkTestIndexStatus,
    kKzkTestIndexEcho,
    kKzkTestIndexPulses,
    kKzkTestIndexClockLow,
    kKzkTestIndexClockValue,
    kKzkTestIndexClockLoad,
    kKzkTestIndexClockField,
    kKzkTestRegisterCount,
};
constexpr uint32_t kKzkTestBoardIdValue = 0x7E57B005;
constexpr uint32_t kKzkTestRegisterCapacity = 16;
// The chip name of the board object.
constexpr const char* kKzkTestBoardName = "KzkTestBoard";
// Sub-chip 1 of the register-access codes: words of the on-board memory as registers.
constexpr const char* kKzkTestMemoryChipName = "KzkTestMemory";
constexpr uint32_t kKzkTestMemoryChipRegisters = 3;  // at on-board offsets 0, 4 and 8
// Control values the board writes when it starts and stops.
constexpr uint32_t kKzkTestControlRunning = 0x00000001;
constexpr uint32_t kKzkTestControlStopped = 0x00000000;
// The scratch value that makes the board report itself busy (IsIdle fails).
constexpr uint32_t kKzkTestBusyValue = 0x0B05B05Eu;

// The board's children.
constexpr uint32_t kKzkTestChildCount = 3;
struct SKzkTestChildInfo {
    const char* hardwareId;
    uint32_t number;
    const char* instanceId;
    bool driven;  // a function driver is installed for its hardware ID
};
constexpr SKzkTestChildInfo kKzkTestChildren[kKzkTestChildCount] = {
    {"KzkTestBus\\00000010", 5, "05", true},
    {"KzkTestBus\\00000020", 0x1C, "28", true},
    {"KzkTestBus\\00000030", 7, "07", false},
};

// The private data block the board hands each child.
constexpr uint32_t kKzkTestPrivateMagic = 0xC41D0DA7;
struct SKzkTestPrivateData {
    uint32_t magic;
    uint32_t childIndex;
    uint32_t linkWidth;
    uint32_t deviceId;
};

// The service the board publishes on the bus (instances 1 and 2, version 2), and a GUID it
// does not publish.
struct SKzkTestBusGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
constexpr SKzkTestBusGuid kKzkTestBusServiceGuid = {
    0x3F0B62D4, 0x1C8E, 0x4A57, {0x9E, 0x21, 0x6D, 0x4C, 0x0A, 0xB3, 0x75, 0xE8}};
constexpr SKzkTestBusGuid kKzkTestBusUnknownGuid = {
    0x8D2E49A1, 0x7B35, 0x4F0C, {0xB6, 0x93, 0x12, 0xE7, 0x5C, 0x48, 0x0F, 0xA2}};
constexpr uint16_t kKzkTestBusServiceVersion = 2;
// The board's own bus services it publishes beside it: its on-board memory (the memory
// window) and its clock (the clock counter and the clock registers).
constexpr SKzkTestBusGuid kKzkTestOnBoardMemoryGuid = {
    0x6C902062, 0xC6DA, 0x4756, {0xAE, 0x0D, 0xA9, 0x81, 0x7C, 0x3D, 0x33, 0xE2}};
constexpr uint16_t kKzkTestOnBoardMemoryVersion = 2;
constexpr SKzkTestBusGuid kKzkTestClockGuid = {
    0x367013FE, 0x80DF, 0x4A1D, {0x9C, 0xB6, 0x6B, 0xB7, 0xAE, 0x9A, 0xE6, 0x8B}};
constexpr uint16_t kKzkTestClockVersion = 3;
// Its interrupt server: the board's own interrupt sources 8 and 9 are sources 1 and 2.
constexpr SKzkTestBusGuid kKzkTestInterruptServerGuid = {
    0x08D6B10A, 0x2D50, 0x4881, {0xB8, 0x8C, 0xA3, 0x0D, 0xB1, 0xC8, 0xEB, 0xDD}};
constexpr uint16_t kKzkTestInterruptServerVersion = 3;
constexpr uint32_t kKzkTestInterruptBits = 0x300;  // interrupt status bits 8 and 9
// The events a source reports: its status bit shifted down to bit 0 and the source index
// in bits 4 and up.
constexpr uint32_t KzkTestInterruptEvents(uint32_t source) { return 1u | (source << 4); }
// The value a service answers: this plus its instance.
constexpr uint32_t kKzkTestBusServiceValue = 0x5A1E0000;

// The child function driver's control codes (device type 0x8A10, buffered, any access).
constexpr uint32_t KzkTestBusCode(uint32_t function)
{
    return (0x8A10u << 16) | (function << 2);
}
// Output: the private data block the driver received at start (SKzkTestChildData).
constexpr uint32_t kKzkTestChildPrivateData = KzkTestBusCode(0x800);
// Input SKzkTestChildQuery, output SKzkTestChildAnswer: asks the bus for an interface.
constexpr uint32_t kKzkTestChildQuery = KzkTestBusCode(0x801);
// Input SKzkTestChildMemoryWrite, output the usable size (32-bit): writes one word into the
// board's on-board memory through the on-board memory service.
constexpr uint32_t kKzkTestChildMemoryWrite = KzkTestBusCode(0x802);
// Input the value to load (32-bit), output SKzkTestChildClock: through the clock service.
constexpr uint32_t kKzkTestChildClock = KzkTestBusCode(0x803);
// Input SKzkTestChildInterrupt, output SKzkTestChildInterruptCounts: registers or removes
// the driver's handler with the bus's interrupt server, or only reports its counts.
constexpr uint32_t kKzkTestChildInterrupt = KzkTestBusCode(0x804);

struct SKzkTestChildData {
    uint32_t size;  // bytes of the block the driver received
    uint32_t reserved;
    SKzkTestPrivateData block;
};

struct SKzkTestChildQuery {
    uint32_t unknownGuid;  // 1: ask for the GUID the board does not publish
    uint32_t version;
    uint32_t instance;
};

struct SKzkTestChildAnswer {
    uint32_t obtained;
    uint32_t value;
};

struct SKzkTestChildMemoryWrite {
    uint32_t offset;
    uint32_t value;
};

struct SKzkTestChildClock {
    uint32_t counter;  // the clock counter read before the load
    int32_t loadStatus;
};

enum : uint32_t {
    kKzkTestInterruptRegister = 1,
    kKzkTestInterruptUnregister = 2,
    kKzkTestInterruptCounts = 3,
};

struct SKzkTestChildInterrupt {
    uint32_t operation;
    uint32_t source;
    uint32_t kind;  // 1 in the DPC, 2 in the service routine
};

struct SKzkTestChildInterruptCounts {
    int32_t status;
    uint32_t serviceEvents;   // calls in the service routine
    uint32_t deferredEvents;  // calls in the DPC
    uint32_t lastEvents;
    uint32_t lastSource;
};
