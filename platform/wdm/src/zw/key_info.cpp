// Key information: a key's own description (ZwQueryKey) and its subkeys by index
// (ZwEnumerateKey), built whole and copied by the query rules.
#include "rtl/rtl_internal.h"
#include "zw/keys.h"

namespace {

// Describes keys by gathering their facts from the registry store, building the whole record of
// the requested class in memory and letting CopyRecord decide how much the caller receives.
// ZwQueryKey asks the key itself and takes the name from its kernel path; ZwEnumerateKey finds a
// subkey by index and opens it only when its counts are needed. KeyFacts carries the results
// between these steps, with name lengths in characters and the data length in bytes, and what a
// step does not fill stays zero.
struct KeyFacts {
    std::u16string name;
    FILETIME lastWrite{};
    DWORD subKeys = 0, maxName = 0, values = 0, maxValueName = 0, maxValueData = 0;
};

// Leaves the name alone, because RegQueryInfoKeyW does not report it; it has to come from the path
// or from the enumeration.
LONG Facts(HKEY key, KeyFacts& facts)
{
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &facts.subKeys, &facts.maxName, nullptr, &facts.values,
                            &facts.maxValueName, &facts.maxValueData, nullptr, &facts.lastWrite);
}

LONGLONG TimeOf(const FILETIME& time)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return static_cast<LONGLONG>(static_cast<ULONGLONG>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
}

// The path is used only for KeyNameInformation. In each case fixed is the offset at which the
// variable part starts, the least a caller's buffer must hold.
NTSTATUS Describe(const KeyFacts& facts, const std::u16string& path, KEY_INFORMATION_CLASS informationClass,
                  PVOID buffer, ULONG length, PULONG resultLength)
{
    using kzwdm::Put;
    // Lengths in the records are bytes without a terminator: "Abc" counts as 6.
    const size_t nameBytes = facts.name.size() * sizeof(WCHAR);
    std::vector<UCHAR> record;
    size_t fixed = 0;
    switch (informationClass) {
    case KeyBasicInformation:
        // The offset of Name is used rather than the structure's size, which also counts the
        // one-character array and padding. With Name at 16, "Abc" makes a record of 16 + 6 = 22
        // bytes. Fields not written below keep the zeros from assign.
        fixed = offsetof(KEY_BASIC_INFORMATION, Name);
        record.assign(fixed + nameBytes, 0);
        Put<LONGLONG>(record, offsetof(KEY_BASIC_INFORMATION, LastWriteTime), TimeOf(facts.lastWrite));
        Put<ULONG>(record, offsetof(KEY_BASIC_INFORMATION, NameLength), static_cast<ULONG>(nameBytes));
        std::memcpy(record.data() + fixed, facts.name.data(), nameBytes);
        break;
    case KeyNodeInformation:
        // Keys carry no class: the class offset is -1 and its length 0.
        fixed = offsetof(KEY_NODE_INFORMATION, Name);
        record.assign(fixed + nameBytes, 0);
        Put<LONGLONG>(record, offsetof(KEY_NODE_INFORMATION, LastWriteTime), TimeOf(facts.lastWrite));
        Put<ULONG>(record, offsetof(KEY_NODE_INFORMATION, ClassOffset), 0xFFFFFFFFu);
        Put<ULONG>(record, offsetof(KEY_NODE_INFORMATION, NameLength), static_cast<ULONG>(nameBytes));
        std::memcpy(record.data() + fixed, facts.name.data(), nameBytes);
        break;
    case KeyFullInformation:
        // With no class text the record ends where Class would begin. The fixed part is then the
        // whole record, so a short buffer gets STATUS_BUFFER_TOO_SMALL and never a partial copy.
        fixed = offsetof(KEY_FULL_INFORMATION, Class);
        record.assign(fixed, 0);
        Put<LONGLONG>(record, offsetof(KEY_FULL_INFORMATION, LastWriteTime), TimeOf(facts.lastWrite));
        Put<ULONG>(record, offsetof(KEY_FULL_INFORMATION, ClassOffset), 0xFFFFFFFFu);
        Put<ULONG>(record, offsetof(KEY_FULL_INFORMATION, SubKeys), facts.subKeys);
        // The store counts characters and the record counts bytes, so 10 becomes 20. The longest
        // value data below is already in bytes and is not scaled.
        Put<ULONG>(record, offsetof(KEY_FULL_INFORMATION, MaxNameLen), facts.maxName * sizeof(WCHAR));
        Put<ULONG>(record, offsetof(KEY_FULL_INFORMATION, Values), facts.values);
        Put<ULONG>(record, offsetof(KEY_FULL_INFORMATION, MaxValueNameLen), facts.maxValueName * sizeof(WCHAR));
        Put<ULONG>(record, offsetof(KEY_FULL_INFORMATION, MaxValueDataLen), facts.maxValueData);
        break;
    case KeyNameInformation: {
        const size_t pathBytes = path.size() * sizeof(WCHAR);
        fixed = offsetof(KEY_NAME_INFORMATION, Name);
        record.assign(fixed + pathBytes, 0);
        Put<ULONG>(record, offsetof(KEY_NAME_INFORMATION, NameLength), static_cast<ULONG>(pathBytes));
        std::memcpy(record.data() + fixed, path.data(), pathBytes);
        break;
    }
    default:
        // Leaves before CopyRecord, so the caller's result length is not written for an unknown
        // class.
        return STATUS_INVALID_PARAMETER;
    }
    return kzwdm::CopyRecord(record, fixed, buffer, length, resultLength);
}

std::u16string LeafOf(const std::u16string& path)
{
    // "\REGISTRY\MACHINE\Software" gives "Software". Resolve refuses empty path parts, so a stored
    // path has no trailing backslash that would make the leaf empty.
    const size_t slash = path.rfind(u'\\');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

} // namespace

NTSTATUS NTAPI ZwQueryKey(HANDLE keyHandle, KEY_INFORMATION_CLASS keyInformationClass, PVOID keyInformation,
                          ULONG length, PULONG resultLength)
{
    kzwdm::KeyObject* key = nullptr;
    NTSTATUS status = kzwdm::ReferenceKey(keyHandle, "ZwQueryKey", &key);
    if (!NT_SUCCESS(status))
        return status;
    KeyFacts facts;
    const LONG error = Facts(key->key, facts);
    facts.name = LeafOf(key->path);
    status = error == ERROR_SUCCESS
                 ? Describe(facts, key->path, keyInformationClass, keyInformation, length, resultLength)
                 : kzwdm::StatusOfRegistryError(error);
    // Released only after Describe, which reads the path inside the key object.
    ObDereferenceObject(key);
    return status;
}

NTSTATUS NTAPI ZwEnumerateKey(HANDLE keyHandle, ULONG index, KEY_INFORMATION_CLASS keyInformationClass,
                              PVOID keyInformation, ULONG length, PULONG resultLength)
{
    // Refused before the handle is looked up. This also means that the parent's path passed to
    // Describe below is never used.
    if (keyInformationClass == KeyNameInformation)
        return STATUS_INVALID_PARAMETER;
    kzwdm::KeyObject* key = nullptr;
    NTSTATUS status = kzwdm::ReferenceKey(keyHandle, "ZwEnumerateKey", &key);
    if (!NT_SUCCESS(status))
        return status;
    KeyFacts parent;
    LONG error = Facts(key->key, parent);
    KeyFacts facts;
    if (error == ERROR_SUCCESS) {
        // The parent's longest subkey name sizes the buffer, with one more character for the
        // terminator that RegEnumKeyExW writes. On return chars no longer counts the terminator.
        std::vector<WCHAR> name(parent.maxName + 1);
        DWORD chars = parent.maxName + 1;
        error = RegEnumKeyExW(key->key, index, name.data(), &chars, nullptr, nullptr, nullptr, &facts.lastWrite);
        if (error == ERROR_SUCCESS)
            facts.name.assign(name.data(), chars);
    }
    // The other classes need only the name and write time, which the enumeration already gave.
    // Facts fills in the counts for the opened child and keeps the name set above.
    if (error == ERROR_SUCCESS && keyInformationClass == KeyFullInformation) {
        HKEY child = nullptr;
        error = RegOpenKeyExW(key->key, facts.name.c_str(), 0, KEY_QUERY_VALUE, &child);
        if (error == ERROR_SUCCESS) {
            error = Facts(child, facts);
            RegCloseKey(child);
        }
    }
    // An index past the last subkey arrives as ERROR_NO_MORE_ITEMS and becomes
    // STATUS_NO_MORE_ENTRIES, which ends a caller's loop.
    status = error == ERROR_SUCCESS ? Describe(facts, key->path, keyInformationClass, keyInformation, length, resultLength)
                                    : kzwdm::StatusOfRegistryError(error);
    ObDereferenceObject(key);
    return status;
}
