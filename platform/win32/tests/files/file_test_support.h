// A file handle closed at the end of its scope, and the file helpers of the file tests.
#pragma once

#include <string>

#include "kz_test_support.h"
#include "windows.h"

struct FileHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    FileHandle(HANDLE value = INVALID_HANDLE_VALUE) : h(value) {}
    ~FileHandle()
    {
        if (h != INVALID_HANDLE_VALUE && h != nullptr)
            CloseHandle(h);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    operator HANDLE() const { return h; }
    bool valid() const { return h != INVALID_HANDLE_VALUE; }
};

inline HANDLE OpenTestFile(const std::string& path, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL)
{
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, flags, nullptr);
}

// The same path with every "/" written "\".
inline std::string Backslashed(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

inline bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A Win32 error constant as GetLastError returns it.
constexpr DWORD Code(long error)
{
    return static_cast<DWORD>(error);
}
