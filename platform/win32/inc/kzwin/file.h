// Files with synchronous I/O. Paths take "\" or "/" as separators; wide paths are UTF-16
// and name the file by its UTF-8 form. A file handle is one of the process's handles:
// CloseHandle closes it, DuplicateHandle (within the process) shares the file and its
// position. Handles are opened close-on-exec.
#pragma once

#include "kzwin/access.h"
#include "kzwin/handles.h"
#include "kzwin/types.h"
#include "winerror.h"

// Creation dispositions.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

// Share modes are accepted; nothing enforces them between openers.
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define INVALID_FILE_ATTRIBUTES (static_cast<DWORD>(-1))

// No buffering: the file is opened for direct I/O where its file system allows it (reads
// and writes then need aligned buffers, sizes and offsets, else ERROR_INVALID_PARAMETER),
// and opened plainly elsewhere.
#define FILE_FLAG_NO_BUFFERING 0x20000000
// Overlapped I/O is not served yet: CreateFile refuses the flag with ERROR_NOT_SUPPORTED.
#define FILE_FLAG_OVERLAPPED 0x40000000

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define INVALID_FILE_SIZE (static_cast<DWORD>(0xFFFFFFFF))
#define INVALID_SET_FILE_POINTER (static_cast<DWORD>(-1))

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        } s;
        PVOID Pointer;
    } u;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

// Access GENERIC_READ, GENERIC_WRITE (GENERIC_ALL: both; 0: neither, for queries). On
// success CREATE_ALWAYS and OPEN_ALWAYS leave the last error ERROR_ALREADY_EXISTS when
// the file existed and 0 when it was made; the others leave 0. Failures return
// INVALID_HANDLE_VALUE with ERROR_FILE_EXISTS (CREATE_NEW on an existing file),
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND (a folder of the path is missing),
// ERROR_ACCESS_DENIED (permissions, a folder or another non-regular file),
// ERROR_INVALID_PARAMETER (no name, unknown disposition, TRUNCATE_EXISTING without
// GENERIC_WRITE), ERROR_INVALID_NAME (a wide name that is not UTF-16) or
// ERROR_NOT_SUPPORTED (FILE_FLAG_OVERLAPPED). Security attributes and the template file
// are ignored; files are made with the default permissions.
HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                          DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                          DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

// Synchronous reads and writes at the file position, which they advance. The count
// pointer is required and set to 0 first; overlapped must be null for now
// (ERROR_INVALID_PARAMETER otherwise). A read at the end of the file succeeds with 0
// bytes. ERROR_INVALID_HANDLE for a handle that is not a file, ERROR_ACCESS_DENIED for a
// handle without the access, ERROR_NOACCESS for a null buffer, ERROR_DISK_FULL when the
// file system is full (the count tells what was written).
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead, LPDWORD numberOfBytesRead,
                     LPOVERLAPPED overlapped);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD numberOfBytesToWrite, LPDWORD numberOfBytesWritten,
                      LPOVERLAPPED overlapped);

// Moves the file position (beyond the end is allowed). Without a high part the distance
// is a signed 32-bit value and the new position must fit in 32 bits. Returns the low part
// of the new position (the high part through distanceToMoveHigh) and sets the last error
// to 0; INVALID_SET_FILE_POINTER with ERROR_NEGATIVE_SEEK (before the start) or
// ERROR_INVALID_PARAMETER, the position unchanged, on failure.
DWORD WINAPI SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod);
BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer,
                             DWORD moveMethod);

// The size; GetFileSize sets the last error to 0 on success, as INVALID_FILE_SIZE may be
// the low part of a real size.
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);

// Cuts or extends the file to the current position (write access needed).
BOOL WINAPI SetEndOfFile(HANDLE file);
// Writes the file's data through to its storage (write access needed).
BOOL WINAPI FlushFileBuffers(HANDLE file);

// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, or ERROR_ACCESS_DENIED for a folder or a
// read-only file. An open file may be deleted; its handles stay usable.
BOOL WINAPI DeleteFileA(LPCSTR fileName);
BOOL WINAPI DeleteFileW(LPCWSTR fileName);

// FILE_ATTRIBUTE_DIRECTORY for a folder; FILE_ATTRIBUTE_READONLY for a file the caller
// may not write, FILE_ATTRIBUTE_NORMAL otherwise. INVALID_FILE_ATTRIBUTES with
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when missing.
DWORD WINAPI GetFileAttributesA(LPCSTR fileName);
DWORD WINAPI GetFileAttributesW(LPCWSTR fileName);
