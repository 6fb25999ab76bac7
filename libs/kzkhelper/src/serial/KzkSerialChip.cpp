// Chip devices on the I2C and SPI controllers: their register primitives in the chip's
// addressing mode or chip select.
#include "KzkSerialController.h"

// Turns a chip's register accesses into transfers on a shared I2C or SPI controller. Each chip
// holds a counted reference to its controller from constructor to destructor and adds its own
// addressing: mode and device address for I2C, chip select for SPI. Without a controller, writes
// fail and reads permitted by the chip's rights give 0.
CKzkI2cChip::CKzkI2cChip(CKzkDebugManager* manager, const char* name, IKzkI2cController* controller,
                         ULONG deviceAddress, ULONG registerCapacity, ULONG mode)
    : CKzkChipDevice(manager, name, registerCapacity), m_controller(controller), m_mode(mode),
      m_deviceAddress(deviceAddress)
{
    if (m_controller != nullptr)
        m_controller->AddRef();
}

CKzkI2cChip::~CKzkI2cChip()
{
    FreeRegisters();
    if (m_controller != nullptr)
        m_controller->Release();
    m_controller = nullptr;
}

// A failed transfer also returns 0, so the caller cannot tell it from a register that holds 0.
ULONG CKzkI2cChip::ReadRegister(ULONG address, ULONG width)
{
    ULONG value = 0;
    if (m_controller == nullptr || !NT_SUCCESS(m_controller->Read(m_mode, m_deviceAddress, address, &value, width)))
        return 0;
    return value;
}

NTSTATUS CKzkI2cChip::WriteRegister(ULONG address, ULONG value, ULONG width)
{
    if (m_controller == nullptr)
        return STATUS_UNSUCCESSFUL;
    return m_controller->Write(m_mode, m_deviceAddress, address, value, width);
}

// The whole block goes out as one transfer, with start as the only register address sent, and only
// in modes that send one.
NTSTATUS CKzkI2cChip::WriteRegisterBlock(ULONG start, const UCHAR* bytes, ULONG count)
{
    if (m_controller == nullptr)
        return STATUS_UNSUCCESSFUL;
    return m_controller->WriteBlock(m_mode, m_deviceAddress, start, bytes, count);
}

NTSTATUS CKzkI2cChip::ReadRegisterBlock(ULONG start, UCHAR* bytes, ULONG count)
{
    if (m_controller == nullptr)
        return STATUS_UNSUCCESSFUL;
    return m_controller->ReadBlock(m_mode, m_deviceAddress, start, bytes, count);
}

CKzkSpiChip::CKzkSpiChip(CKzkDebugManager* manager, const char* name, IKzkSpiController* controller,
                         ULONG registerCapacity, ULONG accessRights, ULONG chipSelect)
    : CKzkChipDevice(manager, name, registerCapacity), m_chipSelect(chipSelect), m_controller(controller),
      m_accessRights(accessRights)
{
    if (m_controller != nullptr)
        m_controller->AddRef();
}

CKzkSpiChip::~CKzkSpiChip()
{
    FreeRegisters();
    if (m_controller != nullptr)
        m_controller->Release();
    m_controller = nullptr;
}

// Without the read right a fixed value comes back and the controller is not touched; a missing
// controller or failed transfer gives 0.
ULONG CKzkSpiChip::ReadRegister(ULONG address, ULONG width)
{
    if ((m_accessRights & kKzkRegisterReadRight) == 0)
        return kKzkSpiNotReadableValue;
    if (m_controller == nullptr)
        return 0;
    ULONG value = 0;
    // The extended form also passes the address width, dummy count and address options; the plain
    // form leaves them unused.
    NTSTATUS status = m_extended ? m_controller->ReadEx(m_chipSelect, address, m_addressWidth, &value, width,
                                                        m_dummyCount, m_sendAddress, m_topBit)
                                 : m_controller->Read(m_chipSelect, address, &value, width);
    return NT_SUCCESS(status) ? value : 0;
}

// The right is checked before the controller, so a chip without the write right reports
// STATUS_NOT_SUPPORTED even when it has no controller.
NTSTATUS CKzkSpiChip::WriteRegister(ULONG address, ULONG value, ULONG width)
{
    if ((m_accessRights & kKzkRegisterWriteRight) == 0)
        return STATUS_NOT_SUPPORTED;
    if (m_controller == nullptr)
        return STATUS_UNSUCCESSFUL;
    return m_extended ? m_controller->WriteEx(m_chipSelect, address, m_addressWidth, value, width, m_sendAddress,
                                              m_topBit)
                      : m_controller->Write(m_chipSelect, address, value, width);
}
