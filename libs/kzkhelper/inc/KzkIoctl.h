// Control-code tables: each row binds a code to a handler of the driver's device class
// with minimum buffer lengths; the request record that every handler receives.
#pragma once

#include <wdm.h>

class CKzkDevice;

// The record a handler receives. Buffers are in kernel memory: the system buffer for
// METHOD_BUFFERED, captured copies of the caller's buffers for METHOD_NEITHER requests
// from user mode (the framework copies the output back for the byte count returned).
struct CKzkIoctlRequest {
    ULONG code;
    PVOID inputBuffer;
    ULONG inputLength;
    PVOID outputBuffer;
    ULONG outputLength;
    // The handler sets the byte count to return; it becomes the IRP's Information.
    ULONG* bytesReturned;
};

typedef NTSTATUS (CKzkDevice::*KzkIoctlHandler)(CKzkIoctlRequest* request);

struct CKzkIoctlEntry {
    ULONG code;
    KzkIoctlHandler handler;
    ULONG minimumInputLength;
    ULONG minimumOutputLength;
};

// A table row for a handler of a class derived from CKzkDevice.
template <typename TDevice>
constexpr CKzkIoctlEntry KzkIoctlEntry(ULONG code, NTSTATUS (TDevice::*handler)(CKzkIoctlRequest*),
                                       ULONG minimumInput, ULONG minimumOutput)
{
    return CKzkIoctlEntry{code, static_cast<KzkIoctlHandler>(handler), minimumInput, minimumOutput};
}

#ifndef CTL_CODE
#define CTL_CODE(deviceType, function, method, access) \
    (((deviceType) << 16) | ((access) << 14) | ((function) << 2) | (method))
#endif

// The framework's own codes (METHOD_BUFFERED, FILE_ANY_ACCESS) answered in every driver.
constexpr ULONG KZK_IOCTL_INTERNAL = 0xCDEF;
constexpr ULONG kKzkIoctlStackIndex = 0xCDEF2000u;
constexpr ULONG kKzkIoctlDebugManagerInfo = 0xCDEF2004u;
constexpr ULONG kKzkIoctlDebugSectionInfo = 0xCDEF2008u;
constexpr ULONG kKzkIoctlSetDebugSection = 0xCDEF200Cu;
constexpr ULONG kKzkIoctlSetOutputTargets = 0xCDEF2010u;
// Asked of the parent bus by child devices at start (resource record A).
constexpr ULONG kKzkIoctlChildResources = 0xCDF02000u;

// Record of 0xCDEF2004.
struct SKzkDebugManagerInfo {
    ULONG stackIndex;
    char name[12];
    ULONG sectionCount;
};
static_assert(sizeof(SKzkDebugManagerInfo) == 20, "debug manager record");

// Record of 0xCDEF2008 and 0xCDEF200C.
struct SKzkDebugSectionInfo {
    ULONG stackIndex;
    ULONG position;
    char name[12];
    ULONG levelMask;
    ULONG output;
    ULONG prefixMask;
};
static_assert(sizeof(SKzkDebugSectionInfo) == 32, "debug section record");
static_assert(offsetof(SKzkDebugSectionInfo, levelMask) == 20, "debug section record");
static_assert(offsetof(SKzkDebugSectionInfo, prefixMask) == 28, "debug section record");

// Input of 0xCDEF2010.
struct SKzkDebugOutputTargets {
    ULONGLONG unused;
    ULONGLONG target1;
    ULONGLONG target2;
};
static_assert(sizeof(SKzkDebugOutputTargets) == 24, "output targets record");

constexpr ULONG kKzkAllSections = 0xFFFFFFFFu;
constexpr ULONG kKzkUnchanged = 0xFFFFFFFFu;
