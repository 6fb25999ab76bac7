// The central manager class as clients reach it: through the registry and
// CoCreateInstance, one object per process, handing out the singletons' managers.
#include <gtest/gtest.h>

#include <IKzCentralManager.h>
#include <KzManagerSingleton.h>
#include <cstdlib>
#include <functional>
#include <objbase.h>
#include <string>

#include "KzCentralManagerTestSupport.h"
#include "KzResultCodes.h"
#include "KzTestProcess.h"

namespace {

// The caller owns one reference and must Release it. A failed creation gives null, so the tests
// assert on the result before they use it.
IKzCentralManagerInternal* CreateCentralManager()
{
    IKzCentralManagerInternal* central = nullptr;
    if (FAILED(CoCreateInstance(CLSID_KzCentralManager, nullptr, CLSCTX_INPROC_SERVER, IID_IKzCentralManagerInternal,
                                reinterpret_cast<void**>(&central))))
        return nullptr;
    return central;
}

// Asks the same object for its other interface and gives the added reference back at once. The
// result is valid only while the caller still holds central, and must not be released. It is null
// when the interface is refused; central itself must not be null.
IKzCentralManager* PublicFace(IKzCentralManagerInternal* central)
{
    IKzCentralManager* external = nullptr;
    if (FAILED(central->QueryInterface(IID_IKzCentralManager, reinterpret_cast<void**>(&external))))
        return nullptr;
    external->Release();   // borrowed: the caller holds the object
    return external;
}

// Runs body in a child on the build's shared test registry, where the build registered
// the central manager class and nothing else of this folder.
void InSharedRegistry(const std::function<void()>& body)
{
    // The shared registry's path comes from the environment, so without KZ_REGISTRY the test fails
    // here and no child is started.
    const char* shared = std::getenv("KZ_REGISTRY");
    ASSERT_NE(shared, nullptr);
    const SKzChildResult child = KzRunInChild(shared, [&] {
        // COM has to be initialised in the child before body, since body creates the central
        // manager with CoCreateInstance.
        EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        body();
        // The singletons let go of their managers while COM is still initialised, so this stays
        // between body and CoUninitialize. A fatal assertion in body returns from body alone, so
        // both steps still run after it.
        CKzManagerSingletonDestroyer::UnRegisterDestruction();
        CoUninitialize();
        // An expectation that fails in the child is recorded in the child's memory only. Its
        // failures have to travel through the child's result, which the parent checks below.
        return KzChildFailures();
    });
    EXPECT_FALSE(child.timedOut);
    EXPECT_EQ(child.exitCode, 0) << "the child reported failures (see its output above)";
}

struct SGetterCase
{
    const char* name;
    // Takes both interfaces because GetMessageManager is called on the public one and the other
    // getters on the internal one. A case uses the one it needs and passes a null out pointer.
    std::function<HRESULT(IKzCentralManagerInternal*, IKzCentralManager*)> callWithNull;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const SGetterCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzCentralManagerNullOut : public testing::TestWithParam<SGetterCase>
{
};

TEST_P(KzCentralManagerNullOut, AnswersInvalidPointer)
{
    InSharedRegistry([] {
        IKzCentralManagerInternal* central = CreateCentralManager();
        ASSERT_NE(central, nullptr);
        // A null out pointer has to be refused with this very code; a crash in the getter would
        // end the child and show up as a bad exit code in the parent.
        EXPECT_EQ(GetParam().callWithNull(central, PublicFace(central)), KZ_E_INVALID_POINTER);
        central->Release();
    });
}

INSTANTIATE_TEST_SUITE_P(
    Getters, KzCentralManagerNullOut,
    testing::Values(
        SGetterCase{"MessageManagerInternal",
                    [](IKzCentralManagerInternal* i, IKzCentralManager*) { return i->GetMessageManagerInternal(nullptr); }},
        SGetterCase{"LogManager",
                    [](IKzCentralManagerInternal* i, IKzCentralManager*) { return i->GetLogManager(nullptr); }},
        SGetterCase{"PerUserSettingsManager",
                    [](IKzCentralManagerInternal* i, IKzCentralManager*) { return i->GetPerUserSettingsManager(nullptr); }},
        SGetterCase{"SettingsManager",
                    [](IKzCentralManagerInternal* i, IKzCentralManager*) { return i->GetSettingsManager(nullptr); }},
        SGetterCase{"SettingsManager2",
                    [](IKzCentralManagerInternal* i, IKzCentralManager*) { return i->GetSettingsManager2(nullptr); }},
        SGetterCase{"MessageManager",
                    [](IKzCentralManagerInternal*, IKzCentralManager* e) { return e->GetMessageManager(nullptr); }}),
    [](const testing::TestParamInfo<SGetterCase>& info) { return std::string(info.param.name); });

TEST(KzCentralManagerClass, AnswersItsTwoInterfacesAndIUnknownOnly)
{
    InSharedRegistry([] {
        IKzCentralManagerInternal* central = CreateCentralManager();
        ASSERT_NE(central, nullptr);
        // These three must succeed. IID_IKzLogManager, asked for below, must not: the central
        // manager hands out a log manager but is not one itself.
        const IID* answered[] = {&IID_IUnknown, &IID_IKzCentralManagerInternal, &IID_IKzCentralManager};
        for (const IID* iid : answered) {
            void* out = nullptr;
            EXPECT_EQ(central->QueryInterface(*iid, &out), S_OK);
            ASSERT_NE(out, nullptr);
            // Every successful QueryInterface added a reference, given back here so that only the
            // one from CreateCentralManager is left for the final Release.
            static_cast<IUnknown*>(out)->Release();
        }
        void* out = nullptr;
        EXPECT_EQ(central->QueryInterface(IID_IKzLogManager, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        central->Release();
    });
}

TEST(KzCentralManagerClass, IsOneObjectPerProcessUntilItsLastRelease)
{
    InSharedRegistry([] {
        IKzCentralManagerInternal* first = CreateCentralManager();
        IKzCentralManagerInternal* second = CreateCentralManager();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        // Under COM's identity rule two interface pointers belong to one object exactly when their
        // IUnknown pointers are equal, so the identities are compared and not the pointers
        // received.
        EXPECT_EQ(KzTestIdentity(first), KzTestIdentity(second));
        second->Release();
        // Two creations gave two references and the identity checks kept none. After second's
        // Release one is left, so a count of 0 here shows that the class holds no reference of its
        // own.
        EXPECT_EQ(first->Release(), 0u);
        // The class forgot the object with its destruction: a new one is made.
        IKzCentralManagerInternal* third = CreateCentralManager();
        ASSERT_NE(third, nullptr);
        // The pointer starts out non-null so that the null expected below proves the getter wrote
        // it. A missing manager is reported as S_OK with null, not as an error.
        IKzLogManager* logManager = reinterpret_cast<IKzLogManager*>(1);
        EXPECT_EQ(third->GetLogManager(&logManager), S_OK);
        EXPECT_EQ(logManager, nullptr);   // the shared registry has no log manager
        EXPECT_EQ(third->Release(), 0u);
    });
}

// On a registry with every manager class: each getter hands out the singletons' pointer.
class KzCentralManagerGetters : public KzCentralManagerTest
{
protected:
    void SetUp() override
    {
        KzCentralManagerTest::SetUp();
        ASSERT_EQ(m_registry.Register(KzTestCentralManagerPath()), S_OK);
    }
};

// What each getter answers, beside what the singletons answer.
struct SAnswers
{
    // The pointers are borrowed: nothing here releases them, and they must not be used after the
    // singletons that own the managers are destroyed.
    IKzMessageManagerInternal* messageInternal = nullptr;
    IKzMessageManager* message = nullptr;
    IKzLogManager* log = nullptr;
    IKzPerUserSettingsManager* perUser = nullptr;
    IKzSettingsManager* settings = nullptr;
    IKzSettingsManager2* settings2 = nullptr;
};

SAnswers AskCentralManager(IKzCentralManagerInternal* central)
{
    // Expectations that are not fatal let all six getters be asked even when one fails; a slot
    // that is not filled stays null.
    SAnswers a;
    EXPECT_EQ(central->GetMessageManagerInternal(&a.messageInternal), S_OK);
    EXPECT_EQ(PublicFace(central)->GetMessageManager(&a.message), S_OK);
    EXPECT_EQ(central->GetLogManager(&a.log), S_OK);
    EXPECT_EQ(central->GetPerUserSettingsManager(&a.perUser), S_OK);
    EXPECT_EQ(central->GetSettingsManager(&a.settings), S_OK);
    EXPECT_EQ(central->GetSettingsManager2(&a.settings2), S_OK);
    return a;
}

void ExpectTheSingletonsAnswers(const SAnswers& a)
{
    // GetInstance builds the singletons when there are none, so callers ask the central manager
    // first and leave it to trigger a rebuild. Null on both sides counts as equal, which suits a
    // removed class but means that callers who need a manager must check for null themselves.
    CKzInternalManagerSingleton* internal = CKzInternalManagerSingleton::GetInstance();
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(a.messageInternal, internal->GetIKzMessageManagerInternal());
    EXPECT_EQ(a.message, CKzManagerSingleton::GetInstance()->GetIKzMessageManager());
    EXPECT_EQ(a.log, internal->GetIKzLogManager());
    EXPECT_EQ(a.perUser, internal->GetIKzPerUserSettingsManager());
    EXPECT_EQ(a.settings, internal->GetIKzSettingsManager());
    EXPECT_EQ(a.settings2, internal->GetIKzSettingsManager2());
}

TEST_F(KzCentralManagerGetters, HandOutTheSingletonsManagers)
{
    InOwnProcess([](CKzTestLogCapture&) {
        IKzCentralManagerInternal* central = CreateCentralManager();
        ASSERT_NE(central, nullptr);
        for (int round = 0; round < 2; ++round) {   // the second round answers from the cache
            const SAnswers a = AskCentralManager(central);
            EXPECT_NE(a.messageInternal, nullptr);
            EXPECT_NE(a.message, nullptr);
            EXPECT_NE(a.log, nullptr);
            EXPECT_NE(a.perUser, nullptr);
            EXPECT_NE(a.settings, nullptr);
            EXPECT_NE(a.settings2, nullptr);
            ExpectTheSingletonsAnswers(a);
        }
        central->Release();
    });
}

// A manager that was missing is asked for again at the next call.
TEST_F(KzCentralManagerGetters, RememberNoMissingManager)
{
    // The class is removed before the child starts, so the child's first settings request meets a
    // registry without it.
    ASSERT_EQ(m_registry.RemoveClass(CLSID_KzSettingsManager), S_OK);
    InOwnProcess([this](CKzTestLogCapture&) {
        IKzCentralManagerInternal* central = CreateCentralManager();
        ASSERT_NE(central, nullptr);
        IKzSettingsManager* settings = reinterpret_cast<IKzSettingsManager*>(1);
        EXPECT_EQ(central->GetSettingsManager(&settings), S_OK);
        EXPECT_EQ(settings, nullptr);
        // Registered from inside the child, after a request has already failed. The same central
        // manager must look again and not repeat its earlier null.
        ASSERT_EQ(m_registry.Register(KzTestStandInsPath()), S_OK);
        EXPECT_EQ(central->GetSettingsManager(&settings), S_OK);
        EXPECT_NE(settings, nullptr);
        EXPECT_EQ(settings, CKzInternalManagerSingleton::GetInstance()->GetIKzSettingsManager());
        central->Release();
    });
}

// The managers a central manager handed out go with the singletons that owned them: after
// the singletons were destroyed and built again its getters answer the new managers, and
// null for a manager whose class has gone meanwhile.
TEST_F(KzCentralManagerGetters, FollowTheSingletonsThroughARebuild)
{
    InOwnProcess([this](CKzTestLogCapture& capture) {
        IKzCentralManagerInternal* central = CreateCentralManager();
        ASSERT_NE(central, nullptr);
        // The answers are dropped on purpose. This call makes the central manager fetch the first
        // set of managers, so that any pointer it wrongly kept would show after the destruction.
        AskCentralManager(central);
        EXPECT_EQ(capture.Inspector()->GetInstanceSerial(), 1u);

        CKzManagerSingletonDestroyer::UnRegisterDestruction();
        SAnswers a = AskCentralManager(central);
        ExpectTheSingletonsAnswers(a);
        ASSERT_NE(capture.Inspector(), nullptr);
        EXPECT_EQ(capture.Inspector()->GetInstanceSerial(), 2u);
        EXPECT_EQ(KzTestTraceOf(a.messageInternal).creation, 3u);   // after the first message and settings managers

        CKzManagerSingletonDestroyer::UnRegisterDestruction();
        // Removed between destruction and rebuild: the earlier rounds did have a log manager, so
        // the null below shows that the old pointer is not answered again.
        ASSERT_EQ(m_registry.RemoveClass(CLSID_KzLogManager), S_OK);
        a = AskCentralManager(central);
        EXPECT_EQ(a.log, nullptr);
        ExpectTheSingletonsAnswers(a);
        central->Release();
    });
}

} // namespace
