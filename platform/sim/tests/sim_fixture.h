// What the board tests share: a small board model, the stepped clock, and boards attached at
// fixed places of the emulated physical address space.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "kzsim/pci_board.h"
#include "kzwdm/clock.h"
#include "wdm.h"

// Registers of the test model.
inline constexpr ULONG kVersion = 0x400; // read-only
inline constexpr ULONG kCommand = 0x404; // write-only
inline constexpr ULONG kControl = 0x408; // read-write, low 16 bits writable
inline constexpr ULONG kKick = 0x40C; // strobe: sets the written bits in kEvents, raises source 8
inline constexpr ULONG kEvents = 0x410; // sticky status
inline constexpr ULONG kSensor = 0x414; // read-only, live: the stored value plus 0x100
inline constexpr ULONG kSourceEvent = 1u << KZSIM_INT_BOARD_FIRST_BIT;

inline KzSimBoardModel TestModel(ULONGLONG dmaBytesPerSecond = 0)
{
    KzSimBoardModel m;
    m.name = "KzSimTestBoard";
    m.identity = {0x1F2E, 0x0101, 0x1F2E, 0x0007, 0x03, 0x048000};
    m.boardId = 0xB0A2D001;
    m.boardRevision = 2;
    m.registerWindowSize = 0x1000;
    m.memoryWindowSize = 0x100000;
    m.dmaChannels = 2;
    m.dmaBytesPerSecond = dmaBytesPerSecond;
    m.clockFrequency = 1000000;
    m.linkMaxWidth = 8;
    m.linkWidth = 4;
    m.registers = {
        {kVersion, KzSimRegisterKind::ReadOnly, 0x00010203, 0xFFFFFFFFu, "version", {}, {}},
        {kCommand, KzSimRegisterKind::WriteOnly, 0, 0xFFFFFFFFu, "command", {}, {}},
        {kControl, KzSimRegisterKind::ReadWrite, 0x00000001, 0x0000FFFFu, "control", {}, {}},
        {kKick, KzSimRegisterKind::Strobe, 0, 0xFFFFFFFFu, "kick", {},
         [](CKzSimPciBoard& board, ULONG written) {
             board.SetRegisterBits(kEvents, written);
             board.RaiseInterrupt(kSourceEvent);
         }},
        {kEvents, KzSimRegisterKind::StickyStatus, 0, 0xFFFFFFFFu, "events", {}, {}},
        {kSensor, KzSimRegisterKind::ReadOnly, 0x20, 0xFFFFFFFFu, "sensor",
         [](CKzSimPciBoard&, ULONG stored) { return stored + 0x100; }, {}},
    };
    return m;
}

// The test model with a register window of the given size for its functional blocks.
inline KzSimBoardModel BlockModel(ULONG registerWindowSize, std::vector<KzSimBlockFactory> blocks)
{
    KzSimBoardModel m = TestModel();
    m.registerWindowSize = registerWindowSize;
    m.blocks = std::move(blocks);
    return m;
}

// Places of the boards: register window, memory window.
inline KzSimBoardPlacement PlaceOf(int board, ULONG vector)
{
    KzSimBoardPlacement p;
    p.registerBase = 0xF0000000ull + board * 0x01000000ull;
    p.memoryBase = 0xE0000000ull + board * 0x01000000ull;
    p.vector = vector;
    return p;
}

class SteppedBoardTest : public testing::Test {
protected:
    void SetUp() override { KzWdmClockSetMode(KzWdmClockStepped); }
    void TearDown() override
    {
        KzWdmRunPendingDpcs();
        KzWdmClockSetMode(KzWdmClockThreaded);
    }

    // The clock moved on by the units, and the DPCs that came due run.
    static void Step(ULONGLONG units)
    {
        KzWdmClockAdvance(units);
        KzWdmRunPendingDpcs();
    }

    static std::unique_ptr<CKzSimPciBoard> Attached(const KzSimBoardModel& model, int index, ULONG vector,
                                                     const char* path)
    {
        std::unique_ptr<CKzSimPciBoard> board;
        EXPECT_EQ(STATUS_SUCCESS, CKzSimPciBoard::Create(model, &board));
        if (board) {
            EXPECT_EQ(STATUS_SUCCESS, board->Attach(path, PlaceOf(index, vector)));
        }
        return board;
    }
};
