// The I/O manager's own records behind driver, device and file objects and IRPs, shared by
// the I/O, PnP, power, user-mode and machine parts of the emulation.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kzwdm/io.h"
#include "kzwdm/pnp.h"

namespace kzwdm::pnp {
struct DeviceNode;
}

// The I/O manager's record of a device object.
struct _DEVOBJ_EXTENSION {
    PDEVICE_OBJECT device = nullptr;
    PDEVICE_OBJECT attachedTo = nullptr; // the device below in its stack
    kzwdm::pnp::DeviceNode* node = nullptr; // set on the physical device object of a devnode
    std::u16string name; // "\Device\..." or empty
    bool deleted = false; // IoDeleteDevice ran
    bool removalPending = false; // (physical device) the stack takes no new opens
    LONG openFiles = 0; // (physical device) file objects open on the stack
    DEVICE_POWER_STATE powerState = PowerDeviceD0;
    ULONG autoNumber = 0;
};

// Who issued an IRP and how it finishes once every completion routine ran.
enum class IrpIssuer : ULONG {
    Driver, // IoAllocateIrp: the issuer's completion routine keeps it
    Synchronous, // built by the I/O manager for a waiting caller: copy back, status, event, free
    PowerRequest, // PoRequestPowerIrp: the requester's routine runs, then the IRP is freed
};

struct _KZ_IRP_ISSUER {
    IrpIssuer kind;
    PEPROCESS process; // the issuing thread's process (IoGetRequestorProcess)
    bool is32Bit;
    bool completed;
    PVOID copyBackTo; // METHOD_BUFFERED output: the caller's buffer
    ULONG copyBackLength;
    PIO_STATUS_BLOCK userIosb;
    PKEVENT userEvent;
    // PoRequestPowerIrp
    PDEVICE_OBJECT powerTarget;
    PREQUEST_POWER_COMPLETE powerCompletion;
    PVOID powerContext;
    UCHAR powerMinor;
    POWER_STATE powerState;
};

namespace kzwdm::io {

// Guards stack links, device names and symbolic links.
std::recursive_mutex& DatabaseLock();

inline PDEVOBJ_EXTENSION Ext(PDEVICE_OBJECT device) { return device->DeviceObjectExtension; }

// The bottom of the device's stack (its physical device object for a PnP stack).
PDEVICE_OBJECT BottomOf(PDEVICE_OBJECT device);
// The top of the stack, not referenced.
PDEVICE_OBJECT TopOf(PDEVICE_OBJECT device);
bool IsDeviceObject(PVOID object);
bool IsDriverObject(PVOID object);
// The devnode of the stack that holds the device, or null.
kzwdm::pnp::DeviceNode* NodeOf(PDEVICE_OBJECT device);

// A driver object made by the machine (or the PnP manager for itself): "\Driver\<name>".
PDRIVER_OBJECT CreateDriverObject(std::u16string_view serviceName);
void DeleteDriverObject(PDRIVER_OBJECT driver);
std::string ServiceNameOf(PDRIVER_OBJECT driver);

// Looks up "\Device\..." names and "\??\" links (symbolic links and device interfaces).
// The rest of the path after the device name comes back in remainder.
PDEVICE_OBJECT ResolveDeviceName(std::u16string_view path, std::u16string* remainder, NTSTATUS* status);

// Opens a device by kernel path with a real IRP_MJ_CREATE; the file object comes back
// with one reference.
struct OpenRequest {
    std::u16string_view path;
    ACCESS_MASK access = 0;
    ULONG shareAccess = 0;
    ULONG disposition = 1; // FILE_OPEN
    KPROCESSOR_MODE mode = KernelMode;
    bool is32Bit = false;
};
NTSTATUS OpenFile(const OpenRequest& request, PFILE_OBJECT* file);
// IRP_MJ_CLEANUP for a file whose last handle closed (once per file).
void CleanupFile(PFILE_OBJECT file);
ACCESS_MASK GrantedAccessOf(PFILE_OBJECT file);
// IoDeleteDevice ran on the device.
bool IsDeleted(PDEVICE_OBJECT device);
KPROCESSOR_MODE ModeOf(PFILE_OBJECT file);

// An IRP for the top of the stack under device, issued for a waiting caller.
PIRP AllocateSynchronousIrp(PDEVICE_OBJECT top, PKEVENT event, PIO_STATUS_BLOCK iosb, bool is32Bit);
// Sends it and waits; the final status.
NTSTATUS CallAndWait(PDEVICE_OBJECT top, PIRP irp, PKEVENT event, PIO_STATUS_BLOCK iosb);

// Sends a driver-owned IRP (allocated with the target's stack size, next location filled)
// and waits for it through a completion routine; the IRP is freed afterwards.
NTSTATUS SendAndWaitOwned(PDEVICE_OBJECT top, PIRP irp, IO_STATUS_BLOCK* result);

// The calling thread's user-mode requests come from a 32-bit process while set.
void SetCaller32Bit(bool is32Bit);
bool Caller32Bit();

// The system worker threads: work items and notifications run here at PASSIVE_LEVEL in
// the order queued; the PnP manager's own queue runs on a thread of its own.
enum class WorkQueue { System, Pnp };
void QueueWork(WorkQueue queue, std::function<void()> work);
void WaitWorkIdle();
void StopWorkers();
bool OnWorkerThread(WorkQueue queue);

// The event-log entries kept for the machine's readers.
void ClearEventLog();

// Copies a counted string into a std::u16string.
inline std::u16string ToU16(PCUNICODE_STRING s)
{
    if (!s || !s->Buffer)
        return {};
    return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}
std::u16string Utf8ToU16(std::string_view text);
std::string U16ToUtf8(std::u16string_view text);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);
std::u16string UpperCase(std::u16string_view text);
// A counted string from pool memory (for the caller to free with RtlFreeUnicodeString).
NTSTATUS AllocateCounted(std::u16string_view text, POOL_TYPE pool, PUNICODE_STRING out);

inline constexpr ULONG kIoTag = KZ_POOL_TAG('I', 'o', 'M', 'g');

} // namespace kzwdm::io
