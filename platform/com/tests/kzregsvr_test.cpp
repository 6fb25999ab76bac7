// The registration tool end to end: it runs as a child process on this test's private
// registry, and the test checks the keys and creates through them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "com_test_support.h"
#include "objbase.h"
#include "test_server.h"

using kzcomtest::ClassKeyName;
using kzcomtest::ProcessResult;
using kzcomtest::RunProcess;
using kzcomtest::Wide;

namespace {

// Exit codes the tool is expected to give, one for each stage that can fail; 0 means success.
constexpr int kBadArguments = 1;
constexpr int kCannotLoad = 2;
constexpr int kEntryMissing = 3;
constexpr int kCallFailed = 4;

// Runs the tool with the given arguments and returns its exit code and output. The arguments are
// taken by value because the program's path is inserted in front of them. A time-out is recorded
// as a failure, but the result is still returned for the caller's own checks.
ProcessResult Kzregsvr(std::vector<std::string> args, const std::string& folder = {})
{
    args.insert(args.begin(), KZREGSVR_PATH);
    ProcessResult result = RunProcess(args, folder);
    EXPECT_FALSE(result.timedOut);
    return result;
}

// Initialises COM and leaves it initialised, whether or not the creation succeeds. The caller must
// release any object it got and then call CoUninitialize, as the first test does after both of its
// calls.
HRESULT CreateServer1(IKzComTestValue** object)
{
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    const HRESULT hr = CoCreateInstance(CLSID_KzComTestServer1, nullptr, CLSCTX_INPROC_SERVER, IID_IKzComTestValue,
                                        reinterpret_cast<void**>(object));
    return hr;
}

TEST(KzregsvrTest, RegistersAndUnregistersAServer)
{
    const ProcessResult registered = Kzregsvr({"/s", KZCOM_TEST_SERVER1});
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    EXPECT_EQ(registered.out, "") << "/s reports nothing";

    const std::u16string classKey = ClassKeyName(CLSID_KzComTestServer1);
    std::u16string value;
    // A null value name reads the key's default value, which the server sets to its own name.
    ASSERT_TRUE(kzcomtest::ReadClassesRootString(classKey, nullptr, &value));
    EXPECT_EQ(value, u"server1");
    ASSERT_TRUE(kzcomtest::ReadClassesRootString(classKey + u"\\InprocServer32", nullptr, &value));
    // The server registers the path that its loaded module reports, so the expected path is made
    // absolute and stripped of dot steps before the comparison.
    EXPECT_EQ(value, Wide(std::filesystem::absolute(KZCOM_TEST_SERVER1).lexically_normal().string()));
    ASSERT_TRUE(kzcomtest::ReadClassesRootString(classKey + u"\\InprocServer32", u"ThreadingModel", &value));
    EXPECT_EQ(value, u"Both");

    // The class is usable through what the tool wrote.
    IKzComTestValue* object = nullptr;
    ASSERT_EQ(CreateServer1(&object), S_OK);
    EXPECT_EQ(object->Value(), 1);
    // The object's code lives in the server module, so it is released before COM is shut down and
    // may unload that module.
    object->Release();
    CoUninitialize();

    // Options may start with a dash as well as a slash, and their order doesn't matter.
    const ProcessResult unregistered = Kzregsvr({"-u", "-s", KZCOM_TEST_SERVER1});
    ASSERT_EQ(unregistered.exitCode, 0) << unregistered.err;
    EXPECT_FALSE(kzcomtest::ClassesRootKeyExists(classKey));
    // The pointer still holds the released object, so it is cleared to make the null check below
    // meaningful.
    object = nullptr;
    EXPECT_EQ(CreateServer1(&object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    CoUninitialize();
}

TEST(KzregsvrTest, ReportsWhatWasDoneUnlessSilent)
{
    const ProcessResult registered = Kzregsvr({KZCOM_TEST_SERVER2});
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    EXPECT_NE(registered.out.find("DllRegisterServer"), std::string::npos) << registered.out;
    EXPECT_NE(registered.out.find("kzcom_test_server2"), std::string::npos) << registered.out;

    // Option letters are accepted in upper case too.
    const ProcessResult unregistered = Kzregsvr({"/U", KZCOM_TEST_SERVER2});
    ASSERT_EQ(unregistered.exitCode, 0) << unregistered.err;
    EXPECT_NE(unregistered.out.find("DllUnregisterServer"), std::string::npos) << unregistered.out;
}

TEST(KzregsvrTest, RelativePathRegistersTheAbsolutePath)
{
    const std::filesystem::path server(KZCOM_TEST_SERVER1);
    // The second argument is the child's working folder, so the relative path resolves there.
    // Registering it as typed would make the class loadable only from that folder.
    const ProcessResult registered =
        Kzregsvr({"/s", "./" + server.filename().string()}, server.parent_path().string());
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    std::u16string value;
    ASSERT_TRUE(
        kzcomtest::ReadClassesRootString(ClassKeyName(CLSID_KzComTestServer1) + u"\\InprocServer32", nullptr, &value));
    EXPECT_EQ(value, Wide(std::filesystem::absolute(server).lexically_normal().string()));
    // Unregistering also removes the class key, so a later check can't pass on what this test left
    // behind.
    EXPECT_EQ(Kzregsvr({"/u", "/s", KZCOM_TEST_SERVER1}).exitCode, 0);
}

TEST(KzregsvrTest, FailuresGiveDistinctExitCodes)
{
    const std::string notAModule = kzcomtest::ScratchFolder() + "/not-a-module.so";
    {
        // The inner scope closes the stream, so the text is on disk before the child process tries
        // to load the file.
        std::ofstream file(notAModule);
        file << "plain text\n";
    }
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        const char* message; // expected on the standard error
    };
    // One module serves the last two cases: it exports no DllUnregisterServer, and its
    // DllRegisterServer returns SELFREG_E_CLASS, which is 0x80040201. Five cases pass /s and still
    // expect a message, since silence covers only the standard output.
    const Case cases[] = {
        {"no module", {}, kBadArguments, "usage"},
        {"only options", {"/s", "/u"}, kBadArguments, "usage"},
        {"unknown option", {"/x", KZCOM_TEST_SERVER1}, kBadArguments, "/x"},
        {"missing module", {"/s", kzcomtest::ScratchFolder() + "/missing.so"}, kCannotLoad, "missing.so"},
        {"not a module", {"/s", notAModule}, kCannotLoad, "not-a-module.so"},
        {"no DllUnregisterServer", {"/u", "/s", KZCOM_TEST_NO_CLASS_OBJECT}, kEntryMissing, "DllUnregisterServer"},
        {"DllRegisterServer fails", {"/s", KZCOM_TEST_NO_CLASS_OBJECT}, kCallFailed, "0x80040201"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult result = Kzregsvr(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST(KzregsvrTest, ReturnsTheFirstFailureButTriesEveryModule)
{
    // The module that can't be loaded comes first. A tool that stopped there would leave the class
    // key missing, and one that kept only the last result would exit with 0.
    const ProcessResult result =
        Kzregsvr({"/s", kzcomtest::ScratchFolder() + "/missing.so", KZCOM_TEST_SERVER1});
    EXPECT_EQ(result.exitCode, kCannotLoad);
    EXPECT_TRUE(kzcomtest::ClassesRootKeyExists(ClassKeyName(CLSID_KzComTestServer1)));
    EXPECT_EQ(Kzregsvr({"/u", "/s", KZCOM_TEST_SERVER1}).exitCode, 0);
}

} // namespace
