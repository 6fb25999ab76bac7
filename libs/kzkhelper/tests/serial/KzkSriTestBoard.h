// What the serial board tests share: a booted kernel with one simulated board of a single
// block attached, its register window mapped with a chip over it, the block's serial
// register interface reached through an SRI controller, and an SPI controller over that.
#pragma once

#include <wdm.h>

#include <memory>

#include "KzkAttachedBoard.h"
#include "KzkSerialController.h"
#include "KzkServiceTestBoard.h"
#include "kzsim/pci_board.h"

// Where a test's board goes and what it is.
struct SKzkSriTestBoard {
    const char* name;
    USHORT deviceId;
    ULONGLONG registerBase;
    ULONGLONG memoryBase;
    ULONG vector;
    const char* instancePath;
    // The window offsets of the SRI's status, address, FIFO, direct and level registers.
    ULONG sriRegisters[5];
};

class CKzkSriBoardTest : public CKzkServiceTest {
protected:
    static constexpr ULONG kRegisterSize = 0x4000;
    static constexpr ULONG kMemorySize = 0x100000;

    // Attaches the board with its block; callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void AttachBoard(const SKzkSriTestBoard& where, KzSimBlockFactory block)
    {
        KzSimBoardModel model;
        model.name = where.name;
        model.identity = {0x1F2E, where.deviceId, 0x1F2E, 0x0001, 0x01, 0x048000};
        model.registerWindowSize = kRegisterSize;
        model.memoryWindowSize = kMemorySize;
        model.blocks.push_back(std::move(block));
        ASSERT_NO_FATAL_FAILURE(KzkAttachTestBoard(model, where.registerBase, where.memoryBase, where.vector,
                                                   where.instancePath, &m_board));
        m_mapping = new CKzkIoSpaceMapping(where.registerBase, kRegisterSize);
        ASSERT_NE(m_mapping->GetSystemAddress(), nullptr);
        m_window = new CKzkWindowChip(m_manager, m_mapping->GetSystemAddress());
        m_sri = new CKzkSriController(m_manager);
        const ULONG* sri = where.sriRegisters;
        ASSERT_EQ(m_sri->Initialize(m_window->Add(sri[0]), m_window->Add(sri[1]), m_window->Add(sri[2]),
                                    m_window->Add(sri[3]), m_window->Add(sri[4])),
                  STATUS_SUCCESS);
        m_spi = new CKzkSpiController(m_manager, m_sri->Interface());
        m_spi->AddRef();
    }

    void TearDown() override
    {
        if (m_spi != nullptr)
            m_spi->Release();
        delete m_sri;
        delete m_window;
        delete m_mapping;
        m_board.reset();
        CKzkServiceTest::TearDown();
    }

    std::unique_ptr<CKzSimPciBoard> m_board;
    CKzkIoSpaceMapping* m_mapping = nullptr;
    CKzkWindowChip* m_window = nullptr;
    CKzkSriController* m_sri = nullptr;
    CKzkSpiController* m_spi = nullptr;
};
