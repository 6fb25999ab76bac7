// A booted kernel on the stepped clock with a simulated board that carries functional
// blocks, its register window and on-board memory mapped, and the chip of the blocks
// whose registers the services are given by name.
#pragma once

#include <wdm.h>

#include <cstring>
#include <memory>
#include <vector>

#include "KzkAttachedBoard.h"
#include "KzkChip.h"
#include "KzkDevice.h"
#include "KzkIoSpaceMapping.h"
#include "KzkServiceTestChip.h"
#include "kzsim/pci_board.h"
#include "kzwdm/clock.h"
#include "kzwdm/hardware.h"

// One named register of the board's blocks: its name and its offset in the register window.
struct SKzkBlockRegister {
    const char* name;
    ULONG offset;
};

// The chip of the board's blocks: its register table is made from named rows, and the
// framework's services are given their registers by name.
class CKzkBlockChip : public CKzkChipDevice {
public:
    CKzkBlockChip(CKzkDebugManager* manager, PVOID window, std::vector<SKzkBlockRegister> rows)
        : CKzkChipDevice(manager, "Blocks", static_cast<ULONG>(rows.size())),
          m_window(static_cast<volatile ULONG*>(window)), m_rows(std::move(rows))
    {
    }
    NTSTATUS CreateRegisters() override
    {
        NTSTATUS status = CKzkChipDevice::CreateRegisters();
        for (ULONG i = 0; NT_SUCCESS(status) && i < m_rows.size(); ++i)
            status = SetRegister(i, new CKzkReadWriteRegister(this, m_rows[i].offset, 4, m_rows[i].name));
        return status;
    }
    ULONG ReadRegister(ULONG address, ULONG) override { return READ_REGISTER_ULONG(m_window + address / 4); }
    NTSTATUS WriteRegister(ULONG address, ULONG value, ULONG) override
    {
        WRITE_REGISTER_ULONG(m_window + address / 4, value);
        return STATUS_SUCCESS;
    }
    // The register of the name, or null.
    CKzkRegister* ByName(const char* name)
    {
        for (ULONG i = 0; i < RegisterCount(); ++i) {
            CKzkRegister* reg = GetRegister(i);
            char plain[kKzkRegisterNameLength + 1];
            CKzkRegister::DecodeName(reg->Name(), plain, sizeof(plain));
            if (std::strcmp(plain, name) == 0)
                return reg;
        }
        return nullptr;
    }

private:
    volatile ULONG* m_window;
    std::vector<SKzkBlockRegister> m_rows;
};

class CKzkBlockBoardTest : public CKzkServiceTest {
protected:
    static constexpr ULONGLONG kRegisterBase = 0xF6000000ull;
    static constexpr ULONG kRegisterSize = 0x4000;
    static constexpr ULONGLONG kMemoryBase = 0xE6000000ull;
    static constexpr ULONG kMemorySize = 0x400000;
    static constexpr ULONG kVector = 43;
    static constexpr ULONG kLevel = 9;

    // The blocks of the board, added to its model, and the named registers of their chip.
    virtual void AddBlocks(KzSimBoardModel& model) = 0;
    virtual std::vector<SKzkBlockRegister> BlockRegisters() = 0;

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
        ASSERT_NO_FATAL_FAILURE(KzkAttachTestBoard(model, kRegisterBase, kMemoryBase, kVector,
                                                   "ROOT\\KZKBLOCKBOARD\\0000", &m_board));
        m_registers = new CKzkIoSpaceMapping(kRegisterBase, kRegisterSize);
        m_memory = new CKzkIoSpaceMapping(kMemoryBase, kMemorySize);
        ASSERT_NE(m_registers->GetSystemAddress(), nullptr);
        m_chipOfBlocks = new CKzkBlockChip(m_manager, m_registers->GetSystemAddress(), BlockRegisters());
        ASSERT_EQ(m_chipOfBlocks->CreateRegisters(), STATUS_SUCCESS);
    }
    // A register of the blocks' chip by its name; the test fails when there is none.
    CKzkRegister* Reg(const char* name)
    {
        CKzkRegister* reg = m_chipOfBlocks->ByName(name);
        EXPECT_NE(reg, nullptr) << name;
        return reg;
    }
    void TearDown() override
    {
        KzWdmRunPendingDpcs();
        delete m_chipOfBlocks;
        m_chipOfBlocks = nullptr;
        delete m_memory;
        delete m_registers;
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
    CKzkBlockChip* m_chipOfBlocks = nullptr;
};
