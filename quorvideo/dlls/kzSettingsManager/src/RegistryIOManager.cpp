// The settings store on the registry.
#include "RegistryIOManager.h"

#include <IKzSettingsManager.h>
#include <array>
#include <cstring>
#include <new>
#include <vector>
#include <winreg.h>

namespace {

// Both paths end in a backslash, so KeyPath can append a folder directly.
constexpr char kSettingsRoot[] = "Software\\Orlune\\Video\\Settings\\";
constexpr char kOrluneKey[] = "Software\\Orlune\\";
constexpr char kForceKeyCreation[] = "ForceKeyCreation";
// A settings blob: the 16-byte identifier and the version byte before the payload.
constexpr size_t kBlobHeaderBytes = 17;
// Value names of wide texts: at most 256 wide characters.
constexpr int kWideNameChars = 256;
// The largest size a registry value can have.
constexpr size_t kMaxValueBytes = 0xFFFFFFFF;

using CWideName = std::array<WCHAR, kWideNameChars + 1>;

// A folder's key, open for one call.
class CSettingsKey
{
public:
    CSettingsKey() = default;
    ~CSettingsKey()
    {
        if (m_hKey)
            RegCloseKey(m_hKey);
    }
    // A copy would close the same key handle twice.
    CSettingsKey(const CSettingsKey&) = delete;
    CSettingsKey& operator=(const CSettingsKey&) = delete;

    // Opens the key, creating it (and its parents) when missing.
    bool Create(LPCSTR path, bool perUser, REGSAM access)
    {
        // A failed call leaves the handle null and the destructor then closes nothing. Call Create
        // or Open once per object, because a second success would overwrite the handle that the
        // destructor has to close.
        return RegCreateKeyExA(CRegistryIOManager::Hive(perUser), CRegistryIOManager::KeyPath(path).c_str(), 0,
                               nullptr, 0, access, nullptr, &m_hKey, nullptr) == ERROR_SUCCESS;
    }
    // Opens an existing key only.
    bool Open(LPCSTR path, bool perUser, REGSAM access)
    {
        return RegOpenKeyExA(CRegistryIOManager::Hive(perUser), CRegistryIOManager::KeyPath(path).c_str(), 0, access,
                             &m_hKey) == ERROR_SUCCESS;
    }
    HKEY Get() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

// Relies on the order of the type codes: keSmGuid is the last type with a fixed size, and the
// texts and settings objects follow it. A new fixed-size type has to go before them.
bool IsFixedSize(ESmValueType type)
{
    return type <= keSmGuid;
}

DWORD RegistryType(ESmValueType type)
{
    switch (type) {
    case keSmInt64:
    case keSmUInt64:
        return REG_QWORD;
    case keSmFloat:
    case keSmDouble:
    case keSmLongDouble:
    case keSmGuid:
    case keSmSetting:
        return REG_BINARY;
    case keSmString:
    case keSmWideString:
        return REG_SZ;
    // The types from bool to unsigned long, codes 0 to 6, share the DWORD form.
    default:
        return REG_DWORD;
    }
}

// The size of the caller's variable of a fixed-size type.
size_t VariableBytes(ESmValueType type)
{
    switch (type) {
    case keSmBool:
        return sizeof(bool);
    case keSmChar:
    case keSmUChar:
        return 1;
    case keSmShort:
    case keSmUShort:
        return 2;
    case keSmLong:
    case keSmULong:
    case keSmFloat:
        return 4;
    case keSmInt64:
    case keSmUInt64:
    case keSmDouble:
        return 8;
    case keSmLongDouble:
        // The size in memory depends on the platform, which is why the stored form is a double of
        // 8 bytes.
        return sizeof(long double);
    default:
        // Correct for GUIDs alone; callers test IsFixedSize first, so texts and settings objects
        // do not get here.
        return sizeof(GUID);
    }
}

// The stored size of a fixed-size type.
DWORD StoredBytes(ESmValueType type)
{
    switch (type) {
    case keSmInt64:
    case keSmUInt64:
    case keSmDouble:
    case keSmLongDouble:
        return 8;
    case keSmGuid:
        return 16;
    // The DWORD types and float.
    default:
        return 4;
    }
}

struct SStoredValue
{
    // Sixteen bytes hold the largest stored form, a GUID.
    BYTE bytes[16];
    DWORD size;
};

// The stored form of a variable of a fixed-size type.
SStoredValue Encode(ESmValueType type, const void* value)
{
    SStoredValue stored{};
    stored.size = StoredBytes(type);
    const BYTE* bytes = static_cast<const BYTE*>(value);
    DWORD dword = 0;
    switch (type) {
    case keSmBool:
        dword = bytes[0] != 0 ? 1 : 0;
        break;
    case keSmChar:
        // The sign is carried into the upper bytes: a char of -2 is stored as 0xFFFFFFFE, while an
        // unsigned char of 254 is stored as 0x000000FE.
        dword = static_cast<DWORD>(static_cast<LONG>(static_cast<signed char>(bytes[0])));
        break;
    case keSmUChar:
        dword = bytes[0];
        break;
    case keSmShort: {
        SHORT s;
        // The value arrives as an untyped address, and copying its bytes makes no demand on
        // alignment.
        std::memcpy(&s, value, sizeof s);
        dword = static_cast<DWORD>(static_cast<LONG>(s));
        break;
    }
    case keSmUShort: {
        USHORT s;
        std::memcpy(&s, value, sizeof s);
        dword = s;
        break;
    }
    case keSmLongDouble: {
        long double wide;
        std::memcpy(&wide, value, sizeof wide);
        // Precision and range beyond a double are lost here, so a long double read back can differ
        // from the one written.
        const double narrow = static_cast<double>(wide);
        std::memcpy(stored.bytes, &narrow, sizeof narrow);
        // Returns at once, because the common end below would overwrite the first four bytes with
        // the unused DWORD.
        return stored;
    }
    default:
        // For the remaining types the variable and the stored form have the same size, so the
        // bytes go over unchanged.
        std::memcpy(stored.bytes, value, stored.size);
        return stored;
    }
    std::memcpy(stored.bytes, &dword, sizeof dword);
    return stored;
}

// A stored fixed-size value into the caller's variable.
void Decode(ESmValueType type, const BYTE* stored, void* value)
{
    DWORD dword;
    // Each stored form has at least four bytes, so this read stays inside the value; types not
    // based on a DWORD ignore the result.
    std::memcpy(&dword, stored, sizeof dword);
    switch (type) {
    case keSmBool:
        *static_cast<bool*>(value) = dword != 0;
        break;
    case keSmChar:
    case keSmUChar:
        *static_cast<BYTE*>(value) = static_cast<BYTE>(dword & 0xFF);
        break;
    case keSmShort:
    case keSmUShort: {
        // Dropping the upper half suits both types: 0xFFFFFFFE becomes 0xFFFE, which is -2 as a
        // SHORT and 65534 as a USHORT.
        const USHORT low = static_cast<USHORT>(dword & 0xFFFF);
        std::memcpy(value, &low, sizeof low);
        break;
    }
    case keSmLongDouble: {
        double narrow;
        std::memcpy(&narrow, stored, sizeof narrow);
        const long double wide = narrow;
        std::memcpy(value, &wide, sizeof wide);
        break;
    }
    default:
        // The caller must have checked the stored size against StoredBytes, since no length is
        // passed in.
        std::memcpy(value, stored, StoredBytes(type));
        break;
    }
}

// Copies count characters of stored text into a buffer of capacity characters so that
// it ends terminated there: text with a terminator of its own is copied as it is, text
// without one gets one after it when there is room; false otherwise.
template <class Char>
bool CopyTerminated(const Char* text, size_t count, Char* buffer, size_t capacity)
{
    // A terminator anywhere in the text counts, not just one at its end.
    bool terminated = false;
    for (size_t i = 0; i < count && !terminated; ++i)
        terminated = text[i] == 0;
    // Unterminated text needs one character more than its length: "abc" stored as three characters
    // needs a capacity of 4, and so does "abc" stored with its terminator. Empty stored text
    // passes with a capacity of 1 and gives an empty string.
    if (count > capacity || (!terminated && count >= capacity))
        return false;
    // An empty vector may hand in a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (count)
        std::memcpy(buffer, text, count * sizeof(Char));
    if (!terminated)
        buffer[count] = 0;
    return true;
}

bool ToWideName(LPCSTR name, CWideName& wide)
{
    // The length of -1 makes the call convert the terminator too, so the array's 257 places hold
    // 256 characters and the end. A longer name makes the call return 0 and is refused, not cut.
    return MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), static_cast<int>(wide.size())) > 0;
}

bool FitsDword(size_t size)
{
    // The registry functions take sizes as a DWORD. Checking before the cast keeps a 64-bit size
    // such as 0x100000001 from being cut to 1.
    return size <= kMaxValueBytes;
}

// The blob of a settings object: identifier, version byte, payload.
bool Serialise(IKzSmSetting* object, std::vector<BYTE>& blob)
{
    GUID id{};
    UCHAR version = 0;
    size_t payload = 0;
    if (FAILED(object->GetSettingId(&id)) || FAILED(object->GetVersion(&version)) ||
        FAILED(object->GetDataSize(&payload)))
        return false;
    // Subtracting from the limit avoids the overflow that adding the header to a huge payload size
    // could cause.
    if (payload > kMaxValueBytes - kBlobHeaderBytes)
        return false;
    try {
        blob.assign(kBlobHeaderBytes + payload, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Bytes 0 to 15 hold the identifier, byte 16 the version, and the payload starts at byte 17.
    std::memcpy(blob.data(), &id, sizeof id);
    blob[16] = version;
    // WriteData gets an address and no size, so the object must write no more bytes than its
    // GetDataSize just reported.
    return SUCCEEDED(object->WriteData(blob.data() + kBlobHeaderBytes));
}

// Loads a blob into an object that carries the blob's identifier.
bool LoadBlob(IKzSmSetting* object, const std::vector<BYTE>& blob)
{
    // Checked here as well because ReadStored can return fewer bytes than the size query
    // announced.
    if (blob.size() < kBlobHeaderBytes)
        return false;
    GUID id{};
    // An object of another kind would misread the payload, so the identifiers must match before
    // ReadData is called.
    if (FAILED(object->GetSettingId(&id)) || std::memcmp(&id, blob.data(), sizeof id) != 0)
        return false;
    return SUCCEEDED(object->ReadData(blob.data() + kBlobHeaderBytes, blob.size() - kBlobHeaderBytes, blob[16]));
}

// Reads a value of size bytes, as a query just reported it, into data; false when it
// changed size in between.
template <class Query>
bool ReadStored(Query query, DWORD size, std::vector<BYTE>& data)
{
    try {
        data.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // There is nothing to fetch, and the empty result counts as a successful read.
    if (size == 0)
        return true;
    DWORD got = size;
    DWORD type = REG_NONE;
    // A value that has grown since the size query no longer fits, and the query fails with
    // ERROR_MORE_DATA.
    if (query(&type, data.data(), &got) != ERROR_SUCCESS)
        return false;
    // A value that has become shorter is accepted at its new length, so callers must look at the
    // size of data and not at the size they asked for.
    data.resize(got);
    return true;
}

bool GetFixed(HKEY key, LPCSTR name, ESmValueType type, void* value, size_t valueSize, const void* defaultValue,
              size_t defaultSize, bool writeDefault)
{
    // The size must be exactly that of the type's variable, since Decode writes that many bytes
    // without a further check.
    if (valueSize != VariableBytes(type))
        return false;
    BYTE data[16];
    DWORD storedType = REG_NONE;
    DWORD size = sizeof data;
    const LONG status = RegQueryValueExA(key, name, nullptr, &storedType, data, &size);
    if (status == ERROR_SUCCESS) {
        // Only the type's own registry type and size are read; a longer value is refused,
        // never cut to fit.
        if (storedType != RegistryType(type) || size != StoredBytes(type))
            return false;
        Decode(type, data, value);
        return true;
    }
    // ERROR_MORE_DATA: longer than any fixed-size type.
    if (status != ERROR_FILE_NOT_FOUND || !defaultValue || defaultSize != valueSize)
        return false;
    // The default is stored before the output is touched, so a failed write leaves the caller's
    // variable as it was.
    if (writeDefault) {
        const SStoredValue stored = Encode(type, defaultValue);
        if (RegSetValueExA(key, name, 0, RegistryType(type), stored.bytes, stored.size) != ERROR_SUCCESS)
            return false;
    }
    // The default is copied as it is and not through Encode and Decode, so a long double keeps its
    // full precision on this path.
    std::memcpy(value, defaultValue, valueSize);
    return true;
}

bool GetNarrowText(HKEY key, LPCSTR name, char* buffer, size_t bufferBytes, const char* defaultValue,
                   size_t defaultBytes, bool writeDefault)
{
    if (bufferBytes == 0)
        return false;
    DWORD storedType = REG_NONE;
    DWORD size = 0;
    // Without a data buffer the call reports the size alone, which allows the buffer check before
    // anything is read.
    const LONG status = RegQueryValueExA(key, name, nullptr, &storedType, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        if (size > bufferBytes)
            return false;
        std::vector<BYTE> data;
        const auto query = [&](LPDWORD type, LPBYTE bytes, LPDWORD got) {
            return RegQueryValueExA(key, name, nullptr, type, bytes, got);
        };
        return ReadStored(query, size, data) &&
               CopyTerminated(reinterpret_cast<const char*>(data.data()), data.size(), buffer, bufferBytes);
    }
    // The default's size counts its terminator, so 0 bytes is not even an empty text.
    if (status != ERROR_FILE_NOT_FOUND || !defaultValue || defaultBytes == 0 || !FitsDword(defaultBytes))
        return false;
    if (writeDefault && RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(defaultValue),
                                       static_cast<DWORD>(defaultBytes)) != ERROR_SUCCESS)
        return false;
    // A buffer that is too small fails the call; the default is never cut to fit.
    if (bufferBytes < defaultBytes)
        return false;
    std::memcpy(buffer, defaultValue, defaultBytes);
    return true;
}

bool GetWideText(HKEY key, LPCSTR name, WCHAR* buffer, size_t bufferBytes, const WCHAR* defaultValue,
                 size_t defaultBytes, bool writeDefault)
{
    // Rounds down to whole characters: a buffer of 7 bytes counts as 3 characters.
    const size_t capacity = bufferBytes / sizeof(WCHAR);
    CWideName wideName;
    if (capacity == 0 || !ToWideName(name, wideName))
        return false;
    DWORD storedType = REG_NONE;
    DWORD size = 0;
    const LONG status = RegQueryValueExW(key, wideName.data(), nullptr, &storedType, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        // An odd number of bytes is no wide text.
        if (size > capacity * sizeof(WCHAR) || size % sizeof(WCHAR) != 0)
            return false;
        std::vector<BYTE> data;
        const auto query = [&](LPDWORD type, LPBYTE bytes, LPDWORD got) {
            return RegQueryValueExW(key, wideName.data(), nullptr, type, bytes, got);
        };
        // The evenness is tested again because the second query may have returned another length
        // than the first.
        if (!ReadStored(query, size, data) || data.size() % sizeof(WCHAR) != 0)
            return false;
        // The bytes go into real WCHAR storage, so the text is not read through a pointer cast
        // from the byte vector.
        std::vector<WCHAR> text(data.size() / sizeof(WCHAR));
        if (!text.empty())
            std::memcpy(text.data(), data.data(), data.size());
        return CopyTerminated(text.data(), text.size(), buffer, capacity);
    }
    if (status != ERROR_FILE_NOT_FOUND || !defaultValue || defaultBytes < sizeof(WCHAR) ||
        defaultBytes % sizeof(WCHAR) != 0 || !FitsDword(defaultBytes))
        return false;
    if (writeDefault && RegSetValueExW(key, wideName.data(), 0, REG_SZ, reinterpret_cast<const BYTE*>(defaultValue),
                                       static_cast<DWORD>(defaultBytes)) != ERROR_SUCCESS)
        return false;
    if (capacity * sizeof(WCHAR) < defaultBytes)
        return false;
    std::memcpy(buffer, defaultValue, defaultBytes);
    return true;
}

bool GetSettingObject(HKEY key, LPCSTR name, IKzSmSetting* object, IKzSmSetting* defaultObject, bool writeDefault)
{
    DWORD storedType = REG_NONE;
    DWORD size = 0;
    const LONG status = RegQueryValueExA(key, name, nullptr, &storedType, nullptr, &size);
    std::vector<BYTE> blob;
    if (status == ERROR_SUCCESS) {
        // A blob shorter than its header carries no identifier and no version.
        if (storedType != REG_BINARY || size < kBlobHeaderBytes)
            return false;
        const auto query = [&](LPDWORD type, LPBYTE bytes, LPDWORD got) {
            return RegQueryValueExA(key, name, nullptr, type, bytes, got);
        };
        return ReadStored(query, size, blob) && LoadBlob(object, blob);
    }
    // The default is serialised even when it will not be stored, because the blob is also what
    // carries its state into the output object.
    if (status != ERROR_FILE_NOT_FOUND || !defaultObject || !Serialise(defaultObject, blob))
        return false;
    if (writeDefault && RegSetValueExA(key, name, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())) !=
                            ERROR_SUCCESS)
        return false;
    // The object loads the default exactly as it would load a stored value, so a default object
    // with another identifier is refused here too.
    return LoadBlob(object, blob);
}

bool ReadForceKeyCreation()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOrluneKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = REG_NONE;
    const LONG status = RegQueryValueExA(key, kForceKeyCreation, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // The switch is on for a four-byte value of exactly 1. A missing key, a missing value, another
    // size or another number leaves it off.
    return status == ERROR_SUCCESS && size == sizeof value && value == 1;
}

} // namespace

// Read once, when the store is constructed; a later change of the registry value does not reach
// this object.
CRegistryIOManager::CRegistryIOManager() : m_bForceKeyCreation(ReadForceKeyCreation()) {}

CRegistryIOManager::~CRegistryIOManager() = default;

std::string CRegistryIOManager::KeyPath(LPCSTR path)
{
    // A null path gives the settings root itself.
    return std::string(kSettingsRoot) + (path ? path : "");
}

bool CRegistryIOManager::GetValueSize(LPCSTR path, LPCSTR name, size_t* size, bool perUser)
{
    if (!size)
        return false;
    *size = 0;
    CSettingsKey key;
    // Opens without creating, so asking for a size leaves no new folder behind.
    if (!path || !name || !key.Open(path, perUser, KEY_QUERY_VALUE))
        return false;
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    if (RegQueryValueExA(key.Get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS)
        return false;
    *size = static_cast<size_t>(bytes) + (type == REG_MULTI_SZ ? 1 : 0);
    return true;
}

bool CRegistryIOManager::GetValue(LPCSTR path, LPCSTR name, ESmValueType type, void* value, size_t valueSize,
                                  const void* defaultValue, size_t defaultSize, bool perUser, bool writeBack)
{
    // The range check comes first because the code below treats a type it does not name as a
    // settings object and would use the address as an interface pointer.
    if (!path || !name || !value || type >= kSmValueTypeCount)
        return false;
    CSettingsKey key;
    // Reading creates a missing folder too. An absent folder then looks like an absent value and
    // leads to the default, and the default can be written through the same key, which is why
    // write access is requested.
    if (!key.Create(path, perUser, KEY_QUERY_VALUE | KEY_SET_VALUE))
        return false;
    // Both must agree: the caller's permission for this read and the machine-wide switch.
    const bool writeDefault = writeBack && m_bForceKeyCreation;
    if (IsFixedSize(type))
        return GetFixed(key.Get(), name, type, value, valueSize, defaultValue, defaultSize, writeDefault);
    switch (type) {
    case keSmString:
        return GetNarrowText(key.Get(), name, static_cast<char*>(value), valueSize,
                             static_cast<const char*>(defaultValue), defaultSize, writeDefault);
    case keSmWideString:
        return GetWideText(key.Get(), name, static_cast<WCHAR*>(value), valueSize,
                           static_cast<const WCHAR*>(defaultValue), defaultSize, writeDefault);
    default:
        // The interface's methods are not const, so constness has to be cast away before the
        // default can be serialised.
        return GetSettingObject(key.Get(), name, static_cast<IKzSmSetting*>(value),
                                static_cast<IKzSmSetting*>(const_cast<void*>(defaultValue)), writeDefault);
    }
}

bool CRegistryIOManager::SetValue(LPCSTR path, LPCSTR name, ESmValueType type, const void* value, size_t valueSize,
                                  bool perUser)
{
    if (!path || !name || !value || type >= kSmValueTypeCount)
        return false;
    CSettingsKey key;
    if (!key.Create(path, perUser, KEY_SET_VALUE))
        return false;
    if (IsFixedSize(type)) {
        // Encode reads as many bytes as the type's variable has, so another size is refused before
        // the value is touched.
        if (valueSize != VariableBytes(type))
            return false;
        const SStoredValue stored = Encode(type, value);
        return RegSetValueExA(key.Get(), name, 0, RegistryType(type), stored.bytes, stored.size) == ERROR_SUCCESS;
    }
    if (type == keSmSetting) {
        std::vector<BYTE> blob;
        // The settings object is asked for its own size while it is serialised, so valueSize plays
        // no part.
        return Serialise(static_cast<IKzSmSetting*>(const_cast<void*>(value)), blob) &&
               RegSetValueExA(key.Get(), name, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())) ==
                   ERROR_SUCCESS;
    }
    if (!FitsDword(valueSize))
        return false;
    if (type == keSmString)
        return RegSetValueExA(key.Get(), name, 0, REG_SZ, static_cast<const BYTE*>(value),
                              static_cast<DWORD>(valueSize)) == ERROR_SUCCESS;
    // Just the wide text is left at this point. Its name is converted as in GetWideText, so
    // writing and reading address the same value.
    CWideName wideName;
    return ToWideName(name, wideName) &&
           RegSetValueExW(key.Get(), wideName.data(), 0, REG_SZ, static_cast<const BYTE*>(value),
                          static_cast<DWORD>(valueSize)) == ERROR_SUCCESS;
}
