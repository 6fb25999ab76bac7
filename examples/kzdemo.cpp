// The example client: drives the system along the road of one request as far as it goes
// today, and says what it does at each step: COM itself (a fresh registry, the build's
// servers registered into it, a class created by its identifier, called, released, and
// its module unloaded again), then the engine creator through COM with the machine's
// hardware profiles and the engine it builds (kzdemo_engine.cpp), and a pool of 1920x1080
// surfaces of that engine through which a producer and a consumer thread pass frames
// (kzdemo_frames.cpp).
//
//   kzdemo [--keep]     --keep leaves the temporary registry file in place
//
// Exit code 0 when every step succeeded; otherwise the failing step is named.
#include <objbase.h>
#include <windows.h>
#include <winreg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <IKzQuorEngine.h>
#include <KzManagerSingleton.h>

#include "IKzExampleGreeter.h"
#include "kzdemo_engine.h"
#include "kzdemo_frames.h"

namespace {

// Runs the demo as a chain of numbered steps, each of which returns 0, or names its failure and
// returns 1, which becomes the exit code. main makes a temporary folder and passes a registry path
// in it to Run. Run sets KZ_REGISTRY, registers the servers that BuildServers cuts out of
// KZDEMO_SERVERS, and only then starts COM, because CoCreateInstance finds classes through those
// registrations. The engine made in a later step is released before COM is shut down.
struct SServer
{
    std::string name;
    std::string path;
};

// Splits a list of the form name=path|name=path. For "a=x|b=y" the first entry ends at 3, the
// second runs from 4 to 7, and start becomes 8, past the size of 7, which ends the loop. An empty
// list gives one empty entry, which has no '=' and is dropped, so the result is empty. The cut is
// at the first '=', so a path may contain '=' but not '|'.
std::vector<SServer> BuildServers()
{
    std::vector<SServer> servers;
    const std::string list = KZDEMO_SERVERS;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find('|', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string entry = list.substr(start, end - start);
        const size_t equals = entry.find('=');
        if (equals != std::string::npos)
            servers.push_back({entry.substr(0, equals), entry.substr(equals + 1)});
        start = end + 1;
    }
    return servers;
}

// Names only the two common success codes; any other value is shown as eight hex digits, E_FAIL
// for instance as 0x80004005.
std::string ResultText(HRESULT hr)
{
    char text[32];
    if (hr == S_OK)
        return "S_OK";
    if (hr == S_FALSE)
        return "S_FALSE";
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::string GuidText(REFGUID guid)
{
    // A GUID in braces takes 38 characters and a terminator, 39 in all, so 40 is enough.
    WCHAR text[40] = {};
    StringFromGUID2(guid, text, 40);
    return KzUtf16ToUtf8(text);
}

// Reports a failed step and gives the exit code.
int Fail(const std::string& step, HRESULT hr)
{
    std::printf("\nFAILED: %s (%s)\n", step.c_str(), ResultText(hr).c_str());
    return 1;
}

// Reads a string value, or the key's default value when valueName is null. A missing key, a
// missing value, another type than REG_SZ and a value too long for the buffer all give an empty
// string, so callers cannot tell them apart.
std::u16string ReadString(HKEY root, const std::u16string& path, LPCWSTR valueName)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    WCHAR buffer[1024] = {};
    // One character less than the buffer is offered. The buffer starts zeroed, so its last
    // character stays 0 and the text ends even if the stored value has no terminator.
    DWORD bytes = sizeof buffer - sizeof(WCHAR);
    DWORD type = 0;
    std::u16string value;
    if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) == ERROR_SUCCESS &&
        type == REG_SZ)
        value = buffer;
    RegCloseKey(key);
    return value;
}

// A path in a form that compares equal for the same file (links and ".." resolved).
std::filesystem::path SamePath(const std::string& path)
{
    // The error_code overload reports file system errors through its argument instead of throwing,
    // so an odd path in the registry does not end the demo.
    std::error_code ignored;
    return std::filesystem::weakly_canonical(path, ignored);
}

// The classes under HKCR\CLSID whose in-process server is the module at path.
int ShowRegisteredClasses(const std::string& path)
{
    HKEY classes = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &classes) != ERROR_SUCCESS)
        return 0;
    const std::filesystem::path wanted = SamePath(path);
    int found = 0;
    for (DWORD index = 0;; ++index) {
        WCHAR name[MAX_PATH + 1] = {};
        // Set anew on each turn: the call takes the buffer size in it and returns the length of
        // the name, which would be too small a size for a longer name.
        DWORD chars = MAX_PATH + 1;
        if (RegEnumKeyExW(classes, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        const std::u16string key = std::u16string(u"CLSID\\") + name;
        const std::u16string server = ReadString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr);
        // Both sides go through SamePath, so a server registered under a linked or relative
        // spelling of its path still matches.
        if (server.empty() || SamePath(KzUtf16ToUtf8(server)) != wanted)
            continue;
        ++found;
        std::printf("     class %s \"%s\"\n", KzUtf16ToUtf8(name).c_str(),
                    KzUtf16ToUtf8(ReadString(HKEY_CLASSES_ROOT, key, nullptr)).c_str());
        std::printf("       InprocServer32 = %s, ThreadingModel = %s\n", path.c_str(),
                    KzUtf16ToUtf8(ReadString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", u"ThreadingModel")).c_str());
    }
    RegCloseKey(classes);
    return found;
}

// Loads a server, runs its DllRegisterServer, and frees it again.
int RegisterServer(const SServer& server)
{
    std::printf("   %s: %s\n", server.name.c_str(), server.path.c_str());
    HMODULE module = LoadLibraryA(server.path.c_str());
    if (module == nullptr)
        return Fail("LoadLibrary of " + server.path, HRESULT_FROM_WIN32(GetLastError()));
    using PRegister = HRESULT(STDAPICALLTYPE*)();
    PRegister registerServer = reinterpret_cast<PRegister>(GetProcAddress(module, "DllRegisterServer"));
    // A module without the export is turned into an error code here, so that the module is freed
    // on one path whatever happened.
    const HRESULT hr = registerServer != nullptr ? registerServer() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    FreeLibrary(module);
    std::printf("     DllRegisterServer -> %s\n", ResultText(hr).c_str());
    if (FAILED(hr))
        return Fail("DllRegisterServer of " + server.name, hr);
    // A success code alone is not enough: the step also wants at least one class in the registry
    // that points back at this module.
    if (ShowRegisteredClasses(server.path) == 0)
        return Fail("no class of " + server.name + " found under HKEY_CLASSES_ROOT\\CLSID", E_FAIL);
    return 0;
}

// Creates the example class by its identifier, calls it, releases it and frees the
// module.
int UseExampleServer(const std::string& serverPath)
{
    std::printf("   CoCreateInstance(%s, IKzExampleGreeter %s)\n", GuidText(CLSID_KzExampleGreeter).c_str(),
                GuidText(IID_IKzExampleGreeter).c_str());
    IKzExampleGreeter* greeter = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_KzExampleGreeter, nullptr, CLSCTX_INPROC_SERVER, IID_IKzExampleGreeter,
                                  reinterpret_cast<void**>(&greeter));
    std::printf("     -> %s\n", ResultText(hr).c_str());
    if (FAILED(hr) || greeter == nullptr)
        return Fail("CoCreateInstance of the example greeter", hr);
    // GetModuleHandle takes no reference on the module, so this look does not keep it loaded for
    // the unload check further down.
    std::printf("     module %s is %s\n", serverPath.c_str(),
                GetModuleHandleA(serverPath.c_str()) != nullptr ? "loaded" : "NOT loaded");

    WCHAR text[256] = {};
    hr = greeter->Greet(u"kzdemo", text, 256);
    std::printf("   IKzExampleGreeter::Greet(\"kzdemo\") -> %s\n     answered: \"%s\"\n", ResultText(hr).c_str(),
                KzUtf16ToUtf8(text).c_str());
    if (FAILED(hr)) {
        greeter->Release();
        return Fail("IKzExampleGreeter::Greet", hr);
    }
    LONG count = 0;
    hr = greeter->GetGreetingCount(&count);
    std::printf("   IKzExampleGreeter::GetGreetingCount -> %s, %d greeting(s) so far\n", ResultText(hr).c_str(),
                static_cast<int>(count));

    IUnknown* unknown = nullptr;
    hr = greeter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    std::printf("   QueryInterface(IUnknown) -> %s\n", ResultText(hr).c_str());
    // QueryInterface added a reference. It has to go again, or the Release below could not reach
    // 0.
    if (SUCCEEDED(hr))
        unknown->Release();

    const ULONG left = greeter->Release();
    std::printf("   Release -> %u reference(s) left\n", static_cast<unsigned>(left));
    if (left != 0)
        return Fail("the greeter kept references after its last Release", E_UNEXPECTED);

    // COM asks each loaded server through DllCanUnloadNow and frees those that agree. This must
    // come after the last Release, since a living object keeps its module in use.
    CoFreeUnusedLibraries();
    const bool unloaded = GetModuleHandleA(serverPath.c_str()) == nullptr;
    std::printf("   CoFreeUnusedLibraries -> module %s\n", unloaded ? "unloaded" : "STILL loaded");
    if (!unloaded)
        return Fail("the example server stayed loaded after its last object went", S_FALSE);
    return 0;
}

int Run(const std::string& registryPath)
{
    const std::vector<SServer> servers = BuildServers();
    if (servers.empty())
        return Fail("the build named no COM servers", E_UNEXPECTED);

    std::printf("1. Registry\n   private registry file: %s\n", registryPath.c_str());
    // Comes before the first registration, so that the servers' entries go to the private file.
    // The last argument, 1, replaces a value inherited from the environment.
    if (setenv("KZ_REGISTRY", registryPath.c_str(), 1) != 0)
        return Fail("setting KZ_REGISTRY", E_FAIL);

    std::printf("2. Registering the build's COM servers\n");
    for (const SServer& server : servers) {
        if (!std::filesystem::exists(server.path))
            return Fail("server module not found: " + server.path, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        if (const int failed = RegisterServer(server))
            return failed;
    }

    std::printf("3. COM\n");
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::printf("   CoInitializeEx(multithreaded) -> %s\n", ResultText(hr).c_str());
    // Returns without CoUninitialize, which may only balance a CoInitializeEx that succeeded. The
    // returns above this point come before COM is started and need none either.
    if (FAILED(hr))
        return Fail("CoInitializeEx", hr);
    // Points into servers, which is const and lives until Run returns, so the pointer stays valid.
    const SServer* example = nullptr;
    for (const SServer& server : servers)
        if (server.name == "kzExampleServer")
            example = &server;
    int result = example != nullptr ? UseExampleServer(example->path) : Fail("kzExampleServer not built", E_FAIL);
    IKzQuorEngine* engine = nullptr;
    // From here on a failure skips the remaining steps but not the clean-up below. The engine part
    // prints steps 4 and 5, which is why the frames start at 6.
    if (result == 0)
        result = KzDemoCreateEngine(4, &engine);
    if (result == 0)
        result = KzDemoRunFrames(6, engine);
    // Also reached when the frame step failed. The engine is a COM object, so it has to go before
    // CoUninitialize.
    if (engine) {
        engine->Release();
        std::printf("   engine released: its components go in order and it leaves the engine list\n");
    }
    // The process's managers go before COM does.
    CKzManagerSingletonDestroyer::UnRegisterDestruction();
    CoUninitialize();
    std::printf("   CoUninitialize\n");
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const bool keep = argc > 1 && std::strcmp(argv[1], "--keep") == 0;
    std::printf("kzdemo: the road of one request, as far as the system goes today\n\n");

    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    std::string pattern = (error ? std::filesystem::path("/tmp") : temp).string() + "/kzdemo-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of pattern;
    // afterwards pattern holds the folder's real name.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::printf("FAILED: cannot create a temporary folder in %s: %s\n", temp.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string folder = pattern;
    const int result = Run(folder + "/registry.db");

    if (keep) {
        std::printf("\nregistry kept in %s\n", folder.c_str());
    } else {
        // Runs after failed steps too, so only --keep leaves the folder behind. Errors go into
        // error and do not change the exit code.
        std::filesystem::remove_all(folder, error);
    }
    if (result == 0)
        std::printf("\ndone: every step succeeded\n");
    return result;
}
