// Registry values: query, enumerate, set and delete, with the value information records
// built whole and then copied by the query rules.
#include "ke/irql.h"
#include "rtl/rtl_internal.h"
#include "zw/keys.h"

namespace {

// Reads, lists, writes and deletes the values of an open key. Queries load one value into a Value,
// by name through Read or by index through ReadAt, then Describe lays it out as the requested
// record and CopyRecord fits it to the caller's buffer. Setting and deleting go straight to the
// store. Each service holds a key reference from ReferenceKey until its store call is done, and
// store errors are turned into status values by StatusOfRegistryError.
struct Value {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<UCHAR> data;
};

// The copy matters: a UNICODE_STRING need not end in a null, while the registry calls take
// c_str(). An empty name stands for the key's default value.
std::u16string NameOf(PUNICODE_STRING valueName) { return std::u16string(kzwdm::View(valueName)); }

LONG Read(HKEY key, const std::u16string& name, Value& value)
{
    value.name = name;
    // The value can grow between the size query and the read. ERROR_MORE_DATA then starts over
    // with a fresh size instead of failing the caller.
    for (;;) {
        DWORD size = 0;
        LONG error = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
        if (error != ERROR_SUCCESS)
            return error;
        value.data.resize(size);
        error = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &size);
        if (error == ERROR_MORE_DATA)
            continue;
        // The value may also have shrunk, so the buffer is cut to the size actually read; Describe
        // takes the data length from it.
        value.data.resize(size);
        return error;
    }
}

// The key's longest name and largest data give the first buffer sizes, so one pass is normally
// enough. The loop covers a value that grew after they were read.
LONG ReadAt(HKEY key, ULONG index, Value& value)
{
    DWORD maxName = 0, maxData = 0;
    LONG error = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName,
                                  &maxData, nullptr, nullptr);
    if (error != ERROR_SUCCESS)
        return error;
    for (;;) {
        // One character more than the longest name, for the terminator.
        std::vector<WCHAR> name(maxName + 1);
        value.data.resize(maxData);
        DWORD nameChars = maxName + 1;
        DWORD dataBytes = maxData;
        error = RegEnumValueW(key, index, name.data(), &nameChars, nullptr, &value.type, value.data.data(), &dataBytes);
        // The error does not say which buffer was short, so both grow. A name limit of 10 becomes
        // 36; a data limit of 100 becomes 250 if the store asks for 250, and otherwise 216.
        // Growing each time is what lets the loop end.
        if (error == ERROR_MORE_DATA) {
            maxName = maxName * 2 + 16;
            maxData = dataBytes > maxData ? dataBytes : maxData * 2 + 16;
            continue;
        }
        if (error != ERROR_SUCCESS)
            return error;
        // On success nameChars leaves out the terminator, and both lengths are the real ones
        // rather than the buffer sizes.
        value.name.assign(name.data(), nameChars);
        value.data.resize(dataBytes);
        return ERROR_SUCCESS;
    }
}

// Works only for an alignment that is a power of two. For 22 and 4 it computes 25 with the low two
// bits cleared, which is 24; a value already aligned is unchanged.
size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// The partial record (type, data length, data) of either alignment; its fixed part's size.
template <typename Partial>
size_t DescribePartial(const Value& value, std::vector<UCHAR>& record)
{
    const auto dataBytes = static_cast<ULONG>(value.data.size());
    // Data starts at 12 in the plain layout and at 8 in the 64-bit aligned one, which has no title
    // index. Taking the offsets from the type lets one body serve both.
    const size_t fixed = offsetof(Partial, Data);
    record.assign(fixed + dataBytes, 0);
    kzwdm::Put<ULONG>(record, offsetof(Partial, Type), value.type);
    kzwdm::Put<ULONG>(record, offsetof(Partial, DataLength), dataBytes);
    std::memcpy(record.data() + fixed, value.data.data(), dataBytes);
    return fixed;
}

// Builds the record in full even when the buffer is small, so that CopyRecord can report the true
// length. An unknown class returns without writing the result length.
NTSTATUS Describe(const Value& value, KEY_VALUE_INFORMATION_CLASS informationClass, PVOID buffer, ULONG length,
                  PULONG resultLength)
{
    using kzwdm::Put;
    const size_t nameBytes = value.name.size() * sizeof(WCHAR);
    const auto dataBytes = static_cast<ULONG>(value.data.size());
    std::vector<UCHAR> record;
    size_t fixed = 0;
    switch (informationClass) {
    case KeyValueBasicInformation:
        fixed = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
        record.assign(fixed + nameBytes, 0);
        Put<ULONG>(record, offsetof(KEY_VALUE_BASIC_INFORMATION, Type), value.type);
        Put<ULONG>(record, offsetof(KEY_VALUE_BASIC_INFORMATION, NameLength), static_cast<ULONG>(nameBytes));
        std::memcpy(record.data() + fixed, value.name.data(), nameBytes);
        break;
    case KeyValueFullInformation:
    case KeyValueFullInformationAlign64: {
        fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
        // The data follows the name at the next aligned offset. With Name at 20 and a 6-byte name,
        // 26 rounds up to 28 for the plain class and 32 for the aligned one; the gap stays zero.
        const size_t dataOffset = AlignUp(fixed + nameBytes, informationClass == KeyValueFullInformation ? 4 : 8);
        record.assign(dataOffset + dataBytes, 0);
        Put<ULONG>(record, offsetof(KEY_VALUE_FULL_INFORMATION, Type), value.type);
        // Readers must find the data through this offset and not by adding the name length,
        // because of the gap.
        Put<ULONG>(record, offsetof(KEY_VALUE_FULL_INFORMATION, DataOffset), static_cast<ULONG>(dataOffset));
        Put<ULONG>(record, offsetof(KEY_VALUE_FULL_INFORMATION, DataLength), dataBytes);
        Put<ULONG>(record, offsetof(KEY_VALUE_FULL_INFORMATION, NameLength), static_cast<ULONG>(nameBytes));
        std::memcpy(record.data() + fixed, value.name.data(), nameBytes);
        std::memcpy(record.data() + dataOffset, value.data.data(), dataBytes);
        break;
    }
    case KeyValuePartialInformation:
        fixed = DescribePartial<KEY_VALUE_PARTIAL_INFORMATION>(value, record);
        break;
    case KeyValuePartialInformationAlign64:
        fixed = DescribePartial<KEY_VALUE_PARTIAL_INFORMATION_ALIGN64>(value, record);
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    // For the full classes the fixed part ends where the name starts, so on STATUS_BUFFER_OVERFLOW
    // the data offset can point past what was copied.
    return kzwdm::CopyRecord(record, fixed, buffer, length, resultLength);
}

} // namespace

NTSTATUS NTAPI ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                               KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                               ULONG length, PULONG resultLength)
{
    kzwdm::KeyObject* key = nullptr;
    NTSTATUS status = kzwdm::ReferenceKey(keyHandle, "ZwQueryValueKey", &key);
    if (!NT_SUCCESS(status))
        return status;
    Value value;
    const LONG error = Read(key->key, NameOf(valueName), value);
    // The class is checked only in Describe, so a missing value is reported before an unsupported
    // class.
    status = error == ERROR_SUCCESS
                 ? Describe(value, keyValueInformationClass, keyValueInformation, length, resultLength)
                 : kzwdm::StatusOfRegistryError(error);
    ObDereferenceObject(key);
    return status;
}

NTSTATUS NTAPI ZwEnumerateValueKey(HANDLE keyHandle, ULONG index, KEY_VALUE_INFORMATION_CLASS keyValueInformationClass,
                                   PVOID keyValueInformation, ULONG length, PULONG resultLength)
{
    kzwdm::KeyObject* key = nullptr;
    NTSTATUS status = kzwdm::ReferenceKey(keyHandle, "ZwEnumerateValueKey", &key);
    if (!NT_SUCCESS(status))
        return status;
    Value value;
    // Nothing is remembered between calls: each looks the index up afresh, so values added or
    // removed during a listing can shift what an index names. Past the last value the caller gets
    // STATUS_NO_MORE_ENTRIES.
    const LONG error = ReadAt(key->key, index, value);
    status = error == ERROR_SUCCESS
                 ? Describe(value, keyValueInformationClass, keyValueInformation, length, resultLength)
                 : kzwdm::StatusOfRegistryError(error);
    ObDereferenceObject(key);
    return status;
}

NTSTATUS NTAPI ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data,
                             ULONG dataSize)
{
    // Null data is accepted with size 0, which stores an empty value. This is checked before the
    // handle is referenced, so there is nothing to release.
    if (!data && dataSize != 0)
        return STATUS_INVALID_PARAMETER;
    kzwdm::KeyObject* key = nullptr;
    NTSTATUS status = kzwdm::ReferenceKey(keyHandle, "ZwSetValueKey", &key);
    if (!NT_SUCCESS(status))
        return status;
    // The bytes are passed on as given with the caller's type, with no check that they match it.
    // The temporary name lives until the whole statement ends, so c_str() stays valid during the
    // call.
    status = kzwdm::StatusOfRegistryError(
        RegSetValueExW(key->key, NameOf(valueName).c_str(), 0, type, static_cast<const BYTE*>(data), dataSize));
    ObDereferenceObject(key);
    return status;
}

NTSTATUS NTAPI ZwDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName)
{
    kzwdm::KeyObject* key = nullptr;
    NTSTATUS status = kzwdm::ReferenceKey(keyHandle, "ZwDeleteValueKey", &key);
    if (!NT_SUCCESS(status))
        return status;
    // Deleting a value that does not exist is an error, STATUS_OBJECT_NAME_NOT_FOUND, and not a
    // silent success.
    status = kzwdm::StatusOfRegistryError(RegDeleteValueW(key->key, NameOf(valueName).c_str()));
    ObDereferenceObject(key);
    return status;
}
