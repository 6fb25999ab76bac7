// Registry key objects: a kernel object over a key of the registry store, with the
// kernel path it was opened by.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "kzwdm/zw.h"
#include "winreg.h"

namespace kzwdm {

struct KeyObject {
    HKEY key = nullptr;
    HKEY root = nullptr;      // HKEY_LOCAL_MACHINE or HKEY_USERS
    std::u16string subPath;   // below root
    std::u16string path;      // "\REGISTRY\MACHINE\..." as opened
    bool deleted = false;
};

// The key a handle names, referenced (release with ObDereferenceObject), and checks
// the registry rules of the call: PASSIVE_LEVEL, a live key.
NTSTATUS ReferenceKey(HANDLE handle, const char* routine, KeyObject** key);
NTSTATUS StatusOfRegistryError(LONG error);

// Copies a built record into the caller's buffer by the query rules: shorter than the
// fixed part, STATUS_BUFFER_TOO_SMALL; shorter than the whole, STATUS_BUFFER_OVERFLOW
// with as much as fits; the whole length is reported either way.
NTSTATUS CopyRecord(const std::vector<UCHAR>& record, size_t fixedSize, PVOID buffer, ULONG length,
                    PULONG resultLength);

template <typename T>
void Put(std::vector<UCHAR>& record, size_t offset, T value)
{
    std::memcpy(record.data() + offset, &value, sizeof value);
}

} // namespace kzwdm
