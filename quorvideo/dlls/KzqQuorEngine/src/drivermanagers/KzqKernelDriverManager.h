// The engine's gateway to the board's kernel drivers: at Initialize it finds and opens, for
// the engine's profile, the device interfaces of the drivers the engine needs and keeps one
// open handle per driver slot. Read-only after Initialize, so its operations may be called
// from any thread.
#pragma once

#include <memory>

#include <IKzqKernelDriverManager.h>
#include <KzQuorEngineRecords.h>
#include <KzUnknown.h>

#include <KzqDeviceEnumeratorWin.h>
#include <KzqDriverWin.h>

interface IKzQuorEngine;

// Device interface classes of the board's drivers.
// {F7896D70-CF26-471F-B201-AC9671AF4BF6}
KZ_DEFINE_GUID(GUID_KzqSystemClock, 0xF7896D70, 0xCF26, 0x471F, 0xB2, 0x01, 0xAC, 0x96, 0x71, 0xAF, 0x4B, 0xF6);
// {B81A8E5F-9CA9-4CFA-8BC4-CD75FF4BD164}
KZ_DEFINE_GUID(GUID_KzqMiscellaneous, 0xB81A8E5F, 0x9CA9, 0x4CFA, 0x8B, 0xC4, 0xCD, 0x75, 0xFF, 0x4B, 0xD1, 0x64);
// {273D8737-06FD-4C7C-AF32-F1C49CA8E78D}
KZ_DEFINE_GUID(GUID_KzqMemoryManager, 0x273D8737, 0x06FD, 0x4C7C, 0xAF, 0x32, 0xF1, 0xC4, 0x9C, 0xA8, 0xE7, 0x8D);
// {5F71991F-0E2F-485B-A9B5-CFBED22E42BB}
KZ_DEFINE_GUID(GUID_KzqTransfer, 0x5F71991F, 0x0E2F, 0x485B, 0xA9, 0xB5, 0xCF, 0xBE, 0xD2, 0x2E, 0x42, 0xBB);
// The two transfer channels of the Belmo family. {4BA4D19F-3018-4E39-A647-3D4E606C58F3}
KZ_DEFINE_GUID(GUID_KzqTransfer0, 0x4BA4D19F, 0x3018, 0x4E39, 0xA6, 0x47, 0x3D, 0x4E, 0x60, 0x6C, 0x58, 0xF3);
// {96911AEE-A70B-43A1-9077-A96ACEB2B19C}
KZ_DEFINE_GUID(GUID_KzqTransfer1, 0x96911AEE, 0xA70B, 0x43A1, 0x90, 0x77, 0xA9, 0x6A, 0xCE, 0xB2, 0xB1, 0x9C);
// {61372789-A68A-4388-8428-C209157579DB}
KZ_DEFINE_GUID(GUID_KzqLQScaler, 0x61372789, 0xA68A, 0x4388, 0x84, 0x28, 0xC2, 0x09, 0x15, 0x75, 0x79, 0xDB);
// {C23D3C76-FA2B-4079-B746-264E32369FA1}
KZ_DEFINE_GUID(GUID_KzqLQScaler2, 0xC23D3C76, 0xFA2B, 0x4079, 0xB7, 0x46, 0x26, 0x4E, 0x32, 0x36, 0x9F, 0xA1);
// {8DE63EDF-2A32-40F7-B59A-5B59CC3C5DDD}
KZ_DEFINE_GUID(GUID_KzqCoprocessor, 0x8DE63EDF, 0x2A32, 0x40F7, 0xB5, 0x9A, 0x5B, 0x59, 0xCC, 0x3C, 0x5D, 0xDD);
// {6A95BFB7-C222-4026-8B80-28F3BCE3943C}
KZ_DEFINE_GUID(GUID_KzqOnBoardComponents, 0x6A95BFB7, 0xC222, 0x4026, 0x8B, 0x80, 0x28, 0xF3, 0xBC, 0xE3, 0x94, 0x3C);
// {6B263358-4245-4769-9AB4-B27A7D1FF35B}
KZ_DEFINE_GUID(GUID_KzqDeInterlacer, 0x6B263358, 0x4245, 0x4769, 0x9A, 0xB4, 0xB2, 0x7A, 0x7D, 0x1F, 0xF3, 0x5B);

// The coprocessor's request that sets the engine's resolution (in: SKzResolutionDescription).
constexpr ULONG KZ_IOCTL_COPROCESSOR_SET_RESOLUTION = 0x90122403;

constexpr ULONG KZQ_DRIVER_SLOT_COUNT = 11;
constexpr ULONG KZQ_BOARD_FAMILY_ENUMERATOR_COUNT = 14;

class CKzqKernelDriverManager : public CKzLightUnknown, public IKzqKernelDriverManager
{
public:
    CKzqKernelDriverManager();
    ~CKzqKernelDriverManager() override;

    KZ_DECLARE_IUNKNOWN
    // IID_IUnknown and IID_IKzqKernelDriverManager.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // KZ_E_DEVICE_NOT_PRESENT for an empty slot, else the driver handle's result.
    STDMETHODIMP IoControl(ULONG deviceIndex, ULONG controlCode, LPVOID input, ULONG inputSize, LPVOID output,
                           ULONG outputSize) override;
    // Answered by the board family of the engine's profile; KZ_E_INVALID_PARAMETER for a
    // profile without one.
    STDMETHODIMP GetDeviceDescription(REFGUID interfaceClass, ULONG deviceNumber,
                                      SKzqDeviceDescription* description) override;
    STDMETHODIMP GetDeviceCount(REFGUID interfaceClass, ULONG* count) override;

    // Called once, right after construction: reads the engine's profile and opens the
    // drivers it needs. KZ_E_FAIL without profile information; KZ_E_KERNEL_DRIVER_NOT_PRESENT
    // when a required driver is not found or cannot be opened (slots filled so far stay).
    HRESULT Initialize(IKzQuorEngine* engine);

    // Whether a driver slot holds an open handle.
    bool HasDriver(ULONG slot) const { return slot < KZQ_DRIVER_SLOT_COUNT && m_apDrivers[slot] != nullptr; }

private:
    CKzqDeviceEnumeratorWin* FamilyEnumerator(ULONG familyType) const;
    CKzqDeviceEnumeratorWin* RoutedEnumerator(REFGUID interfaceClass) const;
    // Opens device 0 of the class from the family into the slot; false when the class has
    // no device or the device cannot be opened.
    bool OpenDriver(ULONG familyType, REFGUID interfaceClass, ULONG slot);
    HRESULT OpenProfileDrivers();

    std::unique_ptr<CKzqDriverWin> m_apDrivers[KZQ_DRIVER_SLOT_COUNT];
    std::unique_ptr<CKzqDeviceEnumeratorWin> m_apFamilies[KZQ_BOARD_FAMILY_ENUMERATOR_COUNT];
    SKzHardwareProfileInformation m_sProfile{};
};
