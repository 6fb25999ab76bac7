// The description of one device found by the device enumerator, and the board families.
#pragma once

#include <cstddef>

#include <kzwin/types.h>

constexpr ULONG KZQ_DEVICE_TEXT_CHARACTERS = 256;

// One device: its interface path and the registry values of its hardware key.
struct SKzqDeviceDescription
{
    DWORD dwSize;  // 792; no other size is accepted
    BYTE abReserved[12];  // zero
    CHAR szDevicePath[KZQ_DEVICE_TEXT_CHARACTERS];  // for CreateFileA; empty for devices of the board walk
    CHAR szBoardName[KZQ_DEVICE_TEXT_CHARACTERS];  // "BoardName"
    CHAR szDeviceName[KZQ_DEVICE_TEXT_CHARACTERS];  // "DeviceName"
    ULONG ulBoardNumber;  // "BoardNumber"
    ULONG ulDeviceNumber;  // "DeviceNumber"
};

constexpr DWORD KZQ_DEVICE_DESCRIPTION_SIZE = 792;
static_assert(sizeof(SKzqDeviceDescription) == KZQ_DEVICE_DESCRIPTION_SIZE);
static_assert(offsetof(SKzqDeviceDescription, szDevicePath) == 16);
static_assert(offsetof(SKzqDeviceDescription, szBoardName) == 272);
static_assert(offsetof(SKzqDeviceDescription, szDeviceName) == 528);
static_assert(offsetof(SKzqDeviceDescription, ulBoardNumber) == 784);
static_assert(offsetof(SKzqDeviceDescription, ulDeviceNumber) == 788);

// The profile identification the enumerator is built from: the leading part of a
// hardware profile record (only these three fields are read).
struct SKzqProfileIdentification
{
    DWORD dwSize;  // 524
    ULONG ulProfileType;  // 0 to 36
    ULONG ulBoardIndex;
};

constexpr DWORD KZQ_PROFILE_IDENTIFICATION_SIZE = 524;

// The board family table, indexed by the profile type code.
constexpr ULONG KZQ_BOARD_FAMILY_COUNT = 37;
extern const char* const g_apszKzqBoardFamilies[KZQ_BOARD_FAMILY_COUNT];

// Whether a board registered as boardName belongs to the family familyName.
bool IsBoardOfFamily(const char* familyName, const char* boardName);

// Not a device-interface class: given as the class, the enumerator walks every present
// device of every class and keeps the system's boards and boxes.
// {10E56AE9-7896-43C3-8386-2A207683B9FB}
KZ_DEFINE_GUID(GUID_KzqBoardEnumeration, 0x10E56AE9, 0x7896, 0x43C3, 0x83, 0x86, 0x2A, 0x20, 0x76, 0x83, 0xB9, 0xFB);
