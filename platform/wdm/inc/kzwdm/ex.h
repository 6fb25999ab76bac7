// The executive: pool memory with tags and its accounting, fast mutexes, kernel objects
// with reference counts and kernel handles, callback objects and system threads.
#pragma once

#include "kzwdm/base.h"
#include "kzwdm/ke.h"

// ---- Pool memory ----------------------------------------------------------------------
// Blocks come from the kernel's own arena, a reserved address range apart from user
// allocations (KzWdmIsKernelAddress tells them apart). A tag is four characters, the
// first in the low byte. Non-paged pool may be taken up to DISPATCH_LEVEL, paged pool
// up to APC_LEVEL; freeing follows the same rule. Freeing a block that is not a live
// pool block stops with BAD_POOL_CALLER, a tag that differs from the block's with
// BAD_POOL_CALLER too.
typedef ULONG64 POOL_FLAGS;
#define POOL_FLAG_USE_QUOTA 0x0000000000000001ull
#define POOL_FLAG_UNINITIALIZED 0x0000000000000002ull
#define POOL_FLAG_SESSION 0x0000000000000004ull
#define POOL_FLAG_CACHE_ALIGNED 0x0000000000000008ull
#define POOL_FLAG_RAISE_ON_FAILURE 0x0000000000000020ull
#define POOL_FLAG_NON_PAGED 0x0000000000000040ull
#define POOL_FLAG_NON_PAGED_EXECUTE 0x0000000000000080ull
#define POOL_FLAG_PAGED 0x0000000000000100ull

// Not zeroed; null when the arena is exhausted or the pool kind is unknown. A size of 0
// gives a block of its own.
PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
// Tag "None".
PVOID NTAPI ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes);
PVOID NTAPI ExAllocatePoolZero(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
// Zeroed unless POOL_FLAG_UNINITIALIZED; exactly one of the non-paged and paged flags.
// Null for other flag combinations.
PVOID NTAPI ExAllocatePool2(POOL_FLAGS flags, SIZE_T numberOfBytes, ULONG tag);
void NTAPI ExFreePoolWithTag(PVOID p, ULONG tag);
void NTAPI ExFreePool(PVOID p);

// Whether [address, address + length) lies in the kernel's arena.
BOOLEAN KzWdmIsKernelAddress(const VOID* address, SIZE_T length);

// Live blocks and bytes (as requested) of one tag, and the totals since the kernel
// started, so tests see leaks.
typedef struct _KZ_WDM_POOL_USAGE {
    SIZE_T LiveBlocks;
    SIZE_T LiveBytes;
    ULONGLONG Allocations;
    ULONGLONG Frees;
} KZ_WDM_POOL_USAGE, *PKZ_WDM_POOL_USAGE;
void KzWdmQueryPoolTag(ULONG tag, PKZ_WDM_POOL_USAGE usage);
void KzWdmQueryPoolTotal(PKZ_WDM_POOL_USAGE usage);

// The tag of four characters, first in the low byte: KZ_POOL_TAG('Z', 'U', 'L', 0).
#define KZ_POOL_TAG(a, b, c, d)                                                                          \
    (static_cast<ULONG>(static_cast<UCHAR>(a)) | (static_cast<ULONG>(static_cast<UCHAR>(b)) << 8) |       \
     (static_cast<ULONG>(static_cast<UCHAR>(c)) << 16) | (static_cast<ULONG>(static_cast<UCHAR>(d)) << 24))

// ---- Fast mutexes ---------------------------------------------------------------------
// Not recursive: a second acquisition by the owner stops the machine. Acquiring raises
// to APC_LEVEL (the caller must be at or below it); releasing restores the old level.
typedef struct _FAST_MUTEX {
    LONG Count;
    PKTHREAD Owner;
    ULONG Contention;
    KEVENT Event;
    ULONG OldIrql;
} FAST_MUTEX, *PFAST_MUTEX;

void NTAPI ExInitializeFastMutex(PFAST_MUTEX fastMutex);
void NTAPI ExAcquireFastMutex(PFAST_MUTEX fastMutex);
void NTAPI ExReleaseFastMutex(PFAST_MUTEX fastMutex);
BOOLEAN NTAPI ExTryToAcquireFastMutex(PFAST_MUTEX fastMutex);
// The unsafe forms leave the IRQL alone (the caller is at APC_LEVEL or in a critical region).
void NTAPI ExAcquireFastMutexUnsafe(PFAST_MUTEX fastMutex);
void NTAPI ExReleaseFastMutexUnsafe(PFAST_MUTEX fastMutex);

// ---- Object attributes ----------------------------------------------------------------
#define OBJ_INHERIT 0x00000002L
#define OBJ_PERMANENT 0x00000010L
#define OBJ_EXCLUSIVE 0x00000020L
#define OBJ_CASE_INSENSITIVE 0x00000040L
#define OBJ_OPENIF 0x00000080L
#define OBJ_OPENLINK 0x00000100L
#define OBJ_KERNEL_HANDLE 0x00000200L
#define OBJ_FORCE_ACCESS_CHECK 0x00000400L
#define OBJ_VALID_ATTRIBUTES 0x000007F2L

typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;
typedef const OBJECT_ATTRIBUTES* PCOBJECT_ATTRIBUTES;

#define InitializeObjectAttributes(p, n, a, r, s) \
    do {                                          \
        (p)->Length = sizeof(OBJECT_ATTRIBUTES);  \
        (p)->RootDirectory = (r);                 \
        (p)->Attributes = (a);                    \
        (p)->ObjectName = (n);                    \
        (p)->SecurityDescriptor = (s);            \
        (p)->SecurityQualityOfService = nullptr;  \
    } while (0)

// ---- Kernel objects -------------------------------------------------------------------
// Every kernel object (threads, named events, registry keys, callback objects, and the
// I/O manager's driver, device and file objects) is a body preceded by a hidden header
// holding its type and a reference count. KzObCreateObject makes one with a count of 1;
// ObReferenceObject and ObDereferenceObject move the count; when it reaches 0 the
// type's Delete routine (if any) runs on the body and the memory is freed. A handle
// (KzObInsertObject) holds a reference of its own until ZwClose. Handles made here are
// kernel handles: a user-mode caller cannot use them.
typedef struct _OBJECT_TYPE {
    const char* Name;
    void (*Delete)(PVOID object);
} OBJECT_TYPE, *POBJECT_TYPE;

// The kernel's object types, as drivers name them (*PsThreadType ...).
extern POBJECT_TYPE* PsThreadType;
extern POBJECT_TYPE* ExEventObjectType;
extern POBJECT_TYPE* ExCallbackObjectType;
extern POBJECT_TYPE* CmKeyObjectType;

// A zeroed body of bodySize bytes in non-paged pool (tag "ObHd"), count 1.
NTSTATUS KzObCreateObject(POBJECT_TYPE type, SIZE_T bodySize, PVOID* object);
// Null for a pointer that is not an object body.
POBJECT_TYPE KzObGetObjectType(PVOID object);
LONG_PTR KzObGetReferenceCount(PVOID object);
// A new kernel handle for the object, holding a reference; granted access as given.
NTSTATUS KzObInsertObject(PVOID object, ACCESS_MASK grantedAccess, PHANDLE handle);

typedef struct _OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
} OBJECT_HANDLE_INFORMATION, *POBJECT_HANDLE_INFORMATION;

// Reference counts stop the machine when they would go below zero; a pointer that is
// not an object body stops it too.
LONG_PTR FASTCALL ObfReferenceObject(PVOID object);
LONG_PTR FASTCALL ObfDereferenceObject(PVOID object);
#define ObReferenceObject(object) ObfReferenceObject(object)
#define ObDereferenceObject(object) ObfDereferenceObject(object)
// STATUS_INVALID_HANDLE for an unknown handle, and for any handle from a user-mode
// caller (every handle here is a kernel handle); STATUS_OBJECT_TYPE_MISMATCH for another
// type. Kernel-mode callers get the object whatever access they ask. A null type
// accepts any.
NTSTATUS NTAPI ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                         KPROCESSOR_MODE accessMode, PVOID* object,
                                         POBJECT_HANDLE_INFORMATION handleInformation);
NTSTATUS NTAPI ObReferenceObjectByPointer(PVOID object, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                          KPROCESSOR_MODE accessMode);

// ---- Callback objects -----------------------------------------------------------------
// Named "\Callback\<name>" (other names give STATUS_OBJECT_PATH_NOT_FOUND); matched
// without case when the attributes say OBJ_CASE_INSENSITIVE. A permanent object stays
// in the namespace without references; another leaves it with its last reference.
// Registered routines are called in the order they registered, at the notifier's IRQL
// (at most DISPATCH_LEVEL), outside any lock of the object; a routine registered or
// unregistered during a notification is not called by it. ExUnregisterCallback returns
// once no notification is running the routine (except from inside the routine itself).
typedef struct _CALLBACK_OBJECT* PCALLBACK_OBJECT;
typedef void (*PCALLBACK_FUNCTION)(PVOID callbackContext, PVOID argument1, PVOID argument2);
typedef void CALLBACK_FUNCTION(PVOID callbackContext, PVOID argument1, PVOID argument2);

// Opens the named object, or creates it when create is set (and it does not exist);
// returns it referenced. Without a name only creation makes sense (an unnamed object).
NTSTATUS NTAPI ExCreateCallback(PCALLBACK_OBJECT* callbackObject, POBJECT_ATTRIBUTES objectAttributes, BOOLEAN create,
                                BOOLEAN allowMultipleCallbacks);
// The registration, or null when the object takes one routine only and has it already.
// The registration keeps the object referenced.
PVOID NTAPI ExRegisterCallback(PCALLBACK_OBJECT callbackObject, PCALLBACK_FUNCTION callbackFunction,
                               PVOID callbackContext);
void NTAPI ExUnregisterCallback(PVOID callbackRegistration);
void NTAPI ExNotifyCallback(PVOID callbackObject, PVOID argument1, PVOID argument2);

// ---- System threads -------------------------------------------------------------------
// The routine runs at PASSIVE_LEVEL on a new thread; it ends by returning or by
// PsTerminateSystemThread. The thread object (ObReferenceObjectByHandle with
// *PsThreadType) is signalled when the thread ends; a thread that ends above
// PASSIVE_LEVEL stops the machine.
typedef void (*PKSTART_ROUTINE)(PVOID startContext);
typedef void KSTART_ROUTINE(PVOID startContext);

typedef struct _CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;

#define THREAD_ALL_ACCESS 0x001FFFFF

NTSTATUS NTAPI PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                                    HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                                    PVOID startContext);
// Ends the calling system thread (only a thread made by PsCreateSystemThread).
DECLSPEC_NORETURN NTSTATUS NTAPI PsTerminateSystemThread(NTSTATUS exitStatus);
HANDLE NTAPI PsGetCurrentProcessId();
HANDLE NTAPI PsGetCurrentThreadId();
HANDLE NTAPI PsGetThreadId(PETHREAD thread);
BOOLEAN NTAPI PsIsSystemThread(PETHREAD thread);
#define PsGetCurrentThread() KeGetCurrentThread()
