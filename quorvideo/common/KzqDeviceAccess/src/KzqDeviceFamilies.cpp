// The board family table and the rule that says which registered boards a family takes.
#include "KzqDeviceDescription.h"

#include <cstring>

const char* const g_apszKzqBoardFamilies[KZQ_BOARD_FAMILY_COUNT] = {
    "Not supported", "Not supported", "Pemba1000", "Pemba1000IO", "Pemba1000FX", "PembaBelmo", "PembaBelmoFX",
    "Helper", "Pemba1000DX", "PembaBelmoDX", "PembaLE", "DX Board Only", "PembaLEDX", "Rindo", "RindoDX", "RindoFX",
    "Jessa", "JessaDX", "PembaSD", "PembaSDDX", "Kavu", "KavuDX with GPU Playback", "Sarn", "SarnDX", "PembaLEFX",
    "PembaBelmoDX with GPU Playback", "Kavuwith GPU Playback", "Harpo", "HarpoDX", "Kavu2", "Kavu2DX", "Zentro",
    "Zentroio", "ZentroioDX", "Reserved", "Reserved23", "PembaBelmo2 Plus",
};

namespace {

// Families that also take boards registered under another name.
struct SFamilyAlias
{
    const char* pszFamily;
    const char* pszBoard;
};

constexpr SFamilyAlias s_aAliases[] = {
    {"PembaBelmoFX", "PembaBelmo"},
    {"PembaBelmoFX", "Pemba1000FX"},
    {"PembaBelmoDX", "PembaBelmo"},
    {"PembaBelmoDX with GPU Playback", "PembaBelmo"},
    {"Kavuwith GPU Playback", "Kavu"},
    {"KavuDX with GPU Playback", "Kavu"},
    {"PembaLEDX", "PembaLE"},
    {"PembaLEFX", "PembaLE"},
    {"PembaLEFX", "Pemba1000FX"},
    {"PembaSDDX", "PembaSD"},
    {"JessaDX", "Jessa"},
    {"SarnDX", "Sarn"},
    {"RindoFX", "Rindo"},
    {"RindoFX", "Pemba1000FX"},
    {"RindoDX", "Rindo"},
    {"Pemba1000DX", "Pemba1000IO"},
    {"HarpoDX", "Harpo"},
    {"ZentroioDX", "Zentroio"},
    {"Kavu2DX", "Kavu2"},
};

bool Equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

bool IsBoardOfFamily(const char* familyName, const char* boardName)
{
    if (!familyName || !boardName)
        return false;
    // Names that contain another family's name are not that family.
    if ((Equal(boardName, "Kavu2") && Equal(familyName, "Kavu")) ||
        (Equal(boardName, "Zentroio") && Equal(familyName, "Zentro")))
        return false;
    if (Equal(boardName, familyName))
        return true;
    // The I/O and effects boards of the first generation serve every family named in theirs.
    if ((Equal(boardName, "Pemba1000FX") || Equal(boardName, "Pemba1000IO")) && familyName[0] &&
        std::strstr(boardName, familyName))
        return true;
    for (const SFamilyAlias& alias : s_aAliases)
        if (Equal(familyName, alias.pszFamily) && Equal(boardName, alias.pszBoard))
            return true;
    return false;
}
