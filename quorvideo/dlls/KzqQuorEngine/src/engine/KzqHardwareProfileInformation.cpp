/*
 * Builds the hardware profile record from an engine's creation description. The profile type,
 * board index and resolution are copied over, and the type is also looked up in a fixed table to
 * give a readable name, which is cut to fit the header's name field.
 */
#include "engine/KzqHardwareProfileInformation.h"

#include <cstring>

namespace {

struct SKzqProfileName
{
    ULONG ulType;
    const WCHAR* szName;
};

// Searched from start to end, so the order is free and numbers may be left out; 7, 35 and 36 have
// no entry and get the fallback name.
constexpr SKzqProfileName kProfileNames[] = {
    {0, u"Invalid name"},
    {1, u"Software"},
    {2, u"Pemba Ostrel IO+FX"},
    {3, u"Pemba Ostrel IO"},
    {4, u"Pemba Ostrel FX"},
    {5, u"Pemba Belmo"},
    {6, u"Pemba Belmo+FX"},
    {8, u"Pemba IO+DX"},
    {9, u"Pemba Belmo+DX"},
    {10, u"Pemba LE"},
    {11, u"DX Board Only"},
    {12, u"Pemba LE+DX"},
    {13, u"Rindo"},
    {14, u"Rindo+DX"},
    {15, u"Rindo+FX"},
    {16, u"Jessa"},
    {17, u"Jessa+DX"},
    {18, u"Pemba SD"},
    {19, u"Pemba SD+DX"},
    {20, u"Kavu"},
    {21, u"Kavu+DX+GPUPb"},
    {22, u"Sarn"},
    {23, u"Sarn+DX"},
    {24, u"Pemba LE+FX"},
    {25, u"Pemba Belmo+DX GPUPb"},
    {26, u"Kavu+GPUPb"},
    {27, u"Pemba Harpo"},
    {28, u"Pemba Harpo+DX"},
    {29, u"Kavu2"},
    {30, u"Kavu2+DX"},
    {31, u"Zentro"},
    {32, u"Zentroio"},
    {33, u"Zentroio+DX"},
    {34, u"Reserved"},
    {37, u"Last value"},
    {0x7FFFFFFF, u"Force DWORD"},
};

}  // namespace

void KzqSetProfileName(SKzHardwareProfileHeader* header, const WCHAR* name)
{
    const size_t count = KZ_PROFILE_NAME_CHARACTERS;
    size_t length = 0;
    // Stops one short of the field, so a longer name is cut and a terminator still fits. The name
    // must not be null.
    while (name[length] != 0 && length + 1 < count)
        ++length;
    std::memcpy(header->szName, name, length * sizeof(WCHAR));
    // Clears the whole tail, which ends the string and leaves no characters of an earlier name.
    std::memset(header->szName + length, 0, (count - length) * sizeof(WCHAR));
}

const WCHAR* KzqGetProfileInformationName(ULONG profileType)
{
    for (const SKzqProfileName& entry : kProfileNames) {
        if (entry.ulType == profileType)
            return entry.szName;
    }
    return u"Unknown";
}

void KzqFillHardwareProfileInformation(const SKzQuorEngineCreationDescription& description,
                                       SKzHardwareProfileInformation* information)
{
    // Must come before the fields are set; whatever is not filled below stays zero.
    std::memset(information, 0, sizeof(*information));
    information->dwSize = sizeof(SKzHardwareProfileInformation);
    information->sHeader.dwSize = sizeof(SKzHardwareProfileHeader);
    information->sHeader.ulProfileType = description.ulProfileType;
    information->sHeader.ulBoardIndex = description.ulBoardIndex;
    // Type 1 is named "Software"; type 7 is named "Unknown", while ulProfileType still holds 7.
    KzqSetProfileName(&information->sHeader, KzqGetProfileInformationName(description.ulProfileType));
    information->sResolution = description.sResolution;
}
