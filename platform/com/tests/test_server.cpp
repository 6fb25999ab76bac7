// A minimal in-process server for the COM library's tests, built once per server name
// (KZ_TEST_SERVER_NAME, KZ_TEST_SERVER_CLSID, KZ_TEST_SERVER_VALUE). It counts its live
// objects and locks for DllCanUnloadNow, and records its life in the test probe.
#include <atomic>

#include "test_probe.h"
#include "test_server.h"
#include "windows.h"
#include "winreg.h"

// C linkage keeps the plain names by which a loader looks up the entry points, and default
// visibility exports them even from a module built with hidden symbols.
#define KZ_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<long> g_liveObjects{0};
std::atomic<long> g_serverLocks{0};
// Set on process attach and read by DllRegisterServer to find this module's own path.
HMODULE g_module = nullptr;

// Its constructor and destructor record when the module's statics are built and torn down. The
// name must be a string literal, since it is joined to the suffix at compile time.
struct StaticLifetime {
    StaticLifetime() { KzTestProbeRecord(KZ_TEST_SERVER_NAME ":init"); }
    ~StaticLifetime() { KzTestProbeRecord(KZ_TEST_SERVER_NAME ":fini"); }
} g_lifetime;

// Reference counting shared by the object and the factory. An instance starts with one reference,
// owned by whoever created it, and adds to g_liveObjects for as long as it exists. The destructor
// is virtual because Release deletes through this base type.
template <typename Interface>
class Counted : public Interface {
public:
    Counted() { ++g_liveObjects; }
    virtual ~Counted() { --g_liveObjects; }

    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The result of the decrement is kept in a local because refs_ is gone once the object has
        // deleted itself.
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    // Answers QueryInterface for a class with a single interface, so one pointer serves for both
    // IUnknown and that interface. Success adds a reference for the caller; an unknown interface
    // clears the result.
    HRESULT Answer(REFIID iid, REFIID own, void** out)
    {
        if (!out)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == own) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }

private:
    std::atomic<ULONG> refs_{1};
};

class TestObject final : public Counted<IKzComTestValue> {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return Answer(iid, IID_IKzComTestValue, out); }
    STDMETHODIMP_(LONG) Value() override { return KZ_TEST_SERVER_VALUE; }
};

class TestFactory final : public Counted<IClassFactory> {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return Answer(iid, IID_IClassFactory, out); }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The new object holds one reference. A successful query makes it two and the Release
        // leaves the caller's one; after a failed query the same Release deletes the object.
        TestObject* object = new TestObject;
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        if (lock)
            ++g_serverLocks;
        else
            --g_serverLocks;
        return S_OK;
    }
};

// For the first server this gives CLSID\{6A1F0C3E-52B4-4D0A-9E11-C47B2D80A501}.
std::u16string ClassKey()
{
    WCHAR guid[39];
    StringFromGUID2(KZ_TEST_SERVER_CLSID, guid, 39);
    return u"CLSID\\" + std::u16string(guid);
}

// The size is in bytes and includes the terminator: "Both" is stored as (4 + 1) * 2 = 10 bytes. A
// null name sets the key's default value.
LONG SetString(HKEY key, const char16_t* name, const std::u16string& value)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

} // namespace

KZ_TEST_EXPORT BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        KzTestProbeRecord(KZ_TEST_SERVER_NAME ":attach");
    } else if (reason == DLL_PROCESS_DETACH) {
        KzTestProbeRecord(KZ_TEST_SERVER_NAME ":detach");
    }
    return TRUE;
}

KZ_TEST_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out)
{
    if (!out)
        return E_POINTER;
    if (clsid != KZ_TEST_SERVER_CLSID)
        return CLASS_E_CLASSNOTAVAILABLE;
    // The interface is checked before the factory is allocated, so the factory's first reference
    // can pass straight to the caller without a query.
    if (iid != IID_IUnknown && iid != IID_IClassFactory)
        return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(new TestFactory);
    return S_OK;
}

KZ_TEST_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    // Factories count as live objects too, so a class object that is still held keeps the module
    // loaded.
    return g_serverLocks == 0 && g_liveObjects == 0 ? S_OK : S_FALSE;
}

KZ_TEST_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer()
{
    char path[4096];
    const DWORD length = GetModuleFileNameA(g_module, path, sizeof(path));
    // A length that reaches the buffer size means that the path was cut off, and it must not be
    // registered.
    if (length == 0 || length >= sizeof(path))
        return E_FAIL;
    HKEY classKey = nullptr;
    HKEY serverKey = nullptr;
    // Each later step runs only while error is still ERROR_SUCCESS, so the first failure is the
    // one returned.
    LONG error = RegCreateKeyW(HKEY_CLASSES_ROOT, ClassKey().c_str(), &classKey);
    // Joining the narrow name to an empty UTF-16 literal makes the whole literal UTF-16.
    if (error == ERROR_SUCCESS)
        error = SetString(classKey, nullptr, u"" KZ_TEST_SERVER_NAME);
    if (error == ERROR_SUCCESS)
        error = RegCreateKeyW(classKey, u"InprocServer32", &serverKey);
    if (error == ERROR_SUCCESS)
        error = SetString(serverKey, nullptr, KzUtf8ToUtf16(path));
    if (error == ERROR_SUCCESS)
        error = SetString(serverKey, u"ThreadingModel", u"Both");
    // Both handles start as null, so only keys that were really opened are closed, on failure as
    // well.
    if (serverKey)
        RegCloseKey(serverKey);
    if (classKey)
        RegCloseKey(classKey);
    return HRESULT_FROM_WIN32(error);
}

KZ_TEST_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    // The subkey goes first because RegDeleteKey, by its Win32 contract, refuses a key that still
    // has subkeys. Results are ignored, so unregistering an absent class also succeeds.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, (ClassKey() + u"\\InprocServer32").c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, ClassKey().c_str());
    return S_OK;
}
