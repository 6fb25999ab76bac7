// The settings store on the registry: key "Software\Orlune\Video\Settings\" followed by
// the folder path, in HKEY_CURRENT_USER (per-user flag set) or HKEY_LOCAL_MACHINE. Every
// call opens and closes its own key, so calls from any thread run side by side.
#pragma once

#include <string>
#include <winreg.h>

#include "IOManager.h"

class CRegistryIOManager : public CIOManager
{
public:
    // Reads ForceKeyCreation once: on only when HKEY_LOCAL_MACHINE "Software\Orlune\"
    // holds the 4-byte value "ForceKeyCreation" equal to 1.
    CRegistryIOManager();
    ~CRegistryIOManager() override;
    CRegistryIOManager(const CRegistryIOManager&) = delete;
    CRegistryIOManager& operator=(const CRegistryIOManager&) = delete;

    bool GetValueSize(LPCSTR path, LPCSTR name, size_t* size, bool perUser) override;
    // A stored value must have the type's registry type and exactly its size (a text read
    // takes any stored type that fits the buffer); a text always comes back terminated
    // inside the buffer; a settings blob must carry the object's identifier.
    bool GetValue(LPCSTR path, LPCSTR name, ESmValueType type, void* value, size_t valueSize,
                  const void* defaultValue, size_t defaultSize, bool perUser, bool writeBack) override;
    bool SetValue(LPCSTR path, LPCSTR name, ESmValueType type, const void* value, size_t valueSize,
                  bool perUser) override;

    // The key of a folder: the settings root with the path appended unchanged.
    static std::string KeyPath(LPCSTR path);
    static HKEY Hive(bool perUser) { return perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

private:
    bool m_bForceKeyCreation;
};
