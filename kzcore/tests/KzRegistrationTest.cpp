// Self-registration of a module's classes. Every test writes to a registry file of its
// own, in a child process that opens it first.
#include <gtest/gtest.h>

#include <vector>

#include "KzModule.h"
#include "KzRegistration.h"
#include "KzTestProcess.h"
#include "KzTestRegistry.h"
#include "KzTestTable.h"

namespace {

// Checks that registering a table of classes writes the expected registry keys and that
// unregistering removes them again. The fixture fills the table with three entries before each
// test, two of them with a register routine that logs its calls and can be told to fail for one
// class. Test bodies run through a child process, and their expectation failures come back to the
// parent as the exit code. The call log and the failing-class pointer are shared globals, so they
// are reset before each test.
INonDelegatingUnknown* CreateNothing(IUnknown*, HRESULT*)
{
    // Leaves the HRESULT argument unwritten, which is enough here because the tests only register
    // classes and check keys.
    return nullptr;
}

// The register routines' calls, in order, and the code a routine answers for a class.
struct SRegisterCall
{
    // True for a registration call, false for an unregistration call.
    bool registering;
    CLSID clsid;
};
std::vector<SRegisterCall> s_registerCalls;
// Null means that no class fails.
const CLSID* s_failingClass = nullptr;
constexpr HRESULT kRegisterFailure = KZ_HR(0x80040201);

HRESULT RecordRegister(bool registering, const CLSID* clsid)
{
    // Logged before the result is chosen, so a failing call counts too: with Second failing, the
    // log holds First and Second, size 2.
    s_registerCalls.push_back({registering, *clsid});
    return s_failingClass != nullptr && IsEqualCLSID(*clsid, *s_failingClass) ? kRegisterFailure : S_OK;
}

class KzRegistration : public testing::Test
{
protected:
    void SetUp() override
    {
        KzClearTestTable();
        KzAddTestEntry({u"Kz Test First", &CLSID_KzTestFirst, CreateNothing, nullptr, RecordRegister});
        KzAddTestEntry({u"Kz Test Second", &CLSID_KzTestSecond, CreateNothing, nullptr, RecordRegister});
        // Has no register routine, so a pass over all three classes logs two calls, not three.
        KzAddTestEntry({u"Kz Test Third", &CLSID_KzTestThird, CreateNothing, nullptr, nullptr});
        s_registerCalls.clear();
        s_failingClass = nullptr;
    }

    // Runs body in a child process over a fresh registry file.
    void InChild(const std::function<void()>& body)
    {
        // An ASSERT that fails inside body returns from body only, so the failure count is still
        // taken and returned as the exit code.
        const SKzChildResult r = KzRunInChild(m_dir.File("registry.db"), [&] {
            body();
            return KzChildFailures();
        });
        EXPECT_FALSE(r.timedOut) << "the child did not finish in time";
        EXPECT_EQ(r.exitCode, 0) << "the child reported failures (see its output above)";
    }

    // GoogleTest builds a new fixture object for each test, so no two tests share this directory
    // or its registry file.
    CKzTestTempDir m_dir;
};

// Expects the class name as the key's default value, and this test program's own path as the
// server, since the classes register from the running module.
void ExpectRegistered(REFCLSID clsid, const std::u16string& name)
{
    const std::u16string key = KzTestClassKey(clsid);
    EXPECT_EQ(KzTestReadString(key, nullptr), name);
    EXPECT_EQ(KzTestReadString(key + u"\\InprocServer32", nullptr), KzTestProgramPath());
    EXPECT_EQ(KzTestReadString(key + u"\\InprocServer32", u"ThreadingModel"), std::u16string(u"Both"));
}

TEST_F(KzRegistration, WritesClassKeyServerPathAndThreadingModel)
{
    InChild([] {
        ASSERT_EQ(KzRegisterAllClasses(true), S_OK);
        ExpectRegistered(CLSID_KzTestFirst, u"Kz Test First");
        ExpectRegistered(CLSID_KzTestSecond, u"Kz Test Second");
        ExpectRegistered(CLSID_KzTestThird, u"Kz Test Third");
        // Must be an ASSERT, because the lines below index the log and would read past its end if
        // it were short.
        ASSERT_EQ(s_registerCalls.size(), 2u);
        EXPECT_TRUE(s_registerCalls[0].registering);
        EXPECT_EQ(s_registerCalls[0].clsid, CLSID_KzTestFirst);
        EXPECT_EQ(s_registerCalls[1].clsid, CLSID_KzTestSecond);
    });
}

TEST_F(KzRegistration, ExistingKeysAreReusedAndOverwritten)
{
    InChild([] {
        const std::u16string key = KzTestClassKey(CLSID_KzTestFirst);
        ASSERT_TRUE(KzTestCreateKey(key, u"stale name"));
        ASSERT_TRUE(KzTestCreateKey(key + u"\\InprocServer32", u"/stale/path.so"));
        // A subkey that registration does not write itself; it has to survive, which shows that
        // existing keys are not deleted and rebuilt.
        ASSERT_TRUE(KzTestCreateKey(key + u"\\Other", u"kept"));
        ASSERT_EQ(KzRegisterAllClasses(true), S_OK);
        ExpectRegistered(CLSID_KzTestFirst, u"Kz Test First");
        EXPECT_EQ(KzTestReadString(key + u"\\Other", nullptr), std::u16string(u"kept"));
    });
}

TEST_F(KzRegistration, FailingRegisterRoutineStopsBeforeItsOwnKeys)
{
    s_failingClass = &CLSID_KzTestSecond;
    InChild([] {
        EXPECT_EQ(KzRegisterAllClasses(true), kRegisterFailure);
        // Classes before the failing one stay registered; nothing after it is touched.
        ExpectRegistered(CLSID_KzTestFirst, u"Kz Test First");
        // The key's absence shows that the routine is called before the keys of its class are
        // written.
        EXPECT_FALSE(KzTestKeyExists(KzTestClassKey(CLSID_KzTestSecond)));
        EXPECT_FALSE(KzTestKeyExists(KzTestClassKey(CLSID_KzTestThird)));
        EXPECT_EQ(s_registerCalls.size(), 2u);
    });
}

TEST_F(KzRegistration, UnregistrationRemovesEveryClassWithAllSubkeys)
{
    InChild([] {
        ASSERT_EQ(KzRegisterAllClasses(true), S_OK);
        const std::u16string key = KzTestClassKey(CLSID_KzTestFirst);
        std::u16string deep = key;
        for (int level = 0; level < 12; ++level) {
            // The path grows with each pass: Level0, then Level0\Level1, down to twelve levels.
            // Each level also gets a sibling, such as Level0Sibling, so the delete has to handle
            // both depth and several children per key.
            deep += u"\\Level" + KzUtf8ToUtf16(std::to_string(level));
            ASSERT_TRUE(KzTestCreateKey(deep, u"x"));
            ASSERT_TRUE(KzTestCreateKey(deep + u"Sibling", u"y"));
        }
        // Sits beside the class keys under CLSID, to catch a delete that reaches too far up.
        ASSERT_TRUE(KzTestCreateKey(u"CLSID\\Unrelated", u"stays"));
        // Drops the two calls logged by registration, so that the count of 2 below covers
        // unregistration alone.
        s_registerCalls.clear();
        // The register routine's failure does not stop unregistration.
        s_failingClass = &CLSID_KzTestFirst;

        EXPECT_EQ(KzRegisterAllClasses(false), S_OK);
        EXPECT_FALSE(KzTestKeyExists(key));
        EXPECT_FALSE(KzTestKeyExists(KzTestClassKey(CLSID_KzTestSecond)));
        EXPECT_FALSE(KzTestKeyExists(KzTestClassKey(CLSID_KzTestThird)));
        EXPECT_TRUE(KzTestKeyExists(u"CLSID\\Unrelated"));
        // Second is still called after First has failed.
        ASSERT_EQ(s_registerCalls.size(), 2u);
        EXPECT_FALSE(s_registerCalls[0].registering);
        EXPECT_FALSE(s_registerCalls[1].registering);
    });
}

TEST_F(KzRegistration, UnregistrationOfMissingKeysSucceeds)
{
    InChild([] {
        EXPECT_EQ(KzRegisterAllClasses(false), S_OK);
        // This class is not in the table either, so the call by id must also treat an absent key
        // as success.
        EXPECT_EQ(KzUnregisterClass(CLSID_KzTestMissing), S_OK);
        EXPECT_FALSE(KzTestKeyExists(KzTestClassKey(CLSID_KzTestMissing)));
    });
}

TEST_F(KzRegistration, EmptyTableRegistersNothing)
{
    InChild([] {
        // Undoes the entries that SetUp added.
        KzClearTestTable();
        EXPECT_EQ(KzRegisterAllClasses(true), S_OK);
        EXPECT_EQ(KzRegisterAllClasses(false), S_OK);
        EXPECT_FALSE(KzTestKeyExists(KzTestClassKey(CLSID_KzTestFirst)));
    });
}

TEST_F(KzRegistration, UnknownModuleHandleFailsBeforeAnyClassIsTouched)
{
    InChild([] {
        // A handle that names no loaded module.
        KzDllEntryPoint(reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x10)), DLL_PROCESS_ATTACH, nullptr);
        const HRESULT hr = KzRegisterAllClasses(true);
        EXPECT_TRUE(FAILED(hr));
        // The failure has to arrive as a Win32 error code wrapped in an HRESULT.
        EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_WIN32);
        EXPECT_TRUE(s_registerCalls.empty());
        EXPECT_FALSE(KzTestKeyExists(KzTestClassKey(CLSID_KzTestFirst)));
    });
}

TEST_F(KzRegistration, RegisterClassUsesTheGivenServerTypeAndThreadingModel)
{
    InChild([] {
        ASSERT_EQ(KzRegisterClass(CLSID_KzTestThird, u"Named", u"/opt/module.so", u"Apartment", u"LocalServer32"), S_OK);
        const std::u16string key = KzTestClassKey(CLSID_KzTestThird);
        EXPECT_EQ(KzTestReadString(key, nullptr), std::u16string(u"Named"));
        EXPECT_EQ(KzTestReadString(key + u"\\LocalServer32", nullptr), std::u16string(u"/opt/module.so"));
        EXPECT_EQ(KzTestReadString(key + u"\\LocalServer32", u"ThreadingModel"), std::u16string(u"Apartment"));
        // The given server type replaces the InprocServer32 subkey rather than adding to it.
        EXPECT_FALSE(KzTestKeyExists(key + u"\\InprocServer32"));
    });
}

TEST(KzDeleteKeyTree, EmptyNameFailsAndMissingKeySucceeds)
{
    CKzTestTempDir dir;
    const SKzChildResult r = KzRunInChild(dir.File("registry.db"), [] {
        // In the registry API an empty subkey name stands for the parent key itself, here the
        // whole of HKEY_CLASSES_ROOT, so it must be refused rather than treated as a missing key.
        EXPECT_EQ(KzDeleteKeyTree(HKEY_CLASSES_ROOT, u""), E_FAIL);
        EXPECT_EQ(KzDeleteKeyTree(HKEY_CLASSES_ROOT, nullptr), E_FAIL);
        EXPECT_EQ(KzDeleteKeyTree(HKEY_CLASSES_ROOT, u"CLSID\\NoSuchKey"), S_OK);
        // This lambda returns a value, so it can use only EXPECT checks; a failing ASSERT would
        // need a void return.
        return KzChildFailures();
    });
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
}

} // namespace
