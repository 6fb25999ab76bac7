// Device handles over the installed open routine, and DeviceIoControl.
#include "devices/device_io.h"

#include <atomic>
#include <memory>

#include "core/utf.h"
#include "files/file_object.h"
#include "kzwin/device_io.h"
#include "kzwin/error.h"
#include "kzwin/strings.h"
#include "objects/local_handles.h"

namespace kzwin::devices {

namespace {

// DeviceIoControl looks handles up by this tag and then casts to DeviceObject, so no other kind of
// object may use the value.
constexpr uint32_t kDeviceKind = 0x44455646; // "DEVF"

// Null until SetDeviceOpenRoutine installs a routine. Atomic, so it can be swapped while other
// threads open devices.
std::atomic<DeviceOpenRoutine> g_openRoutine{nullptr};

// The handle's object: owns the device file, whose destruction closes the device.
class DeviceObject : public kzwin::detail::LocalObject {
public:
    explicit DeviceObject(DeviceFile* file) : file_(file) {}
    uint32_t Kind() const override { return kDeviceKind; }
    DeviceFile* file() const { return file_.get(); }

private:
    std::unique_ptr<DeviceFile> file_;
};

template <typename Char>
bool HasDevicePrefix(const Char* name)
{
    auto separator = [](Char c) { return c == Char('\\') || c == Char('/'); };
    // The tests stop at the first mismatch, so a name shorter than four characters is not read
    // past its terminator. Forward slashes count too, as in "//./name".
    return name && separator(name[0]) && separator(name[1]) && (name[2] == Char('.') || name[2] == Char('?')) &&
           separator(name[3]);
}

HANDLE Fails(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

HANDLE Open(const char16_t* path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
            DWORD flagsAndAttributes)
{
    // Loaded once, so the null check and the call see the same routine even if it is swapped in
    // between.
    DeviceOpenRoutine routine = g_openRoutine.load();
    if (!routine)
        return Fails(ERROR_FILE_NOT_FOUND);
    if (flagsAndAttributes & FILE_FLAG_OVERLAPPED)
        return Fails(ERROR_NOT_SUPPORTED);
    DeviceFile* file = nullptr;
    const DeviceOpenRequest request{path, desiredAccess, shareMode, creationDisposition, flagsAndAttributes};
    if (DWORD error = routine(request, &file))
        return Fails(error);
    // Success without a file would otherwise give a handle whose null file DeviceIoControl calls.
    if (!file)
        return Fails(ERROR_GEN_FAILURE);
    // DeviceObject takes ownership of the file here. No access bits are recorded with the handle;
    // desiredAccess reaches only the routine, in the request.
    HANDLE handle = kzwin::detail::InsertLocalHandle(std::make_shared<DeviceObject>(file), 0);
    if (!handle)
        return INVALID_HANDLE_VALUE; // the object closed the device; the error is set
    SetLastError(ERROR_SUCCESS);
    return handle;
}

} // namespace

bool IsDevicePath(const char* name) { return HasDevicePrefix(name); }
bool IsDevicePath(const char16_t* name) { return HasDevicePrefix(name); }

HANDLE OpenDevice(const char16_t* path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                  DWORD flagsAndAttributes)
{
    return Open(path, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
}

// The path must not be null; CreateFileA ensures this by calling IsDevicePath first, which is
// false for null.
HANDLE OpenDevice(const char* path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                  DWORD flagsAndAttributes)
{
    // A narrow name is UTF-8; a malformed one names no device.
    std::u16string wide;
    const auto* p = reinterpret_cast<const unsigned char*>(path);
    for (size_t n = std::strlen(path), i = 0; i < n;) {
        char32_t cp;
        i += kzwin::detail::DecodeUtf8(p + i, n - i, &cp);
        // Replacing bad sequences with U+FFFD, as KzUtf8ToUtf16 does, could turn different
        // malformed names into the same device name.
        if (cp == kzwin::detail::kInvalidCodePoint)
            return Fails(ERROR_INVALID_NAME);
        char16_t units[2];
        wide.append(units, kzwin::detail::EncodeUtf16(cp, units));
    }
    // The converted name lives only until this call returns, so the routine must not keep the
    // request's path pointer.
    return Open(wide.c_str(), desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
}

} // namespace kzwin::devices

kzwin::DeviceOpenRoutine kzwin::SetDeviceOpenRoutine(DeviceOpenRoutine routine)
{
    // Returns the previous routine, so a caller can restore it. Devices already open keep their
    // own DeviceFile.
    return kzwin::devices::g_openRoutine.exchange(routine);
}

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                            LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped)
{
    using namespace kzwin::devices;
    // Requests are synchronous and must report their count. This check comes before the first
    // write through bytesReturned, which may be null.
    if (overlapped || !bytesReturned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *bytesReturned = 0;
    auto object = kzwin::detail::LocalObjectOfHandle(device, kDeviceKind, 0);
    if (!object) {
        // A file handle takes no control requests.
        if (kzwin::detail::LocalObjectOfHandle(device, kzwin::files::kFileKind, 0))
            SetLastError(ERROR_INVALID_FUNCTION);
        else
            SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Starts at 0 in case IoControl sets no count. The count is passed on even with an error, so a
    // request can report partial output and still fail.
    DWORD returned = 0;
    const DWORD error = static_cast<DeviceObject*>(object.get())
                            ->file()
                            ->IoControl(ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, &returned);
    *bytesReturned = returned;
    // Set on success as well, which clears an earlier error.
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}
