// The fixture of the bus tests: the simulated test board behind a device of the emulated
// machine that the test bus driver drives, the child function driver installed for the
// children's hardware IDs, and user-mode access to the bus and the children.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "KzkTestBusShared.h"
#include "KzkTestMachine.h"
#include "kzsim/board_set.h"

constexpr const char* kKzkTestBusPath = "ROOT\\KZKBUS\\0000";

class CKzkBusMachineTest : public CKzkMachineTest {
protected:
    // The model of the test board, with the identity and link width given.
    static KzSimBoardModel Model(USHORT vendor = kKzkTestBusVendor, USHORT device = kKzkTestBusDeviceWithLink,
                                 USHORT subsystemVendor = kKzkTestBusVendor,
                                 USHORT subsystemId = kKzkTestBusSubsystemId, UCHAR linkWidth = 4);
    // Boots the machine with the bus device on a board of the model.
    // Boots the machine with the bus device on a board of the model (and further bus
    // devices on boards of their own, at kKzkTestBusPath's siblings ...\0001 and on).
    void BootBus(const KzSimBoardModel& model, ULONG boards = 1);
    void BootBus() { BootBus(Model()); }
    static std::string BusPath(ULONG board);

    // The instance path of child i of the test board's catalogue.
    static std::string ChildPath(ULONG index);
    // "\\?\..." path of the first enabled interface of the class on a device.
    std::u16string UserLink(const std::string& path, const GUID& guid);
    HANDLE OpenUser(const std::string& path, const GUID& guid);
    // The board behind the bus device.
    CKzSimPciBoard* Board() { return m_boards.Find(kKzkTestBusPath); }
    // Texts of the event-log entries written by the drivers' own calls, in order.
    std::vector<std::string> DriverTexts();

    void TearDown() override;

    KzSimBoardModel m_model;
    CKzSimBoardSet m_boards;
};

GUID KzkChipRegistersGuid();
GUID KzkBusFirmwareGuid();
