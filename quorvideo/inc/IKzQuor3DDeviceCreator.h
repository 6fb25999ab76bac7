// The creator of the engine's 3D device and its creation record.
#pragma once

#include <cstddef>

#include <IKzQuor3DDevice.h>
#include <KzQuorEngineRecords.h>

interface IKzQuorEngine;

// "Quor 3D Device (DX)".
// {7000F878-5628-43FA-B68D-F88188A22CD5}
KZ_DEFINE_GUID(CLSID_KzQuor3DDeviceCreator, 0x7000F878, 0x5628, 0x43FA, 0xB6, 0x8D, 0xF8, 0x81, 0x88, 0xA2, 0x2C, 0xD5);
// The creator of the profiles with an effects card.
// {3DEF790E-6EFF-4E8C-9792-8F3802452F5B}
KZ_DEFINE_GUID(CLSID_KzQuor3DDeviceCreatorAlternative, 0x3DEF790E, 0x6EFF, 0x4E8C, 0x97, 0x92, 0x8F, 0x38, 0x02, 0x45,
               0x2F, 0x5B);
// {EEFEADDD-062F-451F-95FA-7534CE9DDA39}
KZ_DEFINE_GUID(IID_IKzQuor3DDeviceCreator, 0xEEFEADDD, 0x062F, 0x451F, 0x95, 0xFA, 0x75, 0x34, 0xCE, 0x9D, 0xDA, 0x39);

struct SKzQuor3DDeviceCreation
{
    ULONG ulSize;  // 48
    ULONG ulReserved;  // 0
    ULONG ulProfileType;
    ULONG ulBoardIndex;
    SKzResolutionDescription sResolution;
    BYTE bSerializers;
    BYTE abPadding[3];
};
static_assert(sizeof(SKzQuor3DDeviceCreation) == 48);
static_assert(offsetof(SKzQuor3DDeviceCreation, sResolution) == 16);
static_assert(offsetof(SKzQuor3DDeviceCreation, bSerializers) == 44);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzQuor3DDeviceCreator : public IUnknown
{
    // The device, asked for the interface given, comes back with its reference.
    STDMETHOD(CreateDevice)(IKzQuorEngine* engine, const SKzQuor3DDeviceCreation* creation, REFIID riid, ULONG count,
                            const ULONG* priorities, IKzQuor3DDevice** device) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
