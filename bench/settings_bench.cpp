// A settings read against a std::unordered_map lookup of the same data.
//
// A temporary registry holds the settings manager's registration and one folder of 100
// unsigned long values; the reference is an unordered_map from the same names to the
// same numbers. Measured side by side in alternating batches of one run, in nanoseconds
// per operation, with their ratio:
//   BM_GetULongVsMap   IKzSettingsManager::GetULong of an existing value  /  map find
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <IKzSettingsManager.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <objbase.h>
#include <string>
#include <unordered_map>
#include <unistd.h>
#include <vector>
#include <windows.h>

#include "side_by_side.h"

namespace {

constexpr int kValues = 100;
constexpr char kFolder[] = "Bench\\Settings";

class Setup
{
public:
    Setup()
    {
        std::string folder = std::filesystem::temp_directory_path().string() + "/kzsettings-bench-XXXXXX";
        if (!mkdtemp(folder.data()))
            Die("cannot create a temporary folder");
        folder_ = folder;
        setenv("KZ_REGISTRY", (folder_ + "/registry.db").c_str(), 1);
        Register();
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
            Die("cannot enter an apartment");
        if (FAILED(CoCreateInstance(CLSID_KzSettingsManager, nullptr, CLSCTX_INPROC_SERVER, IID_IKzSettingsManager,
                                    reinterpret_cast<void**>(&settings_))))
            Die("cannot create the settings manager");
        for (int i = 0; i < kValues; ++i) {
            const std::string name = "Value" + std::to_string(i);
            const ULONG value = static_cast<ULONG>(i * 3);
            if (settings_->SetULong(kFolder, name.c_str(), value, false) != S_OK)
                Die("cannot set a value");
            names_.push_back(name);
            map_[name] = value;
        }
    }
    ~Setup()
    {
        settings_->Release();
        CoUninitialize();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    IKzSettingsManager* Settings() const { return settings_; }
    const std::string& Name(size_t i) const { return names_[i % names_.size()]; }
    std::unordered_map<std::string, uint32_t>& Map() { return map_; }

private:
    // Registers the settings manager into the temporary registry, as the build does.
    static void Register()
    {
        HMODULE module = LoadLibraryA(KZ_SETTINGS_MANAGER_PATH);
        auto entry = module ? reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, "DllRegisterServer"))
                            : nullptr;
        if (!entry || FAILED(entry()))
            Die("cannot register the settings manager");
        FreeLibrary(module);
    }

    [[noreturn]] static void Die(const char* what)
    {
        std::fprintf(stderr, "settings_bench: %s\n", what);
        std::exit(1);
    }

    std::string folder_;
    IKzSettingsManager* settings_ = nullptr;
    std::vector<std::string> names_;
    std::unordered_map<std::string, uint32_t> map_;
};

Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

inline void GetULong(Setup& s, size_t i)
{
    ULONG value = 0;
    if (s.Settings()->GetULong(kFolder, s.Name(i).c_str(), &value, 0) != S_OK)
        std::abort();
    benchmark::DoNotOptimize(value);
}

inline void MapFind(Setup& s, size_t i)
{
    auto found = s.Map().find(s.Name(i));
    if (found == s.Map().end())
        std::abort();
    benchmark::DoNotOptimize(found->second);
}

template <class Operation>
auto On(Operation operation)
{
    Setup* s = &TheSetup();
    return [operation, s](size_t i) { operation(*s, i); };
}

void BM_GetULongVsMap(benchmark::State& state)
{
    KzSideBySide(state, "GetULong", "unordered_map_find", 64, On(GetULong), On(MapFind));
}
BENCHMARK(BM_GetULongVsMap);

} // namespace

BENCHMARK_MAIN();
