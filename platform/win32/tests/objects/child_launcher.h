// Starts the cross-process tests' helper program through CreateProcess, and makes sure
// it is gone at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "windows.h"

constexpr DWORD kChildWait = 60000;

class Child {
public:
    Child() = default;
    explicit Child(const std::string& arguments, LPVOID environment = nullptr)
    {
        std::string line = "\"" KZ_OBJECTS_CHILD "\" " + arguments;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, environment, nullptr, &startup,
                                  &info_) != FALSE;
        error_ = started_ ? 0 : GetLastError();
    }
    ~Child()
    {
        if (!started_)
            return;
        if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(info_.hProcess, 99);
        WaitForSingleObject(info_.hProcess, kChildWait);
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return started_; }
    DWORD error() const { return error_; }
    HANDLE process() const { return info_.hProcess; }
    HANDLE thread() const { return info_.hThread; }
    DWORD pid() const { return info_.dwProcessId; }

    // The exit code once the child has ended; 0xFFFFFFFF when it did not end in time.
    DWORD ExitCode()
    {
        if (WaitForSingleObject(info_.hProcess, kChildWait) != WAIT_OBJECT_0)
            return 0xFFFFFFFF;
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION info_{};
    bool started_ = false;
    DWORD error_ = 0;
};
