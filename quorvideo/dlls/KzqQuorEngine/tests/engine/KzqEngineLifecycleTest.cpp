// The engine's construction by profile and its teardown: the driver manager each profile
// gets, the order in which a release lets its parts go (seen by the creator that made the
// engine, by the extension and by the driver manager), the registration in the engine list
// and the GPU-owner flag moving between engines.
#include <gtest/gtest.h>

#include <IKzQuorEngineExtension.h>
#include <IKzqKernelDriverManager.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <KzTestLog.h>
#include <KzUnknown.h>
#include <functional>
#include <memory>
#include <objbase.h>
#include <ostream>

#include "IKzqTestExtensionProbe.h"
#include "KzqEngineExtensionTestSupport.h"
#include "KzqEngineTestSupport.h"
#include "engine/KzqQuorEngine.h"
#include "enginelist/KzqEngineListManager.h"

namespace {

// A creator that tells the test when the engine lets it go (its last reference).
class CKzqRecordingCreator : public IKzQuorEngineCreator, public CKzLightUnknown
{
public:
    explicit CKzqRecordingCreator(std::function<void()> onDestroyed)
        : CKzLightUnknown(u"CKzqRecordingCreator", nullptr)
        , m_onDestroyed(std::move(onDestroyed))
    {
    }
    ~CKzqRecordingCreator() override { m_onDestroyed(); }

    KZ_DECLARE_IUNKNOWN

    STDMETHODIMP CreateEngine(const SKzQuorEngineBasicCreationDescription*, IKzQuorEngine**) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP CreateEngine(ULONG, ULONG, const SKzResolutionDescription*, LONG, IKzQuorEngine**) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP CreateEngine(ULONG, ULONG, const SKzResolutionDescription*, LONG, LONG, ULONG,
                              IKzQuorEngine**) override
    {
        return E_NOTIMPL;
    }

private:
    std::function<void()> m_onDestroyed;
};

ULONG References(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// The live entries of the engine list, and those of one engine.
ULONG ListCount()
{
    return CKzqEngineListManager::GetInstance()->GetEntries(nullptr, 0);
}

ULONG EntriesOf(ULONG engineId, ULONG* gpuOwners = nullptr)
{
    SKzqEngineListEntry entries[KZQ_ENGINE_LIST_MAXIMUM_ENTRIES] = {};
    const ULONG count = CKzqEngineListManager::GetInstance()->GetEntries(entries, KZQ_ENGINE_LIST_MAXIMUM_ENTRIES);
    ULONG mine = 0;
    ULONG owners = 0;
    for (ULONG i = 0; i < count; ++i)
        if (entries[i].ulEngineId == engineId) {
            ++mine;
            owners += entries[i].bGpuOwner;
        }
    if (gpuOwners)
        *gpuOwners = owners;
    return mine;
}

// --- the driver manager of each profile ---

struct SProfileCase
{
    const char* name;
    ULONG profileType;
    HRESULT expected;
};

void PrintTo(const SProfileCase& c, std::ostream* os)
{
    *os << c.name;
}

class EngineDriverManagerTest : public testing::TestWithParam<SProfileCase>
{
};

// On a machine without boards: the reserved profile runs on the software driver manager,
// a helper engine falls back to it, and every other profile, the software-only one too,
// needs the board's drivers.
TEST_P(EngineDriverManagerTest, EachProfileGetsItsDriverManager)
{
    const SProfileCase& c = GetParam();
    CKzqTestEngine engine(c.profileType);
    EXPECT_EQ(engine.Result(), c.expected);
    TKzSmartPtr<IKzqKernelDriverManager> manager;
    const HRESULT hr = engine->GetKernelDriverManager(&manager);
    if (FAILED(c.expected)) {
        EXPECT_EQ(hr, KZ_E_DEVICE_NOT_PRESENT);
        return;
    }
    ASSERT_EQ(hr, S_OK);
    // The software driver manager: on-board components accept anything, the memory
    // manager is absent.
    EXPECT_EQ(manager->IoControl(keKzqDriverOnBoardComponents, 0x900F2400, nullptr, 0, nullptr, 0), S_OK);
    EXPECT_EQ(manager->IoControl(keKzqDriverMemoryManager, KZ_IOCTL_MEM_ALLOCATE_SURFACE, nullptr, 0, nullptr, 0),
              KZ_E_DEVICE_NOT_PRESENT);
}

const SProfileCase kProfileCases[] = {
    {"ReservedOnTheSoftwareDriverManager", keKzHardwareProfileReserved, S_OK},
    {"HelperFallsBackToTheSoftwareDriverManager", keKzHardwareProfileHelper, S_OK},
    {"SoftwareOnlyNeedsTheBoardDrivers", keKzHardwareProfileSoftwareOnly, KZ_E_KERNEL_DRIVER_NOT_PRESENT},
    {"BoardProfile", 3, KZ_E_KERNEL_DRIVER_NOT_PRESENT},
    {"GPUProfile", keKzHardwareProfileGPU, KZ_E_KERNEL_DRIVER_NOT_PRESENT},
};

INSTANTIATE_TEST_SUITE_P(EngineProfiles, EngineDriverManagerTest, testing::ValuesIn(kProfileCases),
                         [](const testing::TestParamInfo<SProfileCase>& info) { return info.param.name; });

// --- teardown ---

class EngineTeardownTest : public CKzqExtensionProbeTest<>
{
};

// The extension is told and let go first, the creator next while the copy engines and the
// engine still hold the driver manager, which goes last of all.
TEST_F(EngineTeardownTest, AReleaseLetsGoOfTheExtensionThenTheCreatorThenTheDriverManager)
{
    TKzSmartPtr<IKzqKernelDriverManager> manager;
    bool creatorGone = false;
    SKzqTestExtensionState atCreator{};
    ULONG managerReferencesAtCreator = 0;
    CKzqRecordingCreator* creator = new CKzqRecordingCreator([&] {
        creatorGone = true;
        atCreator = State();
        managerReferencesAtCreator = References(manager);
    });

    const SKzQuorEngineCreationDescription description = KzqEngineCreationDescription(keKzHardwareProfileReserved);
    CKzqTestEngine engine(&description, creator);
    creator->Release();  // the engine holds the creator's last reference
    ASSERT_EQ(engine.Result(), S_OK);
    ASSERT_EQ(engine->GetKernelDriverManager(&manager), S_OK);
    // Ours, the engine's and one for each of the three copy engines that reach the drivers.
    const ULONG managerReferences = References(manager);
    EXPECT_EQ(managerReferences, 5u);
    EXPECT_EQ(State().lLiveExtensions, 2);
    EXPECT_FALSE(creatorGone);

    engine.Release();
    ASSERT_TRUE(creatorGone);
    EXPECT_EQ(atCreator.lEngineDestroyedCalls, 1);
    EXPECT_EQ(atCreator.lLiveExtensions, 1);  // the probe only: the engine's extension is gone
    EXPECT_EQ(managerReferencesAtCreator, managerReferences);
    EXPECT_EQ(References(manager), 1u);
}

// A registered engine leaves the engine list last: its creator is let go while its entry
// is still there, and the list is as before once it is gone.
TEST_F(EngineTeardownTest, ARegisteredEngineLeavesTheListLast)
{
    const ULONG before = ListCount();
    ULONG countAtCreator = 0;
    CKzqRecordingCreator* creator = new CKzqRecordingCreator([&] { countAtCreator = ListCount(); });
    // Profile 8 registers two entries; without its board it stops at the drivers.
    const SKzQuorEngineCreationDescription description = KzqEngineCreationDescription(8);
    CKzqTestEngine engine(&description, creator);
    creator->Release();
    EXPECT_EQ(engine.Result(), KZ_E_KERNEL_DRIVER_NOT_PRESENT);
    EXPECT_EQ(ListCount(), before + 2);
    EXPECT_EQ(EntriesOf(engine.Object()->GetEngineId()), 2u);

    engine.Release();
    EXPECT_EQ(countAtCreator, before + 2);
    EXPECT_EQ(ListCount(), before);
}

// --- registration ---

TEST(EngineRegistrationTest, ARefusedRegistrationLeavesTheFirstEngineRegistered)
{
    const ULONG before = ListCount();
    CKzqTestEngine first(20, 0);  // the external box
    EXPECT_EQ(first.Result(), KZ_E_KERNEL_DRIVER_NOT_PRESENT);
    const ULONG firstId = first.Object()->GetEngineId();
    ASSERT_EQ(EntriesOf(firstId), 1u);
    const ULONG withFirst = ListCount();
    EXPECT_EQ(withFirst, before + 1);

    {
        // The same box with its GPU: refused, and nothing of the first engine is undone.
        CKzqTestEngine second(21, 0);
        EXPECT_EQ(second.Result(), KZ_E_ENGINE_ALREADY_CREATED);
        EXPECT_EQ(ListCount(), withFirst);
    }
    EXPECT_EQ(ListCount(), withFirst);
    EXPECT_EQ(EntriesOf(firstId), 1u);
    {
        // Another box registers beside it.
        CKzqTestEngine other(21, 1);
        EXPECT_EQ(other.Result(), KZ_E_KERNEL_DRIVER_NOT_PRESENT);
        EXPECT_EQ(ListCount(), withFirst + 2);
    }
    EXPECT_EQ(ListCount(), withFirst);
    first.Release();
    EXPECT_EQ(ListCount(), before);
}

TEST(EngineRegistrationTest, ProfilesThatTheListDoesNotKeepLeaveItUnchanged)
{
    const ULONG before = ListCount();
    for (ULONG type : {keKzHardwareProfileSoftwareOnly, keKzHardwareProfileHelper, keKzHardwareProfileReserved}) {
        CKzqTestEngine engine(type);
        EXPECT_EQ(ListCount(), before) << type;
    }
    EXPECT_EQ(ListCount(), before);
}

// --- the GPU-owner flag ---

TEST(EngineGpuTest, TheGpuFlagMovesBetweenTwoEngines)
{
    // Two engines of the GPU profile; the first to register owns the GPU. Without the
    // board both stop at the drivers, registered, which is all the flag needs.
    CKzqTestEngine first(keKzHardwareProfileGPU);
    CKzqTestEngine second(keKzHardwareProfileGPU);
    const ULONG firstId = first.Object()->GetEngineId();
    const ULONG secondId = second.Object()->GetEngineId();
    ASSERT_NE(firstId, secondId);
    ULONG firstOwns = 0;
    ULONG secondOwns = 0;
    auto look = [&] {
        EXPECT_EQ(EntriesOf(firstId, &firstOwns), 1u);
        EXPECT_EQ(EntriesOf(secondId, &secondOwns), 1u);
    };
    look();
    EXPECT_EQ(firstOwns, 1u);
    EXPECT_EQ(secondOwns, 0u);

    // Held by the first: the second cannot take it.
    EXPECT_EQ(second->AcquireGpu(), KZ_E_FAIL);
    look();
    EXPECT_EQ(secondOwns, 0u);

    EXPECT_EQ(first->ReleaseGpu(), S_OK);
    look();
    EXPECT_EQ(firstOwns, 0u);
    EXPECT_EQ(second->AcquireGpu(), S_OK);
    look();
    EXPECT_EQ(firstOwns, 0u);
    EXPECT_EQ(secondOwns, 1u);
    EXPECT_EQ(first->AcquireGpu(), KZ_E_FAIL);

    EXPECT_EQ(second->ReleaseGpu(), S_OK);
    EXPECT_EQ(first->AcquireGpu(), S_OK);
    look();
    EXPECT_EQ(firstOwns, 1u);
    EXPECT_EQ(secondOwns, 0u);
}

TEST(EngineGpuTest, AnEngineWithoutAGpuEntryCannotTakeTheGpu)
{
    CKzqTestEngine engine(keKzHardwareProfileReserved);
    ASSERT_EQ(engine.Result(), S_OK);
    EXPECT_FALSE(engine.Object()->WantsGpu());
    EXPECT_EQ(engine->AcquireGpu(), KZ_E_FAIL);
    EXPECT_EQ(engine->ReleaseGpu(), S_OK);
    // Without a 3D device the engine keeps its resolution.
    SKzResolutionDescription resolution{sizeof(resolution), 1280, 720, 8, 2, 6, 4};
    EXPECT_EQ(engine->SetResolution(&resolution), KZ_E_WRONG_STATE);
    EXPECT_EQ(engine->SetResolution(nullptr), KZ_E_INVALID_PARAMETER);
}

}  // namespace
