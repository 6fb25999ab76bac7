// Base of the kernel's programming interface: integer types (shared with the Win32 core
// so kernel and user code agree on sizes), NT status values, doubly and singly linked
// lists, counted strings, IRQL levels, processor modes, pool kinds, assertions and bug
// checks. Drivers reach it through wdm.h or ntddk.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "kzwin/access.h"
#include "kzwin/interlocked.h"
#include "kzwin/types.h"

#define NTAPI
#define NTKERNELAPI
#define NTSYSAPI
#define NTSYSCALLAPI
#define FASTCALL
// Expands to a C++ attribute, so it has to stand at the very start of a declaration, as in the
// bug-check routines below.
#define DECLSPEC_NORETURN [[noreturn]]

// Signed on purpose: warnings and errors have the top bit set and so are negative, which is what
// NT_SUCCESS tests.
typedef LONG NTSTATUS;
typedef NTSTATUS* PNTSTATUS;
typedef char CCHAR;
typedef short CSHORT;
typedef CHAR* PCHAR;
typedef CHAR* PCH;
typedef const CHAR* PCCH;
typedef const CHAR* PCSZ;
typedef UCHAR* PUCHAR;
typedef USHORT* PUSHORT;
typedef SHORT* PSHORT;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWCH;
typedef const WCHAR* PCWCH;
typedef BOOLEAN* PBOOLEAN;
typedef ULONG64* PULONG64;
typedef LONG64* PLONG64;
typedef ULONG_PTR* PULONG_PTR;
// A truth value of 32 bits, wider than BOOLEAN. Storing one in a BOOLEAN keeps only the low byte,
// so 0x100 would turn into false.
typedef ULONG LOGICAL;
typedef ULONG* PLOGICAL;
typedef LONG KPRIORITY;
typedef ULONG_PTR KAFFINITY;
typedef KAFFINITY* PKAFFINITY;
// 64 bits wide whatever the pointer size; the number is read through its QuadPart.
typedef LARGE_INTEGER PHYSICAL_ADDRESS;
typedef LARGE_INTEGER* PPHYSICAL_ADDRESS;
typedef ACCESS_MASK* PACCESS_MASK;

// ---- Status values -------------------------------------------------------------------
// Severity in the top two bits: 00 success, 01 informational, 10 warning, 11 error.
#define KZ_NTSTATUS(v) (static_cast<NTSTATUS>(static_cast<ULONG>(v)))

#define STATUS_SUCCESS KZ_NTSTATUS(0x00000000u)
// Equal to STATUS_SUCCESS, so a wait satisfied by its first object looks like plain success.
// Object n gives STATUS_WAIT_0 + n, up to 63.
#define STATUS_WAIT_0 KZ_NTSTATUS(0x00000000u)
#define STATUS_WAIT_1 KZ_NTSTATUS(0x00000001u)
#define STATUS_WAIT_2 KZ_NTSTATUS(0x00000002u)
#define STATUS_WAIT_3 KZ_NTSTATUS(0x00000003u)
#define STATUS_WAIT_63 KZ_NTSTATUS(0x0000003Fu)
#define STATUS_ABANDONED KZ_NTSTATUS(0x00000080u)
// An abandoned mutex at index n gives 0x80 + n. These values count as success too, so a caller
// that cares has to test the range.
#define STATUS_ABANDONED_WAIT_0 KZ_NTSTATUS(0x00000080u)
#define STATUS_USER_APC KZ_NTSTATUS(0x000000C0u)
#define STATUS_KERNEL_APC KZ_NTSTATUS(0x00000100u)
#define STATUS_ALERTED KZ_NTSTATUS(0x00000101u)
// Has success severity, so NT_SUCCESS is true for a wait that timed out. Compare with this value
// explicitly.
#define STATUS_TIMEOUT KZ_NTSTATUS(0x00000102u)
// Also passes NT_SUCCESS, though the request is still under way and its results are not final.
#define STATUS_PENDING KZ_NTSTATUS(0x00000103u)
#define STATUS_REPARSE KZ_NTSTATUS(0x00000104u)
#define STATUS_MORE_ENTRIES KZ_NTSTATUS(0x00000105u)
#define STATUS_OBJECT_NAME_EXISTS KZ_NTSTATUS(0x40000000u)
// A warning, so NT_SUCCESS is false although part of the data was returned.
// STATUS_BUFFER_TOO_SMALL is an error instead.
#define STATUS_BUFFER_OVERFLOW KZ_NTSTATUS(0x80000005u)
#define STATUS_NO_MORE_FILES KZ_NTSTATUS(0x80000006u)
#define STATUS_DEVICE_BUSY KZ_NTSTATUS(0x80000011u)
#define STATUS_NO_MORE_ENTRIES KZ_NTSTATUS(0x8000001Au)
#define STATUS_UNSUCCESSFUL KZ_NTSTATUS(0xC0000001u)
#define STATUS_NOT_IMPLEMENTED KZ_NTSTATUS(0xC0000002u)
#define STATUS_INVALID_INFO_CLASS KZ_NTSTATUS(0xC0000003u)
#define STATUS_INFO_LENGTH_MISMATCH KZ_NTSTATUS(0xC0000004u)
#define STATUS_ACCESS_VIOLATION KZ_NTSTATUS(0xC0000005u)
#define STATUS_INVALID_HANDLE KZ_NTSTATUS(0xC0000008u)
#define STATUS_INVALID_PARAMETER KZ_NTSTATUS(0xC000000Du)
#define STATUS_NO_SUCH_DEVICE KZ_NTSTATUS(0xC000000Eu)
#define STATUS_NO_SUCH_FILE KZ_NTSTATUS(0xC000000Fu)
#define STATUS_INVALID_DEVICE_REQUEST KZ_NTSTATUS(0xC0000010u)
#define STATUS_END_OF_FILE KZ_NTSTATUS(0xC0000011u)
// Returned by a completion routine to stop the completion of an IRP, which then belongs to the
// driver until it completes it again.
#define STATUS_MORE_PROCESSING_REQUIRED KZ_NTSTATUS(0xC0000016u)
#define STATUS_NO_MEMORY KZ_NTSTATUS(0xC0000017u)
#define STATUS_ACCESS_DENIED KZ_NTSTATUS(0xC0000022u)
#define STATUS_BUFFER_TOO_SMALL KZ_NTSTATUS(0xC0000023u)
#define STATUS_OBJECT_TYPE_MISMATCH KZ_NTSTATUS(0xC0000024u)
#define STATUS_INVALID_PARAMETER_MIX KZ_NTSTATUS(0xC0000030u)
#define STATUS_OBJECT_NAME_INVALID KZ_NTSTATUS(0xC0000033u)
#define STATUS_OBJECT_NAME_NOT_FOUND KZ_NTSTATUS(0xC0000034u)
#define STATUS_OBJECT_NAME_COLLISION KZ_NTSTATUS(0xC0000035u)
#define STATUS_OBJECT_PATH_INVALID KZ_NTSTATUS(0xC0000039u)
#define STATUS_OBJECT_PATH_NOT_FOUND KZ_NTSTATUS(0xC000003Au)
#define STATUS_OBJECT_PATH_SYNTAX_BAD KZ_NTSTATUS(0xC000003Bu)
#define STATUS_DATA_OVERRUN KZ_NTSTATUS(0xC000003Cu)
#define STATUS_DATA_ERROR KZ_NTSTATUS(0xC000003Eu)
#define STATUS_CRC_ERROR KZ_NTSTATUS(0xC000003Fu)
#define STATUS_MUTANT_NOT_OWNED KZ_NTSTATUS(0xC0000046u)
#define STATUS_SEMAPHORE_LIMIT_EXCEEDED KZ_NTSTATUS(0xC0000047u)
#define STATUS_DELETE_PENDING KZ_NTSTATUS(0xC0000056u)
#define STATUS_PRIVILEGE_NOT_HELD KZ_NTSTATUS(0xC0000061u)
#define STATUS_INTEGER_OVERFLOW KZ_NTSTATUS(0xC0000095u)
#define STATUS_INSUFFICIENT_RESOURCES KZ_NTSTATUS(0xC000009Au)
#define STATUS_DEVICE_NOT_CONNECTED KZ_NTSTATUS(0xC000009Du)
#define STATUS_DEVICE_NOT_READY KZ_NTSTATUS(0xC00000A3u)
#define STATUS_ILLEGAL_FUNCTION KZ_NTSTATUS(0xC00000AFu)
#define STATUS_IO_TIMEOUT KZ_NTSTATUS(0xC00000B5u)
#define STATUS_NOT_SUPPORTED KZ_NTSTATUS(0xC00000BBu)
#define STATUS_DEVICE_DOES_NOT_EXIST KZ_NTSTATUS(0xC00000C0u)
#define STATUS_INTERNAL_ERROR KZ_NTSTATUS(0xC00000E5u)
#define STATUS_INVALID_USER_BUFFER KZ_NTSTATUS(0xC00000E8u)
// The six values are consecutive: parameter n is 0xC00000EF + n - 1, so the fourth is 0xC00000F2.
#define STATUS_INVALID_PARAMETER_1 KZ_NTSTATUS(0xC00000EFu)
#define STATUS_INVALID_PARAMETER_2 KZ_NTSTATUS(0xC00000F0u)
#define STATUS_INVALID_PARAMETER_3 KZ_NTSTATUS(0xC00000F1u)
#define STATUS_INVALID_PARAMETER_4 KZ_NTSTATUS(0xC00000F2u)
#define STATUS_INVALID_PARAMETER_5 KZ_NTSTATUS(0xC00000F3u)
#define STATUS_INVALID_PARAMETER_6 KZ_NTSTATUS(0xC00000F4u)
#define STATUS_CANCELLED KZ_NTSTATUS(0xC0000120u)
#define STATUS_FILE_CLOSED KZ_NTSTATUS(0xC0000128u)
#define STATUS_INVALID_ADDRESS KZ_NTSTATUS(0xC0000141u)
#define STATUS_KEY_DELETED KZ_NTSTATUS(0xC000017Cu)
#define STATUS_DEVICE_CONFIGURATION_ERROR KZ_NTSTATUS(0xC0000182u)
#define STATUS_INVALID_DEVICE_STATE KZ_NTSTATUS(0xC0000184u)
#define STATUS_IO_DEVICE_ERROR KZ_NTSTATUS(0xC0000185u)
#define STATUS_INVALID_BUFFER_SIZE KZ_NTSTATUS(0xC0000206u)
#define STATUS_NOT_FOUND KZ_NTSTATUS(0xC0000225u)
#define STATUS_REQUEST_ABORTED KZ_NTSTATUS(0xC0000240u)
#define STATUS_DEVICE_REMOVED KZ_NTSTATUS(0xC00002B6u)
#define STATUS_POWER_STATE_INVALID KZ_NTSTATUS(0xC00002D3u)
#define STATUS_INVALID_DEVICE_OBJECT_PARAMETER KZ_NTSTATUS(0xC0000369u)

// True for success and informational values, whose top bit is clear. It is not the opposite of
// NT_ERROR: a warning fails both tests.
#define NT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)
// The cast to ULONG makes the shift bring in zeros: 0xC000000D >> 30 is 3. A signed shift would
// give -1 and match no severity.
#define NT_INFORMATION(status) ((static_cast<ULONG>(status) >> 30) == 1)
#define NT_WARNING(status) ((static_cast<ULONG>(status) >> 30) == 2)
#define NT_ERROR(status) ((static_cast<ULONG>(status) >> 30) == 3)

// ---- Helpers of record layout ---------------------------------------------------------
#define FIELD_OFFSET(type, field) (static_cast<LONG>(offsetof(type, field)))
// The operand of sizeof is not evaluated, so the null pointer is never followed.
#define RTL_FIELD_SIZE(type, field) (sizeof(((type*)nullptr)->field))
// The offset just past the field. For MaximumLength in UNICODE_STRING that is 2 + 2 = 4. It tells
// whether a record of a given size reaches that far.
#define RTL_SIZEOF_THROUGH_FIELD(type, field) (offsetof(type, field) + RTL_FIELD_SIZE(type, field))
// Works on true arrays only; for a pointer it would divide the pointer's size by that of an
// element.
#define RTL_NUMBER_OF(a) (sizeof(a) / sizeof((a)[0]))
#define ARRAYSIZE(a) RTL_NUMBER_OF(a)
#define ARGUMENT_PRESENT(p) ((p) != nullptr)
#define UNREFERENCED_PARAMETER(p) ((void)(p))
// Steps back from an embedded field to the record around it. The address must be that of this very
// field in a record of this type: a list head passed by mistake yields a pointer to no record.
#define CONTAINING_RECORD(address, type, field) \
    (reinterpret_cast<type*>(reinterpret_cast<PCHAR>(address) - offsetof(type, field)))
// The alignment must be a power of two, since alignment - 1 serves as a mask: 0x1234 by 0x100
// gives 0x1200.
#define ALIGN_DOWN_BY(length, alignment) (static_cast<ULONG_PTR>(length) & ~(static_cast<ULONG_PTR>(alignment) - 1))
// Adds alignment - 1 and then rounds down: 0x1234 by 0x100 gives 0x1300, and 0x1200 stays as it
// is. The alignment is evaluated twice.
#define ALIGN_UP_BY(length, alignment) (ALIGN_DOWN_BY((static_cast<ULONG_PTR>(length) + (alignment) - 1), alignment))
#define PAGE_SIZE 0x1000
#define PAGE_SHIFT 12
// 0x1001 gives 0x2000 and 0 stays 0. A size within the last page of the ULONG_PTR range wraps
// round to 0.
#define ROUND_TO_PAGES(size) ((static_cast<ULONG_PTR>(size) + PAGE_SIZE - 1) & ~static_cast<ULONG_PTR>(PAGE_SIZE - 1))
// Counts whole pages and adds one for a remainder: 0x1001 gives 1 + 1 = 2. Nothing is added to the
// size first, so this cannot wrap, but the argument is evaluated twice.
#define BYTES_TO_PAGES(size) ((static_cast<ULONG_PTR>(size) >> PAGE_SHIFT) + ((static_cast<ULONG_PTR>(size) & (PAGE_SIZE - 1)) != 0))

// ---- Lists ----------------------------------------------------------------------------
typedef struct _LIST_ENTRY {
    // Lists are circular, and head and entries share this type. An entry is embedded in its record
    // and found again with CONTAINING_RECORD. The functions below take no lock, so callers must
    // serialize access.
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

typedef struct _SINGLE_LIST_ENTRY {
    // The chain ends with null, and the head is a separate entry whose Next is the first element.
    struct _SINGLE_LIST_ENTRY* Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;

// An empty list is a head that points at itself both ways. This has to run before any other list
// function, because they follow the links without a null check.
inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
inline BOOLEAN IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }

// Unlinks an entry; true when the list is empty afterwards.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry)
{
    // Needs no head, since the neighbours are enough. The entry keeps its old links, so removing
    // it a second time would write into its former neighbours.
    PLIST_ENTRY next = entry->Flink;
    PLIST_ENTRY previous = entry->Blink;
    previous->Flink = next;
    next->Blink = previous;
    // Both neighbours are the same only when the head alone is left: removing A from head, A gives
    // the head on both sides, while with B still present they differ.
    return next == previous;
}

inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head)
{
    // On an empty list this is the head itself, not null. Callers check IsListEmpty first, or they
    // would treat the head as a record.
    PLIST_ENTRY entry = head->Flink;
    RemoveEntryList(entry);
    return entry;
}

inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY head)
{
    // As with RemoveHeadList, an empty list hands back its own head.
    PLIST_ENTRY entry = head->Blink;
    RemoveEntryList(entry);
    return entry;
}

inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    // Read before head->Blink changes. In an empty list last is the head, so setting last->Flink
    // also sets the head's Flink and no special case is needed. Together with RemoveHeadList this
    // makes a first-in, first-out queue.
    PLIST_ENTRY last = head->Blink;
    entry->Flink = head;
    entry->Blink = last;
    last->Flink = entry;
    head->Blink = entry;
}

inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    // In an empty list first is the head, and first->Blink then sets the head's Blink. An entry
    // that is still in another list must be removed there before, as its links are overwritten.
    PLIST_ENTRY first = head->Flink;
    entry->Flink = first;
    entry->Blink = head;
    first->Blink = entry;
    head->Flink = entry;
}

// Joins the list that starts at listToAppend (its first entry, the list has no separate
// head) to the tail of head.
inline void AppendTailList(PLIST_ENTRY head, PLIST_ENTRY listToAppend)
{
    // Joining B, C to head, A links A to B and C to the head. The last appended entry is reached
    // through listToAppend->Blink, so that link may be overwritten only at the very end. An old
    // head left in the ring would become an ordinary entry.
    PLIST_ENTRY last = head->Blink;
    head->Blink->Flink = listToAppend;
    head->Blink = listToAppend->Blink;
    listToAppend->Blink->Flink = head;
    listToAppend->Blink = last;
}

inline void PushEntryList(PSINGLE_LIST_ENTRY head, PSINGLE_LIST_ENTRY entry)
{
    // Puts the entry in front, so PopEntryList returns the newest first.
    entry->Next = head->Next;
    head->Next = entry;
}

inline PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY head)
{
    // Null when the list is empty, unlike RemoveHeadList. The popped entry keeps its old Next.
    PSINGLE_LIST_ENTRY first = head->Next;
    if (first != nullptr)
        head->Next = first->Next;
    return first;
}

// ---- Counted strings ------------------------------------------------------------------
// Length and MaximumLength are in bytes; Buffer need not be terminated.
typedef struct _UNICODE_STRING {
    // Leaves out any terminator. Divide by sizeof(WCHAR) for the number of characters.
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

// ANSI_STRING and OEM_STRING are names for this same type, so the compiler does not catch one
// passed for the other.
typedef struct _STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
} STRING, *PSTRING, ANSI_STRING, *PANSI_STRING, OEM_STRING, *POEM_STRING;
typedef const STRING* PCSTRING;
typedef const ANSI_STRING* PCANSI_STRING;

#define UNICODE_NULL (static_cast<WCHAR>(0))
#define ANSI_NULL (static_cast<CHAR>(0))
// The largest even number a USHORT holds: 32767 characters of two bytes.
#define UNICODE_STRING_MAX_BYTES (static_cast<USHORT>(65534))
#define UNICODE_STRING_MAX_CHARS (32767)

// A counted string over a literal: RTL_CONSTANT_STRING(u"text") or RTL_CONSTANT_STRING("text").
template <size_t N>
constexpr UNICODE_STRING KzConstantString(const WCHAR (&text)[N])
{
    // N includes the terminator: u"abc" has N = 4, so Length is 6 and MaximumLength is 8. The cast
    // drops const only to fit the field; Buffer still points at the literal and must not be
    // written through.
    return UNICODE_STRING{static_cast<USHORT>((N - 1) * sizeof(WCHAR)), static_cast<USHORT>(N * sizeof(WCHAR)),
                          const_cast<PWSTR>(text)};
}
template <size_t N>
constexpr ANSI_STRING KzConstantString(const CHAR (&text)[N])
{
    // One byte a character: "abc" gives Length 3 and MaximumLength 4. Here too Buffer points at
    // constant text.
    return ANSI_STRING{static_cast<USHORT>(N - 1), static_cast<USHORT>(N), const_cast<PCHAR>(text)};
}
// The kind of literal picks the overload. The argument must be an array, since N is deduced from
// it; a pointer does not compile.
#define RTL_CONSTANT_STRING(s) KzConstantString(s)
#define DECLARE_CONST_UNICODE_STRING(name, text) const UNICODE_STRING name = KzConstantString(text)

// ---- Interrupt request levels and processor modes -------------------------------------
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
// From this level up a thread must not block or touch paged memory, which is why PAGED_CODE stops
// one level lower.
#define DISPATCH_LEVEL 2
#define CMCI_LEVEL 5
#define CLOCK_LEVEL 13
#define IPI_LEVEL 14
// Some levels share a number, as here with IPI_LEVEL and POWER_LEVEL, so a value does not lead
// back to a single name.
#define DRS_LEVEL 14
#define POWER_LEVEL 14
#define PROFILE_LEVEL 15
#define HIGH_LEVEL 15

typedef CCHAR KPROCESSOR_MODE;
// KPROCESSOR_MODE stores these values in a single char. MaximumMode is the number of modes, not a
// mode.
typedef enum _MODE { KernelMode, UserMode, MaximumMode } MODE;

// ---- Pool kinds -----------------------------------------------------------------------
typedef enum _POOL_TYPE {
    NonPagedPool = 0,
    // Same value as NonPagedPool, so the two cannot be told apart at run time.
    NonPagedPoolExecute = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    DontUseThisType = 3,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
    NonPagedPoolCacheAlignedMustS = 6,
    NonPagedPoolBase = 0,
    // A separate bit on top of the base kinds: 512 + 4 gives the cache-aligned form below. An odd
    // value among the usable kinds means paged memory, so test bits rather than compare with a
    // single name.
    NonPagedPoolNx = 512,
    NonPagedPoolNxCacheAligned = 516,
} POOL_TYPE;

// ---- Assertions and bug checks --------------------------------------------------------
// Bug-check codes the emulation raises.
#define APC_INDEX_MISMATCH 0x00000001u
#define IRQL_NOT_GREATER_OR_EQUAL 0x00000009u
#define IRQL_NOT_LESS_OR_EQUAL 0x0000000Au
#define MAXIMUM_WAIT_OBJECTS_EXCEEDED 0x0000000Cu
#define MUTEX_LEVEL_NUMBER_VIOLATION 0x0000000Du
#define SPIN_LOCK_ALREADY_OWNED 0x0000000Fu
#define SPIN_LOCK_NOT_OWNED 0x00000010u
#define THREAD_NOT_MUTEX_OWNER 0x00000011u
#define BAD_POOL_HEADER 0x00000019u
#define KMODE_EXCEPTION_NOT_HANDLED 0x0000001Eu
#define NO_MORE_IRP_STACK_LOCATIONS 0x00000035u
#define MULTIPLE_IRP_COMPLETE_REQUESTS 0x00000044u
#define IRQL_GT_ZERO_AT_SYSTEM_SERVICE 0x0000004Au
#define NO_PAGES_AVAILABLE 0x0000004Du
#define PAGE_FAULT_IN_NONPAGED_AREA 0x00000050u
#define DRIVER_POWER_STATE_FAILURE 0x0000009Fu
#define ATTEMPTED_SWITCH_FROM_DPC 0x000000B8u
#define BAD_POOL_CALLER 0x000000C2u
#define DRIVER_VERIFIER_DETECTED_VIOLATION 0x000000C4u
#define DRIVER_CORRUPTED_EXPOOL 0x000000C5u
#define IRQL_UNEXPECTED_VALUE 0x000000C8u
#define DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS 0x000000CEu
#define DRIVER_IRQL_NOT_LESS_OR_EQUAL 0x000000D1u
#define MANUALLY_INITIATED_CRASH 0x000000E2u

// Stops the emulated machine: prints "*** STOP 0x<code> (<p1>, <p2>, <p3>, <p4>)" to
// standard error and the debug log, then aborts the process.
DECLSPEC_NORETURN void NTAPI KeBugCheckEx(ULONG bugCheckCode, ULONG_PTR parameter1, ULONG_PTR parameter2,
                                          ULONG_PTR parameter3, ULONG_PTR parameter4);
// For stops that have no parameters to report. Like KeBugCheckEx it does not return, so code after
// a call is not reached.
DECLSPEC_NORETURN void NTAPI KeBugCheck(ULONG bugCheckCode);

// Stops with a message naming the routine and the rule it broke, then the bug check.
DECLSPEC_NORETURN void KzWdmRuleViolation(const char* routine, const char* rule, ULONG bugCheckCode,
                                          ULONG_PTR parameter1 = 0, ULONG_PTR parameter2 = 0);
// Called by the assertion macros with the place of the failure; it does not return either.
DECLSPEC_NORETURN void KzWdmAssertionFailed(const char* expression, const char* file, int line);

// Assertions stay active in every build: the emulation exists to catch driver faults.
#define ASSERT(expression) \
    ((expression) ? static_cast<void>(0) : KzWdmAssertionFailed(#expression, __FILE__, __LINE__))
// The message comes first, the reverse of what one might expect, and is reported instead of the
// expression's text.
#define ASSERTMSG(message, expression) \
    ((expression) ? static_cast<void>(0) : KzWdmAssertionFailed(message, __FILE__, __LINE__))
#define NT_ASSERT(expression) ASSERT(expression)
// The same as ASSERT, since the expression is evaluated in every build. Side effects inside either
// macro therefore take place.
#define NT_VERIFY(expression) ASSERT(expression)

// Aborts (IRQL_NOT_LESS_OR_EQUAL) when the calling thread runs above maximum, naming routine.
void KzWdmRequireIrqlAtMost(KIRQL maximum, const char* routine);

// Code that may touch paged memory runs at APC_LEVEL or below.
#define PAGED_CODE() KzWdmRequireIrqlAtMost(APC_LEVEL, __func__)
// Expands to an empty expression, so it checks no level at all.
#define PAGED_CODE_LOCKED() static_cast<void>(0)
