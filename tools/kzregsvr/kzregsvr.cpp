// kzregsvr [/u] [/s] module...
//   Loads each module, calls its DllRegisterServer (DllUnregisterServer with /u) and
//   frees it. /s leaves out the report of what was done; failures are always reported
//   on the standard error. Options may also be written -u and -s, in either case; after
//   "--" every argument is a module.
//   The registry is the one KZ_REGISTRY names, as for every program.
// Exit codes: 0 success, 1 bad arguments, 2 a module does not load, 3 the module lacks
// the entry, 4 the entry returned a failure. With several modules each is tried and the
// first failure's code is returned.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kzwin/error.h"
#include "kzwin/module.h"
#include "objbase.h"

namespace {

enum ExitCode {
    kSuccess = 0,
    kBadArguments = 1,
    kCannotLoad = 2,
    kEntryMissing = 3,
    kCallFailed = 4,
};

struct Options {
    bool unregister = false;
    bool silent = false;
    std::vector<std::string> modules;
};

void PrintUsage()
{
    std::fprintf(stderr,
                 "usage: kzregsvr [/u] [/s] module...\n"
                 "  /u  unregister (call DllUnregisterServer instead of DllRegisterServer)\n"
                 "  /s  silent: report failures only\n");
}

bool ParseArguments(int argc, char** argv, Options* options)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // An option is a short switch; anything else starting with '/' is a path.
        if (!optionsEnded && arg.size() == 2 && (arg[0] == '/' || arg[0] == '-')) {
            switch (arg[1]) {
            case 'u':
            case 'U':
                options->unregister = true;
                continue;
            case 's':
            case 'S':
                options->silent = true;
                continue;
            default:
                std::fprintf(stderr, "kzregsvr: unknown option %s\n", argv[i]);
                return false;
            }
        }
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "kzregsvr: unknown option %s\n", argv[i]);
            return false;
        }
        if (arg.empty()) {
            std::fprintf(stderr, "kzregsvr: empty module name\n");
            return false;
        }
        options->modules.emplace_back(arg);
    }
    if (options->modules.empty()) {
        std::fprintf(stderr, "kzregsvr: no module named\n");
        return false;
    }
    return true;
}

// A module that exists at the path given is loaded by its absolute path, so the path
// that the server registers (its own file name) does not depend on the current folder.
std::string LoadPath(const std::string& module)
{
    std::error_code error;
    if (!std::filesystem::exists(module, error))
        return module;
    std::filesystem::path absolute = std::filesystem::absolute(module, error);
    if (error)
        return module;
    return absolute.lexically_normal().string();
}

int RegisterModule(const std::string& module, const Options& options)
{
    const char* entryName = options.unregister ? "DllUnregisterServer" : "DllRegisterServer";
    const std::string path = LoadPath(module);

    SetLastError(ERROR_SUCCESS);
    HMODULE handle = LoadLibraryA(path.c_str());
    if (!handle) {
        std::fprintf(stderr, "kzregsvr: cannot load %s (error %lu)\n", path.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return kCannotLoad;
    }

    auto entry = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(handle, entryName));
    if (!entry) {
        std::fprintf(stderr, "kzregsvr: %s has no %s entry\n", path.c_str(), entryName);
        FreeLibrary(handle);
        return kEntryMissing;
    }

    const HRESULT hr = entry();
    FreeLibrary(handle);
    if (FAILED(hr)) {
        std::fprintf(stderr, "kzregsvr: %s in %s failed: 0x%08X\n", entryName, path.c_str(),
                     static_cast<unsigned>(hr));
        return kCallFailed;
    }
    if (!options.silent)
        std::printf("%s in %s succeeded.\n", entryName, path.c_str());
    return kSuccess;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseArguments(argc, argv, &options)) {
        PrintUsage();
        return kBadArguments;
    }

    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(init)) {
        std::fprintf(stderr, "kzregsvr: CoInitializeEx failed: 0x%08X\n", static_cast<unsigned>(init));
        return kCallFailed;
    }
    int result = kSuccess;
    for (const std::string& module : options.modules) {
        const int code = RegisterModule(module, options);
        if (result == kSuccess)
            result = code;
    }
    CoUninitialize();
    std::fflush(stdout);
    return result;
}
