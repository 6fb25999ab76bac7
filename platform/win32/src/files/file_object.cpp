#include "files/file_object.h"

#include <unistd.h>

#include "kzwin/error.h"

namespace kzwin::files {

FileObject::~FileObject()
{
    close(fd_);
}

std::shared_ptr<FileObject> FileOfHandle(HANDLE handle, DWORD access)
{
    std::shared_ptr<kzwin::detail::LocalObject> object = kzwin::detail::LocalObjectOfHandle(handle, kFileKind, access);
    if (!object)
        return nullptr;
    // The cast guards against another user of the same kind constant.
    std::shared_ptr<FileObject> file = std::dynamic_pointer_cast<FileObject>(object);
    if (!file)
        SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

} // namespace kzwin::files
