// Calls on files by name: deleting and reading attributes.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files/file_paths.h"
#include "kzwin/error.h"
#include "kzwin/file.h"

using namespace kzwin::files;

namespace {

// A file the caller may not write is a read-only file.
bool ReadOnly(const std::string& path)
{
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT;
}

template <typename Char>
BOOL DeleteFileOf(const Char* fileName)
{
    std::string path;
    if (DWORD error = PathOf(fileName, &path))
        return Fail(error);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return Fail(ErrorOfErrno(errno, path));
    // A folder is no file; a read-only file stays until its attribute changes. A link
    // goes itself, whatever it names.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && ReadOnly(path)))
        return Fail(ERROR_ACCESS_DENIED);
    if (unlink(path.c_str()) != 0)
        return Fail(ErrorOfErrno(errno, path));
    return TRUE;
}

template <typename Char>
DWORD GetFileAttributesOf(const Char* fileName)
{
    std::string path;
    DWORD error = PathOf(fileName, &path);
    struct stat st;
    if (!error && stat(path.c_str(), &st) != 0)
        error = ErrorOfErrno(errno, path);
    if (error) {
        SetLastError(error);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    return ReadOnly(path) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

} // namespace

BOOL WINAPI DeleteFileA(LPCSTR fileName)
{
    return DeleteFileOf(fileName);
}

BOOL WINAPI DeleteFileW(LPCWSTR fileName)
{
    return DeleteFileOf(fileName);
}

DWORD WINAPI GetFileAttributesA(LPCSTR fileName)
{
    return GetFileAttributesOf(fileName);
}

DWORD WINAPI GetFileAttributesW(LPCWSTR fileName)
{
    return GetFileAttributesOf(fileName);
}
