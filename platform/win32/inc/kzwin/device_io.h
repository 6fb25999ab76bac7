// Device handles: CreateFile on a "\\.\" or "\\?\" path opens a device through the
// routine that the kernel emulation installs when a kernel is up; DeviceIoControl sends a
// control request to such a handle. The Windows core itself knows no devices: without an
// installed routine such a path names nothing (ERROR_FILE_NOT_FOUND).
#pragma once

#include "kzwin/file.h"
#include "kzwin/types.h"

// Sends a control request to a device handle and waits for it (overlapped must be null,
// ERROR_INVALID_PARAMETER otherwise; bytesReturned is required). The count tells what the
// device returned also when the call fails with ERROR_MORE_DATA. ERROR_INVALID_HANDLE for
// a handle that is not a device, ERROR_INVALID_FUNCTION for a file handle.
BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                            LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);

namespace kzwin {

// An open device behind a handle. It is destroyed when the last handle to it closes
// (CloseHandle of the last duplicate), which closes it on the device side.
class DeviceFile {
public:
    virtual ~DeviceFile() = default;
    // One synchronous control request: 0 or the Win32 error; *returned always set.
    virtual DWORD IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) = 0;
};

struct DeviceOpenRequest {
    const char16_t* path; // as given, terminated ("\\?\..." or "\\.\...")
    DWORD desiredAccess;
    DWORD shareMode;
    DWORD creationDisposition;
    DWORD flagsAndAttributes;
};

// Opens a device: 0 with the new device file, or the Win32 error.
typedef DWORD (*DeviceOpenRoutine)(const DeviceOpenRequest& request, DeviceFile** file);

// Installs the routine that serves device paths (null removes it); returns the former one.
DeviceOpenRoutine SetDeviceOpenRoutine(DeviceOpenRoutine routine);

} // namespace kzwin
