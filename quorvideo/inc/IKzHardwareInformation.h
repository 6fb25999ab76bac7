// Hardware information: questions about the boards behind an engine profile (board-service
// devices, temperature sensors, notification events, descriptive texts and codes, the
// input/output split of configurable I/O modules). Every answer is one control code of the
// board-services device that the board's drivers publish.
#pragma once

#include <cstddef>

#include <unknwn.h>

interface IKzQuorEngine;

// "OrluneVideo hardware information". {E21BD3A3-0B5F-491B-B5DD-2404DEA03C5E}
KZ_DEFINE_GUID(CLSID_KzHardwareInformation, 0xE21BD3A3, 0x0B5F, 0x491B, 0xB5, 0xDD, 0x24, 0x04, 0xDE, 0xA0, 0x3C, 0x5E);
// {E9496200-52DB-4D9C-860E-FF2D245072F4}
KZ_DEFINE_GUID(IID_IKzHardwareInformation, 0xE9496200, 0x52DB, 0x4D9C, 0x86, 0x0E, 0xFF, 0x2D, 0x24, 0x50, 0x72, 0xF4);
// {27D79346-F3B6-4F27-8E35-5E2D69853FF4}
KZ_DEFINE_GUID(IID_IKzHardwareInformationPrivate, 0x27D79346, 0xF3B6, 0x4F27, 0x8E, 0x35, 0x5E, 0x2D, 0x69, 0x85, 0x3F,
               0xF4);

// The device interface class of the board-services devices. {7990728B-C3F7-4E48-A6C8-D8484E672881}
KZ_DEFINE_GUID(GUID_KzkBoardServices, 0x7990728B, 0xC3F7, 0x4E48, 0xA6, 0xC8, 0xD8, 0x48, 0x4E, 0x67, 0x28, 0x81);

// Control codes of the board-services device (device type 0x8004, METHOD_NEITHER; input and
// output share one buffer).
constexpr ULONG KZK_IOCTL_BOARD_SERVICES_SENSOR_COUNT = 0x80042003;  // 4 / 4: out +0 count
constexpr ULONG KZK_IOCTL_BOARD_SERVICES_SENSOR_EVENT = 0x80042007;  // 68 / 68: in +0 sensor, out +4 name (64)
constexpr ULONG KZK_IOCTL_BOARD_SERVICES_SENSOR_READING = 0x8004200B;  // 16 / 16: SKzkSensorRecord
constexpr ULONG KZK_IOCTL_BOARD_SERVICES_BOARD_INFORMATION = 0x8004200F;  // 136 / 136: SKzkBoardInformationRecord
constexpr ULONG KZK_IOCTL_BOARD_SERVICES_NOTIFICATION_COUNT = 0x80042013;  // 4 / 4: out +0 count
constexpr ULONG KZK_IOCTL_BOARD_SERVICES_NOTIFICATION = 0x80042017;  // 44 / 44: in +0 index, out +4 description
constexpr ULONG KZK_IOCTL_BOARD_SERVICES_GET_IO_MODULE = 0x80042027;  // 8 / 8: SKzIOModuleConfiguration
constexpr ULONG KZK_IOCTL_BOARD_SERVICES_SET_IO_MODULE = 0x8004202B;  // 8 / 0: SKzIOModuleConfiguration

// The drivers' records.
struct SKzkSensorEventRecord
{
    ULONG ulSensor;
    CHAR szEventName[64];
};
static_assert(sizeof(SKzkSensorEventRecord) == 68);

struct SKzkSensorRecord
{
    ULONG ulSensor;
    ULONG ulLocation;
    LONG lTemperature;  // signed 16.16 fixed point, degrees Celsius
    LONG lMaximumTemperature;
};
static_assert(sizeof(SKzkSensorRecord) == 16);

constexpr ULONG KZ_BOARD_INFORMATION_DATA_SIZE = 132;

struct SKzkBoardInformationRecord
{
    ULONG ulType;  // 1 to 24
    BYTE abData[KZ_BOARD_INFORMATION_DATA_SIZE];
};
static_assert(sizeof(SKzkBoardInformationRecord) == 136);

// One notification the drivers signal: its kind and the name of its event (opened with
// "Global\" before it).
struct SKzNotificationDescription
{
    ULONG ulReserved;
    ULONG ulKind;  // defined by the driver
    CHAR szEventName[32];
};
static_assert(sizeof(SKzNotificationDescription) == 40);

struct SKzkNotificationRecord
{
    ULONG ulIndex;
    SKzNotificationDescription sDescription;
};
static_assert(sizeof(SKzkNotificationRecord) == 44);

// The input/output split of a configurable I/O module.
struct SKzIOModuleConfiguration
{
    ULONG ulInputs;
    ULONG ulOutputs;
};
static_assert(sizeof(SKzIOModuleConfiguration) == 8);

// One temperature sensor reading.
struct SKzSensorReading
{
    ULONG ulLocation;
    ULONG ulReserved;
    double dTemperature;  // degrees Celsius
    double dMaximumTemperature;
};
static_assert(sizeof(SKzSensorReading) == 24);
static_assert(offsetof(SKzSensorReading, dTemperature) == 8);

// Board-information types whose meaning the system's programs use.
enum EKzBoardInformationType : ULONG
{
    keKzBoardInformationSerialNumber = 2,
    keKzBoardInformationBoardIdentifier = 3,
    keKzBoardInformationFirmwareRevision = 5,
    keKzBoardInformationProductionDate = 7,
    keKzBoardInformationEepromRevision = 8,
    keKzBoardInformationBoardCode = 9,  // 8 bytes
    keKzBoardInformationBreakOutCable = 16,  // 8 bytes
    keKzBoardInformationMemorySize = 18,
    keKzBoardInformationPciBus = 19,
    keKzBoardInformationModuleNameSlotA = 20,
    keKzBoardInformationModuleNameSlotB = 21,
    keKzBoardInformationModuleSerialSlotA = 22,
    keKzBoardInformationModuleSerialSlotB = 23,
    keKzBoardInformationLastType = 24,
};

// The data area of a board-information type: 8 bytes (size field, 32-bit value), 92 bytes
// (type 15) or 132 bytes (size field, text of up to 128 characters); 0 for a type outside 1..24.
constexpr ULONG KzBoardInformationSize(ULONG type)
{
    switch (type)
    {
    case 9: case 11: case 12: case 13: case 14: case 16: case 17: case 24:
        return 8;
    case 15:
        return 92;
    default:
        return type >= 1 && type <= keKzBoardInformationLastType ? KZ_BOARD_INFORMATION_DATA_SIZE : 0;
    }
}

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Devices are zero-based positions in the list of board-service devices. Every operation
// but Initialize answers CO_E_NOTINITIALIZED before initialisation and
// KZ_E_INVALID_DEVICE_INDEX for a device out of range; a failing control code gives the
// driver access result and leaves the output untouched.
interface IKzHardwareInformation : public IUnknown
{
    // Lists the board-service devices of the profile's board (none for a profile without
    // boards, which succeeds).
    STDMETHOD(Initialize)(ULONG profileType, ULONG boardIndex) PURE;
    STDMETHOD(GetNumberOfDevices)(ULONG* count) PURE;
    STDMETHOD(GetNumberOfSensors)(ULONG device, ULONG* count) PURE;
    // readingSize must be 24 (E_INVALIDARG).
    STDMETHOD(GetSensorReading)(ULONG device, ULONG sensor, SKzSensorReading* reading, ULONG readingSize) PURE;
    // name: 64 bytes.
    STDMETHOD(GetSensorEventName)(ULONG device, ULONG sensor, CHAR* name) PURE;
    // dataSize must be the type's size (KzBoardInformationSize), else E_INVALIDARG.
    STDMETHOD(GetBoardInformation)(ULONG device, ULONG type, void* data, ULONG dataSize) PURE;
    STDMETHOD(GetNumberOfNotifications)(ULONG device, ULONG* count) PURE;
    STDMETHOD(GetNotification)(ULONG device, ULONG index, SKzNotificationDescription* description) PURE;
    STDMETHOD(GetIOModuleConfiguration)(ULONG device, SKzIOModuleConfiguration* configuration) PURE;
    // Applied by the driver at the next start of the system.
    STDMETHOD(SetIOModuleConfiguration)(ULONG device, const SKzIOModuleConfiguration* configuration) PURE;
};

interface IKzHardwareInformationPrivate : public IUnknown
{
    // Lists the devices of the board the engine runs on.
    STDMETHOD(InitializeFromEngine)(IKzQuorEngine* engine) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
