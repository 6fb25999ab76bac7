// The demo's engine step: the engine creator is created through COM as every client does,
// lists the hardware profiles of this machine (derived from the installed boards; without
// boards, the software-only profile), and builds the engine. The software-only profile
// needs the board's kernel drivers, so on a machine without boards the demo shows that
// refusal and then builds its engine on the reserved profile, which runs on the software
// driver manager.
#include "kzdemo_engine.h"

#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include <IKzHardwareProfileEnumerator.h>
#include <IKzQuorEngine.h>
#include <IKzQuorEngineCreator.h>
#include <KzQuorEngineRecords.h>
#include <KzResultCodes.h>

namespace {

// Gets an engine for the demo through one COM object that offers two interfaces.
// KzDemoCreateEngine creates it as a profile enumerator, lets ListProfiles print what it finds,
// and then asks the same object for IKzQuorEngineCreator. TryEngine makes one attempt with a given
// profile and prints the outcome; it is called a second time with the reserved profile only if the
// first attempt fails. Hex and Meaning turn result codes into text for the printed lines.
std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, hr == S_OK ? "S_OK" : "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The texts start with a space because they are printed directly after the code. A result without
// an explanation gives an empty string, never null, so it can always go to %s.
const char* Meaning(HRESULT hr)
{
    switch (hr) {
    case S_OK: return "";
    case KZ_E_KERNEL_DRIVER_NOT_PRESENT: return " (the board's kernel drivers are not present)";
    case KZ_E_END_OF_ENUM: return " (end of the list)";
    default: return "";
    }
}

// Asks for one profile at a time until Next gives anything but S_OK with one record. The end of
// the list and a real error both stop the loop, and the printed code tells them apart.
void ListProfiles(IKzHardwareProfileEnumerator* profiles)
{
    SKzHardwareProfileDescription description{};
    for (;;) {
        // The size is written before each call, so that a record filled on the previous turn
        // cannot leave another value in it.
        description.dwSize = sizeof description;
        ULONG fetched = 0;
        const HRESULT hr = profiles->Next(1, &description, &fetched);
        if (hr != S_OK || fetched != 1) {
            std::printf("     Next -> %s%s\n", Hex(hr).c_str(), Meaning(hr));
            return;
        }
        std::printf("     profile %u, board %u: \"%s\", %s\n", static_cast<unsigned>(description.sHeader.ulProfileType),
                    static_cast<unsigned>(description.sHeader.ulBoardIndex),
                    KzUtf16ToUtf8(description.sHeader.szName).c_str(),
                    description.ulAvailable ? "available" : "in use");
    }
}

// Returns the result without judging it, because a refusal of the first profile is an expected
// outcome that the caller answers with another attempt.
HRESULT TryEngine(IKzQuorEngineCreator* creator, ULONG profile, const char* name, IKzQuorEngine** engine)
{
    const SKzResolutionDescription resolution{sizeof(SKzResolutionDescription), 1920, 1080, 10, 2, 3, 1};
    const HRESULT hr = creator->CreateEngine(profile, 0, &resolution, 15, engine);
    std::printf("   CreateEngine(profile %u \"%s\", board 0, 1920x1080, priority 15) -> %s%s\n",
                static_cast<unsigned>(profile), name, Hex(hr).c_str(), Meaning(hr));
    return hr;
}

}  // namespace

int KzDemoCreateEngine(int step, IKzQuorEngine** engine)
{
    std::printf("%d. Engine creator\n", step);
    IKzHardwareProfileEnumerator* profiles = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_KzQuorEngineCreator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IKzHardwareProfileEnumerator, reinterpret_cast<void**>(&profiles));
    std::printf("   CoCreateInstance(engine creator, IKzHardwareProfileEnumerator) -> %s\n", Hex(hr).c_str());
    if (FAILED(hr)) {
        std::printf("\nFAILED: creating the engine creator (%s)\n", Hex(hr).c_str());
        return 1;
    }
    std::printf("   the hardware profiles of this machine:\n");
    ListProfiles(profiles);

    IKzQuorEngineCreator* creator = nullptr;
    hr = profiles->QueryInterface(IID_IKzQuorEngineCreator, reinterpret_cast<void**>(&creator));
    // The enumerator can go now: a successful QueryInterface gave creator a reference of its own.
    // Releasing before the check covers the failure path as well.
    profiles->Release();
    if (FAILED(hr)) {
        std::printf("\nFAILED: IKzQuorEngineCreator of the engine creator (%s)\n", Hex(hr).c_str());
        return 1;
    }

    std::printf("%d. Engine\n", step + 1);
    std::printf("   its components (audio mixer, buffer engines, slow motion, DV audio, compositor, IEEE 1394) are\n"
                "   stand-ins from kzExampleComponents until the real ones exist\n");
    *engine = nullptr;
    hr = TryEngine(creator, keKzHardwareProfileSoftwareOnly, "Software only", engine);
    // Any failure leads to the second attempt, not just missing drivers. hr is then overwritten,
    // so the check below judges the last attempt made.
    if (FAILED(hr))
        hr = TryEngine(creator, keKzHardwareProfileReserved, "Reserved", engine);
    // The engine keeps its own reference on the creator.
    creator->Release();
    if (FAILED(hr)) {
        std::printf("\nFAILED: no engine could be created (%s)\n", Hex(hr).c_str());
        return 1;
    }
    // Zeroed first, so the fields printed below have defined values even if the call fills nothing
    // in.
    SKzHardwareProfileInformation information{};
    information.dwSize = sizeof information;
    hr = (*engine)->GetProfileInfo(&information);
    std::printf("   IKzQuorEngine::GetProfileInfo -> %s: profile %u \"%s\", %ux%u\n", Hex(hr).c_str(),
                static_cast<unsigned>(information.sHeader.ulProfileType),
                KzUtf16ToUtf8(information.sHeader.szName).c_str(),
                static_cast<unsigned>(information.sResolution.ulWidth),
                static_cast<unsigned>(information.sResolution.ulHeight));
    return 0;
}
