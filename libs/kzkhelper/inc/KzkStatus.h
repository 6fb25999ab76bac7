// The framework's own status values (NTSTATUS-shaped, customer bit set) and the ones of
// the shared status table that its classes return.
#pragma once

#include <wdm.h>

// Generic driver errors of the framework (0xEFAC9xxx).
// "Generic driver error: I/O is not supported"
#define kKzkStatusIONotSupported KZ_NTSTATUS(0xEFAC9000u)
#define kKzkStatusInvalidSurfacePolarity KZ_NTSTATUS(0xEFAC9001u)
#define kKzkStatusInvalidSurfaceFormat KZ_NTSTATUS(0xEFAC9002u)
#define kKzkStatusInvalidSurfaceBitCount KZ_NTSTATUS(0xEFAC9003u)
#define kKzkStatusInvalidSurface KZ_NTSTATUS(0xEFAC9004u)
#define kKzkStatusBufferInError KZ_NTSTATUS(0xEFAC9005u)
#define kKzkStatusInvalidMemLocation KZ_NTSTATUS(0xEFAC9006u)
#define kKzkStatusCustomResourcesError KZ_NTSTATUS(0xEFAC9007u)
// "Generic driver error: Invalid interrupt vector value"
#define kKzkStatusInvalidInterruptVector KZ_NTSTATUS(0xEFAC9008u)
#define kKzkStatusQueryBusInterfaceFailure KZ_NTSTATUS(0xEFAC9009u)
#define kKzkStatusQueryInterstackInterfaceFailure KZ_NTSTATUS(0xEFAC900Au)
#define kKzkStatusInvalidInterfacePointer KZ_NTSTATUS(0xEFAC900Bu)
#define kKzkStatusInvalidAudioSamplesSize KZ_NTSTATUS(0xEFAC900Cu)
// "Generic driver error: The size of one of the passed parameter(s) is invalid"
#define kKzkStatusInvalidParameterSize KZ_NTSTATUS(0xEFAC900Du)
#define kKzkStatusSourceSynchroInError KZ_NTSTATUS(0xEFAC900Eu)
#define kKzkStatusDestinationSynchroInError KZ_NTSTATUS(0xEFAC900Fu)
#define kKzkStatusVbiNotSupported KZ_NTSTATUS(0xEFAC9010u)
// "Generic driver error: Element was not queued"
#define kKzkStatusNotQueued KZ_NTSTATUS(0xEFAC9011u)

// Shared codes that the containers return.
// "Misc error: Add List Item Error"
#define kKzkStatusAddListItemError KZ_NTSTATUS(0xE3060003u)
// "Memory manager error: invalid parameters"
#define kKzkStatusInvalidParameters KZ_NTSTATUS(0xE313F002u)

// Event-log message ids of every driver's message table (each text is "%2").
constexpr NTSTATUS kKzkMessageSuccess = KZ_NTSTATUS(0x00500001u);
constexpr NTSTATUS kKzkMessageInformational = KZ_NTSTATUS(0x40500002u);
constexpr NTSTATUS kKzkMessageWarning = KZ_NTSTATUS(0x80500003u);
constexpr NTSTATUS kKzkMessageError = KZ_NTSTATUS(0xC0500004u);
