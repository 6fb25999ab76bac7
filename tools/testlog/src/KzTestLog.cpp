/*
 * Runs code against a private registry file by pointing the KZ_REGISTRY environment variable at
 * it, first to call modules' registration entries and later to have the manager singletons built
 * there. A registry object registers the capturing module as it is constructed; a capture on that
 * registry then drops the old singletons, switches the variable and enters COM, and its destructor
 * undoes this. Lines are read by asking the current log manager for its inspector and copying the
 * records one at a time. The variable belongs to the whole process, so scopes that change it must
 * nest, the last one made ending first.
 */
#include "KzTestLog.h"

#include <KzManagerSingleton.h>
#include <cstdio>
#include <cstdlib>
#include <objbase.h>
#include <stdexcept>
#include <windows.h>
#include <winreg.h>

// The process's registry file for the life of the object: KZ_REGISTRY names the given
// file, then what it named before (or nothing).
class CKzTestRegistryFileScope
{
public:
    explicit CKzTestRegistryFileScope(const std::string& path)
    {
        // The old value is copied because setenv may invalidate the pointer getenv returned. A
        // null m_previous means the variable was not set, which the destructor restores with
        // unsetenv; a variable set to an empty text comes back as empty.
        if (const char* previous = std::getenv("KZ_REGISTRY"))
            m_previous = std::make_unique<std::string>(previous);
        setenv("KZ_REGISTRY", path.c_str(), 1);
    }
    ~CKzTestRegistryFileScope()
    {
        if (m_previous)
            setenv("KZ_REGISTRY", m_previous->c_str(), 1);
        else
            unsetenv("KZ_REGISTRY");
    }
    CKzTestRegistryFileScope(const CKzTestRegistryFileScope&) = delete;
    CKzTestRegistryFileScope& operator=(const CKzTestRegistryFileScope&) = delete;

private:
    std::unique_ptr<std::string> m_previous;
};

namespace {

HRESULT LastErrorResult()
{
    // Must run before another call can change the thread's last error. A failure that left
    // ERROR_SUCCESS still becomes a failing result, E_FAIL.
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// Deletes parent\name with every subkey; ERROR_SUCCESS also when it does not exist.
LONG DeleteTree(HKEY parent, const std::u16string& name)
{
    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (error == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (error != ERROR_SUCCESS)
        return error;
    // RegDeleteKeyW refuses a key that has subkeys, so the children go first. The index stays 0
    // because each deletion moves the next child to the front; a child that cannot be deleted must
    // end the loop, or it would be found again forever.
    for (;;) {
        WCHAR child[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        error = DeleteTree(key, std::u16string(child, length));
        if (error != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(key);
    return error != ERROR_SUCCESS ? error : RegDeleteKeyW(parent, name.c_str());
}

} // namespace

const char* KzTestLogManagerPath()
{
    return KZ_TEST_LOG_MANAGER_PATH;
}

// --- CKzTestLogRegistry ---

CKzTestLogRegistry::CKzTestLogRegistry() : m_path(m_dir.File("registry.db"))
{
    const HRESULT hr = Register(KzTestLogManagerPath());
    if (FAILED(hr)) {
        // The code takes 11 characters with its terminator, for example 0x80004005.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        throw std::runtime_error("cannot register the capturing log manager " + std::string(KzTestLogManagerPath()) +
                                 ": error " + code);
    }
}

HRESULT CKzTestLogRegistry::CallServerEntry(const std::string& modulePath, const char* entryName) const
{
    CKzTestRegistryFileScope scope(m_path);
    // Clears an older error, so that LastErrorResult reports only what the calls below set.
    SetLastError(ERROR_SUCCESS);
    HMODULE module = LoadLibraryA(modulePath.c_str());
    if (!module)
        return LastErrorResult();
    auto entry = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, entryName));
    // The error is read before FreeLibrary can replace it. The scope ends after the unload, so the
    // module sees this registry until it is gone.
    const HRESULT hr = entry ? entry() : LastErrorResult();
    FreeLibrary(module);
    return hr;
}

HRESULT CKzTestLogRegistry::Register(const std::string& modulePath) const
{
    return CallServerEntry(modulePath, "DllRegisterServer");
}

HRESULT CKzTestLogRegistry::Unregister(const std::string& modulePath) const
{
    return CallServerEntry(modulePath, "DllUnregisterServer");
}

HRESULT CKzTestLogRegistry::RemoveClass(REFCLSID clsid) const
{
    // A GUID in braces takes 38 characters and a terminator, 39 in all.
    WCHAR text[40] = {};
    if (StringFromGUID2(clsid, text, 40) == 0)
        return E_INVALIDARG;
    CKzTestRegistryFileScope scope(m_path);
    // DeleteTree counts a missing key as deleted, so removing a class twice gives S_OK both times.
    const LONG error = DeleteTree(HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + text);
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

// --- CKzTestLogCapture ---

CKzTestLogCapture::CKzTestLogCapture(const CKzTestLogRegistry& registry)
{
    // Singletons built on another registry would keep their managers.
    CKzManagerSingletonDestroyer::UnRegisterDestruction();
    // Set before anything can call GetInstance again, because the next singletons take their
    // managers from the registry named at that moment.
    m_registryFile = std::make_unique<CKzTestRegistryFileScope>(registry.Path());
    // S_FALSE, for a thread already in this kind of apartment, also counts as success and needs
    // its own CoUninitialize. In a single-threaded apartment the call fails and the flag stays
    // false.
    m_leaveApartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

CKzTestLogCapture::~CKzTestLogCapture()
{
    // The managers are released while the apartment and the test's registry are still in place.
    CKzManagerSingletonDestroyer::UnRegisterDestruction();
    if (m_leaveApartment)
        CoUninitialize();
    // The previous registry comes back with m_registryFile.
}

IKzTestLogInspector* CKzTestLogCapture::Inspector() const
{
    CKzInternalManagerSingleton* singleton = CKzInternalManagerSingleton::GetInstance();
    IKzLogManager* logManager = singleton ? singleton->GetIKzLogManager() : nullptr;
    if (!logManager)
        return nullptr;
    IKzTestLogInspector* inspector = nullptr;
    // A log manager of another class does not know this interface, which gives the null result.
    if (FAILED(logManager->QueryInterface(IID_IKzTestLogInspector, reinterpret_cast<void**>(&inspector))))
        return nullptr;
    // Borrowed: the singleton's reference keeps the object.
    inspector->Release();
    return inspector;
}

std::vector<SKzTestLogRecord> CKzTestLogCapture::Records() const
{
    std::vector<SKzTestLogRecord> records;
    IKzTestLogInspector* inspector = Inspector();
    if (!inspector)
        return records;
    // The count is taken once and each record is read under its own lock, so lines added meanwhile
    // are left out and an index that a concurrent ClearRecords made invalid is skipped.
    const ULONG count = inspector->GetRecordCount();
    for (ULONG i = 0; i < count; ++i) {
        SKzTestLogRecord record;
        if (SUCCEEDED(inspector->GetRecord(i, &record)))
            records.push_back(std::move(record));
    }
    return records;
}

// --- CKzTestLogTest ---

void CKzTestLogTest::SetUp()
{
    m_capture = std::make_unique<CKzTestLogCapture>(m_registry);
}

void CKzTestLogTest::TearDown()
{
    // Ends the capture while the registry folder still exists, since m_registry lives until the
    // fixture is destroyed.
    m_capture.reset();
}

IKzTestLogInspector* CKzTestLogTest::Inspector() const
{
    return m_capture ? m_capture->Inspector() : nullptr;
}

std::vector<SKzTestLogRecord> CKzTestLogTest::Records() const
{
    return m_capture ? m_capture->Records() : std::vector<SKzTestLogRecord>{};
}
