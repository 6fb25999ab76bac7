/*
 * Answers questions about a board's sensors, notifications and I/O module by sending control codes
 * to the driver. The readers fill a local record, put any selector in it, and let Request
 * overwrite it with the answer. The caller's output is written only after success, so a failed
 * request leaves it unchanged.
 */
#include "Device.h"

#include <cstring>

CDevice::~CDevice() = default;

HRESULT CDevice::RequestCount(ULONG code, ULONG* count)
{
    ULONG record = 0;
    const HRESULT hr = Request(code, &record);
    if (SUCCEEDED(hr))
        *count = record;
    return hr;
}

HRESULT CDevice::GetNumberOfSensors(ULONG* count)
{
    return RequestCount(KZK_IOCTL_BOARD_SERVICES_SENSOR_COUNT, count);
}

HRESULT CDevice::GetSensorReading(ULONG sensor, SKzSensorReading* reading)
{
    SKzkSensorRecord record{};
    record.ulSensor = sensor;
    const HRESULT hr = Request(KZK_IOCTL_BOARD_SERVICES_SENSOR_READING, &record);
    if (FAILED(hr))
        return hr;
    // Signed 16.16 fixed point.
    reading->ulLocation = record.ulLocation;
    reading->ulReserved = 0;
    // The conversion to double comes before the division, which keeps the fraction and the sign:
    // 1671168 gives 25.5 and -32768 gives -0.5.
    reading->dTemperature = static_cast<double>(record.lTemperature) / 65536.0;
    reading->dMaximumTemperature = static_cast<double>(record.lMaximumTemperature) / 65536.0;
    return hr;
}

HRESULT CDevice::GetSensorEventName(ULONG sensor, CHAR* name)
{
    SKzkSensorEventRecord record{};
    record.ulSensor = sensor;
    const HRESULT hr = Request(KZK_IOCTL_BOARD_SERVICES_SENSOR_EVENT, &record);
    if (FAILED(hr))
        return hr;
    // The search stops one byte short of the field, so a name without a terminator is cut there.
    // The caller's buffer must have room for the whole field's size.
    const size_t length = strnlen(record.szEventName, sizeof record.szEventName - 1);
    std::memcpy(name, record.szEventName, length);
    name[length] = 0;
    return hr;
}

HRESULT CDevice::GetBoardInformation(ULONG type, void* data, ULONG size)
{
    SKzkBoardInformationRecord record{};
    record.ulType = type;
    const HRESULT hr = Request(KZK_IOCTL_BOARD_SERVICES_BOARD_INFORMATION, &record);
    if (FAILED(hr))
        return hr;
    // Copies the smaller of the two sizes; bytes of a larger buffer beyond the record's data keep
    // their values.
    std::memcpy(data, record.abData, size < sizeof record.abData ? size : sizeof record.abData);
    return hr;
}

HRESULT CDevice::GetNumberOfNotifications(ULONG* count)
{
    return RequestCount(KZK_IOCTL_BOARD_SERVICES_NOTIFICATION_COUNT, count);
}

HRESULT CDevice::GetNotification(ULONG index, SKzNotificationDescription* description)
{
    SKzkNotificationRecord record{};
    record.ulIndex = index;
    const HRESULT hr = Request(KZK_IOCTL_BOARD_SERVICES_NOTIFICATION, &record);
    if (FAILED(hr))
        return hr;
    // The event name is opened by name: it ends within its field.
    record.sDescription.szEventName[sizeof record.sDescription.szEventName - 1] = 0;
    *description = record.sDescription;
    return hr;
}

HRESULT CDevice::GetIOModuleConfiguration(SKzIOModuleConfiguration* configuration)
{
    // Starts from the caller's values, so they travel with the request as its input.
    SKzIOModuleConfiguration record = *configuration;
    const HRESULT hr = Request(KZK_IOCTL_BOARD_SERVICES_GET_IO_MODULE, &record);
    if (SUCCEEDED(hr))
        *configuration = record;
    return hr;
}

HRESULT CDevice::SetIOModuleConfiguration(const SKzIOModuleConfiguration* configuration)
{
    SKzIOModuleConfiguration record = *configuration;
    // No output buffer is passed, so the result code is the whole answer.
    return IoControl(KZK_IOCTL_BOARD_SERVICES_SET_IO_MODULE, &record, sizeof record, nullptr, 0);
}
