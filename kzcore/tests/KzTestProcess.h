// Child processes for the common library's tests. Every wait is
// bounded: a child that outlives its time-out is killed and reported as such.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kz_test_support.h"

// How a child ended: its exit code, or -1 when it was killed by a signal or the time-out.
struct SKzChildResult
{
    int exitCode = -1;
    bool timedOut = false;
    std::string output;   // stdout and stderr of a program run with KzRunProgram
};

constexpr int kKzChildTimeoutMs = 60000;

// Runs body in a forked child whose registry is the file registryPath (set before the
// child's first registry use). The child's exit code is body's result; a test body
// returns KzChildFailures() so that its EXPECT_* failures reach the parent.
SKzChildResult KzRunInChild(const std::string& registryPath, const std::function<int()>& body,
                            int timeoutMs = kKzChildTimeoutMs);

// 0 when the current test has no failure so far, 1 otherwise.
int KzChildFailures();

// Runs a program (fork and exec) with extra environment entries "NAME=value" and
// collects its output.
SKzChildResult KzRunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                            int timeoutMs = kKzChildTimeoutMs);
