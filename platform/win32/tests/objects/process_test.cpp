// Processes: exit codes, process and thread handles, starting programs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "child_launcher.h"
#include "test_handle.h"
#include "windows.h"

namespace {

// One way for a child to end and the exit code its creator must then see.
struct ExitCase {
    const char* what;
    // The child's command line after the program name: the scenario first, then its own arguments.
    const char* arguments;
    int how; // 0: let it end, 1: TerminateProcess(42), 2: SIGKILL
    DWORD code;
};

// Holds no state; it only ties the table of cases to the test.
class ExitCodes : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodes, AreAvailableToTheCreator)
{
    const ExitCase& c = GetParam();
    Child child(c.arguments);
    ASSERT_TRUE(child.started());
    // With 0 neither branch runs and the child ends by itself.
    if (c.how == 1) {
        ASSERT_TRUE(TerminateProcess(child.process(), 42));
    } else if (c.how == 2) {
        // The signal goes around TerminateProcess, so no exit code is given; the creator is
        // expected to see 128 plus the signal number, which is 137 for SIGKILL.
        kill(static_cast<pid_t>(child.pid()), SIGKILL);
    }
    EXPECT_EQ(child.ExitCode(), c.code);
    // The main thread ended with the process.
    EXPECT_EQ(WaitForSingleObject(child.thread(), kChildWait), WAIT_OBJECT_0);
}

// "bad-usage" is not a scenario of the child, so its main falls through to Usage() and returns 2.
// The lambda makes each label part of the test name, so labels must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Ends, ExitCodes,
                         testing::Values(ExitCase{"ExitProcess", "exit 7", 0, 7}, ExitCase{"returned", "bad-usage", 0, 2},
                                         ExitCase{"terminated", "hang", 1, 42},
                                         ExitCase{"killed", "hang", 2, 128 + SIGKILL}),
                         [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.what); });

TEST(Processes, StillActiveWhileRunning)
{
    // This scenario pauses forever, so the process cannot end before the checks below have run.
    Child child("hang");
    ASSERT_TRUE(child.started());
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(child.process(), &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(GetProcessId(child.process()), child.pid());
    EXPECT_EQ(WaitForSingleObject(child.process(), 0), WAIT_TIMEOUT);
    ASSERT_TRUE(TerminateProcess(child.process(), 3));
    EXPECT_EQ(child.ExitCode(), 3u);
    EXPECT_FALSE(TerminateProcess(child.process(), 4)); // already ended
}

TEST(Processes, OpenProcess)
{
    Handle self = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, GetCurrentProcessId());
    ASSERT_NE(self.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT);
    // With the right present, this call would end the test program itself.
    EXPECT_FALSE(TerminateProcess(self, 1)); // no PROCESS_TERMINATE right
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    Child child("hang");
    Handle queryOnly = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.pid());
    ASSERT_NE(queryOnly.h, nullptr);
    // The handle is valid but was opened without SYNCHRONIZE, so the wait fails instead of timing
    // out.
    EXPECT_EQ(WaitForSingleObject(queryOnly, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // Zero is not a process that can be opened, and the other value is far above the largest
    // process id Linux hands out.
    for (DWORD pid : {0u, 0x3FFFFFF0u}) {
        EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, pid), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Processes, OtherProgramsAreWaitableToo)
{
    // A program that knows nothing of the namespace still gets a process object.
    char line[] = "sh -c \"exit 4\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    // The exit code is read only after this wait; before the end it would be STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, kChildWait), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 4u);
    // The creator owns both returned handles and has to close each of them.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

TEST(Processes, CommandLinesReachTheChildAsArgv)
{
    // Created before the child starts, because its "args" scenario only opens an existing mapping.
    Handle mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "xp-args");
    {
        Child child("args xp-args \"a b\" c\\\"d \"e\\\\\" \"\"");
        EXPECT_EQ(child.ExitCode(), 0u);
    }
    auto* text = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "a b\nc\"d\ne\\\n\n");
    UnmapViewOfFile(text);

    // The wide form, with an application name apart from the command line.
    std::u16string line = u"whatever args xp-args wide";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::u16string app = KzUtf8ToUtf16(KZ_OBJECTS_CHILD);
    // The application name picks the program, so the first word of the line is only argv[0] and
    // "args" is still read as the scenario. The command line is passed as a writable buffer, as
    // the wide call requires.
    ASSERT_TRUE(CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, kChildWait), WAIT_OBJECT_0);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    text = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    // The child copies the terminating zero too, which hides what remains of the longer text from
    // the first run.
    EXPECT_STREQ(text, "wide\n");
    UnmapViewOfFile(text);
}

TEST(Processes, CreateProcessErrors)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    char missing[] = "/nonexistent/kz-program arg";
    EXPECT_FALSE(CreateProcessA(nullptr, missing, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    char notInPath[] = "kz-no-such-program-anywhere";
    // A bare name without a slash, unlike the path above, must give the same error.
    EXPECT_FALSE(CreateProcessA(nullptr, notInPath, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // With neither an application name nor a command line there is nothing to start.
    EXPECT_FALSE(CreateProcessA(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    char line[] = "sh -c true";
    // The command itself is runnable, so the flag alone causes the failure: a suspended start is
    // refused, not quietly run at once.
    EXPECT_FALSE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                                &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

} // namespace
