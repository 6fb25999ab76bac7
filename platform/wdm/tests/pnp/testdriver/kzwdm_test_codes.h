// What the emulation's test driver serves: its interface classes, its driver-to-driver
// interface and its control codes. Shared by the driver and the tests.
#pragma once

#include <cstdint>

#include "kzwdm/ctl_code.h"
#include "kzwin/types.h"

// The interface every device of the test driver enables once started.
KZ_DEFINE_GUID(GUID_KZWDM_TEST_DEVICE, 0x6b1d2a10, 0x3c4e, 0x4f5a, 0x9e, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66);
// The driver-to-driver interface a function device answers IRP_MN_QUERY_INTERFACE with.
KZ_DEFINE_GUID(GUID_KZWDM_TEST_SERVICE, 0x6b1d2a11, 0x3c4e, 0x4f5a, 0x9e, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66);

constexpr uint16_t kKzWdmTestServiceVersion = 2;

#define KZWDM_TEST_CODE(function, method, access) CTL_CODE(0x8000, function, method, access)
// Output = the input, as far as both go.
constexpr uint32_t kIoctlEchoBuffered = KZWDM_TEST_CODE(0x800, 0, 0);
constexpr uint32_t kIoctlEchoNeither = KZWDM_TEST_CODE(0x801, 3, 0);
// Fills the whole output with 0xAB and ends with STATUS_BUFFER_OVERFLOW; an output below
// 4 bytes is STATUS_BUFFER_TOO_SMALL.
constexpr uint32_t kIoctlOverflow = KZWDM_TEST_CODE(0x802, 0, 0);
// Echoes like kIoctlEchoBuffered, completed later from a work item.
constexpr uint32_t kIoctlPending = KZWDM_TEST_CODE(0x803, 0, 0);
// Output: {IoIs32bitProcess, RequestorMode, IRQL of the work item (pending code only)}.
constexpr uint32_t kIoctlCaller = KZWDM_TEST_CODE(0x804, 0, 0);
// Input: {message id, final status}; writes an event-log entry with the device's trace
// name as its string and the input as dump data.
constexpr uint32_t kIoctlLog = KZWDM_TEST_CODE(0x805, 0, 0);
// Claims 100 bytes more than the output holds.
constexpr uint32_t kIoctlOverstate = KZWDM_TEST_CODE(0x806, 0, 0);
// Needs read access.
constexpr uint32_t kIoctlReadAccess = KZWDM_TEST_CODE(0x807, 0, 1);
// Output: the device's open count.
constexpr uint32_t kIoctlOpenCount = KZWDM_TEST_CODE(0x808, 0, 0);
// A bus device: the last child is reported gone (IoInvalidateDeviceRelations).
constexpr uint32_t kIoctlDropChild = KZWDM_TEST_CODE(0x809, 0, 0);
// A device with "Peer" set: output = the peer's magic through the queried interface.
constexpr uint32_t kIoctlPeerMagic = KZWDM_TEST_CODE(0x80A, 0, 0);
// A direct-I/O code the driver answers like kIoctlEchoBuffered's input length only.
constexpr uint32_t kIoctlDirect = KZWDM_TEST_CODE(0x80B, 1, 0);
// The device reports itself failed (IoInvalidateDeviceState).
constexpr uint32_t kIoctlReportFailure = KZWDM_TEST_CODE(0x80C, 0, 0);

// The interface record (after the INTERFACE head).
struct SKzWdmTestService {
    uint16_t Size;
    uint16_t Version;
    void* Context;
    void (*InterfaceReference)(void* context);
    void (*InterfaceDereference)(void* context);
    uint32_t (*GetMagic)(void* context);
};
