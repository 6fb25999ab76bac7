/*
 * Builds the emulated machine the bus tests run on: it describes the simulated board, installs the
 * bus and child drivers, attaches the boards and boots. A test calls BootBus once, with a board
 * description from Model or one of its own. After that it reaches the bus and its children by
 * instance path, opening them through their interface links or reading the drivers' event-log
 * texts. The machine configuration, the board set and the stored model are shared fixture state,
 * filled in before Boot and taken down in TearDown.
 */
#include "KzkTestBusMachine.h"

#include <cstring>
#include <functional>
#include <utility>

namespace {

// A register of the test board's map, with its behaviour on a write when given.
KzSimRegister Register(ULONG offset, KzSimRegisterKind kind, const char* name,
                       std::function<void(CKzSimPciBoard& board, ULONG written)> onWrite = nullptr)
{
    KzSimRegister reg;
    reg.offset = offset;
    reg.kind = kind;
    reg.name = name;
    reg.onWrite = std::move(onWrite);
    return reg;
}

}  // namespace

GUID KzkChipRegistersGuid()
{
    return {0x353C1D80, 0x2ABE, 0x4C0B, {0x87, 0x24, 0x92, 0x7D, 0xC4, 0xAB, 0xCE, 0x84}};
}

GUID KzkBusFirmwareGuid()
{
    return {0x638B904D, 0xA60F, 0x4917, {0xA2, 0x83, 0x70, 0xDA, 0x8A, 0xBD, 0x39, 0x6E}};
}

KzSimBoardModel CKzkBusMachineTest::Model(USHORT vendor, USHORT device, USHORT subsystemVendor, USHORT subsystemId,
                                          UCHAR linkWidth)
{
    KzSimBoardModel model;
    model.name = "KzkTestBusBoard";
    model.identity.vendorId = vendor;
    model.identity.deviceId = device;
    model.identity.subsystemVendorId = subsystemVendor;
    model.identity.subsystemId = subsystemId;
    model.identity.revision = 1;
    model.boardId = kKzkTestBoardIdValue;
    model.boardRevision = 1;
    model.linkMaxWidth = 8;
    model.linkWidth = linkWidth;

    using Kind = KzSimRegisterKind;
    // BoardId, Scratch and ClockLow of the shared register map are not in this list, so a register
    // added to the map does not by itself appear here.
    model.registers = {
        Register(kKzkTestRegControl, Kind::ReadWrite, "Control"),
        Register(kKzkTestRegCommand, Kind::WriteOnly, "Command",
                 [](CKzSimPciBoard& board, ULONG written) { board.SetRegisterValue(kKzkTestRegEcho, written); }),
        Register(kKzkTestRegTrigger, Kind::Strobe, "Trigger",
                 [](CKzSimPciBoard& board, ULONG) {
                     // The written value is ignored; two writes of any value take Pulses from 0 to
                     // 2.
                     board.SetRegisterValue(kKzkTestRegPulses, board.RegisterValue(kKzkTestRegPulses) + 1);
                 }),
        Register(kKzkTestRegStatus, Kind::StickyStatus, "Status"),
        Register(kKzkTestRegEcho, Kind::ReadOnly, "Echo"),
        Register(kKzkTestRegPulses, Kind::ReadOnly, "Pulses"),
        Register(kKzkTestRegClockValue, Kind::ReadWrite, "ClockValue"),
        Register(kKzkTestRegClockLoad, Kind::Strobe, "ClockLoad"),
        Register(kKzkTestRegClockField, Kind::ReadWrite, "ClockField"),
    };
    return model;
}

std::string CKzkBusMachineTest::BusPath(ULONG board)
{
    std::string path = kKzkTestBusPath;
    // Only the last character is replaced, so board must be 0 to 9; board 1 gives the path ending
    // in 0001.
    path.back() = static_cast<char>('0' + board);
    return path;
}

void CKzkBusMachineTest::BootBus(const KzSimBoardModel& model, ULONG boards)
{
    // Kept in the fixture because AttachBoards is handed a pointer to it, which must not refer to
    // the caller's temporary.
    m_model = model;
    AddService("kzkBus", KZK_TEST_BUS_DRIVER);
    KzMachineService& child = AddService("kzkTChild", KZK_TEST_BUS_CHILD_DRIVER);
    for (const SKzkTestChildInfo& info : kKzkTestChildren) {
        // Only the first two children match the child driver; the third stays without a function
        // driver.
        if (info.driven)
            child.hardwareIds.emplace_back(info.hardwareId);
    }
    for (ULONG board = 0; board < boards; ++board) {
        KzMachineDevice device;
        device.instancePath = BusPath(board);
        device.service = "kzkBus";
        device.board = m_model.name;
        // The ranges of different boards must not overlap: board 1 has its registers at 0xF0100000
        // and its memory window at 0xDE000000, which ends below board 0's at 0xE0000000.
        device.resources = {
            {CmResourceTypeMemory, 0xF0000000ull + board * 0x100000ull, 0x10000},
            {CmResourceTypeMemory, 0xE0000000ull - board * 0x2000000ull, 0x1000000},
            {CmResourceTypeInterrupt, 11 + board, 11},
        };
        m_config.devices.push_back(device);
    }
    // A failure here leaves only BootBus, with the machine not booted; the calling test goes on.
    ASSERT_EQ(m_boards.AttachBoards(m_config, {&m_model}), STATUS_SUCCESS);
    Boot();
}

std::string CKzkBusMachineTest::ChildPath(ULONG index)
{
    // The index is not checked and must be below kKzkTestChildCount.
    return std::string(kKzkTestChildren[index].hardwareId) + "\\" + kKzkTestChildren[index].instanceId;
}

std::u16string CKzkBusMachineTest::UserLink(const std::string& path, const GUID& guid)
{
    std::vector<std::u16string> links = Links(path, guid);
    if (links.empty())
        return std::u16string();
    return KzkTestUserPath(links.front());
}

HANDLE CKzkBusMachineTest::OpenUser(const std::string& path, const GUID& guid)
{
    std::u16string link = UserLink(path, guid);
    if (link.empty())
        return INVALID_HANDLE_VALUE;
    // The caller owns the handle and has to close it.
    return CreateFileW(link.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::vector<std::string> CKzkBusMachineTest::DriverTexts()
{
    std::vector<std::string> texts;
    for (const KzEventLogEntry& entry : KzEventLogRead()) {
        // Entries without strings are skipped, so positions here can differ from those in the log.
        if (!entry.strings.empty())
            texts.push_back(Narrow(entry.strings.front()));
    }
    return texts;
}

void CKzkBusMachineTest::TearDown()
{
    CKzkMachineTest::TearDown();
    // Detached last, so the base teardown still finds the boards in place.
    m_boards.DetachAll();
}
