#include "KzkTestBusMachine.h"

#include <cstring>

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

    KzSimRegister control;
    control.offset = kKzkTestRegControl;
    control.kind = KzSimRegisterKind::ReadWrite;
    control.name = "Control";
    KzSimRegister command;
    command.offset = kKzkTestRegCommand;
    command.kind = KzSimRegisterKind::WriteOnly;
    command.name = "Command";
    command.onWrite = [](CKzSimPciBoard& board, ULONG written) { board.SetRegisterValue(kKzkTestRegEcho, written); };
    KzSimRegister trigger;
    trigger.offset = kKzkTestRegTrigger;
    trigger.kind = KzSimRegisterKind::Strobe;
    trigger.name = "Trigger";
    trigger.onWrite = [](CKzSimPciBoard& board, ULONG) {
        board.SetRegisterValue(kKzkTestRegPulses, board.RegisterValue(kKzkTestRegPulses) + 1);
    };
    KzSimRegister status;
    status.offset = kKzkTestRegStatus;
    status.kind = KzSimRegisterKind::StickyStatus;
    status.name = "Status";
    KzSimRegister echo;
    echo.offset = kKzkTestRegEcho;
    echo.kind = KzSimRegisterKind::ReadOnly;
    echo.name = "Echo";
    KzSimRegister pulses;
    pulses.offset = kKzkTestRegPulses;
    pulses.kind = KzSimRegisterKind::ReadOnly;
    pulses.name = "Pulses";
    KzSimRegister clockValue;
    clockValue.offset = kKzkTestRegClockValue;
    clockValue.kind = KzSimRegisterKind::ReadWrite;
    clockValue.name = "ClockValue";
    KzSimRegister clockLoad;
    clockLoad.offset = kKzkTestRegClockLoad;
    clockLoad.kind = KzSimRegisterKind::Strobe;
    clockLoad.name = "ClockLoad";
    KzSimRegister clockField;
    clockField.offset = kKzkTestRegClockField;
    clockField.kind = KzSimRegisterKind::ReadWrite;
    clockField.name = "ClockField";
    model.registers = {control, command, trigger, status, echo, pulses, clockValue, clockLoad, clockField};
    return model;
}

std::string CKzkBusMachineTest::BusPath(ULONG board)
{
    std::string path = kKzkTestBusPath;
    path.back() = static_cast<char>('0' + board);
    return path;
}

void CKzkBusMachineTest::BootBus(const KzSimBoardModel& model, ULONG boards)
{
    m_model = model;
    AddService("kzkBus", KZK_TEST_BUS_DRIVER);
    KzMachineService& child = AddService("kzkTChild", KZK_TEST_BUS_CHILD_DRIVER);
    for (const SKzkTestChildInfo& info : kKzkTestChildren) {
        if (info.driven)
            child.hardwareIds.emplace_back(info.hardwareId);
    }
    for (ULONG board = 0; board < boards; ++board) {
        KzMachineDevice device;
        device.instancePath = BusPath(board);
        device.service = "kzkBus";
        device.board = m_model.name;
        device.resources = {
            {CmResourceTypeMemory, 0xF0000000ull + board * 0x100000ull, 0x10000},
            {CmResourceTypeMemory, 0xE0000000ull - board * 0x2000000ull, 0x1000000},
            {CmResourceTypeInterrupt, 11 + board, 11},
        };
        m_config.devices.push_back(device);
    }
    ASSERT_EQ(m_boards.AttachBoards(m_config, {&m_model}), STATUS_SUCCESS);
    Boot();
}

std::string CKzkBusMachineTest::ChildPath(ULONG index)
{
    return std::string(kKzkTestChildren[index].hardwareId) + "\\" + kKzkTestChildren[index].instanceId;
}

std::u16string CKzkBusMachineTest::UserLink(const std::string& path, const GUID& guid)
{
    std::vector<std::u16string> links = Links(path, guid);
    if (links.empty())
        return std::u16string();
    std::u16string link = links.front();
    if (link.size() > 1)
        link[1] = u'\\';
    return link;
}

HANDLE CKzkBusMachineTest::OpenUser(const std::string& path, const GUID& guid)
{
    std::u16string link = UserLink(path, guid);
    if (link.empty())
        return INVALID_HANDLE_VALUE;
    return CreateFileW(link.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::vector<std::string> CKzkBusMachineTest::DriverTexts()
{
    std::vector<std::string> texts;
    for (const KzEventLogEntry& entry : KzEventLogRead()) {
        if (!entry.strings.empty())
            texts.push_back(Narrow(entry.strings.front()));
    }
    return texts;
}

void CKzkBusMachineTest::TearDown()
{
    CKzkMachineTest::TearDown();
    m_boards.DetachAll();
}
