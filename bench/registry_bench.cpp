// Registry value reads against a std::unordered_map lookup of the same data.
//
// A temporary registry holds one key with 100 DWORD values; the reference is an
// unordered_map from the same names to the same DWORDs. Each *Vs* benchmark measures
// the registry and the map in alternating batches of the same run and prints both, in
// nanoseconds per operation, with their ratio:
//   BM_QueryValueVsMap      RegQueryValueExW on an open key  /  map find
//   BM_OpenQueryCloseVsMap  RegOpenKeyExW + RegQueryValueExW + RegCloseKey  /  map find
//   BM_CreateQueryCloseVsMap  RegCreateKeyExW of the existing key + RegQueryValueExW +
//                           RegCloseKey, one read as the settings store makes it  /  map find
//   BM_SetValueVsMap        RegSetValueExW (one committed write)  /  map assignment
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "side_by_side.h"
#include "winreg.h"

namespace {

constexpr int kValues = 100;
constexpr const char16_t* kKeyPath = u"Software\\KzBench\\Settings";

class Setup {
public:
    Setup()
    {
        std::string folder = std::filesystem::temp_directory_path().string() + "/kzregistry-bench-XXXXXX";
        if (!mkdtemp(folder.data()))
            Die("cannot create a temporary folder");
        folder_ = folder;
        setenv("KZ_REGISTRY", (folder_ + "/registry.db").c_str(), 1);
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr) !=
            ERROR_SUCCESS)
            Die("cannot create the key");
        for (int i = 0; i < kValues; ++i) {
            std::u16string name = u"Value";
            for (char c : std::to_string(i))
                name.push_back(static_cast<char16_t>(c));
            const DWORD value = static_cast<DWORD>(i * 3);
            if (RegSetValueExW(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) !=
                ERROR_SUCCESS)
                Die("cannot set a value");
            names_.push_back(name);
            map_[name] = value;
        }
    }
    ~Setup()
    {
        RegCloseKey(key_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    HKEY Key() const { return key_; }
    const std::u16string& Name(size_t i) const { return names_[i % names_.size()]; }
    std::unordered_map<std::u16string, DWORD>& Map() { return map_; }

private:
    [[noreturn]] static void Die(const char* what)
    {
        std::fprintf(stderr, "registry_bench: %s\n", what);
        std::exit(1);
    }

    std::string folder_;
    HKEY key_ = nullptr;
    std::vector<std::u16string> names_;
    std::unordered_map<std::u16string, DWORD> map_;
};

Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

inline void QueryValue(Setup& s, size_t i)
{
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExW(s.Key(), s.Name(i).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS)
        std::abort();
    benchmark::DoNotOptimize(value);
}

inline void OpenQueryClose(Setup& s, size_t i)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        std::abort();
    DWORD value = 0, size = sizeof value;
    if (RegQueryValueExW(key, s.Name(i).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS)
        std::abort();
    benchmark::DoNotOptimize(value);
    RegCloseKey(key);
}

inline void CreateQueryClose(Setup& s, size_t i)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        std::abort();
    DWORD value = 0, size = sizeof value;
    if (RegQueryValueExW(key, s.Name(i).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS)
        std::abort();
    benchmark::DoNotOptimize(value);
    RegCloseKey(key);
}

inline void SetValue(Setup& s, size_t i)
{
    const DWORD value = static_cast<DWORD>(i);
    if (RegSetValueExW(s.Key(), s.Name(i).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) !=
        ERROR_SUCCESS)
        std::abort();
}

inline void MapFind(Setup& s, size_t i)
{
    auto found = s.Map().find(s.Name(i));
    if (found == s.Map().end())
        std::abort();
    benchmark::DoNotOptimize(found->second);
}

inline void MapAssign(Setup& s, size_t i)
{
    s.Map()[s.Name(i)] = static_cast<DWORD>(i);
    benchmark::ClobberMemory();
}

// Binds one of the operations above to the shared setup, made before any timing.
template <class Operation>
auto On(Operation operation)
{
    Setup* s = &TheSetup();
    return [operation, s](size_t i) { operation(*s, i); };
}

void BM_QueryValueVsMap(benchmark::State& state)
{
    KzSideBySide(state, "RegQueryValueExW", "unordered_map_find", 64, On(QueryValue), On(MapFind));
}
BENCHMARK(BM_QueryValueVsMap);

void BM_OpenQueryCloseVsMap(benchmark::State& state)
{
    KzSideBySide(state, "open_query_close", "unordered_map_find", 64, On(OpenQueryClose), On(MapFind));
}
BENCHMARK(BM_OpenQueryCloseVsMap);

void BM_CreateQueryCloseVsMap(benchmark::State& state)
{
    KzSideBySide(state, "create_query_close", "unordered_map_find", 64, On(CreateQueryClose), On(MapFind));
}
BENCHMARK(BM_CreateQueryCloseVsMap);

void BM_SetValueVsMap(benchmark::State& state)
{
    KzSideBySide(state, "RegSetValueExW", "unordered_map_assign", 16, On(SetValue), On(MapAssign));
}
BENCHMARK(BM_SetValueVsMap);

}  // namespace

BENCHMARK_MAIN();
