// CoCreateInstance of an already loaded class against `new` of the same object.
//
// At start the example server is registered into a temporary registry, and one object of
// its class is kept alive for the whole run so that its module stays loaded: every
// CoCreateInstance measured then finds the module in memory and pays only the lookup,
// the class factory and the object's query. The reference is `new` of the same class
// (compiled into this program from the server's class library) with its first reference
// and last release. BM_CoCreateInstanceVsNew measures both in the same run and prints
// them side by side with their ratio.
#include <benchmark/benchmark.h>

#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "KzExampleGreeter.h"
#include "side_by_side.h"

namespace {

const char* const kServerPath = KZ_EXAMPLE_SERVER_PATH;

// The registry, COM and the module held loaded for the run.
class CComSetup
{
public:
    CComSetup()
    {
        std::string folder = std::filesystem::temp_directory_path().string() + "/kzcom-bench-XXXXXX";
        if (mkdtemp(folder.data()) == nullptr)
            Die("cannot create a temporary folder");
        m_folder = folder;
        setenv("KZ_REGISTRY", (m_folder + "/registry.db").c_str(), 1);

        HMODULE module = LoadLibraryA(kServerPath);
        if (module == nullptr)
            Die("cannot load the example server");
        using PRegister = HRESULT(STDAPICALLTYPE*)();
        PRegister registerServer = reinterpret_cast<PRegister>(GetProcAddress(module, "DllRegisterServer"));
        if (registerServer == nullptr || FAILED(registerServer()))
            Die("cannot register the example server");
        FreeLibrary(module);

        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
            Die("CoInitializeEx failed");
        if (FAILED(Create(&m_keeper)))
            Die("CoCreateInstance of the example greeter failed");
    }
    ~CComSetup()
    {
        m_keeper->Release();
        CoFreeUnusedLibraries();
        CoUninitialize();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    static HRESULT Create(IKzExampleGreeter** greeter)
    {
        return CoCreateInstance(CLSID_KzExampleGreeter, nullptr, CLSCTX_INPROC_SERVER, IID_IKzExampleGreeter,
                                reinterpret_cast<void**>(greeter));
    }

private:
    [[noreturn]] static void Die(const char* what)
    {
        std::fprintf(stderr, "com_bench: %s\n", what);
        std::exit(1);
    }

    std::string m_folder;
    IKzExampleGreeter* m_keeper = nullptr;
};

CComSetup& Setup()
{
    static CComSetup setup;
    return setup;
}

inline void CreateThroughCom()
{
    IKzExampleGreeter* greeter = nullptr;
    if (FAILED(CComSetup::Create(&greeter)))
        std::abort();
    benchmark::DoNotOptimize(greeter);
    greeter->Release();
}

inline void CreateWithNew()
{
    HRESULT hr = S_OK;
    CKzExampleGreeter* greeter = new CKzExampleGreeter(nullptr, &hr);
    greeter->NonDelegatingAddRef();
    benchmark::DoNotOptimize(greeter);
    greeter->Release();
}

void BM_CoCreateInstance(benchmark::State& state)
{
    Setup();
    for (auto _ : state)
        CreateThroughCom();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoCreateInstance);

void BM_New(benchmark::State& state)
{
    Setup();
    for (auto _ : state)
        CreateWithNew();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_New);

// Both in alternating batches of the same run; nanoseconds per object and their ratio.
void BM_CoCreateInstanceVsNew(benchmark::State& state)
{
    Setup();
    KzSideBySide(state, "CoCreateInstance", "new", 256, [](size_t) { CreateThroughCom(); },
                 [](size_t) { CreateWithNew(); });
}
BENCHMARK(BM_CoCreateInstanceVsNew);

} // namespace

BENCHMARK_MAIN();
