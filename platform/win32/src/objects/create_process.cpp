// CreateProcess over posix_spawn. The child gets a process record and a main-thread
// object in the namespace at once, so its handles are waitable before it attaches (and
// even if it never does, as with programs that do not use the Windows layer).
#include <cerrno>
#include <cstring>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <vector>

#include "kzwin/error.h"
#include "kzwin/process.h"
#include "kzwin/strings.h"
#include "objects/access_rights.h"
#include "objects/child_processes.h"
#include "objects/command_line.h"
#include "objects/kernel_scope.h"
#include "objects/process_identity.h"

// POSIX leaves it to the program to declare environ; Spawn passes it on when the caller gives no
// environment block.
extern char** environ;

using namespace kzwin::objects;

namespace {

constexpr uint32_t kThreadAllAccess = 0x001FFFFF;

// Holds the input of both entry points as byte strings, so that the rest of the work is shared.
// haveEnvironment tells an empty block, which gives the child no variables, from no block, which
// lets it inherit this process's.
struct SpawnRequest {
    std::string application; // may be empty: the first word of the command line
    std::string commandLine;
    bool haveEnvironment = false;
    std::vector<std::string> environment;
    std::string directory;
};

// Takes the value posix_spawn returns, which is the error number itself; errno is not consulted.
DWORD ErrnoToError(int e)
{
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

std::string ToPath(std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// Narrow blocks hold "NAME=value\0...\0\0"; wide ones the same in UTF-16.
std::vector<std::string> EnvironmentFromBlock(const void* block, bool wide)
{
    std::vector<std::string> env;
    if (wide) {
        // Each step passes the entry and its terminator, and the empty entry at the end stops the
        // loop. "A=1\0B=2\0\0" gives two strings, p moving by 4 units each time.
        for (auto* p = static_cast<const char16_t*>(block); *p;) {
            std::u16string_view entry(p);
            env.push_back(KzUtf16ToUtf8(entry));
            p += entry.size() + 1;
        }
    } else {
        for (auto* p = static_cast<const char*>(block); *p;) {
            std::string_view entry(p);
            env.emplace_back(entry);
            p += entry.size() + 1;
        }
    }
    return env;
}

DWORD Spawn(const SpawnRequest& request, pid_t* pid)
{
    std::vector<std::string> args = SplitCommandLine(request.commandLine);
    // The application name, when given, decides what runs, while argv still comes from the command
    // line, so argv[0] may differ from the program. Only the program path has its backslashes
    // turned; the arguments keep theirs.
    std::string program = ToPath(request.application.empty() ? (args.empty() ? std::string() : args[0])
                                                             : request.application);
    if (program.empty())
        return ERROR_INVALID_PARAMETER;
    // An empty or blank command line yields no words, so the application name serves as argv[0].
    if (args.empty())
        args.push_back(request.application);
    // argv and envp point into the strings of args and envCopy, so neither vector may change until
    // the spawn has returned.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = request.environment;
    std::vector<char*> envp;
    if (request.haveEnvironment) {
        for (std::string& e : envCopy)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The directory changes in the child alone, before the program starts. The action copies the
    // path, so the temporary string may end here.
    if (!request.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, ToPath(request.directory).c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A signal mask survives exec. Without the empty mask the child would start with the signals
    // blocked that the calling thread has blocked.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    char** env = request.haveEnvironment ? envp.data() : environ;
    // A name without a directory is looked for in PATH, as Windows searches its path.
    int r = program.find('/') == std::string::npos
                ? posix_spawnp(pid, program.c_str(), &actions, &attr, argv.data(), env)
                : posix_spawn(pid, program.c_str(), &actions, &attr, argv.data(), env);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? 0 : ErrnoToError(r);
}

// Spawns first and registers afterwards, since the record needs the pid and start time of a real
// process. Arguments and namespace are checked before the spawn, so those failures leave no child
// behind; a failure to register ends in the kill below.
BOOL CreateProcessCommon(const SpawnRequest& request, DWORD creationFlags, LPPROCESS_INFORMATION info)
{
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A posix_spawn child runs at once, so a suspended start is refused before anything is
    // created.
    if (creationFlags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return FALSE;
    pid_t pid = 0;
    if (DWORD error = Spawn(request, &pid)) {
        SetLastError(error);
        return FALSE;
    }
    // The child cannot be reaped before we do, so its start time is readable now.
    ProcessStat stat = ReadProcessStat(pid);
    DWORD error = 0;
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    {
        KernelScope k(*ns);
        // Registered under the lock, so no reaping can come between it and the record.
        ChildProcesses::Add(static_cast<uint32_t>(pid), stat.startTime);
        uint32_t record = k.processes().FindOrAdd(static_cast<uint32_t>(pid), stat.startTime);
        if (record == kNone) {
            error = ERROR_NOT_ENOUGH_MEMORY;
        } else {
            // Stored references are one-based, with 0 for none: hence record + 1 and processObject
            // - 1. On Linux the main thread's id equals the pid. Find comes before Create because
            // the child is already running and its thread may have been entered before this lock
            // was taken.
            ProcessRecord& r = k.state().processes[record];
            uint32_t main = k.threads().Find(static_cast<uint32_t>(pid), record + 1);
            if (main == kNone)
                main = k.threads().Create(static_cast<uint32_t>(pid), record + 1);
            process = k.handles().Insert(r.processObject - 1, PROCESS_ALL_ACCESS, 0, &error);
            if (process && main != kNone)
                thread = k.handles().Insert(main, kThreadAllAccess, 0, &error);
            // The caller gets both handles or neither. Without a thread handle the process handle
            // is closed again, and the null process leads to the failure path. Insert supplies the
            // error unless there was no thread object to insert.
            if (!thread && process) {
                if (main == kNone)
                    error = ERROR_NOT_ENOUGH_MEMORY;
                k.handles().Close(process);
                process = nullptr;
            }
        }
    }
    if (!process) {
        // Without handles nobody could wait for the child: it is stopped again.
        kill(pid, SIGKILL);
        // The first scope has closed by now, so a new one is opened. Reap blocks until the killed
        // child has ended, then takes it off the child list, which leaves no zombie.
        ObjectNamespace* again = ObjectNamespace::Get();
        if (again) {
            KernelScope k(*again);
            ChildProcesses::Reap(k, static_cast<uint32_t>(pid));
        }
        SetLastError(error);
        return FALSE;
    }
    info->hProcess = process;
    info->hThread = thread;
    info->dwProcessId = static_cast<DWORD>(pid);
    info->dwThreadId = static_cast<DWORD>(pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace

// The unnamed parameters (security attributes, handle inheritance, startup information) have no
// effect. Narrow strings are taken byte for byte. CREATE_UNICODE_ENVIRONMENT alone decides the
// width of the environment block, so a narrow call may carry a wide one.
BOOL WINAPI CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                           BOOL, DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA,
                           LPPROCESS_INFORMATION processInformation)
{
    if (!applicationName && !commandLine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SpawnRequest request;
    request.application = applicationName ? applicationName : "";
    request.commandLine = commandLine ? commandLine : "";
    if (environment) {
        request.haveEnvironment = true;
        request.environment = EnvironmentFromBlock(environment, (creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
    }
    request.directory = currentDirectory ? currentDirectory : "";
    return CreateProcessCommon(request, creationFlags, processInformation);
}

// Converts its strings to UTF-8 and then follows the same path as the narrow call. Here too the
// environment block is read as narrow unless the flag says otherwise.
BOOL WINAPI CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                           BOOL, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW,
                           LPPROCESS_INFORMATION processInformation)
{
    if (!applicationName && !commandLine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SpawnRequest request;
    if (applicationName)
        request.application = KzUtf16ToUtf8(applicationName);
    if (commandLine)
        request.commandLine = KzUtf16ToUtf8(commandLine);
    if (environment) {
        request.haveEnvironment = true;
        request.environment = EnvironmentFromBlock(environment, (creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
    }
    if (currentDirectory)
        request.directory = KzUtf16ToUtf8(currentDirectory);
    return CreateProcessCommon(request, creationFlags, processInformation);
}
