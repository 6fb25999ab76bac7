/*
 * Turns a caller's file name into a path Linux calls accept, and the errno of a failed call into a
 * Win32 error. Both PathOf overloads reject null and empty names, fill the string, then swap the
 * separators; the narrow one copies bytes unchecked, the wide one re-encodes each code point. A
 * caller passes the errno and the path together, so that a missing file and a missing folder can
 * be told apart.
 */
#include "files/file_paths.h"

#include <cerrno>
#include <sys/stat.h>

#include "core/utf.h"
#include "kzwin/error.h"
#include "kzwin/strings.h"

namespace kzwin::files {

namespace {

void Separators(std::string* path)
{
    for (char& c : *path)
        if (c == '\\')
            c = '/';
}

// Cuts the path at its last slash and asks stat about the rest: "a/b.txt" checks "a", "b.txt"
// checks ".", and "/b.txt" checks "/", where cutting at 0 would leave an empty path.
bool FolderExists(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

DWORD PathOf(const char* name, std::string* path)
{
    if (!name)
        return ERROR_INVALID_PARAMETER;
    if (!*name)
        return ERROR_PATH_NOT_FOUND;
    *path = name;
    Separators(path);
    return 0;
}

DWORD PathOf(const WCHAR* name, std::string* path)
{
    if (!name)
        return ERROR_INVALID_PARAMETER;
    const size_t length = KzWcsLen(name);
    if (length == 0)
        return ERROR_PATH_NOT_FOUND;
    path->clear();
    for (size_t i = 0; i < length;) {
        char32_t cp;
        // The decoder returns the units it took, so a surrogate pair moves i by two.
        i += kzwin::detail::DecodeUtf16(name + i, length - i, &cp);
        if (cp == kzwin::detail::kInvalidCodePoint)
            return ERROR_INVALID_NAME; // a lone surrogate names no UTF-8 file
        char units[4];
        path->append(units, kzwin::detail::EncodeUtf8(cp, units));
    }
    Separators(path);
    return 0;
}

DWORD ErrorOfErrno(int error)
{
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EINVAL:
    case EFBIG:
    case EOVERFLOW:
        return ERROR_INVALID_PARAMETER;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EBUSY:
        return ERROR_BUSY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

DWORD ErrorOfErrno(int error, const std::string& path)
{
    // The folder check calls stat, which may change errno, so the error passed in is used
    // throughout.
    if (error == ENOENT && !FolderExists(path))
        return ERROR_PATH_NOT_FOUND;
    return ErrorOfErrno(error);
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

} // namespace kzwin::files
