// The module shell as a client meets it: a COM server built from the common library,
// loaded by path, and reached through its exports and the registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KzBaseObject.h"
#include "KzTestModule.h"
#include "KzTestProcess.h"
#include "KzLookupCase.h"
#include "server/IKzTestProbe.h"

namespace {

// Each fixture test loads the server library afresh, calls it through the exports gathered in
// CKzTestModule, and ends with TearDown asking whether the module can unload. A test must
// therefore release every object and undo every lock it took. The server reports its load and
// unload through an environment variable that SetUp clears first. The last test works without the
// fixture and runs a client program in child processes that share one registry file.
const char* const kServerPath = KZCORE_TEST_SERVER_PATH;
const char* const kClientPath = KZCORE_TEST_CLIENT_PATH;

// An unset variable comes back as empty text, so tests can compare the result directly without a
// null check.
std::string ServerState()
{
    const char* state = std::getenv(KZ_TEST_SERVER_STATE_VARIABLE);
    return state != nullptr ? state : "";
}

class KzModule : public testing::Test
{
protected:
    void SetUp() override
    {
        // This must come before the load, because loading already makes the server set the
        // variable. Clearing it later would wipe the state the entry point test reads.
        unsetenv(KZ_TEST_SERVER_STATE_VARIABLE);
        m_server = std::make_unique<CKzTestModule>(kServerPath);
        ASSERT_NE(m_server->module, nullptr) << "cannot load " << kServerPath;
    }
    void TearDown() override
    {
        // googletest runs TearDown even after a fatal failure in SetUp, so the module pointer may
        // be null here and the exports must not be called then.
        if (m_server->module != nullptr) {
            EXPECT_EQ(m_server->canUnloadNow(), S_OK) << "the test left an object of the module alive";
        }
        m_server.reset();
    }

    // The caller owns the returned factory reference. While it is held, the module refuses to
    // unload, so a forgotten Release shows up in TearDown.
    IClassFactory* Factory()
    {
        void* factory = nullptr;
        EXPECT_EQ(m_server->getClassObject(CLSID_KzTestProbe, IID_IClassFactory, &factory), S_OK);
        return static_cast<IClassFactory*>(factory);
    }

    std::unique_ptr<CKzTestModule> m_server;
};

TEST_F(KzModule, ExportsTheEntryPointAndTheFourComFunctionsOnly)
{
    EXPECT_NE(m_server->entryPoint, nullptr);
    EXPECT_NE(m_server->getClassObject, nullptr);
    EXPECT_NE(m_server->canUnloadNow, nullptr);
    EXPECT_NE(m_server->registerServer, nullptr);
    EXPECT_NE(m_server->unregisterServer, nullptr);
    // The common library inside stays hidden.
    EXPECT_EQ(GetProcAddress(m_server->module, "_Z16KzGetClassObjectRK5_GUIDS1_PPv"), nullptr);
    // C++ functions would be exported under their mangled names, so those are the names looked up
    // here.
    EXPECT_EQ(GetProcAddress(m_server->module, "_Z20KzGetLiveObjectCountv"), nullptr);
    EXPECT_EQ(GetProcAddress(m_server->module, "g_KzFactoryTemplates"), nullptr);
}

TEST_F(KzModule, EntryPointRunsClassInitRoutinesOnLoadAndUnload)
{
    EXPECT_EQ(ServerState(), "attached");
    ASSERT_TRUE(m_server->Free());
    EXPECT_EQ(ServerState(), "detached");
    // The module handle must be gone as well, which shows that Free dropped the last load of the
    // library and did not merely lower a count.
    EXPECT_EQ(GetModuleHandleA(kServerPath), nullptr);
}

class KzModuleExportLookup : public KzModule, public testing::WithParamInterface<SLookupCase>
{
};

// A successful lookup returns a reference that has to be released, and a refused one must leave
// the out pointer null.
TEST_P(KzModuleExportLookup, GetClassObjectAnswers)
{
    const SLookupCase& c = GetParam();
    void* out = nullptr;
    EXPECT_EQ(m_server->getClassObject(*c.clsid, *c.iid, &out), c.expected);
    if (SUCCEEDED(c.expected)) {
        ASSERT_NE(out, nullptr);
        static_cast<IUnknown*>(out)->Release();
    } else {
        EXPECT_EQ(out, nullptr);
    }
}

// {3C0A3C51-0D7C-4E2B-9F4A-6B1E2D5C7A90}: served by no module.
KZ_DEFINE_GUID(CLSID_NotServed, 0x3C0A3C51, 0x0D7C, 0x4E2B, 0x9F, 0x4A, 0x6B, 0x1E, 0x2D, 0x5C, 0x7A, 0x90);

// The probe's own interface is refused because the request goes to the class object, which creates
// probes but is not one itself.
INSTANTIATE_TEST_SUITE_P(
    Exports, KzModuleExportLookup,
    testing::Values(SLookupCase{"ClassFactory", &CLSID_KzTestProbe, &IID_IClassFactory, S_OK},
                    SLookupCase{"Unknown", &CLSID_KzTestProbe, &IID_IUnknown, S_OK},
                    SLookupCase{"InterfaceOfTheClass", &CLSID_KzTestProbe, &IID_IKzTestProbe, E_NOINTERFACE},
                    SLookupCase{"ClassNotServed", &CLSID_NotServed, &IID_IClassFactory,
                                      CLASS_E_CLASSNOTAVAILABLE}),
    LookupCaseName);

TEST_F(KzModule, CanUnloadNowWaitsForTheFactoryAndTheServerLocks)
{
    EXPECT_EQ(m_server->canUnloadNow(), S_OK);
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(m_server->canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->Release(), 0u);
    // The factory is gone, the lock still holds the module.
    EXPECT_EQ(m_server->canUnloadNow(), S_FALSE);

    // The first factory is already released, so a new one undoes the lock. This works because the
    // lock belongs to the module and not to the factory that set it.
    factory = Factory();
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    // The lock is undone, but the new factory is still alive, so the answer changes only after its
    // release.
    EXPECT_EQ(m_server->canUnloadNow(), S_FALSE);
    factory->Release();
    EXPECT_EQ(m_server->canUnloadNow(), S_OK);
}

TEST_F(KzModule, ObjectsCountInTheirOwnModuleOnly)
{
    const LONG ownBefore = KzGetLiveObjectCount();
    IClassFactory* factory = Factory();
    void* out = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKzTestProbe, &out), S_OK);
    // The factory is a live object of the module too. It has to go before the count is read, so
    // that the probe alone accounts for the 1.
    factory->Release();
    IKzTestProbe* probe = static_cast<IKzTestProbe*>(out);

    LONG moduleCount = 0;
    EXPECT_EQ(probe->GetLiveObjectCount(&moduleCount), S_OK);
    EXPECT_EQ(moduleCount, 1);
    // The test program has its own live object count, which an object created inside the server
    // must not change.
    EXPECT_EQ(KzGetLiveObjectCount(), ownBefore);
    EXPECT_EQ(m_server->canUnloadNow(), S_FALSE);
    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_EQ(m_server->canUnloadNow(), S_OK);
}

// A process registers the module into a private registry; a second process creates its
// class through CoCreateInstance, and DllCanUnloadNow and CoFreeUnusedLibraries unload
// the module once the last object is gone.
TEST(KzModuleAcrossProcesses, RegisteredInOneProcessCreatedAndUnloadedInAnother)
{
    CKzTestTempDir dir;
    // All child processes get the same registry file in the temporary directory, so what the first
    // registers is visible to the next, and it is passed only to these children.
    const std::vector<std::string> environment = {"KZ_REGISTRY=" + dir.File("registry.db")};

    const SKzChildResult registered = KzRunProgram({kClientPath, "register", kServerPath}, environment);
    ASSERT_FALSE(registered.timedOut);
    // Without a registration the later steps mean nothing, so the test stops here. The child's
    // output is added to the message because its failure cannot be seen otherwise.
    ASSERT_EQ(registered.exitCode, 0) << registered.output;

    const SKzChildResult created = KzRunProgram({kClientPath, "create", kServerPath}, environment);
    ASSERT_FALSE(created.timedOut);
    EXPECT_EQ(created.exitCode, 0) << created.output;
    EXPECT_NE(created.output.find("module unloaded"), std::string::npos) << created.output;

    const SKzChildResult unregistered = KzRunProgram({kClientPath, "unregister", kServerPath}, environment);
    EXPECT_EQ(unregistered.exitCode, 0) << unregistered.output;
    // After unregistering, the same command must fail, and its output must name CoCreateInstance,
    // so that a failure at some other step does not pass for the expected one.
    const SKzChildResult missing = KzRunProgram({kClientPath, "create", kServerPath}, environment);
    EXPECT_NE(missing.exitCode, 0) << missing.output;
    EXPECT_NE(missing.output.find("CoCreateInstance"), std::string::npos) << missing.output;
}

} // namespace
