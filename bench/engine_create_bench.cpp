// Creating and releasing an engine on the reserved profile, as the engine creator does it
// (through the engine object's constructor), against building the same parts by hand in
// the same run: the software driver manager, the pool of five surface containers over its
// allocator and the copy engine manager with its copy engines.
//
// The engine also registers in (and leaves) the machine-wide engine list, takes its
// thread settings and processor mask, and asks for its optional extension by class: the
// difference between the two figures is what those steps and the engine object cost. The
// process's engine-list manager lives while anything holds it: the first run lets each
// engine make and drop it (shared memory, named mutexes, the channel and its thread), the
// second holds it for the run, as a process whose engine creator is alive does. The
// engine's required components come from the stand-in components, registered in a copy of
// the process's registry for the run; the engine's figure includes making them.
#include <benchmark/benchmark.h>

#include <KzPoolManager.h>
#include <KzQuorEngineRecords.h>
#include <KzqRecordBuilders.h>
#include <KzqStandInComponents.h>
#include <KzqStubEngine.h>
#include <new>

#include "contents/KzqSurfaceContainer.h"
#include "copyengines/KzqCopyEngineManager.h"
#include "drivermanagers/KzqSoftwareDriverManager.h"
#include "engine/KzqQuorEngine.h"
#include "enginelist/KzqEngineListManager.h"
#include "side_by_side.h"

namespace {

// What the hand-built copy engines ask of an engine: its driver manager and its profile
// (the reserved one).
class CBenchEngine : public CKzqProfileStubEngine
{
public:
    CBenchEngine()
        : CKzqProfileStubEngine(keKzHardwareProfileReserved, 0)
    {
    }

    void SetDriverManager(IKzqKernelDriverManager* manager) { m_pManager = manager; }

    STDMETHODIMP GetKernelDriverManager(IKzqKernelDriverManager** manager) override
    {
        if (manager == nullptr)
            return E_POINTER;
        *manager = m_pManager;
        if (m_pManager == nullptr)
            return E_FAIL;
        m_pManager->AddRef();
        return S_OK;
    }

private:
    IKzqKernelDriverManager* m_pManager = nullptr;
};

void EngineCreateRelease(benchmark::State& state)
{
    const CKzqStandInRegistry standIns;
    const SKzQuorEngineCreationDescription description = KzqEngineCreationDescription(keKzHardwareProfileReserved);
    CBenchEngine* host = new CBenchEngine();
    bool failed = false;
    KzSideBySide(
        state, "engine", "parts_by_hand", 16,
        [&](size_t) {
            HRESULT hr = E_FAIL;
            IKzQuorEngine* engine = new CKzqQuorEngine(&description, nullptr, false, &hr);
            if (FAILED(hr))
                failed = true;
            engine->Release();
        },
        [&](size_t) {
            CKzqSoftwareDriverManager* manager = new CKzqSoftwareDriverManager();
            manager->Initialize(host);
            host->SetDriverManager(manager);
            CKzqSurfaceContainerAllocator* allocator = new CKzqSurfaceContainerAllocator();
            CKzPoolManager* pool = new CKzPoolManager(u"Surface Container Pool Manager", 5, allocator, false);
            allocator->Release();
            CKzqCopyEngineManager* copyEngines = new CKzqCopyEngineManager();
            copyEngines->CreateCopyEngines(host);
            copyEngines->DestroyCopyEngines();
            delete copyEngines;
            pool->Release();
            host->SetDriverManager(nullptr);
            manager->Release();
        });
    if (failed)
        state.SkipWithError("the engine could not be created");
    host->Release();
}

void BM_EngineCreateRelease(benchmark::State& state)
{
    EngineCreateRelease(state);
}
BENCHMARK(BM_EngineCreateRelease)->UseRealTime();

void BM_EngineCreateReleaseListHeld(benchmark::State& state)
{
    TKzSmartPtr<CKzqEngineListManager> list = CKzqEngineListManager::GetInstance();
    EngineCreateRelease(state);
}
BENCHMARK(BM_EngineCreateReleaseListHeld)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
