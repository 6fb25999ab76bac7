// The manager singletons: what the first GetInstance of a process creates, the lazy
// settings manager, destruction and rebuilding, and the exported log-manager copy.
#include <gtest/gtest.h>

#include <KzManagerSingleton.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <objbase.h>
#include <string>

#include "KzCentralManagerTestSupport.h"
#include "KzLog.h"

namespace {

using KzManagerSingletons = KzCentralManagerTest;

// The first call in a process builds the internal singleton and its managers, so the place where a
// test first calls this matters. A call made during that build answers null.
CKzInternalManagerSingleton* Internal()
{
    return CKzInternalManagerSingleton::GetInstance();
}

// A new object of a class, created outside the singletons; null when the class is missing.
IUnknown* CreateFresh(REFCLSID clsid)
{
    IUnknown* object = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object))))
        return nullptr;
    // The caller owns this reference and has to release it.
    return object;
}

TEST_F(KzManagerSingletons, WithoutALogManagerClassTheExportedCopyStaysNull)
{
    ASSERT_EQ(m_registry.RemoveClass(CLSID_KzLogManager), S_OK);
    InOwnProcess([](CKzTestLogCapture& capture) {
        // The singleton is built even without the log manager class; only the log manager's slot
        // stays empty.
        ASSERT_NE(Internal(), nullptr);
        EXPECT_EQ(CKzInternalManagerSingleton::s_IKzLogManager, nullptr);
        EXPECT_EQ(Internal()->GetIKzLogManager(), nullptr);
        EXPECT_EQ(KzGetEnabledLogManager(), nullptr);
        // With no log manager the call has to return quietly. The null inspector after it shows
        // that logging did not bring a log manager into being either.
        KzLogText(1, 1, 1, KZ_LOG_LEVEL_NORMAL, ".\\src\\Test.cpp", 1, "Test", "%s", "nowhere to go");
        EXPECT_EQ(capture.Inspector(), nullptr);
        // The other managers do not depend on it.
        EXPECT_NE(Internal()->GetIKzMessageManagerInternal(), nullptr);
    });
}

TEST_F(KzManagerSingletons, TheFirstGetInstanceCreatesAndInitialisesTheLogManagerOnce)
{
    InOwnProcess([](CKzTestLogCapture& capture) {
        // Read before any GetInstance in this process: the exported copy is filled by the first
        // build, not at start-up. Calling Internal() above this line would defeat the check.
        EXPECT_EQ(CKzInternalManagerSingleton::s_IKzLogManager, nullptr);
        CKzInternalManagerSingleton* instance = Internal();
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(Internal(), instance);
        IKzLogManager* logManager = instance->GetIKzLogManager();
        ASSERT_NE(logManager, nullptr);
        EXPECT_EQ(CKzInternalManagerSingleton::s_IKzLogManager, logManager);
        IKzTestLogInspector* inspector = capture.Inspector();
        ASSERT_NE(inspector, nullptr);
        EXPECT_EQ(inspector->GetInstanceSerial(), 1u);
        // GetInstance has been called twice by now, yet there is one log manager and it was
        // initialised once.
        EXPECT_EQ(inspector->GetInitializeCount(), 1u);
        EXPECT_EQ(KzGetEnabledLogManager(), logManager);
    });
}

// The log manager is created first, then the message manager, then both are initialised
// in that order; the settings manager comes at the first settings request.
TEST_F(KzManagerSingletons, CreatesTheManagersInOrder)
{
    InOwnProcess([](CKzTestLogCapture&) {
        const SKzTestManagerTrace message = KzTestTraceOf(Internal()->GetIKzMessageManagerInternal());
        EXPECT_EQ(message.creation, 1u);
        EXPECT_EQ(message.initializeCount, 1u);
        // A count of 0 means that a log manager existed but had not been initialised; -1 would
        // mean there was none. Together with the 1 below this gives the order: create log, create
        // message, initialise log, initialise message.
        EXPECT_EQ(message.logInitializeCountAtCreation, 0);
        EXPECT_EQ(message.logInitializeCountAtInitialize, 1);

        const SKzTestManagerTrace settings = KzTestTraceOf(Internal()->GetIKzSettingsManager());
        EXPECT_EQ(settings.creation, 2u);
        EXPECT_EQ(settings.initializeCount, 1u);
        EXPECT_EQ(settings.logInitializeCountAtCreation, 1);
    });
}

TEST_F(KzManagerSingletons, TheFourSettingsGettersNameOneObjectCreatedOnce)
{
    InOwnProcess([](CKzTestLogCapture&) {
        CKzInternalManagerSingleton* instance = Internal();
        IKzSettingsManager* settings = instance->GetIKzSettingsManager();
        ASSERT_NE(settings, nullptr);
        // The getters return different interface types, whose pointers may differ even within one
        // object, so the IUnknown identities are compared.
        IUnknown* identity = KzTestIdentity(settings);
        EXPECT_EQ(KzTestIdentity(instance->GetIKzSettingsManager2()), identity);
        EXPECT_EQ(KzTestIdentity(instance->GetIKzReadOnlySettingsManager()), identity);
        EXPECT_EQ(KzTestIdentity(instance->GetIKzPerUserSettingsManager()), identity);
        EXPECT_EQ(instance->GetIKzSettingsManager(), settings);
        // Five requests through four getters have been made by now, and the object was still
        // initialised once.
        EXPECT_EQ(KzTestTraceOf(settings).initializeCount, 1u);
    });
}

struct SSettingsGetterCase
{
    const char* name;
    // Returns IUnknown so that getters with different interface types fit one signature; the
    // lambdas below name that return type to get the conversion.
    std::function<IUnknown*(CKzInternalManagerSingleton*)> get;
};

void PrintTo(const SSettingsGetterCase& c, std::ostream* os)
{
    *os << c.name;
}

// The base fixture is already a testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class KzManagerSingletonsSettingsMissing : public KzManagerSingletons,
                                           public testing::WithParamInterface<SSettingsGetterCase>
{
};

TEST_P(KzManagerSingletonsSettingsMissing, GetterAnswersNullAndTriesAgainAtTheNextCall)
{
    ASSERT_EQ(m_registry.RemoveClass(CLSID_KzSettingsManager), S_OK);
    // Captures this because the child itself changes m_registry between two requests.
    InOwnProcess([this](CKzTestLogCapture&) {
        CKzInternalManagerSingleton* instance = Internal();
        const auto& get = GetParam().get;
        // Asked twice while the class is missing, to show that a failed attempt leaves the
        // singleton usable and able to answer null again.
        EXPECT_EQ(get(instance), nullptr);
        EXPECT_EQ(get(instance), nullptr);
        // The class arrives: the next request creates the manager.
        ASSERT_EQ(m_registry.Register(KzTestStandInsPath()), S_OK);
        IUnknown* settings = get(instance);
        ASSERT_NE(settings, nullptr);
        // Whichever getter created the manager, the others must name that same object and not
        // create another; the initialise count of 1 confirms it.
        EXPECT_EQ(KzTestIdentity(instance->GetIKzSettingsManager()), KzTestIdentity(settings));
        EXPECT_EQ(KzTestIdentity(instance->GetIKzSettingsManager2()), KzTestIdentity(settings));
        EXPECT_EQ(KzTestTraceOf(settings).initializeCount, 1u);
    });
}

// Each getter is the first to be asked in a child of its own, so each one is shown to create the
// manager by itself and not to lean on another having done so.
INSTANTIATE_TEST_SUITE_P(
    Getters, KzManagerSingletonsSettingsMissing,
    testing::Values(
        SSettingsGetterCase{"SettingsManager",
                            [](CKzInternalManagerSingleton* i) -> IUnknown* { return i->GetIKzSettingsManager(); }},
        SSettingsGetterCase{"SettingsManager2",
                            [](CKzInternalManagerSingleton* i) -> IUnknown* { return i->GetIKzSettingsManager2(); }},
        SSettingsGetterCase{"ReadOnlySettingsManager",
                            [](CKzInternalManagerSingleton* i) -> IUnknown* {
                                return i->GetIKzReadOnlySettingsManager();
                            }},
        SSettingsGetterCase{"PerUserSettingsManager",
                            [](CKzInternalManagerSingleton* i) -> IUnknown* {
                                return i->GetIKzPerUserSettingsManager();
                            }}),
    [](const testing::TestParamInfo<SSettingsGetterCase>& info) { return std::string(info.param.name); });

struct SMessageCase
{
    const char* name;
    // When false, the class is removed before the child starts; SetUp registers it in every case.
    bool classRegistered;
    bool publicFirst;   // CKzManagerSingleton::GetInstance is the process's first call
};

void PrintTo(const SMessageCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzManagerSingletonsMessage : public KzManagerSingletons, public testing::WithParamInterface<SMessageCase>
{
};

TEST_P(KzManagerSingletonsMessage, BothSingletonsHandOutTheOneMessageManager)
{
    const SMessageCase& c = GetParam();
    if (!c.classRegistered) {
        ASSERT_EQ(m_registry.RemoveClass(CLSID_KzMessageManager), S_OK);
    }
    InOwnProcess([&c](CKzTestLogCapture&) {
        CKzManagerSingleton* singleton = nullptr;
        // Exactly one of the two branches runs, before or after the internal request, so the same
        // body covers both orders of the first GetInstance.
        if (c.publicFirst)
            singleton = CKzManagerSingleton::GetInstance();
        IKzMessageManagerInternal* internal = Internal()->GetIKzMessageManagerInternal();
        if (!c.publicFirst)
            singleton = CKzManagerSingleton::GetInstance();
        ASSERT_NE(singleton, nullptr);
        EXPECT_EQ(CKzManagerSingleton::GetInstance(), singleton);
        IKzMessageManager* external = singleton->GetIKzMessageManager();
        // The public singleton has been found non-null above even without the class, so a missing
        // message manager shows in the getters' answers and not in GetInstance.
        if (!c.classRegistered) {
            EXPECT_EQ(internal, nullptr);
            EXPECT_EQ(external, nullptr);
            return;
        }
        ASSERT_NE(internal, nullptr);
        ASSERT_NE(external, nullptr);
        EXPECT_EQ(KzTestIdentity(external), KzTestIdentity(internal));
        EXPECT_EQ(KzTestTraceOf(internal).creation, 1u);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, KzManagerSingletonsMessage,
                         testing::Values(SMessageCase{"InternalFirst", true, false},
                                         SMessageCase{"PublicFirst", true, true},
                                         SMessageCase{"ClassMissing", false, false},
                                         SMessageCase{"ClassMissingPublicFirst", false, true}),
                         [](const testing::TestParamInfo<SMessageCase>& info) { return std::string(info.param.name); });

// A manager's Initialize that calls GetInstance while the internal singleton is being
// built gets null, and no second set of managers is made inside the first.
TEST_F(KzManagerSingletons, GetInstanceDuringTheBuildAnswersNull)
{
    InOwnProcess([](CKzTestLogCapture& capture) {
        const SKzTestManagerTrace message = KzTestTraceOf(Internal()->GetIKzMessageManagerInternal());
        // Shows that Initialize really ran. The two flags below start out FALSE in the trace, so
        // without this check they would prove nothing.
        EXPECT_EQ(message.initializeCount, 1u);
        EXPECT_FALSE(message.internalSingletonInInitialize);
        EXPECT_FALSE(message.publicSingletonInInitialize);
        // Once built, the settings manager's Initialize finds both.
        const SKzTestManagerTrace settings = KzTestTraceOf(Internal()->GetIKzSettingsManager());
        // The settings manager is created on request, after the build has ended, so the same calls
        // from its Initialize now get both instances.
        EXPECT_TRUE(settings.internalSingletonInInitialize);
        EXPECT_TRUE(settings.publicSingletonInInitialize);

        // One log manager and one message manager were made before these.
        IUnknown* freshMessage = CreateFresh(CLSID_KzMessageManager);
        // KzTestTraceOf answers creation 0 for a null object, so a failed creation is reported
        // here without a crash. A second set of managers made during the build would have pushed
        // the number above 3.
        EXPECT_EQ(KzTestTraceOf(freshMessage).creation, 3u);   // after the message and settings managers
        IUnknown* freshLog = CreateFresh(CLSID_KzLogManager);
        IKzTestLogInspector* freshInspector = nullptr;
        ASSERT_NE(freshLog, nullptr);
        ASSERT_EQ(freshLog->QueryInterface(IID_IKzTestLogInspector, reinterpret_cast<void**>(&freshInspector)), S_OK);
        // The singletons' log manager is serial 1, so this fresh one must be 2; a hidden log
        // manager from a nested build would have taken that number.
        EXPECT_EQ(freshInspector->GetInstanceSerial(), 2u);
        EXPECT_EQ(capture.Inspector()->GetInstanceSerial(), 1u);
        freshInspector->Release();
        freshLog->Release();
        // Guarded because the check on freshMessage above is not fatal and lets a null pointer
        // come this far.
        if (freshMessage)
            freshMessage->Release();
    });
}

TEST_F(KzManagerSingletons, GetInstanceAfterDestructionBuildsNewManagers)
{
    InOwnProcess([](CKzTestLogCapture& capture) {
        ASSERT_NE(Internal(), nullptr);
        ASSERT_NE(capture.Inspector(), nullptr);
        EXPECT_EQ(capture.Inspector()->GetInstanceSerial(), 1u);
        EXPECT_EQ(KzTestTraceOf(Internal()->GetIKzMessageManagerInternal()).creation, 1u);

        // Destroys both singletons along with their managers; the next GetInstance has to start
        // from nothing.
        CKzManagerSingletonDestroyer::UnRegisterDestruction();
        EXPECT_EQ(CKzInternalManagerSingleton::s_IKzLogManager, nullptr);

        CKzInternalManagerSingleton* rebuilt = Internal();
        ASSERT_NE(rebuilt, nullptr);
        IKzTestLogInspector* inspector = capture.Inspector();
        ASSERT_NE(inspector, nullptr);
        // Serial numbers tell the new objects from the old ones, which addresses could not, since
        // freed memory may be used again. The counters run on across the rebuild: log manager 2,
        // and message manager 2 because no settings manager was requested in between.
        EXPECT_EQ(inspector->GetInstanceSerial(), 2u);
        // The count belongs to the new object: the rebuild initialised it once, as the first build
        // did with its own.
        EXPECT_EQ(inspector->GetInitializeCount(), 1u);
        EXPECT_EQ(CKzInternalManagerSingleton::s_IKzLogManager, rebuilt->GetIKzLogManager());
        const SKzTestManagerTrace message = KzTestTraceOf(rebuilt->GetIKzMessageManagerInternal());
        EXPECT_EQ(message.creation, 2u);
        EXPECT_EQ(message.initializeCount, 1u);
        EXPECT_NE(CKzManagerSingleton::GetInstance()->GetIKzMessageManager(), nullptr);
    });
}

// The exported copy never names a released log manager: not after destruction, and not
// after a rebuild that found no log manager class.
TEST_F(KzManagerSingletons, TheExportedCopyNeverOutlivesItsLogManager)
{
    InOwnProcess([this](CKzTestLogCapture&) {
        ASSERT_NE(Internal(), nullptr);
        // Must be non-null first, or the null after the destruction would not show that the copy
        // was cleared.
        ASSERT_NE(CKzInternalManagerSingleton::s_IKzLogManager, nullptr);
        CKzManagerSingletonDestroyer::UnRegisterDestruction();
        EXPECT_EQ(CKzInternalManagerSingleton::s_IKzLogManager, nullptr);

        // Removed between the destruction and the next GetInstance, so the rebuild succeeds
        // without a log manager and has nothing to export.
        ASSERT_EQ(m_registry.RemoveClass(CLSID_KzLogManager), S_OK);
        ASSERT_NE(Internal(), nullptr);
        EXPECT_EQ(CKzInternalManagerSingleton::s_IKzLogManager, nullptr);
        EXPECT_EQ(Internal()->GetIKzLogManager(), nullptr);
        // A log call site now finds nothing to write to.
        KzLogText(1, 1, 1, KZ_LOG_LEVEL_NORMAL, ".\\src\\Test.cpp", 1, "Test", "%s", "nowhere to go");
    });
}

TEST_F(KzManagerSingletons, DestructionTwiceDoesNothingTheSecondTime)
{
    InOwnProcess([](CKzTestLogCapture&) {
        ASSERT_NE(CKzManagerSingleton::GetInstance(), nullptr);
        CKzManagerSingletonDestroyer::UnRegisterDestruction();
        // The second call finds no singletons and must return without releasing anything again.
        // The checks below show that a new build still works afterwards.
        CKzManagerSingletonDestroyer::UnRegisterDestruction();
        EXPECT_EQ(CKzInternalManagerSingleton::s_IKzLogManager, nullptr);
        ASSERT_NE(Internal(), nullptr);
        EXPECT_NE(Internal()->GetIKzLogManager(), nullptr);
    });
}

// The destroyer that RegisterDestruction keeps runs when the process exits normally;
// after UnRegisterDestruction it finds nothing left to destroy.
struct SAtExitCase
{
    const char* name;
    // Chooses whether the singletons are destroyed by an explicit call or are left to the
    // destroyer that runs at process exit.
    bool unregisterFirst;
    // A regular expression, anchored at both ends so that a second destruction line or a missing
    // one fails the match.
    const char* standardError;   // what the process writes, as a whole
};

void PrintTo(const SAtExitCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzManagerSingletonsAtExit : public KzManagerSingletons, public testing::WithParamInterface<SAtExitCase>
{
};

TEST_P(KzManagerSingletonsAtExit, DestroysOnce)
{
    const SAtExitCase& c = GetParam();
    const std::string registry = m_registry.Path();
    EXPECT_EXIT(
        {
            setenv("KZ_REGISTRY", registry.c_str(), 1);
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            CKzManagerSingletonDestroyer::RegisterDestruction();
            CKzManagerSingletonDestroyer::RegisterDestruction();
            IKzTestManagerProbe* probe = nullptr;
            IKzMessageManagerInternal* message = Internal()->GetIKzMessageManagerInternal();
            if (!message || FAILED(message->QueryInterface(IID_IKzTestManagerProbe, reinterpret_cast<void**>(&probe))))
                std::exit(1);
            probe->SetReportDestruction(TRUE);
            probe->Release();
            if (c.unregisterFirst) {
                CKzManagerSingletonDestroyer::UnRegisterDestruction();
                std::fputs("unregistered\n", stderr);
            }
            std::fputs("exiting\n", stderr);
            std::fflush(stderr);
            std::exit(0);
        },
        testing::ExitedWithCode(0), c.standardError);
}

// The position of the destruction line tells the cases apart: first of all when unregistered
// explicitly, after "exiting" when the destroyer does the work at exit.
INSTANTIATE_TEST_SUITE_P(
    Cases, KzManagerSingletonsAtExit,
    testing::Values(SAtExitCase{"UnregisteredFirst", true,
                                "^message manager stand-in destroyed\nunregistered\nexiting\n$"},
                    SAtExitCase{"AtExitOnly", false, "^exiting\nmessage manager stand-in destroyed\n$"}),
    [](const testing::TestParamInfo<SAtExitCase>& info) { return std::string(info.param.name); });

} // namespace
