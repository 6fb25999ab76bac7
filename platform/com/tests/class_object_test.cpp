// Classes found through the registry: creation, one load per module, unloading when the
// server agrees, and every bad registration or module ending in an error code.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "com_test_support.h"
#include "objbase.h"
#include "test_probe.h"
#include "test_server.h"
#include "winreg.h"

using kzcomtest::RegisterInproc;
using kzcomtest::Wide;

namespace {

// The position of an event in the probe's log, or -1.
int IndexOf(const std::string& event)
{
    // Gives the first occurrence when an event was logged more than once. As -1 sorts before every
    // real position, a test that expects one event before another must first check that the
    // earlier one is present.
    const std::vector<std::string> events = KzTestProbeEvents();
    const auto it = std::find(events.begin(), events.end(), event);
    return it == events.end() ? -1 : static_cast<int>(it - events.begin());
}

// Gives each test an empty probe log, a thread in the multithreaded apartment and two registered
// servers. The log records module events such as attach and detach, so tests can count loads and
// frees as well as check return codes.
class ClassObjectTest : public testing::Test {
protected:
    void SetUp() override
    {
        KzTestProbeClear();
        // A failure here leaves SetUp with initialised_ still false, and TearDown, which runs all
        // the same, then skips CoUninitialize.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        initialised_ = true;
        RegisterInproc(CLSID_KzComTestServer1, Wide(KZCOM_TEST_SERVER1));
        RegisterInproc(CLSID_KzComTestServer2, Wide(KZCOM_TEST_SERVER2));
    }

    void TearDown() override
    {
        // The last apartment of the process: every server is freed.
        if (initialised_)
            CoUninitialize();
        // Removal comes after COM is closed and covers the unserved class too, which some tests
        // register, so no registration reaches the next test.
        kzcomtest::UnregisterClass(CLSID_KzComTestServer1);
        kzcomtest::UnregisterClass(CLSID_KzComTestServer2);
        kzcomtest::UnregisterClass(CLSID_KzComTestUnserved);
    }

    // The caller owns the returned reference and must release it, or the server stays in use. A
    // failed creation is recorded without ending the test and can return null, so check the result
    // before using it.
    static IKzComTestValue* Create(REFCLSID clsid)
    {
        IKzComTestValue* object = nullptr;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKzComTestValue,
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        return object;
    }

    // Fetches the class object itself, for tests that lock the server; ownership is the same as
    // for Create.
    static IClassFactory* Factory(REFCLSID clsid)
    {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)),
                  S_OK);
        return factory;
    }

    // True while the fixture still owes a CoUninitialize. A test that closes the apartment itself
    // must set it to false.
    bool initialised_ = false;
};

TEST_F(ClassObjectTest, CreatesObjectsOfTheRegisteredServers)
{
    IKzComTestValue* first = Create(CLSID_KzComTestServer1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Value(), 1);
    IKzComTestValue* second = nullptr;
    // CLSCTX_ALL holds the in-process bit among others, and that is enough for the class to be
    // served.
    ASSERT_EQ(CoCreateInstance(CLSID_KzComTestServer2, nullptr, CLSCTX_ALL, IID_IKzComTestValue,
                               reinterpret_cast<void**>(&second)),
              S_OK);
    EXPECT_EQ(second->Value(), 2);
    first->Release();
    second->Release();

    // The entry point's attach comes after the module's static initialisation.
    ASSERT_GE(IndexOf("server1:init"), 0);
    // The check above rules out -1 for init, so this compares real positions; a missing attach
    // gives -1 and fails here.
    EXPECT_LT(IndexOf("server1:init"), IndexOf("server1:attach"));
}

TEST_F(ClassObjectTest, LoadsEachModuleOnceAcrossCreationsAndThreads)
{
    // Eight threads with 40 creations each make 320 objects, 160 from each server, with the first
    // loads racing one another.
    constexpr int kThreads = 8;
    constexpr int kCreations = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The counter is shared by reference, but t is copied, since the loop changes it while the
        // threads run.
        threads.emplace_back([&failures, t] {
            // Half the threads join the apartment explicitly, half ride on the process's.
            const bool join = t % 2 == 0;
            // Counts are kept per thread, so this is a first initialisation with S_OK although the
            // fixture's thread is already in the same apartment.
            if (join && CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK)
                ++failures;
            for (int i = 0; i < kCreations; ++i) {
                const CLSID& clsid = i % 2 == 0 ? CLSID_KzComTestServer1 : CLSID_KzComTestServer2;
                IKzComTestValue* object = nullptr;
                if (CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKzComTestValue,
                                     reinterpret_cast<void**>(&object)) != S_OK ||
                    !object) {
                    ++failures;
                    continue;
                }
                // The value tells which server answered, so a mix-up of the two modules under load
                // would count as a failure.
                if (object->Value() != (i % 2 == 0 ? 1 : 2))
                    ++failures;
                object->Release();
            }
            // Only the even-numbered threads opened an initialisation, so only they close one.
            if (join)
                CoUninitialize();
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(failures.load(), 0);
    // Several threads may miss the table and call LoadLibraryW for one path. The loader still
    // attaches the module once, and ServerTable::Acquire gives back the surplus references, so
    // each count stays at one.
    EXPECT_EQ(KzTestProbeCount("server1:init"), 1);
    EXPECT_EQ(KzTestProbeCount("server1:attach"), 1);
    EXPECT_EQ(KzTestProbeCount("server2:attach"), 1);
    EXPECT_EQ(KzTestProbeCount("server1:detach"), 0) << "other threads leaving do not free servers";

    CoFreeUnusedLibraries();
    // One call is enough for the detach, because the table holds a single reference per module. A
    // surplus reference left from the race would keep the count at zero.
    EXPECT_EQ(KzTestProbeCount("server1:detach"), 1);
    EXPECT_EQ(KzTestProbeCount("server2:detach"), 1);
    // The entry point's detach comes before the module's teardown.
    ASSERT_GE(IndexOf("server1:fini"), 0);
    EXPECT_LT(IndexOf("server1:detach"), IndexOf("server1:fini"));
}

TEST_F(ClassObjectTest, FreeUnusedLibrariesFreesOnlyServersThatCanUnload)
{
    IKzComTestValue* kept = Create(CLSID_KzComTestServer1);
    ASSERT_NE(kept, nullptr);
    // Released at once, so server2 has no live object when the libraries are freed, while server1
    // still has one.
    Create(CLSID_KzComTestServer2)->Release();

    CoFreeUnusedLibraries();
    EXPECT_EQ(KzTestProbeCount("server1:detach"), 0) << "an object of server1 is alive";
    EXPECT_EQ(KzTestProbeCount("server2:detach"), 1);

    kept->Release();
    IClassFactory* factory = Factory(CLSID_KzComTestServer1);
    ASSERT_NE(factory, nullptr);
    // The lock must outlast the factory: once the factory is released below, the lock alone keeps
    // server1 loaded.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_EQ(KzTestProbeCount("server1:detach"), 0) << "server1 is locked";

    // The earlier factory is gone, so a new one is fetched to undo the lock. It comes from the
    // module that is still loaded, as the attach count below confirms.
    factory = Factory(CLSID_KzComTestServer1);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(KzTestProbeCount("server1:attach"), 1) << "still the first load";
    CoFreeUnusedLibraries();
    EXPECT_EQ(KzTestProbeCount("server1:detach"), 1);

    // A freed server is loaded again on the next request.
    IKzComTestValue* again = Create(CLSID_KzComTestServer2);
    ASSERT_NE(again, nullptr);
    // The log is not cleared within a test, so the second load brings the count to two.
    EXPECT_EQ(KzTestProbeCount("server2:attach"), 2);
    again->Release();
}

TEST_F(ClassObjectTest, LastUninitializeOfTheProcessFreesEveryServer)
{
    // The fixture made the first initialisation of this thread, so this is the second, and two
    // CoUninitialize calls are due.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    Create(CLSID_KzComTestServer1)->Release();
    Create(CLSID_KzComTestServer2)->Release();

    CoUninitialize();
    EXPECT_EQ(KzTestProbeCount("server1:detach"), 0) << "the thread is still initialised";
    CoUninitialize();
    // Both initialisations are now closed, so TearDown must not close another.
    initialised_ = false;
    EXPECT_EQ(KzTestProbeCount("server1:detach"), 1);
    EXPECT_EQ(KzTestProbeCount("server2:detach"), 1);

    void* object = nullptr;
    // The class is still registered, yet the answer concerns initialisation and not the class.
    EXPECT_EQ(CoCreateInstance(CLSID_KzComTestServer1, nullptr, CLSCTX_INPROC_SERVER, IID_IKzComTestValue, &object),
              CO_E_NOTINITIALIZED);
}

TEST_F(ClassObjectTest, PassesTheServersAnswersThroughAndReleasesTheFactory)
{
    void* object = reinterpret_cast<void*>(0x1);
    // The class object is a factory and not a value object, so the server refuses this interface
    // and its code reaches the caller unchanged.
    EXPECT_EQ(CoGetClassObject(CLSID_KzComTestServer1, CLSCTX_INPROC_SERVER, nullptr, IID_IKzComTestValue, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    object = reinterpret_cast<void*>(0x1);
    // Here the factory is obtained, but the object it would create is not itself a factory.
    EXPECT_EQ(CoCreateInstance(CLSID_KzComTestServer1, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    // The outer object comes from server2, so it cannot be what keeps server1 loaded in the unload
    // check at the end.
    IKzComTestValue* outer = Create(CLSID_KzComTestServer2);
    ASSERT_NE(outer, nullptr);
    object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CoCreateInstance(CLSID_KzComTestServer1, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    outer->Release();

    // No factory or object was left behind: the server can unload.
    CoFreeUnusedLibraries();
    EXPECT_EQ(KzTestProbeCount("server1:detach"), 1);
}

TEST_F(ClassObjectTest, ExpandsEnvironmentReferencesInTheServerPath)
{
    const std::filesystem::path server(KZCOM_TEST_SERVER1);
    // The path is split into folder and file name: with the folder in the variable,
    // "%KZCOM_TEST_SERVER_FOLDER%/name" expands back to the full server path.
    setenv("KZCOM_TEST_SERVER_FOLDER", server.parent_path().c_str(), 1);
    // Replaces the plain path written by SetUp. The type matters, since references are expanded
    // for REG_EXPAND_SZ.
    RegisterInproc(CLSID_KzComTestServer1, Wide("%KZCOM_TEST_SERVER_FOLDER%/" + server.filename().string()),
                   REG_EXPAND_SZ);
    IKzComTestValue* object = Create(CLSID_KzComTestServer1);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Value(), 1);
    object->Release();
}

TEST_F(ClassObjectTest, OnlyTheInprocServerContextIsServed)
{
    for (DWORD context : {DWORD(CLSCTX_LOCAL_SERVER), DWORD(CLSCTX_REMOTE_SERVER), DWORD(CLSCTX_INPROC_HANDLER),
                          DWORD(CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER), DWORD(0)}) {
        void* object = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(CoCreateInstance(CLSID_KzComTestServer1, nullptr, context, IID_IUnknown, &object),
                  REGDB_E_CLASSNOTREG)
            << "context " << context;
        EXPECT_EQ(object, nullptr);
    }
    // The refusals come before any loading: the class is registered, yet its module was not
    // attached once.
    EXPECT_EQ(KzTestProbeCount("server1:attach"), 0);
}

TEST_F(ClassObjectTest, NullOutPointerIsRefused)
{
    // The class is registered and COM is initialised, so the null pointer is the only thing wrong
    // with these calls.
    EXPECT_EQ(CoCreateInstance(CLSID_KzComTestServer1, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
              E_POINTER);
    EXPECT_EQ(CoGetClassObject(CLSID_KzComTestServer1, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, nullptr),
              E_POINTER);
}

TEST_F(ClassObjectTest, BadRegistrationsAndModulesGiveErrors)
{
    const std::string folder = kzcomtest::ScratchFolder();
    const std::string notAModule = folder + "/not-a-module.so";
    {
        // The inner scope closes the stream, so the text is on disk before a case tries to load
        // the file.
        std::ofstream file(notAModule);
        file << "this is a text file, not a shared object\n";
    }
    // Each case arranges one registration and names the code expected from both creation calls.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        HRESULT expected;
    };
    // The cases go from lookup failures to loader failures to a module that loads but cannot
    // serve. For REG_DWORD the path argument is ignored and a number is written instead.
    const Case cases[] = {
        {"class not registered", [] {}, REGDB_E_CLASSNOTREG},
        {"key without a default value", [] { kzcomtest::RegisterEmptyInprocKey(CLSID_KzComTestUnserved); },
         REGDB_E_CLASSNOTREG},
        {"default value not a string", [] { RegisterInproc(CLSID_KzComTestUnserved, u"", REG_DWORD); },
         REGDB_E_CLASSNOTREG},
        {"empty path", [] { RegisterInproc(CLSID_KzComTestUnserved, u""); }, REGDB_E_CLASSNOTREG},
        {"module path missing",
         [&folder] { RegisterInproc(CLSID_KzComTestUnserved, Wide(folder + "/no-such-module.so")); },
         HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {"file that is not a module", [&notAModule] { RegisterInproc(CLSID_KzComTestUnserved, Wide(notAModule)); },
         HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
        {"module without DllGetClassObject",
         [] { RegisterInproc(CLSID_KzComTestUnserved, Wide(KZCOM_TEST_NO_CLASS_OBJECT)); }, CO_E_ERRORINDLL},
        {"server that does not serve the class",
         [] { RegisterInproc(CLSID_KzComTestUnserved, Wide(KZCOM_TEST_SERVER1)); }, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left. Without it, the key without a default value would
        // still hold an old path.
        kzcomtest::UnregisterClass(CLSID_KzComTestUnserved);
        c.arrange();
        void* object = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(CoCreateInstance(CLSID_KzComTestUnserved, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
                  c.expected);
        EXPECT_EQ(object, nullptr);
        object = reinterpret_cast<void*>(0x1);
        // Asked again through CoGetClassObject, as a failure to find or load the server must give
        // the same code either way.
        EXPECT_EQ(CoGetClassObject(CLSID_KzComTestUnserved, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object),
                  c.expected);
        EXPECT_EQ(object, nullptr);
    }
}

TEST_F(ClassObjectTest, ModuleWithoutDllGetClassObjectIsNotKept)
{
    RegisterInproc(CLSID_KzComTestUnserved, Wide(KZCOM_TEST_NO_CLASS_OBJECT));
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_KzComTestUnserved, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CO_E_ERRORINDLL);
    EXPECT_EQ(KzTestProbeCount("noclass:attach"), 1);
    // Nothing here asks for unused libraries to be freed, so the detach comes from the failed call
    // itself: Acquire frees the module before any table entry exists.
    EXPECT_EQ(KzTestProbeCount("noclass:detach"), 1) << "freed at once";
}

} // namespace
