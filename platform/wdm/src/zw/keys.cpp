// Registry keys through kernel paths: "\Registry\Machine\..." is HKEY_LOCAL_MACHINE and
// "\Registry\User\..." HKEY_USERS in the registry store. Each open key is a kernel
// object that closes its store key when its last reference goes.
#include "zw/keys.h"

#include "ex/objects.h"
#include "ke/irql.h"
#include "kzwin/strings.h"
#include "rtl/rtl_internal.h"

namespace {

// Opens, creates and deletes registry keys by kernel path, keeping each opened store key in a
// reference-counted kernel object. An open call resolves the object attributes into a Target,
// makes the store call, then moves the results into a KeyObject behind a new handle. Later
// services return to that object through ReferenceKey, whose reference they must release and which
// refuses a key marked deleted. DeleteKeyObject runs as the object goes away; it closes the store
// key and calls the destructor by hand, because MakeHandle built the object with placement new.
void DeleteKeyObject(PVOID object)
{
    auto* key = static_cast<kzwdm::KeyObject*>(object);
    if (key->key)
        RegCloseKey(key->key);
    key->~KeyObject();
}

OBJECT_TYPE g_keyType{"Key", DeleteKeyObject};
// CmKeyObjectType is a pointer to a type pointer, so it needs a variable holding the type's
// address to point at.
POBJECT_TYPE g_keyTypePointer = &g_keyType;

// The parts are views into the caller's text and must not outlive it. Empty parts are kept: a
// doubled or trailing backslash yields one, and an empty path yields a single empty part. Resolve
// depends on this to reject malformed names.
std::vector<std::u16string_view> Split(std::u16string_view path)
{
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(u'\\', start);
        parts.push_back(path.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start));
        if (end == std::u16string_view::npos)
            return parts;
        start = end + 1;
    }
}

// Replaces the generic rights with registry rights and passes other bits through: GENERIC_READ
// with DELETE becomes KEY_READ with DELETE. The result serves both the store call and the new
// handle, and ZwDeleteKey later looks for DELETE in the handle's rights.
ACCESS_MASK KeyAccess(ACCESS_MASK desired)
{
    ACCESS_MASK access = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (desired & (GENERIC_READ | GENERIC_EXECUTE))
        access |= KEY_READ;
    if (desired & GENERIC_WRITE)
        access |= KEY_WRITE;
    if (desired & GENERIC_ALL)
        access |= KEY_ALL_ACCESS;
    return access;
}

// Where attributes point: the store key to start from, the path below it, and the
// resulting key's root, path below the root and kernel path.
struct Target {
    // The base and relative path are for the store call only, while root, subPath and path are
    // kept in the key object. Base differs from root when the name is relative to an open key.
    HKEY base = nullptr;
    std::u16string relative;
    HKEY root = nullptr;
    std::u16string subPath;
    std::u16string path;
    // The parent key of a relative path, referenced until the store call is done.
    kzwdm::KeyObject* parent = nullptr;
    // Runs on every way out of OpenOrCreate. The base is borrowed from the parent object, so
    // releasing the parent earlier could close the store key while it is still in use.
    ~Target()
    {
        if (parent)
            ObDereferenceObject(parent);
    }
};

NTSTATUS Resolve(POBJECT_ATTRIBUTES attributes, Target& target)
{
    if (!attributes || attributes->Length != sizeof(OBJECT_ATTRIBUTES))
        return STATUS_INVALID_PARAMETER;
    const std::u16string_view name = kzwdm::View(attributes->ObjectName);
    // Length is in bytes, so an odd one would end inside a character. An embedded null would cut
    // the name short at c_str() and reach a different key than the one asked for.
    if ((attributes->ObjectName && attributes->ObjectName->Length % sizeof(WCHAR) != 0) ||
        name.find(u'\0') != std::u16string_view::npos)
        return STATUS_OBJECT_NAME_INVALID;
    if (attributes->RootDirectory) {
        if (!name.empty() && name.front() == u'\\')
            return STATUS_OBJECT_PATH_SYNTAX_BAD;
        // An empty name is allowed and opens the parent key again. Otherwise each part must have
        // text, so a trailing or doubled backslash is refused.
        for (auto part : Split(name))
            if (part.empty() && !name.empty())
                return STATUS_OBJECT_NAME_INVALID;
        kzwdm::KeyObject* parent = nullptr;
        const NTSTATUS status = kzwdm::ReferenceKey(attributes->RootDirectory, "ZwOpenKey", &parent);
        if (!NT_SUCCESS(status))
            return status;
        // With a parent at "Software" and the name "A\B", the store call gets "A\B" while the new
        // key remembers "Software\A\B" as its path below the root.
        target.base = parent->key;
        target.relative = name;
        target.root = parent->root;
        target.subPath = parent->subPath;
        target.path = parent->path;
        if (!name.empty()) {
            // The parent may be a root itself, with an empty subPath; a separator then would put a
            // backslash at the front.
            target.subPath += (target.subPath.empty() ? u"" : u"\\") + std::u16string(name);
            target.path += u"\\" + std::u16string(name);
        }
        // From here the Target's destructor owns the parent's reference.
        target.parent = parent;
        return STATUS_SUCCESS;
    }
    if (name.empty() || name.front() != u'\\')
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    // The leading backslash is dropped so that the first part is "REGISTRY" and not an empty
    // string. At least two parts are needed, so "\Registry" alone is not found.
    const auto parts = Split(name.substr(1));
    if (parts.size() < 2 || KzWcsICmp(parts[0], u"REGISTRY") != 0)
        return STATUS_OBJECT_PATH_NOT_FOUND;
    if (KzWcsICmp(parts[1], u"MACHINE") == 0) {
        // The prefix is stored in one fixed spelling whatever case the caller used; the parts
        // after it keep the caller's spelling.
        target.root = HKEY_LOCAL_MACHINE;
        target.path = u"\\REGISTRY\\MACHINE";
    } else if (KzWcsICmp(parts[1], u"USER") == 0) {
        target.root = HKEY_USERS;
        target.path = u"\\REGISTRY\\USER";
    } else {
        return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    for (size_t i = 2; i < parts.size(); ++i) {
        if (parts[i].empty())
            return STATUS_OBJECT_NAME_INVALID;
        // The separator goes between parts only: "\Registry\Machine\Software\A" gives the subPath
        // "Software\A" and the path "\REGISTRY\MACHINE\Software\A".
        if (i > 2)
            target.subPath += u'\\';
        target.subPath += parts[i];
        target.path += u'\\';
        target.path += parts[i];
    }
    target.base = target.root;
    target.relative = target.subPath;
    return STATUS_SUCCESS;
}

// Takes over the opened store key. If no object can be created the key is closed here; once it is
// stored in the object, DeleteKeyObject closes it, and closing it here as well would be a double
// close. The target's paths are moved out and must not be read afterwards.
NTSTATUS MakeHandle(HKEY opened, Target& target, ACCESS_MASK access, PHANDLE keyHandle)
{
    PVOID body = nullptr;
    NTSTATUS status = KzObCreateObject(*CmKeyObjectType, sizeof(kzwdm::KeyObject), &body);
    if (!NT_SUCCESS(status)) {
        RegCloseKey(opened);
        return status;
    }
    // The body is raw memory, so the strings inside must be constructed before they are assigned.
    auto* key = new (body) kzwdm::KeyObject;
    key->key = opened;
    key->root = target.root;
    key->subPath = std::move(target.subPath);
    key->path = std::move(target.path);
    status = KzObInsertObject(key, access, keyHandle);
    ObDereferenceObject(key);
    return status;
}

NTSTATUS OpenOrCreate(const char* routine, PHANDLE keyHandle, ACCESS_MASK desiredAccess,
                      POBJECT_ATTRIBUTES objectAttributes, bool create, ULONG createOptions, PULONG disposition)
{
    kzwdm::RequireIrqlAtMost(PASSIVE_LEVEL, routine, "using the registry");
    if (!keyHandle)
        return STATUS_INVALID_PARAMETER;
    *keyHandle = nullptr;
    Target target;
    const NTSTATUS status = Resolve(objectAttributes, target);
    if (!NT_SUCCESS(status))
        return status;
    const ACCESS_MASK access = KeyAccess(desiredAccess);
    HKEY opened = nullptr;
    LONG error;
    if (create) {
        DWORD created = 0;
        // RegCreateKeyExW also opens a key that already exists, and created says which happened.
        // Of the caller's options only the volatile bit is passed on.
        error = RegCreateKeyExW(target.base, target.relative.c_str(), 0, nullptr,
                                createOptions & REG_OPTION_VOLATILE, access, nullptr, &opened, &created);
        // Written only when the store call succeeded, and optional for the caller.
        if (error == ERROR_SUCCESS && disposition)
            *disposition = created;
    } else {
        error = RegOpenKeyExW(target.base, target.relative.c_str(), 0, access, &opened);
    }
    if (error != ERROR_SUCCESS)
        return kzwdm::StatusOfRegistryError(error);
    return MakeHandle(opened, target, access, keyHandle);
}

} // namespace

POBJECT_TYPE* CmKeyObjectType = &g_keyTypePointer;

namespace kzwdm {

// Errors without a case of their own become STATUS_UNSUCCESSFUL. ERROR_NO_MORE_ITEMS must keep its
// own status, because enumerating callers use it to stop.
NTSTATUS StatusOfRegistryError(LONG error)
{
    switch (error) {
    case ERROR_SUCCESS:
        return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_PATH_NOT_FOUND:
        return STATUS_OBJECT_PATH_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
        return STATUS_ACCESS_DENIED;
    case ERROR_INVALID_HANDLE:
        return STATUS_INVALID_HANDLE;
    case ERROR_KEY_DELETED:
        return STATUS_KEY_DELETED;
    case ERROR_MORE_DATA:
        return STATUS_BUFFER_OVERFLOW;
    case ERROR_NO_MORE_ITEMS:
        return STATUS_NO_MORE_ENTRIES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return STATUS_INSUFFICIENT_RESOURCES;
    case ERROR_INVALID_PARAMETER:
        return STATUS_INVALID_PARAMETER;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS ReferenceKey(HANDLE handle, const char* routine, KeyObject** key)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, routine, "using the registry");
    PVOID object = nullptr;
    const NTSTATUS status = ObReferenceObjectByHandle(handle, 0, *CmKeyObjectType, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    *key = static_cast<KeyObject*>(object);
    // The mark belongs to this object, so a key opened separately by the same path does not carry
    // it. On this return the reference is already gone, and the pointer left in *key must not be
    // used.
    if ((*key)->deleted) {
        ObDereferenceObject(object);
        return STATUS_KEY_DELETED;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CopyRecord(const std::vector<UCHAR>& record, size_t fixedSize, PVOID buffer, ULONG length,
                    PULONG resultLength)
{
    if (record.size() > 0xFFFFFFFFu)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Reported before the buffer is checked, so a caller can pass length 0 and a null buffer to
    // learn the size needed.
    if (resultLength)
        *resultLength = static_cast<ULONG>(record.size());
    if (length < fixedSize)
        return STATUS_BUFFER_TOO_SMALL;
    if (!buffer)
        return STATUS_INVALID_PARAMETER;
    // For a 22-byte record with a fixed part of 16, a length of 10 has already been refused, 18
    // copies 18 bytes and reports overflow, and 22 copies all of it.
    const size_t copied = length < record.size() ? length : record.size();
    std::memcpy(buffer, record.data(), copied);
    return copied < record.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

} // namespace kzwdm

NTSTATUS NTAPI ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes)
{
    return OpenOrCreate("ZwOpenKey", keyHandle, desiredAccess, objectAttributes, false, 0, nullptr);
}

// The title index and class arguments are accepted and ignored.
NTSTATUS NTAPI ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes, ULONG,
                           PUNICODE_STRING, ULONG createOptions, PULONG disposition)
{
    return OpenOrCreate("ZwCreateKey", keyHandle, desiredAccess, objectAttributes, true, createOptions, disposition);
}

NTSTATUS KzWdmOpenKeyByPath(PCWSTR kernelPath, ACCESS_MASK desiredAccess, BOOLEAN create, PHANDLE keyHandle,
                            PULONG disposition)
{
    if (!kernelPath)
        return STATUS_INVALID_PARAMETER;
    // Only points at the caller's text, which is enough because OpenOrCreate has finished with it
    // on return.
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, kernelPath);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    return OpenOrCreate(create ? "ZwCreateKey" : "ZwOpenKey", keyHandle, desiredAccess, &attributes, create != FALSE,
                        0, disposition);
}

NTSTATUS NTAPI ZwDeleteKey(HANDLE keyHandle)
{
    kzwdm::KeyObject* key = nullptr;
    NTSTATUS status = kzwdm::ReferenceKey(keyHandle, "ZwDeleteKey", &key);
    if (!NT_SUCCESS(status))
        return status;
    ACCESS_MASK granted = 0;
    // ReferenceKey does not report the handle's rights, hence the second lookup. If it fails,
    // granted stays 0 and the deletion is denied below.
    PVOID again = kzwdm::ReferenceHandle(keyHandle, &granted);
    if (again)
        ObDereferenceObject(again);
    DWORD subKeys = 0;
    // An empty subPath is HKEY_LOCAL_MACHINE or HKEY_USERS itself, which must not be deleted.
    if (!(granted & DELETE) || key->subPath.empty()) {
        status = STATUS_ACCESS_DENIED;
    } else if (RegQueryInfoKeyW(key->key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
               subKeys > 0) {
        // Counting subkeys first gives this case a status of its own. If the count cannot be read,
        // the deletion is tried and its own error is reported.
        status = STATUS_CANNOT_DELETE;
    } else {
        status = kzwdm::StatusOfRegistryError(RegDeleteKeyW(key->root, key->subPath.c_str()));
        // The handle stays open and still has to be closed, but later calls that go through
        // ReferenceKey get STATUS_KEY_DELETED.
        if (NT_SUCCESS(status))
            key->deleted = true;
    }
    ObDereferenceObject(key);
    return status;
}

// Checks only that the handle names a live key; no flush is requested from the store.
NTSTATUS NTAPI ZwFlushKey(HANDLE keyHandle)
{
    kzwdm::KeyObject* key = nullptr;
    const NTSTATUS status = kzwdm::ReferenceKey(keyHandle, "ZwFlushKey", &key);
    if (NT_SUCCESS(status))
        ObDereferenceObject(key);
    return status;
}
