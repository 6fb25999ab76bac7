// The simulated board behind the bus services' board tests: a board attached at fixed
// windows, its register window and on-board memory reached through I/O-space mappings,
// and a chip whose registers are the register window's.
#pragma once

#include <wdm.h>

#include <memory>
#include <vector>

#include "KzkChip.h"
#include "KzkDevice.h"
#include "KzkIoSpaceMapping.h"
#include "KzkServiceTestChip.h"
#include "kzsim/pci_board.h"

constexpr ULONGLONG kBoardRegisterBase = 0xF4000000ull;
constexpr ULONG kBoardRegisterSize = 0x1000;
constexpr ULONGLONG kBoardMemoryBase = 0xE4000000ull;
constexpr ULONG kBoardMemorySize = 0x100000;
constexpr ULONG kBoardVector = 41;
constexpr ULONG kBoardLevel = 9;

// A chip over a mapped register window: register addresses are byte offsets.
class CKzkWindowChip : public CKzkChipDevice {
public:
    CKzkWindowChip(CKzkDebugManager* manager, PVOID window) : CKzkChipDevice(manager, "Window", 0),
        m_window(static_cast<volatile ULONG*>(window))
    {
    }
    ~CKzkWindowChip() override
    {
        for (CKzkRegister* reg : m_owned)
            delete reg;
    }
    ULONG ReadRegister(ULONG address, ULONG) override { return READ_REGISTER_ULONG(m_window + address / 4); }
    NTSTATUS WriteRegister(ULONG address, ULONG value, ULONG) override
    {
        WRITE_REGISTER_ULONG(m_window + address / 4, value);
        return STATUS_SUCCESS;
    }
    CKzkRegister* Add(ULONG address)
    {
        auto* reg = new CKzkRegister(this, address, kKzkRegisterReadRight | kKzkRegisterWriteRight | 4, nullptr);
        m_owned.push_back(reg);
        return reg;
    }

private:
    volatile ULONG* m_window;
    std::vector<CKzkRegister*> m_owned;
};

// A booted kernel on the stepped clock with one board attached and its windows mapped.
class CKzkBoardServiceTest : public CKzkServiceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The interrupt block of the board's resources.
    SKzkInterruptBlock InterruptBlock(ULONG level = kBoardLevel) const;

    std::unique_ptr<CKzSimPciBoard> m_board;
    CKzkIoSpaceMapping* m_registers = nullptr;
    CKzkIoSpaceMapping* m_memory = nullptr;
    CKzkWindowChip* m_window = nullptr;
};
