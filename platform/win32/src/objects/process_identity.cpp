#include "objects/process_identity.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/syscall.h>
#include <vector>
#include <signal.h>
#include <unistd.h>

namespace kzwin::objects {

ProcessStat ReadProcessStat(pid_t pid)
{
    ProcessStat stat;
    if (pid <= 0)
        return stat;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return stat;
    char buffer[1024];
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0)
        return stat;
    buffer[n] = '\0';
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses, so fields
    // are counted from the last ')'. The state is field 3, the start time field 22.
    const char* p = std::strrchr(buffer, ')');
    if (!p)
        return stat;
    ++p;
    int field = 2;
    char state = '?';
    while (*p && field < 22) {
        while (*p == ' ')
            ++p;
        ++field;
        if (field == 3)
            state = *p;
        if (field == 22) {
            stat.startTime = std::strtoull(p, nullptr, 10);
            break;
        }
        while (*p && *p != ' ')
            ++p;
    }
    if (field != 22)
        return stat;
    stat.exists = true;
    stat.ended = state == 'Z' || state == 'X' || state == 'x';
    return stat;
}

bool ProcessIsAlive(uint32_t pid, uint64_t startTime)
{
    if (pid == 0 || pid > 0x3FFFFFFF)
        return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return false;
    ProcessStat stat = ReadProcessStat(static_cast<pid_t>(pid));
    return stat.exists && !stat.ended && stat.startTime == startTime;
}

namespace {

struct CachedProcess {
    uint32_t pid = 0;
    uint64_t startTime = 0;
    int fd = -1;
};

// pidfds of the processes of namespace records, by record index. A pidfd names one
// process for good (pid reuse cannot fool it) and polls readable once it has ended.
class LivenessCache {
public:
    bool IsAlive(uint32_t record, uint32_t pid, uint64_t startTime)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pid_ != getpid()) { // a forked child: the parent's descriptors are not its own
            for (CachedProcess& c : cache_)
                if (c.fd >= 0)
                    close(c.fd);
            cache_.clear();
            pid_ = getpid();
        }
        if (record >= cache_.size())
            cache_.resize(record + 1);
        CachedProcess& c = cache_[record];
        if (c.fd >= 0 && (c.pid != pid || c.startTime != startTime)) {
            close(c.fd);
            c = CachedProcess{};
        }
        if (c.fd < 0) {
            int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
            if (fd < 0)
                return errno == ESRCH ? false : ProcessIsAlive(pid, startTime);
            // Identified after opening, so the descriptor cannot belong to a later process.
            if (!ProcessIsAlive(pid, startTime)) {
                close(fd);
                return false;
            }
            c = CachedProcess{pid, startTime, fd};
            return true;
        }
        pollfd p{c.fd, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }

private:
    std::mutex mutex_;
    pid_t pid_ = 0;
    std::vector<CachedProcess> cache_;
};

} // namespace

bool RecordProcessIsAlive(uint32_t record, uint32_t pid, uint64_t startTime)
{
    static LivenessCache* cache = new LivenessCache; // used by thread-exit hooks up to the end
    if (pid == 0 || pid > 0x3FFFFFFF)
        return false;
    return cache->IsAlive(record, pid, startTime);
}

} // namespace kzwin::objects
