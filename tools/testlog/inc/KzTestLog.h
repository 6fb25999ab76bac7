// Capturing log lines in tests (library kz_test_log).
//
// The build registers no log manager in its shared test registry, so code under test
// normally runs with none and logs nothing. A test that wants to see the lines runs on
// a private registry file in which the capturing log manager (module kzTestLogManager)
// is registered, and lets the process's manager singletons be built on it:
//
//   class MyLogging : public CKzTestLogTest {};
//   TEST_F(MyLogging, AFailureIsLogged)
//   {
//       RunTheCodeThatLogs();
//       const std::vector<SKzTestLogRecord> records = Records();
//       ASSERT_EQ(records.size(), 1u);
//       EXPECT_EQ(records[0].text, "...");
//       EXPECT_TRUE(records[0].completed);
//   }
//
// Inspector() reaches the switches (enable byte, the byte after it, refused buffers) and
// ClearRecords. Modules the code under test needs are registered into the same registry
// with Registry().Register(path) before the code first runs; Registry().RemoveClass takes
// a class out again (for example the log manager class itself, for a test without one).
//
// Without the fixture: construct a CKzTestLogRegistry, then a CKzTestLogCapture on it for
// as long as lines are to be captured. For a process of its own (so that the first
// CKzInternalManagerSingleton::GetInstance of the process is the test's), run the body
// with KzRunInChild(registry.Path(), ...) and construct the CKzTestLogCapture inside.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <IKzLogManager.h>

#include "IKzTestLogInspector.h"
#include "kz_test_support.h"

// The path of the capturing log manager module.
const char* KzTestLogManagerPath();

// A registry file in a temporary folder, with the capturing log manager registered in it.
// The folder goes with the object. Throws std::runtime_error when the registration fails.
class CKzTestLogRegistry
{
public:
    CKzTestLogRegistry();
    CKzTestLogRegistry(const CKzTestLogRegistry&) = delete;
    CKzTestLogRegistry& operator=(const CKzTestLogRegistry&) = delete;

    const std::string& Path() const { return m_path; }

    // Loads a COM server module and calls its DllRegisterServer (DllUnregisterServer)
    // with this registry as the process's registry for the time of the call; the entry's
    // result, or the error that kept the module from loading or the entry from being found.
    HRESULT Register(const std::string& modulePath) const;
    HRESULT Unregister(const std::string& modulePath) const;
    // Deletes HKCR\CLSID\{clsid} of this registry.
    HRESULT RemoveClass(REFCLSID clsid) const;

private:
    HRESULT CallServerEntry(const std::string& modulePath, const char* entryName) const;

    CKzTestTempDir m_dir;
    std::string m_path;
};

class CKzTestRegistryFileScope;

// While it lives, the calling process uses the registry it was given, and its manager
// singletons are built on it: the next CKzInternalManagerSingleton::GetInstance creates
// the capturing log manager. Construction destroys any singletons built before (their
// borrowed pointers become invalid); destruction destroys the test's singletons and
// gives the process back its previous registry. The calling thread enters the
// multithreaded apartment for that time (unless it already is in an apartment), since
// the managers are created through COM.
class CKzTestLogCapture
{
public:
    explicit CKzTestLogCapture(const CKzTestLogRegistry& registry);
    ~CKzTestLogCapture();
    CKzTestLogCapture(const CKzTestLogCapture&) = delete;
    CKzTestLogCapture& operator=(const CKzTestLogCapture&) = delete;

    // The inspector of the process's log manager (building the singletons when needed),
    // borrowed like the log manager itself: valid until the singletons are destroyed.
    // Null when the process has no capturing log manager.
    IKzTestLogInspector* Inspector() const;
    // The lines kept since the last ClearRecords; empty without a log manager.
    std::vector<SKzTestLogRecord> Records() const;

private:
    std::unique_ptr<CKzTestRegistryFileScope> m_registryFile;
    bool m_leaveApartment = false;
};

// A test on a private registry with the capturing log manager registered, capturing from
// SetUp to TearDown.
class CKzTestLogTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    const CKzTestLogRegistry& Registry() const { return m_registry; }
    IKzTestLogInspector* Inspector() const;
    std::vector<SKzTestLogRecord> Records() const;

private:
    CKzTestLogRegistry m_registry;
    std::unique_ptr<CKzTestLogCapture> m_capture;
};
