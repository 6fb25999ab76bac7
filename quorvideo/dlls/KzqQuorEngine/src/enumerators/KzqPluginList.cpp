/*
 * Registry and COM access behind the plug-in enumerators: open a list's key, read its class
 * identifiers, create a factory from each. The caller closes the key it gets from
 * KzqOpenPluginKey. Read failures in the list or the scaler setting come back as an empty list or
 * 0, not as an error.
 */
#include "enumerators/KzqPluginList.h"

#include <cstring>
#include <new>

#include <objbase.h>

namespace {

// The first read's buffer: 15 class identifiers.
constexpr DWORD kFirstReadBytes = 240;

}  // namespace

HRESULT KzqCreateInprocFactory(REFCLSID classId, REFIID iid, void** factory)
{
    return ::CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, iid, factory);
}

HRESULT KzqOpenPluginKey(const WCHAR* path, HKEY* key)
{
    *key = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, key,
                          nullptr) != ERROR_SUCCESS) {
        *key = nullptr;
        return E_FAIL;
    }
    return S_OK;
}

std::vector<CLSID> KzqReadClassList(HKEY key, const WCHAR* value)
{
    std::vector<BYTE> buffer(kFirstReadBytes);
    DWORD size = kFirstReadBytes;
    LONG status = ::RegQueryValueExW(key, value, nullptr, nullptr, buffer.data(), &size);
    // For a 300-byte value, size comes back as 300 and the buffer becomes (18 + 1) * 16 = 304
    // bytes; 18 identifiers result and 12 bytes are dropped. If the value outgrows the new buffer
    // between the reads, the list is empty.
    if (status == ERROR_MORE_DATA) {
        // Room for the value and one identifier more, in whole identifiers.
        buffer.assign((static_cast<size_t>(size) / sizeof(CLSID) + 1) * sizeof(CLSID), 0);
        size = static_cast<DWORD>(buffer.size());
        status = ::RegQueryValueExW(key, value, nullptr, nullptr, buffer.data(), &size);
    }
    std::vector<CLSID> classes;
    if (status != ERROR_SUCCESS || size > buffer.size())
        return classes;
    classes.resize(size / sizeof(CLSID));
    if (!classes.empty())
        std::memcpy(classes.data(), buffer.data(), classes.size() * sizeof(CLSID));
    return classes;
}

DWORD KzqReadSoftwareScalerEffect()
{
    HKEY key = nullptr;
    // Opens without creating, so asking for the setting never adds the key.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, KZQ_QUOR_SETTINGS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    DWORD setting = 0;
    DWORD size = sizeof setting;
    DWORD type = 0;
    // A value of another type or size counts as 0, even if the query already wrote into setting.
    if (::RegQueryValueExW(key, KZQ_SOFTWARE_SCALER_EFFECT, nullptr, &type, reinterpret_cast<BYTE*>(&setting),
                           &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof setting)
        setting = 0;
    ::RegCloseKey(key);
    return setting;
}
