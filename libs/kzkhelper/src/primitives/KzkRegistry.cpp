// Registry keys and typed values over the Zw registry routines.
#include "KzkRegistry.h"

#include <cstring>

#include "KzkString.h"

namespace {

// Wraps one registry key handle and, on top of it, typed values addressed by 8-bit names. Every
// way of opening ends in OpenKey or AttachHandle, which set the m_handle and m_open pair that
// other calls test before they use the handle. Narrow names are widened on the stack, made into
// counted strings here and passed to the Zw routines. String and binary reads go through
// QueryValue, which returns a pool block that its caller must free. A key has to be open before
// values are read or written, and the destructor closes it.
void InitString(UNICODE_STRING* string, PCWSTR text)
{
    // The limit of 32767 characters keeps the byte length at 65534 or less, so it fits the USHORT
    // fields; null text gives length 0. The result borrows the text, which must outlive it.
    ULONG length = KzkWideLength(text, UNICODE_STRING_MAX_CHARS);
    string->Buffer = const_cast<PWSTR>(text);
    string->Length = static_cast<USHORT>(length * sizeof(WCHAR));
    string->MaximumLength = string->Length;
}

// Value names: 8-bit text of at most 255 characters, converted to a wide name.
struct SKzkValueName {
    // Room for 255 characters and the terminator; a longer name is cut to 255, and a null name
    // becomes an empty one.
    WCHAR text[256];
    explicit SKzkValueName(const char* name) { KzkNarrowToWide(name, text, 255); }
};

} // namespace

CKzkRegistryKey::~CKzkRegistryKey()
{
    Close();
}

void CKzkRegistryKey::Close()
{
    if (m_open) {
        ZwClose(m_handle);
        m_handle = nullptr;
        m_open = 0;
    }
}

// Takes ownership of the handle. Whatever was open is closed first so its handle does not leak; a
// null handle leaves the key closed.
void CKzkRegistryKey::AttachHandle(HANDLE handle)
{
    Close();
    m_handle = handle;
    m_open = handle != nullptr ? 1 : 0;
}

// Shared by Open, OpenRead and Create. An object that is already open is refused, so a handle is
// never overwritten, and a parent must itself be open because the path is then resolved relative
// to its handle. The members change only when the Zw call succeeds.
bool CKzkRegistryKey::OpenKey(PCWSTR path, CKzkRegistryKey* parent, ACCESS_MASK access, bool create)
{
    if (m_open || path == nullptr)
        return false;
    if (parent != nullptr && !parent->m_open)
        return false;
    UNICODE_STRING name;
    InitString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               parent != nullptr ? parent->m_handle : nullptr, nullptr);
    HANDLE handle = nullptr;
    NTSTATUS status;
    if (create) {
        ULONG disposition = 0;
        // An existing key is opened rather than refused, so Create also succeeds on a key that is
        // already there; the disposition is not reported.
        status = ZwCreateKey(&handle, access, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition);
    } else {
        status = ZwOpenKey(&handle, access, &attributes);
    }
    if (NT_SUCCESS(status)) {
        m_handle = handle;
        m_open = 1;
    }
    return m_open != 0;
}

bool CKzkRegistryKey::Open(PCWSTR path, CKzkRegistryKey* parent)
{
    return OpenKey(path, parent, KEY_ALL_ACCESS, false);
}

bool CKzkRegistryKey::OpenRead(PCWSTR path, CKzkRegistryKey* parent)
{
    return OpenKey(path, parent, KEY_READ, false);
}

bool CKzkRegistryKey::Create(PCWSTR path, CKzkRegistryKey* parent)
{
    return OpenKey(path, parent, KEY_ALL_ACCESS, true);
}

bool CKzkRegistryKey::Delete()
{
    if (!m_open)
        return false;
    if (!NT_SUCCESS(ZwDeleteKey(m_handle)))
        return false;
    // The system removes a deleted key when its last handle is closed, so the handle is given up
    // at once. If the deletion fails, the key stays open.
    Close();
    return true;
}

bool CKzkRegistryKey::QueryDword(PCWSTR name, ULONG* value)
{
    if (!m_open || name == nullptr)
        return false;
    UNICODE_STRING valueName;
    InitString(&valueName, name);
    // The header before the data takes 12 bytes and a DWORD 4, so 16 are needed and 20 suffice. A
    // value with more than 8 data bytes does not fit, and the query fails.
    alignas(8) UCHAR buffer[20];
    ULONG resultLength = 0;
    NTSTATUS status =
        ZwQueryValueKey(m_handle, &valueName, KeyValuePartialInformation, buffer, sizeof(buffer), &resultLength);
    if (!NT_SUCCESS(status))
        return false;
    auto* information = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    if (information->Type != REG_DWORD || information->DataLength != 4)
        return false;
    // A null pointer turns the call into a test that a DWORD of this name exists.
    if (value != nullptr)
        std::memcpy(value, information->Data, 4);
    return true;
}

// Asks for the size with an empty buffer, then reads into a paged block of that size. Null means
// failure; otherwise the caller frees the block with KzkFreePool. If the value grows between the
// two queries, the second one fails and the block is freed here.
PKEY_VALUE_PARTIAL_INFORMATION CKzkRegistryKey::QueryValue(PCWSTR name)
{
    if (!m_open || name == nullptr)
        return nullptr;
    UNICODE_STRING valueName;
    InitString(&valueName, name);
    ULONG size = 0;
    NTSTATUS status = ZwQueryValueKey(m_handle, &valueName, KeyValuePartialInformation, nullptr, 0, &size);
    if (status != STATUS_BUFFER_TOO_SMALL || size < offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data))
        return nullptr;
    auto* information = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(KzkAllocatePagedPool(size));
    if (information == nullptr)
        return nullptr;
    ULONG resultLength = 0;
    status = ZwQueryValueKey(m_handle, &valueName, KeyValuePartialInformation, information, size, &resultLength);
    // The data length is checked against what was read before anyone uses it.
    if (!NT_SUCCESS(status) ||
        information->DataLength > size - offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data)) {
        KzkFreePool(information);
        return nullptr;
    }
    return information;
}

// Capacity counts wide characters including the terminator. With capacity 4, the six bytes of an
// unterminated "abc" get a terminator at index 3, while eight bytes of "abcd" leave no room for
// one and give false. After false the text may lack a terminator, so callers must not use it.
bool CKzkRegistryKey::QueryString(PCWSTR name, WCHAR* text, ULONG capacity)
{
    if (text == nullptr || capacity == 0)
        return false;
    PKEY_VALUE_PARTIAL_INFORMATION information = QueryValue(name);
    if (information == nullptr)
        return false;
    bool result = false;
    ULONG length = information->DataLength;
    if (information->Type == REG_SZ && length <= 2 * capacity) {
        ULONG characters = length / sizeof(WCHAR);
        std::memcpy(text, information->Data, characters * sizeof(WCHAR));
        // A value stored without its terminator gets one when there is room.
        if (characters == 0 || text[characters - 1] != 0) {
            if (characters < capacity) {
                text[characters] = 0;
                result = true;
            }
        } else {
            result = true;
        }
    }
    KzkFreePool(information);
    return result;
}

// Without a subkey this opens the device's own key, and a repeated call simply succeeds. With a
// subkey the object must still be closed, and the subkey is created if absent.
bool CKzkRegistryValues::Open(PDEVICE_OBJECT device, const char* subkey)
{
    if (device == nullptr)
        return false;
    if (subkey == nullptr) {
        if (m_open)
            return true;
        HANDLE handle = nullptr;
        if (!NT_SUCCESS(IoOpenDeviceRegistryKey(device, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &handle)))
            return false;
        AttachHandle(handle);
        return true;
    }
    if (m_open)
        return false;
    // Only needed as the parent during Create; its destructor closes the device key on return,
    // while the subkey's handle stays valid by itself.
    CKzkRegistryKey deviceKey;
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(device, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &handle)))
        return false;
    deviceKey.AttachHandle(handle);
    WCHAR wideSubkey[256];
    KzkNarrowToWide(subkey, wideSubkey, 255);
    return CKzkRegistryKey::Create(wideSubkey, &deviceKey);
}

void CKzkRegistryValues::Close()
{
    CKzkRegistryKey::Close();
}

bool CKzkRegistryValues::ReadDword(const char* name, ULONG* value)
{
    SKzkValueName valueName(name);
    return QueryDword(valueName.text, value);
}

bool CKzkRegistryValues::WriteDword(const char* name, ULONG value)
{
    if (!m_open)
        return false;
    SKzkValueName wide(name);
    UNICODE_STRING valueName;
    InitString(&valueName, wide.text);
    return NT_SUCCESS(ZwSetValueKey(m_handle, &valueName, 0, REG_DWORD, &value, sizeof(value)));
}

// Capacity leaves out the terminator, so the caller's buffer needs capacity + 1 bytes, with
// capacity capped at 256. A longer value fails instead of being cut: for capacity 10, ten
// characters and a terminator take 22 bytes and fit the 11 wide characters allowed, but eleven do
// not.
bool CKzkRegistryValues::ReadString(const char* name, char* text, ULONG capacity)
{
    if (text == nullptr)
        return false;
    if (capacity > 256)
        capacity = 256;
    SKzkValueName valueName(name);
    WCHAR wide[257];
    wide[0] = 0;
    bool result = m_open && QueryString(valueName.text, wide, capacity + 1 <= 257 ? capacity + 1 : 257);
    if (!result)
        wide[0] = 0;
    // The conversion runs in every case: a failed read leaves an empty text.
    KzkWideToNarrow(wide, 256, text, capacity);
    return result;
}

bool CKzkRegistryValues::WriteString(const char* name, const char* text)
{
    if (!m_open)
        return false;
    SKzkValueName wideName(name);
    UNICODE_STRING valueName;
    InitString(&valueName, wideName.text);
    WCHAR wide[257];
    ULONG length = KzkNarrowToWide(text, wide, 256);
    // The stored size includes the terminator: "abc" is written as 8 bytes, and null text as the 2
    // bytes of an empty string.
    return NT_SUCCESS(
        ZwSetValueKey(m_handle, &valueName, 0, REG_SZ, wide, static_cast<ULONG>((length + 1) * sizeof(WCHAR))));
}

// On entry length holds the buffer's size, on return the value's size. A null or too small buffer
// gives false but still reports the size needed; a missing value or another type reports 0.
bool CKzkRegistryValues::ReadBinary(const char* name, void* buffer, ULONG* length)
{
    if (length == nullptr)
        return false;
    SKzkValueName valueName(name);
    PKEY_VALUE_PARTIAL_INFORMATION information = QueryValue(valueName.text);
    if (information == nullptr || information->Type != REG_BINARY) {
        KzkFreePool(information);
        *length = 0;
        return false;
    }
    bool result = false;
    if (buffer != nullptr && *length >= information->DataLength) {
        std::memcpy(buffer, information->Data, information->DataLength);
        result = true;
    }
    *length = information->DataLength;
    KzkFreePool(information);
    return result;
}

bool CKzkRegistryValues::WriteBinary(const char* name, const void* data, ULONG length)
{
    if (!m_open || (data == nullptr && length != 0))
        return false;
    SKzkValueName wideName(name);
    UNICODE_STRING valueName;
    InitString(&valueName, wideName.text);
    return NT_SUCCESS(ZwSetValueKey(m_handle, &valueName, 0, REG_BINARY, const_cast<void*>(data), length));
}
