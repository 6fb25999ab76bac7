#include "KzRegistration.h"

#include <objbase.h>

#include <string>

#include "KzFactoryTemplate.h"
#include "KzModule.h"

namespace {

constexpr DWORD kModuleNameChars = MAX_PATH;
constexpr int kWideModuleNameChars = 2 * MAX_PATH;
constexpr int kClsidChars = 39;
constexpr DWORD kKeyNameChars = MAX_PATH;

// A Win32 error as the registration reports it.
HRESULT Win32Result(LONG error)
{
    return HRESULT_FROM_WIN32(error);
}

class CKeyCloser
{
public:
    CKeyCloser() = default;
    ~CKeyCloser()
    {
        if (m_hKey != nullptr)
            RegCloseKey(m_hKey);
    }
    CKeyCloser(const CKeyCloser&) = delete;
    CKeyCloser& operator=(const CKeyCloser&) = delete;
    HKEY* operator&() { return &m_hKey; }
    operator HKEY() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

// Sets a REG_SZ value; the byte length is twice the character count plus the terminator.
LONG SetString(HKEY key, LPCWSTR valueName, LPCWSTR text)
{
    if (text == nullptr)
        text = u"";
    const DWORD bytes = static_cast<DWORD>(std::char_traits<WCHAR>::length(text) * 2 + 2);
    return RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
}

// "CLSID\{...}", or an empty string when the identifier cannot be formatted.
std::u16string ClassKeyName(REFCLSID clsid)
{
    WCHAR text[kClsidChars + 1] = {};
    if (StringFromGUID2(clsid, text, kClsidChars) == 0)
        return {};
    return std::u16string(u"CLSID\\") + text;
}

// The path of this module, from the handle its entry point stored; the module that holds
// this code when the entry point has not run (a module opened without the loader).
HRESULT GetWideModulePath(WCHAR (&path)[kWideModuleNameChars])
{
    HMODULE module = KzGetModuleInstance();
    if (module == nullptr)
        module = KzModuleFromAddress(reinterpret_cast<const void*>(&KzRegisterAllClasses));

    CHAR narrow[kModuleNameChars] = {};
    const DWORD length = GetModuleFileNameA(module, narrow, kModuleNameChars);
    if (length == 0)
        return Win32Result(static_cast<LONG>(GetLastError()));
    // A truncated path would register a file that does not exist.
    if (length >= kModuleNameChars)
        return Win32Result(ERROR_INSUFFICIENT_BUFFER);
    if (MultiByteToWideChar(CP_ACP, 0, narrow, static_cast<int>(length) + 1, path, kWideModuleNameChars) == 0)
        return Win32Result(static_cast<LONG>(GetLastError()));
    return S_OK;
}

// The name of child index of key: ERROR_SUCCESS, ERROR_NO_MORE_ITEMS or another failure.
LONG EnumChild(HKEY key, DWORD index, WCHAR (&name)[kKeyNameChars + 1])
{
    DWORD chars = kKeyNameChars + 1;
    return RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
}

} // namespace

HRESULT KzRegisterAllClasses(bool registering)
{
    WCHAR modulePath[kWideModuleNameChars] = {};
    HRESULT hr = GetWideModulePath(modulePath);
    if (FAILED(hr))
        return hr;

    hr = S_OK;
    for (INT i = 0; i < g_cKzFactoryTemplates; ++i) {
        const SKzFactoryTemplate& entry = g_KzFactoryTemplates[i];
        if (registering) {
            if (entry.pfnRegister != nullptr) {
                hr = entry.pfnRegister(true, entry.pClsid);
                if (FAILED(hr))
                    break;
            }
            hr = KzRegisterClass(*entry.pClsid, entry.pszName, modulePath, u"Both", u"InprocServer32");
            if (FAILED(hr))
                break;
        } else {
            if (entry.pfnRegister != nullptr)
                entry.pfnRegister(false, entry.pClsid);
            hr = KzUnregisterClass(*entry.pClsid);
        }
    }
    return hr;
}

HRESULT KzRegisterClass(REFCLSID clsid, LPCWSTR name, LPCWSTR modulePath, LPCWSTR threadingModel,
                        LPCWSTR serverType)
{
    const std::u16string keyName = ClassKeyName(clsid);
    if (keyName.empty())
        return E_FAIL;

    CKeyCloser classKey;
    LONG error = RegCreateKeyW(HKEY_CLASSES_ROOT, keyName.c_str(), &classKey);
    if (error == ERROR_SUCCESS)
        error = SetString(classKey, nullptr, name);
    CKeyCloser serverKey;
    if (error == ERROR_SUCCESS)
        error = RegCreateKeyW(classKey, serverType, &serverKey);
    if (error == ERROR_SUCCESS)
        error = SetString(serverKey, nullptr, modulePath);
    if (error == ERROR_SUCCESS)
        error = SetString(serverKey, u"ThreadingModel", threadingModel);
    return error == ERROR_SUCCESS ? S_OK : Win32Result(error);
}

HRESULT KzUnregisterClass(REFCLSID clsid)
{
    const std::u16string keyName = ClassKeyName(clsid);
    if (!keyName.empty())
        KzDeleteKeyTree(HKEY_CLASSES_ROOT, keyName.c_str());
    return S_OK;
}

HRESULT KzDeleteKeyTree(HKEY parent, LPCWSTR subKey)
{
    if (subKey == nullptr || *subKey == 0)
        return E_FAIL;

    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, subKey, 0, MAXIMUM_ALLOWED, &key) != ERROR_SUCCESS)
        return S_OK;

    // Delete the child at the current index until none is left. A child that is still
    // there after its deletion (no rights, a name too long to enumerate) is stepped over,
    // so the walk always ends.
    DWORD index = 0;
    for (;;) {
        WCHAR child[kKeyNameChars + 1] = {};
        const LONG error = EnumChild(key, index, child);
        if (error == ERROR_MORE_DATA) {
            ++index;
            continue;
        }
        if (error != ERROR_SUCCESS)
            break;
        KzDeleteKeyTree(key, child);

        WCHAR now[kKeyNameChars + 1] = {};
        if (EnumChild(key, index, now) == ERROR_SUCCESS && lstrcmpiW(now, child) == 0)
            ++index;
    }

    RegCloseKey(key);
    RegDeleteKeyW(parent, subKey);
    return S_OK;
}
