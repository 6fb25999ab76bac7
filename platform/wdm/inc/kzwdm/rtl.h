// The kernel's run-time library: counted strings and their conversions, bounded string
// formatting and copying (the safe-string forms with their truncation status), memory
// operations, GUID strings, byte swaps and the security records given to named objects.
#pragma once

#include <cstring>

#include "kzwdm/base.h"
#include "kzwin/format.h"

// ---- Memory ---------------------------------------------------------------------------
#define RtlZeroMemory(destination, length) std::memset((destination), 0, (length))
#define RtlFillMemory(destination, length, fill) std::memset((destination), (fill), (length))
#define RtlCopyMemory(destination, source, length) std::memcpy((destination), (source), (length))
#define RtlMoveMemory(destination, source, length) std::memmove((destination), (source), (length))
#define RtlEqualMemory(a, b, length) (std::memcmp((a), (b), (length)) == 0)
#define RtlSecureZeroMemory(destination, length) KzRtlSecureZeroMemory((destination), (length))
#define RtlCopyBytes RtlCopyMemory
#define RtlZeroBytes RtlZeroMemory
#define RtlFillBytes RtlFillMemory

// The number of leading bytes that are equal.
SIZE_T NTAPI RtlCompareMemory(const VOID* source1, const VOID* source2, SIZE_T length);
PVOID KzRtlSecureZeroMemory(PVOID destination, SIZE_T length);

inline USHORT RtlUshortByteSwap(USHORT value) { return __builtin_bswap16(value); }
inline ULONG RtlUlongByteSwap(ULONG value) { return __builtin_bswap32(value); }
inline ULONGLONG RtlUlonglongByteSwap(ULONGLONG value) { return __builtin_bswap64(value); }

// ---- Counted strings ------------------------------------------------------------------
// Points the string at a terminated text (null gives an empty string); the lengths are
// cut to what a counted string can hold.
void NTAPI RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
void NTAPI RtlInitAnsiString(PANSI_STRING destination, PCSZ source);
void NTAPI RtlInitString(PSTRING destination, PCSZ source);
// Copies as much as fits in the destination's MaximumLength (a null source empties it);
// terminates when room remains.
void NTAPI RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);
// STATUS_BUFFER_TOO_SMALL, destination unchanged, when the whole text does not fit.
NTSTATUS NTAPI RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source);
NTSTATUS NTAPI RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source);
// <0, 0, >0; the case-insensitive forms fold as object and registry names do.
LONG NTAPI RtlCompareUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInSensitive);
BOOLEAN NTAPI RtlEqualUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInSensitive);
BOOLEAN NTAPI RtlPrefixUnicodeString(PCUNICODE_STRING prefix, PCUNICODE_STRING string, BOOLEAN caseInSensitive);
LONG NTAPI RtlCompareString(PCSTRING string1, PCSTRING string2, BOOLEAN caseInSensitive);
BOOLEAN NTAPI RtlEqualString(PCSTRING string1, PCSTRING string2, BOOLEAN caseInSensitive);
WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR source);
// Base 2, 8, 10 or 16 (0 means 10); STATUS_BUFFER_OVERFLOW when the digits do not fit,
// STATUS_INVALID_PARAMETER for another base. Terminates when room remains.
NTSTATUS NTAPI RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string);
// Leading blanks, an optional sign, an optional 0x/0o/0b prefix when base is 0; stops
// at the first character that is not a digit of the base.
NTSTATUS NTAPI RtlUnicodeStringToInteger(PCUNICODE_STRING string, ULONG base, PULONG value);
// ANSI text is UTF-8 here, as in the Win32 core. With allocate the destination buffer
// comes from paged pool (freed by RtlFree*String); without it the text must fit in the
// destination (STATUS_BUFFER_OVERFLOW: as much as fits is converted).
NTSTATUS NTAPI RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source,
                                            BOOLEAN allocateDestinationString);
NTSTATUS NTAPI RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source,
                                            BOOLEAN allocateDestinationString);
void NTAPI RtlFreeUnicodeString(PUNICODE_STRING unicodeString);
void NTAPI RtlFreeAnsiString(PANSI_STRING ansiString);
// Allocates (paged pool) a terminated copy of a text.
BOOLEAN NTAPI RtlCreateUnicodeString(PUNICODE_STRING destination, PCWSTR source);

// ---- GUID strings ---------------------------------------------------------------------
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, allocated from paged pool.
NTSTATUS NTAPI RtlStringFromGUID(REFGUID guid, PUNICODE_STRING guidString);
// Parses the braced form (either case); STATUS_INVALID_PARAMETER when malformed.
NTSTATUS NTAPI RtlGUIDFromString(PCUNICODE_STRING guidString, GUID* guid);

// ---- Safe strings ---------------------------------------------------------------------
// Sizes are in bytes (Cb) or characters (Cch) and include the terminator. Every form
// terminates its destination when the size is valid; a text that does not fit is cut
// and STATUS_BUFFER_OVERFLOW returned. A size of 0 or above NTSTRSAFE_MAX_CCH characters
// gives STATUS_INVALID_PARAMETER. The formats are the kernel's: %wZ a PUNICODE_STRING,
// %Z a PANSI_STRING, %ws/%ls wide and %hs narrow text, %s the text of the format's width.
#define NTSTRSAFE_MAX_CCH 2147483647
typedef WCHAR* NTSTRSAFE_PWSTR;
typedef const WCHAR* NTSTRSAFE_PCWSTR;
typedef CHAR* NTSTRSAFE_PSTR;
typedef const CHAR* NTSTRSAFE_PCSTR;

NTSTATUS RtlStringCbPrintfW(NTSTRSAFE_PWSTR destination, size_t cbDestination, NTSTRSAFE_PCWSTR format, ...);
NTSTATUS RtlStringCchPrintfW(NTSTRSAFE_PWSTR destination, size_t cchDestination, NTSTRSAFE_PCWSTR format, ...);
NTSTATUS RtlStringCbVPrintfW(NTSTRSAFE_PWSTR destination, size_t cbDestination, NTSTRSAFE_PCWSTR format,
                             va_list arguments);
NTSTATUS RtlStringCchVPrintfW(NTSTRSAFE_PWSTR destination, size_t cchDestination, NTSTRSAFE_PCWSTR format,
                              va_list arguments);
NTSTATUS RtlStringCbCopyW(NTSTRSAFE_PWSTR destination, size_t cbDestination, NTSTRSAFE_PCWSTR source);
NTSTATUS RtlStringCchCopyW(NTSTRSAFE_PWSTR destination, size_t cchDestination, NTSTRSAFE_PCWSTR source);
NTSTATUS RtlStringCbCatW(NTSTRSAFE_PWSTR destination, size_t cbDestination, NTSTRSAFE_PCWSTR source);
NTSTATUS RtlStringCchCatW(NTSTRSAFE_PWSTR destination, size_t cchDestination, NTSTRSAFE_PCWSTR source);
// STATUS_INVALID_PARAMETER when no terminator lies within the maximum.
NTSTATUS RtlStringCbLengthW(NTSTRSAFE_PCWSTR text, size_t cbMaximum, size_t* cbLength);
NTSTATUS RtlStringCchLengthW(NTSTRSAFE_PCWSTR text, size_t cchMaximum, size_t* cchLength);

NTSTATUS RtlStringCbPrintfA(NTSTRSAFE_PSTR destination, size_t cbDestination, NTSTRSAFE_PCSTR format, ...);
NTSTATUS RtlStringCchPrintfA(NTSTRSAFE_PSTR destination, size_t cchDestination, NTSTRSAFE_PCSTR format, ...);
NTSTATUS RtlStringCbVPrintfA(NTSTRSAFE_PSTR destination, size_t cbDestination, NTSTRSAFE_PCSTR format,
                             va_list arguments);
NTSTATUS RtlStringCchVPrintfA(NTSTRSAFE_PSTR destination, size_t cchDestination, NTSTRSAFE_PCSTR format,
                              va_list arguments);
NTSTATUS RtlStringCbCopyA(NTSTRSAFE_PSTR destination, size_t cbDestination, NTSTRSAFE_PCSTR source);
NTSTATUS RtlStringCchCopyA(NTSTRSAFE_PSTR destination, size_t cchDestination, NTSTRSAFE_PCSTR source);
NTSTATUS RtlStringCbCatA(NTSTRSAFE_PSTR destination, size_t cbDestination, NTSTRSAFE_PCSTR source);
NTSTATUS RtlStringCchCatA(NTSTRSAFE_PSTR destination, size_t cchDestination, NTSTRSAFE_PCSTR source);
NTSTATUS RtlStringCbLengthA(NTSTRSAFE_PCSTR text, size_t cbMaximum, size_t* cbLength);
NTSTATUS RtlStringCchLengthA(NTSTRSAFE_PCSTR text, size_t cchMaximum, size_t* cchLength);

// ---- Security records -----------------------------------------------------------------
// The object namespace keeps no security descriptors (as the registry keeps none), so
// these records are built and checked for their form, and ZwSetSecurityObject accepts
// them without enforcing them.
typedef struct _SID_IDENTIFIER_AUTHORITY {
    UCHAR Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15
typedef struct _SID {
    UCHAR Revision;
    UCHAR SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    ULONG SubAuthority[1];
} SID;
typedef PVOID PSID;

#define SECURITY_NT_AUTHORITY {0, 0, 0, 0, 0, 5}
#define SECURITY_LOCAL_SYSTEM_RID 0x00000012u
#define SECURITY_AUTHENTICATED_USER_RID 0x0000000Bu
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020u
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220u

typedef struct _ACL {
    UCHAR AclRevision;
    UCHAR Sbz1;
    USHORT AclSize;
    USHORT AceCount;
    USHORT Sbz2;
} ACL, *PACL;
#define ACL_REVISION 2

typedef struct _ACE_HEADER {
    UCHAR AceType;
    UCHAR AceFlags;
    USHORT AceSize;
} ACE_HEADER, *PACE_HEADER;
#define ACCESS_ALLOWED_ACE_TYPE 0x0

typedef struct _ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    ACCESS_MASK Mask;
    ULONG SidStart;
} ACCESS_ALLOWED_ACE, *PACCESS_ALLOWED_ACE;

typedef USHORT SECURITY_DESCRIPTOR_CONTROL;
#define SE_DACL_PRESENT 0x0004
#define SE_SELF_RELATIVE 0x8000
#define SECURITY_DESCRIPTOR_REVISION 1
typedef struct _SECURITY_DESCRIPTOR {
    UCHAR Revision;
    UCHAR Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
} SECURITY_DESCRIPTOR, *PISECURITY_DESCRIPTOR;
typedef PVOID PSECURITY_DESCRIPTOR;
#define SECURITY_DESCRIPTOR_MIN_LENGTH (sizeof(SECURITY_DESCRIPTOR))

typedef ULONG SECURITY_INFORMATION, *PSECURITY_INFORMATION;
#define OWNER_SECURITY_INFORMATION 0x00000001L
#define GROUP_SECURITY_INFORMATION 0x00000002L
#define DACL_SECURITY_INFORMATION 0x00000004L
#define SACL_SECURITY_INFORMATION 0x00000008L

#define STATUS_UNKNOWN_REVISION KZ_NTSTATUS(0xC0000058u)
#define STATUS_REVISION_MISMATCH KZ_NTSTATUS(0xC0000059u)
#define STATUS_INVALID_ACL KZ_NTSTATUS(0xC0000077u)
#define STATUS_INVALID_SID KZ_NTSTATUS(0xC0000078u)
#define STATUS_INVALID_SECURITY_DESCR KZ_NTSTATUS(0xC0000079u)
#define STATUS_ALLOTTED_SPACE_EXCEEDED KZ_NTSTATUS(0xC0000099u)
#define SE_DACL_DEFAULTED 0x0008

ULONG NTAPI RtlLengthRequiredSid(ULONG subAuthorityCount);
NTSTATUS NTAPI RtlInitializeSid(PSID sid, PSID_IDENTIFIER_AUTHORITY identifierAuthority, UCHAR subAuthorityCount);
PULONG NTAPI RtlSubAuthoritySid(PSID sid, ULONG subAuthority);
ULONG NTAPI RtlLengthSid(PSID sid);
BOOLEAN NTAPI RtlValidSid(PSID sid);
BOOLEAN NTAPI RtlEqualSid(PSID sid1, PSID sid2);
NTSTATUS NTAPI RtlCreateAcl(PACL acl, ULONG aclLength, ULONG aclRevision);
// STATUS_ALLOTTED_SPACE_EXCEEDED when the ACL has no room for the entry.
NTSTATUS NTAPI RtlAddAccessAllowedAce(PACL acl, ULONG aceRevision, ACCESS_MASK accessMask, PSID sid);
NTSTATUS NTAPI RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR securityDescriptor, ULONG revision);
NTSTATUS NTAPI RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR securityDescriptor, BOOLEAN daclPresent, PACL dacl,
                                            BOOLEAN daclDefaulted);
BOOLEAN NTAPI RtlValidSecurityDescriptor(PSECURITY_DESCRIPTOR securityDescriptor);
ULONG NTAPI RtlLengthSecurityDescriptor(PSECURITY_DESCRIPTOR securityDescriptor);

// The well-known identities drivers grant rights to.
typedef struct _SE_EXPORTS {
    PSID SeLocalSystemSid;
    PSID SeAliasAdminsSid;
    PSID SeAuthenticatedUsersSid;
    PSID SeWorldSid;
} SE_EXPORTS, *PSE_EXPORTS;
extern PSE_EXPORTS SeExports;
