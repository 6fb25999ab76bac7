// The simulated board of a kernel framework test: created from its model and attached at
// fixed places of the emulated physical address space.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "kzsim/pci_board.h"

// Creates the board of the model and attaches it at the register and memory bases with the
// interrupt vector, each window of the model's size. A failure fails the test: callers wrap
// the call in ASSERT_NO_FATAL_FAILURE.
inline void KzkAttachTestBoard(const KzSimBoardModel& model, ULONGLONG registerBase, ULONGLONG memoryBase,
                               ULONG vector, const char* instancePath, std::unique_ptr<CKzSimPciBoard>* board)
{
    ASSERT_EQ(CKzSimPciBoard::Create(model, board), STATUS_SUCCESS);
    KzSimBoardPlacement placement;
    placement.registerBase = registerBase;
    placement.registerLength = model.registerWindowSize;
    placement.memoryBase = memoryBase;
    placement.memoryLength = model.memoryWindowSize;
    placement.vector = vector;
    ASSERT_EQ((*board)->Attach(instancePath, placement), STATUS_SUCCESS);
}
