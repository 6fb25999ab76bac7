#include "objects/process_identity.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

} // namespace kzwin::objects
