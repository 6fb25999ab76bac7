// The kzreg program: export, import into a fresh store, export again gives the same
// text; bad input is refused with its line number and leaves the store untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kz_test_support.h"
#include "winreg.h"

// Runs the kzreg program as a child process against registry stores in a temporary folder and
// checks its exit code, output and stored result. The fixture gives each test a new folder.
// FillSource writes to the "source" store through the registry calls in this process, while Kzreg
// starts the tool with its own environment, so one test can work on several stores in turn. Texts
// and stores pass between runs as files in that folder. The bad-input cases share a three-line
// good prefix, which lets a case prove that lines before the fault left no trace.
extern char** environ;

namespace {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class KzregTool : public testing::Test {
protected:
    // The registry calls of FillSource run in this process, so KZ_REGISTRY must name the source
    // store before them. The deny variable is cleared because an inherited one would refuse the
    // HKEY_LOCAL_MACHINE writes.
    void SetUp() override
    {
        setenv("KZ_REGISTRY", Store("source").c_str(), 1);
        unsetenv("KZ_REGISTRY_DENY_HKLM_WRITES");
    }

    std::string Store(const std::string& name) const { return dir_ + "/" + name + ".db"; }
    std::string File(const std::string& name) const { return dir_ + "/" + name; }

    // Runs kzreg on a store with extra environment entries; stdin from a file when given.
    ToolRun Kzreg(const std::vector<std::string>& args, const std::string& store, const std::string& stdinFile = "",
              const std::vector<std::string>& extraEnv = {})
    {
        // Both registry variables are dropped from the copy, since a second entry of the same name
        // would leave it open which one the child reads. The compared lengths, 12 and 29, include
        // the '=', so "KZ_REGISTRY=" does not also match the longer deny name.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "KZ_REGISTRY=", 12) != 0 && std::strncmp(*e, "KZ_REGISTRY_DENY_HKLM_WRITES=", 29) != 0)
                env.emplace_back(*e);
        }
        env.push_back("KZ_REGISTRY=" + store);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        // The arrays hold borrowed pointers into env and args. They are filled once env is
        // complete, because a later push_back could move the strings. Both end with a null
        // pointer, as posix_spawn requires.
        std::vector<char*> envp, argv{const_cast<char*>(KZREG_TOOL)};
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        // Output goes to files rather than pipes, so a long export cannot block on a full pipe
        // while the parent waits. Each run truncates the same two files, so their text is copied
        // into the result before the next run.
        const std::string outPath = File("stdout.txt"), errPath = File("stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // With /dev/null a run that reads its input gets end of file at once instead of waiting on
        // the test's own input.
        posix_spawn_file_actions_addopen(&actions, 0, stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY,
                                         0);
        pid_t pid = -1;
        ToolRun run;
        // posix_spawn returns its error directly. After a failed start exitCode stays -1, which no
        // normal exit gives, so the caller's comparison fails.
        const int spawned = posix_spawn(&pid, KZREG_TOOL, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return run;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child still runs, which lets the loop watch the
        // deadline.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                // The second, blocking wait collects the killed child so that no zombie process
                // stays behind.
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "kzreg did not finish in time";
                return run;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A death by signal is reported as 128 plus the signal number, as shells do: signal 11
        // gives 139. A crash thus cannot pass for the expected codes 1 or 2.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = KzReadFile(outPath);
        run.err = KzReadFile(errPath);
        return run;
    }

    // Fills the source store with keys and values that test the format's corners.
    void FillSource()
    {
        // Missing levels of the path are created too, and the caller must close the returned
        // handle. The check is an EXPECT because an ASSERT cannot be used in a function that
        // returns a value.
        auto create = [](HKEY root, const char16_t* path) {
            HKEY key = nullptr;
            EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            return key;
        };
        // The size is in bytes and decides whether a terminator is stored. "default" has 7
        // characters, so 16 bytes include the terminator, while 6 bytes for "abc" leave it out and
        // 3 bytes end in the middle of a character.
        auto set = [](HKEY key, const char16_t* name, DWORD type, const void* data, size_t size) {
            EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)),
                      ERROR_SUCCESS);
        };
        HKEY tool = create(HKEY_CURRENT_USER, u"Software\\KzTool");
        const DWORD dword = 0x2a;
        const uint64_t qword = 0x0102030405060708ull;
        const BYTE blob[] = {0, 1, 0xfe, 0xff};
        set(tool, u"Dword", REG_DWORD, &dword, 4);
        set(tool, u"Qword", REG_QWORD, &qword, 8);
        set(tool, u"Blob", REG_BINARY, blob, sizeof blob);
        set(tool, u"Empty", REG_BINARY, nullptr, 0);
        set(tool, nullptr, REG_SZ, u"default", 16);
        set(tool, u"NoTerminator", REG_SZ, u"abc", 6);
        set(tool, u"Odd", REG_SZ, "abc", 3);
        set(tool, u"Quote \"and\" \\slash\\ =", REG_SZ, u"line1\nline2\ttab\"q\"", 36);
        set(tool, u"Multi", REG_MULTI_SZ, u"one\0two\0", 18);
        set(tool, u"Expand", REG_EXPAND_SZ, u"%HOME%\\x", 18);
        const char16_t lone[] = {u'a', char16_t(0xDC00), 0};
        set(tool, u"Lone", REG_SZ, lone, 6);
        set(tool, u"Caf\u00e9 \U0001F600", REG_SZ, u"\u20ac", 4);
        set(tool, u"None", REG_NONE, blob, 2);
        // These keys hold no values, so they appear in an export only if keys are listed for their
        // own sake. They are created relative to tool, which therefore stays open until after
        // them.
        RegCloseKey(create(tool, u"Empty Key"));
        RegCloseKey(create(tool, u"CamelCase\\Deeper"));
        RegCloseKey(create(tool, u"50% [odd] name\nwith newline"));
        RegCloseKey(tool);
        HKEY machine = create(HKEY_LOCAL_MACHINE, u"Software\\KzTool");
        set(machine, u"Machine", REG_DWORD, &dword, 4);
        RegCloseKey(machine);
        // Keys made under HKEY_CLASSES_ROOT are expected in the export below
        // HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
        HKEY classes = create(HKEY_CLASSES_ROOT, u"CLSID\\{12345678-0000-0000-0000-000000000000}\\InprocServer32");
        set(classes, nullptr, REG_SZ, u"/x.so", 12);
        RegCloseKey(classes);
    }

    // Must stay declared before dir_, whose initializer calls it; members are initialized in the
    // order of their declaration.
    CKzTestTempDir folder_;
    const std::string dir_ = folder_.Path();
};

// The first export is checked against known fragments, because comparing two exports alone would
// miss an error that both share.
TEST_F(KzregTool, ExportImportExportGivesTheSameText)
{
    FillSource();
    const ToolRun first = Kzreg({"export"}, Store("source"));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out.rfind("kzreg 1\n", 0), 0u);
    // Fragments of two lines also check order: "Empty" directly before the default value matches
    // the order in which FillSource set them.
    for (const char* line : {
             "[HKEY_CURRENT_USER\\Software\\KzTool]\n\"Dword\"=dword:0000002a\n",
             "\"Empty\"=hex:\n@=sz:\"default\\0\"\n",
             "\"NoTerminator\"=sz:\"abc\"\n",
             "\"Odd\"=hex(1):61,62,63\n",
             "\"Quote \\\"and\\\" \\\\slash\\\\ =\"=sz:\"line1\\nline2\\ttab\\\"q\\\"\"\n",
             "\"Multi\"=multi:\"one\\0two\\0\\0\"\n",
             "\"Lone\"=sz:\"a\\udc00\\0\"\n",
             "[HKEY_CURRENT_USER\\Software\\KzTool\\50%25 [odd] name%0Awith newline]\n",
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{12345678-0000-0000-0000-000000000000}\\InprocServer32]\n"
             "@=sz:\"/x.so\\0\"\n",
         })
        EXPECT_NE(first.out.find(line), std::string::npos) << line;

    KzWriteFile(File("export.txt"), first.out);
    const ToolRun import = Kzreg({"import", File("export.txt")}, Store("fresh"));
    ASSERT_EQ(import.exitCode, 0) << import.err;
    const ToolRun second = Kzreg({"export", File("second.txt")}, Store("fresh"));
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(KzReadFile(File("second.txt")), first.out);

    // Import from standard input into yet another store gives the same again.
    ASSERT_EQ(Kzreg({"import", "-"}, Store("third"), File("export.txt")).exitCode, 0);
    EXPECT_EQ(Kzreg({"export"}, Store("third")).out, first.out);
}

// The key is asked for with the short root name and in another case, yet the output must show the
// full root name and the stored spelling. The exact comparison also proves that sibling keys stay
// out.
TEST_F(KzregTool, ExportsOneKeyTreeWithStoredCase)
{
    FillSource();
    const ToolRun run = Kzreg({"export", "--key", "hkcu\\SOFTWARE\\kztool\\camelcase"}, Store("source"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "kzreg 1\n[HKEY_CURRENT_USER\\Software\\KzTool\\CamelCase]\n"
              "[HKEY_CURRENT_USER\\Software\\KzTool\\CamelCase\\Deeper]\n");
    const ToolRun missing = Kzreg({"export", "--key", "HKCU\\Software\\Nowhere"}, Store("source"));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("not found"), std::string::npos) << missing.err;
    EXPECT_EQ(Kzreg({"export", "--key", "HKXX\\Software"}, Store("source")).exitCode, 1);
}

struct BadImport {
    const char* label;
    std::string text;
    std::string message;  // part of the error, line number included
};

// GoogleTest calls this to show a parameter, so a failure names the case by its label instead of
// dumping bytes.
void PrintTo(const BadImport& c, std::ostream* os) { *os << c.label; }

const std::string kGood = "kzreg 1\n[HKEY_CURRENT_USER\\Software\\Partial]\n\"Kept\"=dword:00000001\n";

const BadImport kBadImports[] = {
    {"no_header", "[HKEY_CURRENT_USER\\Software\\Partial]\n", "line 1: not a registry text"},
    {"empty", "", "line 1: empty input"},
    {"unknown_type", kGood + "\"X\"=hex(12):00\n", "line 4: unknown value type 12"},
    {"unknown_type_name", kGood + "\"X\"=float:1\n", "line 4: unknown value type"},
    {"short_dword", kGood + "\"X\"=dword:1\n", "line 4: dword needs 8 hex digits"},
    {"bad_root", kGood + "[HKEY_NOWHERE\\X]\n", "line 4: unknown root key"},
    {"unterminated", kGood + "\"X=dword:00000001\n", "line 4: "},
    {"junk_line", kGood + "\n; comment\njunk\n", "line 6: expected a key line"},
    {"value_before_key", "kzreg 1\n\"X\"=dword:00000001\n", "line 2: a value before any key"},
    {"key_without_bracket", kGood + "[HKEY_CURRENT_USER\\X\n", "line 4: a key line ends with ']'"},
    {"nul_in_name", kGood + "\"a\\0b\"=dword:00000001\n", "line 4: a value name cannot hold a zero"},
    {"lone_surrogate_name", kGood + "\"a\\ud800\"=dword:00000001\n", "line 4: cannot set the value"},
    {"binary_garbage", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe", 12), "line 1: not a registry text"},
};

// Joins the fixture's helpers with GetParam, and each case gets its own folder and so an untouched
// target store.
class KzregBadImport : public KzregTool, public testing::WithParamInterface<BadImport> {};

TEST_P(KzregBadImport, FailsWithTheLineAndImportsNothing)
{
    KzWriteFile(File("bad.txt"), GetParam().text);
    const ToolRun run = Kzreg({"import", File("bad.txt")}, Store("target"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    // Nothing of the good lines before the fault was written.
    const ToolRun check = Kzreg({"export", "--key", "HKCU\\Software\\Partial"}, Store("target"));
    EXPECT_EQ(check.exitCode, 1);
    // Exit code 1 alone could come from another failure; the message proves that the key is
    // absent.
    EXPECT_NE(check.err.find("not found"), std::string::npos) << check.err;
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, KzregBadImport, testing::ValuesIn(kBadImports),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(KzregTool, RefusedMachineWriteRollsBackTheWholeImport)
{
    KzWriteFile(File("mixed.txt"), kGood + "[HKEY_LOCAL_MACHINE\\Software\\Partial]\n\"M\"=dword:00000002\n");
    const ToolRun run = Kzreg({"import", File("mixed.txt")}, Store("target"), "", {"KZ_REGISTRY_DENY_HKLM_WRITES=1"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("line 4: cannot create the key: access denied"), std::string::npos) << run.err;
    EXPECT_EQ(Kzreg({"export", "--key", "HKCU\\Software\\Partial"}, Store("target")).exitCode, 1);
    EXPECT_EQ(Kzreg({"import", File("mixed.txt")}, Store("target")).exitCode, 0);
    EXPECT_EQ(Kzreg({"export", "--key", "HKLM\\Software\\Partial"}, Store("target")).out,
              "kzreg 1\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Partial]\n\"M\"=dword:00000002\n");
}

TEST_F(KzregTool, StoreThatIsNotARegistry)
{
    KzWriteFile(Store("garbage"), std::string(4096, '\x5a'));
    const ToolRun exported = Kzreg({"export"}, Store("garbage"));
    EXPECT_EQ(exported.exitCode, 1);
    EXPECT_NE(exported.err.find("not a registry"), std::string::npos) << exported.err;
    KzWriteFile(File("good.txt"), kGood);
    EXPECT_EQ(Kzreg({"import", File("good.txt")}, Store("garbage")).exitCode, 1);
    // Neither the export nor the refused import may replace or repair a file that is no registry;
    // its bytes must stay as they were.
    EXPECT_EQ(KzReadFile(Store("garbage")), std::string(4096, '\x5a'));
}

// A wrong command line gives 2, while a well-formed command whose input file is missing gives 1.
TEST_F(KzregTool, Usage)
{
    EXPECT_EQ(Kzreg({}, Store("x")).exitCode, 2);
    EXPECT_EQ(Kzreg({"import"}, Store("x")).exitCode, 2);
    EXPECT_EQ(Kzreg({"export", "--bogus"}, Store("x")).exitCode, 2);
    EXPECT_EQ(Kzreg({"import", File("missing.txt")}, Store("x")).exitCode, 1);
}

}  // namespace
