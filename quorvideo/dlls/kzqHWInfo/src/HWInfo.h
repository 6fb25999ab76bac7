// The hardware information object: the board-services devices of one profile's board,
// listed at initialisation, and the questions answered by them. One lock serialises the
// initialisers and every device operation, its control code included.
#pragma once

#include <memory>
#include <vector>

#include <IKzHardwareInformation.h>
#include <KzQuorEngineRecords.h>
#include <KzSync.h>
#include <KzUnknown.h>

#include "Device.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

class CHWInfo : public CKzUnknown, public IKzHardwareInformation, public IKzHardwareInformationPrivate
{
public:
    static INonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    explicit CHWInfo(IUnknown* outer);
    ~CHWInfo() override;

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IKzHardwareInformation
    STDMETHODIMP Initialize(ULONG profileType, ULONG boardIndex) override;
    STDMETHODIMP GetNumberOfDevices(ULONG* count) override;
    STDMETHODIMP GetNumberOfSensors(ULONG device, ULONG* count) override;
    STDMETHODIMP GetSensorReading(ULONG device, ULONG sensor, SKzSensorReading* reading, ULONG readingSize) override;
    STDMETHODIMP GetSensorEventName(ULONG device, ULONG sensor, CHAR* name) override;
    STDMETHODIMP GetBoardInformation(ULONG device, ULONG type, void* data, ULONG dataSize) override;
    STDMETHODIMP GetNumberOfNotifications(ULONG device, ULONG* count) override;
    STDMETHODIMP GetNotification(ULONG device, ULONG index, SKzNotificationDescription* description) override;
    STDMETHODIMP GetIOModuleConfiguration(ULONG device, SKzIOModuleConfiguration* configuration) override;
    STDMETHODIMP SetIOModuleConfiguration(ULONG device, const SKzIOModuleConfiguration* configuration) override;

    // IKzHardwareInformationPrivate
    STDMETHODIMP InitializeFromEngine(IKzQuorEngine* engine) override;

private:
    // IKzHardwareProfileEnumerator, served by the engine creator.
    HRESULT GetProfileEnumerator(void** ppv);
    // Lists the devices of the profile record's board, in place of any listed before.
    HRESULT ListDevices();
    // Under the lock: CO_E_NOTINITIALIZED, KZ_E_INVALID_DEVICE_INDEX, else S_OK and the device.
    HRESULT FindDevice(ULONG device, CDevice** found);
    // Runs request(device) under the lock once FindDevice has found the device.
    template <class TRequest>
    HRESULT OnDevice(ULONG device, TRequest request);

    CKzCriticalSection m_oLock;
    bool m_bInitialized = false;
    SKzHardwareProfileHeader m_sProfile{};
    std::vector<std::unique_ptr<CDevice>> m_apDevices;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
