/*
 * Runs test work in a forked child, either a function or an executed program, and reports how it
 * ended. Both paths fork and hand the pid to one wait loop, which polls for exit, collects piped
 * output if there is a pipe, and kills the child at the deadline.
 */
#include "KzTestProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the child until the deadline, reading its output from fd when fd >= 0;
// kills it at the deadline.
SKzChildResult WaitChild(pid_t pid, int fd, int timeoutMs)
{
    SKzChildResult result;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    bool reaped = false;
    while (!reaped) {
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buffer[4096];
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n > 0)
                    result.output.append(buffer, static_cast<size_t>(n));
                else if (n == 0) {
                    close(fd);
                    // End of output is not exit: a child may close its streams and run on, so the
                    // loop goes on with 5 ms sleeps.
                    fd = -1;
                }
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Checked before the deadline, so a child that has already ended is not reported as timed
        // out, even with a timeout of 0.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            reaped = true;
        } else if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so no zombie is left.
            waitpid(pid, &status, 0);
            result.timedOut = true;
            reaped = true;
        }
    }
    if (fd >= 0) {
        // Drain what the child wrote before it ended.
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            result.output.append(buffer, static_cast<size_t>(n));
        close(fd);
    }
    // A child ended by a signal or the deadline keeps the default exitCode.
    if (!result.timedOut && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

} // namespace

int KzChildFailures()
{
    // A forked child records failures in its own copy of the test state, so the parent learns of
    // them only through an exit code such as this.
    return testing::Test::HasFailure() ? 1 : 0;
}

SKzChildResult KzRunInChild(const std::string& registryPath, const std::function<int()>& body, int timeoutMs)
{
    // Text still buffered at the fork would be printed by both processes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        return {};
    }
    if (pid == 0) {
        setenv("KZ_REGISTRY", registryPath.c_str(), 1);
        int code = 1;
        try {
            code = body();
        } catch (...) {
            std::fprintf(stderr, "child: unexpected exception\n");
        }
        std::fflush(stdout);
        std::fflush(stderr);
        // Skips the exit handlers and static destructors inherited from the parent.
        _exit(code);
    }
    return WaitChild(pid, -1, timeoutMs);
}

SKzChildResult KzRunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                            int timeoutMs)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed: " << std::strerror(errno);
        return {};
    }
    std::vector<std::string> envCopy = environment;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        close(pipeFds[0]);
        close(pipeFds[1]);
        return {};
    }
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        // putenv keeps the pointer itself, so the strings must last until execv.
        for (std::string& e : envCopy)
            putenv(e.data());
        execv(args[0], args.data());
        std::fprintf(stderr, "exec %s failed: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    // While the parent held this write end, reading would never reach end of file and the final
    // drain would block.
    close(pipeFds[1]);
    return WaitChild(pid, pipeFds[0], timeoutMs);
}
