// A booted kernel on the stepped clock with a simulated board that carries functional
// blocks, its register window and on-board memory mapped, and a chip whose registers are
// the window's (register addresses are byte offsets).
#pragma once

#include <wdm.h>

#include <memory>

#include "KzkIoSpaceMapping.h"
#include "KzkServiceTestBoard.h"
#include "KzkServiceTestChip.h"
#include "kzsim/pci_board.h"
#include "kzwdm/clock.h"
#include "kzwdm/hardware.h"

class CKzkBlockBoardTest : public CKzkServiceTest {
protected:
    static constexpr ULONGLONG kRegisterBase = 0xF6000000ull;
    static constexpr ULONG kRegisterSize = 0x4000;
    static constexpr ULONGLONG kMemoryBase = 0xE6000000ull;
    static constexpr ULONG kMemorySize = 0x400000;
    static constexpr ULONG kVector = 43;
    static constexpr ULONG kLevel = 9;

    // The blocks of the board, added to its model.
    virtual void AddBlocks(KzSimBoardModel& model) = 0;

    void SetUp() override
    {
        CKzkServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        KzWdmClockSetMode(KzWdmClockStepped);
        KzSimBoardModel model;
        model.name = "KzkBlockBoard";
        model.identity = {0x1F2E, 0x0303, 0x1F2E, 0x0001, 0x01, 0x048000};
        model.boardId = 0x5E5C0003;
        model.registerWindowSize = kRegisterSize;
        model.memoryWindowSize = kMemorySize;
        AddBlocks(model);
        ASSERT_EQ(CKzSimPciBoard::Create(model, &m_board), STATUS_SUCCESS);
        KzSimBoardPlacement placement;
        placement.registerBase = kRegisterBase;
        placement.registerLength = kRegisterSize;
        placement.memoryBase = kMemoryBase;
        placement.memoryLength = kMemorySize;
        placement.vector = kVector;
        ASSERT_EQ(m_board->Attach("ROOT\\KZKBLOCKBOARD\\0000", placement), STATUS_SUCCESS);
        m_registers = new CKzkIoSpaceMapping(kRegisterBase, kRegisterSize);
        m_memory = new CKzkIoSpaceMapping(kMemoryBase, kMemorySize);
        ASSERT_NE(m_registers->GetSystemAddress(), nullptr);
        m_window = new CKzkWindowChip(m_manager, m_registers->GetSystemAddress());
    }
    void TearDown() override
    {
        KzWdmRunPendingDpcs();
        delete m_window;
        delete m_memory;
        delete m_registers;
        m_window = nullptr;
        m_board.reset();
        KzWdmClockSetMode(KzWdmClockThreaded);
        CKzkServiceTest::TearDown();
    }
    // Moves the virtual clock on and lets the board's timer, interrupts and DPCs run.
    static void Run(ULONGLONG units)
    {
        KzWdmClockAdvance(units);
        KzWdmRunPendingDpcs();
        KzWdmRunPendingInterrupts();
        KzWdmRunPendingDpcs();
    }
    SKzkInterruptBlock InterruptBlock() const
    {
        SKzkInterruptBlock block{};
        block.size = sizeof(block);
        block.vector = kVector;
        block.level = kLevel;
        block.affinity = 1;
        return block;
    }

    std::unique_ptr<CKzSimPciBoard> m_board;
    CKzkIoSpaceMapping* m_registers = nullptr;
    CKzkIoSpaceMapping* m_memory = nullptr;
    CKzkWindowChip* m_window = nullptr;
};
