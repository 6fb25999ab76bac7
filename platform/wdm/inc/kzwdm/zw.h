// The registry as drivers reach it (over the project's registry store), kernel handles,
// and the event services behind named events. Registry paths are kernel paths:
// "\Registry\Machine\..." is HKEY_LOCAL_MACHINE and "\Registry\User\..." HKEY_USERS;
// names compare without case. Every routine here runs at PASSIVE_LEVEL only.
#pragma once

#include "kzwdm/base.h"
#include "kzwdm/ex.h"
#include "kzwdm/rtl.h"

#include <kzreg_constants.h>

// ---- Value information ----------------------------------------------------------------
typedef enum _KEY_VALUE_INFORMATION_CLASS {
    KeyValueBasicInformation,
    KeyValueFullInformation,
    KeyValuePartialInformation,
    KeyValueFullInformationAlign64,
    KeyValuePartialInformationAlign64,
    MaxKeyValueInfoClass,
} KEY_VALUE_INFORMATION_CLASS;

typedef struct _KEY_VALUE_BASIC_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG NameLength;
    WCHAR Name[1];
} KEY_VALUE_BASIC_INFORMATION, *PKEY_VALUE_BASIC_INFORMATION;

typedef struct _KEY_VALUE_FULL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataOffset;
    ULONG DataLength;
    ULONG NameLength;
    WCHAR Name[1];
} KEY_VALUE_FULL_INFORMATION, *PKEY_VALUE_FULL_INFORMATION;

typedef struct _KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
} KEY_VALUE_PARTIAL_INFORMATION, *PKEY_VALUE_PARTIAL_INFORMATION;

typedef struct _KEY_VALUE_PARTIAL_INFORMATION_ALIGN64 {
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
} KEY_VALUE_PARTIAL_INFORMATION_ALIGN64, *PKEY_VALUE_PARTIAL_INFORMATION_ALIGN64;

static_assert(offsetof(KEY_VALUE_BASIC_INFORMATION, Name) == 12);
static_assert(offsetof(KEY_VALUE_FULL_INFORMATION, Name) == 20);
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) == 12 && sizeof(KEY_VALUE_PARTIAL_INFORMATION) == 16);

// ---- Key information ------------------------------------------------------------------
typedef enum _KEY_INFORMATION_CLASS {
    KeyBasicInformation,
    KeyNodeInformation,
    KeyFullInformation,
    KeyNameInformation,
    MaxKeyInfoClass,
} KEY_INFORMATION_CLASS;

typedef struct _KEY_BASIC_INFORMATION {
    LARGE_INTEGER LastWriteTime;
    ULONG TitleIndex;
    ULONG NameLength;
    WCHAR Name[1];
} KEY_BASIC_INFORMATION, *PKEY_BASIC_INFORMATION;

typedef struct _KEY_NODE_INFORMATION {
    LARGE_INTEGER LastWriteTime;
    ULONG TitleIndex;
    ULONG ClassOffset;
    ULONG ClassLength;
    ULONG NameLength;
    WCHAR Name[1];
} KEY_NODE_INFORMATION, *PKEY_NODE_INFORMATION;

typedef struct _KEY_FULL_INFORMATION {
    LARGE_INTEGER LastWriteTime;
    ULONG TitleIndex;
    ULONG ClassOffset;
    ULONG ClassLength;
    ULONG SubKeys;
    ULONG MaxNameLen;
    ULONG MaxClassLen;
    ULONG Values;
    ULONG MaxValueNameLen;
    ULONG MaxValueDataLen;
    WCHAR Class[1];
} KEY_FULL_INFORMATION, *PKEY_FULL_INFORMATION;

// The key's full kernel path ("\REGISTRY\MACHINE\..." as the key was opened).
typedef struct _KEY_NAME_INFORMATION {
    ULONG NameLength;
    WCHAR Name[1];
} KEY_NAME_INFORMATION, *PKEY_NAME_INFORMATION;

static_assert(offsetof(KEY_BASIC_INFORMATION, Name) == 16);
static_assert(offsetof(KEY_NODE_INFORMATION, Name) == 24);
static_assert(offsetof(KEY_FULL_INFORMATION, Class) == 44);

// ---- Keys and values ------------------------------------------------------------------
// Attributes: ObjectName is a full kernel path, or a path relative to RootDirectory (a
// key handle). Missing keys give STATUS_OBJECT_NAME_NOT_FOUND, paths outside the two
// trees STATUS_OBJECT_PATH_NOT_FOUND, a key deleted meanwhile STATUS_KEY_DELETED, a
// refused write STATUS_ACCESS_DENIED.
NTSTATUS NTAPI ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes);
// Creates the key and any missing parents; disposition REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY. The class is not kept.
NTSTATUS NTAPI ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                           ULONG titleIndex, PUNICODE_STRING keyClass, ULONG createOptions, PULONG disposition);
// The queries fill the information class's fixed part, then its variable part:
// - buffer shorter than the fixed part: STATUS_BUFFER_TOO_SMALL, nothing written;
// - fixed part fits but not all of it: STATUS_BUFFER_OVERFLOW, the fixed part and as
//   much of the rest as fits written;
// in both cases and on success resultLength is the size the whole record needs.
// Full information places the data after the name at the next 4-byte boundary (the
// Align64 form at the next 8-byte boundary).
NTSTATUS NTAPI ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                               KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                               ULONG length, PULONG resultLength);
// STATUS_NO_MORE_ENTRIES past the last value or subkey.
NTSTATUS NTAPI ZwEnumerateValueKey(HANDLE keyHandle, ULONG index, KEY_VALUE_INFORMATION_CLASS keyValueInformationClass,
                                   PVOID keyValueInformation, ULONG length, PULONG resultLength);
NTSTATUS NTAPI ZwEnumerateKey(HANDLE keyHandle, ULONG index, KEY_INFORMATION_CLASS keyInformationClass,
                              PVOID keyInformation, ULONG length, PULONG resultLength);
NTSTATUS NTAPI ZwQueryKey(HANDLE keyHandle, KEY_INFORMATION_CLASS keyInformationClass, PVOID keyInformation,
                          ULONG length, PULONG resultLength);
// A null or empty name is the key's default value.
NTSTATUS NTAPI ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type, PVOID data,
                             ULONG dataSize);
NTSTATUS NTAPI ZwDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName);
// Deletes a key without subkeys (STATUS_CANNOT_DELETE otherwise); the handle stays open
// and every later use of it gives STATUS_KEY_DELETED.
NTSTATUS NTAPI ZwDeleteKey(HANDLE keyHandle);
NTSTATUS NTAPI ZwFlushKey(HANDLE keyHandle);

#define STATUS_CANNOT_DELETE KZ_NTSTATUS(0xC0000121u)

// Opens (or with create, creates) the key at a kernel path with a kernel handle, for the
// I/O manager's device and driver keys.
NTSTATUS KzWdmOpenKeyByPath(PCWSTR kernelPath, ACCESS_MASK desiredAccess, BOOLEAN create, PHANDLE keyHandle,
                            PULONG disposition);

// ---- Handles --------------------------------------------------------------------------
// Closes a kernel handle of any object (key, thread, event); STATUS_INVALID_HANDLE for
// one that is not open.
NTSTATUS NTAPI ZwClose(HANDLE handle);
// Removes a permanent object's permanence (it then dies with its last reference).
NTSTATUS NTAPI ZwMakeTemporaryObject(HANDLE handle);

// ---- Events ---------------------------------------------------------------------------
// Named events live in the shared object namespace under "\BaseNamedObjects\"; an
// existing name gives STATUS_OBJECT_NAME_COLLISION from ZwCreateEvent (open it with
// ZwOpenEvent). Unnamed events are private to the kernel.
#ifndef EVENT_ALL_ACCESS
#define EVENT_QUERY_STATE 0x0001
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS 0x1F0003
#endif

NTSTATUS NTAPI ZwCreateEvent(PHANDLE eventHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                             EVENT_TYPE eventType, BOOLEAN initialState);
NTSTATUS NTAPI ZwOpenEvent(PHANDLE eventHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes);
NTSTATUS NTAPI ZwSetEvent(HANDLE eventHandle, PLONG previousState);
NTSTATUS NTAPI ZwClearEvent(HANDLE eventHandle);
// Checks the descriptor's form and accepts it; the object namespace keeps no security.
NTSTATUS NTAPI ZwSetSecurityObject(HANDLE handle, SECURITY_INFORMATION securityInformation,
                                   PSECURITY_DESCRIPTOR securityDescriptor);
