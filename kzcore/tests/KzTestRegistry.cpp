/*
 * Helpers that look into and write HKEY_CLASSES_ROOT for registration tests. Each registry helper
 * opens its own key and closes it before returning, so no handle outlives a call. Failures come
 * back as false or nullopt, not as exceptions.
 */
#include "KzTestRegistry.h"

#include <objbase.h>

#include <vector>

std::u16string KzTestClassKey(REFCLSID clsid)
{
    // The braced GUID text is 38 characters plus a terminator, so 40 is enough.
    WCHAR text[40] = {};
    StringFromGUID2(clsid, text, 40);
    return std::u16string(u"CLSID\\") + text;
}

bool KzTestKeyExists(const std::u16string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::optional<std::u16string> KzTestReadString(const std::u16string& path, LPCWSTR valueName)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD bytes = 0;
    std::optional<std::u16string> result;
    if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ) {
        // The extra zeroed element keeps the text terminated even if the stored data has no
        // terminator: 6 bytes give 4 elements.
        std::vector<WCHAR> buffer(bytes / 2 + 1, 0);
        if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) ==
            ERROR_SUCCESS)
            result = std::u16string(buffer.data());
    }
    RegCloseKey(key);
    return result;
}

bool KzTestCreateKey(const std::u16string& path, const std::u16string& defaultValue)
{
    HKEY key = nullptr;
    if (RegCreateKeyW(HKEY_CLASSES_ROOT, path.c_str(), &key) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the terminator: "ab" is stored as 6.
    const LONG error = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(defaultValue.c_str()),
                                      static_cast<DWORD>(defaultValue.size() * 2 + 2));
    RegCloseKey(key);
    return error == ERROR_SUCCESS;
}

std::u16string KzTestProgramPath()
{
    CHAR path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return KzUtf8ToUtf16(std::string_view(path, length));
}
