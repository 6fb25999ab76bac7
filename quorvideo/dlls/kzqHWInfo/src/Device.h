// One board-services device: each operation is one control code, whose record travels in
// one buffer for input and output. A failing request returns the driver access result and
// leaves the caller's output untouched.
#pragma once

#include <IKzHardwareInformation.h>
#include <KzqDriverWin.h>

class CDevice : public CKzqDriverWin
{
public:
    explicit CDevice(const SKzqDeviceDescription& description) : CKzqDriverWin(description) {}
    ~CDevice() override;

    HRESULT GetNumberOfSensors(ULONG* count);
    HRESULT GetSensorReading(ULONG sensor, SKzSensorReading* reading);
    // name: 64 bytes, NUL-terminated on success.
    HRESULT GetSensorEventName(ULONG sensor, CHAR* name);
    // data: the first size bytes of the type's data area.
    HRESULT GetBoardInformation(ULONG type, void* data, ULONG size);
    HRESULT GetNumberOfNotifications(ULONG* count);
    HRESULT GetNotification(ULONG index, SKzNotificationDescription* description);
    HRESULT GetIOModuleConfiguration(SKzIOModuleConfiguration* configuration);
    HRESULT SetIOModuleConfiguration(const SKzIOModuleConfiguration* configuration);

private:
    template <class T>
    HRESULT Request(ULONG code, T* record)
    {
        return IoControl(code, record, sizeof(T), record, sizeof(T));
    }
    // A count answered by the driver in one ULONG.
    HRESULT RequestCount(ULONG code, ULONG* count);
};
