// An open file behind a handle: a local object of the process's handle table holding
// the file descriptor, closed when the last handle to it closes.
#pragma once

#include <cstdint>
#include <memory>

#include "kzwin/types.h"
#include "objects/local_handles.h"

namespace kzwin::files {

inline constexpr uint32_t kFileKind = 0x46494C45; // "FILE"

// The rights a file handle carries (FILE_READ_DATA and FILE_WRITE_DATA).
inline constexpr DWORD kFileReadData = 0x0001;
inline constexpr DWORD kFileWriteData = 0x0002;

class FileObject : public kzwin::detail::LocalObject {
public:
    explicit FileObject(int fd) : fd_(fd) {}
    ~FileObject() override;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    uint32_t Kind() const override { return kFileKind; }
    int fd() const { return fd_; }

private:
    const int fd_;
};

// The file of a handle that carries the access; null with the last error set
// (ERROR_INVALID_HANDLE for a handle that is not a file, ERROR_ACCESS_DENIED).
std::shared_ptr<FileObject> FileOfHandle(HANDLE handle, DWORD access);

} // namespace kzwin::files
