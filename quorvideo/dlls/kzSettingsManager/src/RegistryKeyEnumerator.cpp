// The sub-folders of one settings folder.
#include "RegistryKeyEnumerator.h"

#include <vector>
#include <winreg.h>

#include "KzResultCodes.h"
#include "RegistryIOManager.h"

namespace {

// Name buffers start at 64 characters and double while a name does not fit, up to the
// longest name a key can have.
constexpr DWORD kFirstNameChars = 64;
// Doubling from 64 gives 128, 256, 512 and 1024, so a name is tried at most five times before
// ERROR_MORE_DATA counts as a failure.
constexpr DWORD kLastNameChars = 1024;

} // namespace

CRegistryKeyEnumerator::CRegistryKeyEnumerator(HKEY hive, LPCSTR path)
    : CKzLightUnknown(u"OrluneVideo - CRegistryKeyEnumerator", nullptr), m_hKey(nullptr), m_bOpened(false),
      m_dwIndex(0)
{
    m_bOpened = RegCreateKeyExA(hive, CRegistryIOManager::KeyPath(path).c_str(), 0, nullptr, 0,
                                KEY_ENUMERATE_SUB_KEYS, nullptr, &m_hKey, nullptr) == ERROR_SUCCESS;
    if (!m_bOpened)
        m_hKey = nullptr;
}

CRegistryKeyEnumerator::~CRegistryKeyEnumerator()
{
    if (m_hKey)
        RegCloseKey(m_hKey);
}

STDMETHODIMP CRegistryKeyEnumerator::Next(UINT count, std::string* names, UINT* fetched)
{
    if (fetched)
        *fetched = 0;
    if (!m_bOpened)
        return KZ_E_NOT_INITIALIZED;
    if (count > 0 && !names)
        return KZ_E_INVALID_PARAMETER;
    UINT filled = 0;
    LONG status = ERROR_SUCCESS;
    while (filled < count) {
        std::vector<char> name(kFirstNameChars);
        for (;;) {
            // The registry call overwrites length, so each retry must set it again to the full
            // buffer size.
            DWORD length = static_cast<DWORD>(name.size());
            status = RegEnumKeyExA(m_hKey, m_dwIndex, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
            // On success length leaves out the terminating null, so the string takes exactly the
            // characters of the name.
            if (status == ERROR_SUCCESS)
                names[filled++].assign(name.data(), length);
            if (status != ERROR_MORE_DATA || name.size() >= kLastNameChars)
                break;
            name.resize(name.size() * 2);
        }
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        // A name that failed to read is stepped over too, so the next call goes on behind it. The
        // end of the list leaves the index where it is.
        ++m_dwIndex;
        if (status != ERROR_SUCCESS)
            break;
    }
    if (fetched)
        *fetched = filled;
    if (status == ERROR_SUCCESS)
        return S_OK;
    // With three sub-folders and a count of 2, the calls give two names, then one name with S_OK,
    // then KZ_E_END_OF_ENUM.
    if (status == ERROR_NO_MORE_ITEMS)
        return filled > 0 ? S_OK : KZ_E_END_OF_ENUM;
    return KZ_E_FAIL;
}

STDMETHODIMP CRegistryKeyEnumerator::Skip(UINT count)
{
    if (!m_bOpened)
        return KZ_E_NOT_INITIALIZED;
    // The index is not compared with the number of sub-keys; a skip past the end shows up in the
    // following Next.
    m_dwIndex += count;
    return S_OK;
}

STDMETHODIMP CRegistryKeyEnumerator::Reset()
{
    if (!m_bOpened)
        return KZ_E_NOT_INITIALIZED;
    m_dwIndex = 0;
    return S_OK;
}
