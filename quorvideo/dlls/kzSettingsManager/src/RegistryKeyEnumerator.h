// The sub-folders of one settings folder, read from the registry one index at a time.
#pragma once

#include <IKzSettingsManager.h>

#include "KzUnknown.h"

class CRegistryKeyEnumerator : public IKzFolderEnumerator, public CKzLightUnknown
{
public:
    // Opens the folder's key for sub-key enumeration in the hive, creating it when
    // missing; a folder that cannot be opened gives an enumerator whose methods answer
    // KZ_E_NOT_INITIALIZED. Born with one reference, the creator's.
    CRegistryKeyEnumerator(HKEY hive, LPCSTR path);
    ~CRegistryKeyEnumerator() override;

    KZ_DECLARE_IUNKNOWN

    // Fills up to count names from the current index on. S_OK when names were filled or
    // the last read succeeded, KZ_E_END_OF_ENUM when the list was exhausted before any
    // name, KZ_E_FAIL after another registry error.
    STDMETHODIMP Next(UINT count, std::string* names, UINT* fetched) override;
    STDMETHODIMP Skip(UINT count) override;
    STDMETHODIMP Reset() override;

private:
    HKEY m_hKey;
    bool m_bOpened;
    DWORD m_dwIndex;
};
