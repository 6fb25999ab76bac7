/*
 * Gives the process a registry of its own for the lifetime of one object. The constructor saves
 * KZ_REGISTRY, copies the current registry to a temporary folder, registers both modules in the
 * copy and only then points the variable at it; the destructor undoes this. The environment is
 * shared by the whole process, so no other thread should be using it during these changes.
 */
#include "KzqStandInComponents.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <objbase.h>

namespace {

// The file the registry library opens without KZ_REGISTRY.
std::string DefaultRegistryPath()
{
    std::string base;
    // A relative XDG_DATA_HOME is ignored. With HOME=/home/u the base is /home/u/.local/share;
    // without HOME it is /tmp/.local/share.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.local/share";
    }
    return base + "/orlune/registry.db";
}

// A consistent copy of a registry file (also of one in write-ahead logging that others
// read meanwhile); a missing source gives an empty registry.
bool CopyRegistry(const std::string& source, const std::string& destination)
{
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    bool copied = true;
    if (sqlite3_open_v2(destination.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        copied = false;
    if (copied && std::filesystem::exists(source)) {
        if (sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            copied = false;
        } else {
            // Waits up to 5 s for a lock held by another process instead of failing at once.
            sqlite3_busy_timeout(from, 5000);
            sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
            // -1 copies all pages in one step; any result but SQLITE_DONE counts as a failed copy.
            copied = backup != nullptr && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
            if (backup)
                sqlite3_backup_finish(backup);
        }
    }
    // Closed on every path, as SQLite can hand out a handle even when opening fails; closing null
    // does nothing.
    sqlite3_close(from);
    sqlite3_close(to);
    return copied;
}

// KZ_REGISTRY set for the time of one registration.
class CRegistryScope
{
public:
    explicit CRegistryScope(const std::string& path)
    {
        if (const char* previous = std::getenv("KZ_REGISTRY")) {
            // Copied, since setenv may invalidate the pointer from getenv. The flag tells an empty
            // value from an unset one.
            m_previous = previous;
            m_bHadPrevious = true;
        }
        setenv("KZ_REGISTRY", path.c_str(), 1);
    }
    ~CRegistryScope()
    {
        if (m_bHadPrevious)
            setenv("KZ_REGISTRY", m_previous.c_str(), 1);
        else
            unsetenv("KZ_REGISTRY");
    }
    CRegistryScope(const CRegistryScope&) = delete;
    CRegistryScope& operator=(const CRegistryScope&) = delete;

private:
    std::string m_previous;
    bool m_bHadPrevious = false;
};

HRESULT LastErrorResult()
{
    const DWORD error = GetLastError();
    // Without the fallback, an error code of 0 would convert to S_OK and hide the failure.
    return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

HRESULT RegisterModule(const std::string& registryPath, const char* modulePath)
{
    // Declared first, so the variable names the target registry until after FreeLibrary.
    CRegistryScope scope(registryPath);
    SetLastError(ERROR_SUCCESS);
    HMODULE module = LoadLibraryA(modulePath);
    if (!module)
        return LastErrorResult();
    auto entry = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"));
    const HRESULT hr = entry ? entry() : LastErrorResult();
    FreeLibrary(module);
    return hr;
}

}  // namespace

HRESULT KzqRegisterStandInComponents(const std::string& registryPath)
{
    // If the second module fails, the first stays registered in the file.
    for (const char* module : {KZQ_STAND_IN_COMPONENTS_PATH, KZQ_HARDWARE_INFORMATION_PATH}) {
        const HRESULT hr = RegisterModule(registryPath, module);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

CKzqStandInRegistry::CKzqStandInRegistry()
    : m_bHadPrevious(false)
    , m_bLeaveApartment(false)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kzq-standins-XXXXXX";
    // Replaces the X's in place, so pattern then holds the real, unique folder name.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a folder for the stand-in registry");
    m_folder = pattern;
    m_path = m_folder + "/registry.db";
    const char* previous = std::getenv("KZ_REGISTRY");
    m_bHadPrevious = previous != nullptr;
    if (previous)
        m_previous = previous;
    // An empty KZ_REGISTRY selects the default file here, yet is restored as empty at the end.
    const std::string source = previous && *previous ? std::string(previous) : DefaultRegistryPath();
    if (!CopyRegistry(source, m_path)) {
        // A throwing constructor never runs its destructor, so the folder is removed by hand.
        std::filesystem::remove_all(m_folder);
        throw std::runtime_error("cannot copy the registry " + source);
    }
    const HRESULT hr = KzqRegisterStandInComponents(m_path);
    if (FAILED(hr)) {
        std::filesystem::remove_all(m_folder);
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        throw std::runtime_error(std::string("cannot register the stand-in components: error ") + code);
    }
    setenv("KZ_REGISTRY", m_path.c_str(), 1);
    // S_FALSE, for a thread already in this apartment, also needs its CoUninitialize; a failure
    // such as RPC_E_CHANGED_MODE must not get one.
    m_bLeaveApartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

CKzqStandInRegistry::~CKzqStandInRegistry()
{
    // Must run on the thread that built the object, as COM counts initialisations per thread.
    if (m_bLeaveApartment)
        CoUninitialize();
    if (m_bHadPrevious)
        setenv("KZ_REGISTRY", m_previous.c_str(), 1);
    else
        unsetenv("KZ_REGISTRY");
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}
