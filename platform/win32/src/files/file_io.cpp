// Synchronous reads and writes, the file position, the size and the flush of file
// handles.
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "files/file_object.h"
#include "files/file_paths.h"
#include "kzwin/error.h"
#include "kzwin/file.h"

using namespace kzwin::files;

namespace {

// The most one read(2) or write(2) moves.
constexpr size_t kChunk = 0x7FFFF000;

// The checks every read and write shares: 0 or the Win32 error.
DWORD CheckTransfer(const void* buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped)
{
    // Cleared before the other checks, so a call refused for its arguments or its handle still
    // reports 0 bytes.
    if (done)
        *done = 0;
    if (overlapped || !done)
        return ERROR_INVALID_PARAMETER; // synchronous I/O only, which reports its count
    // A null buffer is accepted when there is nothing to move.
    if (!buffer && count)
        return ERROR_NOACCESS;
    return 0;
}

// Runs read(2) or write(2) until `count` bytes moved or a read meets the end.
template <typename Step>
BOOL Transfer(DWORD count, LPDWORD done, Step step)
{
    DWORD moved = 0;
    // A count of 0 skips the loop and succeeds without a system call.
    while (moved < count) {
        // A count of 0xFFFFFFFF is asked for as 0x7FFFF000, 0x7FFFF000 and 0x1FFF bytes if each
        // step moves all it is asked to. A short step just leads to another round.
        const ssize_t n = step(moved, std::min<size_t>(count - moved, kChunk));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Translated at once, before another call can change errno. The bytes moved by earlier
            // rounds are still reported with the failure.
            const DWORD error = ErrorOfErrno(errno);
            *done = moved;
            return Fail(error);
        }
        // The end of the file is not an error: a read there returns TRUE with a short count, or
        // with 0.
        if (n == 0)
            break;
        moved += static_cast<DWORD>(n);
    }
    *done = moved;
    return TRUE;
}

// Moves the position of a file: 0 with the new position, or the Win32 error with the
// position unchanged. The new position may not exceed `limit`.
DWORD Move(HANDLE handle, LONGLONG distance, DWORD method, LONGLONG limit, LONGLONG* position)
{
    // The shared pointer keeps the FileObject alive until the function returns, even if the handle
    // is closed meanwhile. No access bits are asked for, unlike in ReadFile and WriteFile.
    std::shared_ptr<FileObject> file = FileOfHandle(handle, 0);
    if (!file)
        return GetLastError();
    LONGLONG base = 0;
    if (method == FILE_CURRENT) {
        // A seek by 0 reads the position without changing it.
        base = lseek(file->fd(), 0, SEEK_CUR);
        if (base < 0)
            return ErrorOfErrno(errno);
    } else if (method == FILE_END) {
        // The size comes from fstat because a seek to the end would already move the position, and
        // the checks below may still fail.
        struct stat st;
        if (fstat(file->fd(), &st) != 0)
            return ErrorOfErrno(errno);
        base = st.st_size;
    } else if (method != FILE_BEGIN) {
        return ERROR_INVALID_PARAMETER;
    }
    LONGLONG target = 0;
    // From position 10, a distance of INT64_MAX does not fit; without this check the sum could
    // wrap and be taken for a negative seek.
    if (__builtin_add_overflow(base, distance, &target))
        return distance < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER;
    if (target < 0)
        return ERROR_NEGATIVE_SEEK;
    // The target is compared with the limit, not with the file's size, so a position past the end
    // is accepted.
    if (target > limit)
        return ERROR_INVALID_PARAMETER;
    // The one step that moves the position, placed after all the checks.
    if (lseek(file->fd(), target, SEEK_SET) < 0)
        return ErrorOfErrno(errno);
    *position = target;
    return 0;
}

// 0 with the size of a file, or the Win32 error.
DWORD SizeOf(HANDLE handle, LONGLONG* size)
{
    std::shared_ptr<FileObject> file = FileOfHandle(handle, 0);
    if (!file)
        return GetLastError();
    struct stat st;
    if (fstat(file->fd(), &st) != 0)
        return ErrorOfErrno(errno);
    *size = st.st_size;
    return 0;
}

} // namespace

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead, LPDWORD numberOfBytesRead,
                     LPOVERLAPPED overlapped)
{
    if (DWORD error = CheckTransfer(buffer, numberOfBytesToRead, numberOfBytesRead, overlapped))
        return Fail(error);
    // Looked up after CheckTransfer, so the count is already 0 if the handle is refused.
    // FileOfHandle sets the error itself.
    std::shared_ptr<FileObject> f = FileOfHandle(file, kFileReadData);
    if (!f)
        return FALSE;
    char* bytes = static_cast<char*>(buffer);
    // The offset applies to the buffer only; read(2) advances the file position, so successive
    // rounds continue where the last one stopped.
    return Transfer(numberOfBytesToRead, numberOfBytesRead,
                    [&](DWORD at, size_t n) { return read(f->fd(), bytes + at, n); });
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD numberOfBytesToWrite, LPDWORD numberOfBytesWritten,
                      LPOVERLAPPED overlapped)
{
    if (DWORD error = CheckTransfer(buffer, numberOfBytesToWrite, numberOfBytesWritten, overlapped))
        return Fail(error);
    std::shared_ptr<FileObject> f = FileOfHandle(file, kFileWriteData);
    if (!f)
        return FALSE;
    const char* bytes = static_cast<const char*>(buffer);
    return Transfer(numberOfBytesToWrite, numberOfBytesWritten,
                    [&](DWORD at, size_t n) { return write(f->fd(), bytes + at, n); });
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod)
{
    // With a high part, the two halves form one signed 64-bit distance, and the low half must not
    // be sign-extended: high -1 and low 0xFFFFFFF0 give -16. Without one, the 32-bit distance
    // keeps its own sign.
    const LONGLONG distance =
        distanceToMoveHigh
            ? static_cast<LONGLONG>(static_cast<ULONGLONG>(static_cast<DWORD>(*distanceToMoveHigh)) << 32 |
                                    static_cast<DWORD>(distanceToMove))
            : distanceToMove;
    // Without a high part the caller can receive 32 bits only, so a larger position is refused
    // before the file moves.
    const LONGLONG limit = distanceToMoveHigh ? INT64_MAX : static_cast<LONGLONG>(0xFFFFFFFFu);
    LONGLONG position = 0;
    if (DWORD error = Move(file, distance, moveMethod, limit, &position)) {
        SetLastError(error);
        return INVALID_SET_FILE_POINTER;
    }
    // The high part is both input and output; a failed call leaves it unchanged.
    if (distanceToMoveHigh)
        *distanceToMoveHigh = static_cast<LONG>(static_cast<ULONGLONG>(position) >> 32);
    // A low half of 0xFFFFFFFF equals INVALID_SET_FILE_POINTER, so callers need the last error to
    // tell a valid position from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position);
}

BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer,
                             DWORD moveMethod)
{
    LONGLONG position = 0;
    if (DWORD error = Move(file, distanceToMove.QuadPart, moveMethod, INT64_MAX, &position))
        return Fail(error);
    if (newFilePointer)
        newFilePointer->QuadPart = position;
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh)
{
    LONGLONG size = 0;
    if (DWORD error = SizeOf(file, &size)) {
        SetLastError(error);
        return INVALID_FILE_SIZE;
    }
    if (fileSizeHigh)
        *fileSizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(size) >> 32);
    // A size of 0x1FFFFFFFF has a low half equal to INVALID_FILE_SIZE; the cleared error marks it
    // as valid.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize)
{
    if (!fileSize)
        return Fail(ERROR_INVALID_PARAMETER);
    LONGLONG size = 0;
    if (DWORD error = SizeOf(file, &size))
        return Fail(error);
    fileSize->QuadPart = size;
    return TRUE;
}

// Makes the current position the file's size. At position 100, a file of 4,096 bytes is cut to
// 100; at 5,000 it grows, and the added bytes read as zeros.
BOOL WINAPI SetEndOfFile(HANDLE file)
{
    std::shared_ptr<FileObject> f = FileOfHandle(file, kFileWriteData);
    if (!f)
        return FALSE;
    const off_t position = lseek(f->fd(), 0, SEEK_CUR);
    if (position < 0 || ftruncate(f->fd(), position) != 0)
        return Fail(ErrorOfErrno(errno));
    return TRUE;
}

// Waits in fsync for the file's data to reach the device, starting again when a signal interrupts
// it. Needs a handle opened for writing.
BOOL WINAPI FlushFileBuffers(HANDLE file)
{
    std::shared_ptr<FileObject> f = FileOfHandle(file, kFileWriteData);
    if (!f)
        return FALSE;
    int result;
    do
        result = fsync(f->fd());
    while (result != 0 && errno == EINTR);
    return result == 0 ? TRUE : Fail(ErrorOfErrno(errno));
}
