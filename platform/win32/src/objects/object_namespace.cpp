/*
 * Attaches the process to the shared memory segment that holds the namespace and guards it with a
 * robust mutex shared between processes. AttachOnce runs Attach, which prunes dead namespaces,
 * maps or creates the segment and registers a process record; only then is the namespace published
 * through `ready_`. A segment that proves unusable or removed along the way yields ERROR_RETRY,
 * and Attach starts again. After a fork the child keeps the mapping but registers a record of its
 * own.
 */
#include "objects/object_namespace.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "kzwin/error.h"
#include "objects/kernel_scope.h"
#include "objects/namespace_pruner.h"
#include "objects/process_identity.h"

namespace kzwin::objects {

namespace {

// Counts the forks between the first process and this one. A cached value stamped with another
// generation was inherited from a parent.
std::atomic<uint32_t> g_forkGeneration{0};
std::mutex g_attachMutex;
ObjectNamespace* g_namespace = nullptr;

struct TidCache {
    uint32_t tid = 0;
    uint32_t forkGeneration = 0;
};
// Initial-exec: read on every call into the namespace, and small enough for the static
// TLS reserve should the library be loaded by dlopen.
thread_local TidCache t_tid __attribute__((tls_model("initial-exec")));

// The name becomes part of a shared memory name, so "/" is not accepted; nor is "@", which
// separates a segment's name from its mapping ids.
bool ValidNamespaceName(const char* name)
{
    size_t n = std::strlen(name);
    if (n == 0 || n > 100)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

DWORD ErrnoToError(int e)
{
    switch (e) {
    case ENOMEM:
    case ENOSPC:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Runs once, in the process that created the segment. The mutex is robust so that a holder's death
// is reported to the next locker instead of blocking it for ever.
void InitialiseHeader(SharedState& s)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&s.header.lock, &attr);
    pthread_mutexattr_destroy(&attr);
    s.header.magic = kLayoutMagic;
    s.header.version = kLayoutVersion;
    s.header.size = sizeof(SharedState);
    s.header.nextMappingId = 1;
    // Stored last, with release, so that a process that reads 1 with acquire also sees the mutex
    // and the fields written above.
    s.header.ready.store(1, std::memory_order_release);
}

} // namespace

uint32_t CurrentTid()
{
    TidCache& c = t_tid;
    uint32_t generation = g_forkGeneration.load(std::memory_order_relaxed);
    // The thread that calls fork lives on in the child with its thread-local cache but gets a new
    // tid. A cache stamped 0 no longer matches generation 1, so the tid is read afresh.
    if (c.tid == 0 || c.forkGeneration != generation) {
        c.tid = static_cast<uint32_t>(syscall(SYS_gettid));
        c.forkGeneration = generation;
    }
    return c.tid;
}

uint32_t ForkGeneration() { return g_forkGeneration.load(std::memory_order_relaxed); }

// Runs in the child, where only the forking thread exists, so relaxed order is enough. It just
// leaves marks; the registering waits for the next AttachOnce.
void AfterForkInChild()
{
    g_forkGeneration.fetch_add(1, std::memory_order_relaxed);
    if (ObjectNamespace::ready_.load(std::memory_order_relaxed))
        ObjectNamespace::reattach_.store(true, std::memory_order_relaxed);
}

ObjectNamespace* ObjectNamespace::AttachOnce()
{
    std::lock_guard<std::mutex> lock(g_attachMutex);
    if (g_namespace && reattach_.load(std::memory_order_relaxed)) {
        // A forked child: same segment, a record of its own, none of the parent's handles.
        DWORD error = g_namespace->Register();
        // `reattach_` stays set on failure, so a later call tries to register again.
        if (error) {
            SetLastError(error);
            return nullptr;
        }
        reattach_.store(false, std::memory_order_relaxed);
        return g_namespace;
    }
    if (g_namespace)
        return g_namespace;
    auto* fresh = new (std::nothrow) ObjectNamespace;
    if (!fresh) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    DWORD error = fresh->Attach();
    if (error) {
        delete fresh;
        SetLastError(error);
        return nullptr;
    }
    static std::once_flag atfork;
    // Reached only after a successful attach, and call_once keeps the handler from being installed
    // twice.
    std::call_once(atfork, [] { pthread_atfork(nullptr, nullptr, AfterForkInChild); });
    g_namespace = fresh; // kept until exit: thread-exit hooks may still need it
    // The release store comes after Attach has finished, so a thread that loads the pointer with
    // acquire sees a mapped and registered namespace.
    ready_.store(fresh, std::memory_order_release);
    return fresh;
}

std::string ObjectNamespace::MappingSegmentName(uint64_t id) const { return segment_ + "@" + std::to_string(id); }

// True means that the lock is held and the state needs repair, either because the last holder died
// or because the pruner met such a death and left `repairPending` at 1. False is the usual case.
bool ObjectNamespace::Lock()
{
    SharedHeader& h = state_->header;
    if (pthread_mutex_lock(&h.lock) == EOWNERDEAD)
        pthread_mutex_consistent(&h.lock);
    else if (!h.repairPending)
        return false;
    // Cleared before the repair: a repairer that dies in turn leaves EOWNERDEAD behind.
    h.repairPending = 0;
    return true;
}

void ObjectNamespace::Unlock() { pthread_mutex_unlock(&state_->header.lock); }

DWORD ObjectNamespace::Attach()
{
    const char* env = std::getenv("KZ_OBJECT_NAMESPACE");
    if (env && *env) {
        if (!ValidNamespaceName(env))
            return ERROR_INVALID_NAME;
        name_ = env;
        segment_ = "/kzobj-" + name_;
    } else {
        segment_ = "/kzobj";
    }
    // Done before mapping; this process's own segment is passed along so that it is skipped.
    NamespacePruner::PruneDeadNamespaces(segment_);
    // Each retry follows a segment that vanished, was replaced or was marked removed. The bound
    // keeps processes that keep replacing it from holding the caller here for ever.
    for (int attempt = 0; attempt < 20; ++attempt) {
        bool created = false;
        DWORD error = MapSegment(&created);
        if (error == ERROR_RETRY)
            continue;
        if (error)
            return error;
        error = Register();
        if (error == ERROR_RETRY) {
            // This mapping is of a segment whose name is already gone. It is dropped so that the
            // next attempt opens or creates the current one.
            munmap(state_, sizeof(SharedState));
            state_ = nullptr;
            continue;
        }
        return error;
    }
    return ERROR_GEN_FAILURE;
}

DWORD ObjectNamespace::MapSegment(bool* created)
{
    // O_EXCL lets exactly one process create the segment, and that one initialises it; the others
    // get EEXIST and open it instead.
    int fd = shm_open(segment_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    *created = fd >= 0;
    if (fd < 0) {
        if (errno != EEXIST)
            return ErrnoToError(errno);
        fd = shm_open(segment_.c_str(), O_RDWR | O_CLOEXEC, 0600);
        // ENOENT means that the segment was unlinked between the two calls, so another attempt may
        // create it.
        if (fd < 0)
            return errno == ENOENT ? ERROR_RETRY : ErrnoToError(errno);
    } else if (ftruncate(fd, sizeof(SharedState)) != 0) {
        // Saved first, since close and shm_unlink may overwrite errno.
        int e = errno;
        close(fd);
        shm_unlink(segment_.c_str());
        return ErrnoToError(e);
    }
    // An opener may find the segment before its creator sized it.
    struct stat st {};
    // One deadline serves both waits, for the size and for `ready`, so an opener sleeps about 5
    // seconds at most in one attempt.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fstat(fd, &st) == 0 && st.st_size == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (static_cast<uint64_t>(st.st_size) != sizeof(SharedState)) {
        // Another layout (an older build) or a creator that died before sizing it: the
        // segment is replaced; processes still on the old one keep their own.
        close(fd);
        shm_unlink(segment_.c_str());
        return ERROR_RETRY;
    }
    void* p = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int e = errno;
    close(fd);
    if (p == MAP_FAILED)
        return ErrnoToError(e);
    state_ = static_cast<SharedState*>(p);
    if (*created) {
        InitialiseHeader(*state_);
        return 0;
    }
    // The size is right before the header is written, so the opener also waits for the creator to
    // finish InitialiseHeader.
    while (state_->header.ready.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (state_->header.ready.load(std::memory_order_acquire) == 0 || state_->header.magic != kLayoutMagic ||
        state_->header.version != kLayoutVersion || state_->header.size != sizeof(SharedState)) {
        munmap(state_, sizeof(SharedState));
        state_ = nullptr;
        shm_unlink(segment_.c_str());
        return ERROR_RETRY;
    }
    return 0;
}

// Claims a process record in the mapped segment, both on the first attach and again in a forked
// child. The pid and start time together let others tell later whether this process still runs.
DWORD ObjectNamespace::Register()
{
    uint32_t pid = static_cast<uint32_t>(getpid());
    ProcessStat stat = ReadProcessStat(static_cast<pid_t>(pid));
    if (!stat.exists)
        return ERROR_GEN_FAILURE;
    KernelScope k(*this);
    // Checked under the same lock under which the pruner sets it: either the record is seen by the
    // pruner, or the removal is seen here.
    if (state_->header.removed)
        return ERROR_RETRY; // unlinked by a pruner between open and lock
    uint32_t index = k.processes().RegisterSelf(pid, stat.startTime);
    if (index == kNone)
        return ERROR_NOT_ENOUGH_MEMORY;
    self_ = index;
    return 0;
}

} // namespace kzwin::objects
