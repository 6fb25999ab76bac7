// The registry: the Reg* functions over the project's persistent store.
//
// The store is one SQLite database shared by every process of the user: the file that
// KZ_REGISTRY names, else $XDG_DATA_HOME/orlune/registry.db (~/.local/share/... when
// unset). It is opened at the first call of a process, again after a fork, and again
// when KZ_REGISTRY names another file (handles opened on the previous file then give
// ERROR_INVALID_HANDLE). A file that is not a registry makes every call fail with
// ERROR_NOT_REGISTRY_FILE and is left untouched.
//
// Roots: HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS, and HKEY_CLASSES_ROOT as the
// view of HKEY_LOCAL_MACHINE\SOFTWARE\Classes. Names are case-insensitive and keep the case
// they were created with. Every function returns its Win32 error code and leaves the
// thread's last error alone. Volatile keys are kept like the others.
#pragma once

#include "kzwin/types.h"
#include "winerror.h"
#include "kzwin/access.h"

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)))

#include "kzreg_constants.h"

LONG WINAPI RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG WINAPI RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR className, DWORD options,
                            REGSAM desired, const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
LONG WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options,
                            REGSAM desired, const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
LONG WINAPI RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG WINAPI RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LONG WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LONG WINAPI RegCloseKey(HKEY key);
LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LONG WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR className,
                          LPDWORD classSize, PFILETIME lastWrite);
LONG WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPWSTR className,
                          LPDWORD classSize, PFILETIME lastWrite);
LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD reserved,
                          LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameSize, LPDWORD reserved,
                          LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey);
LONG WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName);
LONG WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName);
LONG WINAPI RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                            LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                            LPDWORD maxValueLen, LPDWORD securityDescriptor, PFILETIME lastWrite);
LONG WINAPI RegQueryInfoKeyW(HKEY key, LPWSTR className, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                            LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                            LPDWORD maxValueLen, LPDWORD securityDescriptor, PFILETIME lastWrite);

// Project extensions.

// Test switch: while on, writes under HKEY_LOCAL_MACHINE (and so HKEY_CLASSES_ROOT) are
// refused with ERROR_ACCESS_DENIED, as for a user without administrator rights: creating
// keys, setting and deleting values, deleting keys, and opening a key with write access
// (MAXIMUM_ALLOWED then grants read access only). The environment variable
// KZ_REGISTRY_DENY_HKLM_WRITES=1, read at each call, turns it on as well.
void WINAPI KzRegDenyMachineWrites(BOOL deny);

// One write transaction around many Reg* calls of the calling thread (the import tool
// uses it so that a failed import leaves nothing behind). Other threads of the process
// wait until it ends; other processes wait up to the store's busy time-out. Nesting is
// counted; only the outermost end commits or rolls back.
LONG WINAPI KzRegBeginTransaction();
LONG WINAPI KzRegEndTransaction(BOOL commit);

// Whether values of this type are kept: the REG_* types above. RegSetValueEx refuses
// any other with ERROR_INVALID_PARAMETER; the import tool checks its input by it.
BOOL WINAPI KzRegIsKnownValueType(DWORD type);
