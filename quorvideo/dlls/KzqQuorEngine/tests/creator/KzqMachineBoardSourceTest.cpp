// The creator's view of the machine's boards on an emulated machine: the board numbers of
// each profile type come from the device enumerator's board walk, the GPU is board 0.
#include <gtest/gtest.h>

#include "creator/KzqBoardSource.h"

#include "KzqDeviceTestMachine.h"

namespace {

class KzqMachineBoards : public CKzqDeviceMachineTest
{
};

TEST_F(KzqMachineBoards, EachProfileTypeGetsTheBoardNumbersOfItsFamily)
{
    const std::string pci = "PCI\\VEN_1A7E&DEV_0001";
    Boot({{1, 0, "Pemba1000IO", 0, "", "Video", "PCI\\Board", pci},
          {2, 0, "Pemba1000IO", 0, "", "Audio", "PCI\\Board", pci},
          {3, 0, "Jessa", 2, "", "Video", "PCI\\Board", pci},
          {4, 0, "Jessa", 5, "", "Video", "PCI\\Board", pci},
          {5, 0, "Kavu", 1, "", "Box", "USB\\VID_1A7F&PID_0100"},
          {6, 0, "Jessa", 9, "", "Video", "PCI\\Board", "PCI\\VEN_8086&DEV_0001"}});  // another maker's
    CKzqMachineBoardSource boards;
    struct SCase
    {
        ULONG ulType;
        std::vector<ULONG> aExpected;
    };
    const SCase cases[] = {{3, {0}}, {16, {2, 5}}, {20, {1}}, {29, {}}, {10, {}}};
    for (const SCase& c : cases)
        EXPECT_EQ(boards.GetBoardNumbers(c.ulType), c.aExpected) << c.ulType;
    EXPECT_EQ(boards.GetGpuBoardNumbers(), (std::vector<ULONG>{0}));
}

TEST_F(KzqMachineBoards, AMachineWithoutBoardsHasNone)
{
    Boot({});
    CKzqMachineBoardSource boards;
    for (ULONG type : {3u, 5u, 20u, 36u})
        EXPECT_TRUE(boards.GetBoardNumbers(type).empty()) << type;
}

}  // namespace
