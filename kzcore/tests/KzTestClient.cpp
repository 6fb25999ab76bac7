// A client process of the common library's test module, started by the tests:
//   kzcore_test_client register <module>     loads the module and calls DllRegisterServer
//   kzcore_test_client unregister <module>   the same with DllUnregisterServer
//   kzcore_test_client create <module>       creates the module's class through
//       CoCreateInstance, uses and releases it, and checks that CoFreeUnusedLibraries
//       unloads the module once the object is gone
// The registry is the file KZ_REGISTRY names. Exit code 0 on success; any failure is
// printed and ends the program with a code of its own.
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KzTestModule.h"
#include "server/IKzTestProbe.h"

namespace {

int Fail(int code, const char* what, HRESULT hr = S_OK)
{
    std::printf("FAILED: %s (0x%08X)\n", what, static_cast<unsigned>(hr));
    return code;
}

std::string ServerState()
{
    const char* state = std::getenv(KZ_TEST_SERVER_STATE_VARIABLE);
    return state != nullptr ? state : "(none)";
}

int RunRegistration(const char* path, bool registering)
{
    CKzTestModule server(path);
    if (server.module == nullptr)
        return Fail(10, "LoadLibrary of the module", HRESULT_FROM_WIN32(GetLastError()));
    PKzDllFunction function = registering ? server.registerServer : server.unregisterServer;
    if (function == nullptr)
        return Fail(11, "the module's registration export");
    const HRESULT hr = function();
    if (FAILED(hr))
        return Fail(12, registering ? "DllRegisterServer" : "DllUnregisterServer", hr);
    std::printf("%s %s\n", registering ? "registered" : "unregistered", path);
    return 0;
}

int RunCreation(const char* path)
{
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr))
        return Fail(20, "CoInitializeEx", hr);

    IKzTestProbe* probe = nullptr;
    hr = CoCreateInstance(CLSID_KzTestProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IKzTestProbe,
                          reinterpret_cast<void**>(&probe));
    if (FAILED(hr) || probe == nullptr) {
        CoUninitialize();
        return Fail(21, "CoCreateInstance", hr);
    }
    int result = 0;
    LONG value = 0;
    hr = probe->GetValue(&value);
    if (FAILED(hr) || value != kKzTestProbeValue)
        result = Fail(22, "IKzTestProbe::GetValue", hr);
    else if (GetModuleHandleA(path) == nullptr)
        result = Fail(23, "the module is not loaded while its object lives");
    else if (ServerState() != "attached")
        result = Fail(24, "the module's entry point did not attach");

    // While the object lives the module stays.
    CoFreeUnusedLibraries();
    if (result == 0 && GetModuleHandleA(path) == nullptr)
        result = Fail(25, "CoFreeUnusedLibraries unloaded the module of a live object");

    const ULONG left = probe->Release();
    if (result == 0 && left != 0)
        result = Fail(26, "the object kept references after its last Release");

    CoFreeUnusedLibraries();
    if (result == 0 && GetModuleHandleA(path) != nullptr)
        result = Fail(27, "the module is still loaded after CoFreeUnusedLibraries");
    if (result == 0 && ServerState() != "detached")
        result = Fail(28, "the module's entry point did not detach");
    CoUninitialize();
    if (result == 0)
        std::printf("created, called (value 0x%X), released; module unloaded\n", static_cast<unsigned>(value));
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::printf("usage: %s register|unregister|create <module>\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "register") == 0)
        return RunRegistration(argv[2], true);
    if (std::strcmp(argv[1], "unregister") == 0)
        return RunRegistration(argv[2], false);
    if (std::strcmp(argv[1], "create") == 0)
        return RunCreation(argv[2]);
    std::printf("unknown command %s\n", argv[1]);
    return 2;
}
