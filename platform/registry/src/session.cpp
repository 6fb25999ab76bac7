#include "session.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace kzreg {

namespace {

struct ProcessState {
    std::recursive_mutex mutex;
    std::unique_ptr<Connection> connection;
    // Connections inherited through fork: left open (closing them would drop the
    // parent's locks) and kept reachable.
    std::vector<std::unique_ptr<Connection>> abandoned;
    KeyTable keys;
    pid_t pid = 0;
    bool envSeen = false;    // KZ_REGISTRY was read at least once
    bool envSet = false;     // and was set then
    std::string envValue;    // its value then
    uint32_t epoch = 1;      // changes when the store moves to another file
    std::atomic<pthread_t> batchOwner{};
    int batchDepth = 0;
};

std::atomic<bool> g_denyMachineWrites{false};

void LockForFork();
void UnlockAfterFork();
void ResetInChild();

ProcessState& State()
{
    // Never destroyed: Reg* calls may come from other threads or exit handlers during exit.
    static ProcessState* state = [] {
        auto* created = new ProcessState;
        pthread_atfork(LockForFork, UnlockAfterFork, ResetInChild);
        return created;
    }();
    return *state;
}

// The store may not be in the middle of a call while the process forks.
void LockForFork() { State().mutex.lock(); }

void UnlockAfterFork() { State().mutex.unlock(); }

// The child has one thread; the lock was held by the parent's forking thread, so it is
// made anew, and the parent's connection is set aside.
void ResetInChild()
{
    ProcessState& state = State();
    new (&state.mutex) std::recursive_mutex();
    state.batchDepth = 0;
    state.batchOwner.store(pthread_t{});
    if (state.connection) {
        state.connection->Abandon();
        state.abandoned.push_back(std::move(state.connection));
    }
}

void MakeDirectories(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
}

std::string DefaultPath()
{
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.local/share";
    }
    return base + "/orlune/registry.db";
}

// Makes sure the state's connection is open on the file KZ_REGISTRY names now.
LONG EnsureOpen(ProcessState& state)
{
    const pid_t pid = getpid();
    if (pid != state.pid) {
        if (state.connection && state.pid != 0) {
            state.connection->Abandon();
            state.abandoned.push_back(std::move(state.connection));
        }
        state.pid = pid;
    }
    const char* env = std::getenv("KZ_REGISTRY");
    const bool envSet = env && *env;
    const bool changed = !state.envSeen || envSet != state.envSet || (envSet && state.envValue != env);
    if (changed && state.connection && state.connection->InBatch())
        return ERROR_BUSY;  // the file cannot change under an open transaction
    if (changed) {
        if (state.envSeen)
            ++state.epoch;  // handles of the previous file stop working
        state.envSeen = true;
        state.envSet = envSet;
        state.envValue = envSet ? env : "";
        state.connection.reset();
    }
    if (state.connection)
        return ERROR_SUCCESS;
    const std::string path = envSet ? state.envValue : DefaultPath();
    MakeDirectories(path);
    return Connection::Open(path, state.connection);
}

}  // namespace

Session::Session(Need need) : lock_(State().mutex)
{
    if (need == Need::Store)
        status_ = EnsureOpen(State());
}

Connection& Session::Db() { return *State().connection; }

KeyTable& Session::Keys() { return State().keys; }

LONG Session::Find(HKEY handle, OpenKey& out) const { return State().keys.Find(handle, State().epoch, out); }

HKEY Session::Add(const OpenKey& key) { return State().keys.Add(key, State().epoch); }

LONG Session::BeginBatch()
{
    ProcessState& state = State();
    state.mutex.lock();
    LONG status = EnsureOpen(state);
    if (status == ERROR_SUCCESS)
        status = state.connection->BeginBatch();
    if (status != ERROR_SUCCESS) {
        state.mutex.unlock();
        return status;
    }
    if (state.batchDepth++ == 0)
        state.batchOwner.store(pthread_self());
    return ERROR_SUCCESS;  // the lock stays held until EndBatch
}

LONG Session::EndBatch(bool commit)
{
    ProcessState& state = State();
    if (!pthread_equal(state.batchOwner.load(), pthread_self()))
        return ERROR_INVALID_FUNCTION;
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    if (state.batchDepth == 0)
        return ERROR_INVALID_FUNCTION;
    const LONG status = state.connection ? state.connection->EndBatch(commit) : ERROR_INVALID_FUNCTION;
    if (--state.batchDepth == 0)
        state.batchOwner.store(pthread_t{});
    state.mutex.unlock();  // the hold of BeginBatch
    return status;
}

bool MachineWritesDenied()
{
    if (g_denyMachineWrites.load(std::memory_order_relaxed))
        return true;
    const char* env = std::getenv("KZ_REGISTRY_DENY_HKLM_WRITES");
    return env && env[0] == '1' && env[1] == '\0';
}

void SetMachineWritesDenied(bool deny) { g_denyMachineWrites.store(deny, std::memory_order_relaxed); }

}  // namespace kzreg
