// NT status values as the Win32 errors user-mode callers see.
#include "user/device_files.h"

namespace kzwdm::user {

ULONG Win32ErrorOf(NTSTATUS status)
{
    struct Pair {
        NTSTATUS status;
        ULONG error;
    };
    static constexpr Pair kPairs[] = {
        {STATUS_SUCCESS, 0},
        {STATUS_BUFFER_OVERFLOW, 234},              // ERROR_MORE_DATA
        {STATUS_NO_MORE_ENTRIES, 259},              // ERROR_NO_MORE_ITEMS
        {STATUS_UNSUCCESSFUL, 31},                  // ERROR_GEN_FAILURE
        {STATUS_NOT_IMPLEMENTED, 1},                // ERROR_INVALID_FUNCTION
        {STATUS_INVALID_DEVICE_REQUEST, 1},         // ERROR_INVALID_FUNCTION
        {STATUS_ILLEGAL_FUNCTION, 1},               // ERROR_INVALID_FUNCTION
        {STATUS_ACCESS_VIOLATION, 998},             // ERROR_NOACCESS
        {STATUS_INVALID_HANDLE, 6},                 // ERROR_INVALID_HANDLE
        {STATUS_INVALID_PARAMETER, 87},             // ERROR_INVALID_PARAMETER
        {STATUS_INVALID_PARAMETER_1, 87},
        {STATUS_INVALID_PARAMETER_2, 87},
        {STATUS_INVALID_PARAMETER_3, 87},
        {STATUS_INVALID_PARAMETER_4, 87},
        {STATUS_INVALID_PARAMETER_5, 87},
        {STATUS_INVALID_PARAMETER_6, 87},
        {STATUS_NO_SUCH_DEVICE, 2},                 // ERROR_FILE_NOT_FOUND
        {STATUS_NO_SUCH_FILE, 2},
        {STATUS_OBJECT_NAME_NOT_FOUND, 2},
        {STATUS_OBJECT_NAME_INVALID, 123},          // ERROR_INVALID_NAME
        {STATUS_OBJECT_PATH_NOT_FOUND, 3},          // ERROR_PATH_NOT_FOUND
        {STATUS_OBJECT_PATH_SYNTAX_BAD, 161},       // ERROR_BAD_PATHNAME
        {STATUS_OBJECT_NAME_COLLISION, 183},        // ERROR_ALREADY_EXISTS
        {STATUS_NO_MEMORY, 8},                      // ERROR_NOT_ENOUGH_MEMORY
        {STATUS_INSUFFICIENT_RESOURCES, 1450},      // ERROR_NO_SYSTEM_RESOURCES
        {STATUS_ACCESS_DENIED, 5},                  // ERROR_ACCESS_DENIED
        {STATUS_BUFFER_TOO_SMALL, 122},             // ERROR_INSUFFICIENT_BUFFER
        {STATUS_INVALID_BUFFER_SIZE, 1784},         // ERROR_INVALID_USER_BUFFER
        {STATUS_INVALID_USER_BUFFER, 1784},
        {STATUS_DELETE_PENDING, 5},                 // ERROR_ACCESS_DENIED
        {STATUS_NOT_SUPPORTED, 50},                 // ERROR_NOT_SUPPORTED
        {STATUS_DEVICE_NOT_READY, 21},              // ERROR_NOT_READY
        {STATUS_DEVICE_NOT_CONNECTED, 1167},        // ERROR_DEVICE_NOT_CONNECTED
        {STATUS_DEVICE_DOES_NOT_EXIST, 433},        // ERROR_DEVICE_DOES_NOT_EXIST
        {STATUS_DEVICE_REMOVED, 1617},              // ERROR_DEVICE_REMOVED
        {STATUS_IO_DEVICE_ERROR, 1117},             // ERROR_IO_DEVICE
        {STATUS_INVALID_DEVICE_STATE, 5023},        // ERROR_INVALID_STATE
        {STATUS_CANCELLED, 995},                    // ERROR_OPERATION_ABORTED
        {STATUS_IO_TIMEOUT, 1460},                  // ERROR_TIMEOUT
        {STATUS_TIMEOUT, 1460},
        {STATUS_DEVICE_BUSY, 170},                  // ERROR_BUSY
        {STATUS_NOT_FOUND, 1168},                   // ERROR_NOT_FOUND
        {STATUS_INTEGER_OVERFLOW, 534},             // ERROR_ARITHMETIC_OVERFLOW
        {STATUS_END_OF_FILE, 38},                   // ERROR_HANDLE_EOF
    };
    for (const Pair& p : kPairs)
        if (p.status == status)
            return p.error;
    // Other success values are success. Customer status values (the drivers' own codes)
    // reach the caller unchanged; any other has no Win32 error (ERROR_MR_MID_NOT_FOUND).
    if (NT_SUCCESS(status))
        return 0;
    if (static_cast<ULONG>(status) & 0x20000000u)
        return static_cast<ULONG>(status);
    return 317;
}

} // namespace kzwdm::user
