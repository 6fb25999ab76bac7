// The engine creator as a client creates it: through the registry and CoCreateInstance.
// On a machine without boards it lists "Software only", and in developer mode also
// "Reserved"; it creates an engine on the reserved profile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <objbase.h>
#include <windows.h>
#include <kzwin/strings.h>
#include <winreg.h>

#include <IKzHardwareProfileEnumerator.h>
#include <IKzQuorEngine.h>
#include <IKzQuorEngineCreator.h>
#include <IKzResolutionLockPrivate.h>
#include <KzResultCodes.h>

#include "KzTestProcess.h"
#include "KzqStandInComponents.h"

namespace {

// A plain copy of the values the tests check, so that a whole list can be compared with an
// expected one in a single step.
struct SProfile
{
    ULONG ulType;
    ULONG ulBoard;
    std::string sName;
    ULONG ulAvailable;
    bool operator==(const SProfile&) const = default;
};

// gtest prints a mismatch through this operator, for example {1,0,"Software only",1}. It has to
// stay in the namespace of SProfile, or the lookup by argument type does not find it.
std::ostream& operator<<(std::ostream& out, const SProfile& p)
{
    return out << "{" << p.ulType << "," << p.ulBoard << ",\"" << p.sName << "\"," << p.ulAvailable << "}";
}

// Creates the creator and lists its profiles, four at a time.
std::vector<SProfile> ListThroughCom()
{
    std::vector<SProfile> profiles;
    IKzHardwareProfileEnumerator* enumerator = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_KzQuorEngineCreator, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IKzHardwareProfileEnumerator, reinterpret_cast<void**>(&enumerator));
    // A failure is recorded here, and the caller gets an empty list, which then fails its own
    // comparison too. ASSERT_EQ cannot be used because the function returns a value.
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr))
        return profiles;
    for (;;) {
        SKzHardwareProfileDescription descriptions[4]{};
        // The array is new and zeroed in each round, so the size has to be set again before each
        // call. Only the first element carries it.
        descriptions[0].dwSize = sizeof descriptions[0];
        ULONG fetched = 0;
        // The first result other than S_OK ends the loop. A short batch does not: with two
        // profiles, fetched is 2 in the first round and a second call is made to find the end.
        if (enumerator->Next(4, descriptions, &fetched) != S_OK)
            break;
        for (ULONG i = 0; i < fetched; ++i)
            profiles.push_back({descriptions[i].sHeader.ulProfileType, descriptions[i].sHeader.ulBoardIndex,
                                KzUtf16ToUtf8(descriptions[i].sHeader.szName), descriptions[i].ulAvailable});
    }
    // The enumerator has to be released here, while COM is still initialized; the callers
    // uninitialize it later.
    enumerator->Release();
    return profiles;
}

class KzqEngineModule : public testing::Test
{
protected:
    // SUCCEEDED also accepts S_FALSE, which COM returns when the thread is already initialized and
    // which needs a matching CoUninitialize as well.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(KzqEngineModule, TheCreatorAnswersItsInterfacesAndListsTheSoftwareProfile)
{
    IUnknown* creator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KzQuorEngineCreator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&creator)),
              S_OK);
    for (const IID* iid : {&IID_IKzHardwareProfileEnumerator, &IID_IKzQuorEngineCreator, &IID_IKzResolutionLockPrivate}) {
        IUnknown* face = nullptr;
        EXPECT_EQ(creator->QueryInterface(*iid, reinterpret_cast<void**>(&face)), S_OK);
        ASSERT_NE(face, nullptr);
        // Every interface leads back to the one object.
        IUnknown* identity = nullptr;
        EXPECT_EQ(face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
        // COM identity: a query for IUnknown has to give the same pointer from whichever interface
        // it is asked, so comparing the pointers is enough.
        EXPECT_EQ(identity, creator);
        identity->Release();
        face->Release();
    }
    // The pointer starts as non-null so that the check below proves that a refused query writes
    // null.
    IUnknown* none = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(creator->QueryInterface(IID_IKzQuorEngine, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    creator->Release();

    // This list comes from a second creator made inside the function, after the first one was
    // released.
    EXPECT_EQ(ListThroughCom(), (std::vector<SProfile>{{1, 0, "Software only", 1}}));
}

TEST_F(KzqEngineModule, AClientCreatesAnEngineOnTheReservedProfile)
{
    // The reserved profile's required components, served by the stand-ins.
    CKzqStandInRegistry standIns;
    IKzQuorEngineCreator* creator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KzQuorEngineCreator, nullptr, CLSCTX_INPROC_SERVER, IID_IKzQuorEngineCreator,
                               reinterpret_cast<void**>(&creator)),
              S_OK);
    SKzResolutionDescription resolution{sizeof(SKzResolutionDescription), 1920, 1080, 8, 2, 3, 2};
    IKzQuorEngine* engine = nullptr;
    // 34 is the type of the reserved profile and 0 the board. The resolution passed here is read
    // back from the engine below.
    ASSERT_EQ(creator->CreateEngine(34, 0, &resolution, 15, &engine), S_OK);
    ASSERT_NE(engine, nullptr);
    // The engine keeps the creator alive after the client let it go.
    creator->Release();
    SKzHardwareProfileInformation information{};
    // The size is filled in before the call, as for the other structures passed in here.
    information.dwSize = sizeof information;
    EXPECT_EQ(engine->GetProfileInfo(&information), S_OK);
    EXPECT_EQ(information.sHeader.ulProfileType, 34u);
    EXPECT_EQ(information.sResolution.ulWidth, 1920u);
    engine->Release();
}

// An outer object that aggregates the creator: the inner object's interfaces count their
// references on the outer object and lead back to it.
class COuter : public IUnknown
{
public:
    virtual ~COuter() = default;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        // Only IUnknown is answered by the outer object itself, which makes it the identity of the
        // whole aggregate. Other interfaces come from the inner object.
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_pInner->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_lRef); }
    // The count reaching 0 deletes nothing, because the test keeps this object on its stack and
    // only reads the count.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_lRef); }

    // The inner object's own IUnknown, the one pointer whose references do not count on the outer
    // object. The test releases it itself at the end.
    IUnknown* m_pInner = nullptr;
    // Starts at 1 for the test's own reference, so one interface handed out makes it 2.
    LONG m_lRef = 1;
};

TEST_F(KzqEngineModule, TheCreatorCanBeAggregated)
{
    COuter outer;
    // COM allows only IID_IUnknown to be requested when an outer object is passed. The pointer
    // goes straight into m_pInner, which QueryInterface needs for anything but IUnknown.
    ASSERT_EQ(CoCreateInstance(CLSID_KzQuorEngineCreator, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.m_pInner)),
              S_OK);
    IKzHardwareProfileEnumerator* enumerator = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IKzHardwareProfileEnumerator, reinterpret_cast<void**>(&enumerator)), S_OK);
    EXPECT_EQ(outer.m_lRef, 2);
    IUnknown* identity = nullptr;
    // The call goes from the enumerator to the outer object's QueryInterface, which answers with
    // itself.
    EXPECT_EQ(enumerator->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    SKzHardwareProfileDescription d{};
    d.dwSize = sizeof d;
    ULONG fetched = 0;
    EXPECT_EQ(enumerator->Next(1, &d, &fetched), S_OK);
    EXPECT_EQ(d.sHeader.ulProfileType, 1u);
    enumerator->Release();
    // Back from 2 to 1: releasing the enumerator was counted on the outer object, not on the inner
    // one.
    EXPECT_EQ(outer.m_lRef, 1);
    // This ends the inner object and has to come while outer still exists, since the inner object
    // holds a plain pointer to it.
    outer.m_pInner->Release();
}

// Developer mode, in a child whose registry holds the module's class and the user's
// setting, and whose DNS domain is the in-house one.
TEST(KzqEngineModuleDeveloper, ListsTheReservedProfileToo)
{
    // The folder holds the registry file that both the registration program and the child use, so
    // it has to outlive them.
    CKzTestTempDir folder;
    const std::string registry = folder.File("registry.db");
    const SKzChildResult registration =
        KzRunProgram({KZQ_REGSVR, "/s", KZQ_ENGINE_MODULE}, {"KZ_REGISTRY=" + registry});
    ASSERT_EQ(registration.exitCode, 0) << registration.output;

    const SKzChildResult child = KzRunInChild(registry, [] {
        // The variable is set inside the child, so the environment of the other tests stays as it
        // was. Both the domain and the setting are in place before the creator is made.
        setenv("USERDNSDOMAIN", KZQ_DEVELOPER_DNS_DOMAIN, 1);
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Orlune\\Video\\Settings\\Quor", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const DWORD on = 1;
        EXPECT_EQ(RegSetValueExW(key, u"quillbarrow", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // The software profile comes first and the reserved one second; the comparison checks the
        // order too.
        EXPECT_EQ(ListThroughCom(),
                  (std::vector<SProfile>{{1, 0, "Software only", 1}, {34, 0, "Reserved", 1}}));
        CoUninitialize();
        // Failed expectations in the child are not seen by the parent's gtest, so they are passed
        // on through the exit code, which the parent expects to be 0.
        return KzChildFailures();
    });
    EXPECT_FALSE(child.timedOut);
    EXPECT_EQ(child.exitCode, 0);
}

}  // namespace
