/*
 * Scans the shared memory directory for namespace segments and unlinks those without a live
 * process, together with their mapping segments. Each candidate is mapped and judged by its own
 * process records, under its own lock. The `removed` flag, set under that lock, tells a process
 * that has already opened the segment to start again with a new one.
 */
#include "objects/namespace_pruner.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "objects/process_identity.h"
#include "objects/shared_layout.h"

namespace kzwin::objects {

namespace {
constexpr const char* kShmDir = "/dev/shm";
constexpr const char* kPrefix = "kzobj";
constexpr time_t kStaleSeconds = 600; // an unreadable segment this old is left over
} // namespace

void NamespacePruner::PruneDeadNamespaces(const std::string& own)
{
    DIR* dir = opendir(kShmDir);
    if (!dir)
        return;
    // Names are collected first and handled after the directory is closed, so that entries are not
    // unlinked in the middle of the scan.
    std::vector<std::string> candidates;
    while (dirent* e = readdir(dir)) {
        // "kzobj" (the machine-wide namespace) and "kzobj-<name>"; not the "@" mappings.
        bool isNamespace = std::strcmp(e->d_name, kPrefix) == 0 ||
                           (std::strncmp(e->d_name, kPrefix, std::strlen(kPrefix)) == 0 &&
                            e->d_name[std::strlen(kPrefix)] == '-');
        if (!isNamespace || std::strchr(e->d_name, '@'))
            continue;
        std::string segment = std::string("/") + e->d_name;
        if (segment != own)
            candidates.push_back(segment);
    }
    closedir(dir);
    for (const std::string& segment : candidates)
        PruneIfDead(segment);
}

void NamespacePruner::PruneIfDead(const std::string& segment)
{
    int fd = shm_open(segment.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return;
    }
    // Age matters only for segments that cannot be read as a namespace. One changed 30 seconds ago
    // may still be in the hands of its creator and is left; one unchanged for 601 seconds is
    // unlinked.
    bool old = time(nullptr) - st.st_mtime > kStaleSeconds;
    if (static_cast<uint64_t>(st.st_size) != sizeof(SharedState)) {
        close(fd);
        if (old)
            UnlinkWithMappings(segment);
        return;
    }
    void* p = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return;
    auto* s = static_cast<SharedState*>(p);
    SharedHeader& h = s->header;
    // `ready` is read first, with acquire, because the creator stores it last: once it is 1, the
    // other header fields and the mutex are initialised. Until then the lock must not be touched.
    if (h.ready.load(std::memory_order_acquire) == 0 || h.magic != kLayoutMagic || h.version != kLayoutVersion) {
        if (old)
            UnlinkWithMappings(segment);
        munmap(p, sizeof(SharedState));
        return;
    }
    int r = pthread_mutex_lock(&h.lock);
    // The lock is held in this case too. The mutex has to be marked consistent before it is
    // unlocked, or it becomes unusable for good; `repairPending` makes the next
    // ObjectNamespace::Lock report that a repair is due.
    if (r == EOWNERDEAD) {
        // The repair is left to the namespace's own processes.
        h.repairPending = 1;
        pthread_mutex_consistent(&h.lock);
    } else if (r != 0) {
        munmap(p, sizeof(SharedState));
        return;
    }
    bool alive = false;
    for (const ProcessRecord& record : s->processes) {
        // The start time is compared along with the pid, since the system may have given a dead
        // process's pid to a new one.
        if (record.inUse && ProcessIsAlive(record.pid, record.startTime)) {
            alive = true;
            break;
        }
    }
    // Attachers check `removed` under the lock, so none can register into a segment
    // unlinked here.
    if (!alive && !h.removed) {
        h.removed = 1;
        UnlinkWithMappings(segment);
    }
    pthread_mutex_unlock(&h.lock);
    munmap(p, sizeof(SharedState));
}

void NamespacePruner::UnlinkWithMappings(const std::string& segment)
{
    shm_unlink(segment.c_str());
    // For "/kzobj-a" the prefix is "kzobj-a@". The "@" at the end keeps the mappings of "kzobj-ab"
    // from matching.
    std::string prefix = segment.substr(1) + "@";
    DIR* dir = opendir(kShmDir);
    if (!dir)
        return;
    std::vector<std::string> mappings;
    while (dirent* e = readdir(dir))
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            mappings.push_back(std::string("/") + e->d_name);
    closedir(dir);
    for (const std::string& m : mappings)
        shm_unlink(m.c_str());
}

} // namespace kzwin::objects
