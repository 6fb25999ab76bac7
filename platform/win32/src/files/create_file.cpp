// CreateFileA and CreateFileW: the creation dispositions over open(2), with the Windows
// errors and the last error a successful open leaves.
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/device_io.h"
#include "files/file_object.h"
#include "files/file_paths.h"
#include "kzwin/error.h"
#include "kzwin/file.h"

using namespace kzwin::files;

namespace {

// An existing file may vanish between the exclusive create and the plain open of the
// "always" dispositions; so many rounds are tried before the race counts as a failure.
constexpr int kCreateRounds = 8;

struct OpenRequest {
    std::string path;
    int accessFlags; // O_RDONLY, O_WRONLY or O_RDWR
    DWORD disposition;
    bool direct;
};

int OpenPath(const OpenRequest& r, int flags)
{
    // Non-blocking so that a FIFO met on the path cannot hang the open; cleared below.
    int fd;
    do
        fd = open(r.path.c_str(), r.accessFlags | flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens per the disposition: 0 with the descriptor and whether the file existed, or the
// Win32 error.
DWORD Open(const OpenRequest& r, int* fd, bool* existed)
{
    *existed = false;
    switch (r.disposition) {
    case CREATE_NEW:
        *fd = OpenPath(r, O_CREAT | O_EXCL);
        break;
    case OPEN_EXISTING:
        *fd = OpenPath(r, 0);
        *existed = true;
        break;
    case TRUNCATE_EXISTING:
        *fd = OpenPath(r, O_TRUNC);
        *existed = true;
        break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
        for (int round = 0; round < kCreateRounds; ++round) {
            *fd = OpenPath(r, O_CREAT | O_EXCL);
            if (*fd >= 0 || errno != EEXIST)
                break;
            *fd = OpenPath(r, r.disposition == CREATE_ALWAYS ? O_TRUNC : 0);
            if (*fd >= 0 || errno != ENOENT) {
                *existed = true;
                break;
            }
        }
        break;
    default:
        return ERROR_INVALID_PARAMETER;
    }
    return *fd >= 0 ? 0 : ErrorOfErrno(errno, r.path);
}

// Only regular files are served: a folder (or a device, a FIFO, a socket) is refused as
// Windows refuses a folder.
DWORD Prepare(int fd, bool direct)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return ErrorOfErrno(errno);
    if (!S_ISREG(st.st_mode))
        return ERROR_ACCESS_DENIED;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return ErrorOfErrno(errno);
    const int plain = flags & ~O_NONBLOCK;
    // Direct I/O where the file system allows it, plain I/O elsewhere.
    if (direct && fcntl(fd, F_SETFL, plain | O_DIRECT) == 0)
        return 0;
    return fcntl(fd, F_SETFL, plain) == 0 ? 0 : ErrorOfErrno(errno);
}

HANDLE Fails(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

template <typename Char>
HANDLE CreateFileOf(const Char* fileName, DWORD desiredAccess, DWORD creationDisposition, DWORD flagsAndAttributes)
{
    OpenRequest r;
    if (DWORD error = PathOf(fileName, &r.path))
        return Fails(error);
    if (flagsAndAttributes & FILE_FLAG_OVERLAPPED)
        return Fails(ERROR_NOT_SUPPORTED);
    const bool all = (desiredAccess & static_cast<DWORD>(GENERIC_ALL)) != 0;
    const bool read = all || (desiredAccess & static_cast<DWORD>(GENERIC_READ)) != 0;
    const bool write = all || (desiredAccess & static_cast<DWORD>(GENERIC_WRITE)) != 0;
    if (creationDisposition == TRUNCATE_EXISTING && !write)
        return Fails(ERROR_INVALID_PARAMETER);
    r.accessFlags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    r.disposition = creationDisposition;
    r.direct = (flagsAndAttributes & FILE_FLAG_NO_BUFFERING) != 0;

    int fd = -1;
    bool existed = false;
    if (DWORD error = Open(r, &fd, &existed))
        return Fails(error);
    if (DWORD error = Prepare(fd, r.direct)) {
        close(fd);
        return Fails(error);
    }
    const DWORD access = (read ? kFileReadData : 0) | (write ? kFileWriteData : 0);
    HANDLE handle = kzwin::detail::InsertLocalHandle(std::make_shared<FileObject>(fd), access);
    if (!handle)
        return INVALID_HANDLE_VALUE; // the object closed the descriptor; the error is set
    const bool always = creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
    SetLastError(always && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

} // namespace

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES /*attributes*/, DWORD creationDisposition, DWORD flagsAndAttributes,
                          HANDLE /*templateFile*/)
{
    if (kzwin::devices::IsDevicePath(fileName))
        return kzwin::devices::OpenDevice(fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
    return CreateFileOf(fileName, desiredAccess, creationDisposition, flagsAndAttributes);
}

HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES /*attributes*/, DWORD creationDisposition, DWORD flagsAndAttributes,
                          HANDLE /*templateFile*/)
{
    if (kzwin::devices::IsDevicePath(fileName))
        return kzwin::devices::OpenDevice(fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
    return CreateFileOf(fileName, desiredAccess, creationDisposition, flagsAndAttributes);
}
