/*
 * Builds the simulated board around each board test and takes it down again. The kernel boots
 * first, then the board is attached, its two windows are mapped, and the chip is laid over the
 * mapped register window. Teardown goes the opposite way, because the chip reaches its registers
 * through the mapping's address.
 */
#include "KzkServiceTestBoard.h"

#include "KzkAttachedBoard.h"
#include "kzwdm/clock.h"

namespace {

KzSimBoardModel ServiceBoardModel()
{
    KzSimBoardModel model;
    model.name = "KzkServiceBoard";
    model.identity = {0x1F2E, 0x0202, 0x1F2E, 0x0001, 0x01, 0x048000};
    model.boardId = 0x5E5C0001;
    model.registerWindowSize = kBoardRegisterSize;
    model.memoryWindowSize = kBoardMemorySize;
    model.dmaChannels = 1;
    model.clockFrequency = 10000000;
    return model;
}

}  // namespace

void CKzkBoardServiceTest::SetUp()
{
    CKzkServiceTest::SetUp();
    KzWdmClockSetMode(KzWdmClockStepped);
    ASSERT_NO_FATAL_FAILURE(KzkAttachTestBoard(ServiceBoardModel(), kBoardRegisterBase, kBoardMemoryBase, kBoardVector,
                                               "ROOT\\KZKSVCBOARD\\0000", &m_board));
    m_registers = new CKzkIoSpaceMapping(kBoardRegisterBase, kBoardRegisterSize);
    m_memory = new CKzkIoSpaceMapping(kBoardMemoryBase, kBoardMemorySize);
    ASSERT_NE(m_registers->GetSystemAddress(), nullptr);
    ASSERT_NE(m_memory->GetSystemAddress(), nullptr);
    m_window = new CKzkWindowChip(m_manager, m_registers->GetSystemAddress());
}

void CKzkBoardServiceTest::TearDown()
{
    // DPCs still queued run while the chip, the mappings and the board exist.
    KzWdmRunPendingDpcs();
    // A SetUp that stopped at a failed assertion leaves some of these null, which delete accepts.
    delete m_window;
    delete m_memory;
    delete m_registers;
    m_window = nullptr;
    m_memory = nullptr;
    m_registers = nullptr;
    m_board.reset();
    KzWdmClockSetMode(KzWdmClockThreaded);
    CKzkServiceTest::TearDown();
}

SKzkInterruptBlock CKzkBoardServiceTest::InterruptBlock(ULONG level) const
{
    SKzkInterruptBlock block{};
    block.size = sizeof(block);
    block.vector = kBoardVector;
    block.level = level;
    block.affinity = 1;
    block.interruptFlags = 0;
    return block;
}
