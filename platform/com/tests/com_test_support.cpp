/*
 * Gives a test process its own registry file and scratch folder, helpers that write and read class
 * registrations, and a way to run child programs. A file-scope object creates the folder and sets
 * KZ_REGISTRY during static initialisation, then removes the folder at normal exit. Registration
 * helpers build their key names through ClassKeyName and report failed writes as test failures,
 * while the readers simply return false. RunProcess drains both output pipes of a child until they
 * close or the time is up, then collects its exit status.
 */
#include "com_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kzwin/strings.h"
#include "winreg.h"

namespace kzcomtest {
namespace {

// Set up before main runs, so the first registry use of the process already sees it.
// The build's test registry is never touched by these tests.
struct PrivateRegistry {
    std::string folder;
    std::string file;

    PrivateRegistry()
    {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error)
            base = "/tmp";
        // The process id in the name keeps test processes that run at the same time apart.
        folder = (base / ("kzcom-test-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(folder, error);
        file = folder + "/registry.db";
        // The last argument replaces a value that is already set. Programs started by RunProcess
        // inherit the variable and so use the same private registry.
        setenv("KZ_REGISTRY", file.c_str(), 1);
    }

    ~PrivateRegistry()
    {
        std::error_code error;
        // The error_code overload reports a failed removal through its argument, where a
        // filesystem exception leaving a destructor would end the process.
        std::filesystem::remove_all(folder, error);
    }
};

PrivateRegistry g_registry;

// ASSERT_EQ returns from the function it stands in, so a failure is recorded but the calling
// helper goes on to its next step.
void CheckRegistry(LONG error, const char* what)
{
    ASSERT_EQ(error, ERROR_SUCCESS) << what;
}

} // namespace

const std::string& PrivateRegistryPath()
{
    return g_registry.file;
}

const std::string& ScratchFolder()
{
    return g_registry.folder;
}

std::u16string Wide(const std::string& text)
{
    return KzUtf8ToUtf16(text);
}

std::u16string ClassKeyName(REFCLSID clsid)
{
    // The braced form has 32 hex digits, 4 hyphens and 2 braces, 38 characters, and the terminator
    // makes 39. StringFromGUID2 counts the terminator in its result too.
    WCHAR guid[39];
    EXPECT_EQ(StringFromGUID2(clsid, guid, 39), 39);
    return u"CLSID\\" + std::u16string(guid);
}

void RegisterInproc(REFCLSID clsid, const std::u16string& path, DWORD type)
{
    HKEY key = nullptr;
    // Opens the key when it already exists, so registering a class again replaces its default
    // value.
    CheckRegistry(RegCreateKeyW(HKEY_CLASSES_ROOT, (ClassKeyName(clsid) + u"\\InprocServer32").c_str(), &key),
                  "create InprocServer32");
    if (type == REG_DWORD) {
        const DWORD value = 1;
        CheckRegistry(RegSetValueExW(key, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
                      "set default value");
    } else {
        // The null name selects the default value. The size is in bytes and includes the
        // terminator: an empty path is written as 2 bytes, a path of 10 characters as 22.
        CheckRegistry(RegSetValueExW(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(path.c_str()),
                                     static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR))),
                      "set default value");
    }
    RegCloseKey(key);
}

void RegisterEmptyInprocKey(REFCLSID clsid)
{
    HKEY key = nullptr;
    CheckRegistry(RegCreateKeyW(HKEY_CLASSES_ROOT, (ClassKeyName(clsid) + u"\\InprocServer32").c_str(), &key),
                  "create InprocServer32");
    // Another value is written so that the key has content while its default value stays absent.
    const std::u16string both = u"Both";
    CheckRegistry(RegSetValueExW(key, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(both.c_str()),
                                 static_cast<DWORD>((both.size() + 1) * sizeof(WCHAR))),
                  "set ThreadingModel");
    RegCloseKey(key);
}

void UnregisterClass(REFCLSID clsid)
{
    // The subkey goes first, because RegDeleteKeyW refuses a key that still has subkeys. Results
    // are ignored, since the class is often not registered at all.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, (ClassKeyName(clsid) + u"\\InprocServer32").c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, ClassKeyName(clsid).c_str());
}

bool ClassesRootKeyExists(const std::u16string& subKey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool ReadClassesRootString(const std::u16string& subKey, const char16_t* valueName, std::u16string* value)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    WCHAR buffer[4096] = {};
    // One character is held back from the size, and the buffer starts zeroed, so the text is
    // terminated even if the stored value is not.
    DWORD size = sizeof(buffer) - sizeof(WCHAR);
    DWORD type = 0;
    const LONG error = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    // Other types, REG_EXPAND_SZ included, also give false, and the caller's string is then left
    // as it was.
    if (error != ERROR_SUCCESS || type != REG_SZ)
        return false;
    *value = buffer;
    return true;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& folder, int timeoutSeconds)
{
    ProcessResult result;
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0)
        return result;
    if (pipe(errPipe) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    // The pointers refer to the strings in argv, and the list ends with the null that execv
    // requires. It is built before the fork, so the child allocates nothing.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        // The folder changes before execv, so a relative program path is resolved from the new
        // folder. Exit code 126 means the folder could not be entered, 127 that the program could
        // not be started.
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent must drop its write ends, or the reads below would not see end of file when the
    // child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (child < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }

    // One deadline covers both reading the output and waiting for the exit; the steady clock is
    // unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        // Both pipes are watched together. Reading one to its end first could block a child that
        // has filled the other.
        const int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // End of file or a read error retires this pipe. poll skips negative descriptors,
                // and the loop ends once both are retired.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0)
            close(fd.fd);
    }

    // Reap the child; one that overruns the deadline is killed.
    int status = 0;
    // A child can close its output and keep running, so the wait polls every 10 ms and still
    // honours the deadline.
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            return result;
        if (result.timedOut || std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            kill(child, SIGKILL);
            // This blocking wait reaps the killed child; exitCode keeps its initial -1.
            waitpid(child, &status, 0);
            return result;
        }
        usleep(10000);
    }
    // A child ended by a signal has no exit code, so -1 stays in that case too.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

} // namespace kzcomtest
